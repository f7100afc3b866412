/*
 * Compares the 3D structures of an alignment's entries pair by pair and reports the result as log
 * tables and optional files. compare checks the arguments, loads the structures, takes each
 * entry's angles, classes and variability atoms into entry_data, fits the entries onto entry 1 for
 * the spread at each position, then fits and measures each pair. The fits overwrite coordinates
 * held in the alignment, so the order of these stages decides the frame each one sees. Entries,
 * residues, positions, angle types and classes are numbered from 1, and the small accessor
 * functions turn these numbers into vector offsets. Missing values travel as residue or atom 0, as
 * an undefined angle, or as one extra class after the library's own.
 */
#include "align_methods/comparison/structure_compare.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "align_methods/code_matrix.h"
#include "align_methods/comparison/fit_views.h"
#include "align_methods/comparison/report_text.h"
#include "alignments/alignment_checks.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/superposition.h"
#include "runtime/text.h"
#include "structure_properties/dihedral_classes.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "compare";
constexpr int kTypes = 9;  // Alpha, Phi, Psi, Omega, Chi1..Chi5
// These are 1-based type numbers, in the order listed for kTypes, and not vector offsets.
constexpr int kPhi = 2, kPsi = 3, kChi2 = 6, kChi3 = 7;
// Fallback main-chain letters. The last one marks the undefined class, which compare cuts off and
// adds again after sizing the list.
constexpr std::string_view kRamaLabels = "APBLEU";
constexpr std::string_view kClassChars = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Lets an undefined measurement be printed or stored as a plain 0, so the output can't tell it
// from a true zero.
float value_or_zero(float x) { return is_undefined(x) ? 0.0f : x; }

// n x n reals, column by column, 1-based.
struct matrix {
  int n = 0;
  std::vector<float> v;
  explicit matrix(int size = 0) : n(size), v(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0f) {}
  // The row index runs fastest: with n = 4, element (2, 3) is at 1 + 2 * 4 = 9. Indices are not
  // checked, so 0 would reach outside the vector.
  float &operator()(int i, int j) { return v[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n]; }
  void zero_diagonal() {
    for (int i = 1; i <= n; ++i) (*this)(i, i) = 0.0f;
  }
};

// Square count table, row = class in the first structure.
struct class_table {
  int m = 0;
  std::vector<int> v;
  explicit class_table(int size = 0) : m(size), v(static_cast<size_t>(size) * static_cast<size_t>(size), 0) {}
  int &operator()(int a, int b) { return v[static_cast<size_t>(a - 1) + static_cast<size_t>(b - 1) * m]; }
  // Classes outside 1..m are dropped without a message. The undefined class is m itself, so it is
  // counted like the others.
  void add(int a, int b) {
    if (a >= 1 && a <= m && b >= 1 && b <= m) ++(*this)(a, b);
  }
};

// What the command keeps of each entry.
struct entry_data {
  std::vector<int> varatom;  // per residue, 0 when missing
  std::vector<float> dih;    // (residue, type), degrees, -999 undefined
  std::vector<int> cls;      // (residue, type)
  std::vector<int> rama;     // per residue
  // Here the type runs fastest, unlike in matrix: residue 2, type 3 is at 1 * 9 + 2 = 11. r must
  // be a real residue, because a gap's 0 would give a negative offset.
  float &angle(int r, int t) { return dih[static_cast<size_t>((r - 1) * kTypes + (t - 1))]; }
  int &klass(int r, int t) { return cls[static_cast<size_t>((r - 1) * kTypes + (t - 1))]; }
};

// The residue numbers of entry e along the alignment, copied unchecked; position p lands at offset
// p - 1.
std::vector<int> column(const alignment &aln, int e) {
  std::vector<int> c(static_cast<size_t>(aln.naln));
  for (int p = 1; p <= aln.naln; ++p) c[static_cast<size_t>(p - 1)] = aln.ialn(p, e);
  return c;
}

// Residue of entry e at position p, 0 for a gap or an index outside the entry.
int residue_at(const alignment &aln, int e, int p) {
  // ialn is compared with the entry's own length, so callers can use any nonzero result directly
  // as an index into per-residue data.
  const int r = aln.ialn(p, e);
  return r >= 1 && r <= aln.seq(e).nres ? r : 0;
}

// One flag per atom, 1 when it takes part in the fit. The word ALL selects every atom; otherwise
// the atom's trimmed name has to be found in fit_atoms. fit_pair builds the flags from the first
// structure of the pair only.
std::vector<int> fit_selection(const coordinates &cd, std::string_view fit_atoms) {
  const bool all = word_in_list(fit_atoms, "ALL");
  std::vector<int> sel(static_cast<size_t>(cd.natm), 0);
  for (int k = 1; k <= cd.natm; ++k)
    sel[static_cast<size_t>(k - 1)] = all || indexw(fit_atoms, cd.atmnam(k).trimmed()) != 0 ? 1 : 0;
  return sel;
}

