// Static non-bonded restraints (SPHERE, LJ, COULOMB and their 1-4 forms)
// and one-atom restraints, made on ubiquitin by calling the generators with
// hand-built arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "energy/pair_fixture.h"
#include "objects/group_restraints.h"
#include "restraint_store/restraint_set.h"
#include "restraints/restraint_make_args.h"

namespace {

using kvltest::PairSet;

// What `run` keeps of one restraint: entries 0 and 3 of its header and its two parameters. The
// atom pair is the map key.
struct made {
  int form, group;
  std::vector<float> params;
};

// Compares the pairs that r_nonb_pair restrains with a set found by brute force from coordinates
// and topology, so the expected side does not depend on the generator's own pair search.
class NonbondedRestraints : public kvltest::UbiquitinTest {
 protected:
  // The base set-up has to come first, because `select` builds the selection from the model it
  // loads.
  void SetUp() override {
    UbiquitinTest::SetUp();
    aln2 = kvl::new_alignment();
    select(all_atoms());
  }
  void TearDown() override {
    kvl::free_energy_selection(sel2);
    kvl::free_energy_selection(sel3);
    UbiquitinTest::TearDown();
  }
  // Frees the previous selection before building the next, as a test may select again. A failed
  // ASSERT_EQ leaves just this helper; the test body goes on.
  void select(const std::vector<int32_t> &atoms) {
    kvl::free_energy_selection(sel);
    ASSERT_EQ(kvl::new_energy_selection(*mdl, atoms, sel), 0);
  }
  kvl::restraint_make_args args() { return kvl::restraint_make_args{*mdl, *ed, *aln2, *io, *libs, sel, sel2, sel3}; }
  // Runs r_nonb_pair; the restraints it made by atom pair.
  std::map<std::pair<int, int>, made> run(const kvl::nonbonded_switches &sw, int *status_out = nullptr) {
    // Both counts are taken before the call, so restraints already present are left out of the
    // result and the picked list can be shown to grow by the same number.
    const int before = mdl->restraints.ncsr, picked = mdl->restraints.npicked;
    const int status = kvl::r_nonb_pair(args(), sw);
    if (status_out)
      *status_out = status;
    else
      EXPECT_EQ(status, 0) << cap.text();
    // The map orders pairs by first and then second atom, the same order as the PairSet it is
    // compared with.
    std::map<std::pair<int, int>, made> out;
    const kvl::restraints &r = mdl->restraints;
    EXPECT_EQ(r.npicked - picked, r.ncsr - before);
    for (int k = before + 1; k <= r.ncsr; ++k) {
      // The header is read through a pointer to its first entry: one modality, the distance
      // feature, two atoms, two parameters.
      const int32_t *h = &r.itcsr(r.ispec(k));
      EXPECT_EQ(h[1], 1);
      EXPECT_EQ(h[2], kvl::FEAT_DISTANCE);
      EXPECT_EQ(h[4], 2);
      EXPECT_EQ(h[5], 2);
      const int a = r.indatm(r.iatm(k)), b = r.indatm(r.iatm(k) + 1);
      EXPECT_LT(a, b);
      const int p = r.ipcsr(k);
      // insert reports false for a key already there, so a pair restrained twice fails here and is
      // not silently merged.
      EXPECT_TRUE(out.insert({{a, b}, made{h[0], h[3], {r.pcsr(p), r.pcsr(p + 1)}}}).second);
    }
    return out;
  }
  // Pairs i < j within the shell with i selected (and j too when `both`),
  // passing `keep`.
  template <class F>
  PairSet contacts(const std::vector<int32_t> &selected, bool both, F keep) {
    std::set<int> s(selected.begin(), selected.end());
    PairSet out;
    // Squared distances are compared in double, and strictly: a pair exactly at the shell distance
    // is not a contact.
    const double c = ed->contact_shell;
    for (int i : selected)
      for (int j = i + 1; j <= natm(); ++j) {
        // With `both` unset, j may be any later atom, but an unselected atom before i is never
        // paired, since j starts at i + 1.
        if (both && !s.count(j)) continue;
        const double dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j),
                     dz = mdl->cd.z(i) - mdl->cd.z(j);
        if (dx * dx + dy * dy + dz * dz < c * c && keep(i, j)) out.insert({i, j});
      }
    return out;
  }
  // Bonded, angle-end and dihedral-end pairs.
  PairSet topology_pairs(bool bonds, bool angles, bool dihedrals) {
    const kvl::model_topology &t = mdl->model_topology;
    PairSet s;
    // Topology entries may list the higher atom first, so each pair is put in ascending order to
    // match the keys from `contacts` and `run`.
    auto add = [&](int a, int b) { s.insert({std::min(a, b), std::max(a, b)}); };
    if (bonds)
      for (int k = 1; k <= t.nbnd; ++k) add(t.iatb(1, k), t.iatb(2, k));
    if (angles)
      for (int k = 1; k <= t.nang; ++k) add(t.iata(1, k), t.iata(3, k));
    if (dihedrals)
      for (int k = 1; k <= t.ndih; ++k) add(t.iatd(1, k), t.iatd(4, k));
    return s;
  }
  // Drops the parameters so that the pairs can be compared as a whole set, which catches missing
  // and surplus restraints alike.
  static PairSet keys(const std::map<std::pair<int, int>, made> &m) {
    PairSet s;
    for (const auto &[k, v] : m) s.insert(k);
    return s;
  }
  // The radius depends on the atom's type and on the submodel in force in the topology library.
  float radius(int a) { return libs->vdwcnt(mdl->iatttyp(a), libs->topology.submodel); }

