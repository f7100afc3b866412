// The GB/SA term: Born radii, the pair cut below sqrt(7), the gradient
// against finite differences, bad atom types and radii, the neighbour-list
// rebuild, and the term on ubiquitin with the shipped solvation file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "energy/energy_fixture.h"
#include "energy/pair_fixture.h"
#include "energy/terms/gbsa.h"
#include "energy/terms/terms_fixture.h"
#include "objects/handles.h"
#include "restraint_forms/user_extensions.h"

namespace {

using kvltest::close_derivative;

// Runs the GB/SA energy on a few hand-placed atoms and compares Born radii, energies, gradients
// and error reports with values known in advance. A test sets types and charges with atoms(), then
// positions and the pair list, and only then calls energy() or born(). energy() goes through the
// whole term and leaves the gradient in gx, gy and gz, while born() feeds the Born radius routine
// directly with neighbour lists it builds itself. Both read the settings in d, so a change to its
// cutoff, radii or tension reaches either path. A second fixture evaluates the term on ubiquitin
// through the term list.
class GbsaTest : public kvltest::EnergyTest {
 protected:
  // Atoms of the given types (1-based into radius/tension) and charges.
  void atoms(const std::vector<int> &types, const std::vector<float> &charges) {
    make_atoms(static_cast<int>(types.size()));
    for (size_t k = 0; k < types.size(); ++k) {
      mdl->iatttyp(static_cast<int>(k + 1)) = types[k];
      mdl->charge(static_cast<int>(k + 1)) = charges[k];
    }
    d.libs = &libs;
    // Puts the switching distance far beyond the spacings used here, so listed pairs are not
    // switched off unless a test lowers it.
    ed.coulomb_jones_switch[0] = 99.0f;
  }
  void pairs(const std::vector<std::pair<int, int>> &list) { kvltest::set_pair_list(*mdl, list); }
  std::vector<int> all() const {
    std::vector<int> a;
    for (int i = 1; i <= mdl->cd.natm; ++i) a.push_back(i);
    return a;
  }
  // Clears the gradient arrays on every call, energy-only calls included, so a caller must copy
  // gx, gy and gz before calling again. Energy-only calls pass a null x array.
  float energy(const std::vector<int> &sel, bool deriv = false) {
    int status = 0;
    gx.assign(sel.size(), 0.0f), gy.assign(sel.size(), 0.0f), gz.assign(sel.size(), 0.0f);
    const float e = kvl::e_gbsa(*mdl, sel, deriv ? gx.data() : nullptr, gy.data(), gz.data(), ed, d, status);
    EXPECT_EQ(status, 0) << cap.text();
    return e;
  }
  // Returns radii indexed from 0, although atom numbers and the entries of the contact lists count
  // from 1. Atom types must lie within d.radius, because they index it here unchecked.
  std::vector<float> born(const std::vector<int> &sel) {
    const int n = mdl->cd.natm;
    std::vector<float> scaled(static_cast<size_t>(n)), radii(static_cast<size_t>(n));
    std::vector<uint8_t> picked(static_cast<size_t>(n), 0);
    for (int a = 1; a <= n; ++a)
      scaled[static_cast<size_t>(a - 1)] = 1.12f * d.radius[static_cast<size_t>(mdl->iatttyp(a) - 1)];
    for (int a : sel) picked[static_cast<size_t>(a - 1)] = 1;
    kvl::gbsa_state st;
    st.contact.assign(static_cast<size_t>(n), {});
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const float dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j),
                    dz = mdl->cd.z(i) - mdl->cd.z(j);
        const float d2 = dx * dx + dy * dy + dz * dz;
        // Each neighbour pair enters both atoms' lists, and is kept when at least one of the two
        // is selected. The distance test is strict, and an atom is never its own neighbour.
        if (i != j && d2 < d.cutoff * d.cutoff && (picked[size_t(i - 1)] || picked[size_t(j - 1)]))
          st.contact[size_t(i - 1)].push_back(j);
      }
    kvl::born_radii(*mdl, scaled, st, picked, radii);
    return radii;
  }

  kvl::libraries libs;
  kvl::energy_data ed;
  // Type 4 has a radius of zero on purpose: it is a valid index without a usable radius, unlike
  // types 0 and 9, which fall outside the table.
  kvl::gbsa_term_data d{.libs = nullptr,
                        .state = {},
                        .solvation_file = "",
                        .column = 1,
                        .cutoff = 8.0f,
                        .radius = {2.0f, 1.5f, 0.5f, 0.0f},
                        .tension = {0.0072f, 0.0072f, 0.0072f, 0.0f}};
};

