/*
 * Superposes paired 3D points by least squares and measures how well they agree. Matched
 * coordinates are gathered into two parallel lists, fit_d derives in double the motion that
 * carries the second list onto the first, apply moves the points, and store rounds the motion to
 * float for the caller. Structure 1 stays fixed. fit2xyz and fitxyz move structure 2 in place as
 * their last step, so a return of 1 leaves it unmoved. Residue and atom numbers are 1-based, list
 * positions 0-based.
 */
#include "runtime/superposition.h"

#include <array>
#include <cmath>

#include "runtime/linear_algebra.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

using Mat3d = std::array<double, 9>;
using Vec3d = std::array<double, 3>;

constexpr int kWindow = 11;          // pairs per refinement window
constexpr float kWindowDrms = 1.2f;  // a window this good belongs to a segment
// 31 consecutive windows of 11 pairs cover 41 pairs, so a shorter list never yields a segment.
constexpr int kMinWindows = 31;      // windows in a segment worth fitting
constexpr int kMaxRefits = 20;

// Parallel coordinate lists owned here.
struct XyzList {
  // push keeps the three vectors equally long, so one index names one point in all of them.
  std::vector<float> x, y, z;
  explicit XyzList(size_t n = 0) : x(n), y(n), z(n) {}
  void push(float a, float b, float c) {
    x.push_back(a);
    y.push_back(b);
    z.push_back(c);
  }
  size_t size() const { return x.size(); }
  Xyz view() { return {x, y, z}; }
  ConstXyz cview() const { return {x, y, z}; }
  // The spans point into the vectors: a later push may reallocate and leave them dangling. first +
  // count must not exceed size().
  ConstXyz range(size_t first, size_t count) const {
    return {std::span(x).subspan(first, count), std::span(y).subspan(first, count), std::span(z).subspan(first, count)};
  }
};

// Sums in double; an empty list gives the origin instead of dividing by zero.
Vec3d centroid(ConstXyz c) {
  Vec3d m{0.0, 0.0, 0.0};
  for (size_t i = 0; i < c.size(); ++i) {
    m[0] += c.x[i];
    m[1] += c.y[i];
    m[2] += c.z[i];
  }
  if (c.size() > 0)
    for (double &e : m) e /= static_cast<double>(c.size());
  return m;
}

