/*
 * Builds an average structure, the framework, from the fit atoms of aligned entries and reports
 * how far the entries lie from it. mkfrw averages coordinates as they stand, so the entries must
 * be superposed beforehand. It stores the framework as entry f of the same alignment, one atom per
 * residue, with links in both directions between residues and alignment positions.
 * framework_spread and write_scr_table follow those links, so they can only run after mkfrw for
 * the same f.
 */
#include "align_methods/structure/framework.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// With every_entry a single gap among the first m entries rejects the position; otherwise one
// residue is enough.
bool position_test(const alignment &aln, int k, int m, frw_test test) {
  if (test == frw_test::every_entry) {
    for (int e = 1; e <= m; ++e)
      if (aln.ialn(k, e) <= 0) return false;
    return true;
  }
  for (int e = 1; e <= m; ++e)
    if (aln.ialn(k, e) > 0) return true;
  return false;
}

// The fit atom of entry e at position k, 0 for none.
int fit_atom_at(const alignment &aln, const std::vector<std::vector<int>> &fit, int e, int k) {
  const int r = aln.ialn(k, e);
  if (r <= 0) return 0;
  const std::vector<int> &atoms = fit[static_cast<size_t>(e - 1)];
  // A residue beyond the end of the fit list counts as having no fit atom.
  return static_cast<size_t>(r) <= atoms.size() ? atoms[static_cast<size_t>(r - 1)] : 0;
}

// The buffer holds 63 characters and a terminator; longer text is cut, so this suits single
// fields, not whole lines.
std::string printf_text(const char *format, auto... values) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

void mkfrw(int f, alignment &aln, int m, frw_test test, const std::vector<std::vector<int>> &fit) {
  // Growing the alignment has to come before the references to entry f are taken, as reallocation
  // could leave them dangling.
  if (f > aln.maxseq) {
    aln.maxseq = f;
    alloc_alignment(aln);
  }
  sequence &seq = aln.seq(f);
  structure &s = aln.struc(f);
  // Each alignment position yields at most one framework residue, so naln is enough room; the
  // minimum of 1 covers an empty alignment.
  const int capacity = std::max(aln.naln, 1);
  if (seq.maxres < capacity) {
    seq.maxres = capacity;
    alloc_sequence(seq);
  }
  s.cd.maxatm = std::max(s.cd.maxatm, capacity);
  alloc_structure(s, seq.maxres);

  int nres = 0;
  for (int k = 1; k <= aln.naln; ++k) {
    if (!position_test(aln, k, m, test)) {
      aln.ialn(k, f) = 0;
      continue;
    }
    // Accepted positions are numbered without gaps, and ialn and invaln are kept as inverses. If
    // positions 1, 4 and 5 of five pass, they become residues 1, 2 and 3, and invaln(2, f) is 4.
    ++nres;
    aln.ialn(k, f) = nres;
    aln.invaln(nres, f) = k;
    s.cd.iatmr1(nres) = nres;
    s.cd.iresatm(nres) = nres;
    s.cd.atmnam(nres).assign("CA");
    s.idsta1(nres) = nres;
    seq.irestyp(nres) = 0;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    int count = 0;
    for (int e = 1; e <= m; ++e) {
      const int a = fit_atom_at(aln, fit, e, k);
      if (a <= 0) continue;
      const coordinates &cd = aln.struc(e).cd;
      // An undefined x marks the whole atom as missing, so y and z are not tested.
      if (is_undefined(cd.x(a))) continue;
      // The residue type comes from the first entry with a usable atom here, and stays 0 when
      // there is none.
      if (seq.irestyp(nres) == 0) seq.irestyp(nres) = aln.seq(e).irestyp(aln.ialn(k, e));
      sx += cd.x(a);
      sy += cd.y(a);
      sz += cd.z(a);
      ++count;
    }
    // The mean is over the entries that contributed, not over m. Residues without any are marked
    // by x and filled in below.
    if (count > 0) {
      s.cd.x(nres) = static_cast<float>(sx / count);
      s.cd.y(nres) = static_cast<float>(sy / count);
      s.cd.z(nres) = static_cast<float>(sz / count);
    } else {
      s.cd.x(nres) = kUndefined;
      s.cd.y(nres) = s.cd.z(nres) = 0.0f;
    }
  }
  // Clears what an earlier, longer alignment may have left in this column.
  for (int k = aln.naln + 1; k <= aln.maxaln; ++k) aln.ialn(k, f) = 0;
  seq.nres = nres;
  s.cd.natm = s.cd.natm2 = nres;
  coordinates_mark_dirty(s.cd);
  s.loaded = true;

  // Residues are filled in ascending order, and a filled one serves as neighbour for the next.
  // With x = 0 at residue 1, x = 8 at residue 4 and 2 and 3 missing, residue 2 gets 4 and residue
  // 3 gets (4 + 8) / 2 = 6.
  for (int r = 1; r <= nres; ++r) {
    if (!is_undefined(s.cd.x(r))) continue;
    wrtmsg(326, "mkfrw", {.I = {r}});
    int before = r - 1, after = r + 1;
    while (before >= 1 && is_undefined(s.cd.x(before))) --before;
    while (after <= nres && is_undefined(s.cd.x(after))) ++after;
    const bool has_before = before >= 1, has_after = after <= nres;
    if (has_before && has_after) {
      s.cd.x(r) = 0.5f * (s.cd.x(before) + s.cd.x(after));
      s.cd.y(r) = 0.5f * (s.cd.y(before) + s.cd.y(after));
      s.cd.z(r) = 0.5f * (s.cd.z(before) + s.cd.z(after));
    } else if (has_before || has_after) {
      // At either end there is a neighbour on one side only, so its position is copied.
      const int from = has_before ? before : after;
      s.cd.x(r) = s.cd.x(from);
      s.cd.y(r) = s.cd.y(from);
      s.cd.z(r) = s.cd.z(from);
    } else {
      // Happens only at residue 1 with no defined residue after it; the later ones then copy this
      // origin point.
      wrtmsg(325, "mkfrw", {.I = {r}});
      s.cd.x(r) = s.cd.y(r) = s.cd.z(r) = 0.0f;
    }
  }
}

