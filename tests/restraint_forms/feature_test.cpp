/*
 * Checks the geometric features of restraints: their values, coordinate derivatives, periodic
 * differences, classification as angles, and failures. Most tests put atoms into the fixture's
 * model, describe a feature in a restraint header and run kvl::feature on a list of 1-based atom
 * numbers. The value obtained is then an input of kvl::featder, so evaluation comes before
 * differentiation. A status of 0 means success and 1 a failure, while an undefined dihedral is
 * reported as the value -999 with status 0.
 */
#include <gtest/gtest.h>
#include <korvanel/kvl_features.h>

#include <cmath>
#include <numeric>

#include "energy/energy_fixture.h"
#include "restraint_forms/features.h"
#include "runtime/log.h"

namespace {

using kvltest::close_derivative;
using kvltest::EnergyTest;

using kvltest::kPi;

class FeatureTest : public EnergyTest {
 protected:
  // Evaluates one feature through a one-dimensional header of form 3, modality 0 and no
  // parameters; just the type and the atom count vary. The status is overwritten by each call.
  float value(int type, std::vector<int> atoms, int &status) {
    const auto h = kvltest::header1(3, 0, type, static_cast<int>(atoms.size()), 0);
    float v = 0.0f;
    status = kvl::feature(source(), atoms, h, &v);
    return v;
  }
};

struct FeatureCase {
  const char *name;
  int type;
  int natoms;
  // Handed on to central(). It is false for the dihedral difference, although that is built from
  // angles, because its value is not wrapped.
  bool angular;
};

// Every built-in feature with a coordinate derivative, on random geometries:
// featder agrees with central differences of feature.
TEST_F(FeatureTest, DerivativesMatchFiniteDifferences) {
  // The minimal distance gets 7 atoms, so its unpaired last atom is differentiated too.
  // Accessibility and neighbour count are stored per atom, so moving a coordinate leaves them
  // unchanged.
  const FeatureCase cases[] = {
      {"distance", 1, 2, false},
      {"angle", 2, 3, true},
      {"dihedral", 3, 4, true},
      {"dihedral (code 4)", 4, 4, true},
      {"minimal distance", 6, 7, false},
      {"x", 9, 1, false},
      {"y", 10, 1, false},
      {"z", 11, 1, false},
      {"dihedral difference", 12, 8, false},
      {"accessibility", 7, 1, false},
      {"neighbour count", 8, 1, false},
  };
  std::mt19937 rng(1234);
  for (const FeatureCase &fc : cases) {
    SCOPED_TRACE(fc.name);
    make_atoms(fc.natoms);
    std::vector<int> atoms(static_cast<size_t>(fc.natoms));
    std::iota(atoms.begin(), atoms.end(), 1);
    int tested = 0;
    // Geometries that well_conditioned rejects do not count, so up to 200 are drawn to collect 20
    // usable ones.
    for (int trial = 0; trial < 200 && tested < 20; ++trial) {
      scatter(rng);
      if (!kvltest::well_conditioned(source(), fc.type, atoms)) continue;
      ++tested;
      int st = 0;
      const float v = value(fc.type, atoms, st);
      ASSERT_EQ(st, 0);
      std::vector<float> dx(atoms.size()), dy(atoms.size()), dz(atoms.size());
      const auto h = kvltest::header1(3, 0, fc.type, fc.natoms, 0);
      ASSERT_EQ(kvl::featder(source(), atoms, h, &v, dx.data(), dy.data(), dz.data()), 0);
      for (int j = 0; j < fc.natoms; ++j) {
        // Pointers to the three components of this atom's derivative, so that c can select one in
        // the loop below.
        const float *an[3] = {&dx[static_cast<size_t>(j)], &dy[static_cast<size_t>(j)], &dz[static_cast<size_t>(j)]};
        for (int c = 0; c < 3; ++c) {
          int s2 = 0;
          // The atom to move is given by its number in the model, while the derivative arrays are
          // indexed by position in the list.
          const float fd = central(
              atoms[static_cast<size_t>(j)], c, [&] { return value(fc.type, atoms, s2); }, 2e-3f, fc.angular);
          EXPECT_TRUE(close_derivative(*an[c], fd)) << "atom position " << j + 1 << " component " << c;
        }
      }
    }
    // Without this floor a feature whose geometries were all rejected would pass untested.
    EXPECT_GE(tested, 10);
  }
}

TEST_F(FeatureTest, ValuesOfKnownGeometries) {
  make_atoms(8);
  place(1, 1, 0, 0);
  place(2, 0, 0, 0);
  place(3, 0, 0, 1);
  place(4, 0, 1, 1);
  place(5, 3, 4, 0);
  int st = 0;
  EXPECT_FLOAT_EQ(value(1, {2, 5}, st), 5.0f);
  // The angle is at the middle atom of the list: from atom 2, atom 1 lies along x and atom 3 along
  // z.
  EXPECT_FLOAT_EQ(value(2, {1, 2, 3}, st), kPi / 2);
  // Looking from atom 2 to atom 3, bond 2-1 turns clockwise onto 3-4: +90.
  EXPECT_NEAR(value(3, {1, 2, 3, 4}, st), kPi / 2, 1e-6);
  // Reversing the four atoms leaves the sign of a dihedral unchanged, and code 4 gives the same
  // value as code 3.
  EXPECT_NEAR(value(4, {4, 3, 2, 1}, st), kPi / 2, 1e-6);
  EXPECT_FLOAT_EQ(value(9, {5}, st), 3.0f);
  EXPECT_FLOAT_EQ(value(10, {5}, st), 4.0f);
  EXPECT_FLOAT_EQ(value(11, {3}, st), 1.0f);
  // These two features are read from the model's per-atom arrays, not computed from coordinates,
  // so the test sets them directly.
  mdl->cd.atmacc(4) = 37.5f;
  mdl->natngh(4) = 12;
  EXPECT_FLOAT_EQ(value(7, {4}, st), 37.5f);
  EXPECT_FLOAT_EQ(value(8, {4}, st), 12.0f);
  // Degenerate dihedral (atoms 1, 2 and 6 at the origin line): undefined.
  place(6, 2, 0, 0);
  // Atoms 1, 2 and 6 all lie on the x axis and span no plane. This is not an error, so a caller
  // has to look at the value, not the status.
  EXPECT_FLOAT_EQ(value(3, {1, 2, 6, 4}, st), -999.0f);
  EXPECT_EQ(st, 0);
}

TEST_F(FeatureTest, MinimalDistanceIgnoresOddAtomAndTakesFirstOfEqualPairs) {
  make_atoms(5);
  place(1, 0, 0, 0);
  place(2, 2, 0, 0);  // pair (1,2): 2
  place(3, 5, 0, 0);
  place(4, 7, 0, 0);     // pair (3,4): 2, same as the first
  place(5, 0.5f, 0, 0);  // trailing odd atom, 0.5 from atom 1: ignored
  int st = 0;
  const std::vector<int> atoms{1, 2, 3, 4, 5};
  const float v = value(6, atoms, st);
  EXPECT_FLOAT_EQ(v, 2.0f);
  // Filled with 9 so that an entry featder leaves unwritten would show; atoms without a share must
  // get an explicit zero.
  std::vector<float> dx(5, 9.0f), dy(5, 9.0f), dz(5, 9.0f);
  const auto h = kvltest::header1(3, 0, 6, 5, 0);
  ASSERT_EQ(kvl::featder(source(), atoms, h, &v, dx.data(), dy.data(), dz.data()), 0);
  // Pair (1,2) gives (0 - 2) / 2 = -1 and (2 - 0) / 2 = 1. The equally close pair (3,4) gets
  // nothing.
  EXPECT_EQ(dx, (std::vector<float>{-1, 1, 0, 0, 0}));
  EXPECT_EQ(dy, (std::vector<float>(5, 0.0f)));
}

// At 180 degrees the sine of the angle is zero, and the plain derivative formula divides by it.
// Only finiteness is required here, not particular numbers.
TEST_F(FeatureTest, CollinearAngleHasFiniteDerivative) {
  make_atoms(3);
  place(1, -1, 0, 0);
  place(2, 0, 0, 0);
  place(3, 2, 0, 0);
  int st = 0;
  const std::vector<int> atoms{1, 2, 3};
  const float v = value(2, atoms, st);
  EXPECT_FLOAT_EQ(v, kPi);
  float dx[3], dy[3], dz[3];
  const auto h = kvltest::header1(3, 0, 2, 3, 0);
  ASSERT_EQ(kvl::featder(source(), atoms, h, &v, dx, dy, dz), 0);
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(dx[j]) && std::isfinite(dy[j]) && std::isfinite(dz[j]));
}

