/*
 * Selects atoms of a model by residue type, atom type and place: a residue range, alignment loops,
 * a sphere, or spheres around every atom of a range. selatm turns the options into a candidate
 * set, residue flags and one or more centres, and Scan tests the atoms and writes a shared result
 * array. pick_atoms runs selatm, puts the atoms in residue order and flags the residues they
 * belong to. list_selected_segments prints such flags as runs. Atom and residue numbers are
 * 1-based throughout, while the flag vectors are indexed by number - 1.
 */
#include "restraints/atom_picking.h"

#include <algorithm>
#include <charconv>

#include "alignments/alignment_ops.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Used as radius and slab bounds when a search has no geometric limit, so that the distance and z
// tests pass for ordinary coordinates.
constexpr float kNoLimit = 1.0e32f;

std::string left_trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(rtrim(s.substr(b)));
}

// Pads on the left to width w; a longer text is cut to its first w characters, which keeps the
// report columns aligned.
std::string right_text(std::string_view s, size_t w) {
  if (s.size() >= w) return std::string(s.substr(0, w));
  return std::string(w - s.size(), ' ') + std::string(s);
}

// Takes the smallest of the count and the array extents, so that loops up to it stay inside both
// arrays.
int residue_count(const model &m) {
  return static_cast<int>(std::min<int64_t>(m.seq.nres, std::min(m.cd.iatmr1.extent(), m.seq.irestyp.extent())));
}
int atom_count(const model &m) {
  return static_cast<int>(
      std::min<int64_t>(m.cd.natm, std::min({m.cd.x.extent(), m.cd.iresatm.extent(), m.cd.atmnam.extent()})));
}

// Holds references only, so the candidate and result vectors must outlive it. A hit writes
// `value`: true when atoms are being added, false when they are being removed. Atoms that are not
// hit keep what they had, so several runs accumulate.
struct Scan {
  const model &mdl;
  const libraries &libs;
  const PickOptions &opt;
  const std::vector<bool> &candidate;
  std::vector<bool> &result;
  bool value;
  bool residue_mode;
  int nres, natm;

  // A residue passes by its own name or by a class word. STD covers what is neither HETATM nor
  // BLK, so a BLK residue needs BLK, its class or ALL in the list.
  bool residue_qualifies(int r) const {
    const int type = mdl.seq.irestyp(r);
    const std::string name = get_chmres(libs, type);
    const bool het = restyp_is_hetatm(libs, type);
    const bool blk = rtrim(name) == "BLK";
    const std::string_view list = opt.res_types;
    return word_in_list(list, rtrim(name)) || word_in_list(list, "ALL") || (het && word_in_list(list, "HET")) ||
           (!het && !blk && word_in_list(list, "STD")) || (blk && word_in_list(list, "BLK"));
  }
  // The name itself is tried first, then the class. OT1 also passes when the list asks for O; any
  // name that is not main chain counts as side chain.
  bool atom_qualifies(int a) const {
    const std::string_view name = rtrim(mdl.cd.atmnam(a).view());
    const std::string_view list = opt.atom_types;
    if (word_in_list(list, name) || word_in_list(list, "ALL")) return true;
    if (name == "OT1" && word_in_list(list, "O")) return true;
    return is_mainchain_atom_name(name) ? word_in_list(list, "MNCH") : word_in_list(list, "SDCH");
  }
  // The test of every atom of every flagged residue against one centre.
  void run(const std::vector<bool> &flagged, float cx, float cy, float cz, float radius, float lo, float hi) {
    for (int r = 1; r <= nres; ++r) {
      if (!flagged[static_cast<size_t>(r - 1)] || !residue_qualifies(r)) continue;
      const int first = mdl.cd.iatmr1(r), last = std::min(res_last_atom(mdl.cd, nres, r), natm);
      for (int a = std::max(first, 1); a <= last; ++a) {
        if (!candidate[static_cast<size_t>(a - 1)]) continue;
        const float d = dist3(mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a), cx, cy, cz);
        // The sphere is open and the slab closed: an atom exactly at the radius fails, one exactly
        // on a z bound passes. Written as !(d < radius), the test also rejects a distance that is
        // not a number.
        if (!(d < radius) || mdl.cd.z(a) < cz + lo || mdl.cd.z(a) > cz + hi || !atom_qualifies(a)) continue;
        if (residue_mode) {
          // One qualifying atom brings in all candidates of its residue, whatever their own type
          // or distance.
          for (int b = std::max(first, 1); b <= last; ++b)
            if (candidate[static_cast<size_t>(b - 1)]) result[static_cast<size_t>(b - 1)] = value;
        } else {
          result[static_cast<size_t>(a - 1)] = value;
        }
      }
    }
  }
};

}  // namespace

