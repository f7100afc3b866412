/*
 * Exercises the readers of the main-chain class libraries: the class grid (rdvantor), the class
 * angle parameters (rdclass), and the residue and residue-pair weights (rdrwgh1, rdrwgh2) with
 * their normalisation (wghnorm). Library tests write a small text to a scratch file, read it into
 * a fresh copy of the shipped libraries, then check the status, the stored values and the captured
 * messages. The failure tables empty the captured lines before each case, so a message left by an
 * earlier case cannot satisfy a later check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parameter_libraries/mainchain_libraries.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// A class grid: the alphabet, then `residues` blocks of the 20 standard
// residues, every cell the letter `fill` except row 1, column 1 = `corner`.
std::string grid(const std::string &alphabet, int residues, char fill = 'A', char corner = 'A') {
  // The 21st name repeats ALA so that a file with one residue too many can be built; a larger
  // count would index past the end of this array.
  const char *names[] = {"ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU", "MET",
                         "ASN", "PRO", "GLN", "ARG", "SER", "THR", "VAL", "TRP", "TYR", "ALA"};
  std::string text = "# grid\n" + alphabet + "\n";
  for (int r = 0; r < residues; ++r) {
    text += std::string("RESIDUE ") + names[r] + "\n  header\n";
    // Each block holds 36 rows of 36 letters, so the whole grid is square and only the corner cell
    // can reveal where reading starts.
    for (int i = 1; i <= 36; ++i) {
      std::string row(36, fill);
      if (i == 1) row[0] = corner;
      text += "  " + row + "\n";
    }
  }
  return text;
}

TEST_F(StructureTest, ClassGridMapsLettersToClasses) {
  auto libs = shipped_libraries();
  int letters = 0;
  // Letters are stored as their 1-based position in the alphabet: the corner F becomes 6 and the
  // fill letter B becomes 2.
  std::string text = grid("ABCDEF", 20, 'B', 'F');
  ASSERT_EQ(kvl::rdvantor(write("g.lib", text), *libs, letters), 0) << cap.text();
  EXPECT_EQ(letters, 6);
  EXPECT_EQ(libs->mnchalph.trimmed(), "ABCDEF");
  EXPECT_TRUE(cap.contains("rdvanto_274_> Main-chain class alphabet: ABCDEF"));
  EXPECT_EQ(libs->mnchgrid[0][0][0], 6);  // (column 1, row 1, ALA)
  EXPECT_EQ(libs->mnchgrid[19][35][35], 2);
  EXPECT_EQ(libs->mnchgrid[20][0][0], 0);  // the gap's grid is not read
}

TEST_F(StructureTest, ClassGridErrors) {
  auto libs = shipped_libraries();
  std::string unknown = grid("ABCDEF", 20);
  // The replacement has the same 11 characters as the text it covers, so the residue name is the
  // only thing wrong with the file.
  unknown.replace(unknown.find("RESIDUE CYS"), 11, "RESIDUE XYZ");
  std::string beyond_grid = grid("ABCDEF", 20);
  // MSE is a known residue type, but its number 25 lies beyond the 21 grids, so it must fail on
  // the limit and not as an unknown name.
  beyond_grid.replace(beyond_grid.find("RESIDUE CYS"), 11, "RESIDUE MSE");
  // The short file is cut 21 characters after the start of "RESIDUE CYS", which is just past that
  // block's header line, so the input ends where the first grid row is due.
  const struct {
    const char *name;
    std::string text;
    const char *expected;
  } cases[] = {
      {"letter G", grid("ABCDEF", 20, 'A', 'G'), "rdvanto_271E> Letter not in the class alphabet: G"},
      {"19 residues", grid("ABCDEF", 19), "rdvanto_272E> Class grid file must hold exactly 20 residues:"},
      {"21 residues", grid("ABCDEF", 21), "rdvanto_272E>"},
      {"unknown residue", unknown, "rdvanto_255E> Residue name not found among the residue types: XYZ"},
      {"residue beyond the grid", beyond_grid, "value, limit, name:      25      21 MNCHRES"},
      {"seven letters", grid("ABCDEFG", 20), "value, limit, name:       7       6 MAXMNCH"},
      {"short file", grid("ABCDEF", 2).substr(0, grid("ABCDEF", 2).find("RESIDUE CYS") + 21), "Unexpected end of file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    int letters = 0;
    EXPECT_EQ(kvl::rdvantor(write("g.lib", c.text), *libs, letters), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

TEST_F(StructureTest, ClassParametersInRadians) {
  auto libs = shipped_libraries();
  // The first numbers are the entry count and the class count. Each entry is a name line, two
  // lines of angles, two lines of deviations and one line of coefficients, with one value per
  // class on each line.
  const std::string text =
      "# entries, classes\n2 3\n"
      "ALA extra text\n180 -60 -120\n-180 -40 130\n10 20 30\n10 20 30\n-0.5 0 0.99\n"
      "GLY\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n0 0 0\n";
  ASSERT_EQ(kvl::rdclass(write("c.lib", text), *libs), 0) << cap.text();
  EXPECT_EQ(libs->nmnch, 3);
  const float pi = 3.14159265f;
  EXPECT_NEAR(libs->amnch(1, 1, 1), pi, 1e-5);
  EXPECT_NEAR(libs->amnch(1, 2, 1), pi, 1e-5);  // -180 wraps to +pi
  EXPECT_NEAR(libs->smnch(2, 1, 1), 20 * pi / 180, 1e-6);
  // Coefficients are stored as read; the conversion from degrees applies to the angles and
  // deviations.
  EXPECT_FLOAT_EQ(libs->rmnch(3, 1), 0.99f);
  EXPECT_FLOAT_EQ(libs->amnch(1, 1, 6), 1 * pi / 180);
  EXPECT_FLOAT_EQ(libs->amnch(1, 1, 3), -999.0f);  // types not in the file
  EXPECT_TRUE(cap.contains("rdclass_257_> Main-chain classes:       3"));

  // A file with no entries is accepted and still sets the class count.
  cap.lines.clear();
  ASSERT_EQ(kvl::rdclass(write("c.lib", "0 4\n"), *libs), 0);
  EXPECT_EQ(libs->nmnch, 4);
  EXPECT_TRUE(cap.contains("Main-chain classes:       4"));

  // The coefficient limits are exclusive, so exactly 1.0 is refused. It is the second value of
  // ALA, hence the 2 and 1 in the expected message.
  const struct {
    const char *name;
    std::string text;
    const char *expected;
  } cases[] = {
      {"coefficient 1", "1 2\nALA\n1 2\n1 2\n1 2\n1 2\n0.5 1.0\n",
       "rdclass_256E> Class value outside (-1, 1); class, residue type, value:       2       1"},
      {"unknown residue", "1 2\nXYZ\n", "rdclass_255E>"},
      {"too many classes", "1 7\nALA\n", "value, limit, name:       7       6 MAXMNCH"},
      {"too many entries", "999 2\n", "MRESTYP"},
      {"missing value", "1 2\nALA\n1\n", "dstr_to"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdclass(write("c.lib", c.text), *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

TEST_F(StructureTest, WeightsAreNormalisedOrRefused) {
  std::vector<float> w = {0.5f, 0.3f, 0.2f};
  EXPECT_EQ(kvl::wghnorm(w, 1), 0);
  EXPECT_FLOAT_EQ(w[2], 0.2f);
  // A sum of 1.005 is close enough to be accepted, and each weight is divided by it: 0.205 becomes
  // about 0.204.
  w = {0.5f, 0.3f, 0.205f};
  EXPECT_EQ(kvl::wghnorm(w, 1), 0);
  EXPECT_NEAR(w[2], 0.205f / 1.005f, 1e-7);
  // Refused weights are reported and left alone; the process goes on.
  w = {0.5f, 0.3f, 0.3f};
  EXPECT_EQ(kvl::wghnorm(w, 7), 1);
  EXPECT_FLOAT_EQ(w[2], 0.3f);
  EXPECT_TRUE(cap.contains("wghnorm_265E> Weights do not sum to 1; residue type, sum, weights:       7       1.1000"))
      << cap.text();
  // A sum of 0.003 gets a message of its own, different from the one for a sum that is merely off.
  w = {0.001f, 0.002f};
  EXPECT_EQ(kvl::wghnorm(w, 3), 1);
  EXPECT_TRUE(cap.contains("wghnorm_264E>")) << cap.text();
  // An empty list has no sum to normalise by and is refused as well.
  EXPECT_EQ(kvl::wghnorm({}, 3), 1);
}

TEST_F(StructureTest, ResidueAndPairClassWeights) {
  auto libs = shipped_libraries();
  // The class count comes first, then one line per residue with that many weights. Names may stand
  // in single quotes, and the ALA row sums to 1.005, so it is normalised while being read.
  ASSERT_EQ(kvl::rdrwgh1(write("w1.lib", "# classes\n3\nALA 0.5 0.3 0.205\n'GLY' 0.1 0.1 0.8\n"), *libs), 0)
      << cap.text();
  EXPECT_EQ(libs->nmnch, 3);
  EXPECT_NEAR(libs->wmnch(3, 1), 0.205f / 1.005f, 1e-7);
  EXPECT_FLOAT_EQ(libs->wmnch(3, 6), 0.8f);

  kvl::pair_class_weights table;
  // Marks the pair (CYS, ALA) before the file supplies (ALA, CYS), to show that a pair is stored
  // only in the order given.
  table.at(1, 2, 1) = 0.25f;
  // Blank lines and trailing blanks (of any count) are no words.
  ASSERT_EQ(kvl::rdrwgh2(write("w2.lib", "2\n                 \n\nALA CYS 0.6 0.4" + std::string(13, ' ') + "\n"),
                         *libs, table),
            0)
      << cap.text();
  EXPECT_FLOAT_EQ(table.at(1, 1, 2), 0.6f);
  EXPECT_FLOAT_EQ(table.at(1, 2, 1), 0.25f);  // the reversed pair keeps its contents

  // A line needs its names plus one weight per class: three classes with ALA 0.5 0.5 is one word
  // short. The trailing blanks in some cases must be gone from the line quoted in the message.
  const struct {
    const char *name;
    bool pairs;
    const char *text;
    const char *expected;
  } cases[] = {
      {"seven classes", false, "7\n",
       "rdrwgh1_223E> Fixed limit exceeded or values out of order; value, limit, name:       7       6 MAXMNCH"},
      {"missing weight", false, "3\nALA 0.5 0.5        \n",
       "rdrwgh1_259E> Wrong number of words on the line: ALA 0.5 0.5\n"},
      {"unbalanced quote", true, "2\n'ALA CYS 0.6 0.4          \n", "Unbalanced single quote in: 'ALA CYS 0.6 0.4\n"},
      {"residue beyond 21", false, "2\nMSE 0.5 0.5\n", "rdrwgh1_260E> Residue name without residue type: MSE"},
      {"weight not a number", false, "2\nALA 0.5 x\n", "rdrwgh1_702E>"},
      {"bad class count", false, "two\n", "rdrwgh1_702E>"},
      {"sum off", false, "2\nALA 0.5 0.6\n", "wghnorm_265E>"},
      {"pair of one name", true, "2\nALA 0.5 0.5\n", "rdrwgh2_259E>"},
      {"unknown second residue", true, "2\nALA XYZ 0.5 0.5\n", "rdrwgh2_260E>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    const std::string path = write("w.lib", c.text);
    // The pairs flag picks the reader, because the two expect a different number of names on a
    // line.
    EXPECT_EQ(c.pairs ? kvl::rdrwgh2(path, *libs, table) : kvl::rdrwgh1(path, *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

}  // namespace