// A two-dimensional restraint of 4 + 4 atoms: dimension 1 takes 8 - 4 atoms
// and the derivatives of dimension 2 land at positions 5 to 8.
TEST_F(FeatureTest, DimensionsSplitTheAtomList) {
  make_atoms(8);
  std::mt19937 rng(7);
  const std::vector<int> atoms{1, 2, 3, 4, 5, 6, 7, 8};
  // The fifth entry is the total of 8 atoms and the seventh the number of dimensions; the last
  // three describe dimension 2.
  std::vector<int32_t> h{9, 2, 3, 25, 8, 0, 2, 2, 1, 4};  // dim 2: modality 2, distance, 4 atoms
  do scatter(rng);
  while (!kvltest::well_conditioned(source(), 3, atoms));
  float v[2];
  ASSERT_EQ(kvl::feature(source(), atoms, h, v), 0);
  // The distance reads just the first two of its four atoms, numbers 5 and 6.
  const int d1[4] = {1, 2, 3, 4}, d2[2] = {5, 6};
  EXPECT_FLOAT_EQ(v[0], kvl::dihedral_of(source().xyz, d1));
  EXPECT_FLOAT_EQ(v[1], kvl::distance_idx(source().xyz, d2));
  std::vector<float> dx(8, 9.0f), dy(8, 9.0f), dz(8, 9.0f);
  ASSERT_EQ(kvl::featder(source(), atoms, h, v, dx.data(), dy.data(), dz.data()), 0);
  float ddx[2], ddy[2], ddz[2];
  kvl::ddistance(source().xyz, d2, v[1], ddx, ddy, ddz);
  // Index 4 is the first atom of dimension 2, after the four of the dihedral.
  EXPECT_FLOAT_EQ(dx[4], ddx[0]);
  EXPECT_FLOAT_EQ(dz[5], ddz[1]);
  // Atoms 7 and 8 are listed for the distance but not read by it.
  EXPECT_EQ(dx[6], 0.0f);
  EXPECT_EQ(dy[7], 0.0f);
}

