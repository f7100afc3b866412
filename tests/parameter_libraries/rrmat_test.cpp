/*
 * Checks the readers of residue-by-residue score matrices and of per-residue values. A matrix file
 * has a header naming its kind, a line of one-letter codes and a row of numbers per code; the
 * codes are turned into residue types, which are the indices used for storing. `rdrrwght` is
 * strict about the header, while `rdrrwght_as` also takes generalized-residue files and is tried
 * on very long lines. The caller owns the storage and fixes its dimension, so a file that needs
 * more is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parameter_libraries/residue_matrices.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// Owns an n by n buffer and a view `m` onto it. `values` must be declared before `m`, because
// members are initialised in that order and `m` takes its pointer. A copy would have its view on
// the original's buffer. The fill of -7 makes untouched entries visible.
struct matrix_store {
  explicit matrix_store(int n) : values(static_cast<size_t>(n) * n, -7.0f), m{values.data(), n} {}
  std::vector<float> values;
  kvl::rr_matrix m;
};

TEST_F(StructureTest, SimilarityMatrixGivesGapsTheExtremes) {
  auto libs = shipped_libraries();
  matrix_store s(libs->nrestyp);
  float kind = 0;
  const std::string path = write("s.mat", "#SIMILARITY test\n# comment\nAC\n# row comment\n4 -1\n-1 9\n");
  ASSERT_EQ(kvl::rdrrwght(path, s.m, kind, *libs), 0) << cap.text();
  EXPECT_FLOAT_EQ(kind, -1.0f);
  EXPECT_FLOAT_EQ(s.m.at(1, 2), -1.0f);
  EXPECT_FLOAT_EQ(s.m.at(2, 2), 9.0f);
  // Entries without a value in the file become 0 rather than keeping the -7 fill.
  EXPECT_FLOAT_EQ(s.m.at(3, 3), 0.0f);  // types not in the file
  const int gap = libs->igaptyp;
  // Without a gap code in the file, residue against gap gets the worst score, -1, and gap against
  // gap the best, 9. Type 5 gets its gap score though it isn't in the file.
  EXPECT_FLOAT_EQ(s.m.at(gap, 1), -1.0f);
  EXPECT_FLOAT_EQ(s.m.at(5, gap), -1.0f);
  EXPECT_FLOAT_EQ(s.m.at(gap, gap), 9.0f);
  EXPECT_TRUE(cap.contains("rdrrwgh_268_> Residue types in the matrix:       2"));
}

TEST_F(StructureTest, DistanceMatrixInLowerCaseAndRepeatedCodes) {
  auto libs = shipped_libraries();
  matrix_store s(libs->nrestyp);
  float kind = 0;
  // A repeated code: the later row and column win.
  const std::string path = write("d.mat", "#distance\nAA-\n0 1 2\n3 4 5\n6 7 8\n");
  ASSERT_EQ(kvl::rdrrwght(path, s.m, kind, *libs), 0) << cap.text();
  EXPECT_FLOAT_EQ(kind, 1.0f);
  // Both A rows and columns land on type 1, so the 4 from the second row and second column is what
  // remains.
  EXPECT_FLOAT_EQ(s.m.at(1, 1), 4.0f);
  // The gap code is in the file: its row and column are read, not filled.
  const int gap = libs->igaptyp;
  EXPECT_FLOAT_EQ(s.m.at(1, gap), 5.0f);
  EXPECT_FLOAT_EQ(s.m.at(gap, gap), 8.0f);
  // C isn't in the file, and with the gap code present this entry isn't filled with an extreme, so
  // it is 0.
  EXPECT_FLOAT_EQ(s.m.at(gap, 2), 0.0f);
}

TEST_F(StructureTest, MatrixFileErrors) {
  auto libs = shipped_libraries();
  const struct {
    const char *name;
    // Dimension of the matrix. It limits the type numbers as well as the number of codes: `AY` has
    // only two codes, but Y is type 20 and doesn't fit a dimension of 3.
    int n;
    std::string text;
    const char *expected;
  } cases[] = {
      {"no header", 34, "AC\n1 2\n3 4\n", "rdrrwgh_267E> Matrix file must begin with #SIMILARITY or #DISTANCE: AC"},
      {"empty file", 34, "", "rdrrwgh_267E>"},
      {"generalized header", 34, "#GENERALIZED RESIDUE DISTANCE\n", "rdrrwgh_267E>"},
      {"not a code", 34, "#SIMILARITY\nAZ\n1 2\n3 4\n", "rdrrwgh_269E> Not a residue code: Z"},
      {"more codes than the dimension", 2, "#SIMILARITY\nACD\n", "value, limit, name:       3       2 MRESTYP"},
      {"type beyond the dimension", 3, "#SIMILARITY\nAY\n", "value, limit, name:      20       3 MRESTYP"},
      {"short row", 34, "#SIMILARITY\nAC\n1\n", "dstr_to"},
      {"missing row", 34, "#SIMILARITY\nAC\n1 2\n", "Unexpected end of file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    matrix_store s(c.n);
    float kind = 0;
    EXPECT_EQ(kvl::rdrrwght(write("e.mat", c.text), s.m, kind, *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

TEST_F(StructureTest, AlignmentVariantReadsLongLinesAndGeneralizedHeaders) {
  auto libs = shipped_libraries();
  matrix_store s(34);
  float kind = 0;
  std::string codes = "ACDEFGHIKLMNPQRSTVWY";
  std::string text = "#SIMILARITY\n" + codes + "\n";
  for (int i = 0; i < 20; ++i) {
    // Padding each value with 600 blanks makes a row of 19 * 602 + 604 = 12,042 characters.
    for (int j = 0; j < 20; ++j) text += std::to_string(i == j ? 1000 : -1) + std::string(600, ' ');
    text += "\n";
  }
  ASSERT_EQ(kvl::rdrrwght_as(write("l.mat", text), s.m, kind, *libs), 0) << cap.text();
  EXPECT_FLOAT_EQ(s.m.at(20, 20), 1000.0f);

  // Generalized residues: no name has a place, so nothing is stored.
  matrix_store g(100);
  ASSERT_EQ(kvl::rdrrwght_as(write("g.mat", "#GENERALIZED RESIDUE DISTANCE\nskipped\nALA1 GLY2\nA G\n1 2\n3 4\n"), g.m,
                             kind, *libs),
            0)
      << cap.text();
  EXPECT_FLOAT_EQ(kind, 1.0f);
  // Zeros instead of -7 show that the matrix was cleared although no value was stored.
  for (float v : g.values) ASSERT_EQ(v, 0.0f);

  cap.lines.clear();
  EXPECT_EQ(kvl::rdrrwght_as(write("empty.mat", ""), s.m, kind, *libs), 1);
  EXPECT_TRUE(cap.contains("rdrrwgh_261E> Unexpected end of file:")) << cap.text();
  // 0 means that the name has no place, so there is no row or column to store under.
  EXPECT_EQ(kvl::generalized_residue_index("ALA1"), 0);
}

TEST_F(StructureTest, PerResidueValues) {
  auto libs = shipped_libraries();
  std::vector<float> values(static_cast<size_t>(libs->nrestyp), -1.0f);
  ASSERT_EQ(kvl::rdresvec(write("v.lib", "# frequencies\nAW\n0.25 0.75\n"), values, *libs), 0) << cap.text();
  EXPECT_FLOAT_EQ(values[0], 0.25f);
  // The vector counts from 0, so the index is the type minus 1: W is type 19 and sits at 18.
  EXPECT_FLOAT_EQ(values[18], 0.75f);
  // Types not in the file keep their earlier value, unlike matrix entries, which are zeroed.
  EXPECT_FLOAT_EQ(values[1], -1.0f);
  const struct {
    const char *name;
    const char *text;
    const char *expected;
  } cases[] = {
      {"not a code", "AZ\n1 2\n", "rdresve_269E> Not a residue code: Z"},
      {"too many codes", "ACDEFGHIKLMNPQRSTVWYA\n", "value, limit, name:      21      20"},
      {"short values", "AC\n1\n", "dstr_to"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdresvec(write("v.lib", c.text), values, *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

TEST_F(StructureTest, ShippedMatricesAreSymmetric) {
  auto libs = shipped_libraries();
  for (const char *name : {"as1.sim.mat", "grantham.dist.mat"}) {
    SCOPED_TRACE(name);
    matrix_store s(libs->nrestyp);
    float kind = 0;
    ASSERT_EQ(kvl::rdrrwght(std::string(KVL_SOURCE_DIR "/kvllib/") + name, s.m, kind, *libs), 0) << cap.text();
    // Types 1 to 20 only; the gap's row and column are left out of this comparison.
    for (int i = 1; i <= 20; ++i)
      for (int j = 1; j <= 20; ++j) ASSERT_EQ(s.m.at(i, j), s.m.at(j, i));
  }
  matrix_store s(libs->nrestyp);
  float kind = 0;
  ASSERT_EQ(kvl::rdrrwght(KVL_SOURCE_DIR "/kvllib/as1.sim.mat", s.m, kind, *libs), 0);
  EXPECT_FLOAT_EQ(kind, -1.0f);
  // The file holds BLOSUM62 scores times 100: W against W is 11, hence 1100, and the lowest score,
  // -4, gives the gap its -400.
  EXPECT_FLOAT_EQ(s.m.at(19, 19), 1100.0f);  // BLOSUM62 W-W 11
  EXPECT_FLOAT_EQ(s.m.at(21, 19), -400.0f);  // the gap: the lowest score
}

}  // namespace