Mat3d identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// Rotation moving b onto a; each list is taken relative to the given centre.
Mat3d quat_rotation_d(ConstXyz a, const Vec3d &ca, ConstXyz b, const Vec3d &cb) {
  KVL_ASSERT(a.size() == b.size());
  // Fewer than three pairs do not determine a rotation, so none is applied; fit_d still moves
  // centroid onto centroid.
  if (a.size() < 3) return identity();
  // s[i][j]: sum over pairs of component i of a times component j of b.
  double s[3][3] = {};
  for (size_t k = 0; k < a.size(); ++k) {
    const double pa[3] = {a.x[k] - ca[0], a.y[k] - ca[1], a.z[k] - ca[2]};
    const double pb[3] = {b.x[k] - cb[0], b.y[k] - cb[1], b.z[k] - cb[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[i][j] += pa[i] * pb[j];
  }
  const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
  const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
  const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
  // For a unit 4-vector e, the product e*n*e equals the sum of a . (R b) over the pairs, with R
  // the rotation built from e. The eigenvector of the largest eigenvalue therefore gives the
  // rotation with the least squared deviation.
  std::array<double, 16> n{};
  // Column-major with 1-based subscripts: at(1, 2) is n[4].
  auto at = [&](int i, int j) -> double & { return n[static_cast<size_t>((j - 1) * 4 + (i - 1))]; };
  at(1, 1) = -sxx + syy - szz;
  at(1, 2) = -(sxy + syx);
  at(1, 3) = -(syz + szy);
  at(1, 4) = sxz - szx;
  at(2, 2) = sxx - syy - szz;
  at(2, 3) = sxz + szx;
  at(2, 4) = syz - szy;
  at(3, 3) = -sxx - syy + szz;
  at(3, 4) = sxy - syx;
  at(4, 4) = sxx + syy + szz;
  // Only the upper triangle was filled above; the matrix is symmetric, so the lower one mirrors
  // it.
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j < i; ++j) at(i, j) = at(j, i);

  std::array<double, 4> d{};
  std::array<double, 16> v{};
  eigen_sym_sorted<double>(n, 4, 4, d, v, 4);
  // The search confirms that the solver put the largest eigenvalue first, because the components
  // below are read from the first column of v. If every eigenvalue is NaN, l stays 0 and the
  // assertion fails.
  int l = 0;
  double largest = -1e30;
  for (int i = 1; i <= 4; ++i) {
    if (d[static_cast<size_t>(i - 1)] > largest) {
      largest = d[static_cast<size_t>(i - 1)];
      l = i;
    }
  }
  KVL_ASSERT(l == 1);
  // e4 is the scalar part of the quaternion. e = (0, 0, 0, 1) gives the identity; e3 = e4 =
  // sqrt(1/2) gives rr(1,2) = 1 and rr(2,1) = -1, which takes (1, 0, 0) to (0, -1, 0). Each term
  // is a product of two components, so e and -e give the same matrix.
  const double e1 = v[0], e2 = v[1], e3 = v[2], e4 = v[3];
  Mat3d r;
  auto rr = [&](int i, int j) -> double & { return r[static_cast<size_t>((j - 1) * 3 + (i - 1))]; };
  rr(1, 1) = e4 * e4 + e2 * e2 - e1 * e1 - e3 * e3;
  rr(1, 2) = 2.0 * (e3 * e4 - e1 * e2);
  rr(1, 3) = 2.0 * (e1 * e4 + e2 * e3);
  rr(2, 1) = -2.0 * (e3 * e4 + e1 * e2);
  rr(2, 2) = e4 * e4 + e1 * e1 - e2 * e2 - e3 * e3;
  rr(2, 3) = 2.0 * (e2 * e4 - e1 * e3);
  rr(3, 1) = 2.0 * (e2 * e3 - e1 * e4);
  rr(3, 2) = -2.0 * (e1 * e3 + e2 * e4);
  rr(3, 3) = e4 * e4 + e3 * e3 - e1 * e1 - e2 * e2;
  return r;
}

Mat3 to_float(const Mat3d &m) {
  Mat3 f;
  for (size_t i = 0; i < 9; ++i) f[i] = static_cast<float>(m[i]);
  return f;
}

Vec3 to_float(const Vec3d &v) { return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])}; }

// Computes t + R * point with r stored by columns, so the first row of R is r[0], r[3], r[6].
void apply(const Mat3d &r, const Vec3d &t, ConstXyz in, Xyz out) {
  for (size_t i = 0; i < in.size(); ++i) {
    // All three inputs are copied before an output is written, so in and out may be the same list.
    double x = in.x[i], y = in.y[i], z = in.z[i];
    out.x[i] = static_cast<float>(t[0] + r[0] * x + r[3] * y + r[6] * z);
    out.y[i] = static_cast<float>(t[1] + r[1] * x + r[4] * y + r[7] * z);
    out.z[i] = static_cast<float>(t[2] + r[2] * x + r[5] * y + r[8] * z);
  }
}

// fitpair with the fit kept in double for the caller's further use.
struct FitD {
  // The defaults describe no motion, which is what fit_d returns when no fit is wanted.
  Mat3d r = identity();
  Vec3d t{0.0, 0.0, 0.0};
  Vec3d c1{0.0, 0.0, 0.0}, c2{0.0, 0.0, 0.0};
};

// The translation is c1 - R * c2, so that R * b + t carries the centroid of b onto that of a. With
// no rotation, c1 = (5, 0, 0) and c2 = (2, 0, 0) give t = (3, 0, 0). The centroids are filled in
// even when fit is false.
FitD fit_d(bool fit, ConstXyz a, ConstXyz b) {
  FitD f;
  f.c1 = centroid(a);
  f.c2 = centroid(b);
  if (fit) {
    f.r = quat_rotation_d(a, f.c1, b, f.c2);
    for (int i = 0; i < 3; ++i)
      f.t[static_cast<size_t>(i)] = f.c1[static_cast<size_t>(i)] -
                                    (f.r[static_cast<size_t>(i)] * f.c2[0] + f.r[static_cast<size_t>(3 + i)] * f.c2[1] +
                                     f.r[static_cast<size_t>(6 + i)] * f.c2[2]);
  }
  return f;
}

