// Non-bonded pair lists on ubiquitin: every method yields the pairs the
// rule defines over its atoms, the shell is strict, rigid bodies and
// excluded pairs stay out, and the list is rebuilt exactly when the
// accumulated shift exceeds UPDATE_DYNAMIC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "energy/pair_lists.h"
#include "pair_fixture.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/shared_routines.h"

namespace {

using kvltest::PairSet;
using kvltest::UbiquitinTest;

enum class Scope { both_selected, one_selected };

class PairLists : public UbiquitinTest {
 protected:
  // The pairs the rule gives, found by brute force in double precision.
  PairSet expected(const std::vector<int32_t> &selected, Scope scope) {
    std::vector<bool> picked(static_cast<size_t>(natm()) + 1, false);
    for (int a : selected) picked[static_cast<size_t>(a)] = true;
    const kvl::pair_atom_data atoms = kvl::model_pair_atoms(*mdl);
    std::vector<int> body(static_cast<size_t>(natm()) + 1, 0);
    int nb = 0;
    for (const kvl::rigid_body *b = mdl->rigid_bodies.head(); b; b = b->next) {
      ++nb;
      for (int k = 1; k <= b->natm; ++k) body[static_cast<size_t>(b->indatm(k))] = nb;
    }
    const double c = ed->contact_shell;
    const int *span = mdl->restraints.residue_span_range;
    PairSet s;
    for (int i = 1; i <= natm(); ++i)
      for (int j = i + 1; j <= natm(); ++j) {
        const int n = int(picked[size_t(i)]) + int(picked[size_t(j)]);
        if (n == 0 || (scope == Scope::both_selected && n < 2)) continue;
        const double dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j),
                     dz = mdl->cd.z(i) - mdl->cd.z(j);
        if (dx * dx + dy * dy + dz * dz >= c * c) continue;
        if (body[size_t(i)] != 0 && body[size_t(i)] == body[size_t(j)]) continue;
        if (!kvl::rsep_in_range(mdl->cd.iresatm(i), mdl->cd.iresatm(j), span[0], span[1])) continue;
        if (kvl::is_excluded_pair(i, j, atoms, mdl->hash_contacts)) continue;
        s.insert({i, j});
      }
    return s;
  }
  std::vector<int32_t> residues(int first, int last) {
    std::vector<int32_t> a;
    for (int i = 1; i <= natm(); ++i)
      if (mdl->cd.iresatm(i) >= first && mdl->cd.iresatm(i) <= last) a.push_back(i);
    return a;
  }
  // meet(a, b) for every pair of atoms in one cell or in adjacent cells of
  // the cell search's grid, in the order of the search: cell by cell (atoms
  // sorted by cell, then by number), each cell with itself and then with
  // its 13 forward neighbours.
  template <class Meet>
  void cell_walk(Meet &&meet) {
    kvl::PairSearch search;
    ASSERT_EQ(kvl::pair_search_setup(inputs(), search), 0);
    const kvl::CellGrid g = kvl::cell_grid(search);
    std::vector<int64_t> cell;
    ASSERT_EQ(kvl::getcells(search, g, cell), 0);
    std::vector<std::vector<int>> members(static_cast<size_t>(g.ncells));
    for (int a = 1; a <= natm(); ++a) members[static_cast<size_t>(cell[size_t(a - 1)] - 1)].push_back(a);
    const int forward[13][3] = {{1, 0, 0},  {-1, 1, 0}, {0, 1, 0}, {1, 1, 0},  {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
                                {-1, 0, 1}, {0, 0, 1},  {1, 0, 1}, {-1, 1, 1}, {0, 1, 1},   {1, 1, 1}};
    for (int64_t iz = 0; iz < g.n[2]; ++iz)
      for (int64_t iy = 0; iy < g.n[1]; ++iy)
        for (int64_t ix = 0; ix < g.n[0]; ++ix) {
          const auto &here = members[static_cast<size_t>(ix + g.n[0] * (iy + g.n[1] * iz))];
          for (size_t p = 0; p < here.size(); ++p)
            for (size_t q = p + 1; q < here.size(); ++q) meet(here[p], here[q]);
          for (const auto &d : forward) {
            const int64_t jx = ix + d[0], jy = iy + d[1], jz = iz + d[2];
            if (jx < 0 || jy < 0 || jx >= g.n[0] || jy >= g.n[1] || jz >= g.n[2]) continue;
            for (int a : here)
              for (int b : members[static_cast<size_t>(jx + g.n[0] * (jy + g.n[1] * jz))]) meet(a, b);
          }
        }
  }
  // The list as built, pair by pair.
  std::vector<std::pair<int, int>> listed() const {
    std::vector<std::pair<int, int>> l;
    for (int k = 1; k <= mdl->restraints.napairs; ++k)
      l.emplace_back(mdl->restraints.iapairs(1, k), mdl->restraints.iapairs(2, k));
    return l;
  }
  // Every listed atom's neighbour count equals its number of pairs.
  void expect_counts(const PairSet &pairs, const std::vector<int32_t> &counted) {
    std::vector<int> n(static_cast<size_t>(natm()) + 1, 0);
    for (auto [a, b] : pairs) ++n[size_t(a)], ++n[size_t(b)];
    for (int a : counted) EXPECT_EQ(mdl->natngh(a), n[size_t(a)]) << "atom " << a;
  }
};

TEST_F(PairLists, EveryMethodGivesTheRuleOverItsAtoms) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  ASSERT_GT(natm(), 600);
  const struct {
    const char *name;
    std::vector<int32_t> atoms;
    int span_low, span_high;
    float shell;
    std::vector<int> methods;  // methods that build pairs with at least one selected atom
    std::vector<int> both;     // methods that build pairs of selected atoms only
  } cases[] = {
      {"all atoms", all_atoms(), 0, 99999, 4.0f, {1, 2, 5}, {4}},
      {"all atoms, span 2..99999", all_atoms(), 2, 99999, 4.0f, {1, 2, 5}, {4}},
      {"all atoms, span 1..3, shell 6", all_atoms(), 1, 3, 6.0f, {1, 2, 5}, {4}},
      {"all atoms, shell 7.9", all_atoms(), 0, 99999, 7.9f, {1, 2, 5}, {4}},
      {"residues 20-40", residues(20, 40), 0, 99999, 4.0f, {5}, {4}},
      {"residues 20-40, span 2..5", residues(20, 40), 2, 5, 5.0f, {5}, {4}},
      {"one atom", {300}, 0, 99999, 6.0f, {3, 5}, {4}},
      {"one atom, span 1..4", {300}, 1, 4, 6.0f, {3, 5}, {4}},
  };
  const int fallbacks = kvl::cell_fallback_count();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kvl::free_energy_selection(sel);
    ASSERT_EQ(kvl::new_energy_selection(*mdl, c.atoms, sel), 0);
    mdl->restraints.residue_span_range[0] = c.span_low;
    mdl->restraints.residue_span_range[1] = c.span_high;
    ed->contact_shell = c.shell;
    const PairSet one = expected(c.atoms, Scope::one_selected);
    ASSERT_FALSE(one.empty());
    for (int m : c.methods) {
      EXPECT_EQ(build(m), one) << "method " << m;
      expect_counts(one, c.atoms);
    }
    const PairSet both = expected(c.atoms, Scope::both_selected);
    for (int m : c.both) EXPECT_EQ(build(m), both) << "method " << m;
  }
  EXPECT_EQ(kvl::cell_fallback_count(), fallbacks);  // the grid was always used
}

