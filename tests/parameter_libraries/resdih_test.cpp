/*
 * Exercises the reader of the dihedral-angle library on a small two-residue file, on malformed
 * files and on the shipped one. The shipped residue types are loaded first, since a residue name
 * in the file is turned into the type number under which its data are stored. The reader converts
 * degrees to radians, pads unused class slots and records the largest counts. A bad file gives 1
 * and a message, and the same libraries can then be read into again.
 */
#include <gtest/gtest.h>

#include <string>

#include "parameter_libraries/residue_dihedrals.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// Radians per degree; the file gives angles in degrees and the library holds radians.
constexpr float kDeg = 0.017453292f;

TEST_F(StructureTest, DihedralLibraryClassesAndPadding) {
  auto libs = shipped_libraries();
  // After the four atom names and the class count n, a dihedral line has n weights, n means, n
  // deviations and n pairs of bounds. In the three-class SER line ending in OG, class 2 thus has
  // weight 0.3, mean 180, deviation 10 and bounds 120 to 240. The `#` of `#CA` starts no comment,
  // as it stands inside the line.
  const std::string text =
      "# names\nAlpha Phi Psi Omega Chi1\n"
      "# residues\n2\n"
      "SER 5\n"
      "-CA CA +CA #CA 1 1.0 50 10 0 120\n"
      "-C N CA C 1 1.0 -60 10 -180 0\n"
      "N CA C +N 1 1.0 140 10 0 180\n"
      "CA C +N +CA 1 1.0 180 5 90 270\n"
      "N CA CB OG 3 0.6 0.3 0.1 60 180 -60 10 10 10 0 120 120 240 -120 0\n"
      "ALA 2\n"
      "-CA CA +CA #CA 2 0.6 0.4 60 -170 10 20 0 120 -240 0\n"
      "-C N CA C 1 2.0 -60 10 -180 0\n";
  // The last weight (2.0) does not normalise: the read fails but does not stop the process.
  EXPECT_EQ(kvl::rdrdih(write("d.lib", text), *libs), 1);
  EXPECT_TRUE(cap.contains("wghnorm_265E>")) << cap.text();

  cap.lines.clear();
  std::string good = text;
  // The weights of a dihedral must add up to 1, so this single-class weight has to be 1.0.
  good.replace(good.rfind("2.0"), 3, "1.0");
  ASSERT_EQ(kvl::rdrdih(write("d.lib", good), *libs), 0) << cap.text();
  EXPECT_EQ(libs->dihnam[0].view(), "Alph");  // names are 4 characters
  EXPECT_EQ(libs->dihnam[4].view(), "Chi1");
  EXPECT_EQ(libs->dihnam[5].view(), "    ");
  EXPECT_EQ(libs->ndihlib_max, 5);
  EXPECT_EQ(libs->ndihopt_max, 3);
  EXPECT_GE(libs->maxdihopt, 4);
  // Data go under the residue type and not the file position: SER comes first in the file but is
  // type 16.
  const int ser = 16, ala = 1;
  EXPECT_EQ(libs->ndihlib(ser), 5);
  EXPECT_EQ(libs->ndihlib(ala), 2);
  EXPECT_EQ(libs->ndihlib(2), 0);  // CYS is not listed
  EXPECT_EQ(libs->dihlib(1, 1, ser).view(), "-CA ");
  EXPECT_EQ(libs->dihlib(4, 5, ser).view(), "OG  ");
  EXPECT_EQ(libs->ndihopt(5, ser), 3);
  EXPECT_FLOAT_EQ(libs->wdihlib(1, 5, ser), 0.6f);
  EXPECT_FLOAT_EQ(libs->adihlib(3, 5, ser), -60 * kDeg);
  // Indices are bound (1 lower, 2 upper), class, dihedral and residue type.
  EXPECT_FLOAT_EQ(libs->dihcls(1, 2, 5, ser), 120 * kDeg);
  EXPECT_FLOAT_EQ(libs->dihcls(2, 2, 5, ser), 240 * kDeg);  // not wrapped
  EXPECT_FLOAT_EQ(libs->wdihlib(1, 1, ala), 0.6f);
  EXPECT_FLOAT_EQ(libs->adihlib(2, 1, ala), -170 * kDeg);
  // Slots beyond a dihedral's classes, up to the largest class count.
  EXPECT_FLOAT_EQ(libs->wdihlib(2, 2, ala), 0.0f);
  // Slot 3 exists for ALA because SER has a three-class dihedral. The filler -999 isn't scaled to
  // radians, unlike real angles.
  EXPECT_FLOAT_EQ(libs->adihlib(3, 2, ala), -999.0f);
  EXPECT_FLOAT_EQ(libs->sdihlib(2, 1, ser), -999.0f);
  EXPECT_TRUE(cap.contains("rdrdih__263_> Dihedral types per residue, classes per dihedral (largest):       5       3"))
      << cap.text();
}