// Copies the motion and centroids only; the deviations in out are the caller's to set.
void store(const FitD &f, FitResult &out) {
  out.r = to_float(f.r);
  out.t = to_float(f.t);
  out.c1 = to_float(f.c1);
  out.c2 = to_float(f.c2);
}

// x alone is tested and stands for the whole point.
bool coords_defined(ConstXyz c, size_t i) { return is_defined(c.x[i]); }

// Whole-word search: 1-based position of `word` (from its first non-blank
// character to its trimmed end) in `list`, 0 when absent or blank.
int word_position(std::string_view list, std::string_view word) {
  size_t b = 0;
  while (b < word.size() && static_cast<unsigned char>(word[b]) <= ' ') ++b;
  word = rtrim(word.substr(b));
  list = rtrim(list);
  if (word.empty() || list.empty()) return 0;
  // A hit counts only between blanks or the ends of the list. In "CA CB", "CB" is found at offset
  // 3 and returns 4, while "C" is found twice but is followed by a letter each time and returns 0.
  for (size_t pos = list.find(word); pos != std::string_view::npos; pos = list.find(word, pos + 1)) {
    bool starts = pos == 0 || list[pos - 1] == ' ';
    bool ends = pos + word.size() == list.size() || list[pos + word.size()] == ' ';
    if (starts && ends) return static_cast<int>(pos + 1);
  }
  return 0;
}

// Blank padding on either side does not matter, but the order of arguments does: a may hold
// several words, b is sought as one. A blank name matches nothing, not even another blank.
bool same_name(std::string_view a, std::string_view b) { return word_position(a, b) > 0; }

// The atom range of residue `res` (1-based); false (reported) when the
// residue or its atoms lie outside the structure.
bool residue_atoms(const FitAtoms &s, size_t natoms, int res, const char *which, int &first, int &last) {
  if (res < 1 || static_cast<size_t>(res) > s.first_atom.size()) {
    report_errorf("fitxyz", IndexError, "Residue index %d of %s outside 1..%zu", res, which, s.first_atom.size());
    return false;
  }
  // A residue ends just before the next one begins, and the last residue ends with the structure.
  // With first_atom = {1, 6} and 9 atoms, the ranges are 1..5 and 6..9.
  first = s.first_atom[static_cast<size_t>(res - 1)];
  last = static_cast<size_t>(res) < s.first_atom.size() ? s.first_atom[static_cast<size_t>(res)] - 1
                                                        : static_cast<int>(natoms);
  // first == last + 1 is accepted as a residue without atoms; loops over it simply do nothing.
  if (first < 1 || last > static_cast<int>(natoms) || first > last + 1) {
    report_errorf("fitxyz", IndexError, "Atoms %d..%d of residue %d of %s outside 1..%zu", first, last, res, which,
                  natoms);
    return false;
  }
  return true;
}

int find_in_residue(const FitAtoms &s, int first, int last, std::string_view name) {
  for (int i = first; i <= last; ++i)
    if (same_name(s.names[static_cast<size_t>(i - 1)], name)) return i;
  return 0;
}

float atom_distance(ConstXyz a, int i, ConstXyz b, int j) {
  size_t p = static_cast<size_t>(i - 1), q = static_cast<size_t>(j - 1);
  return dist3(a.x[p], a.y[p], a.z[p], b.x[q], b.y[q], b.z[q]);
}

// One candidate fit of fitxyz and how many pairs it brings within the cutoff.
struct Candidate {
  FitD fit;
  // -1 marks a candidate not yet evaluated, so it loses even to a fit with no pair within the
  // cutoff.
  int n_within = -1;
};

// The fit is applied to the full lists, not just the pairs it was derived from, so counts of
// different candidates can be compared.
Candidate evaluate(const FitD &f, const XyzList &l1, const XyzList &l2, float cutoff) {
  XyzList moved(l2.size());
  apply(f.r, f.t, l2.cview(), moved.view());
  Candidate c{f, 0};
  rms_dev_within(l1.cview(), moved.cview(), cutoff, c.n_within);
  return c;
}