TEST_F(PairLists, TheChosenMethodIsTheCellSearchAndMatchesTheDoubleLoop) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  EXPECT_EQ(method, kvl::PAIRS_ALL_CELLS);
  int status = 1;
  kvl::energy_sum(false, false, {}, inputs(), status);
  ASSERT_EQ(status, 0);
  PairSet listed;
  for (int k = 1; k <= mdl->restraints.napairs; ++k)
    listed.insert({mdl->restraints.iapairs(1, k), mdl->restraints.iapairs(2, k)});
  EXPECT_EQ(listed, build(kvl::PAIRS_ALL_LOOP));
  for (auto [a, b] : listed) EXPECT_LT(a, b);
}

// The double loop lists the pairs atom by atom, each atom's partners in
// ascending order.
TEST_F(PairLists, TheDoubleLoopListsPairsInAtomOrder) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  for (const auto &[low, high, shell] :
       {std::tuple{0, 99999, 4.0f}, std::tuple{2, 99999, 7.9f}, std::tuple{1, 3, 6.0f}}) {
    SCOPED_TRACE(shell);
    mdl->restraints.residue_span_range[0] = low;
    mdl->restraints.residue_span_range[1] = high;
    ed->contact_shell = shell;
    const PairSet want = expected(all_atoms(), Scope::both_selected);
    EXPECT_EQ(build(kvl::PAIRS_ALL_LOOP), want);
    std::vector<std::pair<int, int>> listed;
    for (int k = 1; k <= mdl->restraints.napairs; ++k)
      listed.push_back({mdl->restraints.iapairs(1, k), mdl->restraints.iapairs(2, k)});
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), want.begin(), want.end()));
  }
}

