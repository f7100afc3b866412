// The grouped loops of the static restraints against the restraint-by-
// restraint dispatcher: same value, gradient and per-type energies on a real
// model with every form, and groups made again after the set is edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "energy/restraint_groups.h"
#include "objfunc_fixture.h"
#include "restraint_forms/spline_forms.h"
#include "restraints/spline_restraints.h"

namespace kvltest {
namespace {

class RestraintGroupsTest : public ObjectiveTest {
 public:
  struct Result {
    float value = 0.0f;
    int status = 0;
    std::vector<float> grad, per_type;
  };

  // One evaluation of the static restraints by either path, from a zero
  // gradient.
  Result run(bool grouped, bool deriv = true) {
    Result out;
    const int n = mdl->cd.natm;
    for (int a = 1; a <= n; ++a) mdl->dvx(a) = mdl->dvy(a) = mdl->dvz(a) = 0.0f;
    out.per_type.assign(kTestPhysTypes, 0.0f);
    const kvl::EvalInputs in = inputs();
    out.value = grouped ? kvl::grouped_static_energy(deriv, true, out.per_type, in, out.status)
                        : kvl::static_energy_by_restraint(deriv, true, out.per_type, in, out.status);
    for (int a = 1; a <= n; ++a)
      for (int c = 0; c < 3; ++c) out.grad.push_back(grad_of(a, c));
    return out;
  }

  // Value, per-type energies and gradient agree to `tol` of their size.
  static void expect_same(const Result &fast, const Result &ref, double tol = 1e-5) {
    ASSERT_EQ(fast.status, 0);
    ASSERT_EQ(ref.status, 0);
    EXPECT_NEAR(fast.value, ref.value, tol * std::fabs(ref.value));
    for (size_t t = 0; t < ref.per_type.size(); ++t)
      EXPECT_NEAR(fast.per_type[t], ref.per_type[t], tol * std::fabs(ref.value)) << "type " << t + 1;
    float gmax = 0.0f;
    for (float g : ref.grad) gmax = std::max(gmax, std::fabs(g));
    ASSERT_GT(gmax, 0.0f);
    for (size_t k = 0; k < ref.grad.size(); ++k)
      ASSERT_NEAR(fast.grad[k], ref.grad[k], tol * gmax) << "atom " << k / 3 + 1 << " axis " << k % 3;
  }

