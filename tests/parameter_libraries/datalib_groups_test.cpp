/*
 * Reads residue groupings and secondary-structure entries, from short texts written by the tests
 * and from the shipped files, and checks the record that the readers fill. Each test starts from
 * shipped_libraries(), whose residue types are needed to turn a letter or a residue name into a
 * type number. Readers return 0 or 1 and explain a failure in the log, which the fixture captures
 * in cap; loops over failures clear it first so that an old message cannot satisfy a later check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "parameter_libraries/residue_data_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

TEST_F(StructureTest, ResidueGroupingsAndTheirMembers) {
  auto libs = shipped_libraries();
  const std::string text =
      "# test\n"
      "ignored outside a grouping\n"
      "BEGIN_GROUP charge\n"
      "DE\n"
      "# a comment, not a group\n"
      "KRH\n"
      "END_GROUP\n"
      "BEGIN_GROUP empty\n"
      "END_GROUP\n"
      "BEGIN_GROUP open to the end\n"
      "AVLI\n";
  // Three groupings result: the line before the first BEGIN_GROUP is skipped, a grouping may be
  // empty, and the last one counts although the text ends without END_GROUP.
  ASSERT_EQ(kvl::rdresgrp(write("g.lib", text), *libs), 0) << cap.text();
  EXPECT_EQ(libs->ngroupings, 3);
  EXPECT_EQ(libs->nresgrp[0], 2);
  EXPECT_EQ(libs->nresgrp[1], 0);
  EXPECT_EQ(libs->nresgrp[2], 1);
  // The arrays are indexed from 0, while the lookup functions count groupings and groups from 1.
  // KRH is therefore resgrp[0][1] here and group 2 of grouping 1 below.
  EXPECT_EQ(libs->resgrp[0][1].trimmed(), "KRH");
  EXPECT_TRUE(cap.contains("rdresgr_266_> Residue groupings:       3"));
  const int lys = kvl::restyp_from_code(*libs, 'K');
  EXPECT_EQ(kvl::residue_group_from_type(*libs, lys, 1, "test"), 2);
  // An empty grouping has no group for any type.
  for (int t = 1; t <= 20; ++t) EXPECT_EQ(kvl::residue_group_from_type(*libs, t, 2, "test"), 0);

  // One group more than the limit of 22 that the message reports.
  std::string long_grouping = "BEGIN_GROUP\n";
  for (int g = 0; g < 23; ++g) long_grouping += "A\n";
  cap.lines.clear();
  EXPECT_EQ(kvl::rdresgrp(write("g.lib", long_grouping), *libs), 1);
  EXPECT_TRUE(cap.contains("value, limit, name:      23      22 MRESCLS")) << cap.text();
}

TEST_F(StructureTest, ShippedGroupingsCoverTheStandardResidues) {
  auto libs = shipped_libraries();
  ASSERT_EQ(kvl::rdresgrp(KVL_SOURCE_DIR "/kvllib/resgrp.lib", *libs), 0) << cap.text();
  ASSERT_EQ(libs->ngroupings, 5);
  const int sizes[] = {6, 10, 8, 5, 2};
  for (int g = 1; g <= 5; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(libs->nresgrp[g - 1], sizes[g - 1]);
    // Every standard residue and every modified one lies in exactly one group.
    for (int t = 1; t <= libs->nrestyp; ++t) {
      // These types have no place in a grouping, so the count below would wrongly fail for them.
      if (t == 21 || t == 22 || t == 23 || t == 24 || t == libs->nrestyp) continue;  // gap, break, block, water, UNK
      const char code = kvl::code_from_restyp(*libs, t);
      // Counts the groups that hold the letter: 0 means a residue was forgotten, 2 that it was
      // listed twice.
      int found = 0;
      for (int k = 0; k < libs->nresgrp[g - 1]; ++k)
        found += static_cast<int>(libs->resgrp[g - 1][k].trimmed().find(code) != std::string_view::npos);
      EXPECT_EQ(found, 1) << code;
    }
  }
  // Modified residues go with their parents.
  EXPECT_EQ(kvl::residue_group_from_type(*libs, kvl::restyp_from_pdbnam(*libs, "MSE"), 1, "test"),
            kvl::residue_group_from_type(*libs, kvl::restyp_from_pdbnam(*libs, "MET"), 1, "test"));
}

TEST_F(StructureTest, SecondaryStructureEntriesAndGrowth) {
  auto libs = shipped_libraries();
  // Seven entries and windows of up to six residues grow the record.
  std::string text =
      "# entries\nnot an entry\nENTRY:  2  3 0.40 0.70  80  150 9.99 4.00\n0 1 2\n1 0 1\n2 1 0\n"
      "ENTRY:  7  0 1.00 2.00 3.00 4.00 5.00 6.00\n";
  // Adds entries 3 to 7, each with six rows. The last value of a row is its row number, so rows
  // can be told apart.
  for (int k = 0; k < 5; ++k) {
    text += "ENTRY:  1  6 1.00 2.00 3.00 4.00 5.00 6.00\n";
    for (int r = 1; r <= 6; ++r) text += "1 2 3 4 5 " + std::to_string(r) + "\n";
  }
  ASSERT_EQ(kvl::rdsstruc(write("s.lib", text), *libs), 0) << cap.text();
  EXPECT_EQ(libs->nsslib, 7);
  // The capacities may exceed what was read, so they are checked as lower bounds.
  EXPECT_GE(libs->maxsslib, 7);
  EXPECT_GE(libs->maxnresss, 6);
  EXPECT_EQ(libs->itypss(1), 2);
  EXPECT_EQ(libs->nresss(1), 3);
  EXPECT_FLOAT_EQ(libs->sscut(3, 1), 0.80f);  // no decimal point: hundredths
  EXPECT_FLOAT_EQ(libs->sscut(4, 1), 1.50f);
  EXPECT_FLOAT_EQ(libs->dstss(1, 3, 1), 2.0f);  // row 1, value 3
  EXPECT_FLOAT_EQ(libs->dstss(3, 2, 1), 1.0f);
  EXPECT_EQ(libs->itypss(2), 7);
  EXPECT_EQ(libs->nresss(2), 0);  // an empty window reads no rows
  EXPECT_FLOAT_EQ(libs->sscut(6, 2), 6.0f);
  // Last row of the last entry, "1 2 3 4 5 6", whose fifth value is 5. It would be lost if growing
  // the arrays went wrong.
  EXPECT_FLOAT_EQ(libs->dstss(6, 5, 7), 5.0f);

  // A malformed entry line and a row with too few values share one message; a row that is absent
  // altogether shows up as the end of the file.
  const struct {
    const char *name;
    const char *text;
    const char *expected;
  } cases[] = {
      {"bad cut-off", "ENTRY:  1  1 x.xx\n", "rdsstru_702E>"},
      {"bad window", "ENTRY:  1 -1\n", "rdsstru_702E>"},
      {"short row", "ENTRY:  1  2 1.00\n1\n", "rdsstru_702E>"},
      {"missing row", "ENTRY:  1  2 1.00\n1 2\n", "Unexpected end of file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdsstruc(write("s.lib", c.text), *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
}

TEST_F(StructureTest, ShippedSecondaryStructureWindowsAreIdealElements) {
  auto libs = shipped_libraries();
  ASSERT_EQ(kvl::rdsstruc(KVL_SOURCE_DIR "/kvllib/sstruc.lib", *libs), 0) << cap.text();
  ASSERT_EQ(libs->nsslib, 2);
  EXPECT_EQ(libs->itypss(1), 2);  // helix first
  EXPECT_EQ(libs->itypss(2), 1);
  // Neighbouring CA atoms across a trans peptide bond lie about 3.8 angstroms apart, in a helix as
  // well as in a strand.
  for (int k = 1; k <= 2; ++k)
    for (int i = 1; i < libs->nresss(k); ++i) EXPECT_NEAR(libs->dstss(i, i + 1, k), 3.8f, 1e-3);
  EXPECT_NEAR(libs->dstss(1, 4, 1), 5.04f, 0.01);  // i, i+3 in an alpha helix
  EXPECT_NEAR(libs->dstss(1, 3, 2), 6.6f, 0.01);   // i, i+2 in a strand
}

}  // namespace
