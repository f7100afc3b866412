// Pseudo atoms: positions of the seven kinds, appending and reading back,
// refused definitions, and the gradient passed to the defining atoms,
// checked against finite differences of the defining atoms' coordinates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <vector>

#include "objects/model.h"
#include "objects/registry.h"
#include "restraint_store/pseudo_atoms.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"

namespace kvltest {
namespace {

// Runs pseudo atoms through their whole course: an append checks the definition and gives the
// point the next atom index, update_pseudo_atoms places it from its defining atoms, and dpseudo
// adds its gradient to theirs. The order matters, as the update also fills the work store, so the
// tests run an update before dpseudo. Reported errors are looked up by tag in the captured log.
class PseudoAtoms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message library has to be loaded before a test provokes an error, since the tests search
    // the log for tags such as _235E>.
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::reset_registries();
  }
  // A model of the given real atoms.
  std::unique_ptr<kvl::model> atoms_model(const std::vector<std::array<float, 3>> &xyz) {
    auto m = kvl::new_model();
    // natm counts the real atoms and natm2 the real and pseudo atoms together, so they start
    // equal. Both are set before amaxmodel, and the coordinates are written after it.
    m->cd.natm = m->cd.natm2 = static_cast<int>(xyz.size());
    kvl::amaxmodel(*m);
    for (size_t k = 0; k < xyz.size(); ++k) {
      const int a = static_cast<int>(k) + 1;
      m->cd.x(a) = xyz[k][0];
      m->cd.y(a) = xyz[k][1];
      m->cd.z(a) = xyz[k][2];
      // Giving each atom a residue of its own makes it visible which defining atom a pseudo atom
      // takes its residue from.
      m->cd.iresatm(a) = a;
    }
    return m;
  }
  static std::array<double, 3> position(const kvl::model &m, int a) { return {m.cd.x(a), m.cd.y(a), m.cd.z(a)}; }
  bool wrote(const char *tag) const { return cap.contains(tag); }
  LogCapture cap;
};

TEST_F(PseudoAtoms, KindsPlaceTheirPoints) {
  auto m = atoms_model({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}});
  const int32_t centre[4] = {1, 2, 3, 4}, pair[2] = {5, 1}, plane[3] = {1, 6, 7};
  // The return value is the atom index of the new point. Seven real atoms come first, so the four
  // appends give 8 to 11.
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 1, centre), 8);
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 6, pair), 9);
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 3, plane), 10);
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 7, plane), 11);
  EXPECT_EQ(m->cd.natm2, 11);
  ASSERT_EQ(kvl::update_pseudo_atoms(*m), 0) << cap.text();
  const auto c = position(*m, 8), s = position(*m, 9), p = position(*m, 10), q = position(*m, 11);
  EXPECT_NEAR(c[0], 0.5, 1e-7);
  EXPECT_NEAR(c[1], 0.5, 1e-7);
  EXPECT_NEAR(c[2], 0.5, 1e-7);
  // Atom 5 lies at x = 1 and atom 1 at the origin; the kind 6 point falls on their line, beyond
  // atom 5.
  EXPECT_NEAR(s[0], 1.33333334, 1e-7);
  EXPECT_EQ(s[1], 0.0);
  // Atom 1 has its neighbours at (-1, 0, 0) and (0, -1, 0). Kind 3 points away from both, one unit
  // along (1, 1, 0) / sqrt(2), and kind 7 points the opposite way, between them.
  EXPECT_NEAR(p[0], 0.70710678, 1e-7);
  EXPECT_NEAR(p[1], 0.70710678, 1e-7);
  EXPECT_NEAR(q[0], -1.0758121 * 0.70710678, 1e-6);
  // The work store holds s and |s| of each directed kind.
  EXPECT_EQ(m->pseudo_atoms.npsdsv, 12);

  // A gradient (4, 4, 4) on the centroid adds (1, 1, 1) to each atom.
  m->dvx(8) = m->dvy(8) = m->dvz(8) = 4.0f;
  kvl::dpseudo(*m);
  for (int a = 1; a <= 4; ++a) EXPECT_FLOAT_EQ(m->dvx(a), a == 1 ? 1.0f : 1.0f) << a;
  EXPECT_FLOAT_EQ(m->dvz(4), 1.0f);
  EXPECT_FLOAT_EQ(m->dvx(8), 4.0f);  // kept on the pseudo atom
}