// Superposes entry j onto entry i; entry j keeps the moved coordinates.
int fit_pair(alignment &aln, int i, int j, const compare_args &args, FitxyzResult &out) {
  coordinates &c1 = aln.struc(i).cd;
  coordinates &c2 = aln.struc(j).cd;
  const fit_names n1(c1, aln.seq(i).nres), n2(c2, aln.seq(j).nres);
  FitxyzOptions opt;
  opt.fit = args.fit;
  opt.refine = args.refine;
  // The first two cutoffs belong to the position and distance RMS; the dihedral cutoffs follow
  // from offset 2 and are applied in compare_pairs.
  opt.rms_cutoff = args.cutoffs[0];
  opt.drms_cutoff = args.cutoffs[1];
  // A max_distance of 0 or less means no limit, expressed as a distance far larger than any in a
  // structure.
  opt.local_cutoff = args.max_distance > 0.0f ? args.max_distance : 1.0e30f;
  const Xyz s1 = xyz_of(c1);
  const int status = fitxyz(ConstXyz(s1), n1.view(), xyz_of(c2), n2.view(), column(aln, i), column(aln, j),
                            fit_selection(c1, args.fit_atoms), opt, out);
  // Entry j's coordinates were passed as the writable set, so they are marked as changed, but only
  // when the fit succeeded.
  if (status == 0) coordinates_mark_dirty(c2);
  return status;
}

// labels must hold one name per class, with the undefined class last. The first part logs the raw
// counts; the summary then treats agreement (the diagonal) and disagreement (the rest of the row)
// separately.
void log_class_table(const std::vector<std::string> &labels, class_table &t) {
  const int m = t.m;
  std::string head(8, ' ');
  for (const std::string &l : labels) head += sformat("%7s", std::string(rtrim(l)).substr(0, 7).c_str());
  logout_str(head);
  for (int a = 1; a <= m; ++a) {
    std::string line = sformat("%7s ", labels[static_cast<size_t>(a - 1)].c_str());
    for (int b = 1; b <= m; ++b) append_int(line, t(a, b), 7);
    logout_str(line);
  }
  // The off-diagonal sum of each row: pairs whose first residue has class a and whose second has
  // another class, the undefined one included.
  std::vector<int> nid(static_cast<size_t>(m), 0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= m; ++b)
      if (b != a) nid[static_cast<size_t>(a - 1)] += t(a, b);
  // Only rows are split into defined and undefined. With rows (5 1 2), (0 4 0) and (1 0 3),
  // defined is 8 + 4 = 12 and all is 16; the 2 pairs that are undefined only in the second
  // structure still count as defined.
  double defined = 0.0, all = 0.0;
  for (int a = 1; a <= m; ++a) {
    const double row = t(a, a) + nid[static_cast<size_t>(a - 1)];
    all += row;
    if (a < m) defined += row;
  }
  auto row_line = [](const std::string &label, int id, int non, double scale) {
    return sformat("%-7s %6d%6d%6d%7.1f%7.1f%7.1f", label.c_str(), id, non, id + non, id / scale, non / scale,
                   (id + non) / scale);
  };
  logout_str("\\n\\n   Summary (% does not count undefined):\\n");
  logout_str(sformat("%7s %6s%6s%6s%7s%7s%7s", "CODE", "# ID", "# NID", "# TOT", "% ID", "% NID", "% TOT"));
  // Count per percent, so id / scale is a percentage: with 12 defined pairs it is 0.12, and 9
  // identical ones give 75.0. The lower bound of 1 prevents a division by zero when no class is
  // defined.
  const double scale = std::max(defined, 1.0) * 0.01;
  int sum_id = 0, sum_nid = 0;
  for (int a = 1; a < m; ++a) {
    logout_str(row_line(labels[static_cast<size_t>(a - 1)], t(a, a), nid[static_cast<size_t>(a - 1)], scale));
    sum_id += t(a, a);
    sum_nid += nid[static_cast<size_t>(a - 1)];
  }
  const std::string rule = "   " + std::string(44, '-');
  logout_str(rule + "\\n" + row_line("SUMS", sum_id, sum_nid, scale) + "\\n" + rule);
  // The undefined class is left out of the sums and given as a share of all pairs, so its
  // percentages don't add up with those of the rows above.
  logout_str(row_line(labels[static_cast<size_t>(m - 1)], t(m, m), nid[static_cast<size_t>(m - 1)],
                      std::max(all, 1.0) * 0.01));
}

// Writes the lines to a new file; returns the status.
int write_file(std::string_view name, const std::vector<std::string> &lines) {
  FileHandle *fh = nullptr;
  // An existing handle is needed for closing, so a failed open returns at once; otherwise the
  // status is the one set by file_closef.
  if (file_openf(fh, name, "w") != 0) return 1;
  for (const std::string &l : lines) write_line(fh, l);
  int status = 0;
  file_closef(fh, status);
  return status;
}

// One character per class keeps the columns of the detailed listing aligned: 1 gives '1', 10 gives
// 'A', 35 gives 'Z', and anything outside 1..35 gives '+'.
char class_char(int c) {
  return c >= 1 && c <= static_cast<int>(kClassChars.size()) ? kClassChars[static_cast<size_t>(c - 1)] : '+';
}