// Measures the distance from each entry's fit atom to framework residue r. Returns false, leaving
// mean and sd untouched, when no entry has a fit atom there.
bool framework_spread(const alignment &aln, int n, int f, const std::vector<std::vector<int>> &fit, int r, float &mean,
                      float &sd) {
  const coordinates &frw = aln.struc(f).cd;
  const int k = aln.invaln(r, f);
  std::vector<float> d;
  for (int e = 1; e <= n; ++e) {
    const int a = fit_atom_at(aln, fit, e, k);
    if (a <= 0) continue;
    const coordinates &cd = aln.struc(e).cd;
    d.push_back(dist3(cd.x(a), cd.y(a), cd.z(a), frw.x(r), frw.y(r), frw.z(r)));
  }
  if (d.empty()) return false;
  mean = array_mean(d);
  sd = array_stddev(d);
  return true;
}

void write_scr_table(const alignment &aln, int n, int f, const std::vector<std::vector<int>> &fit) {
  logout_str("# Sequence alignment of the structurally conserved regions");
  logout_str("# [average distance and standard deviation are with respect");
  logout_str("#  to the framework (i.e., average structure)]");
  logout_str("#");
  std::string header = "#  N av ds st dv   ";
  for (int e = 1; e <= n; ++e) {
    std::string code(aln.alnseq(e).code.view().substr(0, 6));
    header += printf_text("%6s ", code.c_str());
  }
  logout_str(header);
  // Matches the row width: 5 for the number, 12 for the two figures, 2 for the mark and 7 per
  // entry. Two entries give 33 characters.
  const std::string separator = "# " + std::string(static_cast<size_t>(7 * n + 17), '=');
  int previous = 0;
  for (int r = 1; r <= aln.seq(f).nres; ++r) {
    const int k = aln.invaln(r, f);
    // A jump in alignment position starts a new block: residues at positions 1, 2 and 5 get a
    // separator before the first and the third.
    if (r == 1 || k - previous >= 2) logout_str(separator);
    previous = k;
    std::string line = printf_text("%4d ", r);
    float mean = 0.0f, sd = 0.0f;
    if (!framework_spread(aln, n, f, fit, r, mean, sd)) {
      // Twelve characters, as wide as the two figures it replaces, so the later columns stay in
      // line.
      line += "NO SEL ATMS ";
    } else {
      line += printf_text("%5.3f ", static_cast<double>(mean));
      line += printf_text("%5.3f ", static_cast<double>(sd));
    }
    bool same = true;
    // The star marks positions where all entries show the same character as entry 1.
    for (int e = 2; e <= n; ++e) same = same && aln.caln(k, e).c[0] == aln.caln(k, 1).c[0];
    line += same ? "* " : "  ";
    for (int e = 1; e <= n; ++e) {
      const int res = aln.ialn(k, e);
      // A gap gets an empty number, which the format below pads to the full field width.
      std::string number = res > 0 ? std::string(aln.struc(e).cd.resnum(res).trimmed()) : std::string();
      line += aln.caln(k, e).c[0];
      line += printf_text("%5s ", number.c_str());
    }
    logout_str(line);
  }
  logout_str(separator);
}

}  // namespace kvl