// Every kind with generic defining atoms: the analytic gradient of
// E = |p - t|^2 passed back from the pseudo atom p matches central
// differences of E over every coordinate of every defining atom.
TEST_F(PseudoAtoms, GradientPassedBackMatchesFiniteDifferences) {
  const std::vector<std::array<float, 3>> xyz = {
      {0.31f, -0.42f, 0.17f}, {1.62f, 0.35f, -0.28f}, {-0.55f, 1.38f, 0.61f}, {0.12f, -0.27f, 1.71f}};
  const std::array<double, 3> target = {2.1, -1.3, 0.7};
  // Row kind - 1 lists the defining atoms of a kind: four for kinds 1 and 2, two for kind 6 and
  // three for the rest.
  const std::vector<std::vector<int32_t>> defining = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3}, {1, 2, 3},
                                                      {1, 2, 3},    {1, 2},       {1, 2, 3}};
  for (int kind = 1; kind <= 7; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    auto m = atoms_model(xyz);
    const std::vector<int32_t> &atoms = defining[static_cast<size_t>(kind - 1)];
    const int p = kvl::kvl_pseudo_atom_append_f(*m, kind, atoms);
    ASSERT_EQ(p, 5) << cap.text();
    // The update comes first on each call, so that a shifted defining atom moves the pseudo atom
    // before the energy is measured.
    auto energy = [&]() {
      EXPECT_EQ(kvl::update_pseudo_atoms(*m), 0);
      const auto r = position(*m, p);
      double e = 0;
      for (int d = 0; d < 3; ++d)
        e += (r[static_cast<size_t>(d)] - target[static_cast<size_t>(d)]) *
             (r[static_cast<size_t>(d)] - target[static_cast<size_t>(d)]);
      return e;
    };
    // Places the point for the reading of r below and fills the work store that belongs to the
    // unshifted coordinates.
    energy();
    const auto r = position(*m, p);
    // dpseudo adds to what the defining atoms already hold, so their gradients must start at zero.
    for (int a = 1; a <= 5; ++a) m->dvx(a) = m->dvy(a) = m->dvz(a) = 0.0f;
    // The derivative of |p - t|^2 with respect to p is 2 (p - t).
    m->dvx(p) = static_cast<float>(2 * (r[0] - target[0]));
    m->dvy(p) = static_cast<float>(2 * (r[1] - target[1]));
    m->dvz(p) = static_cast<float>(2 * (r[2] - target[2]));
    kvl::dpseudo(*m);

    const double h = 1e-3;
    for (const int32_t a : atoms) {
      kvl::array_field<float, 1> *coord[3] = {&m->cd.x, &m->cd.y, &m->cd.z};
      const float analytic[3] = {m->dvx(a), m->dvy(a), m->dvz(a)};
      for (int d = 0; d < 3; ++d) {
        float &c = (*coord[d])(a);
        const float saved = c;
        c = static_cast<float>(saved + h);
        const double up = energy();
        c = static_cast<float>(saved - h);
        const double down = energy();
        // The saved value is put back rather than h added again, because float rounding would let
        // the atom drift from one axis to the next.
        c = saved;
        const double numeric = (up - down) / (2 * h);
        // Float coordinates are rounded by about 1e-7, and dividing by 2h = 2e-3 raises that to
        // about 1e-4 in the difference. The tolerance leaves room for this and scales with
        // gradients above 1.
        EXPECT_NEAR(analytic[d], numeric, 2e-3 * std::max(1.0, std::fabs(numeric))) << "atom " << a << " axis " << d;
      }
    }
  }
}

TEST_F(PseudoAtoms, DefinitionsAreCheckedWhenAppended) {
  auto m = atoms_model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  struct refused {
    int kind;
    std::vector<int32_t> atoms;
    const char *message;
  };
  const std::vector<refused> cases = {
      {0, {1, 2}, "_235E>"}, {8, {1, 2, 3}, "_235E>"}, {2, {1, 2, 3}, "_235E>"}, {6, {1, 2, 3}, "_235E>"},
      {1, {}, "_235E>"},     {3, {1, 2, 5}, "_596E>"}, {1, {0}, "_596E>"},
  };
  for (const refused &c : cases) {
    cap.lines.clear();
    // Atom indices start at 1, so a return of 0 can stand for a refused definition.
    EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, c.kind, c.atoms), 0);
    EXPECT_TRUE(wrote(c.message)) << cap.text();
  }
  EXPECT_EQ(m->pseudo_atoms.npsd, 0);
  EXPECT_EQ(m->cd.natm2, 4);

  // A pseudo atom cannot be defined by another.
  const int32_t two[2] = {1, 2};
  ASSERT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 6, two), 5);
  // Atom 5 now exists within natm2, but a defining atom has to be a real one, at most natm.
  const int32_t chained[2] = {5, 1};
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 6, chained), 0);
}

