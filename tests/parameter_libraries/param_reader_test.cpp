// The parameter file reader: sections, entries, non-bonded values, the
// group-restraint mode, its failure rows, and the shipped parameter file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/group_restraints.h"
#include "parameter_libraries/parameter_reader.h"
#include "structure_files/topfile_fixture.h"

namespace {

using kvltest::TopologyTest;

// Holds typed libraries and an initialised group-restraint record, and lets a test read text in
// either mode. Repeated reads within one test add to the same tables, which several tests rely on.
class ParameterReaderTest : public TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    libs = typed_libraries();
    kvl::init_group_restraints(groups);
  }
  void TearDown() override { kvl::dealloc_group_restraints(groups); }

  // Reads the text in one mode; returns the status.
  int read(const std::string &text, bool group_mode = false) {
    // The counter gives every read a file name of its own, so one test can read several texts
    // without reusing a path.
    kvl::FileHandle *fh = kvl::file_open(write("prm-" + std::to_string(++files) + ".lib", text), "r");
    EXPECT_NE(fh, nullptr);
    // In group mode the parameter tables passed in are the scratch ones, so libs->parameters stays
    // untouched; restraints go to groups.
    const int status = group_mode ? kvl::read_parameters(fh, scratch(), groups, false, true, *libs)
                                  : kvl::parameters_read(libs->parameters, *libs, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  // Initialised on first use, since it needs the libraries made in SetUp, and then kept for the
  // rest of the test.
  kvl::parameters &scratch() {
    if (!scratch_ready) {
      kvl::init_parameters(scratch_prm, *libs);
      scratch_ready = true;
    }
    return scratch_prm;
  }
  int type(const char *name) const { return kvl::atom_type_index(*libs, name); }
  // Atom classes named in order.
  void classes(const std::vector<std::string> &names) {
    kvl::atom_classes &ac = groups.atom_classes;
    // The count has to be in place before amaxgroup_restraints runs, and the names can be written
    // only after it. Classes count from 1, the vector from 0.
    ac.ngrpatm = static_cast<int>(names.size());
    kvl::amaxgroup_restraints(groups);
    for (int c = 1; c <= ac.ngrpatm; ++c) ac.grpatm(c).assign(names[static_cast<size_t>(c - 1)]);
  }
  // Counts captured messages by number. A message such as "rdclass_257_>" has its three digits at
  // positions 8 to 10 and the ">" at position 12, so a number appearing elsewhere in a line is not
  // counted.
  int count(int number) const {
    std::string field = std::to_string(number);
    int n = 0;
    for (const std::string &line : cap.lines)
      if (line.size() >= 13 && line.compare(8, 3, field) == 0 && line[12] == '>') ++n;
    return n;
  }

  std::unique_ptr<kvl::libraries> libs;
  kvl::group_restraints groups;
  kvl::parameters scratch_prm;
  bool scratch_ready = false;
  int files = 0;
};

// Gives the angle, dihedral and improper sections under two keywords each, along with comments,
// surplus tokens, a continued section line and a section whose contents are ignored. The bond
// after END must not be read.
const std::string kSmall = R"(* a title line
* another
BONDS   ! comment after the section word
CT1  C    250.0  1.525   ! a comment
CT2  CT1  222.5  1.530   extra tokens are ignored
ANGLES
N    CT1  C    50.0  111.2
THETAS
X    CT2  X    40.0  112.0
DIHEDRALS
X    CT1  C    X     0.2  3  0.0
PHI
C    N    CT1  C     0.1  6  180.0
IMPROPER
C    CT1  N    O     120.0  0  0.0
IMPHI
CT1  N    C    CT3   100.0  0  34.0

NONBONDED NBXMOD 5 ATOM CDIEL -
   CUTNB 14.0 CTOFNB 12.0 -
   EPS 1.0
CT1  0.0  -0.0486  2.365
CT2  0.0  -0.1142  2.235  -0.1  1.9
HBOND
anything at all here
END
C    CT1  999.0  9.999
)";

