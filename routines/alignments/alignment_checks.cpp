/*
 * Checks an alignment against the structures behind it and logs what disagrees. One group compares
 * residue types, between two sequences or between an entry and the sequence read for it, and
 * prints a window around the first mismatch. The other group measures geometry: it treats the last
 * entry as the target and the entries before it as templates, and lists CA distances above a
 * cut-off. Both geometric checks first go through prepare_ca_templates, which loads the templates
 * and stores each residue's CA atom index in idsta1; the distance code relies on those indices.
 * Functions returning int give 0 for success, and table rows found are counted separately without
 * making the status nonzero.
 */
#include "alignments/alignment_checks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/superposition.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Cut-offs that drop no atom pair from a fit.
constexpr float kKeepAllPairs = 9.2195446e18f;
// Residues and chain marks share these columns, so each chain end inside the window leaves room
// for one residue less.
constexpr int kWindowColumns = 60;

std::string_view cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// Only blanks are stripped at the front; the back is left to rtrim. A text of blanks alone comes
// out empty because b stops at the size.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// A text right-aligned in `width` columns (cut to its first characters).
std::string right(std::string_view s, size_t width) {
  // An overlong value loses its tail instead of widening the field, which keeps the later table
  // columns in line.
  if (s.size() >= width) return std::string(s.substr(0, width));
  return std::string(width - s.size(), ' ') + std::string(s);
}

void hint_paragraphs() {
  logmsg(LOG_ERROR,
         "\n  Please check your alignment file header to be sure you correctly specified\n"
         "  the starting and ending residue numbers and chains. The alignment sequence\n"
         "  must match that from the atom file exactly.");
  logmsg(LOG_ERROR,
         "\n  Another possibility is that some residues in the atom file are missing,\n"
         "  perhaps because they could not be resolved experimentally. (Note that Korvanel\n"
         "  reads only the ATOM and HETATM records in PDB, NOT the SEQRES records.)\n"
         "  In this case, simply replace the section of your alignment corresponding\n"
         "  to these missing residues with gaps.");
}

// The range test lets the window code ask about residues before the first or after the last one,
// which simply end no chain.
bool chain_ends_at(const sequence &seq, int r) {
  if (r < 1 || r > seq.nres) return false;
  for (int s = 1; s <= seq.nseg; ++s)
    if (seq.iress2(s) == r) return true;
  return false;
}

// r must lie in 1..nres, since the type is looked up without a check.
char residue_code(const sequence &seq, int r, const libraries &libs) { return code_from_restyp(libs, seq.irestyp(r)); }

// The segment id of the chain holding residue r, trimmed.
std::string chain_id(const sequence &seq, int r) {
  const int c = chain_of_residue(seq, r);
  // A chain number outside 1..nseg gives an empty id, so the message can still be built.
  return c >= 1 && c <= seq.nseg ? std::string(seq.segid(c).trimmed()) : std::string();
}

// Spans over the atoms of a template structure for the fit.
struct fit_atoms {
  // Both vectors are 0-based, by atom and by residue, while the values in first_atom remain the
  // 1-based atom numbers of the coordinates. The object has to outlive the view taken from it.
  std::vector<std::string> names;
  std::vector<int> first_atom;
  FitAtoms view() const { return FitAtoms{names, first_atom}; }
};

fit_atoms atoms_of(const coordinates &cd, int nres) {
  fit_atoms a;
  a.names.reserve(static_cast<size_t>(cd.natm));
  for (int k = 1; k <= cd.natm; ++k) a.names.emplace_back(cd.atmnam(k).view());
  for (int r = 1; r <= nres; ++r) a.first_atom.push_back(cd.iatmr1(r));
  return a;
}

// Takes the coordinates as non-const because the fit writes through these spans. Their length is
// the atom count in use, not the allocated capacity.
Xyz xyz_of(coordinates &cd) {
  const size_t n = static_cast<size_t>(cd.natm);
  return Xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}

// Position p lands in element p - 1; a 0 value marks a gap in this entry.
std::vector<int> entry_column(const alignment &aln, int e) {
  std::vector<int> col(static_cast<size_t>(aln.naln));
  for (int p = 1; p <= aln.naln; ++p) col[static_cast<size_t>(p - 1)] = aln.ialn(p, e);
  return col;
}