TEST_F(PseudoAtoms, AppendGetAndUpdateByIndex) {
  std::vector<std::array<float, 3>> xyz(100);
  for (int k = 0; k < 100; ++k) xyz[static_cast<size_t>(k)] = {static_cast<float>(k), 0.5f * k, 0};
  auto m = atoms_model(xyz);
  const int32_t first[3] = {10, 11, 12}, second[2] = {40, 41};
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 1, first), 101);
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 6, second), 102);
  EXPECT_EQ(m->pseudo_atoms.maxpsd, 20);
  EXPECT_EQ(m->cd.natm2, 102);
  // A pseudo atom joins the residue of its first defining atom, here atom 40.
  EXPECT_EQ(m->cd.iresatm(102), 40);
  EXPECT_EQ(m->cd.atmnam(101).view(), "PSD ");

  int kind = -1;
  std::vector<int32_t> atoms;
  ASSERT_EQ(kvl::kvl_pseudo_atom_get_f(*m, 1, kind, atoms), 0);
  EXPECT_EQ(kind, 6);
  EXPECT_EQ(atoms, (std::vector<int32_t>{40, 41}));
  // Indices count from 0, so 2 is one past the end. The failed call also clears the kind and atoms
  // left by the successful one.
  EXPECT_EQ(kvl::kvl_pseudo_atom_get_f(*m, 2, kind, atoms), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_TRUE(atoms.empty());
  EXPECT_TRUE(wrote("_214E>")) << cap.text();

  // The argument is an atom index, not a position in the pseudo-atom list. Atom a lies at (a - 1,
  // (a - 1) / 2, 0), so atoms 10 to 12 average to (10, 5, 0).
  ASSERT_EQ(kvl::kvl_pseudo_atom_update_f(*m, 101), 0);
  EXPECT_FLOAT_EQ(m->cd.x(101), 10.0f);
  EXPECT_FLOAT_EQ(m->cd.y(101), 5.0f);
  // Atom 100 is real, 103 lies past the last pseudo atom, and 0 is no atom.
  for (int atom : {100, 103, 0}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_pseudo_atom_update_f(*m, atom), 1);
    EXPECT_TRUE(wrote("_214E>")) << cap.text();
  }
}

TEST_F(PseudoAtoms, RepeatedEvaluationsReuseTheWorkStore) {
  auto m = atoms_model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const int32_t three[3] = {1, 2, 3};
  for (int k = 0; k < 6; ++k) ASSERT_GT(kvl::kvl_pseudo_atom_append_f(*m, 5, three), 0);
  ASSERT_EQ(kvl::update_pseudo_atoms(*m), 0);
  const float *store = m->pseudo_atoms.psdsv.data();
  const int capacity = m->pseudo_atoms.maxpsdsv;
  for (int k = 0; k < 50; ++k) {
    m->cd.x(2) += 0.01f;
    ASSERT_EQ(kvl::update_pseudo_atoms(*m), 0);
    kvl::dpseudo(*m);
  }
  EXPECT_EQ(m->pseudo_atoms.psdsv.data(), store);
  EXPECT_EQ(m->pseudo_atoms.maxpsdsv, capacity);
  // Six points of kind 5 take eight words each. The total stays at 48 after 51 updates, so the
  // store is refilled from its start each time and not appended to.
  EXPECT_EQ(m->pseudo_atoms.npsdsv, 48);
}

TEST_F(PseudoAtoms, DegenerateAndDamagedDefinitionsStayDefined) {
  // Three atoms on one point: no direction; the point sits on atom 1.
  auto m = atoms_model({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  const int32_t three[3] = {1, 2, 3};
  ASSERT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 5, three), 4);
  ASSERT_EQ(kvl::update_pseudo_atoms(*m), 0);
  EXPECT_FLOAT_EQ(m->cd.x(4), 1.0f);
  m->dvx(4) = 1.0f;
  kvl::dpseudo(*m);
  // Without a direction the point moves with atom 1, which therefore takes the whole gradient.
  // Dividing by the zero length would show up as NaN on the other atoms.
  EXPECT_FLOAT_EQ(m->dvx(1), 1.0f);
  EXPECT_FALSE(std::isnan(m->dvy(2)));

  // A definition whose run leaves the defining-atom list is reported.
  m->pseudo_atoms.ipsd(1) = 50;
  cap.lines.clear();
  EXPECT_EQ(kvl::update_pseudo_atoms(*m), 1);
  EXPECT_TRUE(cap.contains("update_ps")) << cap.text();
  kvl::dpseudo(*m);  // skipped, not read
}

TEST_F(PseudoAtoms, UnknownKindAtUpdateEndsTheProcess) {
  auto m = atoms_model({{0, 0, 0}, {1, 0, 0}});
  const int32_t two[2] = {1, 2};
  ASSERT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 6, two), 3);
  // The append refuses kind 9, so the kind is overwritten afterwards to reach the check inside the
  // update.
  m->pseudo_atoms.ipstyp(1) = 9;
  // EXPECT_EXIT matches against the standard error of the child process, so the child sends its
  // standard output there with dup2, after flushing what was buffered for the old target. The
  // pattern spans several lines, as the termination notice follows the message.
  EXPECT_EXIT(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        std::fflush(stdout);
        dup2(2, 1);
        kvl::update_pseudo_atoms(*m);
      },
      ::testing::ExitedWithCode(1), "_235E>(.|\n)*ABNORMAL TERMINATION");
}

}  // namespace
}  // namespace kvltest
