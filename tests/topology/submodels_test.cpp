// Topology submodels: reading the topology-model file and reducing the
// library to one submodel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/install_paths.h"
#include "topology/submodels.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;

// The residues set up separate cases for the reduction to submodel 2. ALA loses a hydrogen that
// appears in several kinds of term, SER loses two atoms in a row, GLY loses an atom without bonds,
// and CYS states a total of 1.0 over atoms of charge zero. The first line selects the submodel, so
// a test needs to set it only to use another one.
const std::string kLibrary = R"(* KORVANEL topology.submodel =   2
MASS 1 C 12.011 C
MASS 3 CT1 12.011 C
MASS 4 CT2 12.011 C
MASS 5 CT3 12.011 C
MASS 9 N 14.007 N
MASS 16 O 15.999 O
MASS 17 OC 15.999 O
MASS 18 OH 15.999 O
MASS 24 H 1.008 H
RESI ALA 0.0
ATOM N N -0.47
ATOM H H 0.31
ATOM CA CT1 0.07
ATOM C C 0.51
ATOM O O -0.51
ATOM CB CT3 0.09
BOND N H N CA CA C C O CA CB C +N
ANGL H N CA N CA C
DIHE H N CA C
IMPR N -C CA H  C CA +N O
IC H N CA C 1.0 119 0 110 1.52
IC N CA C +N 1.45 110 120 116 1.33
RESI SER 0.0
ATOM CB CT2 0.05
ATOM OG OH -0.66
ATOM HG H 0.43
ATOM N N 0.18
BOND N CB CB OG OG HG
RESI GLY 0.0
ATOM N N -0.4
ATOM CA CT2 0.2
ATOM X CT3 0.5
ATOM C C -0.3
BOND N CA CA C
RESI CYS 1.0
ATOM N N 0
ATOM CA CT1 0
ATOM HX H 0.0
BOND N CA CA HX
PRES CTER -1.0
ATOM OXT OC -1.0
ATOM HT H 0.0
BOND C OXT OXT HT
IMPR C CA OXT O
)";

// An ATOM line belongs to the library atom at the same place in its residue, so the order here
// must follow kLibrary. The words after ATOM are the columns, one for each submodel, and "####"
// drops the atom there: "ATOM H ####" keeps H in submodel 1 and removes it in submodel 2.
const std::string kModels = R"(# ALA: N H CA C O CB
RESI ALA
ATOM N N
ATOM H ####
ATOM CT1 CT1
ATOM C C
ATOM O O
ATOM CT3 CT3
RESI SER
ATOM CT2 CT2
ATOM OH ####
ATOM H ####
ATOM N N
RESI GLY
ATOM N N
ATOM CT2 CT2
ATOM CT3 ####
ATOM C C
RESI CYS
ATOM N N
ATOM CT1 CT1
ATOM H ####
PRES CTER
ATOM OC OC
ATOM H ####
)";

class SubmodelTest : public ModelTopologyTest {
 protected:
  void SetUp() override {
    ModelTopologyTest::SetUp();
    // Saved before a test changes it, because the setting lives outside the fixture and would
    // otherwise carry over into later tests.
    saved_ = kvl::setting(kvl::Setting::MODELS_LIB);
    libs = topology_from(kLibrary);
    // Must equal the number of columns in kModels, or make fails with error 585.
    libs->nvdwset = 2;
  }
  void TearDown() override { kvl::setting_set(kvl::Setting::MODELS_LIB, saved_); }

  int make(const std::string &models) {
    kvl::setting_set(kvl::Setting::MODELS_LIB, write("models.lib", models));
    return kvl::topology_model_make(libs->topology, *libs);
  }
  // The reference points into libs, so it also shows what a later make does to the entry.
  const kvl::restyp &residue(const char *name) { return libs->topology.restyp(kvl::restyp_from_chmnam(*libs, name)); }
  static std::vector<std::string> names(const kvl::restyp &e) {
    std::vector<std::string> out;
    for (int i = 1; i <= e.natm; ++i) out.push_back(kvltest::trimmed(e.atiuprt(i).view()));
    return out;
  }
  // The first index of list is the atom's place in the term and the second is the term, both from
  // 1. With n = 3 the one angle left in ALA reads "N CA C".
  static std::vector<std::string> tuples(const kvl::array_field<kvl::text<7>, 2> &list, int n, int count) {
    std::vector<std::string> out;
    for (int k = 1; k <= count; ++k) {
      std::string t;
      for (int i = 1; i <= n; ++i) t += (i > 1 ? " " : "") + kvltest::trimmed(list(i, k).view());
      out.push_back(t);
    }
    return out;
  }

  std::unique_ptr<kvl::libraries> libs;

 private:
  std::string saved_;
};

