/*
 * Exercises the readers that fill shared tables: model parameters, atom equivalences, feature
 * names and the list of table files, and then load_default_libs, which loads them together. The
 * tables are reached through accessor functions and keep their contents between calls. Many tests
 * therefore do a good read first and then failing ones, to show that a failure leaves the earlier
 * contents in place; the order of the steps within a test matters. Both small scratch files and
 * the shipped library files are used.
 */
#include "parameter_libraries/parameter_libraries.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/model.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/install_paths.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// Ends in a slash because file names are appended to it directly.
const std::string kData = KVL_SOURCE_DIR "/kvllib/";

TEST_F(StructureTest, ModelParameterLines) {
  // A line gives two counts and then as many values as the second count says. The first number is
  // rounded to the nearest integer, so 10.4 is stored as 10.
  ASSERT_EQ(kvl::rdamod(write("p.lib", "# comment\n3 4 1.0 2.0 3.0 4.0\n10.4 1 -0.5\n")), 0) << cap.text();
  const auto &table = kvl::model_parameters();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].na, 3);
  EXPECT_EQ(table[0].nx, 4);
  EXPECT_EQ(table[0].values, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(table[1].na, 10);
  EXPECT_EQ(table[1].values, std::vector<float>{-0.5f});

  // The line really does hold the 51 values it announces, so the limit of 50 is the only thing it
  // can fail on.
  std::string long_line = "2 51";
  for (int k = 0; k < 51; ++k) long_line += " 0.1";
  // Each of the nine lines is valid by itself; the ninth goes over the limit of 8 entries.
  std::string nine;
  for (int k = 0; k < 9; ++k) nine += "1 1 0.5\n";
  const struct {
    const char *name;
    std::string text;
    // The value 10.5 rounds up to 11 and so exceeds the limit of 10, unlike the 10.4 accepted
    // above.
    std::string expected;
  } failures[] = {
      {"too few values", "3 5 1.0 2.0\n", "rdamod__259E> Wrong number of words on the line: 3 5 1.0 2.0"},
      {"not a number", "3 2 1.0 x\n", "rdamod__259E>"},
      {"one word", "3\n", "rdamod__259E>"},
      {"first above 10", "10.5 1 1.0\n", "value, limit, name:      11      10 MAXNX"},
      {"over-long line", long_line + "\n", "value, limit, name:      51      50 MAXNA"},
      {"ninth entry", nine, "value, limit, name:       9       8 MAXAMOD"},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdamod(write("bad.lib", f.text)), 1);
    EXPECT_TRUE(cap.contains(f.expected)) << cap.text();
  }
  // A failed read leaves the table of the last good one.
  EXPECT_EQ(kvl::model_parameters().size(), 2u);
  // A file that cannot be found gives the same failure status as a bad one.
  EXPECT_EQ(kvl::rdamod(scratch_.dir() + "/absent.lib"), 1);
}

TEST_F(StructureTest, ShippedModelParametersArePolynomialClasses) {
  ASSERT_EQ(kvl::rdamod(kData + "kvlprm.lib"), 0) << cap.text();
  const auto &table = kvl::model_parameters();
  ASSERT_EQ(table.size(), 6u);
  for (size_t c = 0; c < table.size(); ++c) {
    const int n = c < 2 ? 3 : 4;
    EXPECT_EQ(table[c].na, n);
    // One constant, n linear terms and n(n+1)/2 quadratic ones: 1 + 3 + 6 = 10 for n = 3, and 1 +
    // 4 + 10 = 15 for n = 4.
    EXPECT_EQ(table[c].nx, 1 + n + n * (n + 1) / 2);  // complete degree 2
  }
}

// An atom-equivalence file whose pair (x, y) holds the given lines and every
// other pair none.
std::string equivalences(int x, int y, const std::string &count, const std::string &xs, const std::string &ys) {
  // Writes the 190 pairs with a < b in order, so x must be smaller than y or the given lines never
  // appear. All pairs carry the same placeholder names, because a pair is known by its place in
  // the file.
  std::string text = "# test\n";
  for (int a = 1; a < 20; ++a)
    for (int b = a + 1; b <= 20; ++b) {
      if (a == x && b == y)
        text += "AAA  BBB  " + count + "\n  " + xs + "\n  " + ys + "\n";
      else
        text += "AAA  BBB     0\n\n\n";
    }
  return text;
}

