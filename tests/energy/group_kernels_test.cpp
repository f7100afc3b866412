// The harmonic distance kernels against a scalar loop written here with the
// operations the grouped loops promise: the same bits for every form, for
// term counts around the vector width, with coincident atoms, whichever
// instruction set the dispatch picks on this processor. The angle and
// dihedral kernels against the scalar feature values and derivatives, the
// block arc cosine against the scalar one in every build.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "energy/group_kernels.h"
#include "restraint_forms/arc_cosine.h"
#include "restraint_forms/arc_cosine_cases.h"
#include "restraint_forms/features.h"

namespace {

struct Terms {
  std::vector<int32_t> atoms;
  std::vector<float> params;  // mean, 1/sd
  std::vector<float> x, y, z, xyzw;
};

// 24 atoms, two of them at one place; n terms in runs of one first atom
// (four long, broken by lone terms), every fifth term an atom with itself,
// every fifth the two atoms at one place.
Terms make_terms(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> coord(-8.0f, 8.0f), mean(0.0f, 12.0f), sd(0.05f, 2.0f);
  std::uniform_int_distribution<int32_t> pick(0, 23);
  Terms t;
  for (int i = 0; i < 24; ++i) t.x.push_back(coord(rng)), t.y.push_back(coord(rng)), t.z.push_back(coord(rng));
  t.x[7] = t.x[3], t.y[7] = t.y[3], t.z[7] = t.z[3];
  int32_t first = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k % 4 == 0) first = pick(rng);
    const int32_t a = k % 5 == 1 ? pick(rng) : first, b = k % 5 == 4 ? a : k % 5 == 2 ? 7 : pick(rng);
    t.atoms.push_back(a), t.atoms.push_back(k % 5 == 2 ? 3 : b);
    t.params.push_back(mean(rng)), t.params.push_back(1.0f / sd(rng));
  }
  t.xyzw.assign(4 * t.x.size(), -1.0f);
  kvl::pack_xyzw(t.x.data(), t.y.data(), t.z.data(), t.x.size(), t.xyzw.data());
  return t;
}

// Term j as the scalar restraint loop computes it.
void scalar_term(int form, const Terms &t, size_t j, float ks, float &e, float g[3]) {
  const int32_t a = t.atoms[2 * j], b = t.atoms[2 * j + 1];
  const float ux = t.x[a] - t.x[b], uy = t.y[a] - t.y[b], uz = t.z[a] - t.z[b];
  const float d = std::sqrt(ux * ux + uy * uy + uz * uz);
  const float delta = d - t.params[2 * j], inv_sd = t.params[2 * j + 1];
  const bool on = form == 0 ? delta < 0.0f : form == 1 ? delta > 0.0f : true;
  const float z = delta * inv_sd;
  const float dedf = on ? ks * z * inv_sd : 0.0f;
  e = on ? 0.5f * z * z * ks : 0.0f;
  const float inv = d >= 1e-15f ? 1.0f / d : 0.0f;
  g[0] = dedf * (ux * inv), g[1] = dedf * (uy * inv), g[2] = dedf * (uz * inv);
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The gradient of the separate-axes kernel with runs of first atoms, as the
// packed kernel promises to add it, onto a packed start.
std::vector<float> run_order_gradient(const Terms &t, size_t n, const std::vector<float> &vx,
                                      const std::vector<float> &vy, const std::vector<float> &vz,
                                      std::vector<float> g) {
  if (n == 0) return g;
  int32_t cur = t.atoms[0];
  float acc[3] = {0.0f, 0.0f, 0.0f};
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = t.atoms[2 * j], b = t.atoms[2 * j + 1];
    const float v[3] = {vx[j], vy[j], vz[j]};
    if (a != cur) {
      for (int c = 0; c < 3; ++c) g[4 * static_cast<size_t>(cur) + c] += acc[c], acc[c] = 0.0f;
      cur = a;
    }
    for (int c = 0; c < 3; ++c) acc[c] += v[c], g[4 * static_cast<size_t>(b) + c] -= v[c];
  }
  for (int c = 0; c < 3; ++c) g[4 * static_cast<size_t>(cur) + c] += acc[c];
  return g;
}

