// Stereochemical restraints: parameter look-up rules, the restraints built
// from parameter entries, refused entries, disulfide groups, invented
// parameters, the selection rule, and the restraints of a real model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "energy/objective_function.h"
#include "make_fixture.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_fixture.h"
#include "restraint_forms/features.h"
#include "restraint_store/shared_routines.h"
#include "restraints/stereo_restraints.h"
#include "runtime/geometry.h"
#include "topology/patching.h"

namespace {

using kvltest::MakeTest;

// A parameter library built by hand, one kind at a time.
class ParameterTable : public ::testing::Test {
 protected:
  // The arrays must be given storage before the first entry is added, since add() writes through
  // links into them.
  void SetUp() override { kvl::amaxparameters(prm, 1); }
  // Appends one entry to the table of the given kind. The count is raised first and then compared
  // with the capacity, so the arrays grow before the new slot is written, with five spare slots to
  // avoid regrowing on each call.
  void add(int kind, std::vector<std::string> names, float force, float value, int multiplicity = 0) {
    kvl::prm_table t = kvl::make_prm_links(prm, kind);
    *t.count += 1;
    if (*t.count > *t.capacity) {
      *t.capacity = *t.count + 5;
      kvl::amaxparameters(prm, 1);
      // The links point into the library's arrays, so they are fetched again once those have been
      // resized.
      t = kvl::make_prm_links(prm, kind);
    }
    for (size_t k = 0; k < names.size(); ++k) (*t.names)(static_cast<int64_t>(k) + 1, *t.count).assign(names[k]);
    (*t.force)(*t.count) = force;
    (*t.value)(*t.count) = value;
    // Kinds without a multiplicity have a null pointer here.
    if (t.multiplicity) (*t.multiplicity)(*t.count) = multiplicity;
  }
  std::vector<int> match(int kind, std::vector<std::string_view> types) {
    return kvl::match_parameters(kvl::make_prm_links(prm, kind), kind, types);
  }
  kvl::parameters prm;
};

TEST_F(ParameterTable, LookUpRulesOfEachKind) {
  add(kvl::STEREO_BOND, {"CT1", "NH1"}, 320.0f, 1.43f);
  add(kvl::STEREO_BOND, {"X", "C"}, 100.0f, 1.5f);
  // A bond matches an entry read backwards; wildcards are no bond entries.
  EXPECT_EQ(match(kvl::STEREO_BOND, {"NH1", "CT1"}), std::vector<int>{1});
  EXPECT_TRUE(match(kvl::STEREO_BOND, {"CT1", "C"}).empty());

  // The entries are numbered from 1 in the order added, and the expected lists below hold these
  // numbers. Entry 3 is entry 2 read backwards with another force and multiplicity, so both are
  // wanted for one dihedral.
  add(kvl::STEREO_DIHEDRAL, {"X", "CT1", "C", "X"}, 0.2f, 0.0f, 3);
  add(kvl::STEREO_DIHEDRAL, {"NH1", "CT1", "C", "O"}, 0.3f, 0.0f, 3);
  add(kvl::STEREO_DIHEDRAL, {"O", "C", "CT1", "NH1"}, 0.5f, 180.0f, 1);
  add(kvl::STEREO_DIHEDRAL, {"X", "CT2", "C", "X"}, 0.1f, 0.0f, 2);
  // Every exact entry, forwards or backwards; the wildcard entry then not.
  EXPECT_EQ(match(kvl::STEREO_DIHEDRAL, {"NH1", "CT1", "C", "O"}), (std::vector<int>{2, 3}));
  // Without an exact entry, every wildcard entry.
  EXPECT_EQ(match(kvl::STEREO_DIHEDRAL, {"H", "CT1", "C", "N"}), std::vector<int>{1});
  // CT3 appears in no entry, and a wildcard at the ends does not excuse a mismatch in the middle.
  EXPECT_TRUE(match(kvl::STEREO_DIHEDRAL, {"H", "CT3", "C", "N"}).empty());

  add(kvl::STEREO_IMPROPER, {"O", "X", "X", "C"}, 100.0f, 0.0f);
  add(kvl::STEREO_IMPROPER, {"O", "CT1", "X", "C"}, 120.0f, 0.0f);
  add(kvl::STEREO_IMPROPER, {"O", "CT1", "NH1", "C"}, 140.0f, 0.0f);
  // The first exact entry; otherwise only the first wildcard entry.
  EXPECT_EQ(match(kvl::STEREO_IMPROPER, {"O", "CT1", "NH1", "C"}), std::vector<int>{3});
  // Entry 2 fits these types more closely, with one wildcard instead of two, but entry 1 stands
  // earlier in the table and wins. Table order decides, not closeness.
  EXPECT_EQ(match(kvl::STEREO_IMPROPER, {"O", "CT1", "CT2", "C"}), std::vector<int>{1});
}

TEST_F(MakeTest, RestraintsFromParameterEntriesAndRefusedEntries) {
  peptide("AA");
  kvl::parameters &prm = libs->parameters;
  kvl::restraints &r = mdl->restraints;
  const kvl::model_topology &t = mdl->model_topology;
  // Copies the n atom indices of term k. The first index runs fastest in these arrays, so one
  // term's atoms lie next to each other and a pointer range covers them.
  auto atoms = [](const kvl::array_field<int32_t, 2> &list, int n, int k) {
    return std::vector<int32_t>(&list(1, k), &list(1, k) + n);
  };
  const std::vector<int32_t> bond = atoms(t.iatb, 2, 1), dih = atoms(t.iatd, 4, 1), imp = atoms(t.iati, 4, 1);
  const int cys = kvl::restyp_from_pdbnam(*libs, "CYS");

  // A bond: Gaussian on the distance, mean and sd from the entry.
  kvl::prm_table bonds = kvl::make_prm_links(prm, kvl::STEREO_BOND);
  (*bonds.force)(1) = 400.0f;
  (*bonds.value)(1) = 1.25f;
  bool added = false;
  ASSERT_EQ(kvl::make_restraint_from_ic(r, bonds, kvl::STEREO_BOND, 1, bond, *mdl, cys, added), 0);
  ASSERT_TRUE(added);
  ASSERT_EQ(r.npicked, 1);  // picked by the generator
  EXPECT_EQ(r.indcsr(1), 1);
  std::vector<int32_t> h(kvl::restraint_header_view(r, 1).begin(), kvl::restraint_header_view(r, 1).end());
  // Form 3, one modality, feature 1, group 1, two atoms, two parameters, one feature.
  EXPECT_EQ(h, (std::vector<int32_t>{3, 1, 1, 1, 2, 2, 1}));
  std::vector<float> p(kvl::restraint_param_view(r, 1).begin(), kvl::restraint_param_view(r, 1).end());
  EXPECT_FLOAT_EQ(p[0], 1.25f);
  // The sd is 0.54318464 divided by the square root of the force constant; for 400 the root is 20,
  // which gives about 0.0272.
  EXPECT_FLOAT_EQ(p[1], 0.54318464f / 20.0f);

  // A dihedral: cosine with the multiplicity, phase + 180 degrees, force
  // constant kept (negative allowed).
  kvl::prm_table dihs = kvl::make_prm_links(prm, kvl::STEREO_DIHEDRAL);
  (*dihs.force)(1) = -0.5f;
  (*dihs.value)(1) = 90.0f;
  (*dihs.multiplicity)(1) = 2;
  ASSERT_EQ(kvl::make_restraint_from_ic(r, dihs, kvl::STEREO_DIHEDRAL, 1, dih, *mdl, cys, added), 0);
  h.assign(kvl::restraint_header_view(r, 2).begin(), kvl::restraint_header_view(r, 2).end());
  // The modality slot of a cosine restraint holds the multiplicity, here 2.
  EXPECT_EQ(h, (std::vector<int32_t>{7, 2, 3, 3, 4, 2, 1}));
  p.assign(kvl::restraint_param_view(r, 2).begin(), kvl::restraint_param_view(r, 2).end());
  // 90 + 180 = 270 degrees, which is brought back into the -180 to 180 range as -90.
  EXPECT_NEAR(p[0], -M_PI / 2, 1e-5);
  EXPECT_FLOAT_EQ(p[1], -0.5f);

  // A zero force constant adds nothing and says nothing.
  cap.lines.clear();
  (*bonds.force)(1) = 0.0f;
  ASSERT_EQ(kvl::make_restraint_from_ic(r, bonds, kvl::STEREO_BOND, 1, bond, *mdl, cys, added), 0);
  // The flag was still true from the dihedral, so this also shows that the call resets it.
  EXPECT_FALSE(added);
  EXPECT_EQ(cap.text(), "");

  // Refused entries leave the set as it was.
  const kvltest::set_snapshot before(*mdl);
  // A dihedral is refused with multiplicity 0 or 7, an improper with a nonzero multiplicity, which
  // has its own message 603. A negative force is refused for bonds and impropers, though the
  // dihedral above was allowed one.
  struct refused {
    int kind;
    float force;
    int multiplicity;
    int message;
  } cases[] = {{kvl::STEREO_DIHEDRAL, 1.0f, 0, 604},
               {kvl::STEREO_DIHEDRAL, 1.0f, 7, 604},
               {kvl::STEREO_IMPROPER, 10.0f, 2, 603},
               {kvl::STEREO_IMPROPER, -10.0f, 0, 604},
               {kvl::STEREO_BOND, -10.0f, 0, 604}};
  for (const refused &c : cases) {
    cap.lines.clear();
    kvl::prm_table tab = kvl::make_prm_links(prm, c.kind);
    (*tab.force)(1) = c.force;
    if (tab.multiplicity) (*tab.multiplicity)(1) = c.multiplicity;
    // The atom list must have the length its kind expects: two for a bond, four for the others
    // used here.
    const std::vector<int32_t> &list = c.kind == kvl::STEREO_BOND ? bond : (c.kind == kvl::STEREO_IMPROPER ? imp : dih);
    EXPECT_EQ(kvl::make_restraint_from_ic(r, tab, c.kind, 1, list, *mdl, cys, added), 1);
    EXPECT_FALSE(added);
    EXPECT_TRUE(wrote_message(cap, c.message)) << c.kind << " " << c.multiplicity << cap.text();
    // Comparing whole snapshots catches a refused entry that was partly written before the
    // refusal.
    EXPECT_TRUE(kvltest::set_snapshot(*mdl) == before);
  }
}

TEST_F(MakeTest, DisulfideTermsTakeTheirOwnGroups) {
  peptide("ACCA");
  int ss[2] = {2, 3};
  // The patch joins residues 2 and 3 through their SG atoms. It has to come before make(), which
  // builds restraints from the bonded terms present at that time.
  ASSERT_EQ(kvl::model_patch(*mdl, *libs, "DISU", ss), 0) << cap.text();
  auto atom = [&](int res, const char *name) { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, res, name); };
  const int cb2 = atom(2, "CB"), sg2 = atom(2, "SG"), sg3 = atom(3, "SG"), cb3 = atom(3, "CB");
  // A term across the bridge gets the number of its atoms: 2 for the bond, 3 for an angle, 4 for
  // the dihedral. CB-SG within one cysteine does not cross the bridge and gets 1, like any
  // ordinary term. The reversed angle shows that direction does not matter.
  struct group_case {
    std::vector<int32_t> atoms;
    int expected;
  } cases[] = {{{sg2, sg3}, 2},
               {{cb2, sg2, sg3}, 3},
               {{sg2, sg3, cb3}, 3},
               {{cb2, sg2, sg3, cb3}, 4},
               {{cb2, sg2}, 1},
               {{sg3, sg2, cb2}, 3},
               {{atom(1, "CA"), atom(1, "CB")}, 1}};
  const int cys = kvl::restyp_from_pdbnam(*libs, "CYS");
  for (const group_case &c : cases) EXPECT_EQ(kvl::idisulfide(c.atoms, *mdl, cys), c.expected);