TEST_F(StructureTest, AtomEquivalencesDropUnmatchedPositions) {
  // Of the three positions only the first has an atom on both sides; CB and OG each face a "-", so
  // the stored count is 1. Pair (1, 16) of the file is found at [0][15] in the table.
  ASSERT_EQ(kvl::rdatmeqv(write("e.lib", equivalences(1, 16, "   3", "N    CB   -", "N    -    OG"))), 0) << cap.text();
  const kvl::atom_equivalences &t = kvl::atom_equivalence_table();
  EXPECT_EQ(t.count[0][15], 1);
  // The file lists each pair once, yet the table must answer for both orders.
  EXPECT_EQ(t.count[15][0], 1);
  // Names are compared as four characters padded with blanks, hence the explicit length.
  EXPECT_EQ(std::string(t.names[15][0][0], 4), "N   ");
  EXPECT_EQ(t.count[1][2], 0);

  // The first three cases spoil the count of the second pair, so reading has already got past a
  // good pair when it fails.
  const struct {
    const char *name;
    std::string text;
    std::string expected;
  } failures[] = {
      {"count above 30", equivalences(2, 3, "  31", "N", "N"), "rdatmeq_223E>"},
      {"count not a number", equivalences(2, 3, "  x1", "N", "N"), "rdatmeqv___E> Equivalence count not understood"},
      {"negative count", equivalences(2, 3, "  -1", "N", "N"), "rdatmeqv___E> Equivalence count not understood"},
      {"file ends early", "AAA  BBB     0\n\n", "readdat_261E>"},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdatmeqv(write("bad.lib", f.text)), 1);
    EXPECT_TRUE(cap.contains(f.expected)) << cap.text();
  }
  EXPECT_EQ(kvl::atom_equivalence_table().count[0][15], 1);  // kept

  ASSERT_EQ(kvl::rdatmeqv(kData + "atmeqv.lib"), 0) << cap.text();
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y)
      if (x != y) {
        EXPECT_GE(kvl::atom_equivalence_table().count[x][y], 4);  // N CA C O at least
        EXPECT_EQ(kvl::atom_equivalence_table().count[x][y], kvl::atom_equivalence_table().count[y][x]);
      }
}

TEST_F(StructureTest, FeatureNamesSetThePhysicalTypeCount) {
  ASSERT_EQ(kvl::rdfeats(kData + "feats.lib"), 0) << cap.text();
  const kvl::feature_names &f = kvl::feature_name_table();
  // The first three numbers of the file are the forms, the features and the physical types; the
  // last one says how many names follow the heading.
  EXPECT_EQ(f.built_in_forms, 10);
  EXPECT_EQ(f.built_in_features, 12);
  EXPECT_EQ(f.physical_types, 39);
  ASSERT_EQ(f.csrnam.size(), 39u);
  EXPECT_EQ(f.csrnam[0], "Bond length potential");
  EXPECT_EQ(f.csrnam[38], "Symmetry restraints");
  EXPECT_EQ(kvl::physical_restraint_type_count(), 39);

  // Zero types is a valid count and empties the name list filled by the shipped file, rather than
  // leaving the old names.
  ASSERT_EQ(kvl::rdfeats(write("f.lib", "10\n12\n0\nheading\n")), 0);
  EXPECT_TRUE(kvl::feature_name_table().csrnam.empty());
  EXPECT_EQ(kvl::physical_restraint_type_count(), 0);
  // Missing names and bad counts fail without changing the table.
  EXPECT_EQ(kvl::rdfeats(write("f.lib", "10\n12\n3\nheading\n    1 Bond\n")), 1);
  EXPECT_TRUE(cap.contains("readdat_261E>")) << cap.text();
  EXPECT_EQ(kvl::rdfeats(write("f.lib", "10\n12\n-3\nheading\n")), 1);
  EXPECT_EQ(kvl::rdfeats(write("f.lib", "10\ntwelve\n3\n")), 1);
  // Still the 0 of the last good read, although the failed files announced other counts.
  EXPECT_EQ(kvl::physical_restraint_type_count(), 0);
}