// Fits the best well-superposed segment, then refits on the pairs within
// the cutoff while that brings more of them in. n_within = -1 when no
// segment qualifies.
Candidate refine_on_segments(const XyzList &l1, const XyzList &l2, float cutoff) {
  const int n = static_cast<int>(l1.size());
  Candidate best;
  int run_start = 0;  // first window centre of the current run, 0 when none
  // Ends the current run of good windows and, if it is long enough, tries a fit on it. Called with
  // no run open, it does nothing.
  auto close_run = [&](int last_centre) {
    if (run_start == 0) return;
    int windows = last_centre - run_start + 1;
    if (windows >= kMinWindows) {
      // The segment consists of the windows' centre pairs; the five pairs beyond each end are left
      // out. Centres 6..36 make 31 windows, so first = 5 and count = 31.
      size_t first = static_cast<size_t>(run_start - 1), count = static_cast<size_t>(windows);
      Candidate c = evaluate(fit_d(true, l1.range(first, count), l2.range(first, count)), l1, l2, cutoff);
      if (c.n_within > best.n_within) best = c;
    }
    run_start = 0;
  };
  const int half = kWindow / 2;
  // Centres are 1-based and stay five pairs away from both ends, so that each window lies inside
  // the list. With fewer than 11 pairs the loop does not run.
  for (int centre = half + 1; centre <= n - half; ++centre) {
    size_t first = static_cast<size_t>(centre - half - 1);
    bool good = drmsq1(l1.range(first, kWindow), l2.range(first, kWindow)) <= kWindowDrms;
    if (good && run_start == 0) run_start = centre;
    if (!good) close_run(centre - 1);
  }
  // A run that reaches the end of the list meets no bad window to close it, so it is closed here.
  close_run(n - half);
  if (best.n_within < 0) return best;

  for (int iter = 0; iter < kMaxRefits; ++iter) {
    // Each round selects pairs anew from the full lists under the best fit so far, so a pair
    // dropped earlier can return.
    XyzList moved(l2.size());
    apply(best.fit.r, best.fit.t, l2.cview(), moved.view());
    XyzList s1, s2;
    // Squared distances are compared, so no root is needed: with cutoff 3 the limit is 9, and a
    // deviation of (2, 2, 1) is still kept.
    double limit = static_cast<double>(cutoff) * cutoff;
    for (size_t k = 0; k < l1.size(); ++k) {
      double dx = static_cast<double>(l1.x[k]) - moved.x[k], dy = static_cast<double>(l1.y[k]) - moved.y[k],
             dz = static_cast<double>(l1.z[k]) - moved.z[k];
      if (dx * dx + dy * dy + dz * dz > limit) continue;
      s1.push(l1.x[k], l1.y[k], l1.z[k]);
      s2.push(l2.x[k], l2.y[k], l2.z[k]);
    }
    Candidate c = evaluate(fit_d(true, s1.cview(), s2.cview()), l1, l2, cutoff);
    // Only a strictly larger count replaces the best fit, so the loop cannot swing between equal
    // fits.
    if (c.n_within <= best.n_within) break;
    best = c;
  }
  return best;
}

}  // namespace

// Rotates about the origin without centring, so the lists must already be relative to their
// centroids for the result to be the best superposition.
Mat3 quat_rotation(ConstXyz a, ConstXyz b) {
  const Vec3d zero{0.0, 0.0, 0.0};
  return to_float(quat_rotation_d(a, zero, b, zero));
}

// fitted receives b moved onto a, or b unchanged when fit is false.
FitResult fitpair(bool fit, ConstXyz a, ConstXyz b, Xyz fitted) {
  KVL_ASSERT(a.size() == b.size() && fitted.size() == b.size());
  FitResult out;
  out.rms_before = rms_dev(a, b);
  FitD f = fit_d(fit, a, b);
  store(f, out);
  apply(f.r, f.t, b, fitted);
  out.rms_after = rms_dev(a, fitted);
  return out;
}