// The listed pairs' order is the order their energies are summed in: the
// cell search lists them cell by cell (atoms sorted by cell, then by
// number), each cell with itself and then with its forward neighbours.
TEST_F(PairLists, TheCellSearchListsPairsCellByCell) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  for (const float shell : {4.0f, 7.9f}) {
    SCOPED_TRACE(shell);
    ed->contact_shell = shell;
    const PairSet want = expected(all_atoms(), Scope::both_selected);
    build(kvl::PAIRS_ALL_CELLS);
    std::vector<std::pair<int, int>> listed;
    for (int k = 1; k <= mdl->restraints.napairs; ++k)
      listed.push_back({mdl->restraints.iapairs(1, k), mdl->restraints.iapairs(2, k)});

    std::vector<std::pair<int, int>> order;
    cell_walk([&](int a, int b) {
      const std::pair<int, int> ab{std::min(a, b), std::max(a, b)};
      if (want.count(ab)) order.push_back(ab);
    });
    EXPECT_EQ(order.size(), want.size());
    EXPECT_TRUE(listed == order);
  }
}

// Each search against the plain rule taken pair by pair in the search's
// order (the squared distance in single precision, then the other tests),
// with the vector kernels and with the plain ones, over real, random,
// packed (rows of cells holding more than 64 atoms) and lattice
// coordinates (pairs exactly at the shell).
TEST_F(PairLists, EverySearchListsThePairsOfTheRuleInItsOrder) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const int n = natm();
  std::vector<std::array<float, 3>> real;
  for (int a = 1; a <= n; ++a) real.push_back({mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)});
  std::mt19937 random(81);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const struct {
    const char *name;
    std::function<std::array<float, 3>(int)> place;  // of atom a
    float shell;
  } cases[] = {
      {"real", [&](int a) { return real[size_t(a - 1)]; }, 4.0f},
      {"real, shell 7.9", [&](int a) { return real[size_t(a - 1)]; }, 7.9f},
      {"random in 40 A",
       [&](int) {
         return std::array{uniform(0, 40), uniform(0, 40), uniform(0, 40)};
       },
       4.0f},
      {"packed in 8 A",
       [&](int) {
         return std::array{uniform(-4, 4), uniform(-4, 4), uniform(-4, 4)};
       },
       4.0f},
      {"real with a packed third",
       [&](int a) {
         return a % 3 ? real[size_t(a - 1)] : std::array{uniform(10, 16), uniform(10, 16), uniform(10, 16)};
       },
       4.0f},
      {"a cell of 64 atoms far apart in sequence, one atom a cell below",
       [&](int a) {
         if ((a % 9 == 0 && a <= 567) || a == 600)
           return std::array{uniform(50, 50.5f), uniform(50, 50.5f), uniform(50, 50.5f)};
         if (a == 580) return std::array{50.25f, 46.6f, 50.25f};
         return std::array{3.5f * float(a % 9), 3.5f * float(a / 9 % 9), 3.5f * float(a / 81)};
       },
       4.0f},
      {"lattice of 2 A",
       [&](int a) {
         return std::array{2.0f * float(a % 9), 2.0f * float(a / 9 % 9), 2.0f * float(a / 81)};
       },
       4.0f},
  };
  bool &avx2 = kvl::pair_search_avx2();
  const bool saved = avx2;
  const std::unique_ptr<bool, std::function<void(bool *)>> restore(&avx2, [saved](bool *f) { *f = saved; });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int a = 1; a <= n; ++a) {
      const std::array<float, 3> p = c.place(a);
      mdl->cd.x(a) = p[0], mdl->cd.y(a) = p[1], mdl->cd.z(a) = p[2];
    }
    ed->contact_shell = c.shell;
    kvl::PairSearch s;
    ASSERT_EQ(kvl::pair_search_setup(inputs(), s), 0);
    auto within = [&](int a, int b) {
      const float dx = mdl->cd.x(a) - mdl->cd.x(b), dy = mdl->cd.y(a) - mdl->cd.y(b), dz = mdl->cd.z(a) - mdl->cd.z(b);
      return dx * dx + dy * dy + dz * dz < c.shell * c.shell;
    };
    std::vector<std::pair<int, int>> cells, loop;
    cell_walk([&](int a, int b) {
      if (within(a, b) && s.accepts_near(std::min(a, b), std::max(a, b)))
        cells.emplace_back(std::min(a, b), std::max(a, b));
    });
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        if (s.accepts(i, j)) loop.emplace_back(i, j);
    ASSERT_GT(loop.size(), 100u);
    ASSERT_EQ(std::set(cells.begin(), cells.end()), std::set(loop.begin(), loop.end()));
    for (const bool wide : {saved, false}) {
      SCOPED_TRACE(wide ? "AVX2" : "plain");
      avx2 = wide;
      for (const auto &[m, want] : {std::pair{kvl::PAIRS_ALL_CELLS, &cells}, std::pair{kvl::PAIRS_ALL_LOOP, &loop},
                                    std::pair{kvl::PAIRS_SEL_ALL, &loop}}) {
        build(m);
        EXPECT_EQ(listed(), *want) << "method " << m;
        std::vector<int> count(size_t(n) + 1, 0);
        for (auto [a, b] : *want) ++count[size_t(a)], ++count[size_t(b)];
        for (int a = 1; a <= n; ++a) ASSERT_EQ(mdl->natngh(a), count[size_t(a)]) << "method " << m << " atom " << a;
      }
    }
  }
}