// The dihedral angles of entry e (the symmetric side-chain ends folded),
// their classes, its main-chain classes and its variability atoms.
int entry_dihedrals(alignment &aln, int e, const compare_args &args, libraries &libs, int nclass, int nrama,
                    entry_data &d) {
  const sequence &seq = aln.seq(e);
  const structure &s = aln.struc(e);
  const int nres = seq.nres;
  // The list 1..nres asks fndatmi for the variability atom of each residue in the entry, so
  // varatom can later be indexed by residue number.
  std::vector<int> residues(static_cast<size_t>(nres));
  for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
  if (fndatmi(s.cd, nres, residues, args.varatom, d.varatom) != 0) return 1;
  // Everything starts as undefined: the angles as kUndefined and the classes as nclass + 1, the
  // extra last row and column of the class tables.
  d.dih.assign(static_cast<size_t>(nres) * kTypes, kUndefined);
  d.cls.assign(d.dih.size(), nclass + 1);
  for (int r = 1; r <= nres; ++r) {
    const char code = code_from_restyp(libs, seq.irestyp(r));
    for (int t = 1; t <= kTypes; ++t) {
      float a = s.dih(r, t);
      // Turning these side-chain ends by 180 degrees gives an equivalent arrangement, so chi2 of
      // D, F and Y and chi3 of E are brought to the non-negative half: -170 becomes 10. Without
      // this, two equivalent side chains could appear 180 degrees apart.
      const bool symmetric = ((code == 'D' || code == 'Y' || code == 'F') && t == kChi2) || (code == 'E' && t == kChi3);
      if (symmetric && is_defined(a) && a < 0.0f) a += 180.0f;
      d.angle(r, t) = a;
    }
  }
  std::vector<int> types(seq.irestyp.data(), seq.irestyp.data() + nres);
  std::vector<float> values(static_cast<size_t>(nres));
  std::vector<int> classes(static_cast<size_t>(nres));
  // dihclass_all handles one angle type for all residues, so each type is copied out to a flat
  // list and its classes are copied back. This runs after the folding, so the classes match the
  // angles that compare_pairs subtracts.
  for (int t = 1; t <= kTypes; ++t) {
    for (int r = 1; r <= nres; ++r) values[static_cast<size_t>(r - 1)] = d.angle(r, t);
    dihclass_all(values, types, t, classes, true, false, libs);
    for (int r = 1; r <= nres; ++r) d.klass(r, t) = classes[static_cast<size_t>(r - 1)];
  }
  std::vector<float> phi(static_cast<size_t>(nres)), psi(static_cast<size_t>(nres));
  for (int r = 1; r <= nres; ++r) {
    phi[static_cast<size_t>(r - 1)] = d.angle(r, kPhi);
    psi[static_cast<size_t>(r - 1)] = d.angle(r, kPsi);
  }
  // Preset to the undefined class before the main-chain classes are assigned from phi and psi.
  d.rama.assign(static_cast<size_t>(nres), nrama + 1);
  dihclass_rama_all(phi, psi, types, d.rama, libs);
  return 0;
}

// The legend of the variability measure: 1 the RMS about the average, 2 the
// mean absolute pair difference, else the mean signed pair difference.
std::string variability_legend(int variability) {
  std::string legend = "\\n\\n\\nVariability at a given position is calculated as: ";
  if (variability == 1)
    legend +=
        "\\nRMS = sqrt( 1/(N-1) * sum_i (feat_i - aver)^2 )"
        "\\nsum runs over all N proteins with a residue present.\\n\\n"
        "Warning: this measure does not make sense for angles!";
  else if (variability == 2)
    legend += "\\nVAR = 1/Nij * sum_ij |feat_i - feat_j|\\nsum runs over all pairs of proteins with residues present.";
  else
    legend += "\\nVAR = 1/Nij * sum_ij (feat_i - feat_j)\\nsum runs over all pairs of proteins with residues present.";
  return legend;
}

// The deviations after entry 1's superposition of each other entry and the
// spread of the variability atoms at each position.
struct position_spread {
  int npos = 0;
  std::vector<float> deviation;  // (position, entry)
  // Slot 0 of count and posrms is unused, so they are indexed by p directly, while deviation is
  // packed from offset 0 and needs dev().
  std::vector<int> count;        // per position, the entries with a variability atom
  // The spread of the variability atoms about their average, dividing by the count minus 1; 0
  // where fewer than two entries have the atom.
  std::vector<float> posrms;
  float &dev(int p, int e) { return deviation[static_cast<size_t>(p - 1) + static_cast<size_t>(e - 1) * npos]; }
};