// `selection` is input and output: it supplies the starting atoms and is replaced only at the end,
// so a return of 1 leaves it as it was.
int selatm(const model &mdl, const alignment *aln, const libraries &libs, const PickOptions &opt,
           std::vector<int> &selection) {
  const int natm = atom_count(mdl), nres = residue_count(mdl);
  const bool initialize = word_in_list(opt.selection_status, "INITIALIZE");
  const bool remove = word_in_list(opt.selection_status, "REMOVE");
  // This only warns. With both words the result starts empty and the scan can only clear flags, so
  // the selection comes out empty.
  if (initialize && remove) wrtmsg(580, "selatm");
  std::vector<bool> candidate(static_cast<size_t>(natm), false), result(static_cast<size_t>(natm), false);
  const bool all = word_in_list(opt.starting_set, "ALL");
  int ncand = 0;
  for (int a : selection) {
    if (a < 1 || a > natm) continue;
    // Without INITIALIZE the incoming atoms are kept, and the scan adds to them or removes from
    // them.
    if (!initialize) result[static_cast<size_t>(a - 1)] = true;
  }
  if (all) {
    std::fill(candidate.begin(), candidate.end(), true);
  } else {
    // Only the incoming atoms may be hit here. Together with INITIALIZE this narrows the selection
    // to those of its atoms that pass the tests.
    for (int a : selection)
      if (a >= 1 && a <= natm) candidate[static_cast<size_t>(a - 1)] = true;
  }
  ncand = static_cast<int>(std::count(candidate.begin(), candidate.end(), true));

  std::string note = "\\nNumber of atoms to choose from, total          : ";
  append_int(note, ncand, 6);
  append_int(note, natm, 6);
  note += "\\nAtom types to be searched for (ATOM_TYPES)     : " + left_trimmed(opt.atom_types);
  note += "\\nResidue types to be searched for (RES_TYPES)   : " + left_trimmed(opt.res_types);
  note += "\\nSelection mode (SELECTION_MODE)                : " + left_trimmed(opt.selection_mode);
  note += "\\nWhat to do with atoms & sets (SELECTION_STATUS): " + left_trimmed(opt.selection_status);
  lognote_str(note);

  Scan scan{mdl, libs, opt, candidate, result, !remove, word_in_list(opt.selection_mode, "RESIDUE"), nres, natm};
  const std::string kind = left_trimmed(opt.search);
  const bool sphere = word_in_list(kind, "SPHERE") && !word_in_list(kind, "SPHERE_SEGMENT");
  // Any search word other than a plain SPHERE lands here, so an unknown one is treated as a
  // segment search.
  if (!sphere) {
    const bool sphere_segment = word_in_list(kind, "SPHERE_SEGMENT");
    const char *label = sphere_segment ? "SPHERE_SEGMENT" : "SEGMENT";
    std::vector<bool> flagged(static_cast<size_t>(nres), false);
    if (!word_in_list(opt.range[0], "LOOPS")) {
      int first = resid_index(rtrim(opt.range[0]), mdl.cd, mdl.seq, nres);
      int last = resid_index(rtrim(opt.range[1]), mdl.cd, mdl.seq, nres);
      // An end that does not resolve to a residue opens the range on that side: to residue 1 or to
      // the last one. If first then lies after last, nothing is flagged.
      if (first < 1) first = 1;
      if (last < 1) last = nres;
      for (int r = first; r <= last && r <= nres; ++r) flagged[static_cast<size_t>(r - 1)] = true;
      std::string line = std::string(label) + (sphere_segment ? " search; residue range (2i5,2a5)        : "
                                                              : " search; residue range (2i5,2a5)        : ");
      append_int(line, first, 6);
      append_int(line, last, 6);
      line += "  " + right_text(resid_string(first, mdl.cd, mdl.seq), 7) + " " +
              right_text(resid_string(last, mdl.cd, mdl.seq), 7) + " ";
      if (sphere_segment) {
        line += "\\nSphere radius                                         : ";
        append_fixed(line, opt.radius, 7, 3);
      }
      lognote_str(line);
    } else {
      if (!aln) {
        report_error("selatm", ValueError, "LOOPS needs an alignment");
        return 1;
      }
      // Calls `next` until it returns a negative value. `pos` lives across the calls, so the
      // iterator can carry its place in it; runs with a zero end are skipped and the rest clipped
      // to 1..nres.
      auto flag_runs = [&](auto next) {
        int pos = 0, first = 0, last = 0;
        while (next(pos, first, last) >= 0) {
          if (first == 0 || last == 0) continue;
          for (int r = std::max(first, 1); r <= std::min(last, nres); ++r) flagged[static_cast<size_t>(r - 1)] = true;
        }
      };
      flag_runs([&](int &pos, int &first, int &last) {
        return aln_next_insert(*aln, pos, first, last, opt.min_insertion, opt.max_insertion, opt.insertion_extension);
      });
      // Deletions are flagged on top of the insertions, so the loops are the union of both.
      flag_runs([&](int &pos, int &first, int &last) {
        return aln_next_delete(*aln, pos, first, last, opt.deletion_extension);
      });
      lognote_str(std::string(label) + " search; residues in LOOPS only: " + std::string(rtrim(opt.range[0])));
    }
    if (!sphere_segment) {
      // The centre is irrelevant with these limits; only residue flags, candidates and types
      // decide.
      scan.run(flagged, 0.0f, 0.0f, 0.0f, kNoLimit, -kNoLimit, kNoLimit);
    } else {
      // Each atom of a flagged residue serves as a centre, candidate or not, and every residue of
      // the model is tested against it. The work therefore grows with the number of centres times
      // the number of atoms.
      const std::vector<bool> every(static_cast<size_t>(nres), true);
      for (int r = 1; r <= nres; ++r) {
        if (!flagged[static_cast<size_t>(r - 1)]) continue;
        const int last = std::min(res_last_atom(mdl.cd, nres, r), natm);
        for (int a = std::max(mdl.cd.iatmr1(r), 1); a <= last; ++a)
          scan.run(every, mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a), opt.radius, -kNoLimit, kNoLimit);
      }
    }
  } else {
    int residue = 0, centre = 0;
    const std::string rid = left_trimmed(opt.centre_residue), aname = left_trimmed(opt.centre_atom);
    // With INDEX as the residue, the atom field holds an atom number. The whole text must be a
    // number in 1..natm, so 12A is refused.
    if (word_in_list(rid, "INDEX")) {
      int idx = 0;
      const auto [p, ec] = std::from_chars(aname.data(), aname.data() + aname.size(), idx);
      if (ec == std::errc() && p == aname.data() + aname.size() && idx >= 1 && idx <= natm) {
        centre = idx;
        residue = mdl.cd.iresatm(idx);
      }
      if (centre == 0 || residue < 1) {
        wrtmsg(460, "selatm", {.S = {rid}});
        return 1;
      }
    } else {
      residue = resid_index(rid, mdl.cd, mdl.seq, nres);
      if (residue < 1) {
        wrtmsg(460, "selatm", {.S = {rid}});
        return 1;
      }
      const int last = std::min(res_last_atom(mdl.cd, nres, residue), natm);
      // Takes the first atom of the residue whose name matches exactly; a set centre ends the
      // loop.
      for (int a = std::max(mdl.cd.iatmr1(residue), 1); a <= last && centre == 0; ++a)
        if (rtrim(mdl.cd.atmnam(a).view()) == aname) centre = a;
      if (centre == 0) {
        wrtmsg(461, "selatm", {.S = {aname}});
        return 1;
      }
    }
    std::string line = "SPHERE search; Central atom (2i,2a)            : ";
    append_int(line, residue, 6);
    append_int(line, centre, 6);
    line += "  " + right_text(rid, 6) + right_text(aname, 6) + "\\nSlab, sphere center translation (SLAB)         : ";
    for (float v : {opt.slab[0], opt.slab[1], opt.shift[0], opt.shift[1], opt.shift[2]}) append_fixed(line, v, 9, 3);
    lognote_str(line);
    const std::vector<bool> every(static_cast<size_t>(nres), true);
    // The shift moves the centre first and the slab is measured from there: a centre at z 10 with
    // shift 2 and slab -3 to 3 admits z from 9 to 15.
    scan.run(every, mdl.cd.x(centre) + opt.shift[0], mdl.cd.y(centre) + opt.shift[1], mdl.cd.z(centre) + opt.shift[2],
             opt.radius, opt.slab[0], opt.slab[1]);
  }
  // Rebuilding from the flags gives ascending atom numbers without duplicates.
  selection.clear();
  for (int a = 1; a <= natm; ++a)
    if (result[static_cast<size_t>(a - 1)]) selection.push_back(a);
  wrtmsg(462, "selatm", {.I = {static_cast<int>(selection.size())}});
  return 0;
}