TEST_F(PairLists, TooManyCellsFallsBackToTheDoubleLoop) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const PairSet loop = build(kvl::PAIRS_ALL_LOOP);
  ed->max_cells = 10;
  const int before = kvl::cell_fallback_count();
  EXPECT_EQ(build(kvl::PAIRS_ALL_CELLS), loop);
  EXPECT_EQ(kvl::cell_fallback_count(), before + 1);
  if (before + 1 <= kvl::kCellFallbackReports) {
    EXPECT_TRUE(cap.contains("pair2___701W>")) << cap.text();
  }
  // No shell: nothing to list, and no grid to fall back from.
  ed->max_cells = 1000000;
  ed->contact_shell = 0.0f;
  EXPECT_TRUE(build(kvl::PAIRS_ALL_CELLS).empty());
  EXPECT_EQ(kvl::cell_fallback_count(), before + 1);
}

TEST_F(PairLists, UnknownMethodFailsAndMethodSixEmptiesTheList) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  EXPECT_FALSE(build(kvl::PAIRS_ALL_LOOP).empty());
  EXPECT_TRUE(build(kvl::PAIRS_NONE).empty());
  int status = 0;
  build(7, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("pairs___235E>")) << cap.text();
}

// Atoms placed by hand: a pair exactly at the shell distance, or exactly
// the shell apart along one axis, is not listed; just inside it is.
TEST_F(PairLists, ThePairTestIsStrictAtTheShell) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  ed->contact_shell = 5.0f;
  // Spread the atoms far apart, then place pairs of atoms from residues
  // far apart in sequence (not excluded).
  for (int a = 1; a <= natm(); ++a) {
    mdl->cd.x(a) = 100.0f * float(a);
    mdl->cd.y(a) = mdl->cd.z(a) = 0.0f;
  }
  const struct {
    int a, b;
    float dx, dy, dz;
    bool listed;
  } cases[] = {
      {10, 500, 3.0f, 4.0f, 0.0f, false},     // distance exactly 5
      {20, 510, 5.0f, 0.0f, 0.0f, false},     // |dx| = shell
      {30, 520, 0.0f, 0.0f, 5.0f, false},     // |dz| = shell
      {40, 530, 3.0f, 3.99f, 0.0f, true},     // just inside
      {50, 540, 2.88f, 2.88f, 2.88f, true},   // inside on the diagonal
      {60, 550, 2.89f, 2.89f, 2.89f, false},  // outside on the diagonal
  };
  for (const auto &c : cases) {
    mdl->cd.x(c.b) = mdl->cd.x(c.a) + c.dx;
    mdl->cd.y(c.b) = mdl->cd.y(c.a) + c.dy;
    mdl->cd.z(c.b) = mdl->cd.z(c.a) + c.dz;
  }
  for (int m : {1, 2, 4, 5}) {
    const PairSet s = build(m);
    for (const auto &c : cases) EXPECT_EQ(s.count({c.a, c.b}), c.listed ? 1u : 0u) << "method " << m << " " << c.a;
    EXPECT_EQ(s.size(), 2u) << "method " << m;
  }
}

