/*
 * Checks how atoms get their types and classes, and how models, parameter libraries and restraint
 * headers are validated before use. The fixture reads the shipped type table, and tests add
 * topology entries to it to steer a lookup towards the topology or the fallback. Results are
 * 1-based indices, with 0 for no match, and are often checked along with a status and the captured
 * messages. Those messages pile up within a test, so they are cleared where an earlier one could
 * satisfy or spoil a later check. The restraint tests also replace the limits in a shared table
 * and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/group_restraints.h"
#include "objects/model.h"
#include "objects/user_callbacks.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/library_loading.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// Holds the shipped libraries with the atom-type table loaded. The table must be read first,
// because the UNDF index and the type limit are both taken from it.
class AtomTypeTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    libs = shipped_libraries();
    int nsets = 0;
    ASSERT_EQ(kvl::rdvdw(KVL_SOURCE_DIR "/kvllib/radii.lib", libs->chmatm, libs->vdwcnt, libs->natmtyp, nsets), 0);
    kvl::iundftyp() = kvl::atom_type_index(*libs, "UNDF");
    libs->maxatmtyp = libs->natmtyp;
    kvl::amaxlibraries(*libs);
  }
  // A topology entry for residue type t with the atoms and their types.
  void define(int t, std::vector<std::pair<const char *, const char *>> atoms) {
    kvl::topology &top = libs->topology;
    // The highest defined type only grows, so defining a low type after a high one does not hide
    // the high one.
    top.nrestop = std::max(top.nrestop, t);
    top.nread = 1;
    kvl::restyp &r = top.restyp(t);
    // Set before the allocation, which receives only the entry and so has no other source for the
    // size.
    r.natm = static_cast<int>(atoms.size());
    kvl::alloc_natm_restyp(r);
    for (int a = 1; a <= r.natm; ++a) {
      r.atiuprt(a).assign(atoms[static_cast<size_t>(a - 1)].first);
      r.atresrt(a).assign(atoms[static_cast<size_t>(a - 1)].second);
    }
  }
  // An unknown name gives 0 and no failure, so a misspelt expected type would quietly compare with
  // 0.
  int type(const char *name) { return kvl::atom_type_index(*libs, name); }
  std::unique_ptr<kvl::libraries> libs;
};

TEST_F(AtomTypeTest, TypeTableLookups) {
  EXPECT_EQ(type("C"), 1);
  EXPECT_EQ(type("CT2"), 4);
  // UNDF is the last row of the table, so its index equals the number of types.
  EXPECT_EQ(type("UNDF"), libs->natmtyp);
  // Part of a name does not match: "CT" is not taken for CT1 or CT2.
  EXPECT_EQ(type("CT"), 0);
  EXPECT_EQ(type(""), 0);
  int status = -1;
  EXPECT_EQ(kvl::atom_type_from_name(*libs, "NL", status), type("NL"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvl::atom_type_from_name(*libs, "ZZ", status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("atom_ty_231E> Not in the atom-type table: ZZ")) << cap.text();
  // Stored names are padded with blanks to four characters.
  EXPECT_EQ(kvl::atom_name_from_type(*libs, 2, status)->view(), "CC  ");
  // The two indices just outside the valid range 1 to natmtyp.
  for (int bad : {0, libs->natmtyp + 1}) {
    EXPECT_EQ(kvl::atom_name_from_type(*libs, bad, status), nullptr);
    EXPECT_EQ(status, 1);
  }

  // One ordinary type, the undefined type and one beyond the table. Only the first atom counts as
  // defined, and positions start at 1, so atom 0 is refused.
  const int32_t types[] = {type("CT1"), kvl::iundftyp(), 99};
  EXPECT_TRUE(kvl::atom_type_defined(1, types, 3));
  EXPECT_FALSE(kvl::atom_type_defined(2, types, 3));
  EXPECT_FALSE(kvl::atom_type_defined(0, types, 3));
  EXPECT_FALSE(kvl::atom_type_defined(4, types, 4));  // beyond the list
  EXPECT_EQ(kvl::atom_type_name(1, 3, types, *libs), "CT1 ");
  EXPECT_EQ(kvl::atom_type_name(0, 3, types, *libs), "UNDF");
  EXPECT_EQ(kvl::atom_type_name(3, 3, types, *libs), "UNDF");  // type out of range
}

// A given element decides alone, so HG with element HG is mercury and CA with element H is a
// hydrogen. Without one, the name must start with H, or with one digit or blank and then H: "2HB"
// passes, but " 2HB" has two characters before its H.
TEST(AtomNames, HydrogenTest) {
  const struct {
    const char *name, *element;
    bool hydrogen;
  } cases[] = {
      {"HG", "HG", false}, {"HG", "", true},  {"2HB", "", true}, {" 2HB", "", false},
      {" HA", "", true},   {"CA", "", false}, {"CA", "H", true}, {"HE", "HE", false},
      {"1H", "", true},    {"12", "", false}, {"H", " H", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kvl::is_hydrogen_atom(c.name, c.element), c.hydrogen) << c.name << "/" << c.element;
}

TEST_F(AtomTypeTest, AtomTypesFromTheTopologyOrTheFallback) {
  // Positions of the two residue types in the library. Only ALA gets a topology entry, so GLY
  // takes the fallback path.
  const int ala = 1, gly = 6;
  define(ala, {{"N", "N"}, {"CA", "CT1"}, {"C", "C"}, {"O", "O"}, {"CB", "CT3"}});
  // Carried from call to call: the first fallback for a residue type without a topology entry sets
  // it, and later ones then stay silent.
  bool warned = false;
  int status = -1;
  EXPECT_EQ(kvl::iup2crm("CB", "", ala, warned, *libs, status), type("CT3"));
  EXPECT_EQ(status, 0);
  // OXT is not in the entry either, yet it gets the type of O without a warning.
  EXPECT_EQ(kvl::iup2crm("OXT", "", ala, warned, *libs, status), type("O"));
  EXPECT_FALSE(cap.contains("_279W>"));
  // ALA has an entry but CZ9 is not in it, so the carbon fallback CT2 is used and reported. This
  // warning does not set the flag, which is only for residue types without an entry.
  EXPECT_EQ(kvl::iup2crm("CZ9", "", ala, warned, *libs, status), type("CT2"));
  EXPECT_TRUE(cap.contains(
      "iup2crm_279W> Atom not in the residue topology; fallback type used; residue type, atom, residue:       1 CZ9 ALA"))
      << cap.text();
  EXPECT_FALSE(warned);
  // No topology entry for GLY: the fallback, warned once.
  EXPECT_EQ(kvl::iup2crm("SG", "", gly, warned, *libs, status), type("S"));
  // A first letter with no rule of its own ends in type C.
  EXPECT_EQ(kvl::iup2crm("X1", "", gly, warned, *libs, status), type("C"));
  EXPECT_TRUE(warned);
  // Equal first and last positions mean the warning is there no more than once, although two atoms
  // took the fallback.
  EXPECT_EQ(cap.text().find("_280W>"), cap.text().rfind("_280W>"));
  // Without a topology entry an atom is typed by its element: HG of a
  // mercury ion is no hydrogen, NA no nitrogen, CA and CD no carbon; D and T
  // are hydrogens. Without an element, by the name's first letter.
  const struct {
    const char *name, *element, *type;
  } by_element[] = {
      {"HG", "HG", "UNDF"}, {"NA", "NA", "UNDF"}, {"CA", "CA", "UNDF"}, {"CD", "Cd", "UNDF"}, {"CL", "CL", "UNDF"},
      {"HO", "HO", "UNDF"}, {"C1", "C", "CT2"},   {"N1", " N", "N"},    {"O1", "O", "O"},     {"SE", "SE", "SE"},
      {"P", "P", "P"},      {"D1", "D", "H"},     {"T1", "T", "H"},     {"H1", "H", "H"},     {"S1", "S", "S"},
      {"CA", "", "CT2"},    {"NA", "", "N"},      {"X1", "", "C"},
  };
  for (const auto &c : by_element) {
    EXPECT_EQ(kvl::iup2crm(c.name, c.element, gly, warned, *libs, status), type(c.type)) << c.name << c.element;
    // If the table lacked the expected type, both sides above could be 0. The status tells that
    // apart, as a missing fallback type returns 1.
    EXPECT_EQ(status, 0);
  }
  // An atom the topology lacks is typed by its element too.
  EXPECT_EQ(kvl::iup2crm("ZN", "ZN", ala, warned, *libs, status), type("UNDF"));
  // Residue types outside the table.
  for (int bad : {0, libs->nrestyp + 1}) {
    // Cleared so that each bad index has to produce its own message.
    cap.lines.clear();
    EXPECT_EQ(kvl::iup2crm("CA", "", bad, warned, *libs, status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(cap.contains("iup2crm_237E> Residue type out of range:")) << cap.text();
  }
  // A topology type not in the table gives 0 without a message; a missing
  // fallback type is an error.
  define(ala, {{"CA", "QQQ"}});
  cap.lines.clear();
  EXPECT_EQ(kvl::iup2crm("CA", "", ala, warned, *libs, status), 0);
  EXPECT_EQ(status, 0);
  // Renaming the row removes CT2 from the table. CG then fails on both paths: for ALA, whose entry
  // now holds only CA, and for GLY, which has no entry.
  libs->chmatm(type("CT2")).assign("XXXX");
  EXPECT_EQ(kvl::iup2crm("CG", "", ala, warned, *libs, status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvl::iup2crm("CG", "", gly, warned, *libs, status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("iup2crm_281E> No atom type for the atom; residue type, atom, fallback:       6 CG CT2"))
      << cap.text();
}

TEST_F(AtomTypeTest, NameMatchers) {
  // Trailing blanks do not count in a comparison.
  EXPECT_TRUE(kvl::equal_names_cb("CA  ", "CA"));
  EXPECT_FALSE(kvl::equal_names_cb("CA", "CB"));
  // X is a wildcard only as the first argument; as the second it is an ordinary name.
  EXPECT_TRUE(kvl::equal_or_wildcard_cb("X   ", "CT1"));
  EXPECT_TRUE(kvl::equal_or_wildcard_cb("CT1", "CT1 "));
  EXPECT_FALSE(kvl::equal_or_wildcard_cb("CT1", "X"));

  // An entry may list alternatives separated by blanks, so position 2 accepts either CA or CB.
  const std::vector<std::string> first = {"N", "CA CB", "C"};
  kvl::compatm(first, std::vector<std::string>{"N", "CB", "C"});
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  // Positions 2 and 3 both differ, but the report stops after position 2.
  kvl::compatm(first, std::vector<std::string>{"N", "CG", "O"});
  EXPECT_TRUE(cap.contains("compatm_246W> Atom names differ; position, names:       2 CA CB CG")) << cap.text();
  EXPECT_FALSE(cap.contains(" C O"));  // only the first difference
  kvl::compatm(first, std::vector<std::string>{"N"});
  EXPECT_TRUE(cap.contains("compatm_245W> Atom name lists differ in length:       3       1")) << cap.text();
}

TEST_F(AtomTypeTest, AtomClassesWithDisulfides) {
  auto g = kvl::new_group_restraints();
  kvl::atom_classes &ac = g->atom_classes;
  // Entries are tried in order and the first match wins, so the specific ones come before those
  // with "*". For CA of CYS the first two fail on the residue or atom, and the third gives class
  // 2.
  const struct {
    const char *res, *atom;
    int cls;
  } entries[] = {{"CSS", "SG", 4}, {"CYS", "SG", 3}, {"*", "CA", 2}, {"ALA", "*", 1}};
  // Count and capacity are set before the allocation, which takes its size from the structure
  // alone.
  ac.nattmod = 4;
  ac.maxattmod = 4;
  kvl::alloc_atom_classes(ac);
  for (int e = 1; e <= 4; ++e) {
    ac.attmod(1, e).assign(entries[e - 1].res);
    ac.attmod(2, e).assign(entries[e - 1].atom);
    ac.iattmod(e) = entries[e - 1].cls;
  }
  const int ala = 1, cys = 2;
  EXPECT_EQ(kvl::iatmcls(cys, "SG", "S", ac, *libs), 3);
  EXPECT_EQ(kvl::iatmcls(cys, "CA", "C", ac, *libs), 2);
  EXPECT_EQ(kvl::iatmcls(ala, "CB", "C", ac, *libs), 1);
  // The first entry with SG is the CSS one, which gives 4 and not the 3 of CYS.
  EXPECT_EQ(kvl::iatmcls(0, "SG", "S", ac, *libs), 4);  // type 0 matches every residue part
  // The CSS and CYS entries fail on the residue, so the third entry, for any residue, matches
  // before the ALA entry and gives 2 instead of 1.
  EXPECT_EQ(kvl::iatmcls(ala, "*", "", ac, *libs), 2);  // the atom "*" matches every atom part
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  const int gly = kvl::restyp_from_pdbnam(*libs, "GLY");
  // Only the third entry accepts GLY, and it wants CA, so N has no class. No entry names GLY,
  // which is why this one is reported.
  EXPECT_EQ(kvl::iatmcls(gly, "N", "N", ac, *libs), 0);
  EXPECT_TRUE(cap.contains("iatmcls_286W> No atom class for atom: GLY:N GLY")) << cap.text();
  cap.lines.clear();
  // CYS and ALA are named by the classes: their other atoms are left out on purpose.
  EXPECT_EQ(kvl::iatmcls(cys, "CB", "C", ac, *libs), 0);
  EXPECT_EQ(kvl::iatmcls(ala, "*", "", ac, *libs), 2);
  EXPECT_EQ(kvl::iatmcls(cys, "HB2", "", ac, *libs), 0);                                   // hydrogens are not reported
  EXPECT_EQ(kvl::iatmcls(kvl::restyp_from_pdbnam(*libs, "HOH"), "O", "O", ac, *libs), 0);  // nor HETATM types
  EXPECT_TRUE(cap.lines.empty()) << cap.text();

  // A model of CYS, ALA, CYS with the two cysteines bridged.
  auto mdl = kvl::new_model();
  kvl::coordinates &cd = mdl->cd;
  kvl::sequence &seq = mdl->seq;
  // The counts must be set before amaxmodel, and the arrays are filled only after it.
  seq.nres = 3;
  cd.natm = 6;
  mdl->nss = 1;
  kvl::amaxmodel(*mdl);
  const int restypes[] = {cys, ala, cys};
  for (int r = 1; r <= 3; ++r) {
    seq.irestyp(r) = restypes[r - 1];
    // Two atoms per residue: the first atoms are 1, 3 and 5, and (a + 1) / 2 below maps atoms 1 to
    // 6 back to residues 1, 1, 2, 2, 3, 3.
    cd.iatmr1(r) = 2 * r - 1;
  }
  const char *names[] = {"CA", "SG", "CA", "CB", "CA", "SG"};
  for (int a = 1; a <= 6; ++a) {
    cd.atmnam(a).assign(names[a - 1]);
    cd.iresatm(a) = (a + 1) / 2;
  }
  // One bridge, given as the residue pair 1 and 3; their SG atoms are 2 and 6.
  mdl->iss(1, 1) = 1;
  mdl->iss(2, 1) = 3;
  kvl::model_atom_classes(*mdl, ac, *libs);
  // No type is named CSS: the bridged residues match every residue part.
  EXPECT_EQ(mdl->iatta(2), 4);
  EXPECT_EQ(mdl->iatta(1), 2);
  EXPECT_EQ(mdl->iatta(4), 1);
  // With a CSS type in the library, the bridged residues reach class 4 by name and no longer
  // through the match with every residue.
  const int css = kvl::add_residue_type(*libs, 'x', "CSS", "CSS", false);
  ASSERT_GT(css, 0);
  kvl::model_atom_classes(*mdl, ac, *libs);
  EXPECT_EQ(mdl->iatta(2), 4);
  EXPECT_EQ(mdl->iatta(6), 4);
  EXPECT_EQ(mdl->iatta(5), 2);
  // Without the bridge, residue 3 is plain CYS again and its SG falls to the second entry, class
  // 3.
  mdl->nss = 0;
  kvl::model_atom_classes(*mdl, ac, *libs);
  EXPECT_EQ(mdl->iatta(6), 3);
  // With no entries, every atom must be set back to 0, so classes from the earlier calls do not
  // survive.
  ac.nattmod = 0;
  kvl::model_atom_classes(*mdl, ac, *libs);
  for (int a = 1; a <= 6; ++a) EXPECT_EQ(mdl->iatta(a), 0);
}

TEST_F(AtomTypeTest, ModelClassesReportEachKindOfUnclassifiedAtomOnce) {
  // Backbone classes for ALA only, as in the statistical pair potential.
  auto g = kvl::new_group_restraints();
  kvl::atom_classes &ac = g->atom_classes;
  const char *atoms[] = {"N", "CA", "C", "O"};
  ac.nattmod = 4;
  ac.maxattmod = 4;
  kvl::alloc_atom_classes(ac);
  for (int e = 1; e <= 4; ++e) {
    ac.attmod(1, e).assign("ALA");
    ac.attmod(2, e).assign(atoms[e - 1]);
    ac.iattmod(e) = e;
  }
  const int ala = kvl::restyp_from_pdbnam(*libs, "ALA"), gly = kvl::restyp_from_pdbnam(*libs, "GLY");
  const int ser = kvl::restyp_from_pdbnam(*libs, "SER");
  ASSERT_GT(ala, 0);
  // ALA (N CA CB) x 3, GLY (N CA) x 3, SER (N).
  const struct {
    int type;
    std::vector<const char *> names;
  } residues[] = {{ala, {"N", "CA", "CB"}}, {gly, {"N", "CA"}}, {ala, {"N", "CA", "CB"}},
                  {gly, {"N", "CA"}},       {ser, {"N"}},       {gly, {"N", "CA"}},
                  {ala, {"N", "CA", "CB"}}};
  auto mdl = kvl::new_model();
  kvl::coordinates &cd = mdl->cd;
  kvl::sequence &seq = mdl->seq;
  seq.nres = 7;
  // 3 + 2 + 3 + 2 + 1 + 2 + 3 = 16 atoms; the ASSERT after the filling loop checks the sum.
  cd.natm = 16;
  kvl::amaxmodel(*mdl);
  int a = 0;
  for (int r = 1; r <= seq.nres; ++r) {
    seq.irestyp(r) = residues[r - 1].type;
    cd.iatmr1(r) = a + 1;
    for (const char *name : residues[r - 1].names) {
      ++a;
      cd.atmnam(a).assign(name);
      cd.iresatm(a) = r;
    }
  }
  ASSERT_EQ(a, cd.natm);
  kvl::model_atom_classes(*mdl, ac, *libs);
  EXPECT_EQ(mdl->iatta(1), 1);
  EXPECT_EQ(mdl->iatta(2), 2);
  EXPECT_EQ(mdl->iatta(3), 0);  // ALA CB: left out on purpose, not reported
  EXPECT_EQ(mdl->iatta(4), 0);
  // The first case of each kind is written when met, and the totals follow at the end. GLY occurs
  // three times, so its N and CA each get a total of 3, which includes the one already written.
  // SER:N occurs once and gets no total.
  EXPECT_EQ(cap.lines,
            (std::vector<std::string>{
                "iatmcls_286W> No atom class for atom: GLY:N GLY", "iatmcls_286W> No atom class for atom: GLY:CA GLY",
                "iatmcls_286W> No atom class for atom: SER:N SER",
                "iatmcls_306W> Warning repeated, written once above; times, message number, text:       3"
                "     286 No atom class for atom: GLY:N GLY",
                "iatmcls_306W> Warning repeated, written once above; times, message number, text:       3"
                "     286 No atom class for atom: GLY:CA GLY"}))
      << cap.text();
  // A second classification of the model is a stage of its own.
  cap.lines.clear();
  kvl::model_atom_classes(*mdl, ac, *libs);
  // Three warnings and two totals again: the counts start afresh with each classification.
  EXPECT_EQ(cap.lines.size(), 5u) << cap.text();
}

TEST_F(AtomTypeTest, ModelChecksAndPresence) {
  auto mdl = kvl::new_model();
  EXPECT_EQ(kvl::check_model_atoms(*mdl, "energy"), 1);
  // A message starts with the caller's name cut or padded with underscores to seven characters,
  // then one more underscore: "energy" gives "energy__" and "build" gives "build___".
  EXPECT_TRUE(cap.contains("energy__582E> Model has no atoms")) << cap.text();
  mdl->cd.natm = 1;
  EXPECT_EQ(kvl::check_model_atoms(*mdl, "energy"), 0);

  mdl->seq.nres = 2;
  kvl::amaxmodel(*mdl);
  // Types 6 and 1, of which only type 1 gets topology atoms below. That one residue is enough to
  // make the check fail.
  mdl->seq.irestyp(1) = 6;
  mdl->seq.irestyp(2) = 1;
  // Residues without topology atoms need neither.
  EXPECT_EQ(kvl::check_topology_and_parameters(*mdl, *libs, "build"), 0);
  define(1, {{"N", "N"}, {"CA", "CT1"}});
  EXPECT_EQ(kvl::check_topology_and_parameters(*mdl, *libs, "build"), 1);
  EXPECT_TRUE(cap.contains("build___588E>")) << cap.text();
  // One count above zero is enough for the model topology to count as present, and likewise for
  // the parameters.
  mdl->model_topology.nbnd = 1;
  libs->parameters.nang = 1;
  EXPECT_TRUE(kvl::model_topology_present(mdl->model_topology));
  EXPECT_TRUE(kvl::parameters_present(libs->parameters));
  EXPECT_EQ(kvl::check_topology_and_parameters(*mdl, *libs, "build"), 0);
  libs->parameters.nang = 0;
  libs->parameters.nimp = 3;  // impropers alone do not count
  EXPECT_FALSE(kvl::parameters_present(libs->parameters));

  kvl::topology &top = libs->topology;
  // The entry made by define is not enough: presence depends on nloaded, which define does not
  // set.
  EXPECT_FALSE(kvl::topology_present(top));
  top.nloaded = 1;
  EXPECT_TRUE(kvl::topology_present(top));

  libs->parameters.nbnd = 4;
  libs->parameters.rminat(1) = 2.0f;
  kvl::parameters_clear(libs->parameters);
  // nimp is still 3 from above, so clearing must reset a count set earlier as well as the new one
  // and the stored value.
  EXPECT_EQ(libs->parameters.nbnd + libs->parameters.nimp, 0);
  EXPECT_FLOAT_EQ(libs->parameters.rminat(1), 0.0f);
}

// Restraint headers: form, modality, feature, group, atoms, parameters,
// dimensions, then per further dimension modality, feature, atoms.
class RestraintChecks : public AtomTypeTest {
 protected:
  void SetUp() override {
    AtomTypeTest::SetUp();
    // The table is shared by the whole process. A copy is kept here and TearDown writes it back,
    // so the limits set below do not reach other tests.
    saved_ = kvl::feature_name_table();
    kvl::feature_names &f = kvl::feature_name_table();
    // Fixed limits let the tests use codes just past the end: form 11, feature 13 and group 40.
    f.built_in_forms = 10;
    f.built_in_features = 12;
    f.physical_types = 39;
  }
  void TearDown() override { kvl::feature_name_table() = saved_; }
  kvl::feature_names saved_;
};

TEST_F(RestraintChecks, FormGroupAndFeatureCodes) {
  const std::vector<float> none;
  // Every header is checked as restraint 7, the number that ends each expected message. The
  // parameter list stays empty, so only the header decides the result.
  auto check = [&](std::vector<int32_t> h, int user_forms = 0) {
    return kvl::check_restraint_form(h, none, 7, "kvl_restraints_add_f", user_forms, false);
  };
  EXPECT_EQ(check({3, 1, 3, 3, 4, 2, 1}), 0);
  EXPECT_EQ(check({0, 1, 3, 3, 4, 2, 1}), 1);
  EXPECT_TRUE(cap.contains("kvl_res_309E> Invalid restraint form; form, restraint:       0       7")) << cap.text();
  // 11 falls in the gap between the last built-in form, 10, and the first user form, 50.
  EXPECT_EQ(check({11, 1, 3, 3, 4, 2, 1}), 1);
  // User forms 50 and 51 when two are registered; 52 is refused.
  EXPECT_EQ(check({50, 1, 3, 3, 4, 2, 1}, 2), 0);
  EXPECT_EQ(check({51, 1, 3, 3, 4, 2, 1}, 2), 0);
  EXPECT_EQ(check({52, 1, 3, 3, 4, 2, 1}, 2), 1);
  EXPECT_EQ(check({3, 1, 3, 40, 4, 2, 1}), 1);
  EXPECT_TRUE(cap.contains("_311E> Invalid restraint group; group, restraint:      40       7")) << cap.text();
  // Group 0 is accepted, although form 0 is not.
  EXPECT_EQ(check({3, 1, 3, 0, 4, 2, 1}), 0);
  EXPECT_EQ(check({3, 1, 13, 3, 4, 2, 1}), 1);
  EXPECT_TRUE(cap.contains("_310E> Invalid feature type; feature type, restraint:      13       7")) << cap.text();
  // Forms below 10 check the first dimension only; user forms every one.
  EXPECT_EQ(check({3, 1, 3, 3, 4, 2, 2, 1, 99, 2}), 0);
  EXPECT_EQ(check({50, 1, 3, 3, 4, 2, 2, 1, 99, 2}, 1), 1);
  // A header shorter than its dimensions is refused, not read beyond.
  EXPECT_EQ(check({3, 1, 3, 3, 4, 2, 3}), 1);
  EXPECT_EQ(check({3, 1}), 1);
}

TEST_F(RestraintChecks, SplineParameters) {
  // One dimension of 10 points from -180 to 180 in steps of 40.
  std::vector<int32_t> h = {10, 10, 3, 3, 4, 16, 1};
  std::vector<float> p(16, 0.0f);
  // The first value is 1 for an open grid and -1 for a periodic one; start, end and step follow.
  // An open grid must span (10 - 1) x 40 = 360.
  p[0] = 1.0f;
  p[1] = -180.0f;
  p[2] = 180.0f;
  p[3] = 40.0f;
  EXPECT_EQ(kvl::check_restraint_form(h, p, 1, "read_restraint", 0, false), 0) << cap.text();
  p[0] = -1.0f;  // periodic: 10 x 40 = 400 does not match
  EXPECT_EQ(kvl::check_form_params(h, p, 1, "read_restraint", false), 1);
  EXPECT_TRUE(cap.contains(
      "read_re_689E> Periodic spline grid does not match its range; restraint, dimension, points, start, end, step:       1       1      10"))
      << cap.text();
  // A periodic grid counts one more interval, from the last point back to the first: 10 x 36 =
  // 360.
  p[3] = 36.0f;
  EXPECT_EQ(kvl::check_form_params(h, p, 1, "read_restraint", false), 0);
  // The same step on an open grid covers only 9 x 36 = 324 of the 360, so it is refused.
  p[0] = 1.0f;
  EXPECT_EQ(kvl::check_form_params(h, p, 1, "read_restraint", false), 1);
  EXPECT_TRUE(cap.contains("read_re_688E>")) << cap.text();
  // With derivatives the count doubles for one dimension.
  h[5] = 26;
  p.resize(26);
  p[3] = 40.0f;
  EXPECT_EQ(kvl::check_form_params(h, p, 1, "read_restraint", true), 0) << cap.text();
  // Without the derivative flag the same header should have 6 + 10 = 16 parameters.
  EXPECT_EQ(kvl::check_form_params(h, p, 1, "read_restraint", false), 1);
  EXPECT_TRUE(cap.contains(
      "read_re_312E> Wrong number of spline parameters; given, dimensions, expected, restraint, grid points:      26       1      16       1      10"))
      << cap.text();

  const std::vector<int32_t> two = {10, 10, 3, 3, 4, 0, 2, 12, 3, 2};
  // Two dimensions of 10 and 12 points give 2 x 10 x 12 = 240, one dimension gives its 10 points,
  // and a form that is not a spline gives 0. The 6 leading values are not counted.
  EXPECT_EQ(kvl::spline_param_count(two), 240);
  EXPECT_EQ(kvl::spline_param_count(h), 10);
  EXPECT_EQ(kvl::spline_param_count(std::vector<int32_t>{3, 10, 3, 3, 4, 0, 1}), 0);
}

TEST_F(RestraintChecks, AtomIndicesAndAngleFeatures) {
  const int32_t atoms[] = {4, 5, 0, 7};
  // Positions start at 1, so the 0 in the list is at position 3: the first range ends before it
  // and the second one meets it.
  EXPECT_EQ(kvl::check_atom_indices(atoms, 1, 2, "read_restraint"), 0);
  EXPECT_EQ(kvl::check_atom_indices(atoms, 2, 4, "read_restraint"), 1);
  EXPECT_TRUE(cap.contains("read_re_333E> Atom index below 1:       0")) << cap.text();
  EXPECT_EQ(kvl::check_atom_indices(atoms, 4, 9, "read_restraint"), 0);  // not read beyond the list

  int status = -1;
  EXPECT_FALSE(kvl::feature_is_angle(1, status));
  EXPECT_EQ(status, 0);
  for (int code : {2, 3, 4}) EXPECT_TRUE(kvl::feature_is_angle(code, status));
  // False alone does not tell a feature that is no angle from an unknown code; the status does, 0
  // for feature 1 and 1 for 20, which is above the limit of 12.
  EXPECT_FALSE(kvl::feature_is_angle(20, status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("Feature type 20 out of range")) << cap.text();
}

}  // namespace