int fit2xyz(bool fit, ConstXyz s1, Xyz s2, std::span<const int> fit_atom1, std::span<const int> fit_atom2,
            std::span<const int> pos1, std::span<const int> pos2, float cutoff, Fit2xyzResult &out) {
  out = Fit2xyzResult{};
  KVL_ASSERT(pos1.size() == pos2.size());
  XyzList l1, l2;
  for (size_t k = 0; k < pos1.size(); ++k) {
    int r1 = pos1[k], r2 = pos2[k];
    // Zero or negative marks a position without a residue in that structure. The same convention
    // holds for the fit atom of a residue below.
    if (r1 <= 0 || r2 <= 0) continue;
    if (static_cast<size_t>(r1) > fit_atom1.size() || static_cast<size_t>(r2) > fit_atom2.size()) {
      report_errorf("fit2xyz", IndexError, "Residue index %d or %d outside 1..%zu or 1..%zu", r1, r2, fit_atom1.size(),
                    fit_atom2.size());
      return 1;
    }
    int a1 = fit_atom1[static_cast<size_t>(r1 - 1)], a2 = fit_atom2[static_cast<size_t>(r2 - 1)];
    if (a1 <= 0 || a2 <= 0) continue;
    if (static_cast<size_t>(a1) > s1.size() || static_cast<size_t>(a2) > s2.size()) {
      report_errorf("fit2xyz", IndexError, "Atom index %d or %d outside 1..%zu or 1..%zu", a1, a2, s1.size(),
                    s2.size());
      return 1;
    }
    size_t i = static_cast<size_t>(a1 - 1), j = static_cast<size_t>(a2 - 1);
    // Undefined points must stay out of the lists, as a single one would distort the centroids and
    // sums.
    if (!coords_defined(s1, i) || !coords_defined(s2, j)) continue;
    l1.push(s1.x[i], s1.y[i], s1.z[i]);
    l2.push(s2.x[j], s2.y[j], s2.z[j]);
  }
  out.npairs = static_cast<int>(l1.size());
  if (l1.size() < 3) {
    wrtmsg(296, "fit2xyz", MsgValues{.I = {out.npairs}});
    return 1;
  }
  XyzList moved(l2.size());
  // Fills the FitResult part of out; the measures particular to this call follow below.
  static_cast<FitResult &>(out) = fitpair(fit, l1.cview(), l2.cview(), moved.view());
  out.rms_within = rms_dev_within(l1.cview(), moved.cview(), cutoff, out.n_within);
  out.drms = drmsq1(l1.cview(), l2.cview());
  out.drms_within = drmsq3(l1.cview(), l2.cview(), cutoff, out.n_drms_within);
  // All of s2 moves, not just the paired atoms.
  if (fit) transform_defined(out.r, out.t, s2);
  return 0;
}