int spread_of_positions(alignment &aln, const compare_args &args, std::vector<entry_data> &entries,
                        position_spread &out) {
  const int n = aln.nseq, npos = aln.naln;
  std::vector<float> deviation(static_cast<size_t>(npos) * static_cast<size_t>(n), 0.0f);
  auto dev = [&](int p, int e) -> float & {
    return deviation[static_cast<size_t>(p - 1) + static_cast<size_t>(e - 1) * npos];
  };
  // All entries are brought onto entry 1 before any averaging, because the averages below use the
  // coordinates these fits leave behind. Entry 1 isn't fitted, so its deviation column stays 0.
  for (int k = 2; k <= n; ++k) {
    FitxyzResult fit;
    if (int status = fit_pair(aln, 1, k, args, fit); status != 0) return status;
    for (int p = 1; p <= npos; ++p) dev(p, k) = value_or_zero(fit.position_distance[static_cast<size_t>(p - 1)]);
  }
  std::vector<int> count(static_cast<size_t>(npos) + 1, 0);
  std::vector<std::array<double, 3>> average(static_cast<size_t>(npos) + 1, {0.0, 0.0, 0.0});
  // Atom 0 covers both a gap in the alignment and a residue without the variability atom; both
  // loops below skip it in the same way, which keeps the sums consistent with count.
  auto varatom_of = [&](int e, int p) {
    const int r = residue_at(aln, e, p);
    return r == 0 ? 0 : entries[static_cast<size_t>(e)].varatom[static_cast<size_t>(r - 1)];
  };
  for (int p = 1; p <= npos; ++p) {
    for (int e = 1; e <= n; ++e) {
      const int a = varatom_of(e, p);
      if (a == 0) continue;
      const coordinates &cd = aln.struc(e).cd;
      ++count[static_cast<size_t>(p)];
      average[static_cast<size_t>(p)][0] += cd.x(a);
      average[static_cast<size_t>(p)][1] += cd.y(a);
      average[static_cast<size_t>(p)][2] += cd.z(a);
    }
    // A position without any such atom is reported and its average left at 0, which also avoids
    // dividing by zero; the run goes on.
    if (count[static_cast<size_t>(p)] == 0)
      wrtmsg(349, kRoutine, {.I = {npos, p}});
    else
      for (double &c : average[static_cast<size_t>(p)]) c /= count[static_cast<size_t>(p)];
  }
  // A second pass is needed because the averages must be complete first. Three atoms at x = 0, 3
  // and 6 with equal y and z average 3, their squares sum to 18, and sqrt(18 / 2) gives 3.0.
  std::vector<float> posrms(static_cast<size_t>(npos) + 1, 0.0f);
  for (int p = 1; p <= npos; ++p) {
    double sum = 0.0;
    for (int e = 1; e <= n; ++e) {
      const int a = varatom_of(e, p);
      if (a == 0) continue;
      const coordinates &cd = aln.struc(e).cd;
      const auto &m = average[static_cast<size_t>(p)];
      sum += (cd.x(a) - m[0]) * (cd.x(a) - m[0]) + (cd.y(a) - m[1]) * (cd.y(a) - m[1]) +
             (cd.z(a) - m[2]) * (cd.z(a) - m[2]);
    }
    const int c = count[static_cast<size_t>(p)];
    posrms[static_cast<size_t>(p)] = c > 1 ? static_cast<float>(std::sqrt(sum / (c - 1))) : 0.0f;
  }
  // The result is handed over only here, so a failed superposition leaves out untouched.
  out.npos = npos;
  out.deviation = std::move(deviation);
  out.count = std::move(count);
  out.posrms = std::move(posrms);
  return 0;
}

// Every pair of entries superposed and compared: position and distance RMS,
// dihedral RMS per type, class substitutions and per-position variability.
struct pair_comparison {
  // Both triangles are in use: the RMS above the diagonal and the number of values behind it
  // below.
  matrix posm, distm;
  // One matrix per angle type, at offset type - 1, with the same split between RMS and count.
  std::vector<matrix> dihm;
  // The class tables get one class more than the library has, for undefined residues and angles.
  class_table rama_table;
  std::vector<class_table> dih_tables;
  // Per-position sums over the pairs, indexed by p with slot 0 unused; compare_pairs turns them
  // into means at its end.
  std::vector<double> posvar, distvar, dihvar;
  std::vector<int> dihcount;
  pair_comparison(int n, int npos, int nclass, int nrama)
      : posm(n),
        distm(n),
        dihm(kTypes, matrix(n)),
        rama_table(nrama + 1),
        dih_tables(kTypes, class_table(nclass + 1)),
        posvar(static_cast<size_t>(npos) + 1, 0.0),
        distvar(posvar.size(), 0.0),
        dihvar(static_cast<size_t>(npos + 1) * kTypes, 0.0),
        dihcount(dihvar.size(), 0) {}
};