TEST_F(ParameterReaderTest, ReadsEverySectionInFileOrder) {
  ASSERT_EQ(read(kSmall), 0) << cap.text();
  const kvl::parameters &p = libs->parameters;
  // Both keywords of a kind fill one table, giving two entries each. A bond count of 3 would mean
  // that reading went on past END.
  EXPECT_EQ(p.nbnd, 2);
  EXPECT_EQ(p.nang, 2);
  EXPECT_EQ(p.ndih, 2);
  EXPECT_EQ(p.nimp, 2);
  // The first index is the atom's place within the entry, the second the entry number, both from
  // 1.
  EXPECT_EQ(p.bnd(1, 2).trimmed(), "CT2");
  EXPECT_EQ(p.bnd(2, 2).trimmed(), "CT1");
  EXPECT_FLOAT_EQ(p.fbnd(2), 222.5f);
  EXPECT_FLOAT_EQ(p.abnd(2), 1.530f);
  EXPECT_EQ(p.ang(1, 2).trimmed(), "X");
  EXPECT_FLOAT_EQ(p.aang(2), 112.0f);
  EXPECT_EQ(p.idih(2), 6);
  EXPECT_FLOAT_EQ(p.adih(2), 180.0f);
  EXPECT_EQ(p.imp(4, 2).trimmed(), "CT3");
  EXPECT_EQ(p.iimp(2), 0);
  EXPECT_FLOAT_EQ(p.aimp(2), 34.0f);
  // Four tokens: the 1-4 values are the ordinary ones; six: their own.
  EXPECT_FLOAT_EQ(p.eminat(type("CT1")), -0.0486f);
  EXPECT_FLOAT_EQ(p.rminat(type("CT1")), 2.365f);
  EXPECT_FLOAT_EQ(p.eminat2(type("CT1")), -0.0486f);
  EXPECT_FLOAT_EQ(p.rminat2(type("CT1")), 2.365f);
  EXPECT_FLOAT_EQ(p.eminat2(type("CT2")), -0.1f);
  EXPECT_FLOAT_EQ(p.rminat2(type("CT2")), 1.9f);
  // The summary: the four counts and 0 group restraints in 8 columns.
  EXPECT_TRUE(cap.contains("       2       2       2       2       0")) << cap.text();
}

TEST_F(ParameterReaderTest, TypeNamesKeepTheirFirstFourCharacters) {
  ASSERT_EQ(read("BOND\nCT1LONG C 1.0 1.5\n"), 0) << cap.text();
  EXPECT_EQ(libs->parameters.bnd(1, 1).trimmed(), "CT1L");
}

TEST_F(ParameterReaderTest, ReadingTwiceAddsTheEntriesAgain) {
  ASSERT_EQ(read(kSmall), 0);
  ASSERT_EQ(read(kSmall), 0);
  const kvl::parameters &p = libs->parameters;
  EXPECT_EQ(p.nbnd, 4);
  EXPECT_EQ(p.nang, 4);
  EXPECT_EQ(p.ndih, 4);
  EXPECT_EQ(p.nimp, 4);
  // Entry 3 is the first bond of the file again, stored after the two from the first read.
  EXPECT_FLOAT_EQ(p.abnd(3), 1.525f);
}

TEST_F(ParameterReaderTest, ManyEntriesGrowTheTablesKeepingThem) {
  std::string text = "BONDS\n";
  // Every length is different, from 1.001 to 1.450, so checking the first and last entries shows
  // that growing the table neither lost nor shifted them.
  for (int k = 1; k <= 450; ++k) text += "CT1 C 1.0 " + std::to_string(1.0 + k / 1000.0) + "\n";
  text += "IMPR\n";
  for (int k = 1; k <= 150; ++k) text += "C CT1 N O 1.0 0 " + std::to_string(k) + "\n";
  ASSERT_EQ(read(text), 0) << cap.text();
  const kvl::parameters &p = libs->parameters;
  EXPECT_EQ(p.nbnd, 450);
  EXPECT_GE(p.maxbnd, 450);
  EXPECT_NEAR(p.abnd(1), 1.001, 1e-6);
  EXPECT_NEAR(p.abnd(450), 1.450, 1e-6);
  EXPECT_EQ(p.nimp, 150);
  EXPECT_FLOAT_EQ(p.aimp(150), 150.0f);
}