int pick_atoms(const model &mdl, const alignment *aln, const libraries &libs, const PickOptions &opt,
               std::vector<int> &selection, std::vector<bool> &residue_flags) {
  const int nres = residue_count(mdl), natm = atom_count(mdl);
  // Sized and cleared before the search, so after a failure the caller still gets one false flag
  // per residue.
  residue_flags.assign(static_cast<size_t>(std::max(nres, 0)), false);
  if (int status = selatm(mdl, aln, libs, opt, selection); status != 0) return status;
  std::vector<bool> selected(static_cast<size_t>(natm), false);
  // No range test is needed, because selatm returns only numbers in 1..natm, from the same atom
  // count.
  for (int a : selection) selected[static_cast<size_t>(a - 1)] = true;
  const size_t natms = selection.size();
  selection.clear();
  for (int r = 1; r <= nres; ++r) {
    const int last = std::min(res_last_atom(mdl.cd, nres, r), natm);
    for (int a = std::max(mdl.cd.iatmr1(r), 1); a <= last; ++a) {
      if (!selected[static_cast<size_t>(a - 1)]) continue;
      selection.push_back(a);
      residue_flags[static_cast<size_t>(r - 1)] = true;
    }
  }
  // Holds only when the residue ranges cover each selected atom exactly once. An atom in no
  // residue would be lost above, and one in two residues would be listed twice.
  KVL_ASSERT(natms == selection.size());
  return 0;
}