// Fits and measures each pair once, with i < j. count must come from spread_of_positions, as it
// sets the divisor of the position means. A failed fit returns at once, leaving out partly filled
// and without the final averaging.
int compare_pairs(alignment &aln, const compare_args &args, std::vector<entry_data> &entries,
                  const std::vector<int> &count, pair_comparison &out) {
  const int n = aln.nseq, npos = aln.naln;
  matrix &posm = out.posm, &distm = out.distm;
  std::vector<matrix> &dihm = out.dihm;
  class_table &rama_table = out.rama_table;
  std::vector<class_table> &dih_tables = out.dih_tables;
  std::vector<double> &posvar = out.posvar, &distvar = out.distvar, &dihvar = out.dihvar;
  std::vector<int> &dihcount = out.dihcount;
  auto dv = [&](int t, int p) { return static_cast<size_t>(p * kTypes + (t - 1)); };
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      FitxyzResult fit;
      // Entry j is moved again for each i, so what remains afterwards is its fit onto entry j - 1,
      // the last one made. Code that needs all entries in entry 1's frame must run before this
      // loop.
      if (int status = fit_pair(aln, i, j, args, fit); status != 0) return status;
      posm(i, j) = fit.rms_within;
      posm(j, i) = static_cast<float>(fit.n_within);
      distm(i, j) = fit.drms_within;
      distm(j, i) = static_cast<float>(fit.n_drms_within);
      entry_data &a = entries[static_cast<size_t>(i)], &b = entries[static_cast<size_t>(j)];
      // Indexed by type number, so slot 0 is unused.
      std::vector<double> sumsq(kTypes + 1, 0.0);
      std::vector<int> kept(kTypes + 1, 0);
      for (int p = 1; p <= npos; ++p) {
        const int ri = residue_at(aln, i, p), rj = residue_at(aln, j, p);
        const float pd = fit.position_distance[static_cast<size_t>(p - 1)];
        const float dd = fit.position_drms[static_cast<size_t>(p - 1)];
        // These sums rely on fitxyz's own undefined marks rather than on the residue test below.
        if (is_defined(pd)) posvar[static_cast<size_t>(p)] += pd;
        if (is_defined(dd)) distvar[static_cast<size_t>(p)] += dd;
        if (ri == 0 || rj == 0) continue;
        // The lower-numbered entry always gives the row, so the table is directional and need not
        // be symmetric.
        rama_table.add(a.rama[static_cast<size_t>(ri - 1)], b.rama[static_cast<size_t>(rj - 1)]);
        for (int t = 1; t <= kTypes; ++t) {
          // Counted before the test for defined angles, so undefined classes appear in the tables
          // although they add nothing to the RMS.
          dih_tables[static_cast<size_t>(t - 1)].add(a.klass(ri, t), b.klass(rj, t));
          const float ai = a.angle(ri, t), aj = b.angle(rj, t);
          if (!is_defined(ai) || !is_defined(aj)) continue;
          const float d = angle_diffu_deg(aj, ai);
          // Offset 1 + t skips the two leading cutoffs: phi (type 2) uses cutoffs[3]. Differences
          // above the cutoff are left out of the RMS and of its count.
          if (std::fabs(d) <= args.cutoffs[static_cast<size_t>(1 + t)]) {
            sumsq[static_cast<size_t>(t)] += static_cast<double>(d) * d;
            ++kept[static_cast<size_t>(t)];
          }
          ++dihcount[dv(t, p)];
          dihvar[dv(t, p)] += args.variability == 2 ? std::fabs(d) : d;
        }
      }
      for (int t = 1; t <= kTypes; ++t) {
        const int k = kept[static_cast<size_t>(t)];
        // With no angle pair inside the cutoff the RMS is stored as 0; the count of 0 in the
        // mirrored element tells this from perfect agreement.
        dihm[static_cast<size_t>(t - 1)](i, j) =
            k > 0 ? static_cast<float>(std::sqrt(sumsq[static_cast<size_t>(t)] / k)) : 0.0f;
        dihm[static_cast<size_t>(t - 1)](j, i) = static_cast<float>(k);
      }
    }
  posm.zero_diagonal();
  distm.zero_diagonal();
  for (matrix &m : dihm) m.zero_diagonal();
  for (int p = 1; p <= npos; ++p) {
    // The divisor is the number of pairs among the entries with a variability atom, not the number
    // of distances added: 4 entries give 4 * 3 / 2 = 6. With fewer than two the mean is set to 0.
    const int c = count[static_cast<size_t>(p)];
    const double pairs = c > 1 ? c * (c - 1) / 2.0 : 0.0;
    posvar[static_cast<size_t>(p)] = pairs > 0.0 ? posvar[static_cast<size_t>(p)] / pairs : 0.0;
    distvar[static_cast<size_t>(p)] = pairs > 0.0 ? distvar[static_cast<size_t>(p)] / pairs : 0.0;
    for (int t = 1; t <= kTypes; ++t)
      dihvar[dv(t, p)] = dihcount[dv(t, p)] > 1 ? dihvar[dv(t, p)] / dihcount[dv(t, p)] : 0.0;
  }
  return 0;
}