TEST_F(ParameterReaderTest, ContinuationLinesOfASectionLineAreSkipped) {
  // The reads below share one set of tables, so each one checks a different atom type; a value
  // left by an earlier read cannot pass for a new one.
  const kvl::parameters &p = libs->parameters;
  // Two continuation lines, then data.
  ASSERT_EQ(read("NONBONDED NBXMOD 5 -\n  CUTNB 14.0 -\n  EPS 1.0\nCT1 0.0 -0.5 2.0\n"), 0) << cap.text();
  EXPECT_FLOAT_EQ(p.eminat(type("CT1")), -0.5f);
  // At most three: the line after three "-" lines is data again.
  ASSERT_EQ(read("NONB -\n -\n -\n -\nCT2 0.0 -0.4 2.0\n"), 0) << cap.text();
  // The CT2 line follows a line ending in "-", yet it is read because three continuation lines
  // have already been skipped.
  EXPECT_FLOAT_EQ(p.eminat(type("CT2")), -0.4f);
  // A data line ending in "-" continues nothing.
  ASSERT_EQ(read("NONB\nCT3 0.0 -0.3 2.0 -0.1 1.8 -\nN 0.0 -0.2 1.6\n"), 0) << cap.text();
  // Had the "-" after the CT3 values counted as a continuation, the N line would have been
  // skipped.
  EXPECT_FLOAT_EQ(p.eminat(type("N")), -0.2f);
}

TEST_F(ParameterReaderTest, FailureRowsGiveTheirMessages) {
  struct Case {
    const char *what;
    std::string text;
    int message;  // 0: the token reader's error
    const char *shows;
  };
  // A fifth token on a non-bonded line commits it to separate 1-4 values, so the sixth is then
  // required. Multiplicity must be a plain integer: 3.0 is refused where 3 is accepted.
  const std::vector<Case> cases = {
      {"data before a section", "CT1 C 1.0 1.5\nBONDS\n", 233, ""},
      {"group section in a parameter file", "BONDS\nMODE\nx 1 1 1 1 0 0 1\n", 233, ""},
      {"unknown non-bonded type", "NONBONDED\nQQ 0.0 -0.1 2.0\n", 231, "QQ"},
      {"1-4 well depth not a number", "NONB\nCT1 0.0 -0.1 2.0 abc 1.9\n", 702, ""},
      {"multiplicity with a decimal point", "DIHE\nX CT1 C X 0.2 3.0 0.0\n", 0, "an integer"},
      {"missing bond length", "BOND\nCT1 C 1.0\n", 0, "a floating-point number"},
      {"force constant not a number", "ANGL\nN CT1 C k 111.0\n", 0, "a floating-point number"},
      {"missing 1-4 radius", "NONB\nCT1 0.0 -0.1 2.0 -0.1\n", 0, "a floating-point number"},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    // Entries read before an error stay in the tables, so each case gets new libraries. After the
    // swap the old set belongs to fresh and is freed at the end of the pass.
    auto fresh = typed_libraries();
    libs.swap(fresh);
    EXPECT_EQ(read(c.text), 1) << c.what;
    if (c.message != 0) {
      EXPECT_EQ(count(c.message), 1) << c.what << "\n" << cap.text();
    } else {
      EXPECT_TRUE(cap.contains("Could not read")) << c.what << "\n" << cap.text();
    }
    EXPECT_TRUE(cap.contains(c.shows)) << c.what;
    EXPECT_EQ(count(232), 0) << c.what;
  }
  // The line number and file name of 702.
  EXPECT_EQ(read("NONB\nCT1 0.0 -0.1 2.0 -0.1 1.9\nCT2 0.0 -0.1 2.0 x 1.9\n"), 1);
  EXPECT_TRUE(cap.contains("3") && cap.contains(".lib")) << cap.text();
}