// The cases share one `libs`, and the closing read succeeds after eight failures, so a failed read
// leaves nothing behind that blocks the next. In the centre case the mean 130 lies above the upper
// bound 120; the missing-bound row ends after its lower bound.
TEST_F(StructureTest, DihedralLibraryErrors) {
  auto libs = shipped_libraries();
  const std::string head = "Alpha Phi\n1\n";
  const struct {
    const char *name;
    std::string text;
    const char *expected;
  } cases[] = {
      {"unknown residue", head + "XYZ 1\n", "rdrdih__260E> Residue name without residue type: XYZ"},
      {"centre above its class", head + "ALA 1\n-CA CA +CA #CA 1 1.0 130 10 0 120\n",
       "rdrdih__223E> Fixed limit exceeded or values out of order; value, limit, name:       1       1 ALA"},
      {"ten names", "A B C D E F G H I J\n", "value, limit, name:      10       9 MDIHTYP"},
      {"ten dihedrals", head + "ALA 10\n", "value, limit, name:      10       9 MDIHTYP"},
      {"too many residues", "Alpha\n999\n", "MRESTYP"},
      {"missing bound", head + "ALA 1\n-CA CA +CA #CA 1 1.0 60 10 0\n", "dstr_to"},
      {"negative classes", head + "ALA 1\n-CA CA +CA #CA -1\n", "rdrdih__702E>"},
      {"no classes", head + "ALA 1\n-CA CA +CA #CA 0\n", "wghnorm_264E>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    EXPECT_EQ(kvl::rdrdih(write("d.lib", c.text), *libs), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
  cap.lines.clear();
  EXPECT_EQ(kvl::rdrdih(write("d.lib", head + "ALA 1\n-CA CA +CA #CA 1 1.0 60 10 0 120\n"), *libs), 0) << cap.text();
}

TEST_F(StructureTest, ShippedDihedralLibraryFollowsTheResidueOrder) {
  auto libs = shipped_libraries();
  ASSERT_EQ(kvl::rdrdih(KVL_SOURCE_DIR "/kvllib/resdih.lib", *libs), 0) << cap.text();
  // Indexed by residue type minus 1: the 9 at index 14 belongs to ARG, type 15, whose ninth
  // dihedral is checked below.
  const int counts[] = {4, 5, 6, 7, 6, 4, 6, 6, 8, 6, 7, 6, 6, 7, 9, 5, 5, 5, 6, 6};
  for (int t = 1; t <= 20; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(libs->ndihlib(t), counts[t - 1]);
    for (int k = 1; k <= libs->ndihlib(t); ++k) {
      float sum = 0;
      for (int c = 1; c <= libs->ndihopt(k, t); ++c) {
        sum += libs->wdihlib(c, k, t);
        // Bounds aren't wrapped into one turn, so the mean can be compared with them directly.
        EXPECT_LE(libs->dihcls(1, c, k, t), libs->adihlib(c, k, t));
        EXPECT_LE(libs->adihlib(c, k, t), libs->dihcls(2, c, k, t));
      }
      // The tolerance allows for rounding in the float sum.
      EXPECT_NEAR(sum, 1.0f, 1e-5);
    }
  }
  EXPECT_EQ(libs->dihlib(4, 5, 7).view(), "CG  ");   // HIS Chi1 N CA CB CG
  EXPECT_EQ(libs->dihlib(4, 9, 15).view(), "NH1 ");  // ARG Chi5
}

}  // namespace