TEST_F(FeatureTest, DihedralDifferenceIsNotWrappedButDeltaIs) {
  make_atoms(8);
  // Dihedral 1-2-3-4 of about 3.0 and 5-6-7-8 of about -3.0.
  auto dihedral_at = [&](int first, float phi) {
    // The middle bond runs along z and the last atom is turned by phi around it from the first, so
    // the dihedral equals phi.
    place(first, 1, 0, 0);
    place(first + 1, 0, 0, 0);
    place(first + 2, 0, 0, 1);
    place(first + 3, std::cos(phi), std::sin(phi), 1);
  };
  dihedral_at(1, 3.0f);
  dihedral_at(5, -3.0f);
  int st = 0;
  const float d = value(12, {1, 2, 3, 4, 5, 6, 7, 8}, st);
  EXPECT_NEAR(d, 6.0f, 1e-5);
  float r = 0.0f;
  EXPECT_EQ(kvl::feature_delta(3, 3.0f, -3.0f, r), 0);
  // The difference 3.0 - (-3.0) = 6.0 exceeds pi, so one turn is taken off: 6.0 - 6.2832 =
  // -0.2832. Type 12 below keeps 6.0.
  EXPECT_NEAR(r, 6.0f - 2 * kPi, 1e-5);
  EXPECT_EQ(kvl::feature_delta(12, 3.0f, -3.0f, r), 0);
  EXPECT_FLOAT_EQ(r, 6.0f);
  EXPECT_EQ(kvl::feature_delta(2, 3.1f, -3.1f, r), 0);
  EXPECT_NEAR(r, -0.0832f, 1e-4);
  // The relative form divides by the deviation: (3.0 - 2.0) / 0.5 = 2.
  EXPECT_EQ(kvl::feature_rdelta(1, 3.0f, 2.0f, 0.5f, r), 0);
  EXPECT_FLOAT_EQ(r, 2.0f);
}

TEST_F(FeatureTest, AngularTypes) {
  // Angular types are answered with -1, not 1. The status starts at 9 to prove that the call
  // resets it.
  for (int t : {2, 3, 4}) {
    int st = 9;
    EXPECT_EQ(kvl_feature_isangle(t, &st), -1) << t;
    EXPECT_EQ(st, 0);
  }
  // Codes up to 15 are accepted here even when they cannot be evaluated, such as 5 and 13.
  for (int t : {-3, 0, 1, 5, 6, 9, 12, 13, 15}) {
    int st = 9;
    EXPECT_EQ(kvl_feature_isangle(t, &st), 0) << t;
    EXPECT_EQ(st, 0);
  }
  EXPECT_TRUE(cap.lines.empty());
  int st = 0;
  // One past the last registered user feature, so the check holds however many are registered.
  const int unregistered = kvl::kFirstUserFeature + kvl::user_feature_count();
  for (int t : {16, 49, unregistered}) {
    EXPECT_EQ(kvl_feature_isangle(t, &st), 0);
    EXPECT_EQ(st, 1);
    EXPECT_TRUE(logged("Feature type " + std::to_string(t) + " out of range")) << t;
  }
  EXPECT_EQ(kvl::error_code(), 6);
  float r = 0.0f;
  EXPECT_EQ(kvl::feature_delta(20, 1.0f, 0.0f, r), 1);
}