int fitxyz(ConstXyz s1, const FitAtoms &atoms1, Xyz s2, const FitAtoms &atoms2, std::span<const int> pos1,
           std::span<const int> pos2, std::span<const int> select1, const FitxyzOptions &opt, FitxyzResult &out) {
  out = FitxyzResult{};
  KVL_ASSERT(pos1.size() == pos2.size());
  KVL_ASSERT(atoms1.names.size() == s1.size() && select1.size() == s1.size());
  KVL_ASSERT(atoms2.names.size() == s2.size());
  const size_t npos = pos1.size();
  // Positions that end up without pairs keep kUndefined in both arrays.
  out.position_distance.assign(npos, kUndefined);
  out.position_drms.assign(npos, kUndefined);

  // Pairing; pairs of position k are pair_begin[k] .. pair_begin[k + 1] - 1.
  XyzList l1, l2;
  // The start is recorded before any skip, so a skipped position gets an empty range. Two pairs,
  // none, then three give 0, 2, 2, 5.
  std::vector<size_t> pair_begin(npos + 1, 0);
  // Pairing by distance already tests each atom pair, so the reference atom is used only without
  // it.
  const bool use_reference = !opt.distance_pairing && !field_blank(opt.reference_atom);
  for (size_t k = 0; k < npos; ++k) {
    pair_begin[k] = l1.size();
    int r1 = pos1[k], r2 = pos2[k];
    if (r1 <= 0 || r2 <= 0) continue;
    int first1, last1, first2, last2;
    if (!residue_atoms(atoms1, s1.size(), r1, "structure 1", first1, last1) ||
        !residue_atoms(atoms2, s2.size(), r2, "structure 2", first2, last2))
      return 1;
    if (use_reference) {
      int ref1 = find_in_residue(atoms1, first1, last1, opt.reference_atom);
      int ref2 = find_in_residue(atoms2, first2, last2, opt.reference_atom);
      // Distances are taken between the coordinates as passed in, before any fit. The negated test
      // also skips the position when the distance is NaN.
      if (ref1 == 0 || ref2 == 0 || !(atom_distance(s1, ref1, s2, ref2) <= opt.reference_cutoff)) continue;
    }
    for (int i = first1; i <= last1; ++i) {
      if (select1[static_cast<size_t>(i - 1)] == 0) continue;
      const std::string &name = atoms1.names[static_cast<size_t>(i - 1)];
      bool duplicate = false;
      // Only selected atoms earlier in the same residue count, so the first of several equal names
      // is used and later ones are reported and skipped.
      for (int e = first1; e < i && !duplicate; ++e)
        duplicate =
            select1[static_cast<size_t>(e - 1)] != 0 && same_name(atoms1.names[static_cast<size_t>(e - 1)], name);
      if (duplicate) {
        wrtmsg(410, "fitxyz", MsgValues{.I = {r1}, .S = {name}});
        continue;
      }
      if (!coords_defined(s1, static_cast<size_t>(i - 1))) continue;
      // Takes the first atom of residue 2 that passes all tests, then stops, so each atom of
      // structure 1 has at most one partner. With distance pairing, a namesake too far away is
      // passed over and the search goes on.
      for (int j = first2; j <= last2; ++j) {
        if (!same_name(atoms2.names[static_cast<size_t>(j - 1)], name)) continue;
        if (!coords_defined(s2, static_cast<size_t>(j - 1))) continue;
        if (opt.distance_pairing && !(atom_distance(s1, i, s2, j) <= opt.rms_cutoff)) continue;
        size_t p = static_cast<size_t>(i - 1), q = static_cast<size_t>(j - 1);
        l1.push(s1.x[p], s1.y[p], s1.z[p]);
        l2.push(s2.x[q], s2.y[q], s2.z[q]);
        // Pushed together with l1 and l2, so one index serves all three.
        out.pairs.push_back({i, j});
        break;
      }
    }
  }
  pair_begin[npos] = l1.size();
  out.npairs = static_cast<int>(l1.size());

  // Global fit.
  XyzList moved(l2.size());
  out.rms_before = rms_dev(l1.cview(), l2.cview());
  FitD f = fit_d(opt.fit, l1.cview(), l2.cview());
  apply(f.r, f.t, l2.cview(), moved.view());
  out.drms = drmsq1(l1.cview(), l2.cview());
  out.drms_within = drmsq3(l1.cview(), l2.cview(), opt.drms_cutoff, out.n_drms_within);
  out.rms_within = rms_dev_within(l1.cview(), moved.cview(), opt.rms_cutoff, out.n_within);

  if (opt.fit && opt.refine) {
    Candidate c = refine_on_segments(l1, l2, opt.rms_cutoff);
    // The refined fit must bring in more pairs than the global one; a tie keeps the global fit.
    // moved has to be recomputed with it, because rms_after and the position distances are read
    // from moved.
    if (c.n_within > out.n_within) {
      f = c.fit;
      apply(f.r, f.t, l2.cview(), moved.view());
      out.rms_within = rms_dev_within(l1.cview(), moved.cview(), opt.rms_cutoff, out.n_within);
    }
  }
  store(f, out);
  out.rms_after = rms_dev(l1.cview(), moved.cview());

  // Per position: mean pair distance after the fit, and the distance RMS
  // over atom pairs from two different positions.
  std::vector<double> sum(npos, 0.0);
  std::vector<int> count(npos, 0);
  // Inverse of pair_begin: the position each pair belongs to.
  std::vector<int> position_of(l1.size());
  for (size_t k = 0; k < npos; ++k)
    for (size_t p = pair_begin[k]; p < pair_begin[k + 1]; ++p) position_of[p] = static_cast<int>(k);
  // The unfitted l2 will do here, since a rigid motion leaves distances within a structure
  // unchanged.
  ConstXyz a = l1.cview(), b = l2.cview();
  for (size_t p = 0; p < l1.size(); ++p) {
    for (size_t q = p + 1; q < l1.size(); ++q) {
      if (position_of[p] == position_of[q]) continue;
      float d1 = dist3(a.x[p], a.y[p], a.z[p], a.x[q], a.y[q], a.z[q]);
      float d2 = dist3(b.x[p], b.y[p], b.z[p], b.x[q], b.y[q], b.z[q]);
      // Being close in one of the two structures is enough, so contacts made or lost between them
      // count too.
      if (!(d1 <= opt.local_cutoff || d2 <= opt.local_cutoff)) continue;
      double diff = static_cast<double>(d1) - d2;
      if (!(std::fabs(diff) <= opt.drms_cutoff)) continue;
      // The squared difference is credited to both positions: d1 = 5 and d2 = 6 add 1 to each sum
      // and each count.
      for (int k : {position_of[p], position_of[q]}) {
        sum[static_cast<size_t>(k)] += diff * diff;
        ++count[static_cast<size_t>(k)];
      }
    }
  }
  for (size_t k = 0; k < npos; ++k) {
    size_t n = pair_begin[k + 1] - pair_begin[k];
    if (n == 0) continue;
    double dist = 0.0;
    for (size_t p = pair_begin[k]; p < pair_begin[k + 1]; ++p)
      dist += dist3(l1.x[p], l1.y[p], l1.z[p], moved.x[p], moved.y[p], moved.z[p]);
    out.position_distance[k] = static_cast<float>(dist / static_cast<double>(n));
    // 0 means the position has pairs but no distance passed the cutoffs, unlike kUndefined for no
    // pairs. Squared differences of 1 and 4 give sqrt(5 / 2), about 1.58.
    out.position_drms[k] = count[k] == 0 ? 0.0f : static_cast<float>(std::sqrt(sum[k] / count[k]));
  }

  // Without a fit this is the identity with zero translation.
  transform_defined(out.r, out.t, s2);
  return 0;
}