TEST_F(SubmodelTest, AtomsOutOfTheSubmodelLeaveWithTheirTerms) {
  // Set before make so that its notes reach cap, where 521 must appear and 520 must not.
  kvl_log_set(1, 1);  // notes
  ASSERT_EQ(make(kModels), 0) << cap.text();
  EXPECT_TRUE(cap.contains("make_to_521_> ")) << cap.text();
  EXPECT_EQ(libs->topology.nloaded, 2);
  EXPECT_TRUE(kvl::topology_present(libs->topology));

  const kvl::restyp &ala = residue("ALA");
  EXPECT_EQ(names(ala), (std::vector<std::string>{"N", "CA", "C", "O", "CB"}));
  // H is bonded to N, so its charge moves there: -0.47 + 0.31 = -0.16.
  EXPECT_NEAR(ala.charge(1), -0.16f, 1e-6);  // the hydrogen's charge
  // Of the six bonds only N H goes. C +N stays, although +N is not an atom of this entry.
  EXPECT_EQ(tuples(ala.bndrt, 2, ala.nbnd), (std::vector<std::string>{"N CA", "CA C", "C O", "CA CB", "C +N"}));
  EXPECT_EQ(tuples(ala.angrt, 3, ala.nang), (std::vector<std::string>{"N CA C"}));
  // The only dihedral, H N CA C, contains the removed atom.
  EXPECT_EQ(ala.ndih, 0);
  EXPECT_EQ(tuples(ala.imprt, 4, ala.nimp), (std::vector<std::string>{"C CA +N O"}));
  ASSERT_EQ(tuples(ala.icart, 4, ala.nic), (std::vector<std::string>{"N CA C +N"}));
  // The kept line was the second and is now the first. Had only the names moved, this would still
  // be the old first line's third value, 0.
  EXPECT_FLOAT_EQ(ala.ricrt(3, 1), 120.0f);  // the values move with their line

  // Through a removed atom to the kept one.
  const kvl::restyp &ser = residue("SER");
  EXPECT_EQ(names(ser), (std::vector<std::string>{"CB", "N"}));
  // HG is not bonded to CB itself, so its charge has to pass through OG, which is removed as well.
  // CB ends at -0.18, and with N at 0.18 the total stays 0.
  EXPECT_NEAR(ser.charge(1), 0.05f - 0.66f + 0.43f, 1e-6);
  EXPECT_EQ(tuples(ser.bndrt, 2, ser.nbnd), (std::vector<std::string>{"N CB"}));

  // Without bonds the charge is lost and the rest rescaled to the total.
  const kvl::restyp &gly = residue("GLY");
  EXPECT_EQ(names(gly), (std::vector<std::string>{"N", "CA", "C"}));
  // Dropping X leaves -0.4 + 0.2 - 0.3 = -0.5 against a total of 0.0. The missing 0.5 is shared in
  // proportion to the size of each charge, and the sizes add up to 0.9, so N becomes about -0.178
  // and CA about 0.311.
  const double shift = 0.5 / 0.9;
  EXPECT_NEAR(gly.charge(1), -0.4 + shift * 0.4, 1e-5);
  EXPECT_NEAR(gly.charge(2), 0.2 + shift * 0.2, 1e-5);
  EXPECT_NEAR(gly.charge(1) + gly.charge(2) + gly.charge(3), 0.0, 1e-5);

  // Zero charges are not rescaled, whatever the total.
  const kvl::restyp &cys = residue("CYS");
  EXPECT_EQ(cys.natm, 2);
  // With both charges zero there is no size to share the stated 1.0 by, so they stay exactly zero.
  EXPECT_EQ(cys.charge(1) + cys.charge(2), 0.0f);
  EXPECT_FALSE(cap.contains("520")) << cap.text();

  // A patch keeps terms with the main-chain atoms of residue type 1.
  const kvl::patchtyp &cter = libs->topology.patchtyp(1);
  EXPECT_EQ(names(cter.res), (std::vector<std::string>{"OXT"}));
  EXPECT_EQ(tuples(cter.res.bndrt, 2, cter.res.nbnd), (std::vector<std::string>{"C OXT"}));
  // C, CA and O are not atoms of the patch, yet the improper stays because they are found in ALA,
  // the first residue type.
  EXPECT_EQ(cter.res.nimp, 1);

  // The written library holds only the kept atoms.
  const std::string text = write_topology(*libs);
  EXPECT_NE(text.find("* KORVANEL topology.submodel =   2\n"), std::string::npos);
  // The space after H limits the match to an atom named exactly H.
  EXPECT_EQ(text.find("ATOM H "), std::string::npos) << text;
  EXPECT_EQ(text.find("HG"), std::string::npos) << text;
}