// The position files posdif.riri, dpsdif.riri and poscmp.riri and the
// dihedrals of the last two entries, dihs.riri.
int write_position_files(alignment &aln, const compare_args &args, std::vector<entry_data> &entries,
                         position_spread &spread, const pair_comparison &pairs) {
  const int n = aln.nseq, npos = aln.naln;
  const std::vector<int> &count = spread.count;
  const std::vector<float> &posrms = spread.posrms;
  const std::vector<double> &posvar = pairs.posvar, &distvar = pairs.distvar;
  auto dev = [&](int p, int e) -> float & { return spread.dev(p, e); };
  std::vector<std::string> posdif, dpsdif, poscmp, dihs;
  for (int p = 1; p <= npos; ++p) {
    // A spread needs at least two entries, so other positions are missing from the first three
    // files and line numbers there need not equal positions.
    if (count[static_cast<size_t>(p)] <= 1) continue;
    // Measure 1 takes the RMS about the average; the other measures take the mean pair distance.
    // The distance file below always uses the pair mean.
    const double v = args.variability == 1 ? posrms[static_cast<size_t>(p)] : posvar[static_cast<size_t>(p)];
    posdif.emplace_back(rtrim(format_int(p, 4) + " " + format_fixed(v, 7, 3)));
    dpsdif.emplace_back(rtrim(format_int(p, 4) + " " + format_fixed(distvar[static_cast<size_t>(p)], 7, 3)));
    std::string line = format_int(p, 4) + " ";
    // One column per entry, holding its distance from entry 1 after the fit onto it; the first
    // column is therefore 0.
    for (int e = 1; e <= n; ++e) append_fixed(line, dev(p, e), 7, 3);
    poscmp.push_back(line);
  }
  // The last two entries; with a single entry the first half stays 0.
  const int e1 = n - 1, e2 = n;
  for (int p = 1; p <= npos; ++p) {
    // With one entry e1 is 0, which is no valid entry, so it must not reach residue_at.
    const int r1 = e1 >= 1 ? residue_at(aln, e1, p) : 0, r2 = residue_at(aln, e2, p);
    if (r1 == 0 && r2 == 0) continue;
    // Each line holds nine angles for each of the two entries. The test for residue 0 precedes the
    // angle lookup, which would otherwise get a negative offset; gaps and undefined angles are
    // both written as 0.
    std::string line = format_int(p, 4);
    for (auto [e, r] : {std::pair{e1, r1}, std::pair{e2, r2}})
      for (int t = 1; t <= kTypes; ++t)
        append_fixed(line, r == 0 ? 0.0f : value_or_zero(entries[static_cast<size_t>(e)].angle(r, t)), 7, 1);
    dihs.push_back(line);
  }
  // The first failure stops the chain, so files already written stay and the later ones are not
  // written.
  if (write_file("posdif.riri", posdif) != 0 || write_file("dpsdif.riri", dpsdif) != 0 ||
      write_file("poscmp.riri", poscmp) != 0 || write_file("dihs.riri", dihs) != 0)
    return 1;
  return 0;
}

// Residue by residue, the types and classes of the last three entries.
void log_detailed_comparison(alignment &aln, libraries &libs, std::vector<entry_data> &entries,
                             const std::string &rama_letters) {
  const int n = aln.nseq, npos = aln.naln;
  logout_str("\\n\\n\\n>> Detailed comparison:\\n\\n");
  // For five entries this shows 3 to 5; for two, first is 1 and shown is 2.
  const int first = std::max(n - 2, 1), shown = n - first + 1;
  for (int e = first; e <= n; ++e)
    logout_str("       Structure :" + format_int(e, 3) + " " +
               std::string(strip(aln.alnseq(e).atom_file.view())).substr(0, 600));
  logout_str(
      "       ALN      ... alignment position\\n       RESID... ... residue numbers 1/2/3\\n"
      "       AAA      ... amino acid types 1/2/3\\n       MNC      ... mainchain classes 1/2/3\\n"
      "       ALP...   ... dihedral angle classes (alpha,phi,psi,...)");
  std::string header = sformat("%3s %-15s ", "ALN", "RESIDUE_NUMBERS");
  for (const char *c : {"AAA", "MNC", "ALP", "PHI", "PSI", "OMG", "CH1", "CH2", "CH3", "CH4", "CH5"})
    header += sformat("%3s ", c);
  logout_str(header + "\\n" + std::string(63, '-'));
  const char gap = code_from_restyp(libs, libs.igaptyp);
  // A single entry has nothing to be compared with, so only the headings are logged.
  for (int p = 1; p <= npos && shown > 1; ++p) {
    std::vector<std::string> numbers;
    // Column 0 collects residue types, column 1 main-chain classes and columns 2 to 10 the nine
    // angle classes, with one character added per entry.
    std::vector<std::string> columns(2 + kTypes);
    for (int e = first; e <= n; ++e) {
      const int r = residue_at(aln, e, p);
      const entry_data &d = entries[static_cast<size_t>(e)];
      if (r == 0) {
        numbers.emplace_back(" ----");
        // Comparing addresses picks out the residue type column, which gets the library's gap
        // code; the class columns get a dash.
        for (std::string &c : columns) c += (&c == &columns[0]) ? gap : '-';
        continue;
      }
      std::string num(aln.struc(e).cd.resnum(r).view());
      // Padded or cut to five characters, the width of the gap mark, so that the columns stay in
      // line.
      num.resize(5, ' ');
      numbers.push_back(num);
      columns[0] += code_from_restyp(libs, aln.seq(e).irestyp(r));
      const int rc = d.rama[static_cast<size_t>(r - 1)];
      columns[1] +=
          rc >= 1 && rc <= static_cast<int>(rama_letters.size()) ? rama_letters[static_cast<size_t>(rc - 1)] : '?';
      for (int t = 1; t <= kTypes; ++t)
        columns[static_cast<size_t>(1 + t)] += class_char(d.cls[static_cast<size_t>((r - 1) * kTypes + (t - 1))]);
    }
    std::string line = format_int(p, 3);
    // Three numbers of 5 plus 1 blank and two numbers plus 6 blanks both fill 16 characters. The
    // column gaps below do the same, 1 + 3 or 2 + 2, so both cases fit the same heading.
    line += shown == 3 ? " " : std::string(6, ' ');
    for (const std::string &s : numbers) line += s;
    for (const std::string &c : columns) line += (shown == 3 ? " " : "  ") + c;
    logout_str(line);
  }
}

}  // namespace

