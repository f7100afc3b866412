/*
 * Checks the energy sum and its gradient against values worked out by hand, against finite
 * differences, and against a model rebuilt from a restraints file. Most cases start from one
 * Gaussian restraint between two atoms, then disturb one input and evaluate again through the
 * fixture's eval. Small callback terms with known energies stand beside the restraints to test
 * scaling, failure handling and release. The later cases drive the pair list through its stamps
 * and replaceable hooks. Terms, hooks and attached data that point to a test's locals are taken
 * out again before the test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "objects/density.h"
#include "objfunc_fixture.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_forms/user_extensions.h"
#include "restraints/restraints_file.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

using kvltest::close_derivative;
using kvltest::ObjectiveTest;

constexpr float K = kvl::kEnergyFactor;

// The error comes back as a copy owned by the caller, hence the free; 0 stands for no error.
int last_error_kind() {
  GError *e = kvl::last_error_copy();
  const int code = e ? e->code : 0;
  if (e) g_error_free(e);
  return code;
}

// Two atoms 2 apart on the x axis, held by a Gaussian of mean 1 and deviation 0.5 in group 9.
// prepare has already run when a test body starts, so a test that changes what the preparation
// reads must call it again.
class ObjfuncTwoAtoms : public ObjectiveTest {
 public:
  void SetUp() override {
    ObjectiveTest::SetUp();
    make_atoms(2);
    place(1, 0.0f, 0.0f, 0.0f);
    place(2, 2.0f, 0.0f, 0.0f);
    add(kvl::FORM_GAUSSIAN, 9, 1, {1, 2}, {1.0f, 0.5f});
    ASSERT_EQ(prepare(), 0);
  }
};

TEST_F(ObjfuncTwoAtoms, GaussianValueGradientAndPerType) {
  // The filling of 7 shows that the evaluation clears the array first; otherwise the entries would
  // not add up to the total below.
  std::vector<float> per_type(kvltest::kTestPhysTypes, 7.0f);
  int status = -1;
  const float e = eval(true, status, per_type);
  ASSERT_EQ(status, 0);
  // z = (2 - 1) / 0.5 = 2: E = 0.5 z^2 K.
  EXPECT_NEAR(e, 2.0f * K, 1e-6f);
  EXPECT_NEAR(per_type[8], e, 1e-6f);
  EXPECT_FLOAT_EQ(std::accumulate(per_type.begin(), per_type.end(), 0.0f), e);
  // dE/dd = K z / sd along the bond.
  EXPECT_NEAR(grad_of(2, 0), 4.0f * K, 1e-5f);
  // The bond pulls both atoms equally, so the gradient on atom 1 is the negative of that on atom
  // 2.
  EXPECT_NEAR(grad_of(1, 0), -4.0f * K, 1e-5f);
  EXPECT_FLOAT_EQ(grad_of(2, 1), 0.0f);

  // Halving the scale of type 9 turns 2 K into K.
  scale[8] = 0.5f;
  EXPECT_NEAR(eval(false, status), K, 1e-6f);
}

TEST_F(ObjfuncTwoAtoms, InfiniteCoordinateFailsWithoutEvaluating) {
  // A marker in the gradient: it survives only if the coordinate check comes before the gradient
  // is cleared or added to.
  mdl->dvx(1) = 3.0f;
  mdl->cd.x(2) = std::numeric_limits<float>::infinity();
  int status = 0;
  // A failed evaluation returns exactly -999, with the cause in status and the last error.
  EXPECT_EQ(eval(true, status), -999.0f);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_kind(), kvl::OverflowError);
  EXPECT_EQ(mdl->dvx(1), 3.0f);  // nothing evaluated
}

TEST_F(ObjfuncTwoAtoms, DerivativesOffLeaveTheGradient) {
  mdl->dvx(1) = 5.0f;
  mdl->dvz(2) = -1.0f;
  int status = 1;
  eval(false, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mdl->dvx(1), 5.0f);
  EXPECT_EQ(mdl->dvz(2), -1.0f);
}

TEST_F(ObjfuncTwoAtoms, PickedEntryOutOfRange) {
  // The picked list holds restraint numbers counted from 1, so 0 is just below the range. It is
  // written after prepare, so the evaluation itself has to notice it.
  mdl->restraints.indcsr(1) = 0;
  int status = 0;
  eval(false, status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(logged("Picked restraint out of range"));
}

TEST_F(ObjfuncTwoAtoms, NoPickedRestraintGivesZero) {
  mdl->restraints.npicked = 0;
  // An empty pick is only worth a warning: both the preparation and the evaluation succeed.
  ASSERT_EQ(prepare(), 0);
  EXPECT_TRUE(logged("No restraints picked"));
  int status = 1;
  EXPECT_EQ(eval(true, status), 0.0f);
  EXPECT_EQ(status, 0);
}

// Energy terms that give a fixed energy, or count their releases.
struct TermData {
  float energy = 0.0f;
  float grad = 0.0f;
  // Read only by release_term, so terms inserted without a release function may leave it null.
  std::vector<int> *released = nullptr;
  int id = 0;
};
// Writes the unscaled energy; the evaluation applies the scale of the term's type afterwards. The
// gradient is written only when deriv is set.
int fixed_term(void *data, kvl_model *, int deriv, const int *, int natoms, float *e, float *dx, float *, float *,
               kvl_energy_report *, kvl_energy_data *, kvl_libraries *) {
  const auto *t = static_cast<TermData *>(data);
  *e = t->energy;
  if (deriv)
    for (int k = 0; k < natoms; ++k) dx[k] = t->grad;
  return 0;
}
// A consistent term: 0.1 times the sum of the listed atoms' x shifts from
// the reference positions given as its data.
int sumx_term(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *e, float *dx, float *dy,
              float *dz, kvl_energy_report *, kvl_energy_data *, kvl_libraries *) {
  // The C handle is the C++ model under another type, which gives the callback direct access to
  // the coordinates.
  const kvl::model &m = *reinterpret_cast<kvl::model *>(mdl);
  const auto &ref = *static_cast<std::vector<float> *>(data);
  *e = 0.0f;
  // The listed atom numbers start at 1 while ref starts at 0, hence the shift by one in the index.
  for (int k = 0; k < natoms; ++k) {
    *e += 0.1f * (m.cd.x(atoms[k]) - ref[static_cast<size_t>(atoms[k] - 1)]);
    // The energy is linear in x, so its slope is 0.1 for each listed atom wherever the atoms
    // stand.
    if (deriv) dx[k] = 0.1f, dy[k] = dz[k] = 0.0f;
  }
  return 0;
}
void release_term(void *data) {
  auto *t = static_cast<TermData *>(data);
  t->released->push_back(t->id);
}

TEST_F(ObjfuncTwoAtoms, NonFiniteEnergyOrGradientIsAFailure) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A bad energy must be caught with and without derivatives, and a bad gradient even when the
  // energy is finite.
  struct Case {
    float energy, grad;
    bool deriv;
  } cases[] = {{nan, 0.0f, false}, {std::numeric_limits<float>::infinity(), 0.0f, true}, {0.0f, nan, true}};
  for (const Case &c : cases) {
    TermData t{c.energy, c.grad};
    kvl::energy_term_insert(*ed, 0, fixed_term, nullptr, &t, 0.0f, 20);
    int status = 0;
    eval(c.deriv, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(last_error_kind(), kvl::OverflowError);
    // The term keeps the address of t, which dies with this pass, and the next pass inserts at
    // position 0 again.
    ASSERT_EQ(kvl::energy_term_delete(*ed, 0), 0);
  }
}

TEST_F(ObjfuncTwoAtoms, EnergyTermAddsToItsType) {
  TermData t{1.5f, 0.25f};
  kvl::energy_term_insert(*ed, 0, fixed_term, nullptr, &t, 0.0f, 20);
  // Doubles type 20: the term's energy becomes 2 * 1.5 = 3 and its x gradient 2 * 0.25 = 0.5, both
  // added to what the Gaussian gives.
  scale[19] = 2.0f;
  std::vector<float> per_type(kvltest::kTestPhysTypes);
  int status = 1;
  const float e = eval(true, status, per_type);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(e, 2.0f * K + 3.0f, 1e-5f);
  EXPECT_NEAR(per_type[19], 3.0f, 1e-6f);
  EXPECT_NEAR(grad_of(2, 0), 4.0f * K + 0.5f, 1e-5f);
  kvl::energy_term_delete(*ed, 0);
}

TEST_F(ObjfuncTwoAtoms, AttachedDataWithoutTheirTermOrMapFails) {
  kvl::saxsdata_node node;
  // Attached data that no installed term handles must make the evaluation fail instead of being
  // skipped in silence.
  ed->saxs = &node;
  int status = 0;
  eval(false, status);
  EXPECT_EQ(status, 1);
  ed->saxs = nullptr;

  // The density term is installed; a density without a map fails its preparation.
  auto den = kvl::new_density();
  // The pointer does not own the density; den does, so it is cleared before den goes out of scope.
  ed->density = den.get();
  EXPECT_EQ(prepare(), 1);
  EXPECT_TRUE(logged("holds no map"));
  eval(false, status);
  EXPECT_EQ(status, 1);
  ed->density = nullptr;
}

TEST_F(ObjectiveTest, FreeingEnergyDataReleasesEachTermOnceInOrder) {
  std::vector<int> released;
  TermData a{0.0f, 0.0f, &released, 1}, b{0.0f, 0.0f, &released, 2};
  kvl::energy_term_insert(*ed, 0, fixed_term, release_term, &a, 0.0f, 20);
  kvl::energy_term_insert(*ed, 1, fixed_term, release_term, &b, 0.0f, 20);
  // release() gives up the fixture's ownership, so the data are not freed a second time when the
  // fixture is destroyed.
  kvl::free_energy_data(ed.release());
  EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

// Symmetry: pairs of a segment are held to the same distance in both copies.
TEST_F(ObjectiveTest, SymmetryTermValueScaleAndGradient) {
  // Atoms 1 and 2 are 1.5 apart and their copies 3 and 4 are sqrt(2.5^2 + 0.5^2) = 2.5495 apart,
  // so the squared difference is about 1.1015.
  make_atoms(4);
  place(1, 0, 0, 0);
  place(2, 1.5f, 0, 0);
  place(3, 5, 0, 0);
  place(4, 5, 2.5f, 0.5f);
  kvl::symmetry &s = mdl->symmetry;
  s.nsegsym = s.maxsegsym = 1;
  s.natmsym = s.maxatmsym = 2;
  kvl::resize_1d(s.isegsym, 1, 1, false, "test", "isegsym");
  kvl::resize_1d(s.iatsym1, 1, 2, false, "test", "iatsym1");
  kvl::resize_1d(s.iatsym2, 1, 2, false, "test", "iatsym2");
  kvl::resize_1d(s.wghsym, 1, 2, false, "test", "wghsym");
  s.isegsym(1) = 1;
  s.iatsym1(1) = 1, s.iatsym1(2) = 2, s.iatsym2(1) = 3, s.iatsym2(2) = 4;
  // The two weights multiply to 1, which is why the expected energy carries no weight factor.
  s.wghsym(1) = 2.0f, s.wghsym(2) = 0.5f;
  ASSERT_EQ(prepare(), 0);
  const float d2 = std::sqrt(2.5f * 2.5f + 0.25f);
  int status = 1;
  std::vector<float> per_type(kvltest::kTestPhysTypes);
  EXPECT_NEAR(eval(true, status, per_type), (1.5f - d2) * (1.5f - d2), 1e-5f);
  EXPECT_NEAR(per_type[38], (1.5f - d2) * (1.5f - d2), 1e-5f);
  for (int a = 1; a <= 4; ++a)
    for (int c = 0; c < 3; ++c) {
      int st = 0;
      // Moves one coordinate by a small step and evaluates the energy alone, giving a slope that
      // does not depend on the derivative code.
      const float numeric = central(
          a, c, [&] { return eval(false, st); }, 1e-3f);
      eval(true, st);
      EXPECT_TRUE(close_derivative(grad_of(a, c), numeric)) << "atom " << a << " axis " << c;
    }
  // With type 39 scaled to zero and no restraints, nothing is left. The gradient of atom 1 was not
  // zero before, so this also shows that it is reset.
  scale[38] = 0.0f;
  EXPECT_EQ(eval(true, status), 0.0f);
  EXPECT_EQ(grad_of(1, 0), 0.0f);
}

// The gradient of the whole objective on a real structure with restraints of
// several forms, a pseudo atom, the symmetry term and an energy term.
TEST_F(ObjectiveTest, RealModelGradientMatchesFiniteDifferences) {
  read_structure("1A8O.pdb.gz");
  ASSERT_GT(mdl->cd.natm, 100);
  // A fixed seed draws the same atom pairs in each run.
  std::mt19937 rng(7);
  const int n = 60;
  auto pick = [&] { return static_cast<int32_t>(rng() % n) + 1; };
  auto dist = [&](int a, int b) {
    const float dx = mdl->cd.x(a) - mdl->cd.x(b), dy = mdl->cd.y(a) - mdl->cd.y(b), dz = mdl->cd.z(a) - mdl->cd.z(b);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (int k = 0; k < 12; ++k) {
    const int a = pick(), b = pick();
    // Both draws may give the same atom, and a zero distance has no direction to differentiate
    // along.
    if (a == b) continue;
    const float d = dist(a, b);
    // The targets are set off from the present distance d so that the terms pull: the mean is 0.7
    // above d, the lower bound 0.5 above it and the upper bound 0.5 below it.
    add(kvl::FORM_GAUSSIAN, 9, 1, {a, b}, {d + 0.7f, 0.6f});
    add(kvl::FORM_LOWER_BOUND, 1, 1, {a, b}, {d + 0.5f, 0.3f});
    add(kvl::FORM_UPPER_BOUND, 2, 1, {a, b}, {d - 0.5f, 0.4f});
    // Modality 2 takes six parameters, three for each component, and the two target distances lie
    // on either side of d.
    add(kvl::FORM_MULTI_GAUSSIAN, 3, 1, {a, b}, {0.3f, 0.7f, d - 0.4f, d + 0.6f, 0.5f, 0.8f}, 2);
  }
  // Angles and dihedrals where single-precision differences are reliable.
  int angular = 0;
  for (int a = 1; a + 3 <= n; ++a) {
    const int q[4] = {a, a + 1, a + 2, a + 3};
    if (kvltest::well_conditioned(source(), 4, q, 4)) {
      add(kvl::FORM_COSINE, 4, 4, {a, a + 1, a + 2, a + 3}, {1.2f, 3.0f});
      add(kvl::FORM_GAUSSIAN, 2, 2, {a, a + 1, a + 2}, {1.7f, 0.2f});
      ++angular;
    }
  }
  // Guards against the filter above rejecting nearly all candidates, which would leave the angular
  // forms untested.
  ASSERT_GT(angular, 5);
  const int32_t centroid[3] = {3, 4, 5};
  const int p = kvl::kvl_pseudo_atom_append_f(*mdl, 1, centroid);
  ASSERT_GT(p, 0);
  // Ties the pseudo atom to atom 20. Its gradient has to reach atoms 3, 4 and 5, and atom 4 is
  // among those compared below.
  add(kvl::FORM_GAUSSIAN, 9, 1, {p, 20}, {4.0f, 0.7f});
  // Copied after the pseudo atom is appended, because sumx_term looks up a reference for each atom
  // number it is handed.
  std::vector<float> ref(mdl->cd.x.data(), mdl->cd.x.data() + mdl->cd.natm2);
  kvl::energy_term_insert(*ed, 0, sumx_term, nullptr, &ref, 0.0f, 21);
  ASSERT_EQ(prepare(), 0);

  int status = 1;
  const float e = eval(true, status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(e, 0.0f);
  // One derivative evaluation at the undisturbed coordinates serves all comparisons, so it is
  // stored before any atom is moved.
  std::vector<float> g[3];
  for (int a = 1; a <= n; ++a)
    for (int c = 0; c < 3; ++c) g[c].push_back(grad_of(a, c));
  // Every third atom is enough: 1, 4, ... 58 makes 20 atoms and 60 slopes, each needing energy
  // evaluations of the whole model.
  for (int a = 1; a <= n; a += 3)
    for (int c = 0; c < 3; ++c) {
      int st = 0;
      const float numeric = central(
          a, c, [&] { return eval(false, st); }, 2e-3f);
      EXPECT_TRUE(close_derivative(g[c][static_cast<size_t>(a - 1)], numeric, 5e-3f, 2e-2f))
          << "atom " << a << " axis " << c;
    }
  kvl::energy_term_delete(*ed, 0);
}

// The restraints file keeps everything the objective function reads: a model
// read back from it gives the same value and gradient.
TEST_F(ObjectiveTest, RestraintsFileRoundTripKeepsValueAndGradient) {
  read_structure("1A8O.pdb.gz");
  const int n = 40;
  for (int a = 1; a + 5 <= n; a += 2) {
    // The deviation is tiny on purpose: a file that kept four decimals would write 0.00004 as
    // 0.0000 and change the energy completely.
    add(kvl::FORM_GAUSSIAN, 9, 1, {a, a + 5}, {6.0f, 0.00004f});
    add(kvl::FORM_LOWER_BOUND, 1, 1, {a, a + 3}, {4.5f, 0.3f});
    add(kvl::FORM_MULTI_GAUSSIAN, 3, 1, {a, a + 4}, {0.3f, 0.7f, 5.0f, 6.5f, 0.5f, 0.8f}, 2);
    add(kvl::FORM_COSINE, 4, 4, {a, a + 1, a + 2, a + 3}, {1.2f, 3.0f});
  }
  const int32_t centroid[3] = {3, 4, 5};
  const int p = kvl::kvl_pseudo_atom_append_f(*mdl, 1, centroid);
  ASSERT_GT(p, 0);
  add(kvl::FORM_GAUSSIAN, 9, 1, {p, 20}, {4.0f, 0.7f});
  ASSERT_EQ(prepare(), 0);
  int status = 1;
  const float e1 = eval(true, status);
  ASSERT_EQ(status, 0);
  std::vector<float> g1;
  for (int a = 1; a <= n; ++a)
    for (int c = 0; c < 3; ++c) g1.push_back(grad_of(a, c));

  kvltest::TempDir tmp;
  const std::string path = tmp.path("model.rsr");
  kvl::FileHandle *out = kvl::file_open(path, "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(kvl::write_restraints_file(out, *mdl), 0);
  int flag = 0;
  kvl::file_close(out, flag);
  // Buffered output may fail only when the file is closed, so the flag is checked before the file
  // is read back.
  ASSERT_EQ(flag, 0);

  read_structure("1A8O.pdb.gz");                                   // a fresh model of the same atoms
  ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0);  // the reader checks form codes
  kvl::FileHandle *in = kvl::file_open(path, "r");
  ASSERT_NE(in, nullptr);
  kvltest::LogCapture cap;
  // The pseudo atom is not appended again by hand, so the reader must restore it along with the
  // restraints for the energies to agree.
  ASSERT_EQ(kvl::rdcsrs(in, *mdl), 0) << cap.text();
  kvl::file_close(in, flag);
  ASSERT_EQ(prepare(), 0);
  const float e2 = eval(true, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(e2, e1);
  std::vector<float> g2;
  for (int a = 1; a <= n; ++a)
    for (int c = 0; c < 3; ++c) g2.push_back(grad_of(a, c));
  // The tolerance grows with the gradient, since the very narrow Gaussians give huge components
  // whose absolute error is large too.
  for (size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g2[k], g1[k], 1e-3f * (1.0f + std::fabs(g1[k]))) << k;
}

// Pair-list stamps: an evaluation of another caller in between restores the
// caller's residue span range and forces a rebuild.
TEST_F(ObjfuncTwoAtoms, AlternatingCallersRestoreTheirRange) {
  ed->dynamic_pairs = true;
  ed->update_dynamic = 0.5f;
  ASSERT_EQ(prepare(), 0);
  kvl::restraints &r = mdl->restraints;
  int32_t range_a[2] = {0, 5}, range_b[2] = {2, 99};
  // Each caller keeps its own copy of the stamp, which an evaluation brings up to date. A copy
  // that differs from the model's tells the caller that someone else has rebuilt the list since.
  int32_t stamp_a = r.apairs_stamp, stamp_b = r.apairs_stamp;
  int status = 1;
  const kvl::EvalInputs in = inputs();
  kvl::objective_function(false, false, {}, in, range_a, stamp_a, status);  // first: forced rebuild
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], 1);
  // Same caller, same range and unmoved atoms: the list is kept.
  kvl::objective_function(false, false, {}, in, range_a, stamp_a, status);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_KEPT], 1);

  // Caller B's stamp is now out of date, so its own range goes into the model and the list is
  // rebuilt.
  kvl::objective_function(false, false, {}, in, range_b, stamp_b, status);
  EXPECT_EQ(r.residue_span_range[0], 2);
  EXPECT_EQ(r.residue_span_range[1], 99);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], 2);
  // A's stamp is stale after B's rebuild, so its upper limit 5 replaces 99 and a third build
  // follows, although no atom has moved.
  kvl::objective_function(false, false, {}, in, range_a, stamp_a, status);
  EXPECT_EQ(r.residue_span_range[1], 5);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], 3);
  EXPECT_EQ(stamp_a, r.apairs_stamp);
}

TEST_F(ObjfuncTwoAtoms, DynamicHooksContributeOncePerPair) {
  ed->dynamic_pairs = true;
  ASSERT_EQ(prepare(), 0);
  kvl::DynamicTermHooks &h = kvl::dynamic_term_hooks();
  // The hooks are shared by the whole process, so the originals are saved before fakes take their
  // place.
  const kvl::DynamicTermHooks saved = h;
  // Builds a list of exactly one pair, atoms 1 and 2, so the expected extra energy is a single
  // 0.25.
  h.build_pairs = [](const kvl::EvalInputs &in) {
    kvl::restraints &r = in.mdl->restraints;
    kvl::resize_2d(r.iapairs, 1, 2, 1, 1, false, "test", "iapairs");
    r.iapairs(1, 1) = 1, r.iapairs(2, 1) = 2;
    r.napairs = 1;
    return 0;
  };
  h.pair_energy = [](bool, int, const kvl::EvalInputs &, std::span<float> per_type, int &status) {
    status = 0;
    // The span is empty when no per-type output is wanted, so it is tested before entry 4 is
    // touched.
    if (!per_type.empty()) per_type[4] += 0.25f;
    return 0.25f;
  };
  std::vector<float> per_type(kvltest::kTestPhysTypes);
  int status = 1;
  const float e = eval(false, status, per_type);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and would keep
  // the fakes installed.
  h = saved;
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(e, 2.0f * K + 0.25f, 1e-6f);
  EXPECT_FLOAT_EQ(per_type[4], 0.25f);
}

TEST(ObjfuncChecks, SelectionRestraintAndSwitchWarnings) {
  // This test has no fixture, so it starts the library itself.
  kvltest::start_energy();
  kvltest::LogCapture cap;
  // Either count being above zero is enough; only when both are zero is the model reported as
  // empty.
  EXPECT_EQ(kvl::check_sel_atoms(3, 0, "preppdf"), 0);
  EXPECT_EQ(kvl::check_sel_atoms(0, 5, "preppdf"), 0);
  EXPECT_EQ(kvl::check_sel_atoms(0, 0, "preppdf"), 1);
  EXPECT_NE(cap.text().find("Model has no atoms"), std::string::npos);
  // With all three flags on, each of the three possible pairs must be reported, not just the
  // first.
  kvl::check_dyn_flags(true, true, true, "preppdf");
  for (const char *t : {"DYNAMIC_SPHERE and DYNAMIC_LENNARD", "DYNAMIC_SPHERE and DYNAMIC_KORVANEL",
                        "DYNAMIC_LENNARD and DYNAMIC_KORVANEL"})
    EXPECT_NE(cap.text().find(t), std::string::npos) << t;
  kvl::warn_no_restraints(0, 0, "preppdf");
  // The line end in the search text tells this message apart from "No restraints picked".
  EXPECT_NE(cap.text().find("No restraints\n"), std::string::npos);
}

}  // namespace