TEST_F(PairLists, AtomsOfOneRigidBodyAreNeverPaired) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const PairSet free_pairs = build(kvl::PAIRS_ALL_LOOP);
  // Body 1: residues 1-10; body 2: residues 30-40.
  for (auto [first, last] : {std::pair{1, 10}, std::pair{30, 40}}) {
    kvl::rigid_body &b = kvl::rigid_body_append(mdl->rigid_bodies);
    const std::vector<int32_t> atoms = residues(first, last);
    b.natm = b.maxatm = static_cast<int>(atoms.size());
    kvl::resize_1d(b.indatm, 1, b.natm, false, "test", "indatm");
    for (int k = 1; k <= b.natm; ++k) b.indatm(k) = atoms[size_t(k - 1)];
  }
  auto body = [&](int a) {
    const int r = mdl->cd.iresatm(a);
    return r <= 10 ? 1 : (r >= 30 && r <= 40 ? 2 : 0);
  };
  PairSet want;
  int between = 0, within = 0;
  for (auto p : free_pairs) {
    if (body(p.first) != 0 && body(p.first) == body(p.second))
      ++within;
    else
      want.insert(p), between += body(p.first) != body(p.second);
  }
  ASSERT_GT(within, 100);
  ASSERT_GT(between, 10);
  EXPECT_EQ(want, expected(all_atoms(), Scope::one_selected));
  for (int m : {1, 2, 4, 5}) EXPECT_EQ(build(m), want) << "method " << m;
}

TEST_F(PairLists, BondedNeighboursAreExcluded) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const PairSet s = build(kvl::PAIRS_ALL_CELLS);
  const kvl::model_topology &t = mdl->model_topology;
  ASSERT_GT(t.nbnd, 500);
  for (int k = 1; k <= t.nbnd; ++k)
    EXPECT_EQ(s.count({std::min(t.iatb(1, k), t.iatb(2, k)), std::max(t.iatb(1, k), t.iatb(2, k))}), 0u);
  for (int k = 1; k <= t.ndih; ++k)
    EXPECT_EQ(s.count({std::min(t.iatd(1, k), t.iatd(4, k)), std::max(t.iatd(1, k), t.iatd(4, k))}), 0u);
}