// Both kernels give the scalar loop's terms; the packed one sums their
// energies from a given start and adds their gradient in its fixed order.
TEST(GroupKernels, HarmonicDistanceKernelsGiveTheBitsOfTheScalarLoop) {
  std::mt19937 rng(11);
  const float ks = 0.5900991f * 1.7f;
  for (int form = 0; form < 3; ++form) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 61u}) {
      SCOPED_TRACE(::testing::Message() << "form " << form << ", " << n << " terms");
      const Terms t = make_terms(n, rng);
      for (size_t i = 0; i < t.x.size(); ++i) ASSERT_EQ(t.xyzw[4 * i + 3], 0.0f);
      std::vector<float> e(n + 1, -7.0f), vx(n + 1), vy(n + 1), vz(n + 1);
      kvl::distance_harmonic_block(form, t.atoms.data(), t.params.data(), t.x.data(), t.y.data(), t.z.data(), n, ks,
                                   e.data(), vx.data(), vy.data(), vz.data());
      double sum = 0.125;
      for (size_t j = 0; j < n; ++j) {
        float ej, ref[3];
        scalar_term(form, t, j, ks, ej, ref);
        EXPECT_TRUE(same_bits(e[j], ej)) << "term " << j << ": " << e[j] << " " << ej;
        const float separate[3] = {vx[j], vy[j], vz[j]};
        for (int c = 0; c < 3; ++c)
          EXPECT_TRUE(same_bits(separate[c], ref[c]))
              << "term " << j << " axis " << c << ": " << separate[c] << " " << ref[c];
        sum += ej;
      }
      EXPECT_EQ(e[n], -7.0f);  // nothing written past the n terms

      std::vector<float> start(t.xyzw.size());
      std::uniform_real_distribution<float> some(-3.0f, 3.0f);
      for (size_t i = 0; i < start.size(); ++i) start[i] = i % 4 == 3 ? 0.0f : some(rng);
      std::vector<float> grad = start;
      const double packed = kvl::distance_harmonic_packed(form, t.atoms.data(), t.params.data(), t.xyzw.data(), n, ks,
                                                          0.125, grad.data());
      EXPECT_EQ(packed, sum);
      EXPECT_EQ(
          kvl::distance_harmonic_packed(form, t.atoms.data(), t.params.data(), t.xyzw.data(), n, ks, 0.125, nullptr),
          sum);
      const std::vector<float> want = run_order_gradient(t, n, vx, vy, vz, start);
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_TRUE(same_bits(grad[k], want[k]))
            << "atom " << k / 4 << " axis " << k % 4 << ": " << grad[k] << " " << want[k];
    }
  }
}

// Soft spheres of a pair list as the scalar loop scores them, pair by pair.
double scalar_spheres(const std::vector<int32_t> &pairs, size_t stride, size_t n, const std::vector<float> &xyzr,
                      double inv_sd, double ks, std::vector<float> *g) {
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = static_cast<size_t>(pairs[stride * k] - 1), j = static_cast<size_t>(pairs[stride * k + 1] - 1);
    const float dx = xyzr[4 * i] - xyzr[4 * j], dy = xyzr[4 * i + 1] - xyzr[4 * j + 1],
                dz = xyzr[4 * i + 2] - xyzr[4 * j + 2];
    const float d2 = dx * dx + dy * dy + dz * dz, lim = xyzr[4 * i + 3] + xyzr[4 * j + 3];
    if (!(d2 <= lim * lim * 1.00001f)) continue;
    const float d = std::sqrt(d2), delta = d - lim;
    if (!(delta < 0.0f)) continue;
    const double q = delta * inv_sd;
    sum += static_cast<float>(0.5 * q * q * ks);
    const float s = static_cast<float>(ks * q * inv_sd);
    if (!g || !(d >= 1e-15f) || s == 0.0f) continue;
    const float inv = 1.0f / d, u[3] = {s * (dx * inv), s * (dy * inv), s * (dz * inv)};
    for (int c = 0; c < 3; ++c) (*g)[3 * i + c] += u[c], (*g)[3 * j + c] -= u[c];
  }
  return sum;
}