  // Passed along to complete the arguments; sel2 and sel3 stay as default-constructed in these
  // tests.
  std::unique_ptr<kvl::alignment> aln2;
  kvl::energy_selection sel2, sel3;
};

// Pairs that are bonded, end an angle or end a dihedral are excluded; every other contact gets one
// lower bound.
TEST_F(NonbondedRestraints, SoftSpheresOnEveryNonExcludedContact) {
  const PairSet excluded = topology_pairs(true, true, true);
  const PairSet want = contacts(all_atoms(), false, [&](int i, int j) { return !excluded.count({i, j}); });
  // Guards against an empty comparison: two empty sets would be equal and prove nothing.
  ASSERT_GT(want.size(), 500u);
  // The switches are positional: spheres, Lennard-Jones, Coulomb, then the restriction to 1-4
  // pairs.
  const auto got = run({true, false, false, false});
  EXPECT_EQ(keys(got), want);
  for (const auto &[p, m] : got) {
    EXPECT_EQ(m.form, kvl::FORM_LOWER_BOUND);
    EXPECT_EQ(m.group, 5);
    // The bound is the scaled sum of the radii: with radii 2.0 and 1.5 and a factor of 0.8 it
    // would be 2.8. The second parameter is a constant 1.
    EXPECT_FLOAT_EQ(m.params[0], (radius(p.first) + radius(p.second)) * ed->radii_factor);
    EXPECT_EQ(m.params[1], 1.0f);
  }
}

// The fourth switch turns the rule round: dihedral ends, excluded otherwise, become the only pairs
// restrained.
TEST_F(NonbondedRestraints, OneFourPairsOnly) {
  const PairSet ends = topology_pairs(false, false, true);
  const PairSet want = contacts(all_atoms(), false, [&](int i, int j) { return ends.count({i, j}) > 0; });
  const auto got = run({true, false, false, true});
  EXPECT_EQ(keys(got), want);
  // A bonded pair or an angle-end pair that closes no dihedral is not
  // restrained; an angle-end pair that is also a dihedral end (a
  // five-membered ring) is.
  const PairSet angle = topology_pairs(true, true, false);
  // Counts both kinds of bonded or angle-end pair, so that the checks after the loop can show that
  // neither branch went untested.
  int ring = 0, plain = 0;
  for (auto p : contacts(all_atoms(), false, [](int, int) { return true; })) {
    if (!angle.count(p)) continue;
    if (ends.count(p)) {
      ++ring;
      EXPECT_TRUE(got.count(p));
    } else {
      ++plain;
      EXPECT_FALSE(got.count(p));
    }
  }
  EXPECT_GT(ring, 0);
  EXPECT_GT(plain, 100);
}