TEST_F(FeatureTest, AngleDeltaPairs) {
  const float a[2] = {3.1f, 1.0f}, b[2] = {-3.1f, -999.0f}, sd[2] = {0.5f, 1.0f};
  float r[2];
  kvl::angle_delta2(a, b, r);
  EXPECT_NEAR(r[0], -0.0832f, 1e-4);
  kvl::angle_rdelta2u(a, b, sd, r);
  EXPECT_NEAR(r[0], -0.0832f / 0.5f, 2e-4);
  // An undefined operand, here b[1], makes the result -999 instead of (1 - (-999)) / 1 = 1000.
  EXPECT_FLOAT_EQ(r[1], -999.0f);
}

TEST_F(FeatureTest, FailuresAreReportedWithAStatus) {
  make_atoms(4);
  std::mt19937 rng(3);
  scatter(rng);
  int st = 0;
  // The reserved code 5.
  value(5, {1, 2}, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("feature_202E>.*cannot be evaluated"));
  float d[2];
  const auto h5 = kvltest::header1(3, 0, 5, 2, 0);
  const float v = 1.0f;
  const std::vector<int> a12{1, 2};
  EXPECT_EQ(kvl::featder(source(), a12, h5, &v, d, d, d), 1);
  EXPECT_TRUE(logged("featder_202E>.*cannot be evaluated"));
  // Unregistered codes.
  value(13, {1}, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Feature type 13 out of range"));
  // Atoms outside the model, in any position of the list.
  value(1, {1, 5}, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Index out of range.* 5 +1 +4"));
  // The distance needs only atoms 1 and 2, yet the invalid third entry still fails the call.
  value(1, {1, 2, 0}, st);
  EXPECT_EQ(st, 1);
  // Too few atoms for the feature.
  value(3, {1, 2, 3}, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Feature type 3 needs 4 atoms; 3 given"));
  // A header whose dimensions claim more atoms than the restraint has.
  std::vector<int32_t> h{3, 0, 1, 1, 4, 0, 2, 0, 1, 5};
  const std::vector<int> a4{1, 2, 3, 4};
  float vals[2];
  // Dimension 2 claims 5 of the 4 atoms, which would leave -1 for dimension 1.
  EXPECT_EQ(kvl::feature(source(), a4, h, vals), 1);
  // Announces two dimensions but ends before the three entries of the second.
  std::vector<int32_t> short_header{3, 0, 1, 1, 2, 0, 2};
  EXPECT_EQ(kvl::feature(source(), a12, short_header, vals), 1);
}

// Atoms 2 and 3 coincide, so the central bond has no direction to turn about. The derivative
// reports a failure and logs both atom numbers.
TEST_F(FeatureTest, DegenerateCentralBondFailsTheDerivative) {
  make_atoms(4);
  place(1, 1, 0, 0);
  place(2, 0, 0, 0);
  place(3, 0, 0, 0);
  place(4, 0, 1, 1);
  float dx[4], dy[4], dz[4];
  const int a[4] = {1, 2, 3, 4};
  EXPECT_EQ(kvl::ddihedral(source().xyz, a, dx, dy, dz), 1);
  EXPECT_TRUE(logged("Degenerate central bond.* 2 +3"));
}

// The exports evaluate one dimension over the model's atoms.
TEST_F(FeatureTest, ExportsEvaluateOneFeature) {
  make_atoms(3);
  place(1, 0, 0, 0);
  place(2, 3, 0, 0);
  place(3, 3, 4, 0);
  int st = 9;
  const int atoms[2] = {1, 3};
  EXPECT_FLOAT_EQ(kvl_feature_eval(reinterpret_cast<kvl_model *>(mdl.get()), atoms, 2, 1, &st), 5.0f);
  EXPECT_EQ(st, 0);
  float dx[2], dy[2], dz[2];
  // The distance is passed in, not recomputed: the x derivative of atom 1 is (0 - 3) / 5 = -0.6.
  kvl_feature_deriv(reinterpret_cast<kvl_model *>(mdl.get()), atoms, 2, 1, 5.0f, dx, dy, dz, &st);
  EXPECT_EQ(st, 0);
  EXPECT_FLOAT_EQ(dx[0], -0.6f);
  EXPECT_FLOAT_EQ(dy[0], -0.8f);
  EXPECT_FLOAT_EQ(dy[1], 0.8f);
  // The export takes the feature type after the two values, whereas kvl::feature_delta takes it
  // first.
  EXPECT_NEAR(kvl_feature_delta(3.1f, -3.1f, 3, &st), -0.0832f, 1e-4);
  EXPECT_EQ(st, 0);
  const int bad[2] = {1, 4};
  kvl_feature_eval(reinterpret_cast<kvl_model *>(mdl.get()), bad, 2, 1, &st);
  EXPECT_EQ(st, 1);
  // A null model must give a status, not a crash.
  kvl_feature_eval(nullptr, atoms, 2, 1, &st);
  EXPECT_EQ(st, 1);
}

}  // namespace