// Expects one flag per residue, in residue order. Flags 0 1 1 0 1 give two lines: residues 2 to 3
// with length 2, and 5 to 5 with length 1.
void list_selected_segments(const std::vector<bool> &residue_flags, const model &mdl, const libraries &libs) {
  std::string head = "\\n\\nList of segments of contiguous residues with at least one selected atom: \\n\\n";
  head += right_text("SEGMENT", 7) + " " + right_text("RESNUM", 7) + " " + right_text("AA", 4) + " " +
          right_text("---", 3) + " " + right_text("RESNUM", 7) + " " + right_text("AA", 4) + "   " +
          right_text("LEN", 4);
  logout_str(head);
  const int nres = static_cast<int>(residue_flags.size());
  auto resid = [&](int r) {
    // A residue past the end of the number array prints five blanks, and an empty or unknown chain
    // prints one, so the columns keep their place.
    std::string s = r <= mdl.cd.resnum.ubound() ? std::string(mdl.cd.resnum(r).view()) : std::string(5, ' ');
    const int c = chain_of_residue(mdl.seq, r);
    std::string chain(c >= 1 && c <= mdl.seq.segid.ubound() ? mdl.seq.segid(c).trimmed() : std::string_view());
    if (chain.empty()) chain = " ";
    return s + ":" + chain + " " + get_chmres(libs, mdl.seq.irestyp(r));
  };
  int segment = 0;
  for (int r = 1; r <= nres;) {
    if (!residue_flags[static_cast<size_t>(r - 1)]) {
      ++r;
      continue;
    }
    // `last` is 1-based, so residue_flags[last] is the flag of the residue after it; the bound
    // last < nres must be tested first.
    int last = r;
    while (last < nres && residue_flags[static_cast<size_t>(last)]) ++last;
    std::string line;
    append_int(line, ++segment, 7);
    line += " " + resid(r) + " --- " + resid(last) + "   ";
    append_int(line, last - r + 1, 4);
    logout_str(line);
    r = last + 1;
  }
  logout_str("\\n");
}

}  // namespace kvl