TEST_F(NonbondedRestraints, LennardJonesWithTheCoefficientTables) {
  ed->contact_shell = 6.0f;
  const int n = libs->natmtyp;
  kvl::array_field<float, 2> a, b;
  // Both dimensions run from 1 to n because the tables are indexed directly by atom type, which
  // counts from 1.
  kvl::resize_2d(a, 1, n, 1, n, false, "test", "a");
  kvl::resize_2d(b, 1, n, 1, n, false, "test", "b");
  const kvl::parameters &prm = libs->parameters;
  ASSERT_EQ(kvl::lnrdcrm(1.0f, std::span<const float>(prm.eminat.data(), size_t(n)),
                         std::span<const float>(prm.rminat.data(), size_t(n)), a, b, n),
            0);
  const PairSet excluded = topology_pairs(true, true, true);
  // A pair whose types have a zero in either coefficient table gets no restraint, even if it is in
  // contact and not excluded.
  const PairSet want = contacts(all_atoms(), false, [&](int i, int j) {
    const int ti = mdl->iatttyp(i), tj = mdl->iatttyp(j);
    return !excluded.count({i, j}) && a(ti, tj) != 0.0f && b(ti, tj) != 0.0f;
  });
  ASSERT_GT(want.size(), 500u);
  const auto got = run({false, true, false, false});
  EXPECT_EQ(keys(got), want);
  for (const auto &[p, m] : got) {
    EXPECT_EQ(m.form, kvl::FORM_LENNARD_JONES);
    EXPECT_EQ(m.group, 6);
    // Exact comparison is meant: the parameters must be the table entries for the two types,
    // unscaled.
    EXPECT_EQ(m.params[0], a(mdl->iatttyp(p.first), mdl->iatttyp(p.second)));
    EXPECT_EQ(m.params[1], b(mdl->iatttyp(p.first), mdl->iatttyp(p.second)));
  }
}

// A Coulomb restraint needs a charge on both atoms; its parameters are those charges,
// lower-numbered atom first.
TEST_F(NonbondedRestraints, CoulombNeedsTwoCharges) {
  const PairSet excluded = topology_pairs(true, true, true);
  const PairSet want = contacts(all_atoms(), false, [&](int i, int j) {
    return !excluded.count({i, j}) && mdl->charge(i) != 0.0f && mdl->charge(j) != 0.0f;
  });
  const PairSet all = contacts(all_atoms(), false, [&](int i, int j) { return !excluded.count({i, j}); });
  ASSERT_GT(want.size(), 100u);
  // Shows that the charge condition really removes some contacts; otherwise the test would pass
  // without it.
  ASSERT_LT(want.size(), all.size());
  const auto got = run({false, false, true, false});
  EXPECT_EQ(keys(got), want);
  for (const auto &[p, m] : got) {
    EXPECT_EQ(m.form, kvl::FORM_COULOMB);
    EXPECT_EQ(m.group, 7);
    EXPECT_EQ(m.params[0], mdl->charge(p.first));
    EXPECT_EQ(m.params[1], mdl->charge(p.second));
  }
}