// Superposes template j onto template i through their picked atoms; the
// per-position distances after the fit go into posdst.
int fit_template_pair(alignment &aln, int i, int j, const std::vector<int> &pckatm, std::vector<float> &posdst,
                      std::vector<float> &dpsdst) {
  // Template i is the fixed side and is passed as const; template j is the one that gets moved.
  // The two output vectors are replaced only when the fit succeeds.
  coordinates &cd1 = aln.struc(i).cd;
  coordinates &cd2 = aln.struc(j).cd;
  const fit_atoms a1 = atoms_of(cd1, aln.seq(i).nres), a2 = atoms_of(cd2, aln.seq(j).nres);
  const std::vector<int> pos1 = entry_column(aln, i), pos2 = entry_column(aln, j);
  FitxyzOptions options;
  options.fit = true;
  // With cut-offs this large, the fit uses all equivalent pairs, so outliers still influence the
  // superposition and show up in the distances.
  options.rms_cutoff = options.drms_cutoff = options.local_cutoff = kKeepAllPairs;
  FitxyzResult result;
  Xyz s1 = xyz_of(cd1);
  if (int status = fitxyz(ConstXyz(s1), a1.view(), xyz_of(cd2), a2.view(), pos1, pos2, pckatm, options, result);
      status != 0)
    return status;
  // The fit has changed template j's coordinates in place, so they must be flagged as modified.
  coordinates_mark_dirty(cd2);
  posdst = std::move(result.position_distance);
  dpsdst = std::move(result.position_drms);
  return 0;
}

// Needs idsta1 filled by prepare_ca_templates and both entries positive; the caller tests this
// first, as a residue without a CA has no atom to index.
float ca_distance(const alignment &aln, int k, int r1, int r2) {
  const structure &s = aln.struc(k);
  const int a = s.idsta1(r1), b = s.idsta1(r2);
  return dist3(s.cd.x(a), s.cd.y(a), s.cd.z(a), s.cd.x(b), s.cd.y(b), s.cd.z(b));
}

}  // namespace

// Only a different residue count fails. Differing types at equal length are each reported and the
// status stays 0, so three substitutions give three messages and success.
int chk_aln_model(const sequence &a, const sequence &b, const libraries &libs) {
  if (a.nres != b.nres) {
    wrtmsg(340, "chk_aln_model", {.I = {a.nres, b.nres}});
    return 1;
  }
  for (int i = 1; i <= a.nres; ++i) {
    const int ta = a.irestyp(i), tb = b.irestyp(i);
    if (ta == tb) continue;
    wrtmsg(339, "chk_aln_model",
           {.I = {i, ta, tb},
            .S = {std::string(1, code_from_restyp(libs, ta)), std::string(1, code_from_restyp(libs, tb))}});
  }
  return 0;
}

// Types are compared over the common length first and the lengths afterwards, so a substitution is
// reported in preference to a length difference. The first mismatch ends the check with status 1.
int report_restyp_mismatch(std::string_view format, int iseq, const coordinates &cd, const sequence &read,
                           const alignment &aln, std::string_view routine, const libraries &libs) {
  const sequence &entry = aln.seq(iseq);
  const int n = std::min(entry.nres, read.nres);
  for (int i = 1; i <= n; ++i) {
    const int ta = entry.irestyp(i), tf = read.irestyp(i);
    const char ca = code_from_restyp(libs, ta), cf = code_from_restyp(libs, tf);
    // The one-letter codes decide, not the type numbers, so two types sharing a letter agree. A
    // block residue in the alignment entry matches whatever was read.
    if (ca == cf || is_block_restyp(libs, ta)) continue;
    // A template that differs from its entry fails whatever the log
    // switches say; the switches only decide what is shown.
    wrtmsg(291, routine, {.S = {format}});
    show_mismatch_window(i, iseq, aln, read, 5, 55, libs);
    std::string text = "  Alignment residue type " + format_int(ta, 4) + " (" + std::string(1, ca) + ", " +
                       std::string(rtrim(get_chmres(libs, ta))) + ") does not match " + std::string(format) +
                       "\n  residue type " + format_int(tf, 4) + " (" + std::string(1, cf) + ", " +
                       std::string(rtrim(get_chmres(libs, tf))) + "),";
    logmsg(LOG_ERROR, text);
    // The residue number is looked up only within the stored count; otherwise the message shows it
    // empty.
    const std::string resnum = i <= cd.resnum.count() ? std::string(trim(cd.resnum(i).view())) : std::string();
    text = "  for align code " + std::string(cut(aln.alnseq(iseq).code.view(), 40)) + " (atom file " +
           std::string(cut(aln.alnseq(iseq).atom_file.view(), 600)) + "), " + std::string(format) +
           " residue number \"" + resnum + "\", chain \"" + chain_id(read, i) + "\"";
    logmsg(LOG_ERROR, text);
    hint_paragraphs();
    return 1;
  }
  if (entry.nres == read.nres) return 0;
  wrtmsg(290, routine, {.I = {entry.nres, read.nres, iseq}, .S = {format, cut(aln.alnseq(iseq).code.view(), 40)}});
  // Residue n + 1 is the first one that only the longer sequence has. With 100 residues in the
  // entry and 98 read, the window is centred on residue 99.
  show_mismatch_window(n + 1, iseq, aln, read, 20, 40, libs);
  hint_paragraphs();
  return 1;
}