TEST_F(GbsaTest, BornRadiiOfIsolatedCrowdedAndUnselectedAtoms) {
  struct Case {
    const char *what;
    std::vector<int> types;
    std::vector<std::array<float, 3>> xyz;
    std::vector<int> selected;
    float low, high;  // range of atom 1's Born radius
  };
  // The expected values follow from the 1.12 scaling in born(): radius 2.0 gives 2.24, while 0.5
  // gives 0.56, which is raised to 1. An unselected atom also reports 1.
  const std::vector<Case> cases = {
      {"isolated, radius 2.0", {1}, {{0, 0, 0}}, {1}, 2.24f - 1e-5f, 2.24f + 1e-5f},
      {"isolated, small radius raised to 1", {3}, {{0, 0, 0}}, {1}, 1.0f, 1.0f},
      {"neighbour beyond the cut-off", {1, 1}, {{0, 0, 0}, {9, 0, 0}}, {1, 2}, 2.24f - 1e-5f, 2.24f + 1e-5f},
      {"not selected", {1, 1}, {{0, 0, 0}, {3, 0, 0}}, {2}, 1.0f, 1.0f},
      {"a near neighbour deepens the burial", {1, 1}, {{0, 0, 0}, {3, 0, 0}}, {1, 2}, 2.25f, 50.0f},
      // Overlaps larger than the atom's own volume: free volume floor.
      {"buried under coincident spheres",
       {1, 1, 1, 1, 1, 1, 1},
       {{0, 0, 0}, {0.3f, 0, 0}, {-0.3f, 0, 0}, {0, 0.3f, 0}, {0, -0.3f, 0}, {0, 0, 0.3f}, {0, 0, -0.3f}},
       {1},
       1.0f,
       50.0f},
  };
  for (const Case &c : cases) {
    atoms(c.types, std::vector<float>(c.types.size(), 0.0f));
    for (size_t k = 0; k < c.xyz.size(); ++k) place(int(k + 1), c.xyz[k][0], c.xyz[k][1], c.xyz[k][2]);
    const float r = born(c.selected)[0];
    EXPECT_TRUE(std::isfinite(r)) << c.what;
    EXPECT_GE(r, c.low) << c.what;
    EXPECT_LE(r, c.high) << c.what;
  }
}

TEST_F(GbsaTest, ChargedPairCloserThanRootSevenAddsNothing) {
  // With no surface tension and fixed Born radii, moving atom 2 can change the energy only through
  // the charged pair.
  d.tension = {0.0f, 0.0f, 0.0f, 0.0f};
  d.cutoff = 0.1f;  // no neighbours: Born radii stay at the scaled radii
  atoms({2, 2}, {0.5f, -0.5f});
  place(1, 0, 0, 0);
  const auto energy_at = [&](float r, bool listed) {
    place(2, r, 0, 0);
    pairs(listed ? std::vector<std::pair<int, int>>{{1, 2}} : std::vector<std::pair<int, int>>{});
    return energy(all());
  };
  // 2.6 squared is 6.76, below 7, so listing the pair makes no difference; 2.7 squared is 7.29, so
  // it does.
  EXPECT_FLOAT_EQ(energy_at(2.6f, true), energy_at(2.6f, false));
  EXPECT_NE(energy_at(2.7f, true), energy_at(2.7f, false));
  ed.coulomb_jones_switch[0] = 5.0f;  // beyond the switch's on distance
  EXPECT_FLOAT_EQ(energy_at(5.5f, true), energy_at(5.5f, false));
}

TEST_F(GbsaTest, GradientMatchesFiniteDifferences) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> q(-0.8f, 0.8f);
  // The cutoff of 0.5 leaves every atom without neighbours, while 8.0 gives them neighbours, so
  // that the Born radii depend on the coordinates.
  for (float cutoff : {0.5f, 8.0f}) {
    d.cutoff = cutoff;
    // The generator lives outside the loop, so the second cutoff is tested with different charges.
    // Braced lists evaluate left to right, which keeps the order of the draws fixed.
    atoms({1, 2, 1, 2, 3, 1}, {q(rng), q(rng), q(rng), q(rng), q(rng), q(rng)});
    // Atoms at least 3 A apart, so every listed pair stays above sqrt(7).
    const float grid[6][3] = {{0, 0, 0},          {3.4f, 0.3f, 0}, {0.2f, 3.6f, 0.4f},
                              {3.1f, 3.3f, 3.5f}, {0, 0.5f, 3.8f}, {6.5f, 1, 1}};
    for (int a = 1; a <= 6; ++a) place(a, grid[a - 1][0], grid[a - 1][1], grid[a - 1][2]);
    kvltest::set_all_pairs(*mdl);
    const std::vector<int> sel = all();
    if (cutoff < 1.0f) {
      // Without neighbours the Born radii do not move: the whole energy.
      energy(sel, true);
      // Copied because the energy-only calls in the difference loop below zero gx, gy and gz.
      const std::vector<float> ax = gx, ay = gy, az = gz;
      for (int a = 1; a <= 6; ++a)
        for (int c = 0; c < 3; ++c) {
          const float num = central(
              a, c, [&] { return energy(sel); }, 1e-2f);
          const float ana = c == 0 ? ax[size_t(a - 1)] : (c == 1 ? ay[size_t(a - 1)] : az[size_t(a - 1)]);
          EXPECT_TRUE(close_derivative(ana, num, 2e-2f)) << "atom " << a << " coordinate " << c;
        }
    } else {
      // With neighbours: the pair part at the Born radii of this geometry.
      const std::vector<float> radii = born(sel);
      std::vector<float> px(6, 0.0f), py(6, 0.0f), pz(6, 0.0f);
      kvl::gb_polar_energy(*mdl, sel, radii, 99.0f, px, py, pz);
      for (int a = 1; a <= 6; ++a)
        for (int c = 0; c < 3; ++c) {
          // The empty arrays ask for the energy alone, and 99.0 repeats the switching distance of
          // the analytic call so that both describe the same function.
          const float num = central(
              a, c, [&] { return kvl::gb_polar_energy(*mdl, sel, radii, 99.0f, {}, {}, {}); }, 1e-2f);
          const float ana = c == 0 ? px[size_t(a - 1)] : (c == 1 ? py[size_t(a - 1)] : pz[size_t(a - 1)]);
          EXPECT_TRUE(close_derivative(ana, num, 2e-2f)) << "atom " << a << " coordinate " << c;
        }
    }
  }
}