  ASSERT_EQ(make("STEREO"), 0) << cap.text();
  auto group_of = [&](std::vector<int32_t> want) {
    // Both atom lists are sorted before they are compared, so a restraint is found whichever way
    // round it was stored. Returning a set of groups means that one restraint filed under a
    // different group makes the comparison fail.
    std::sort(want.begin(), want.end());
    std::set<int> found;
    for (int i = 1; i <= mdl->restraints.ncsr; ++i) {
      const auto a = kvl::restraint_atom_view(mdl->restraints, i);
      std::vector<int32_t> have(a.begin(), a.end());
      std::sort(have.begin(), have.end());
      if (have == want) found.insert(kvl::restraint_header_view(mdl->restraints, i)[3]);
    }
    return found;
  };
  // The groups follow the codes above by adding 16: 2, 3 and 4 become 18, 19 and 20. CB-SG stays
  // in the ordinary bond group 1.
  EXPECT_EQ(group_of({sg2, sg3}), std::set<int>{18});
  EXPECT_EQ(group_of({cb2, sg2, sg3}), std::set<int>{19});
  EXPECT_EQ(group_of({cb2, sg2, sg3, cb3}), std::set<int>{20});
  EXPECT_EQ(group_of({cb2, sg2}), std::set<int>{1});
}