// Builds four parallel rows that share the column counter c, so a character put in one row lines
// up with the others.
void show_mismatch_window(int p, int iseq, const alignment &aln, const sequence &read, int before, int after,
                          const libraries &libs) {
  const sequence &entry = aln.seq(iseq);
  std::string marker(61, ' '), a(61, ' '), f(61, ' '), m(61, ' ');
  size_t c = 0;  // 0-based column
  // r may start below 1: with p = 3 and before = 5 it runs from -2, leaving three blank columns
  // before residue 1 and putting the marker in column 5 (0-based).
  for (int r = p - before; r <= p + after && c < kWindowColumns; ++r) {
    const bool in_a = r >= 1 && r <= entry.nres, in_f = r >= 1 && r <= read.nres;
    if (r == p) marker[c] = 'x';
    if (in_a) a[c] = residue_code(entry, r, libs);
    if (in_f) f[c] = residue_code(read, r, libs);
    // Uses the same block residue exception as the mismatch test, so a star means the pair was
    // acceptable there.
    if (in_a && in_f && (a[c] == f[c] || is_block_restyp(libs, entry.irestyp(r)))) m[c] = '*';
    ++c;
    const bool end_a = chain_ends_at(entry, r), end_f = chain_ends_at(read, r);
    // A chain end in either sequence takes an extra column in both rows: "/" where the chain ends
    // and "-" where it does not. This keeps the residues after it aligned.
    if ((end_a || end_f) && c < kWindowColumns) {
      a[c] = end_a ? '/' : '-';
      f[c] = end_f ? '/' : '-';
      if (end_a && end_f) m[c] = '*';
      ++c;
    }
  }
  // The 13 blanks equal the ten-character row label plus three spaces, which puts the "x" above
  // its residue.
  std::string text = std::string(13, ' ') + std::string(rtrim(marker)) + "  (mismatch at alignment position " +
                     format_int(p, 6) + ")\n";
  text += "Alignment " + std::string(3, ' ') + a + "\n";
  text += "PDB       " + std::string(3, ' ') + f + "\n";
  text += "Match     " + std::string(3, ' ') + m;
  logmsg(LOG_ERROR, text);
}

// An alignment counts as defined once it has at least one position and one entry.
int chk_aln_defined(const alignment &aln, std::string_view routine) {
  if (aln.naln >= 1 && aln.nseq >= 1) return 0;
  wrtmsg(587, routine);
  return 1;
}

int require_structures(const alignment &aln, int n, std::string_view routine) {
  // n is capped at the number of entries, and the first entry without a loaded structure ends the
  // test, so only that one is named.
  for (int i = 1; i <= std::min(n, aln.nseq); ++i)
    if (!aln.struc(i).loaded) {
      wrtmsg(282, routine, {.I = {i}, .S = {cut(aln.alnseq(i).code.view(), 40)}});
      return 1;
    }
  return 0;
}

