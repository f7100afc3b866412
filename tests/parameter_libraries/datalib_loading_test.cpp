/*
 * Loads the whole library set with read_all and checks that tables from separate files fit
 * together in sizes, atom order and class counts. The failure tests then swap a single file for an
 * edited copy, or point a setting elsewhere, and load again into new libraries. Each expects
 * status 1 and the message of the check that should catch the damage. Settings persist between
 * loads, so the loop over cases restores the shipped files before each edit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/datalib_fixture.h"

namespace {

// The text with the lines that begin with `a` and `b` exchanged.
std::string swapped_lines(const std::string &text, const std::string &a, const std::string &b) {
  // Searching for the newline plus the prefix finds a prefix at the start of a line, and adding 1
  // steps over the newline. Both lines must exist, and neither may be the first line of the text.
  const size_t pa = text.find("\n" + a) + 1, pb = text.find("\n" + b) + 1;
  const size_t ea = text.find('\n', pa), eb = text.find('\n', pb);
  std::string la = text.substr(pa, ea - pa), lb = text.substr(pb, eb - pb);
  std::string out = text;
  // The later line is replaced first, so that the offset pa stays valid even when the two lines
  // differ in length. This needs the line of a to come before the line of b.
  out.replace(pb, lb.size(), la);
  out.replace(pa, la.size(), lb);
  return out;
}

using kvl::Setting;
using kvltest::DataLibTest;
using kvltest::edited;

TEST_F(DataLibTest, ShippedDataSetLoadsConsistently) {
  auto libs = kvl::new_libraries();
  ASSERT_EQ(read_all(*libs), 0) << cap.text();
  EXPECT_EQ(libs->nrestyp, 34);
  // Atom types: the table of radii.lib, UNDF among them, every per-type
  // array sized to the table.
  EXPECT_EQ(libs->natmtyp, 25);
  EXPECT_EQ(libs->maxatmtyp, 25);
  EXPECT_EQ(libs->vdwcnt14.ubound(1), 25);
  // The stored index of UNDF must match a fresh lookup by name; 0 would mean that it was not
  // found.
  EXPECT_EQ(kvl::iundftyp(), kvl::atom_type_index(*libs, "UNDF"));
  EXPECT_GT(kvl::iundftyp(), 0);
  EXPECT_EQ(libs->nvdwset, 3);
  const int ct1 = kvl::atom_type_index(*libs, "CT1");
  EXPECT_FLOAT_EQ(libs->vdwcnt(ct1, 3), 1.88f);
  // The 1-4 radii come from a file of their own. The strict comparison would fail if both arrays
  // had been filled from the same table.
  EXPECT_LT(libs->vdwcnt14(ct1, 3), libs->vdwcnt(ct1, 3));
  // Groupings, secondary structure, dihedrals.
  EXPECT_EQ(libs->ngroupings, 5);
  EXPECT_EQ(libs->nsslib, 2);
  EXPECT_EQ(libs->ndihlib_max, 9);
  EXPECT_EQ(libs->ndihlib(15), 9);  // ARG: Alpha .. Chi5
  EXPECT_EQ(libs->ndihlib(1), 4);   // ALA
  EXPECT_EQ(libs->ndihlib(21), 0);  // the gap
  // Leaves room for at least one option beyond the largest number in use.
  EXPECT_GE(libs->maxdihopt, libs->ndihopt_max + 1);
  // Main-chain classes agree across the five files.
  EXPECT_EQ(libs->nmnch, 5);
  EXPECT_EQ(libs->mnchalph.trimmed(), "ABPLE");
  // Alanine at phi -60, psi -40: column trunc(-6) + 19 = 13, row 19 + 4 = 23: class A.
  EXPECT_EQ(libs->mnchgrid[0][22][12], 1);
  // The weights of one residue type, here 13 (proline), over the classes must add up to 1.
  float sum = 0;
  for (int c = 1; c <= libs->nmnch; ++c) sum += libs->wmnch(c, 13);
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  // Pre-proline residues lose helix: the pair table differs from the single weights.
  EXPECT_LT(kvl::wmnch2().at(1, 1, 13), libs->wmnch(1, 1));
  EXPECT_FLOAT_EQ(kvl::wmnch3().at(1, 1, 13), libs->wmnch(1, 1));
  // The default matrix is a distance matrix: Grantham's Leu-Ile 5, Cys-Trp 215.
  EXPECT_FLOAT_EQ(libs->rrwght(10, 8), 5.0f);
  EXPECT_FLOAT_EQ(libs->rrwght(2, 19), 215.0f);
  EXPECT_FLOAT_EQ(libs->rrwght(21, 1), 215.0f);  // gap: the largest distance
  // Two gaps are at distance 0, although a gap against a residue gets the maximum.
  EXPECT_FLOAT_EQ(libs->rrwght(21, 21), 0.0f);
}

// In a similarity matrix large values mean alike, in a distance matrix they mean different. Taking
// one for the other would turn the meaning of the weights around, so the load has to stop.
TEST_F(DataLibTest, ShippedSimilarityMatrixIsRefusedAsDefault) {
  auto libs = kvl::new_libraries();
  kvl::setting_set(Setting::RR_MAT, kvltest::shipped("as1.sim.mat"));
  EXPECT_EQ(read_all(*libs), 1);
  EXPECT_TRUE(cap.contains("read_al_636E> Residue-residue matrix must be a distance matrix; kind:")) << cap.text();
}

// One edited copy of the data set per failure: the reader's or the
// cross-check's message, and status 1.
TEST_F(DataLibTest, EachBrokenFileFailsWithItsMessage) {
  const std::string radii = text_of("radii.lib");
  const std::string radii14 = text_of("radii14.lib");
  const std::string mnchdef = text_of("mnchdef.lib");
  const std::string resdih = text_of("resdih.lib");
  const std::string mnch = text_of("mnch.lib");
  const std::string mnch1 = text_of("mnch1.lib");
  const std::string resgrp = text_of("resgrp.lib");
  // The shipped file already holds five groupings, which is the limit, so one more exceeds it.
  std::string six_groupings = resgrp + "BEGIN_GROUP sixth\nA\nEND_GROUP\n";
  // The first residue block of the grid removed: 19 blocks.
  const size_t first = mnchdef.find("RESIDUE ALA"), second = mnchdef.find("RESIDUE CYS");
  std::string missing_block = mnchdef;
  missing_block.erase(first, second - first);
  // Each case damages one file and names the text to expect. For example, putting "# " before the
  // UNDF line of the 1-4 radii turns it into a comment, so 24 types are counted against 25.
  // Changing "20 5" to "20 4" in the class parameters makes the class counts 4 and 5 in the
  // message.
  const struct {
    const char *name;
    Setting setting;
    std::string text;
    std::string expected;
  } cases[] = {
      {"radii without UNDF", Setting::RADII_LIB, edited(radii, "UNDF ", "UNDX "),
       "read_al_627E> Radii library has no atom type UNDF"},
      {"1-4 radii in another order", Setting::RADII14_LIB, swapped_lines(radii14, "CT1 ", "CT2 "),
       "check_a_630E> Atom type names differ from the radii library; names, file: CT2 CT1"},
      {"1-4 radii missing a type", Setting::RADII14_LIB, edited(radii14, "UNDF ", "# UNDF "),
       "check_a_628E> Number of atom types differs from the radii library; count, file:      24"},
      {"1-4 radii with another set count", Setting::RADII14_LIB, edited(radii14, "\n3\n", "\n2\n"),
       "read_al_629E> Numbers of radius sets differ; counts, file:       2       3"},
      {"grid block missing", Setting::MNCHDEF_LIB, missing_block,
       "rdvanto_272E> Class grid file must hold exactly 20 residues:"},
      {"letter outside the alphabet", Setting::MNCHDEF_LIB, edited(mnchdef, "  BBBBBBBBBB", "  BBBBBBBBBX"),
       "rdvanto_271E> Letter not in the class alphabet: X"},
      {"dihedral centre out of bounds", Setting::RESDIH_LIB,
       edited(resdih, "62.0 180.0 -65.0  12.0", "130.0 180.0 -65.0  12.0"),
       "rdrdih__223E> Fixed limit exceeded or values out of order; value, limit, name:       1       5 CYS"},
      {"dihedral weights not summing to 1", Setting::RESDIH_LIB, edited(resdih, "0.9950 0.0050", "0.9950 0.5050"),
       "wghnorm_265E> Weights do not sum to 1; residue type, sum, weights:       1"},
      {"class weights not summing to 1", Setting::MNCH1_LIB, edited(mnch1, "ALA   0.6000", "ALA   0.9000"),
       "wghnorm_265E>"},
      {"class parameters with another class count", Setting::MNCH_LIB, edited(mnch, "\n20 5\n", "\n20 4\n"),
       "read_al_632E> Main-chain class count of MNCH_LIB differs from the class grid:       4       5"},
      {"class weights with another class count", Setting::MNCH1_LIB, "4\nALA 0.25 0.25 0.25 0.25\n", "read_al_633E>"},
      {"six groupings", Setting::RESGRP_LIB, six_groupings,
       "rdresgr_223E> Fixed limit exceeded or values out of order; value, limit, name:       6       5 MRESGRP"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the edit of the previous case. It must come before replace, or it would undo the new
    // edit too.
    use_shipped_files();
    cap.lines.clear();
    replace(c.setting, c.text);
    auto libs = kvl::new_libraries();
    EXPECT_EQ(read_all(*libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
    // A broken file has to come back as status 1, without the log speaking of an abnormal end.
    EXPECT_FALSE(cap.contains("ABNORMAL")) << cap.text();
  }
}

TEST_F(DataLibTest, RadiiWithoutUndfStopBeforeTheOneFourRadii) {
  // UNDX keeps the line and the number of types, so the missing name is the sole fault in this
  // file.
  replace(Setting::RADII_LIB, edited(text_of("radii.lib"), "UNDF ", "UNDX "));
  // A file that does not exist works as a probe: an attempt to open it would be expected to leave
  // its name in the log, so the absence of that name shows that the read stopped earlier.
  kvl::setting_set(Setting::RADII14_LIB, scratch_.dir() + "/absent.lib");
  auto libs = kvl::new_libraries();
  EXPECT_EQ(read_all(*libs), 1);
  EXPECT_TRUE(logged(627));
  EXPECT_FALSE(cap.contains("absent.lib")) << cap.text();
}

}  // namespace