TEST_F(SubmodelTest, ModelLinesFillTheirColumnsByPosition) {
  kvl::setting_set(kvl::Setting::MODELS_LIB, write("m.lib", kModels));
  // Called directly, not through make, so that the columns are filled but no atom is removed yet.
  // H is therefore still atom 2 below.
  ASSERT_EQ(kvl::rdmodtop(write("m.lib", kModels), libs->topology, *libs), 0) << cap.text();
  const kvl::restyp &ala = residue("ALA");
  EXPECT_EQ(ala.atmmod(2, 1).view(), "H   ");
  EXPECT_EQ(ala.atmmod(2, 2).view(), "####");
  for (int c = 3; c <= kvl::kSubmodels; ++c) EXPECT_EQ(ala.atmmod(2, c).view(), "H   ");
  // Entries the file does not mention keep every atom.
  EXPECT_EQ(libs->topology.nloaded, 2);
}

TEST_F(SubmodelTest, ColumnsMustMatchTheRadiusSets) {
  std::string eleven = "RESI ALA\n";
  // ALA has six atoms and needs as many ATOM lines; with fewer, the read would fail before the
  // columns could be compared.
  for (int i = 0; i < 6; ++i) eleven += "ATOM X X X X X X X X X X X\n";
  libs->nvdwset = 11;
  EXPECT_EQ(make(eleven), 0) << cap.text();
  EXPECT_EQ(libs->topology.nloaded, 11);

  // A fresh library, because the first one has already been reduced.
  auto again = topology_from(kLibrary);
  again->nvdwset = 11;
  std::string ten = "RESI ALA\n";
  for (int i = 0; i < 6; ++i) ten += "ATOM X X X X X X X X X X\n";
  kvl::setting_set(kvl::Setting::MODELS_LIB, write("ten.lib", ten));
  EXPECT_EQ(kvl::topology_model_make(again->topology, *again), 1);
  EXPECT_TRUE(cap.contains("kvl_top_585E>")) << cap.text();
}

TEST_F(SubmodelTest, FailuresLeaveTheLibraryAsItWas) {
  struct failure {
    const char *name;
    std::string models;
    int nvdwset;
    int submodel;
    const char *expected;
  };
  // Each case breaks one thing and keeps the rest valid, so the expected code can come only from
  // that fault. The third case, for example, asks for 3 radius sets from a file of 2 columns.
  const failure cases[] = {
      {"submodel beyond the columns", kModels, 2, 3, "kvl_top_214E>"},
      {"submodel 0", kModels, 2, 0, "kvl_top_214E>"},
      {"columns and radius sets", kModels, 3, 2, "kvl_top_585E>"},
      {"unknown residue", kModels + "RESI XYZ\n", 2, 2, "rdmodto_260E>"},
      {"name in column 7", "RESI  ALA\n", 2, 2, "rdmodto_260E>"},
      {"ATOM before RESI", "ATOM N N\n" + kModels, 2, 2, "rdmodto_502E>"},
      {"too few ATOM lines", "RESI ALA\nATOM N N\nRESI SER\n", 2, 2, "rdmodto_503E>"},
      {"too few at the end", "RESI ALA\nATOM N N ####\n", 2, 2, "rdmodto_503E>"},
  };
  const kvl::restyp &ala = residue("ALA");
  // A copy of every column's word, taken before the first failure, because a reader that stops
  // halfway could already have overwritten some of them.
  std::vector<std::string> words;
  for (int i = 1; i <= ala.natm; ++i)
    for (int c = 1; c <= kvl::kSubmodels; ++c) words.emplace_back(ala.atmmod(i, c).view());
  for (const failure &c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share a code, so a message left from the case before could satisfy the check.
    cap.lines.clear();
    libs->nvdwset = c.nvdwset;
    libs->topology.submodel = c.submodel;
    EXPECT_EQ(make(c.models), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
    EXPECT_TRUE(kvl::topology_present(libs->topology));
    // Still the value from before any model file was read; a successful make would have set it to
    // 2. The same library goes on to the next case, so a change left behind would show there too.
    EXPECT_EQ(libs->topology.nloaded, 1);
    EXPECT_EQ(ala.natm, 6);
    EXPECT_EQ(ala.nbnd, 6);
    std::vector<std::string> now;
    for (int i = 1; i <= ala.natm; ++i)
      for (int k = 1; k <= kvl::kSubmodels; ++k) now.emplace_back(ala.atmmod(i, k).view());
    EXPECT_EQ(now, words);
  }

  cap.lines.clear();
  libs->topology.submodel = 2;
  kvl::setting_set(kvl::Setting::MODELS_LIB, scratch_.path("absent.lib"));
  EXPECT_EQ(kvl::topology_model_make(libs->topology, *libs), 1);
  EXPECT_TRUE(kvl::topology_present(libs->topology));

  // These libraries have residue and atom types but no topology, so there is nothing to reduce or
  // to write.
  auto bare = typed_libraries();
  cap.lines.clear();
  EXPECT_EQ(kvl::topology_model_make(bare->topology, *bare), 1);
  EXPECT_TRUE(cap.contains("kvl_top_589E>")) << cap.text();
  EXPECT_EQ(kvl::topology_model_write(bare->topology, *bare, nullptr), 1);
}

}  // namespace