// Fills a symmetric matrix of sequence identities for the first n entries, with 1 on the diagonal.
// It compares type numbers, not one-letter codes.
void fidbin(alignment &aln, int n) {
  n = std::min(n, aln.nseq);
  if (n < 1) return;
  resize_2d(aln.fractglsim, 1, n, 1, n, false, "fidbin", "fractglsim");
  for (int i = 1; i <= n; ++i) {
    aln.fractglsim(i, i) = 1.0f;
    for (int j = i + 1; j <= n; ++j) {
      int same = 0;
      for (int p = 1; p <= aln.naln; ++p) {
        const int ri = aln.ialn(p, i), rj = aln.ialn(p, j);
        if (ri > 0 && rj > 0 && aln.seq(i).irestyp(ri) == aln.seq(j).irestyp(rj)) ++same;
      }
      // The count is divided by the shorter sequence, not by the aligned positions: 40 identical
      // pairs between entries of 100 and 80 residues give 0.5. The lower bound of 1 avoids
      // dividing by zero for an empty entry.
      const int shorter = std::max(std::min(aln.seq(i).nres, aln.seq(j).nres), 1);
      const float fraction = static_cast<float>(same) / static_cast<float>(shorter);
      aln.fractglsim(i, j) = fraction;
      aln.fractglsim(j, i) = fraction;
    }
  }
}

// On success n is the number of templates, which is one less than the entries because the last is
// the target. It stays 0 if the alignment has no positions or fewer than two entries.
int prepare_ca_templates(alignment &aln, int &n, const io_data &io, libraries &libs, std::string_view routine) {
  n = 0;
  if (aln.naln < 1) {
    wrtmsg(335, routine);
    return 1;
  }
  if (aln.nseq < 2) {
    wrtmsg(336, routine);
    return 1;
  }
  n = aln.nseq - 1;
  if (int status = read_templates(aln, n, io, libs); status != 0) return status;
  // Must follow the reading step and precede the atom search, which needs the coordinates of each
  // template.
  if (int status = require_structures(aln, n, routine); status != 0) return status;
  for (int k = 1; k <= n; ++k) {
    structure &s = aln.struc(k);
    const int nres = aln.seq(k).nres;
    std::vector<int> residues(static_cast<size_t>(nres));
    for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
    std::vector<int> atoms;
    if (int status = fndatmi(s.cd, nres, residues, "CA", atoms); status != 0) return status;
    // The callers take a value of 0 or less as "no CA here" and skip that residue.
    for (int r = 1; r <= nres; ++r) s.idsta1(r) = atoms[static_cast<size_t>(r - 1)];
  }
  return 0;
}

// Tests whether neighbouring target residues would inherit CA positions too far apart. One target
// pair can add several rows to count, one for each template that exceeds the cut-off.
int check_alignment_seqstruc(alignment &aln, const io_data &io, libraries &libs, float cutoff, int &count) {
  constexpr std::string_view routine = "check_alignment_seqstruc";
  count = 0;
  int n = 0;
  if (int status = prepare_ca_templates(aln, n, io, libs, routine); status != 0) return status;
  std::string head = "\ncheck_ali___> Checking the sequence-structure alignment. ";
  head += "\n\nImplied intrachain target CA(i)-CA(i+1) distances longer than ";
  head += format_fixed(cutoff, 4, 1) + " angstroms:\n\n" + right("ALN_POS", 7) + " ";
  for (const char *label : {"TMPL", "RID1", "RID2", "NAM1", "NAM2"}) head += right(label, 5) + " ";
  head += right("DIST", 8) + "\n" + std::string(46, '-');
  logout_str(head);

  const int t = aln.nseq;
  const sequence &target = aln.seq(t);
  for (int s = 1; s <= target.nseg; ++s)
    for (int j = target.iress1(s); j < target.iress2(s); ++j) {
      const int p1 = aln.invaln(j, t), p2 = aln.invaln(j + 1, t);
      for (int k = 1; k <= n; ++k) {
        // The two template residues need not be neighbours. If target residues 10 and 11 align
        // with template residues 10 and 15, the distance measured is that from 10 to 15, which is
        // how a deletion across a wide gap shows up.
        const int r1 = aln.ialn(p1, k), r2 = aln.ialn(p2, k);
        if (r1 <= 0 || r2 <= 0 || aln.struc(k).idsta1(r1) <= 0 || aln.struc(k).idsta1(r2) <= 0) continue;
        const float d = ca_distance(aln, k, r1, r2);
        // Written as a negated comparison so that a distance that is not a number is skipped too.
        if (!(d > cutoff)) continue;
        ++count;
        const coordinates &cd = aln.struc(k).cd;
        std::string row = format_int(p1, 7) + " " + format_int(k, 5) + " ";
        for (std::string_view v : {cd.resnum(r1).view(), cd.resnum(r2).view()}) row += right(v, 5) + " ";
        for (int r : {j, j + 1}) row += right(std::string(1, residue_code(target, r, libs)), 5) + " ";
        row += format_fixed(d, 8, 3);
        logout_str(row);
      }
    }
  logout_str("END OF TABLE");
  wrtmsg(344, routine);
  return 0;
}

