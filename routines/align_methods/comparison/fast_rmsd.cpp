#include "align_methods/comparison/fast_rmsd.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr int kKinds = 4;  // CA, C, N, O
constexpr double kMissing = -999.0;

// Backbone atom kind of a name (1..4), 0 for other atoms.
int backbone_kind(std::string_view name) {
  std::string n(name.substr(0, std::min<size_t>(4, name.size())));
  n.resize(4, ' ');
  for (char &c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, kKinds> names{"CA  ", "C   ", "N   ", "O   "};
  for (int k = 0; k < kKinds; ++k)
    if (n == names[static_cast<size_t>(k)]) return k + 1;
  return 0;
}

// Backbone coordinates of one model: (residue, kind) -> x, y, z.
struct backbone {
  int nres = 0;
  std::vector<std::array<double, 3>> xyz;
  std::array<double, 3> &at(int r, int k) { return xyz[static_cast<size_t>((r - 1) * kKinds + (k - 1))]; }
};

backbone backbone_of(const model &m, int nres) {
  backbone b;
  b.nres = nres;
  b.xyz.assign(static_cast<size_t>(nres) * kKinds, {kMissing, kMissing, kMissing});
  const coordinates &cd = m.cd;
  for (int i = 1; i <= cd.natm; ++i) {
    const int k = backbone_kind(cd.atmnam(i).view());
    const int r = cd.iresatm(i);
    if (k == 0 || r < 1 || r > nres) continue;
    b.at(r, k) = {cd.x(i), cd.y(i), cd.z(i)};
  }
  return b;
}

// First residue with a missing atom, 0 when complete.
int first_incomplete(backbone &b) {
  for (int r = 1; r <= b.nres; ++r)
    for (int k = 1; k <= kKinds; ++k)
      for (double c : b.at(r, k))
        if (c == kMissing) return r;
  return 0;
}

void centre(backbone &b) {
  std::array<double, 3> c{0.0, 0.0, 0.0};
  for (const auto &p : b.xyz)
    for (size_t j = 0; j < 3; ++j) c[j] += p[j];
  for (double &v : c) v /= static_cast<double>(b.xyz.size());
  for (auto &p : b.xyz)
    for (size_t j = 0; j < 3; ++j) p[j] -= c[j];
}

// Eigenvalues of the symmetric positive semi-definite M (row-major 3 x 3)
// from its characteristic cubic, trigonometric form. Rounding can push a
// root of a singular M just below zero; such roots are taken as 0.
std::array<double, 3> cubic_roots(const std::array<double, 9> &m) {
  auto at = [&](int i, int j) { return m[static_cast<size_t>(3 * i + j)]; };
  const double a2 = -(at(0, 0) + at(1, 1) + at(2, 2));
  const double a1 = at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0) + at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0) +
                    at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  const double a0 = -det;
  const double q = (a2 * a2 - 3.0 * a1) / 9.0;
  const double rc = (2.0 * a2 * a2 * a2 - 9.0 * a2 * a1 + 27.0 * a0) / 54.0;
  std::array<double, 3> roots;
  if (q <= 0.0) {
    roots.fill(-a2 / 3.0);  // a triple root
  } else {
    const double sq = std::sqrt(q);
    const double theta = std::acos(std::clamp(rc / (sq * sq * sq), -1.0, 1.0));
    constexpr double two_pi = 2.0 * std::numbers::pi;
    roots = {-2.0 * sq * std::cos(theta / 3.0) - a2 / 3.0, -2.0 * sq * std::cos((theta + two_pi) / 3.0) - a2 / 3.0,
             -2.0 * sq * std::cos((theta - two_pi) / 3.0) - a2 / 3.0};
  }
  for (double &r : roots) r = std::max(r, 0.0);
  std::sort(roots.begin(), roots.end(), std::greater<>());
  return roots;
}

// Minimal RMS deviation of centred b from centred a by a proper rotation,
// and the deviation without rotation.
void deviation(backbone &a, backbone &b, double &rmsd, double &d0) {
  const double n = static_cast<double>(a.nres);
  double e0 = 0.0, diff = 0.0;
  std::array<double, 9> r{};  // row-major: r(j, m) = sum a_j b_m
  for (size_t p = 0; p < a.xyz.size(); ++p) {
    const auto &u = a.xyz[p], &v = b.xyz[p];
    for (size_t j = 0; j < 3; ++j) {
      e0 += u[j] * u[j] + v[j] * v[j];
      diff += (u[j] - v[j]) * (u[j] - v[j]);
      for (size_t m = 0; m < 3; ++m) r[3 * j + m] += u[j] * v[m];
    }
  }
  d0 = std::sqrt(diff * 0.25 / n);
  const double s = 10.0 * n;
  for (double &v : r) v /= s;
  std::array<double, 9> mm{};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j)
      for (size_t k = 0; k < 3; ++k) mm[3 * i + j] += r[3 * k + i] * r[3 * k + j];
  const std::array<double, 3> roots = cubic_roots(mm);
  const double det_r =
      r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
  // With a reflection as the best orthogonal fit, the best rotation gives
  // up the smallest singular value instead of adding it.
  const double smallest = det_r < 0.0 ? -std::sqrt(roots[2]) : std::sqrt(roots[2]);
  double e = e0 - 2.0 * s * (std::sqrt(roots[0]) + std::sqrt(roots[1]) + smallest);
  e = std::max(e, 0.0);  // negative only through rounding
  rmsd = std::sqrt(e * 0.25 / n);
}

}  // namespace

int fast_rmsd(std::span<const model *const> models, float &rmsd) {
  constexpr std::string_view kRoutine = "fast_rmsd";
  if (models.empty()) return 0;
  int nres = 0;
  for (const model *m : models) nres = std::max(nres, m->seq.nres);
  for (const model *m : models)
    if (m->seq.nres != nres) {
      wrtmsg(697, kRoutine);
      return 1;
    }
  std::vector<backbone> bb;
  for (const model *m : models) bb.push_back(backbone_of(*m, nres));
  for (backbone &b : bb) {
    if (int r = first_incomplete(b); r != 0) {
      wrtmsg(696, kRoutine, {.I = {r}});
      return 1;
    }
    if (nres > 0) centre(b);
  }
  for (size_t k = 1; k < bb.size(); ++k) {
    // Two empty backbones do not differ.
    double value = 0.0, d0 = 0.0;
    if (nres > 0) deviation(bb[0], bb[k], value, d0);
    rmsd = static_cast<float>(value);
    logout_str(format_fixed(rmsd, 10, 4) + format_fixed(d0, 10, 4));
  }
  return 0;
}

int kvl_model_fast_rmsd_f(const model &mdl, const model &mdl2, float &rmsd) {
  const std::array<const model *, 2> models{&mdl, &mdl2};
  return fast_rmsd(models, rmsd);
}

}  // namespace kvl