// Unit masses about the origin. A single point (0, 0, 2) gives the diagonal 4, 4, 0: least inertia
// along the axis the points stretch along.
Mat3 inertia_tensor(ConstXyz c) {
  double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    double x = c.x[i], y = c.y[i], z = c.z[i];
    sxx += x * x;
    syy += y * y;
    szz += z * z;
    sxy += x * y;
    sxz += x * z;
    syz += y * z;
  }
  return to_float(Mat3d{syy + szz, -sxy, -sxz, -sxy, sxx + szz, -syz, -sxz, -syz, sxx + syy});
}

int principal_axis(Xyz c, PrincipalAxis &out) {
  out = PrincipalAxis{};
  // Must come first: the tensor is taken about the origin, and end_at reads c as relative to this
  // centroid before adding it back.
  out.centroid = center_coords_vec(c);
  Mat3 tensor = inertia_tensor(c);
  std::array<double, 9> a, v;
  std::array<double, 3> d;
  for (size_t i = 0; i < 9; ++i) a[i] = tensor[i];
  eigen_sym_sorted<double>(a, 3, 3, d, v, 3);
  const Vec3d e{v[6], v[7], v[8]};  // smallest eigenvalue
  // Projects point i onto the axis through the centroid. With centroid (1, 0, 0), e = (0, 0, 1)
  // and a centred point (0.5, 0, 3), proj is 3 and the end is (1, 0, 3). The sign of e cancels, as
  // it enters twice.
  auto end_at = [&](size_t i) {
    Vec3 p = out.centroid;
    if (c.size() == 0) return p;
    double proj = e[0] * c.x[i] + e[1] * c.y[i] + e[2] * c.z[i];
    for (size_t k = 0; k < 3; ++k) p[k] = static_cast<float>(out.centroid[k] + e[k] * proj);
    return p;
  };
  out.end1 = end_at(0);
  // The size test keeps size() - 1 from wrapping round on an empty list; both ends are then the
  // centroid.
  out.end2 = end_at(c.size() == 0 ? 0 : c.size() - 1);
  // The direction runs from the first point's end to the last one's, so point order decides its
  // sign, not the eigenvector. Ends that coincide, as with a single point, pass a zero vector to
  // vec_normalize, whose result is returned.
  out.direction = {out.end2[0] - out.end1[0], out.end2[1] - out.end1[1], out.end2[2] - out.end1[2]};
  return vec_normalize(out.direction, "principal_axis");
}

}  // namespace kvl