// The entry point behind both commands. Any nonzero status ends the run where it occurs, and
// coordinates moved, text logged or files written by then are not undone.
int compare(alignment &aln, const io_data &io, libraries &libs, const compare_args &args, int ncutoffs,
            compare_result *out) {
  if (chk_aln_defined(aln, kRoutine) != 0) return 1;
  wrtmsg(343, kRoutine);
  const int ntypes = libs.ndihlib_max, nclass = libs.ndihopt_max, nrama = libs.nmnch;
  optvar output;
  if (int status = read_optvar("SHORT LONG RMS DRMS", args.output, output, "OUTPUT", true, false); status != 0)
    return status;
  // The list must hold two general cutoffs and one per angle type of the library, so 11 values
  // need a library with 9 types. The second test keeps the later cutoffs[...] accesses inside the
  // span.
  if (ncutoffs != ntypes + 2 || static_cast<int>(args.cutoffs.size()) < ncutoffs) {
    wrtmsg(348, kRoutine, {.I = {ncutoffs, ntypes + 2}});
    return 1;
  }
  // Dihedral class labels: class numbers, the last being "undefined".
  std::vector<std::string> dih_labels;
  for (int c = 1; c <= nclass + 1; ++c) dih_labels.push_back(std::to_string(c));
  // Main-chain classes are labelled by the library's class letters, the
  // undefined class by "U".
  std::string rama_letters(libs.mnchalph.trimmed());
  // Used when the library has fewer letters than classes. The built-in list loses its final U
  // here, because the undefined class must come after exactly nrama letters.
  if (static_cast<int>(rama_letters.size()) < nrama) rama_letters = kRamaLabels.substr(0, kRamaLabels.size() - 1);
  rama_letters.resize(static_cast<size_t>(nrama), '?');
  rama_letters += 'U';
  std::vector<std::string> rama_labels;
  for (char c : rama_letters) rama_labels.emplace_back(1, c);

  const int n = aln.nseq, npos = aln.naln;
  // The structures must be read and checked before their dihedral angles can be used, and
  // entry_dihedrals reads those angles afterwards.
  if (int status = read_templates(aln, n, io, libs); status != 0) return status;
  if (int status = require_structures(aln, n, kRoutine); status != 0) return status;
  if (int status = dihclass_templates(aln, n, kTypes, libs); status != 0) return status;
  fidbin(aln, n);

  // One element more than there are entries, so entries[e] works with the 1-based number; element
  // 0 stays empty.
  std::vector<entry_data> entries(static_cast<size_t>(n) + 1);
  for (int e = 1; e <= n; ++e) {
    if (int status = entry_dihedrals(aln, e, args, libs, nclass, nrama, entries[static_cast<size_t>(e)]); status != 0)
      return status;
  }
  // An entry whose first 40 code characters are blank is named by its number, so it can be told
  // apart in the tables. The name stays in the alignment after the run.
  for (int e = 1; e <= n; ++e)
    if (field_blank(aln.alnseq(e).code.view().substr(0, std::min<size_t>(40, aln.alnseq(e).code.view().size()))))
      aln.alnseq(e).code.set(format_int(e, 7));

  std::string head = "\\n\\n\\n\\nCOMPARISON OF SEVERAL 3D STRUCTURES:\\n\\n\\n";
  head += sformat("%3s  %-15s  %-35s", "#", "ALGNMT CODE", "ATOM FILE") + "\\n";
  for (int e = 1; e <= n; ++e) {
    const std::string code(strip(aln.alnseq(e).code.view()));
    head += sformat("%3d  %-15.15s  %s", e, code.c_str(), std::string(strip(aln.alnseq(e).atom_file.view())).c_str());
    if (e < n) head += "\\n";
  }
  logout_str(head);
  logout_str(variability_legend(args.variability));

  // Superposition on entry 1 and the variability of the varatom positions.
  position_spread spread;
  // Must precede compare_pairs, which moves the entries out of the common frame and needs the
  // counts found here.
  if (int status = spread_of_positions(aln, args, entries, spread); status != 0) return status;
  std::vector<int> &count = spread.count;

  // All pairs.
  pair_comparison pairs(n, npos, nclass, nrama);
  if (int status = compare_pairs(aln, args, entries, count, pairs); status != 0) return status;
  matrix &posm = pairs.posm, &distm = pairs.distm;
  // (before the matrix files symmetrise them)
  if (out) {
    // Filled before the files are written, so a failed save can return with these matrices set and
    // identity not yet updated.
    out->n = n;
    out->rms = posm.v;
    out->drms = distm.v;
  }

  std::string fit_report = "\\n\\n\\n>> Least-squares superposition (FIT)           : " + format_logical(args.fit, 7);
  fit_report += "\\n\\n   Atom types for superposition/RMS (FIT_ATOMS): " + std::string(strip(args.fit_atoms));
  fit_report += "\\n   Atom type for position average/variability (VARATOM): " + std::string(strip(args.varatom));
  fit_report += "\\n\\n\\n   Position comparison (FIT_ATOMS): ";
  fit_report += "\\n\\n       Cutoff for RMS calculation: " + format_fixed(args.cutoffs[0], 10, 4);
  fit_report += "\\n\\n       Upper = RMS, Lower = numb equiv positions\\n";
  logout_str(fit_report);
  // Logged before the save for the same reason: the table needs the RMS and the counts in separate
  // triangles.
  log_code_matrix_split(aln, posm.v);
  const bool want_rms = optvar_test(output, "RMS"), want_drms = optvar_test(output, "DRMS");
  if (want_rms && save_code_matrix(args.matrix_file, aln, posm.v) != 0) return 1;

  logout_str("\\n\\n\\n   Distance comparison (FIT_ATOMS): \\n\\n       Cutoff for rms calculation: " +
             format_fixed(args.cutoffs[1], 10, 4) +
             "\\n\\n       Upper = Distance RMS, Lower = numb equiv distances\\n");
  log_code_matrix_split(aln, distm.v);
  logout_str("\\n>> Sequence comparison: \\n\\n       Diag=numb res, Upper=numb equiv res, Lower = % seq ID\\n\\n");
  std::vector<int32_t> ident(static_cast<size_t>(n) * static_cast<size_t>(n), 0);
  identity_table(aln, ident);
  log_code_matrix_int(aln, ident);
  if (out) out->identity = ident;
  // With both matrices chosen the distance matrix goes to a file of its own.
  if (want_drms) {
    // With only DRMS chosen the matrix gets the plain file name; with both, the suffix keeps it
    // from replacing the RMS file saved above.
    const std::string name = std::string(rtrim(args.matrix_file)) + (want_rms ? ".drms" : "");
    if (save_code_matrix(name, aln, distm.v) != 0) return 1;
  }

  if (args.write_files && write_position_files(aln, args, entries, spread, pairs) != 0) return 1;

  for (int t = 1; t <= kTypes; ++t) {
    const std::string name(libs.dihnam[t - 1].view());
    logout_str("\\n\\n>> Dihedral angle comparison: " + name + "\\n\\n\\n       Cutoff for rms comparison: " +
               format_fixed(args.cutoffs[static_cast<size_t>(1 + t)], 10, 4) + "\\n\\n       Upper = RMS " + name +
               ", Lower = numb of equiv angles\\n");
    log_code_matrix_split(aln, pairs.dihm[static_cast<size_t>(t - 1)].v);
  }
  logout_str(
      "\\n\\n\\n>> Ramachandran mainchain class substitution\\n"
      "   prot 1 --> prot 2; class on vert --> class on horiz\\n");
  log_class_table(rama_labels, pairs.rama_table);
  for (int t = 1; t <= kTypes; ++t) {
    logout_str("\\n\\n\\n>> Dihedral class substitution: " + std::string(libs.dihnam[t - 1].view()) +
               "\\n   prot 1 --> prot 2; class on vert --> class on horiz\\n");
    log_class_table(dih_labels, pairs.dih_tables[static_cast<size_t>(t - 1)]);
  }

  if (optvar_test(output, "LONG")) log_detailed_comparison(aln, libs, entries, rama_letters);
  wrtmsg(344, kRoutine);
  return 0;
}

int kvl_compare_structures_f(alignment &aln, const io_data &io, libraries &libs, const compare_args &args) {
  return compare(aln, io, libs, args, kCompareCutoffs);
}

int kvl_compare_structures_measured_f(alignment &aln, const io_data &io, libraries &libs, const compare_args &args,
                                      int n_entries, compare_result &out) {
  // Checked before compare starts, so a mismatch leaves the alignment and out unchanged.
  if (n_entries != aln.nseq) {
    report_errorf("kvl_compare_structures_measured", ValueError,
                  "The result matrices are for %d entries, but the alignment holds %d", n_entries, aln.nseq);
    return 1;
  }
  return compare(aln, io, libs, args, kCompareCutoffs, &out);
}

}  // namespace kvl