// The vector path and its scalar tail give the scalar loop's bits: energies
// summed and gradients added in list order, atoms without a radius (NaN)
// never touching, two atoms at one place, a pair of one atom, list strides
// of 2 and 3, pair counts around the vector width.
TEST(GroupKernels, SoftSpherePairsGiveTheBitsOfTheScalarLoop) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f), radius(0.8f, 1.9f);
  std::uniform_int_distribution<int32_t> pick(1, 30);
  std::vector<float> xyzr;
  for (int i = 0; i < 30; ++i) {
    const bool none = i % 7 == 3;
    xyzr.insert(xyzr.end(), {coord(rng), coord(rng), coord(rng), none ? std::nanf("") : radius(rng)});
  }
  for (int c = 0; c < 3; ++c) xyzr[4 * 9 + c] = xyzr[4 * 2 + c];
  const double inv_sd = 1.0 / 0.05, ks = 0.5900991 * 1.3;
  for (size_t stride : {2u, 3u}) {
    for (size_t n : {0u, 5u, 8u, 13u, 16u, 67u}) {
      SCOPED_TRACE(::testing::Message() << "stride " << stride << ", " << n << " pairs");
      std::vector<int32_t> pairs;
      for (size_t k = 0; k < n; ++k) {
        const int32_t a = k % 4 == 0 ? 3 : pick(rng), b = k % 11 == 6 ? a : k % 9 == 2 ? 10 : pick(rng);
        pairs.push_back(k % 9 == 2 ? 3 : a), pairs.push_back(b);
        if (stride == 3) pairs.push_back(-99);
      }
      std::vector<float> start(90);
      std::uniform_real_distribution<float> some(-3.0f, 3.0f);
      for (float &v : start) v = some(rng);
      std::vector<float> want = start;
      const double sum = 0.25 + scalar_spheres(pairs, stride, n, xyzr, inv_sd, ks, &want);
      std::vector<float> gx(30), gy(30), gz(30);
      for (size_t i = 0; i < 30; ++i) gx[i] = start[3 * i], gy[i] = start[3 * i + 1], gz[i] = start[3 * i + 2];
      const double got = kvl::sphere_pairs_packed(pairs.data(), stride, n, xyzr.data(), inv_sd, ks, 0.25, gx.data(),
                                                  gy.data(), gz.data());
      EXPECT_EQ(got, sum);
      if (n > 8) {
        EXPECT_GT(sum, 0.25);  // some pairs touch
      }
      EXPECT_EQ(
          kvl::sphere_pairs_packed(pairs.data(), stride, n, xyzr.data(), inv_sd, ks, 0.25, nullptr, nullptr, nullptr),
          sum);
      for (size_t i = 0; i < 30; ++i) {
        const float have[3] = {gx[i], gy[i], gz[i]};
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(same_bits(have[c], want[3 * i + c])) << "atom " << i << " axis " << c;
      }
    }
  }
}

// Atoms for angle and dihedral terms: 40 random places, then four special
// ones: atom 40 on atom 3, atoms 41-43 on the line through atoms 0 and 1.
struct Places {
  std::vector<float> x, y, z;
  kvl::ConstXyz xyz() const { return {x, y, z}; }
};

Places make_places(std::mt19937 &rng) {
  std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
  Places p;
  for (int i = 0; i < 40; ++i) p.x.push_back(coord(rng)), p.y.push_back(coord(rng)), p.z.push_back(coord(rng));
  p.x.push_back(p.x[3]), p.y.push_back(p.y[3]), p.z.push_back(p.z[3]);
  for (float t : {2.0f, -1.5f, 3.0f}) {
    p.x.push_back(p.x[0] + t * (p.x[1] - p.x[0]));
    p.y.push_back(p.y[0] + t * (p.y[1] - p.y[0]));
    p.z.push_back(p.z[0] + t * (p.z[1] - p.z[0]));
  }
  return p;
}

// n terms of `width` atoms (0-based); every seventh term uses the special
// atoms: coincident, collinear, or an atom twice.
std::vector<int32_t> make_atoms(size_t n, int width, std::mt19937 &rng) {
  std::uniform_int_distribution<int32_t> pick(0, 39);
  const int32_t special[4][4] = {{3, 40, 5, 6}, {0, 1, 41, 42}, {41, 0, 1, 43}, {7, 8, 7, 9}};
  std::vector<int32_t> atoms;
  for (size_t j = 0; j < n; ++j)
    for (int k = 0; k < width; ++k) atoms.push_back(j % 7 == 3 ? special[(j / 7) % 4][k] : pick(rng));
  return atoms;
}

// The one-based atoms of term j.
std::vector<int> one_based(const std::vector<int32_t> &atoms, size_t j, int width) {
  std::vector<int> a;
  for (int k = 0; k < width; ++k) a.push_back(atoms[width * j + k] + 1);
  return a;
}