TEST_F(MakeTest, MissingParametersAreInventedFromTheGeometry) {
  peptide("AA");
  kvl::parameters &prm = libs->parameters;
  const kvl::model_topology &t = mdl->model_topology;
  const std::span<const int32_t> types(mdl->iatttyp.data(), static_cast<size_t>(mdl->cd.natm));
  // Hide the entry of the first angle's types.
  std::string names[3];
  std::string_view tuple[3];
  for (int i = 0; i < 3; ++i) {
    names[i] = kvl::atom_type_name(t.iata(i + 1, 1), mdl->cd.natm, types, *libs);
    // The views refer to the strings in names, so that array has to outlive the look-up below.
    tuple[i] = names[i];
  }
  const std::vector<int> found =
      kvl::match_parameters(kvl::make_prm_links(prm, kvl::STEREO_ANGLE), kvl::STEREO_ANGLE, tuple);
  ASSERT_EQ(found.size(), 1u);
  // Renaming the types keeps the entry in the table but lets nothing match it, so the count stays
  // the same and a new entry can be told from the old one.
  for (int k = 1; k <= 3; ++k) prm.ang(k, found[0]).assign("ZZZZ");
  const int nang = prm.nang;

  kvl_log_set(1, 1);  // notes
  ASSERT_EQ(make("ANGLE"), 0) << cap.text();
  EXPECT_TRUE(wrote_message(cap, 607));
  EXPECT_TRUE(wrote_message(cap, 440));
  ASSERT_EQ(prm.nang, nang + 1);
  // The invented entry is appended last, so nang is its index.
  EXPECT_FLOAT_EQ(prm.fang(prm.nang), 60.0f);
  const std::vector<int> first(&t.iata(1, 1), &t.iata(1, 1) + 3);
  int status = 0;
  const float angle = kvl::feature_eval_model(*mdl, first, kvl::FEAT_ANGLE, status);
  // The library keeps angles in degrees while the feature is evaluated in radians, so one side is
  // converted. The restraint's mean below is in radians again.
  EXPECT_NEAR(prm.aang(prm.nang), kvl::angle_rad2deg(angle), 1e-3);
  // The first restraint is that angle's, with the current angle as mean.
  const auto p = kvl::restraint_param_view(mdl->restraints, 1);
  EXPECT_NEAR(p[0], angle, 1e-5);
  EXPECT_FLOAT_EQ(p[1], kvl::for2st(60.0f));
  // Later angles of the same types find the new entry: one invention per
  // distinct type triple.
  int inventions = 0;
  // Each line holding the message adds one. A count above 1 would mean that a later angle of the
  // same types missed the entry just added.
  for (const std::string &line : cap.lines) inventions += line.find("607_> ") != std::string::npos;
  EXPECT_EQ(inventions, 1) << cap.text();
}