TEST_F(StructureTest, MdtListHoldsAtMostTenEntries) {
  std::string ten;
  // Fills the list exactly to its limit, so that one more line is enough to exceed it.
  for (int k = 1; k <= 10; ++k) ten += "table" + std::to_string(k) + ".mdt bins" + std::to_string(k) + ".bin\n";
  ASSERT_EQ(kvl::rdmdtfil(write("m.lib", ten)), 0) << cap.text();
  ASSERT_EQ(kvl::mdt_files().size(), 10u);
  EXPECT_EQ(kvl::mdt_files()[9].table, "table10.mdt");
  EXPECT_EQ(kvl::mdt_files()[9].bins, "bins10.bin");
  EXPECT_EQ(kvl::rdmdtfil(write("m.lib", ten + "one more\n")), 1);
  EXPECT_TRUE(
      cap.contains("rdmdtfi_223E> Fixed limit exceeded or values out of order; value, limit, name:      11"
                   "      10 MAX_MDTFILES"))
      << cap.text();
  // A name of 601 characters is over the length limit and must be reported, not cut short.
  EXPECT_EQ(kvl::rdmdtfil(write("m.lib", std::string(601, 'x') + " b\n")), 1);
  EXPECT_TRUE(cap.contains("LEN(FNAME)")) << cap.text();
  // The shipped list: one table and bin file per dihedral restraint type,
  // the library-directory marker kept as written.
  ASSERT_EQ(kvl::rdmdtfil(kData + "mdt.lib"), 0);
  ASSERT_EQ(kvl::mdt_files().size(), 9u);
  EXPECT_EQ(kvl::mdt_files()[0].table, "${LIB}/mdt_phi.mdt");
  EXPECT_EQ(kvl::mdt_files()[0].bins, "${LIB}/mdt.bin");
  EXPECT_EQ(kvl::mdt_files()[8].table, "${LIB}/mdt_phipsi.mdt");
}

TEST_F(StructureTest, DefaultLibrariesLoadInOrderAndStopAtTheFirstFailure) {
  kvl::setting_set(kvl::Setting::KVLPRM_LIB, kData + "kvlprm.lib");
  kvl::setting_set(kvl::Setting::MDT_LIB, kData + "mdt.lib");
  kvl::setting_set(kvl::Setting::ATMEQV_LIB, kData + "atmeqv.lib");
  kvl::setting_set(kvl::Setting::FEATS_LIB, kData + "feats.lib");
  // A value that loading has to replace; the check below expects 2 afterwards.
  kvl::largest_restraint_dimensions() = 5;
  EXPECT_EQ(kvl::load_default_libs(), 0) << cap.text();
  EXPECT_EQ(kvl::largest_restraint_dimensions(), 2);
  EXPECT_EQ(kvl::global_name_list().count(), 0);
  EXPECT_EQ(kvl::feature_name_table().physical_types, 39);

  kvl::setting_set(kvl::Setting::FEATS_LIB, kData + "feats.lib");
  // Eleven entries, one over the limit, make this list fail. The feature names come later in the
  // loading order, so their table must not be touched.
  kvl::setting_set(kvl::Setting::MDT_LIB, write("m.lib", "a b\na b\na b\na b\na b\na b\na b\na b\na b\na b\na b\n"));
  // No successful read can produce -1, so finding it afterwards proves that the feature file was
  // not loaded.
  kvl::feature_name_table().physical_types = -1;  // not reached
  EXPECT_EQ(kvl::load_default_libs(), 1);
  EXPECT_EQ(kvl::feature_name_table().physical_types, -1);
  // The settings are not part of the fixture, so they are cleared here to keep these paths from
  // reaching later tests.
  kvl::settings_clear();
}

}  // namespace
