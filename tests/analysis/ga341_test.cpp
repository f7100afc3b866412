// GA341 assessment: table files, the generator, the chain chosen, glycines
// without their atoms, and the statistics of a chain whose shuffles are all
// equal. Bad input gives status 1 and an error; the process goes on.
#include <cmath>
#include <filesystem>

#include "analysis/ga341.h"
#include "structure_files/prop_fixture.h"

namespace kvltest {
namespace {

// Checks the GA341 assessment by running it on a small structure file or on straight synthetic
// chains and comparing status, error code, message, log and scores. A test loads or builds the
// model before evaluating, because the evaluation works on the fixture's model and leaves its
// numbers in one shared result that later calls overwrite. The shuffle generator keeps its state
// between calls, so exact comparisons of scores need an earlier evaluation, and those of raw draws
// a negative seed. The library's own tables are used unless a test passes another path.
const std::string kPair = KVL_SOURCE_DIR "/kvllib/ga341_pair.lib";
const std::string kSurf = KVL_SOURCE_DIR "/kvllib/ga341_surf.lib";
const std::string kFixture = KVL_SOURCE_DIR "/tests/analysis/data/ga341_ubq10.pdb";

class Ga341 : public PropTest {
 protected:
  // The identity is a fraction from 0 to 1; passing -1 makes the evaluation take the model's
  // seq_id instead, which is a percentage.
  int evaluate(std::string_view chain = "_", double identity = 0.3, const std::string &surf = kSurf,
               const std::string &pair = kPair) {
    return kvl::ga341_evaluate(*mdl, *libs, surf, pair, chain, identity, &result);
  }
  // A straight chain of residues with N, CA, C, O (and CB but for glycines),
  // 3.8 A apart along x.
  void build_chain(const std::string &names, bool with_oxygen = true) {
    std::vector<residue_in> residues;
    // Three letters make one residue, so the names are joined without separators: ALAGLY gives ALA
    // at x = 0 and GLY at x = 3.8.
    for (size_t i = 0; i < names.size(); i += 3) {
      const float x = 3.8f * static_cast<float>(i / 3);
      residue_in r{names.substr(i, 3),
                   {{"N", x - 1.2f, 0.5f, 0.0f}, {"CA", x, 0.0f, 0.0f}, {"C", x + 1.2f, 0.6f, 0.0f}}};
      if (with_oxygen) r.atoms.push_back({"O", x + 1.3f, 1.8f, 0.0f});
      // With oxygen, a glycine has four atoms and any other residue five, in the order N, CA, C,
      // O, CB. Tests that rename an atom by its number depend on this order.
      if (r.name != "GLY") r.atoms.push_back({"CB", x, -1.0f, 1.1f});
      residues.push_back(r);
    }
    build(*mdl, residues);
  }
  kvl::ga341_result result;
};

TEST_F(Ga341, TableFilesAreReadOneValuePerLineAfterTheirFields) {
  struct Case {
    const char *what;
    std::string text;
    int skip;
    int status;
    int code;
    const char *message;
  };
  // Three values are expected after two skipped fields. Tabs and runs of blanks both separate
  // fields, and -2e-1 must come out as -0.2. The code -1 is a filler, not compared when the status
  // is 0.
  const Case cases[] = {
      {"fields skipped", "A B 1.5\nC\tD  -2e-1\nE F 3\n", 2, 0, -1, ""},
      {"short file", "A B 1.5\nC D 2\n", 2, 1, kvl::FileFormatError, "ends after 2 of its 3 values"},
      {"no value", "A B 1.5\nC D\nE F 3\n", 2, 1, kvl::FileFormatError, "Line 2 of"},
      {"not a number", "A B 1.5\nC D x\nE F 3\n", 2, 1, kvl::FileFormatError, "Line 2 of"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    std::vector<double> table;
    const std::string path = write("table.lib", c.text);
    EXPECT_EQ(kvl::read_ga341_table(path, 3, c.skip, "Read_MFP_Surf", table), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(table, (std::vector<double>{1.5, -0.2, 3.0})) << c.what;
    } else {
      EXPECT_EQ(kvl::error_code(), c.code) << c.what;
      EXPECT_NE(kvl::error_message().find(c.message), std::string::npos) << kvl::error_message();
    }
  }
  LogCapture log;
  std::vector<double> table;
  const std::string missing = scratch_.path("missing.lib");
  EXPECT_EQ(kvl::read_ga341_table(missing, 3, 4, "Read_MFP_Pair", table), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_NE(kvl::error_message().find("Cannot open file '" + missing + "' for reading"), std::string::npos);
}

TEST_F(Ga341, ShortOrMissingTablesFailTheAssessment) {
  ASSERT_EQ(read(kFixture), 0);
  // Four leading fields are skipped in the pair table, so this line yields the single value 0.1
  // and the file ends after 1 value.
  const std::string short_pair = write("pair.lib", "G_CA G_CA 3 0.5 0.1\n");
  LogCapture log;
  EXPECT_EQ(evaluate("_", 0.3, kSurf, short_pair), 1);
  EXPECT_NE(kvl::error_message().find("ends after 1 of its 336000 values"), std::string::npos);
  EXPECT_EQ(evaluate("_", 0.3, scratch_.path("none.lib"), kPair), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  // The report head comes before the tables are read; nothing after it.
  EXPECT_TRUE(log.contains(">> Model assessment by GA341 potential"));
  EXPECT_FALSE(log.contains("GA341 score"));
  // The library tables work straight after two failures, so a failed call must not spoil the next
  // one.
  EXPECT_EQ(evaluate(), 0) << log.text();
}

TEST_F(Ga341, GeneratorRestartsFromANegativeSeed) {
  long seed = -7;
  std::vector<float> first;
  for (int i = 0; i < 60; ++i) first.push_back(kvl::ga341_random(seed));
  // The generator has to change the seed itself: if it stayed negative, each draw would restart
  // the sequence and return the same number.
  EXPECT_EQ(seed, 1);
  seed = -7;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(kvl::ga341_random(seed), first[static_cast<size_t>(i)]);
  for (float v : first) EXPECT_TRUE(v >= 0.0f && v < 1.0f);
  // Seed 0 goes on from the running state.
  long zero = 0;
  // This is draw 61 since the last restart, so it must equal draw 61 of a new run from -7, which
  // is made with the seed already at 1.
  const float next = kvl::ga341_random(zero);
  seed = -7;
  for (int i = 0; i < 60; ++i) kvl::ga341_random(seed);
  EXPECT_EQ(kvl::ga341_random(seed), next);
}

TEST_F(Ga341, ChainIdentifiersOfAnyLength) {
  ASSERT_EQ(read(kFixture), 0);
  LogCapture log;
  // The second call on starts the shuffles from the same generator state.
  ASSERT_EQ(evaluate(), 0) << log.text();
  ASSERT_EQ(evaluate(), 0) << log.text();
  const kvl::ga341_result plain = result;
  mdl->seq.segid(1).assign("ALONGCHAINNAME12345");
  ASSERT_EQ(evaluate(), 0) << log.text();
  EXPECT_EQ(result.pair_energy, plain.pair_energy);
  EXPECT_EQ(result.score, plain.score);
  // The long name begins with A and is still selected by chain A, with the same surface energy. B
  // matches nothing, which leaves no residue to assess.
  ASSERT_EQ(evaluate("A"), 0) << log.text();
  EXPECT_EQ(result.surface_energy, plain.surface_energy);
  EXPECT_EQ(evaluate("B"), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_NE(kvl::error_message().find("The model contains no standard amino acids - cannot assess"), std::string::npos);
}

TEST_F(Ga341, GlycineAtomsAreSoughtInItsOwnResidue) {
  // Glycine 2 lacks its O; the O of residue 3 is not taken in its place.
  build_chain("ALAGLYALAVALLEU", true);
  // Alanine 1 holds atoms 1 to 5 and glycine 2 atoms 6 to 9, so atom 9 is the glycine's O and atom
  // 6 its N.
  mdl->cd.atmnam(9).assign("OX");
  LogCapture log;
  EXPECT_EQ(evaluate(), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_NE(kvl::error_message().find("cannot create virtual CB for Glycine # 2"), std::string::npos)
      << kvl::error_message();
  // A glycine without N fails the same way; with all its atoms it passes.
  build_chain("ALAGLYALAVALLEU", true);
  mdl->cd.atmnam(6).assign("NX");
  EXPECT_EQ(evaluate(), 1);
  build_chain("ALAGLYALAVALLEU", true);
  EXPECT_EQ(evaluate(), 0) << log.text();
}

TEST_F(Ga341, AllShuffledEnergiesEqualGiveZScore9999) {
  // Shuffling seven equal residues gives the same sequence again, so the energies have no spread
  // to divide by and 9999 takes the place of both Z-scores.
  build_chain("GLYGLYGLYGLYGLYGLYGLY");
  LogCapture log;
  ASSERT_EQ(evaluate(), 0) << log.text();
  EXPECT_EQ(result.z_pair, 9999.0f);
  EXPECT_EQ(result.z_surface, 9999.0f);
  EXPECT_EQ(result.score, 0.0f);
  EXPECT_TRUE(log.contains("Sequence length          :            7")) << log.text();
}

TEST_F(Ga341, ModelWithoutStandardResiduesIsRefused) {
  build_chain("HOHHOH");
  LogCapture log;
  EXPECT_EQ(evaluate(), 1);
  EXPECT_NE(kvl::error_message().find("The model contains no standard amino acids"), std::string::npos);
}

TEST_F(Ga341, IdentityOutOfRangeNamesItsValue) {
  ASSERT_EQ(read(kFixture), 0);
  LogCapture log;
  EXPECT_EQ(evaluate("_", -1.0), 1);  // model's seq_id, never set
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_NE(kvl::error_message().find("Sequence identity -999.000 out of range"), std::string::npos);
  EXPECT_EQ(evaluate("_", 1.01), 1);
  // As a percentage, 100 corresponds to the fraction 1 and is accepted, while 1.01 passed directly
  // lies just above the limit.
  mdl->seq_id = 100.0f;
  EXPECT_EQ(evaluate("_", -1.0), 0);
  EXPECT_EQ(evaluate("_", 0.0), 0);
  EXPECT_EQ(result.score, 0.0f);
}

TEST_F(Ga341, AssessModelByName) {
  ASSERT_EQ(read(kFixture), 0);
  // A valid identity is set so that the refusal below can only come from the method name, which is
  // compared with its case.
  mdl->seq_id = 40.0f;
  LogCapture log;
  float score = -1.0f;
  EXPECT_EQ(kvl::kvl_assess_model_f(*mdl, *libs, "", &score), 0);
  EXPECT_EQ(score, -1.0f);
  EXPECT_EQ(kvl::kvl_assess_model_f(*mdl, *libs, "ga341", &score), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_NE(kvl::error_message().find("Only \"GA341\" is acceptable for assess_method"), std::string::npos);
  EXPECT_EQ(score, -1.0f);
}

}  // namespace
}  // namespace kvltest