TEST_F(MakeTest, SelectedAtomsDecideWhichTermsAreRestrained) {
  peptide("AA");
  const kvl::model_topology &t = mdl->model_topology;
  kvl::array_field<kvl::logical, 1> flags;
  // The flags are indexed by atom number, so they run from 1 to natm.
  flags.resize({{{1, mdl->cd.natm}}}, false, "test", "flags");
  for (auto &f : flags) f = kvl::logical(false);
  // Only the two outer atoms of the first angle are selected and its middle atom is not, so two of
  // its three atoms count.
  flags(t.iata(1, 1)) = kvl::logical(true);
  flags(t.iata(3, 1)) = kvl::logical(true);
  auto restrained = [&](int min) {
    kvl::restraints &r = mdl->restraints;
    // Every call starts from an empty set; restraints left from an earlier minimum would otherwise
    // be found again.
    kvl::init_restraints(r);
    kvl::alloc_restraints(r);
    // The four switches stand for bonds, angles, dihedrals and impropers, so only angles are
    // built.
    EXPECT_EQ(kvl::r_stereo({false, true, false, false}, min, flags, *mdl, *libs), 0) << cap.text();
    bool first = false;
    for (int i = 1; i <= r.ncsr; ++i) {
      const auto a = kvl::restraint_atom_view(r, i);
      first = first || (a[0] == t.iata(1, 1) && a[1] == t.iata(2, 1) && a[2] == t.iata(3, 1));
    }
    return first;
  };
  // Two selected atoms meet a minimum of 2 but not 3 or 4. A minimum of 0 asks for no selected
  // atom.
  EXPECT_TRUE(restrained(2));
  EXPECT_FALSE(restrained(3));
  EXPECT_FALSE(restrained(4));
  EXPECT_TRUE(restrained(0));
}