// The angle kernel gives the feature's angle to the bit and its derivatives
// (the sine from the cosine there, from the angle in the feature) closely.
TEST(GroupKernels, AngleKernelGivesTheFeatureAngle) {
  std::mt19937 rng(17);
  const Places p = make_places(rng);
  for (size_t n : {1u, 8u, 29u, 130u}) {
    SCOPED_TRACE(::testing::Message() << n << " angles");
    const std::vector<int32_t> atoms = make_atoms(n, 3, rng);
    std::vector<float> cosine(n), g(9 * n);
    kvl::angle_geometry_block(atoms.data(), p.x.data(), p.y.data(), p.z.data(), n, cosine.data(), g.data());
    for (size_t j = 0; j < n; ++j) {
      const std::vector<int> a = one_based(atoms, j, 3);
      const float angle = kvl::angle_idx(p.xyz(), a.data());
      ASSERT_TRUE(same_bits(kvl::geom::arc_cosine(cosine[j]), angle)) << "term " << j;
      float dx[3], dy[3], dz[3];
      kvl::dangle(p.xyz(), a.data(), angle, dx, dy, dz);
      for (int k = 0; k < 3; ++k) {
        const float want[3] = {dx[k], dy[k], dz[k]};
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(g[9 * j + 3 * k + c], want[c], 2e-5f * (1.0f + std::fabs(want[c]))) << "term " << j;
      }
    }
  }
}

// Both dihedral kernels flag the dihedrals the feature cannot take and give
// the others' angle and derivatives (times dE/dphi in the cosine form) to
// the bit.
TEST(GroupKernels, DihedralKernelsGiveTheFeatureDihedral) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> some(-3.0f, 3.0f);
  const Places p = make_places(rng);
  for (size_t n : {1u, 8u, 29u, 130u}) {
    const std::vector<int32_t> atoms = make_atoms(n, 4, rng);
    std::vector<float> cosine(n), g(12 * n), params;
    std::vector<int32_t> negative(n), ok(n, -1);
    std::vector<double> phase;
    for (size_t j = 0; j < n; ++j) {
      params.push_back(some(rng)), params.push_back(some(rng));
      phase.push_back(std::cos(static_cast<double>(params[2 * j])));
      phase.push_back(std::sin(static_cast<double>(params[2 * j])));
    }
    kvl::dihedral_geometry_block(atoms.data(), p.x.data(), p.y.data(), p.z.data(), n, cosine.data(), negative.data(),
                                 g.data(), ok.data());
    for (int period = -kvl::kMaxCosinePeriod; period <= kvl::kMaxCosinePeriod; ++period) {
      SCOPED_TRACE(::testing::Message() << n << " dihedrals, period " << period);
      std::vector<float> e(n), dedf(n), gc(12 * n);
      std::vector<int32_t> okc(n, -1);
      ASSERT_TRUE(kvl::dihedral_cosine_block(period, atoms.data(), params.data(), phase.data(), p.x.data(), p.y.data(),
                                             p.z.data(), n, 1.5f, e.data(), dedf.data(), gc.data(), okc.data()));
      size_t degenerate = 0;
      for (size_t j = 0; j < n; ++j) {
        const std::vector<int> a = one_based(atoms, j, 4);
        const float phi = kvl::dihedral_of(p.xyz(), a.data());
        ASSERT_EQ(ok[j], phi == kvl::kUndefined ? 0 : 1) << "term " << j;
        ASSERT_EQ(okc[j], ok[j]) << "term " << j;
        if (!ok[j]) {
          ++degenerate;
          continue;
        }
        const float a0 = kvl::geom::arc_cosine(cosine[j]);
        ASSERT_TRUE(same_bits(negative[j] ? -a0 : a0, phi)) << "term " << j;
        float dx[4], dy[4], dz[4];
        ASSERT_EQ(kvl::ddihedral(p.xyz(), a.data(), dx, dy, dz), 0);
        for (int k = 0; k < 4; ++k) {
          const float want[3] = {dx[k], dy[k], dz[k]};
          for (int c = 0; c < 3; ++c) {
            ASSERT_TRUE(same_bits(g[12 * j + 3 * k + c], want[c])) << "term " << j << " atom " << k << " axis " << c;
            ASSERT_TRUE(same_bits(gc[12 * j + 3 * k + c], dedf[j] * want[c])) << "term " << j << " atom " << k;
          }
        }
      }
      if (n > 8) {
        EXPECT_GT(degenerate, 0u);
      }
    }
  }
}

