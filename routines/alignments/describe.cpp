/*
 * Builds a report in the output log, one group of sections per alignment entry. Template
 * structures and their dihedrals are loaded first; then each entry is paired with its structure,
 * if one is loaded, and with its CA and SG atom indices. Only after all entries are prepared does
 * the printing start. A null structure pointer marks an entry as a bare sequence, and the sections
 * that need coordinates or residue numbers are skipped for it.
 */
#include "alignments/describe.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/alignment_read.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "objects/model.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "structure_properties/disulfides.h"

namespace kvl {

namespace {

constexpr float kDisulfideCut = 2.5f;
constexpr float kOmegaDeviation = 30.0f;
constexpr float kBreakDistance = 5.0f;
constexpr int kOmegaType = 4;

std::string rj(std::string_view text, size_t w) { return column(text, w); }
std::string blanks(size_t n) { return std::string(n, ' '); }
std::string trim(std::string_view s) { return std::string(rtrim(ltrim_blanks(s))); }

// One entry with its template structure (when it has one).
struct described {
  // The references and the structure pointer are borrowed, so the alignment and libraries must
  // outlive the object, and the structures must stay in place until the last section is printed.
  const alignment &aln;
  int e;
  const libraries &libs;
  const structure *s = nullptr;  // null for a sequence
  // Atom indices by residue, with residue r at element r - 1; both stay empty for a sequence. A CA
  // index of 0 or less means that the residue has no such atom.
  std::vector<int> ca, sg;

  const sequence &seq() const { return aln.seq(e); }
  int nres() const { return seq().nres; }
  // Dereferences the structure, so it may be called only when s is set.
  std::string number(int r) const { return std::string(s->cd.resnum(r).view()); }
  std::string name(int r) const { return get_chmres(libs, seq().irestyp(r)); }

  void head() const {
    const std::string code = trim(aln.alnseq(e).code.view());
    if (!s) {
      logout_str("\n\n\nCharacterization of sequence : " + i_str(e, 4) + " " + code + "\n\n");
      return;
    }
    logout_str("\n\n\nCharacterization of structure: " + i_str(e, 4) + " " + code +
               "\nAtom file                    : " + i_str(e, 4) + " " + trim(aln.alnseq(e).atom_file.view()) + "\n\n");
  }

  void cysteines() const {
    logout_str("\n\n>> Positions of CYS residues: \n");
    logout_str(blanks(11) + rj("#", 5) + blanks(3) + "RESPDB" + " " + rj("RES", 4) + "\n" + blanks(10) +
               std::string(20, '-'));
    const int cys = special_residues().icystyp;
    for (int i = 1; i <= nres(); ++i) {
      if (seq().irestyp(i) != cys) continue;
      // A sequence has no residue number to show; its 11 blanks equal 5 blanks, a 5-character
      // number and the separator, which puts the letter where a structure's residue name starts.
      if (s)
        logout_str(blanks(11) + i_str(i, 5) + blanks(5) + number(i) + " " + name(i));
      else
        logout_str(blanks(11) + i_str(i, 5) + blanks(11) + code_from_restyp(libs, seq().irestyp(i)));
    }
  }

  void charges() const {
    int acidic = 0, basic = 0;
    for (int p = 1; p <= aln.naln; ++p) {
      // The loop runs over alignment positions, not residues, so gaps are passed over here. For
      // the letters D, E and K, acidic becomes 2 and basic 1, which prints a total charge of -1.
      if (aln.ialn(p, e) <= 0) continue;
      const char c = aln.caln(p, e).c[0];
      acidic += c == 'D' || c == 'E';
      basic += c == 'K' || c == 'R';
    }
    logout_str("\n\n>> Charges: \n");
    logout_str(blanks(10) + "Number of ASP & GLU residues : " + i_str(acidic, 5) + blanks(10) +
               "\nNumber of LYS & ARG residues : " + i_str(basic, 5) + blanks(10) +
               "\nTotal charge                 : " + i_str(basic - acidic, 5) + "\n");
  }

  int disulfides() const {
    logout_str(sformat("\n\n>> CYS--CYS disulfides [defined by SG-SG < %4.2fA]: \n", double{kDisulfideCut}));
    logout_str(blanks(10) + rj("#", 3) + rj("IR1", 5) + rj("NUM1", 5) + " " + rj("RES1", 4) + blanks(3) + rj("IR2", 5) +
               rj("NUM2", 5) + " " + rj("RES2", 4) + blanks(3) + rj("IA1", 5) + " " + rj("ATM1", 4) + blanks(4) +
               rj("IA2", 5) + " " + rj("ATM2", 4) + "\n" + blanks(10) + std::string(63, '-'));
    std::vector<std::pair<int, int>> pairs;
    // The heading is already in the log at this point; a failing search returns its status and
    // ends the whole report.
    if (int st = fndss(pairs, nres(), sg, s->cd, kDisulfideCut); st != 0) return st;
    int k = 0;
    for (const auto &[i, j] : pairs) {
      // The pairs hold residue numbers counted from 1, hence the shift by one into sg.
      const int a = sg[static_cast<size_t>(i - 1)], b = sg[static_cast<size_t>(j - 1)];
      logout_str(blanks(10) + i_str(++k, 3) + i_str(i, 5) + number(i) + " " + name(i) + " -- " + i_str(j, 5) +
                 number(j) + " " + name(j).substr(0, 3) + blanks(3) + i_str(a, 5) + " " +
                 std::string(s->cd.atmnam(a).view()) + " -- " + i_str(b, 5) + " " +
                 std::string(s->cd.atmnam(b).view()));
    }
    return 0;
  }