TEST_F(MakeTest, StereochemistryOfTrypsinFollowsTheTopologyAndTheParameters) {
  trypsin();
  const kvl::parameters &prm = libs->parameters;
  // The counts are copied before make(), because an invented parameter would be appended to these
  // same tables.
  const int entries[4] = {prm.nbnd, prm.nang, prm.ndih, prm.nimp};
  ASSERT_EQ(make("STEREO"), 0) << cap.text();
  const kvl::model_topology &t = mdl->model_topology;
  const kvl::restraints &r = mdl->restraints;
  // The shipped parameters cover every term: nothing invented.
  EXPECT_EQ(prm.nbnd, entries[0]);
  EXPECT_EQ(prm.nang, entries[1]);
  EXPECT_EQ(prm.ndih, entries[2]);
  EXPECT_EQ(prm.nimp, entries[3]);

  // One restraint per bond, angle and improper; every dihedral restrained.
  std::map<int, int> per_kind;
  // One dihedral can match several entries and then gets one restraint for each, so distinct atom
  // lists are counted here, while the number of restraints may be higher than ndih.
  std::set<std::vector<int32_t>> dihedrals;
  for (int i = 1; i <= r.ncsr; ++i) {
    const auto h = kvl::restraint_header_view(r, i);
    // Ordinary groups 1 to 4 are the kind itself. Groups from 18 up belong to disulfide bridges
    // and are sorted by atom count instead: two atoms make a bond, three an angle. With four atoms
    // the cosine form 7 marks a dihedral and another form an improper.
    const int kind = h[3] >= 18 ? (h[4] == 2 ? 1 : h[4] == 3 ? 2 : h[0] == 7 ? 3 : 4) : h[3];
    ++per_kind[kind];
    if (kind == 3) {
      const auto a = kvl::restraint_atom_view(r, i);
      dihedrals.insert(std::vector<int32_t>(a.begin(), a.end()));
    }
  }
  EXPECT_EQ(per_kind[1], t.nbnd);
  EXPECT_EQ(per_kind[2], t.nang);
  EXPECT_EQ(static_cast<int>(dihedrals.size()), t.ndih);
  EXPECT_GE(per_kind[3], t.ndih);
  EXPECT_EQ(per_kind[4], t.nimp);
  // Without a bridge in the model the next check would only compare zero with zero.
  ASSERT_GT(mdl->nss, 0);
  EXPECT_EQ(groups()[18], mdl->nss);  // one bond per disulfide bridge
  EXPECT_EQ(r.npicked, r.ncsr);

  // Bond restraints: mean and standard deviation from the parameter entry.
  const std::span<const int32_t> types(mdl->iatttyp.data(), static_cast<size_t>(mdl->cd.natm));
  int bonds = 0;
  for (int i = 1; i <= r.ncsr; ++i) {
    const auto h = kvl::restraint_header_view(r, i);
    // Two atoms mean a bond, and this takes in the disulfide bonds of group 18, which is why the
    // total below must equal nbnd.
    if (h[4] != 2) continue;
    const auto a = kvl::restraint_atom_view(r, i);
    const std::string n1 = kvl::atom_type_name(a[0], mdl->cd.natm, types, *libs);
    const std::string n2 = kvl::atom_type_name(a[1], mdl->cd.natm, types, *libs);
    const std::string_view tuple[2] = {n1, n2};
    const int e = kvl::find_tuple_match(tuple, prm.bnd, 1, prm.nbnd, kvl::equal_names_cb);
    // Entries are numbered from 1, so a result above 0 is a match and can be used as an index.
    ASSERT_GT(e, 0);
    const auto p = kvl::restraint_param_view(r, i);
    EXPECT_FLOAT_EQ(p[0], prm.abnd(e));
    EXPECT_FLOAT_EQ(p[1], 0.54318464f / std::sqrt(prm.fbnd(e)));
    ++bonds;
  }
  EXPECT_EQ(bonds, t.nbnd);

  // The experimental structure satisfies its restraints far better than a
  // randomised copy.
  const std::vector<int> all = all_atoms();
  ASSERT_EQ(kvl::new_energy_selection(*mdl, all, sel), 0);
  // Every restraint type gets weight 1, so neither energy is tilted towards one type.
  std::vector<float> scale(static_cast<size_t>(kvl::physical_restraint_type_count()), 1.0f);
  int status = 0;
  const float experimental =
      kvl::energy_sum(false, false, {}, kvl::model_eval_inputs(*mdl, sel, *ed, 0, scale, libs.get()), status);
  ASSERT_EQ(status, 0) << cap.text();
  // The fixed seed makes the shifts repeatable. Each coordinate moves by up to 1 in either
  // direction, which is large beside a bond sd of a few hundredths.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> shift(-1.0f, 1.0f);
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    mdl->cd.x(a) += shift(gen);
    mdl->cd.y(a) += shift(gen);
    mdl->cd.z(a) += shift(gen);
  }
  // Only the coordinates differ from the first call; the selection, weights and restraints are the
  // same, so the two sums can be compared.
  const float randomised =
      kvl::energy_sum(false, false, {}, kvl::model_eval_inputs(*mdl, sel, *ed, 0, scale, libs.get()), status);
  ASSERT_EQ(status, 0) << cap.text();
  // A sum of zero would pass the ratio test below without showing anything, so it is ruled out
  // first.
  EXPECT_GT(experimental, 0.0f);
  EXPECT_LT(experimental, 0.05f * randomised) << experimental << " " << randomised;
}

}  // namespace