// Superposes each pair of templates and lists the equivalent CA atoms that remain apart. The fits
// move the templates' coordinates, so the alignment's structures can be in other orientations
// afterwards.
int check_alignment_structures(alignment &aln, const io_data &io, libraries &libs, float cutoff, int &count) {
  constexpr std::string_view routine = "check_alignment_structures";
  count = 0;
  wrtmsg(343, routine);
  int n = 0;
  if (int status = prepare_ca_templates(aln, n, io, libs, routine); status != 0) return status;
  // A single template has no partner, so this ends successfully with a count of 0; at least three
  // entries are needed for a comparison.
  if (n < 2) return 0;
  std::string head = "\ncheck_ali___> Checking pairwise structural superpositions. ";
  head += "\n\nEquivalent CA pairs with distance difference larger than ";
  head += format_fixed(cutoff, 4, 1) + " angstroms:\n\n" + right("ALN_POS", 7) + " ";
  for (const char *label : {"TMPL1", "TMPL2", "RID1", "RID2", "NAM1", "NAM2"}) head += right(label, 5) + " ";
  // The rule is as wide as a row: 7 + 1 for the position, six fields of 5 + 1 and 8 for the
  // distance make 52.
  head += right("DIST", 8) + "\n" + std::string(52, '-');
  logout_str(head);

  std::vector<float> posdst(static_cast<size_t>(aln.naln)), dpsdst(static_cast<size_t>(aln.naln));
  for (int i = 1; i <= n; ++i) {
    const structure &si = aln.struc(i);
    // Flags the CA atoms of template i only, one element per atom with atom a at a - 1. The
    // selection depends on i alone and so serves all its partners j.
    std::vector<int> pckatm(static_cast<size_t>(si.cd.natm), 0);
    for (int r = 1; r <= aln.seq(i).nres; ++r)
      if (si.idsta1(r) > 0) pckatm[static_cast<size_t>(si.idsta1(r) - 1)] = 1;
    for (int j = i + 1; j <= n; ++j) {
      if (int status = fit_template_pair(aln, i, j, pckatm, posdst, dpsdst); status != 0) return status;
      for (int p = 1; p <= aln.naln; ++p) {
        const int ri = aln.ialn(p, i), rj = aln.ialn(p, j);
        // Positions with a gap or a missing CA in either template are no equivalent pair, so their
        // distance element is not used.
        if (ri <= 0 || rj <= 0 || aln.struc(i).idsta1(ri) <= 0 || aln.struc(j).idsta1(rj) <= 0) continue;
        const float d = posdst[static_cast<size_t>(p - 1)];
        if (!(d > cutoff)) continue;
        ++count;
        std::string row = format_int(p, 7) + " " + format_int(i, 5) + " " + format_int(j, 5) + " ";
        row += right(aln.struc(i).cd.resnum(ri).view(), 5) + " " + right(aln.struc(j).cd.resnum(rj).view(), 5) + " ";
        row += right(std::string(1, residue_code(aln.seq(i), ri, libs)), 5) + " ";
        row += right(std::string(1, residue_code(aln.seq(j), rj, libs)), 5) + " ";
        row += format_fixed(d, 8, 3);
        logout_str(row);
      }
    }
  }
  logout_str("END OF TABLE");
  return 0;
}

}  // namespace kvl