TEST_F(GbsaTest, AtomsWithoutTypeOrRadiusFail) {
  struct Case {
    int type;
    const char *message;
  };
  // Types 0 and 9 lie outside the four-entry table and give 203E; type 4 is inside it but has zero
  // radius and gives 234E.
  for (const Case &c : {Case{0, "e_gbsa__203E> "}, Case{4, "e_gbsa__234E> "}, Case{9, "e_gbsa__203E> "}}) {
    atoms({1, c.type}, {0.0f, 0.0f});
    // Drops the messages of the previous case, since 203E is expected twice and an old one would
    // satisfy the search.
    cap.lines.clear();
    int status = 0;
    // Calls the term directly because energy() itself expects a status of 0.
    const float e = kvl::e_gbsa(*mdl, all(), nullptr, nullptr, nullptr, ed, d, status);
    EXPECT_EQ(status, 1) << c.type;
    EXPECT_EQ(e, 0.0f);
    EXPECT_NE(cap.text().find(c.message), std::string::npos) << cap.text();
  }
}

TEST_F(GbsaTest, NeighbourListsFollowPairListRebuilds) {
  d.tension = {1.0f, 1.0f, 1.0f, 1.0f};  // the surface term shows the Born radius
  atoms({1, 1}, {0.0f, 0.0f});
  place(1, 0, 0, 0);
  place(2, 20, 0, 0);
  pairs({});
  // This first evaluation builds the neighbour lists while the atoms are 20 apart, beyond the
  // cutoff of 8, so neither has a neighbour.
  const float apart = energy(all());
  place(2, 3, 0, 0);
  EXPECT_FLOAT_EQ(energy(all()), apart);  // lists kept while the pair list stands
  // Only the stamp changes here, not the coordinates, so the different energy that follows comes
  // from rebuilding the lists with the atoms 3 apart.
  ++mdl->restraints.apairs_stamp;         // the pair list was rebuilt
  EXPECT_NE(energy(all()), apart);
}

// The term through the energy-term list on ubiquitin with kvllib/solv.lib.
class GbsaUbiquitinTest : public kvltest::UbiquitinTest {};

TEST_F(GbsaUbiquitinTest, ShippedSolvationFileThroughTheTermList) {
  ASSERT_EQ(prepare(all_atoms()), 0) << cap.text();
  ed->coulomb_jones_switch[0] = 6.5f;
  for (int column : {1, 2}) {
    kvl::kvl_gbsa_create_f(*ed, 0, 36, KVL_SOURCE_DIR "/kvllib/solv.lib", column, 8.0f);
    const auto atoms = all_atoms();
    float e = 0.0f;
    std::vector<float> gx(size_t(natm()), 0.0f), gy = gx, gz = gx;
    const int status = kvl::energy_terms_eval(*ed, mdl.get(), true, atoms, e, {gx, gy, gz}, {}, scale, libs.get());
    EXPECT_EQ(status, 0) << cap.text();
    EXPECT_TRUE(std::isfinite(e) && e < 0.0f) << e;  // a charged protein is solvated
    // Removes this column's term so that its energy is not added to that of the next one.
    ASSERT_EQ(kvl::energy_term_delete(*ed, 0), 0);
  }
  // A column the file does not have: the evaluation fails.
  kvl::kvl_gbsa_create_f(*ed, 0, 36, KVL_SOURCE_DIR "/kvllib/solv.lib", 3, 8.0f);
  float e = 0.0f;
  // Creating the term reports nothing about the bad column; the failure appears as status 1 from
  // the evaluation.
  EXPECT_EQ(kvl::energy_terms_eval(*ed, mdl.get(), false, all_atoms(), e, {}, {}, scale, libs.get()), 1);
}

}  // namespace
