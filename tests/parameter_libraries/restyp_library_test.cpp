#include "parameter_libraries/restyp_library.h"

#include <gtest/gtest.h>

#include <string>

#include "parameter_libraries/residue_types.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// The 20 amino acids, with `line21` as type 21 and `rest` after it; the
// special types come last unless the caller's lines break earlier.
std::string library(const std::string &line21, const std::string &rest = "") {
  std::string text = "# test library\n";
  const char *names[] = {"ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU",
                         "MET", "ASN", "PRO", "GLN", "ARG", "SER", "THR", "VAL", "TRP", "TYR"};
  const std::string codes = "ACDEFGHIKLMNPQRSTVWY";
  // Fields are class, PDB names, one-letter code, standard code and a second name. Entry k becomes
  // type k + 1, so M in a later line's standard field leads to type 11.
  for (int k = 0; k < 20; ++k)
    text += std::string("ATOM|") + names[k] + "|" + codes[static_cast<size_t>(k)] + "| |" + names[k] + "|\n";
  text += line21 + "\n" + rest;
  return text;
}

// After 21 types these become 22 (BRK), 23 (BLK) and 24 (HOH), so the next line is type 25.
const std::string kSpecials = "ATOM|BRK|/| |BRK|\nHETATM|BLK|.| |BLK|\nHETATM|HOH|w| |HOH|\n";

TEST_F(StructureTest, HeteroTypesMapToTheirStandardCode) {
  auto libs = kvl::new_libraries();
  ASSERT_EQ(read_restyp(*libs, write("r.lib", library("DEFATM|GAP|-| |GAP|",
                                                      kSpecials + "HETATM|MSE|m|M|MSE|\nHETATM|NAG| | |NAG|"))),
            0)
      << cap.text();
  const int mse = kvl::restyp_from_pdbnam(*libs, "MSE");
  EXPECT_EQ(mse, 25);
  EXPECT_TRUE(libs->hetatm(mse));
  EXPECT_EQ(libs->stdres(mse), 11);
  const int nag = 26;  // no closing bar after the last field: still read
  EXPECT_EQ(libs->stdres(nag), 21);
  EXPECT_EQ(libs->stdres_nodef(nag), 0);
  EXPECT_EQ(libs->kvlres(nag).view(), " ");
  // The second type raised the capacity to 90.
  EXPECT_EQ(libs->maxrestyp, 90);
  EXPECT_EQ(libs->nrestyp, 26);
}

TEST_F(StructureTest, LineWithoutClosingBarsHasEmptyFields) {
  auto libs = kvl::new_libraries();
  // No bar closes the name field, so even `name` is dropped, yet the line still counts as type 25.
  ASSERT_EQ(read_restyp(*libs, write("r.lib", library("DEFATM|GAP|-| |GAP|", kSpecials + "ATOM|name\n"))), 0);
  EXPECT_EQ(libs->brkres(25).trimmed(), "");
  EXPECT_EQ(libs->kvlres(25).view(), " ");
  EXPECT_EQ(libs->chmres(25).trimmed(), "");
}

TEST_F(StructureTest, FormatErrorsStopReadingAndReportTheirMessage) {
  struct failure {
    const char *name;
    std::string text;
    int message;
    // Tells when a check strikes: an unknown line class is caught before the type is counted,
    // leaving 21, but a bad standard code only afterwards, leaving 25.
    int types;  // types kept
  };
  const failure cases[] = {
      {"blank line", library("DEFATM|GAP|-| |GAP|", "\n" + kSpecials), 273, 21},
      {"unknown class", library("DEFATM|GAP|-| |GAP|", "HETNAM|X|x| |X|\n"), 273, 21},
      {"no bar", library("DEFATM GAP - GAP"), 273, 20},
      {"late DEFATM", library("ATOM|GAP|-| |GAP|", "DEFATM|UNK|X| |UNK|\n"), 219, 21},
      {"DEFATM after 21", "DEFATM|GAP|-| |GAP|\n" + library("ATOM|UNK|X| |UNK|", "DEFATM|XXX|x| |XXX|\n"), 227, 23},
      {"unknown standard code", library("DEFATM|GAP|-| |GAP|", kSpecials + "HETATM|MSE|m|J|MSE|\n"), 217, 25},
      {"code of a later type", library("DEFATM|GAP|-| |GAP|", kSpecials + "HETATM|MSE|m|w|MSE|\n"), 217, 25},
      {"missing BLK", library("DEFATM|GAP|-| |GAP|", "ATOM|BRK|/| |BRK|\nHETATM|HOH|w| |HOH|\n"), 255, 23},
  };
  // A new library set per case keeps the types of one file out of the next count.
  for (const failure &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    auto libs = kvl::new_libraries();
    EXPECT_EQ(read_restyp(*libs, write("bad.lib", c.text)), 1);
    EXPECT_TRUE(logged(c.message)) << cap.text();
    EXPECT_EQ(libs->nrestyp, c.types);
    // Types kept after a failure must not point beyond 21 either.
    for (int t = 1; t <= libs->nrestyp; ++t) EXPECT_LE(libs->stdres(t), 21);
  }
}

TEST_F(StructureTest, StandardCodeOfALaterTypeIsRefused) {
  auto libs = shipped_libraries();
  // A code table that already holds a type beyond 21 for the code.
  libs->icodtyp[static_cast<unsigned char>('w')] = libs->ihohtyp;
  // Mapping applies to the last type, `nrestyp`, so the count is moved to pick the row under test.
  // Code `w` leads to water, beyond 21, and leaves 0; `M` then succeeds on the same row with 11.
  libs->nrestyp = libs->ihohtyp + 1;
  EXPECT_EQ(kvl::map_restyp_to_stdres(*libs, 'w'), 1);
  EXPECT_TRUE(cap.contains("map_res_220E>")) << cap.text();
  EXPECT_EQ(libs->stdres(libs->nrestyp), 0);
  EXPECT_EQ(kvl::map_restyp_to_stdres(*libs, 'M'), 0);
  EXPECT_EQ(libs->stdres(libs->nrestyp), 11);
}

// Either condition alone is enough: the first set has only `topology.nread` raised, the second
// only `parameters.nbnd`. A null file also gives 1.
TEST_F(StructureTest, ReadingIsRefusedUnderALoadedTopologyOrParameters) {
  auto libs = kvl::new_libraries();
  libs->topology.nread = 1;
  EXPECT_EQ(read_restyp(*libs, kvltest::kShippedRestyp), 1);
  EXPECT_TRUE(cap.contains("read_re_321E>")) << cap.text();
  EXPECT_EQ(libs->nrestyp, 0);
  auto other = kvl::new_libraries();
  other->parameters.nbnd = 3;
  EXPECT_EQ(read_restyp(*other, kvltest::kShippedRestyp), 1);
  EXPECT_EQ(kvl::read_restyp_lib(nullptr, *kvl::new_libraries()), 1);
}

TEST_F(StructureTest, ARereadReplacesTheTypes) {
  auto libs = shipped_libraries();
  const int n = libs->nrestyp;
  ASSERT_EQ(read_restyp(*libs, kvltest::kShippedRestyp), 0);
  // An unchanged count shows that the old types are replaced; appending would give 2n.
  EXPECT_EQ(libs->nrestyp, n);
  EXPECT_EQ(libs->maxrestyp, 90);
}

}  // namespace