TEST_F(NonbondedRestraints, SelectionSpanAndShellRules) {
  const PairSet excluded = topology_pairs(true, true, true);
  // Takes the atoms of residues 20 to 30, a block from inside the chain, so there are unselected
  // atoms on either side of it.
  std::vector<int32_t> block;
  for (int a = 1; a <= natm(); ++a)
    if (mdl->cd.iresatm(a) >= 20 && mdl->cd.iresatm(a) <= 30) block.push_back(a);
  select(block);
  auto unexcluded = [&](int i, int j) { return !excluded.count({i, j}); };
  // NONBONDED_SEL_ATOMS 1: a selected atom pairs with later unselected
  // atoms, never with earlier ones; 0: both atoms selected.
  const PairSet later = contacts(block, false, unexcluded);
  const PairSet inside = contacts(block, true, unexcluded);
  ASSERT_LT(inside.size(), later.size());
  // This run uses the setting already in force; the 0 is set only for the next one.
  EXPECT_EQ(keys(run({true, false, false, false})), later);
  for (auto p : later) EXPECT_GE(mdl->cd.iresatm(p.first), 20);
  kvl::kvl_restraints_clear_f(*mdl);
  ed->nonbonded_sel_atoms = 0;
  EXPECT_EQ(keys(run({true, false, false, false})), inside);

  // Residue span 2..99999 drops the pairs of one residue and of neighbours.
  kvl::kvl_restraints_clear_f(*mdl);
  // The span is the difference in residue number: 20 with 21 is dropped, 20 with 22 stays.
  mdl->restraints.residue_span_range[0] = 2;
  const auto spanned = run({true, false, false, false});
  PairSet far;
  for (auto p : inside)
    if (std::abs(mdl->cd.iresatm(p.first) - mdl->cd.iresatm(p.second)) >= 2) far.insert(p);
  EXPECT_EQ(keys(spanned), far);

  // A pair exactly at the shell distance is not restrained.
  const auto [i, j] = *far.begin();
  const float dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j), dz = mdl->cd.z(i) - mdl->cd.z(j);
  ed->contact_shell = std::sqrt(dx * dx + dy * dy + dz * dz);
  kvl::kvl_restraints_clear_f(*mdl);
  EXPECT_EQ(run({true, false, false, false}).count({i, j}), 0u);
  // One float step towards 10 is the smallest possible widening, provided the distance is below
  // 10. It brings the pair in and so pins the comparison as strictly less than.
  ed->contact_shell = std::nextafter(ed->contact_shell, 10.0f);
  kvl::kvl_restraints_clear_f(*mdl);
  EXPECT_EQ(run({true, false, false, false}).count({i, j}), 1u);
}

// An atom type of 0 stops the generator with status 1 at the first pair that needs it, and what
// was made up to then is kept.
TEST_F(NonbondedRestraints, AtomWithoutTypeEndsTheOperation) {
  const PairSet excluded = topology_pairs(true, true, true);
  const PairSet want = contacts(all_atoms(), false, [&](int i, int j) { return !excluded.count({i, j}); });
  // Taking the atom from the 41st pair leaves room for earlier pairs that succeed. The atom may
  // already occur in one of those, so the stopping point is searched for below.
  const int untyped = std::next(want.begin(), 40)->second;
  mdl->iatttyp(untyped) = 0;
  // Restraints made before the first pair of that atom stay.
  const auto first =
      std::find_if(want.begin(), want.end(), [&](const auto &p) { return p.first == untyped || p.second == untyped; });
  int status = 0;
  const auto got = run({true, false, false, false}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("r_nonb__597E>")) << cap.text();
  // Holds because the generator visits pairs in the order of the set, by first and then second
  // atom; the count is the position of the first pair with the untyped atom.
  EXPECT_EQ(got.size(), static_cast<size_t>(std::distance(want.begin(), first)));
  // Coulomb restraints need no atom type.
  kvl::kvl_restraints_clear_f(*mdl);
  run({false, false, true, false}, &status);
  EXPECT_EQ(status, 0);
}

// One-atom restraints: class 1 (CA) has a one-atom restraint, class 2 none,
// class 3 a two-atom restraint.
class OneAtomRestraints : public NonbondedRestraints {
 protected:
  void SetUp() override {
    NonbondedRestraints::SetUp();
    // Fills a small group restraint set by hand; the array sizes must be set before
    // amaxgroup_restraints, and the entries are written after it.
    g = kvl::new_group_restraints();
    g->atom_classes.ngrpatm = 3;
    g->atom_classes.maxgrpatm = 3;
    // Two restraints with 7 header entries each make 14; their 2 and 3 parameters make 5.
    g->ngrsr = 2, g->nitacsr = 14, g->npacsr = 5;
    g->maxgrsr = 2, g->maxitacsr = 14, g->maxpacsr = 5;
    kvl::amaxgroup_restraints(*g);
    const int32_t headers[14] = {kvl::FORM_GAUSSIAN, 1, 9, 32, 1, 2, 1, kvl::FORM_UPPER_BOUND, 1, 1, 31, 2, 3, 1};
    for (int k = 1; k <= 14; ++k) g->itacsr(k) = headers[k - 1];
    // Start positions count from 1: the second header begins after 7 entries, at 8, and the second
    // parameter run after 2 values, at 3.
    g->ispec(1) = 1, g->ispec(2) = 8;
    g->ipacsr(1) = 1, g->ipacsr(2) = 3;
    for (int k = 1; k <= 5; ++k) g->pacsr(k) = 1.5f * float(k);
    // Maps a class to its restraint; class 2 is left without an entry, which the failure test
    // below uses.
    g->iarsr(1) = 1;
    g->iarsr(3) = 2;
    // Class 0 means no class, so of all the atoms just the CA atoms can receive a restraint.
    for (int a = 1; a <= natm(); ++a) mdl->iatta(a) = mdl->cd.atmnam(a).trimmed() == "CA" ? 1 : 0;
    mdl->gprsr = g.get();
  }
  // The model holds a plain pointer to g, so it is reset before the base class tears the model
  // down.
  void TearDown() override {
    mdl->gprsr = nullptr;
    NonbondedRestraints::TearDown();
  }
  std::unique_ptr<kvl::group_restraints> g;
};