TEST_F(ParameterReaderTest, AFailedLineKeepsWhatWasReadBefore) {
  EXPECT_EQ(read("BOND\nCT1 C 1.0 1.5\nCT2 C 2.0\nCT3 C 3.0 1.7\n"), 1);
  const kvl::parameters &p = libs->parameters;
  // The CT3 line after the bad one is not reached, otherwise the count would be 3.
  EXPECT_EQ(p.nbnd, 2);  // the second entry stays, partly read
  EXPECT_FLOAT_EQ(p.abnd(1), 1.5f);
  EXPECT_FLOAT_EQ(p.fbnd(2), 2.0f);
}

TEST_F(ParameterReaderTest, GroupRestraintsOfClassPairsAndSingleClasses) {
  // The first class has two words in its name, and a restraint may refer to the class by either of
  // them.
  classes({"ALA:CA ALA:CB", "GLY:CA", "SER:OG"});
  const std::string text = R"(* group restraints
MODE
R  3 1 1 31 2 2 7  GLY:CA SER:OG  1.5 0.2
R  3 1 1 31 1 2 7  ALA:CB  2.5 0.3
R  3 1 1 31 2 2 7  SER:OG GLY:CA  3.5 0.4
END
)";
  ASSERT_EQ(read(text, true), 0) << cap.text();
  EXPECT_EQ(groups.ngrsr, 3);
  // Each restraint stores a header of seven integers, so three restraints take 21.
  EXPECT_EQ(groups.nitacsr, 21);
  EXPECT_EQ(groups.itacsr(groups.ispec(1) + 6), 1);  // dimensions forced to 1
  EXPECT_EQ(groups.indatt(groups.iatt(2)), 1);       // a word of the class name
  EXPECT_FLOAT_EQ(groups.pacsr(groups.ipacsr(3)), 3.5f);
  // A restraint on a single class is found through iarsr, one on a pair through iarsr2. Here class
  // 1 leads to restraint 2.
  EXPECT_EQ(groups.iarsr(1), 2);
  EXPECT_EQ(groups.iarsr2(2, 3), 3);  // the later restraint wins
  EXPECT_EQ(groups.iarsr2(3, 2), 3);
  // The third restraint names the pair of the first in reverse order, which still counts as a
  // repeat.
  EXPECT_EQ(count(258), 1);
  EXPECT_TRUE(cap.contains("       0       0       0       0       3")) << cap.text();
}

TEST_F(ParameterReaderTest, RepeatedClassPairsAreReportedTwentyTimes) {
  classes({"A", "B"});
  std::string text = "MODE\n";
  // The first of the 26 lines is no repeat, which leaves 25. Twenty are reported one by one, then
  // a single message 293 appears, while every restraint is still stored.
  for (int k = 0; k < 26; ++k) text += "R 3 1 1 31 2 2 7 A B 1.0 0.1\n";
  ASSERT_EQ(read(text, true), 0) << cap.text();
  EXPECT_EQ(groups.ngrsr, 26);
  EXPECT_EQ(count(258), 20);
  EXPECT_EQ(count(293), 1);
  EXPECT_EQ(groups.iarsr2(1, 2), 26);
}