  int atom() { return std::uniform_int_distribution<int>(1, mdl->cd.natm)(rng); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  float distance(int a, int b) {
    const float dx = mdl->cd.x(a) - mdl->cd.x(b), dy = mdl->cd.y(a) - mdl->cd.y(b), dz = mdl->cd.z(a) - mdl->cd.z(b);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  // Consecutive atoms give real angles and dihedrals.
  std::vector<int32_t> chain(int n) {
    const int first = std::uniform_int_distribution<int>(1, mdl->cd.natm - n)(rng);
    std::vector<int32_t> a;
    for (int k = 0; k < n; ++k) a.push_back(first + k);
    return a;
  }

  // Restraints of every form, each form in its own physical type.
  void add_every_form(int per_form) {
    for (int k = 0; k < per_form; ++k) {
      const int a = atom(), b = atom();
      if (a == b) continue;
      const float d = distance(a, b);
      add(kvl::FORM_GAUSSIAN, 1, kvl::FEAT_DISTANCE, {a, b}, {d + uniform(-1, 1), uniform(0.1f, 1.0f)});
      add(kvl::FORM_LOWER_BOUND, 2, kvl::FEAT_DISTANCE, {a, b}, {d + uniform(-1, 1), uniform(0.1f, 1.0f)});
      add(kvl::FORM_UPPER_BOUND, 3, kvl::FEAT_DISTANCE, {a, b}, {d + uniform(-1, 1), uniform(0.1f, 1.0f)});
      add(kvl::FORM_MULTI_GAUSSIAN, 4, kvl::FEAT_DISTANCE, {a, b},
          {0.5f, 0.3f, 0.2f, d + uniform(-1, 1), d + uniform(-3, 3), d + 20.0f, 0.5f, 1.0f, 0.2f}, 3);
      add(kvl::FORM_FACTOR, 8, kvl::FEAT_DISTANCE, {a, b}, {uniform(0.1f, 1.0f)});
      add(kvl::FORM_GAUSSIAN, 9, kvl::FEAT_MINDIST, {a, b, atom(), atom()}, {d, 0.5f});

      const std::vector<int32_t> t = chain(3);
      add(kvl::FORM_GAUSSIAN, 10, kvl::FEAT_ANGLE, t, {uniform(1.5f, 2.5f), uniform(0.05f, 0.3f)});
      add(kvl::FORM_MULTI_GAUSSIAN, 11, kvl::FEAT_ANGLE, t, {0.6f, 0.4f, 1.9f, 2.2f, 0.1f, 0.2f}, 2);
      add(kvl::FORM_LOWER_BOUND, 12, kvl::FEAT_ANGLE, t, {uniform(1.5f, 2.5f), 0.1f});

      const std::vector<int32_t> q = chain(4);
      add(kvl::FORM_GAUSSIAN, 13, kvl::FEAT_DIHEDRAL, q, {uniform(-3.1f, 3.1f), uniform(0.05f, 0.5f)});
      add(kvl::FORM_GAUSSIAN, 14, kvl::FEAT_DIHEDRAL2, q, {uniform(-0.2f, 0.2f), 0.035f});
      add(kvl::FORM_MULTI_GAUSSIAN, 15, kvl::FEAT_DIHEDRAL, q, {0.5f, 0.3f, 0.2f, -1.0f, 1.0f, 3.1f, 0.3f, 0.5f, 0.2f},
          3);
      add(kvl::FORM_COSINE, 16, kvl::FEAT_DIHEDRAL, q, {uniform(-3, 3), uniform(-2, 2)}, k % 7);
      add(kvl::FORM_UPPER_BOUND, 17, kvl::FEAT_DIHEDRAL, q, {uniform(-3, 3), 0.2f});

      // phi/psi pair of a multi-binormal
      const std::vector<int32_t> pp = chain(5);
      const int32_t ft = k % 2 ? kvl::FEAT_DIHEDRAL : kvl::FEAT_DIHEDRAL2;
      const int32_t bh[10] = {kvl::FORM_MULTI_BINORMAL, 2, ft, 18, 8, 12, 2, 2, ft, 4};
      const int32_t ba[8] = {pp[0], pp[1], pp[2], pp[3], pp[1], pp[2], pp[3], pp[4]};
      const float bp[12] = {0.7f, 0.3f, -1.2f, 2.3f, -1.0f, -0.8f, 0.4f, 0.5f, 0.3f, 0.6f, 0.2f, -0.1f};
      kvl::append_restraint(mdl->restraints, bh, ba, bp);

      // a spline on a distance
      std::vector<float> sp = {0.0f, d - 2.0f, d + 3.0f, 1.0f, 0.0f, 0.0f};
      const float y[6] = {3.0f, 1.0f, 0.2f, 0.5f, 1.5f, 4.0f};
      sp.insert(sp.end(), y, y + 6);
      sp.resize(sp.size() + 6);
      kvl::spline_setup(0.0f, 1.0f, y, 6, sp.data() + 12);
      add(kvl::FORM_SPLINE, 19, kvl::FEAT_DISTANCE, {a, b}, sp, 6);
      // and a periodic one on a dihedral
      const float h = 6.2831855f / 12.0f;
      std::vector<float> pp2 = {-1.0f, -3.1415927f, 3.1415927f, h, 0.0f, 0.0f};
      float yy[12];
      for (int i = 0; i < 12; ++i) yy[i] = 1.0f + std::cos(3.0f * (-3.1415927f + static_cast<float>(i) * h) + 0.3f);
      pp2.insert(pp2.end(), yy, yy + 12);
      pp2.resize(pp2.size() + 12);
      kvl::spline_setup(-1.0f, h, yy, 12, pp2.data() + 18);
      add(kvl::FORM_SPLINE, 20, kvl::FEAT_DIHEDRAL, q, pp2, 12);
      // and the periodic spline of a Gaussian near 180 degrees, as converted
      add(kvl::FORM_GAUSSIAN, 20, k % 2 ? kvl::FEAT_DIHEDRAL : kvl::FEAT_DIHEDRAL2, q,
          {(k % 2 ? 1.0f : -1.0f) * uniform(2.8f, 3.14f), uniform(0.2f, 0.6f)});
      EXPECT_EQ(kvl::spline_last_restraint(mdl->restraints, nullptr, 4.0f, 5, 0.5f), 0);
    }
    // A degenerate dihedral (first bond along the central one).
    const int a = atom(), b = a % mdl->cd.natm + 1;
    add(kvl::FORM_GAUSSIAN, 13, kvl::FEAT_DIHEDRAL, {a, b, a, atom()}, {1.0f, 0.3f});
  }

  std::mt19937 rng{7};
};

TEST_F(RestraintGroupsTest, EveryFormMatchesTheDispatcherWithScalesAndGradient) {
  read_structure("1A8O.pdb.gz");
  add_every_form(60);
  for (int t = 1; t <= kTestPhysTypes; ++t) scale[static_cast<size_t>(t - 1)] = 0.25f * static_cast<float>(t % 7);
  ASSERT_EQ(prepare(), 0);
  // Coordinates off their restraints' means: every branch of the forms.
  std::normal_distribution<float> shift(0.0f, 0.4f);
  for (int a = 1; a <= mdl->cd.natm; ++a)
    place(a, mdl->cd.x(a) + shift(rng), mdl->cd.y(a) + shift(rng), mdl->cd.z(a) + shift(rng));
  const Result ref = run(false), fast = run(true);
  expect_same(fast, ref);
  int64_t counts[2];
  kvl::restraint_group_counts(mdl->restraints, counts);
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);  // factor, mindist, binormal, spline and the degenerate dihedral
  // Without derivatives the value is the same and the gradient untouched.
  const Result plain = run(true, false);
  EXPECT_NEAR(plain.value, ref.value, 1e-5 * std::fabs(ref.value));
  for (float g : plain.grad) ASSERT_EQ(g, 0.0f);
}

TEST_F(RestraintGroupsTest, EditsBetweenEvaluationsAreSeen) {
  read_structure("1A8O.pdb.gz");
  const int n = 200;
  auto add_set = [&](float mean) {
    for (int k = 0; k < n; ++k)
      add(kvl::FORM_GAUSSIAN, 1 + k % 3, kvl::FEAT_DISTANCE, {1 + k % 5, 7 + k % 11}, {mean + 0.01f * k, 0.4f});
  };
  add_set(2.0f);
  ASSERT_EQ(prepare(), 0);
  const Result first = run(true);
  expect_same(first, run(false));
  // The same restraints again with other means: same counts, same stores.
  kvl::kvl_restraints_clear_f(*mdl);
  add_set(3.0f);
  const Result second = run(true);
  expect_same(second, run(false));
  EXPECT_GT(std::fabs(second.value - first.value), 1.0f);
  // Another picked list of the same length.
  for (int k = 1; k <= mdl->restraints.npicked; ++k) mdl->restraints.indcsr(k) = n + 1 - k;
  mdl->restraints.indcsr(1) = 2;
  expect_same(run(true), run(false));
  // One entry changed at the end of the list, in place: the first
  // restraint taken twice, the last one left out.
  const Result before = run(true);
  mdl->restraints.indcsr(mdl->restraints.npicked) = mdl->restraints.indcsr(1);
  const Result edited = run(true);
  expect_same(edited, run(false));
  EXPECT_GT(std::fabs(edited.value - before.value), 1e-3f);
  // Physical types beyond the schedule are reported as before.
  add(kvl::FORM_GAUSSIAN, kTestPhysTypes + 1, kvl::FEAT_DISTANCE, {1, 2}, {2.0f, 0.4f});
  EXPECT_EQ(run(true).status, 1);
  EXPECT_TRUE(logged("physical type"));
}

// Stores written in place (as through array views) between two series:
// the next series sees them, whichever store was written.
TEST_F(RestraintGroupsTest, InPlaceStoreEditsAreSeenByTheNextSeries) {
  read_structure("1A8O.pdb.gz");
  for (int k = 0; k < 200; ++k)
    add(kvl::FORM_GAUSSIAN, 1 + k % 3, kvl::FEAT_DISTANCE, {1 + k % 5, 7 + k % 11}, {2.0f + 0.01f * k, 0.4f});
  const float d = distance(3, 40);
  add(kvl::FORM_MULTI_GAUSSIAN, 4, kvl::FEAT_DISTANCE, {3, 40}, {0.6f, 0.4f, d - 0.3f, d + 0.5f, 0.5f, 1.0f}, 2);
  for (int t = 1; t <= kTestPhysTypes; ++t) scale[static_cast<size_t>(t - 1)] = 0.5f + 0.25f * static_cast<float>(t);
  kvl::restraints &r = mdl->restraints;
  const struct {
    const char *what;
    std::function<void()> edit;
  } edits[] = {
      {"nothing", [] {}},
      {"a mean", [&] { r.pcsr(r.ipcsr(1)) += 1.5f; }},
      {"an atom", [&] { r.indatm(r.iatm(2) + 1) = 30; }},
      {"a physical type", [&] { r.itcsr(r.ispec(3) + 3) = 5; }},
      {"a component's weight", [&] { r.pcsr(r.ipcsr(r.ncsr)) = 0.1f; }},
  };
  ASSERT_EQ(prepare(), 0);
  Result before = run(true);
  for (const auto &e : edits) {
    SCOPED_TRACE(e.what);
    e.edit();
    ASSERT_EQ(prepare(), 0);
    const Result after = run(true);
    expect_same(after, run(false));
    if (std::string(e.what) != "nothing") {
      float change = std::fabs(after.value - before.value);
      for (size_t k = 0; k < after.grad.size(); ++k)
        change = std::max(change, std::fabs(after.grad[k] - before.grad[k]));
      EXPECT_GT(change, 1e-3f);
    }
    before = after;
  }
}

// A new picked list within a series makes the groups again over the same
// stores: an in-place edit before the next series is still seen.
TEST_F(RestraintGroupsTest, InPlaceEditAfterANewPickedListIsSeen) {
  read_structure("1A8O.pdb.gz");
  for (int k = 0; k < 200; ++k)
    add(kvl::FORM_GAUSSIAN, 1 + k % 3, kvl::FEAT_DISTANCE, {1 + k % 5, 7 + k % 11}, {2.0f + 0.01f * k, 0.4f});
  kvl::restraints &r = mdl->restraints;
  ASSERT_EQ(prepare(), 0);
  expect_same(run(true), run(false));
  r.npicked -= 20;
  const Result before = run(true);
  expect_same(before, run(false));
  r.pcsr(r.ipcsr(r.indcsr(1))) += 1.5f;
  kvl::restraint_groups_recheck();
  const Result after = run(true);
  expect_same(after, run(false));
  EXPECT_GT(std::fabs(after.value - before.value), 1e-3f);
}

// Groups whose loops add to the gradient held packed between groups that
// add to the arrays, in turn: every group's gradient arrives.
TEST_F(RestraintGroupsTest, PackedAndUnpackedGradientGroupsInTurn) {
  read_structure("1A8O.pdb.gz");
  for (int k = 0; k < 40; ++k) {
    const std::vector<int32_t> t = chain(3), q = chain(4);
    add(kvl::FORM_GAUSSIAN, 1, kvl::FEAT_ANGLE, t, {uniform(1.5f, 2.5f), uniform(0.05f, 0.3f)});
    add(kvl::FORM_COSINE, 2, kvl::FEAT_ANGLE, t, {uniform(-3, 3), uniform(-2, 2)}, 2);
    add(kvl::FORM_COSINE, 3, kvl::FEAT_DIHEDRAL, q, {uniform(-3, 3), uniform(-2, 2)}, 3);
    add(kvl::FORM_COSINE, 4, kvl::FEAT_DIHEDRAL, q, {uniform(-3, 3), uniform(-2, 2)}, 9);
    add(kvl::FORM_UPPER_BOUND, 5, kvl::FEAT_DIHEDRAL, q, {uniform(-3, 3), 0.2f});
    const int a = atom(), b = atom();
    if (a != b) add(kvl::FORM_GAUSSIAN, 6, kvl::FEAT_DISTANCE, {a, b}, {distance(a, b) + 1.0f, 0.3f});
    add(kvl::FORM_MULTI_GAUSSIAN, 7, kvl::FEAT_DIHEDRAL, q, {0.6f, 0.4f, -1.0f, 2.0f, 0.3f, 0.5f}, 2);
  }
  for (int t = 1; t <= kTestPhysTypes; ++t) scale[static_cast<size_t>(t - 1)] = 0.5f + 0.25f * static_cast<float>(t);
  ASSERT_EQ(prepare(), 0);
  // few terms, each path rounding its own way: a lost group is far beyond this
  expect_same(run(true), run(false), 1e-4);
}

TEST_F(RestraintGroupsTest, AtomOutsideTheCoordinatesFailsAsBefore) {
  read_structure("1A8O.pdb.gz");
  add(kvl::FORM_GAUSSIAN, 1, kvl::FEAT_DISTANCE, {1, 2}, {2.0f, 0.4f});
  add(kvl::FORM_GAUSSIAN, 1, kvl::FEAT_DISTANCE, {1, mdl->cd.natm + 5}, {2.0f, 0.4f});
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(run(false).status, 1);
  EXPECT_EQ(run(true).status, 1);
}

// Harmonic distance groups longer than one block of the vectorised loop,
// with coincident atoms (no gradient direction) among them: the same value
// and gradient as the dispatcher.
TEST_F(RestraintGroupsTest, LongDistanceGroupsMatchTheDispatcher) {
  read_structure("1A8O.pdb.gz");
  for (int k = 0; k < 1500; ++k) {
    const int a = atom(), b = k % 97 == 0 ? a : atom();
    const float d = distance(a, b);
    const int form = k % 3 == 0 ? kvl::FORM_GAUSSIAN : k % 3 == 1 ? kvl::FORM_LOWER_BOUND : kvl::FORM_UPPER_BOUND;
    add(form, 1 + k % 3, kvl::FEAT_DISTANCE, {a, b}, {d + uniform(-1, 1), uniform(0.1f, 1.0f)});
  }
  ASSERT_EQ(prepare(), 0);
  const Result ref = run(false), fast = run(true);
  expect_same(fast, ref);
  int64_t counts[2];
  kvl::restraint_group_counts(mdl->restraints, counts);
  EXPECT_EQ(counts[0], 1500);
}

// Long distance groups of several types with angle groups between them
// and after them: the gradient the distance groups hold between them is
// back in place before each angle group adds to it.
TEST_F(RestraintGroupsTest, DistanceRunsBrokenByOtherGroupsMatchTheDispatcher) {
  read_structure("1A8O.pdb.gz");
  const int natm = mdl->cd.natm;
  const int types[] = {1, 2, 5, 3, 6, 7};  // distance, distance, angle, distance, angle, distance
  for (int k = 0; k < 6 * (natm + 20); ++k) {
    const int type = types[k % 6];
    if (type == 5 || type == 6) {
      add(kvl::FORM_GAUSSIAN, type, kvl::FEAT_ANGLE, chain(3), {uniform(1.5f, 2.5f), uniform(0.05f, 0.3f)});
      continue;
    }
    const int a = atom(), b = atom();
    add(kvl::FORM_GAUSSIAN, type, kvl::FEAT_DISTANCE, {a, b}, {distance(a, b) + uniform(-1, 1), uniform(0.1f, 1.0f)});
  }
  ASSERT_EQ(prepare(), 0);
  const Result ref = run(false);
  expect_same(run(true), ref);
  EXPECT_EQ(run(true, false).value, run(true).value);
}

// The harmonic distance loop's order of additions, written out here: the
// energies summed in double term by term; per block of 256 terms, the
// second atom of a term gets -v at once and the first atom the sum of v over
// its run of terms, added when the run ends. Runs of one first atom broken
// by lone restraints, runs across blocks, second atoms that are first atoms
// of other runs, coincident atoms; a group with fewer terms than atoms
// (coordinates read axis by axis) and one with more (packed per atom) give
// exactly these bits.
TEST_F(RestraintGroupsTest, HarmonicDistanceLoopsAddInTheirFixedOrder) {
  read_structure("1A8O.pdb.gz");
  const int natm = mdl->cd.natm;
  ASSERT_GT(natm, 300);
  for (const int form : {kvl::FORM_GAUSSIAN, kvl::FORM_LOWER_BOUND, kvl::FORM_UPPER_BOUND}) {
    for (const int nterms : {natm / 3 + 5, 2 * natm + 3}) {
      SCOPED_TRACE(::testing::Message() << "form " << form << ", " << nterms << " terms of " << natm << " atoms");
      kvl::kvl_restraints_clear_f(*mdl);
      std::vector<std::array<int, 2>> pairs;
      std::vector<float> mean, sd;
      int first = atom(), left = 0;
      while (static_cast<int>(pairs.size()) < nterms) {
        if (left == 0) first = atom(), left = std::uniform_int_distribution<int>(1, 40)(rng);
        --left;
        const int k = static_cast<int>(pairs.size());
        const int a = k % 11 == 5 ? atom() : first;  // a lone restraint inside a run
        const int b = k % 17 == 3 ? a : k % 13 == 1 ? first : atom();
        pairs.push_back({a, b});
        mean.push_back(distance(a, b) + uniform(-1, 1));
        sd.push_back(uniform(0.1f, 1.0f));
        add(form, 4, kvl::FEAT_DISTANCE, {a, b}, {mean.back(), sd.back()});
      }
      scale[3] = 1.3f;
      ASSERT_EQ(prepare(), 0);
      const Result got = run(true);
      int64_t counts[2];
      kvl::restraint_group_counts(mdl->restraints, counts);
      ASSERT_EQ(counts[0], nterms);

      const kvl::EvalInputs in = inputs();
      const float *x = in.xyz.x.data(), *y = in.xyz.y.data(), *z = in.xyz.z.data();
      const float ks = static_cast<float>(static_cast<double>(kvl::kEnergyFactor) * scale[3]);
      std::vector<float> g(3 * static_cast<size_t>(natm), 0.0f);
      double sum = 0.0;
      for (size_t j0 = 0; j0 < pairs.size(); j0 += 256) {
        const size_t m = std::min<size_t>(256, pairs.size() - j0);
        int cur = pairs[j0][0] - 1;
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (size_t j = j0; j < j0 + m; ++j) {
          const int a = pairs[j][0] - 1, b = pairs[j][1] - 1;
          const float ux = x[a] - x[b], uy = y[a] - y[b], uz = z[a] - z[b];
          const float d = std::sqrt(ux * ux + uy * uy + uz * uz);
          const float delta = d - mean[j], inv_sd = 1.0f / sd[j];
          const bool on = form == kvl::FORM_LOWER_BOUND   ? delta < 0.0f
                          : form == kvl::FORM_UPPER_BOUND ? delta > 0.0f
                                                          : true;
          const float zq = delta * inv_sd;
          const float dedf = on ? ks * zq * inv_sd : 0.0f;
          sum += on ? 0.5f * zq * zq * ks : 0.0f;
          const float inv = d >= 1e-15f ? 1.0f / d : 0.0f;
          const float v[3] = {dedf * (ux * inv), dedf * (uy * inv), dedf * (uz * inv)};
          if (a != cur) {
            for (int c = 0; c < 3; ++c) g[3 * static_cast<size_t>(cur) + c] += acc[c], acc[c] = 0.0f;
            cur = a;
          }
          for (int c = 0; c < 3; ++c) acc[c] += v[c], g[3 * static_cast<size_t>(b) + c] -= v[c];
        }
        for (int c = 0; c < 3; ++c) g[3 * static_cast<size_t>(cur) + c] += acc[c];
      }
      ASSERT_EQ(got.status, 0);
      EXPECT_EQ(got.value, static_cast<float>(sum));
      for (size_t k = 0; k < g.size(); ++k) ASSERT_EQ(got.grad[k], g[k]) << "atom " << k / 3 + 1 << " axis " << k % 3;
    }
  }
}

// Edges of the forms that the grouped loops and the dispatcher must treat
// alike: negative cosine periodicities, the capped binormal exponent, and a
// periodic spline's grid taking a value one period out but refusing one
// further out (reported as the dispatcher reports it).
TEST_F(RestraintGroupsTest, EdgesOfTheFormsMatchTheDispatcher) {
  // A periodic spline of period 2 on the distance a-b, its grid `offset`
  // below the distance.
  auto periodic_spline = [&](int a, int b, float offset) {
    const float d = distance(a, b), h = 0.25f;
    std::vector<float> sp = {-1.0f, d - offset - 2.0f, d - offset, h, 0.0f, 0.0f};
    float y[8];
    for (int i = 0; i < 8; ++i) y[i] = 1.0f + std::sin(3.1415927f * static_cast<float>(i) * h);
    sp.insert(sp.end(), y, y + 8);
    sp.resize(sp.size() + 8);
    kvl::spline_setup(-1.0f, h, y, 8, sp.data() + 14);
    add(kvl::FORM_SPLINE, 3, kvl::FEAT_DISTANCE, {a, b}, sp, 8);
  };
  struct Case {
    const char *name;
    std::function<void()> restraints;
    const char *refused;  // message of a value both paths refuse, or null
    double tol = 1e-5;
  };
  const Case cases[] = {
      {"negative cosine periodicities",
       [&] {
         for (int k = 1; k <= 12; ++k)
           add(kvl::FORM_COSINE, 1, kvl::FEAT_DIHEDRAL, chain(4), {uniform(-3, 3), uniform(-2, 2)}, -(k % 7));
       },
       nullptr, 2e-4},  // the dispatcher takes n phi + phase in single precision
      {"binormal exponent at its cap",
       [&] {
         for (int k = 0; k < 12; ++k) {
           const std::vector<int32_t> pp = chain(5);
           const int32_t bh[10] = {kvl::FORM_MULTI_BINORMAL, 2, kvl::FEAT_DIHEDRAL, 2, 8, 12, 2, 2,
                                   kvl::FEAT_DIHEDRAL,       4};
           const int32_t ba[8] = {pp[0], pp[1], pp[2], pp[3], pp[1], pp[2], pp[3], pp[4]};
           const float bp[12] = {0.5f,  0.5f,  uniform(-3, 3), uniform(-3, 3), uniform(-3, 3), uniform(-3, 3),
                                 0.02f, 0.03f, 0.02f,          0.04f,          0.3f,           -0.2f};
           kvl::append_restraint(mdl->restraints, bh, ba, bp);
         }
       },
       nullptr},
      {"periodic spline one period out",
       [&] {
         for (int k = 0; k < 12; ++k) {
           const int a = atom(), b = a % mdl->cd.natm + 1;
           periodic_spline(a, b, 0.5f + 0.1f * static_cast<float>(k));
         }
       },
       nullptr},
      {"periodic spline further out",
       [&] {
         periodic_spline(1, 2, 1.0f);
         periodic_spline(3, 4, 5.0f);
       },
       "more than one period"},
  };
  read_structure("1A8O.pdb.gz");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kvl::kvl_restraints_clear_f(*mdl);
    c.restraints();
    ASSERT_EQ(prepare(), 0);
    const Result ref = run(false), fast = run(true);
    if (c.refused) {
      EXPECT_EQ(ref.status, 1);
      EXPECT_EQ(fast.status, ref.status);
      EXPECT_TRUE(logged(c.refused));
      continue;
    }
    expect_same(fast, ref, c.tol);
    int64_t counts[2];
    kvl::restraint_group_counts(mdl->restraints, counts);
    EXPECT_EQ(counts[0], 12);  // every one in a group
  }
}

}  // namespace
}  // namespace kvltest