TEST_F(OneAtomRestraints, EveryClassedAtomGetsItsClassRestraint) {
  int ca = 0;
  for (int a = 1; a <= natm(); ++a) ca += mdl->iatta(a) == 1;
  // Ubiquitin has 76 residues with one CA each, so a wrong count points at the set-up and not at
  // the generator.
  ASSERT_EQ(ca, 76);
  ASSERT_EQ(kvl::r_one_atom(args()), 0) << cap.text();
  const kvl::restraints &r = mdl->restraints;
  ASSERT_EQ(r.ncsr, ca);
  EXPECT_EQ(r.npicked, ca);
  for (int k = 1; k <= r.ncsr; ++k) {
    const int32_t *h = &r.itcsr(r.ispec(k));
    // The first six header entries must be copied from the class restraint; the seventh is not
    // compared.
    EXPECT_EQ(std::vector<int32_t>(h, h + 6), (std::vector<int32_t>{kvl::FORM_GAUSSIAN, 1, 9, 32, 1, 2}));
    EXPECT_EQ(mdl->iatta(r.indatm(r.iatm(k))), 1);
    EXPECT_EQ(r.pcsr(r.ipcsr(k)), 1.5f);
    EXPECT_EQ(r.pcsr(r.ipcsr(k) + 1), 3.0f);
  }
  // Atoms without class are skipped with a warning each.
  EXPECT_TRUE(cap.contains("r_one_a_599W>")) << cap.text();
  EXPECT_TRUE(cap.contains("r_one_a_598_>")) << cap.text();
}

// Class 2 has no restraint and class 3 has one for two atoms; each ends the call with its own
// message.
TEST_F(OneAtomRestraints, MissingOrWrongClassRestraintFails) {
  for (const auto &[cls, msg] : {std::pair{2, "r_one_a_600E>"}, std::pair{3, "r_one_a_601E>"}}) {
    kvl::kvl_restraints_clear_f(*mdl);
    cap.lines.clear();
    int second_ca = 0, seen = 0;
    // Finds the second CA, so that the first one has already been restrained when the failure
    // comes.
    for (int a = 1; a <= natm() && second_ca == 0; ++a)
      if (mdl->iatta(a) == 1 && ++seen == 2) second_ca = a;
    const int keep = mdl->iatta(second_ca);
    mdl->iatta(second_ca) = cls;
    EXPECT_EQ(kvl::r_one_atom(args()), 1);
    EXPECT_TRUE(cap.contains(msg)) << cap.text();
    EXPECT_EQ(mdl->restraints.ncsr, 1);  // the first CA's restraint stays
    // Restoring the class matters for the next pass: left at 2, this atom would stop it with the
    // message for a missing restraint again.
    mdl->iatta(second_ca) = keep;
  }
}

// An empty selection is not an error: the call returns 0, adds nothing and still logs its closing
// message.
TEST_F(OneAtomRestraints, NoSelectedAtomAddsNothing) {
  select({});
  ASSERT_EQ(kvl::r_one_atom(args()), 0);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  EXPECT_TRUE(cap.contains("r_one_a_598_>")) << cap.text();
}

}  // namespace