// The block arc cosine, through each build this processor runs and through
// the dispatch, gives the scalar's bits for the special values and the
// sweep; blocks of lengths around the vector widths, from unaligned starts,
// write nothing beyond their end.
TEST(GroupKernels, AcosBlockGivesTheScalarBitsInEveryBuild) {
  std::vector<float> in = kvltest::acos_sweep();
  for (const kvltest::AcosCase &c : kvltest::acos_special_cases()) in.push_back(std::bit_cast<float>(c.x));
  std::vector<float> want(in.size());
  for (size_t j = 0; j < in.size(); ++j) want[j] = kvl::geom::arc_cosine(in[j]);
  const auto run = [&](int build, const float *x, float *out, size_t n) {
    if (build < 0) {
      kvl::acos_block(x, out, n);
      return true;
    }
    return kvl::acos_block_build(build == 1, x, out, n);
  };
  const float kCanary = -7.0f;
  for (int build : {0, 1, -1}) {
    SCOPED_TRACE(build == 0 ? "baseline build" : build == 1 ? "AVX2 build" : "dispatch");
    std::vector<float> out(in.size() + 1, kCanary);
    if (!run(build, in.data(), out.data(), in.size())) {
      std::cout << "no AVX2 on this processor: its build not run\n";
      continue;
    }
    for (size_t j = 0; j < in.size(); ++j)
      ASSERT_EQ(std::bit_cast<uint32_t>(out[j]), std::bit_cast<uint32_t>(want[j])) << std::hexfloat << in[j];
    ASSERT_EQ(out.back(), kCanary);
    for (size_t start : {1u, 3u, 1001u})
      for (size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 128u, 130u}) {
        std::vector<float> part(n + 1, kCanary);
        run(build, in.data() + start, part.data(), n);
        for (size_t j = 0; j < n; ++j)
          ASSERT_EQ(std::bit_cast<uint32_t>(part[j]), std::bit_cast<uint32_t>(want[start + j]))
              << n << " from " << start;
        ASSERT_EQ(part[n], kCanary) << n << " from " << start;
      }
  }
}

TEST(GroupKernels, PackedCoordinatesGoBothWays) {
  const std::vector<float> x = {1.0f, -2.5f, 3.25f}, y = {0.0f, -0.0f, 1e30f}, z = {7.0f, 8.0f, -9.0f};
  std::vector<float> packed(12, 5.0f), bx(3), by(3), bz(3);
  kvl::pack_xyzw(x.data(), y.data(), z.data(), 3, packed.data());
  EXPECT_EQ(packed, (std::vector<float>{1.0f, 0.0f, 7.0f, 0.0f, -2.5f, -0.0f, 8.0f, 0.0f, 3.25f, 1e30f, -9.0f, 0.0f}));
  kvl::unpack_xyzw(packed.data(), 3, bx.data(), by.data(), bz.data());
  EXPECT_EQ(bx, x);
  EXPECT_EQ(by, y);
  EXPECT_TRUE(std::signbit(by[1]));
  EXPECT_EQ(bz, z);
}

// One atom outside 1..n anywhere in the list (a block of the compare
// loop, its edge, the tail; first or second atom; 0, negative, n + 1) is
// found with either stride.
TEST(GroupKernels, PairAtomsOutsideTheModelAreFound) {
  constexpr size_t kAtoms = 50;
  for (size_t stride : {2u, 3u})
    for (size_t npairs : {1u, 31u, 32u, 33u, 100u}) {
      std::vector<int32_t> pairs(stride * npairs, 1);
      for (size_t k = 0; k < npairs; ++k)
        pairs[stride * k] = 1 + k % kAtoms, pairs[stride * k + 1] = kAtoms - k % kAtoms;
      ASSERT_TRUE(kvl::atoms_within(pairs.data(), stride, npairs, kAtoms));
      EXPECT_FALSE(kvl::atoms_within(pairs.data(), stride, npairs, kAtoms - 1));
      for (size_t k : {size_t{0}, npairs / 2, npairs - 1})
        for (size_t side : {0u, 1u})
          for (int32_t bad : {0, -3, int32_t{kAtoms} + 1, INT32_MIN}) {
            std::vector<int32_t> p = pairs;
            p[stride * k + side] = bad;
            EXPECT_FALSE(kvl::atoms_within(p.data(), stride, npairs, kAtoms))
                << "stride " << stride << " pairs " << npairs << " at " << k << " side " << side << " atom " << bad;
          }
      if (stride == 3) {  // the third word is not an atom
        std::vector<int32_t> p = pairs;
        for (size_t k = 0; k < npairs; ++k) p[3 * k + 2] = -7;
        EXPECT_TRUE(kvl::atoms_within(p.data(), stride, npairs, kAtoms));
      }
    }
}

}  // namespace