// The method of selected atoms against all lists, for each selected atom in
// turn, its partners in ascending order: the sequence of the pair-by-pair
// rule (the axis tests, the squared distance, rigid bodies, residue span and
// the hash of excluded pairs), pair for pair.
TEST_F(PairLists, SelectedAgainstAllKeepsTheOrderOfThePairByPairRule) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const struct {
    const char *name;
    std::vector<int32_t> atoms;
    float shell;
  } cases[] = {
      {"residues 20-40", residues(20, 40), 4.0f},
      {"residues 1-5 and 60-76, shell 8",
       [&] {
         std::vector<int32_t> a = residues(1, 5), b = residues(60, 76);
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       8.0f},
      {"one atom", {300}, 6.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kvl::free_energy_selection(sel);
    ASSERT_EQ(kvl::new_energy_selection(*mdl, c.atoms, sel), 0);
    ed->contact_shell = c.shell;
    kvl::EvalInputs in = inputs();
    in.pair_method = kvl::PAIRS_SEL_ALL;
    kvl::PairSearch s;
    ASSERT_EQ(kvl::pair_search_setup(in, s), 0);
    std::vector<bool> picked(static_cast<size_t>(natm()) + 1, false);
    for (int a : c.atoms) picked[static_cast<size_t>(a)] = true;
    const float shell = c.shell;
    std::vector<std::pair<int, int>> want;
    for (int a : kvl::selected_atoms(sel))
      for (int g = 1; g <= natm(); ++g) {
        if (g == a || (g < a && picked[static_cast<size_t>(g)])) continue;
        const float dx = mdl->cd.x(a) - mdl->cd.x(g), dy = mdl->cd.y(a) - mdl->cd.y(g),
                    dz = mdl->cd.z(a) - mdl->cd.z(g);
        if (!(std::fabs(dx) < shell && std::fabs(dy) < shell && std::fabs(dz) < shell &&
              dx * dx + dy * dy + dz * dz < shell * shell))
          continue;
        const int ba = s.body[static_cast<size_t>(a - 1)];
        if (ba != 0 && ba == s.body[static_cast<size_t>(g - 1)]) continue;
        if (!kvl::rsep_in_range(mdl->cd.iresatm(a), mdl->cd.iresatm(g), s.span_low, s.span_high)) continue;
        if (kvl::is_excluded_pair(std::min(a, g), std::max(a, g), s.atoms, mdl->hash_contacts)) continue;
        want.emplace_back(a, g);
      }
    ASSERT_EQ(kvl::pair_list_build(in), 0);
    std::vector<std::pair<int, int>> listed;
    for (int k = 1; k <= mdl->restraints.napairs; ++k)
      listed.emplace_back(mdl->restraints.iapairs(1, k), mdl->restraints.iapairs(2, k));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(listed, want);
  }
}

// The partner lists of the pair search answer as the hash of excluded
// pairs for every pair of atoms: bonded neighbours, pairs given by hand,
// "UNDF" atoms of one residue, a stored pair in a bucket where no lookup
// finds it, and a hash that cannot be read whole.
TEST_F(PairLists, ExcludedPairIndexAnswersAsTheHash) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  kvl::restraints &r = mdl->restraints;
  kvl::add_excluded_pair(r, 5, 400);
  kvl::add_excluded_pair(r, 600, 12);
  kvl::add_excluded_pair(r, 200, 263);  // 63 and 64 atoms apart
  kvl::add_excluded_pair(r, 210, 274);
  const int undf = kvl::model_pair_atoms(*mdl).undefined_type;
  ASSERT_GT(undf, 0);
  const std::vector<int32_t> res30 = residues(30, 30);
  ASSERT_GE(res30.size(), 3u);
  for (size_t k = 0; k < 3; ++k) mdl->iatttyp(res30[k]) = undf;
  const kvl::logical *ex = ed->excl_sources;
  kvl::build_excluded_pairs(*mdl, kvl::exclusion_sources{bool(ex[0]), bool(ex[1]), bool(ex[2]), bool(ex[3])});
  kvl::hash_contacts &h = mdl->hash_contacts;
  // A pair stored in a bucket other than its own: no lookup sees it.
  int stray_bucket = 0;
  for (int b = 1; b <= h.nbuckets && stray_bucket == 0; ++b)
    if (h.nentries(b) < h.ientry.ubound(1) && !kvl::hashc_has_pair(100, 300, h)) stray_bucket = b;
  ASSERT_NE(stray_bucket, 0);
  const int slot = h.nentries(stray_bucket) + 1;
  h.ientry(slot, stray_bucket) = 100, h.jentry(slot, stray_bucket) = 300;
  h.nentries(stray_bucket) = slot;
  ASSERT_FALSE(kvl::hashc_has_pair(100, 300, h));

  const kvl::pair_atom_data atoms = kvl::model_pair_atoms(*mdl);
  // Also asked through a run per first atom (partners ascending), of the
  // lists and of an index that asks the hash directly.
  auto compare = [&](const char *what) {
    SCOPED_TRACE(what);
    kvl::ExcludedPairIndex index, direct;
    index.build(atoms, h, natm());
    direct.direct(atoms, h);
    int excluded = 0, differ = 0, differ_run = 0;
    for (int i = 1; i <= natm(); ++i) {
      kvl::ExcludedPairIndex::Run run(index, i), run_direct(direct, i);
      for (int j = i; j <= natm(); ++j) {
        const bool want = kvl::is_excluded_pair(i, j, atoms, h);
        excluded += want;
        differ += index.excluded(i, j) != want;
        differ_run += (run.excluded(j) != want) + (j % 7 == 0 && run_direct.excluded(j) != want);
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(differ_run, 0);
    return excluded;
  };
  const int n = compare("as built");
  EXPECT_GT(n, 1000);
  for (auto [i, j] : {std::pair{5, 400}, std::pair{200, 263}, std::pair{210, 274}})
    EXPECT_TRUE(kvl::is_excluded_pair(i, j, atoms, h)) << i << " " << j;
  EXPECT_TRUE(kvl::is_excluded_pair(std::min(res30[0], res30[2]), std::max(res30[0], res30[2]), atoms, h));
  const int nbuckets = h.nbuckets;
  h.nbuckets = h.nentries.ubound() + 1;                // beyond its arrays: every lookup misses
  EXPECT_EQ(compare("buckets beyond the arrays"), 6);  // the "UNDF" pairs (and selves) only
  h.nbuckets = nbuckets;
}

TEST_F(PairLists, ExcludedPairIndexKeptOnlyWhileTheHashIsUnchanged) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  kvl::hash_contacts &h = mdl->hash_contacts;
  const kvl::pair_atom_data atoms = kvl::model_pair_atoms(*mdl);
  kvl::ExcludedPairIndex index;  // one index, built again after each edit
  auto differ = [&]() {
    index.build(atoms, h, natm());
    int n = 0;
    for (int i = 1; i <= natm(); ++i)
      for (int j = i; j <= natm(); ++j) n += index.excluded(i, j) != kvl::is_excluded_pair(i, j, atoms, h);
    return n;
  };
  EXPECT_EQ(differ(), 0);
  EXPECT_EQ(differ(), 0);  // unchanged: kept
  // The last pair of a bucket dropped in place, then put back: same
  // arrays, same shape.
  int b = 1;
  while (b <= h.nbuckets && h.nentries(b) < 1) ++b;
  ASSERT_LE(b, h.nbuckets);
  const int i = h.ientry(h.nentries(b), b), j = h.jentry(h.nentries(b), b);
  ASSERT_TRUE(kvl::is_excluded_pair(i, j, atoms, h));
  h.nentries(b) -= 1;
  ASSERT_FALSE(kvl::is_excluded_pair(i, j, atoms, h));
  EXPECT_EQ(differ(), 0);
  h.nentries(b) += 1;
  EXPECT_EQ(differ(), 0);
  // A stored pair rewritten in place as another one.
  h.jentry(h.nentries(b), b) = j == natm() ? j - 1 : j + 1;
  EXPECT_EQ(differ(), 0);
  h.jentry(h.nentries(b), b) = j;
  // The same hash read for fewer atoms.
  index.build(atoms, h, natm());
  kvl::ExcludedPairIndex fresh;
  fresh.build(atoms, h, natm() / 2);
  index.build(atoms, h, natm() / 2);
  for (int a = 1; a <= natm(); ++a)
    for (int c = a; c <= natm(); ++c) ASSERT_EQ(index.excluded(a, c), fresh.excluded(a, c)) << a << " " << c;
}

TEST_F(PairLists, RebuiltExactlyWhenTheShiftExceedsTheUpdateDistance) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const kvl::EvalInputs in = inputs();
  int status = 1;
  const int stamp0 = mdl->restraints.apairs_stamp;
  kvl::energy_sum(false, false, {}, in, status);  // first evaluation builds
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], 1);
  EXPECT_EQ(ed->max_shift, 0.0f);
  const int npairs = mdl->restraints.napairs;
  ASSERT_GT(npairs, 0);

  // Move an atom of a listed pair far away: the list is kept while the
  // accumulated shift stays at or below UPDATE_DYNAMIC.
  const int moved = mdl->restraints.iapairs(1, 1);
  mdl->cd.x(moved) += 50.0f;
  const struct {
    float shift;
    bool rebuilt;
  } steps[] = {{0.2f, false}, {0.39f, false}, {0.3901f, true}, {0.0f, false}, {1.0f, true}};
  int built = 1, kept = 0;
  for (const auto &s : steps) {
    ed->max_shift = s.shift;
    kvl::energy_sum(false, false, {}, in, status);
    ASSERT_EQ(status, 0);
    (s.rebuilt ? built : kept) += 1;
    EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], built) << s.shift;
    EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_KEPT], kept) << s.shift;
    EXPECT_EQ(mdl->restraints.apairs_stamp, stamp0 + built) << s.shift;
    EXPECT_EQ(ed->max_shift, s.rebuilt ? 0.0f : s.shift);
    EXPECT_EQ(mdl->restraints.napairs<npairs, built> 1) << s.shift;
  }

  // Dynamic pairs off: never rebuilt, every evaluation counts a non-update.
  ed->dynamic_pairs = false;
  ed->max_shift = 100.0f;
  kvl::energy_sum(false, false, {}, in, status);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_BUILT], built);
  EXPECT_EQ(ed->counters[kvl::COUNT_PAIRS_KEPT], kept + 1);
}

}  // namespace