TEST_F(ParameterReaderTest, GroupModeFailures) {
  classes({"A", "B"});
  EXPECT_EQ(read("MODE\nR 3 1 1 31 2 2 7 A C 1.0 0.1\n", true), 1);
  // C is not among the declared classes A and B, so the line is refused and the name is shown.
  EXPECT_EQ(count(236), 1);
  EXPECT_TRUE(cap.contains("C")) << cap.text();
  EXPECT_EQ(groups.ngrsr, 0);  // a failed line adds nothing
  EXPECT_EQ(read("BONDS\nCT1 C 1.0 1.5\n", true), 1);
  EXPECT_EQ(count(233), 1);
  // The number after 31 is the count of classes, and a negative one is refused.
  EXPECT_EQ(read("MODE\nR 3 1 1 31 -2 2 7 A B 1.0 0.1\n", true), 1);
  // The number after the class count is the count of values: three are announced, but the line
  // ends after two.
  EXPECT_EQ(read("MODE\nR 3 1 1 31 2 3 7 A B 1.0 0.1\n", true), 1);
  EXPECT_TRUE(cap.contains("Could not read")) << cap.text();
  EXPECT_EQ(groups.ngrsr, 0);
  // Sections the parameter mode ignores are errors here.
  EXPECT_EQ(read("HBOND\nx\n", true), 1);
}

TEST_F(ParameterReaderTest, SplineRestraintsGetTheirDerivedValuesAfterKvl5) {
  classes({"A", "B"});
  // Form 10 with modality 4 (grid points): 6 + 4 read values, 4 derived.
  const std::string line = "R 10 4 1 31 2 10 7 A B 1 0.0 3.0 1.0 0 0 1.0 0.0 0.0 1.0\n";
  ASSERT_EQ(read("MODE\n" + line, true), 0) << cap.text();
  EXPECT_EQ(groups.npacsr, 10);
  ASSERT_EQ(read("KVL5\n" + line, true), 0) << cap.text();
  EXPECT_EQ(groups.ngrsr, 2);
  // The first restraint keeps its 10 values, and the second takes 10 read plus 4 derived: 10 + 14
  // = 24.
  EXPECT_EQ(groups.npacsr, 24);
  EXPECT_EQ(groups.itacsr(groups.ispec(2) + 5), 14);  // header holds the full count
  // Wrong grid span for the form: reported under rdparf.
  EXPECT_EQ(read("MODE\nR 10 4 1 31 2 10 7 A B 1 0.0 9.0 1.0 0 0 1.0 0.0 0.0 1.0\n", true), 1);
  EXPECT_TRUE(cap.contains("rdparf")) << cap.text();
}

TEST_F(ParameterReaderTest, TheShippedFileCoversEveryAtomType) {
  // Opened directly, since the read helper would first write its argument to a scratch file.
  kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/parameters.lib", "r");
  ASSERT_NE(fh, nullptr);
  ASSERT_EQ(kvl::parameters_read(libs->parameters, *libs, fh), 0) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
  const kvl::parameters &p = libs->parameters;
  EXPECT_GT(p.nbnd, 30);
  EXPECT_GT(p.nang, 80);
  EXPECT_GT(p.ndih, 150);
  EXPECT_GT(p.nimp, 30);
  // Every type but UNDF has a negative well depth and a radius.
  for (int t = 1; t <= libs->natmtyp; ++t) {
    EXPECT_GT(p.rminat(t), 0.5f) << t;
    // UNDF is exempt from the well-depth check only; its radius is checked above like that of the
    // other types.
    if (libs->chmatm(t).trimmed() != "UNDF") {
      EXPECT_LT(p.eminat(t), 0.0f) << t;
    }
  }
  // The ranges for lengths and angles are narrow enough that a force constant stored in the wrong
  // column, such as 250.0 for a length, would fail.
  for (int k = 1; k <= p.nbnd; ++k) {
    EXPECT_GT(p.abnd(k), 1.2f);
    EXPECT_LT(p.abnd(k), 2.1f);
  }
  for (int k = 1; k <= p.nang; ++k) {
    EXPECT_GT(p.aang(k), 95.0f);
    EXPECT_LT(p.aang(k), 135.0f);
  }
}

}  // namespace