  void omegas() const {
    logout_str(sformat("\n\n\n>> Omega deviations from 180 larger than [degrees]: %8.3f\n", double{kOmegaDeviation}));
    logout_str(blanks(10) + rj("RES-RES", 9) + " " + rj("#", 4) + blanks(4) + "PDBNO-PDBNO" + blanks(2) +
               rj("OMEGA", 8) + "\n" + blanks(10) + std::string(39, '-'));
    const int n = nres();
    for (int i = 1; i <= n; ++i) {
      const float omega = s->dih(i, kOmegaType);
      // Taking the absolute value first treats both signs of omega alike: -175 deviates by 5 and
      // is skipped, -140 deviates by 40 and is listed. A deviation of exactly 30 is not listed,
      // and neither is an undefined angle.
      if (!is_defined(omega) || std::fabs(180.0f - std::fabs(omega)) <= kOmegaDeviation) continue;
      const std::string value = sformat("%8.1f", double{omega});
      // The angle of residue i is shown as the bond between i and i + 1; the last residue has no
      // partner to name, so it gets a form of its own.
      if (i < n)
        logout_str(blanks(10) + name(i) + "-" + name(i + 1) + " " + i_str(i, 5) + blanks(4) + number(i) + "-" +
                   number(i + 1) + " " + value);
      else
        logout_str(name(n) + blanks(2) + i_str(n, 4) + " " + value);
    }
  }

  void breaks() const {
    logout_str(sformat("\n\n\n>> Chain breaks [A]: %8.2f\n", double{kBreakDistance}));
    const int n = nres();
    const auto atom = [&](int r) { return ca[static_cast<size_t>(r - 1)]; };
    for (int i = 1; i < n; ++i) {
      // Residues without a CA never start a pair; they are bridged by the search below. With no CA
      // at residue 5, residue 4 is compared with 6, and the pass for 5 is skipped, so the pair is
      // tested once.
      if (atom(i) <= 0) continue;
      int j = i + 1;
      while (j <= n && atom(j) <= 0) ++j;
      // No later residue has a CA, so no further pair can exist.
      if (j > n) break;
      const int a = atom(i), b = atom(j);
      const float d = dist3(s->cd.x(a), s->cd.y(a), s->cd.z(a), s->cd.x(b), s->cd.y(b), s->cd.z(b));
      if (d <= kBreakDistance) continue;
      logout_str("\n" + blanks(10) + "Break [A]: " + sformat("%8.2f", double{d}));
      // Shows up to three residues on either side of i, clamped to the chain, with "<" at the two
      // ends of the break. For i = 2 and j = 3 in a long chain, residues 1 to 5 are listed and 2
      // and 3 are marked.
      for (int k = std::max(1, i - 3); k <= std::min(n, i + 3); ++k)
        logout_str(blanks(10) + i_str(k, 5) + blanks(2) + name(k) + blanks(2) + number(k) + " " +
                   (k == i || k == j ? "<" : " "));
    }
  }
};

}  // namespace

int describe(alignment &aln, const io_data &io, libraries &libs) {
  if (chk_aln_defined(aln, "describe") != 0) return 1;
  if (read_templates(aln, aln.nseq, io, libs) != 0) return 1;
  // The dihedrals must be computed before the report, because omegas() reads them from the
  // structures.
  if (dihclass_templates(aln, aln.nseq, kDihedralTypes, libs) != 0) return 1;
  std::vector<described> entries;
  for (int e = 1; e <= aln.nseq; ++e) {
    described d{aln, e, libs, nullptr, {}, {}};
    const structure &s = aln.struc(e);
    if (s.loaded) {
      d.s = &s;
      // The atom search takes a list of residue numbers; here it is 1..nres, so its results line
      // up with the residues. The lower limit of 0 keeps a negative count from becoming a huge
      // size.
      std::vector<int> residues(static_cast<size_t>(std::max(aln.seq(e).nres, 0)));
      for (size_t k = 0; k < residues.size(); ++k) residues[k] = static_cast<int>(k) + 1;
      if (fndatmi(s.cd, aln.seq(e).nres, residues, "CA", d.ca) != 0) return 1;
      if (fndatmi(s.cd, aln.seq(e).nres, residues, "SG", d.sg) != 0) return 1;
    }
    entries.push_back(std::move(d));
  }
  // Printing waits until the atom searches of all entries have succeeded, so a failed search
  // leaves no half-written report.
  for (const described &d : entries) {
    d.head();
    d.cysteines();
    d.charges();
    if (!d.s) continue;
    if (d.disulfides() != 0) return 1;
    d.omegas();
    d.breaks();
  }
  logout_str("");
  return 0;
}

}  // namespace kvl
