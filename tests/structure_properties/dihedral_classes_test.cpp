// Dihedral classes: class ranges of the residue-dihedral library (limits,
// images across the period, no class), the main-chain class grid bins, and
// the fold of symmetric side chains.
#include "structure_properties/dihedral_classes.h"
#include "structure_files/prop_fixture.h"

namespace kvltest {
namespace {

class DihedralClasses : public PropTest {
 protected:
  void SetUp() override {
    PropTest::SetUp();
    ala = kvl::restyp_from_pdbnam(*libs, "ALA");
    none = libs->ndihopt_max + 1;
    ASSERT_GE(libs->ndihopt_max, 3);
    // Phi of ALA: three classes in degrees, sharing their limits; the third
    // reaches across the period.
    const float limits[3][2] = {{-180.0f, -90.0f}, {-90.0f, 0.0f}, {150.0f, 200.0f}};
    libs->ndihopt(2, ala) = 3;
    for (int c = 1; c <= 3; ++c)
      for (int e = 1; e <= 2; ++e) libs->dihcls(e, c, 2, ala) = limits[c - 1][e - 1];
  }
  int cls(float value, int type = 0) { return kvl::dihclass_one(value, type ? type : ala, 2, true, true, *libs); }
  int ala = 0, none = 0;
};

TEST_F(DihedralClasses, RangesIncludeTheirLimitsAndTheImagesAcrossThePeriod) {
  struct row {
    float value;
    int expected;  // 0: no class
  };
  for (const row &c : {row{-120.0f, 1}, row{-90.0f, 1}, row{-180.0f, 1}, row{-45.0f, 2}, row{0.0f, 2}, row{160.0f, 3},
                       row{-170.0f, 1}, row{165.0f + 360.0f, 3}, row{180.0f, 1}, row{100.0f, 0}, row{-999.0f, 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cls(c.value), c.expected ? c.expected : none);
  }
  // 190 degrees wraps to -170, which class 1 holds before the image of
  // class 3 is tried.
  EXPECT_EQ(cls(190.0f), 1);
  // A residue without a type, and one whose type defines no classes.
  EXPECT_EQ(kvl::dihclass_one(-120.0f, 0, 2, true, true, *libs), none);
  libs->ndihopt(2, ala) = 0;
  EXPECT_EQ(cls(-120.0f), none);
}

TEST_F(DihedralClasses, ValuesAndLimitsInEitherUnit) {
  // Limits in radians (as the library holds them), value in degrees.
  const float rad = 3.1415927f / 180.0f;
  for (int c = 1; c <= 3; ++c)
    for (int e = 1; e <= 2; ++e) libs->dihcls(e, c, 2, ala) *= rad;
  EXPECT_EQ(kvl::dihclass_one(-45.0f, ala, 2, true, false, *libs), 2);
  EXPECT_EQ(kvl::dihclass_one(-45.0f * rad, ala, 2, false, false, *libs), 2);
  EXPECT_EQ(kvl::dihclass_one(170.0f * rad, ala, 2, false, false, *libs), 3);
  // The export's library side: residue index checked, type 0 gives no class.
  build(*mdl, {{"ALA", {{"CA", 0, 0, 0}}}, {"ALA", {{"CA", 3.8f, 0, 0}}}});
  EXPECT_EQ(kvl::sequence_dihclass(mdl->seq, *libs, 2, -45.0f, 1, "test"), 2);
  EXPECT_EQ(kvl::sequence_dihclass(mdl->seq, *libs, 2, -999.0f, 1, "test"), none);
  mdl->seq.irestyp(2) = 0;
  EXPECT_EQ(kvl::sequence_dihclass(mdl->seq, *libs, 2, -45.0f, 2, "test"), none);
  EXPECT_EQ(kvl::sequence_dihclass(mdl->seq, *libs, 12, -45.0f, 1, "test"), none);
  EXPECT_EQ(kvl::sequence_dihclass(mdl->seq, *libs, 2, -45.0f, 3, "test"), none);
  EXPECT_TRUE(logged(214));
}

TEST_F(DihedralClasses, MainChainGridBins) {
  // Mark every cell of types 1 and 20 with its column and row.
  for (int t : {1, 20})
    for (int row = 1; row <= 36; ++row)
      for (int col = 1; col <= 36; ++col) libs->mnchgrid[t - 1][row - 1][col - 1] = 1000 * t + 100 * row + col;
  struct row {
    float phi, psi;
    int type, expected;
  };
  const int none = libs->nmnch + 1;
  for (const row &c : {row{-999.0f, -999.0f, 1, none}, row{-60.0f, -999.0f, 1, none},
                       row{180.0f, -180.0f, 1, 1000 + 100 * 1 + 36}, row{5.0f, 0.0f, 1, 1000 + 1900 + 19},
                       row{-5.0f, 0.0f, 1, 1000 + 1900 + 19}, row{-175.0f, 0.0f, 1, 1000 + 1900 + 2},
                       row{-180.0f, 175.0f, 1, 1000 + 200 + 36}, row{0.0f, -175.0f, 1, 1000 + 3600 + 19},
                       row{-60.0f, -45.0f, 25, 20000 + 100 * 23 + 13}, row{-60.0f, -45.0f, 0, 1000 + 2300 + 13}}) {
    SCOPED_TRACE(std::to_string(c.phi) + " " + std::to_string(c.psi) + " type " + std::to_string(c.type));
    const float phi[1] = {c.phi}, psi[1] = {c.psi};
    const int types[1] = {c.type};
    int out[1] = {-1};
    kvl::dihclass_rama_all(phi, psi, types, out, *libs);
    EXPECT_EQ(out[0], c.expected);
  }
}

TEST_F(DihedralClasses, SymmetricSideChainsFoldOntoHalfATurn) {
  const int tyr = kvl::restyp_from_pdbnam(*libs, "TYR"), glu = kvl::restyp_from_pdbnam(*libs, "GLU");
  const int phe = kvl::restyp_from_pdbnam(*libs, "PHE");
  float chi2[5] = {-1.5f, -1.5f, 0.0f, -999.0f, -0.5f};
  const int types[5] = {tyr, glu, tyr, tyr, phe};
  kvl::fold_sym_chi_all(chi2, types, 6, *libs);
  EXPECT_FLOAT_EQ(chi2[0], 1.6415927f);
  EXPECT_FLOAT_EQ(chi2[1], -1.5f);
  EXPECT_FLOAT_EQ(chi2[2], 0.0f);
  EXPECT_FLOAT_EQ(chi2[3], -999.0f);  // undefined stays undefined
  EXPECT_FLOAT_EQ(chi2[4], -0.5f + 3.1415927f);
  float chi3[2] = {-1.0f, -1.0f};
  const int types3[2] = {glu, tyr};
  kvl::fold_sym_chi_all(chi3, types3, 7, *libs);
  EXPECT_FLOAT_EQ(chi3[0], -1.0f + 3.1415927f);
  EXPECT_FLOAT_EQ(chi3[1], -1.0f);
}

}  // namespace
}  // namespace kvltest
