/*
 * Covers the lookups between residue type numbers, one-letter codes and names, on the shipped
 * table and on tables built for a single rule. Type numbers start at 1 and 0 means no type, so a
 * failed search can go straight into a reverse lookup, which answers with the block residue.
 * Reading a table or adding a type fills both the per-type arrays and the map from code to type,
 * in which the lowest type keeps a shared code. Standard types, groups and the growth of the
 * arrays build on those numbers.
 */
#include "parameter_libraries/residue_types.h"

#include <gtest/gtest.h>

#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

TEST_F(StructureTest, ShippedTableOrdersAminoAcidsThenSpecialTypes) {
  auto libs = shipped_libraries();
  // Position plus 1 is the type: M at index 10 is type 11, the number MSE maps to below.
  const std::string order = "ACDEFGHIKLMNPQRSTVWY";
  for (int t = 1; t <= 20; ++t) {
    EXPECT_EQ(kvl::code_from_restyp(*libs, t), order[t - 1]) << t;
    EXPECT_EQ(kvl::restyp_from_code(*libs, order[t - 1]), t);
    EXPECT_EQ(libs->stdres(t), t);
    EXPECT_FALSE(libs->hetatm(t));
  }
  EXPECT_EQ(libs->igaptyp, 21);
  EXPECT_EQ(libs->idefatm, 21);
  // Entry 0 of the code map belongs to no printable code and holds the default type.
  EXPECT_EQ(libs->icodtyp[0], 21);
  EXPECT_EQ(kvl::code_from_restyp(*libs, libs->iblktyp), '.');
  EXPECT_TRUE(kvl::is_water_restyp(*libs, kvl::restyp_from_pdbnam(*libs, "WAT")));
  // These values come from a function that takes no library set, so they are shared and not fields
  // of `libs`.
  const kvl::residue_specials &sp = kvl::special_residues();
  EXPECT_EQ(sp.gapcode, '-');
  EXPECT_EQ(sp.brkcode, '/');
  EXPECT_EQ(sp.glycode, 'G');
  EXPECT_EQ(sp.cyscode, 'C');
  EXPECT_EQ(sp.procode, 'P');
  EXPECT_EQ(sp.iglytyp, 6);
  EXPECT_EQ(sp.icystyp, 2);
  EXPECT_EQ(sp.iprotyp, 13);
  // Every type maps to a standard type among 1..21; MSE to MET.
  for (int t = 1; t <= libs->nrestyp; ++t) {
    EXPECT_GE(libs->stdres(t), 1);
    EXPECT_LE(libs->stdres(t), 21);
  }
  const int mse = kvl::restyp_from_pdbnam(*libs, "MSE");
  EXPECT_TRUE(libs->hetatm(mse));
  EXPECT_EQ(libs->stdres(mse), 11);
  EXPECT_EQ(libs->stdres_nodef(mse), 11);
  // Water has no standard type. `stdres_nodef` says so with 0, while `stdres` gives the default,
  // 21, and so can still be used as a type number.
  EXPECT_EQ(libs->stdres_nodef(libs->ihohtyp), 0);
  EXPECT_EQ(libs->stdres(libs->ihohtyp), 21);
}

TEST_F(StructureTest, LookupsFollowTheTableRules) {
  auto libs = shipped_libraries();
  // Whole-word PDB names: HI is not HIS; every alias finds HIS.
  EXPECT_EQ(kvl::restyp_from_pdbnam(*libs, "HI"), 0);
  // Blanks around the name are ignored, and the aliases lead to one type, whose reverse lookup
  // gives only HIS.
  for (const char *alias : {"HIS", "HSD", "HSE", " HIE "}) EXPECT_EQ(kvl::restyp_from_pdbnam(*libs, alias), 7);
  EXPECT_EQ(kvl::pdbnam_from_restyp(*libs, 7), "HIS");
  EXPECT_EQ(kvl::restyp_from_pdbnam(*libs, "   "), 0);
  EXPECT_EQ(kvl::code_from_pdbnam(*libs, "XYZ"), '.');
  // Out of the table: "BLK", "." and no type.
  for (int t : {0, libs->nrestyp + 1, -3}) {
    EXPECT_EQ(kvl::pdbnam_from_restyp(*libs, t), "BLK");
    // `get_chmres` keeps the blank padding to four characters, unlike `pdbnam_from_restyp`.
    EXPECT_EQ(kvl::get_chmres(*libs, t), "BLK ");
    EXPECT_EQ(kvl::code_from_restyp(*libs, t), '.');
    EXPECT_FALSE(kvl::restyp_is_hetatm(*libs, t));
  }
  EXPECT_EQ(kvl::pdbnam_from_code(*libs, '~'), "BLK");
  EXPECT_EQ(kvl::restyp_from_chmnam(*libs, "TRP"), 19);
  EXPECT_EQ(kvl::restyp_from_chmnam(*libs, "TRP "), 19);
  EXPECT_EQ(kvl::restyp_from_chmnam(*libs, "TR"), 0);
  EXPECT_EQ(kvl::restyp_from_code(*libs, '.'), libs->iblktyp);
  EXPECT_EQ(kvl::restyps_from_codes(*libs, "AG-"), (std::vector<int>{1, 6, 21}));
  // The type 0 in the middle turns into `.`, so the string keeps one character for each input
  // type.
  EXPECT_EQ(kvl::codes_from_restyps(*libs, std::vector<int>{1, 0, 20}), "A.Y");
  // Gaps, blocks and water.
  EXPECT_TRUE(kvl::is_gap_code(*libs, '-'));
  // The break code counts as a gap here, though it has its own residue type.
  EXPECT_TRUE(kvl::is_gap_code(*libs, '/'));
  EXPECT_FALSE(kvl::is_gap_code(*libs, '~'));
  EXPECT_FALSE(kvl::is_gap_code(*libs, 'A'));
  EXPECT_TRUE(kvl::is_block_restyp(*libs, 0));
  EXPECT_TRUE(kvl::is_block_restyp(*libs, libs->iblktyp));
  EXPECT_FALSE(kvl::is_block_restyp(*libs, 1));
  EXPECT_FALSE(kvl::is_water_restyp(*libs, 0));
  // Searches combining names and the HETATM flag.
  const int mse = kvl::restyp_from_pdbnam(*libs, "MSE");
  EXPECT_EQ(kvl::find_residue_type(*libs, 'm', "MSE", "MSE", true), mse);
  // `find_residue_type` demands the same HETATM flag, so MSE isn't found as a plain residue.
  // `restyp_by_name_hetatm` still returns MSE for a false flag, as the flag doesn't rule out a
  // name match.
  EXPECT_EQ(kvl::find_residue_type(*libs, 'm', "MSE", "MSE", false), 0);
  EXPECT_EQ(kvl::restyp_by_name_hetatm(*libs, "MSE", false), mse);
  EXPECT_EQ(kvl::restyp_by_name_hetatm(*libs, "ALA", false), 1);
}

// Lines number the types from 1: A is shared by ALA, 1, and HOH, 4, and `.` by BLK, 8, and XX1, 9.
// Taking the last type instead would turn the code of alanine into water.
TEST_F(StructureTest, SharedCodeResolvesToTheLowerType) {
  const std::string path = write("two.lib",
                                 "ATOM|ALA|A| |ALA|\nATOM|GLY|G| |GLY|\nATOM|GAP|-| |GAP|\nATOM|HOH|A| |HOH|\n"
                                 "ATOM|CYS|C| |CYS|\nATOM|PRO|P| |PRO|\nATOM|BRK|/| |BRK|\nATOM|BLK|.| |BLK|\n"
                                 "HETATM|XX1|.| |XX1|\n");
  auto libs = kvl::new_libraries();
  ASSERT_EQ(read_restyp(*libs, path), 0) << cap.text();
  EXPECT_EQ(kvl::restyp_from_code(*libs, 'A'), 1);
  EXPECT_EQ(kvl::restyp_from_code(*libs, '.'), 8);
  // Fewer than 21 types: no default type needed.
  EXPECT_EQ(libs->icodtyp[0], 0);
}

TEST_F(StructureTest, AddedTypesGrowTheTableByHalves) {
  auto libs = shipped_libraries();
  const int first_dot = kvl::restyp_from_code(*libs, '.');
  // Setting the capacity to the current count makes the next addition reallocate; `amaxlibraries`
  // first brings the arrays to that capacity.
  libs->maxrestyp = libs->nrestyp;  // full table
  kvl::amaxlibraries(*libs);
  const int n = libs->nrestyp;
  const int t = kvl::add_residue_type(*libs, '.', "NAG", "NAG", true);
  EXPECT_EQ(t, n + 1);
  // Growth is by half, but at least by one: at n = 1, 1 * 3 / 2 is still 1 and would leave no
  // room.
  EXPECT_EQ(libs->maxrestyp, std::max(n + 1, n * 3 / 2));
  // The topology's per-residue table has to grow along, or the new type would index past its end.
  EXPECT_EQ(libs->topology.restyp.count(), libs->maxrestyp);
  EXPECT_EQ(kvl::restyp_from_pdbnam(*libs, "NAG"), t);
  // No standard code is given on adding, so the type takes the default and `stdres_nodef` stays 0.
  EXPECT_EQ(libs->stdres(t), libs->idefatm);
  EXPECT_EQ(libs->stdres_nodef(t), 0);
  EXPECT_TRUE(kvl::restyp_is_hetatm(*libs, t));
  EXPECT_EQ(kvl::restyp_from_code(*libs, '.'), first_dot);
  EXPECT_EQ(kvl::pdbnam_from_restyp(*libs, 1), "ALA");  // contents kept

  // Capacity 90 holding 90 types grows to 135; the first type with "."
  // becomes the code's type only without a lower one.
  auto empty = kvl::new_libraries();
  empty->maxrestyp = 90;
  kvl::amaxlibraries(*empty);
  // Ninety types fill the capacity without growing; the 91st triggers 90 * 3 / 2 = 135.
  for (int k = 1; k <= 90; ++k) kvl::add_residue_type(*empty, 'x', "XXX", "XXX", false);
  EXPECT_EQ(empty->maxrestyp, 90);
  EXPECT_EQ(kvl::add_residue_type(*empty, '.', "NEW", "NEW", false), 91);
  EXPECT_EQ(empty->maxrestyp, 135);
  EXPECT_EQ(kvl::restyp_from_code(*empty, '.'), 91);
  EXPECT_EQ(kvl::restyp_from_code(*empty, 'x'), 1);
}

// Group numbers start at 1, in the order of `resgrp`. For W, which is in neither group, the lookup
// by code gives 3, one past the last group, but the lookup by type gives 0.
TEST_F(StructureTest, ResidueGroupsByCode) {
  auto libs = shipped_libraries();
  libs->ngroupings = 1;
  libs->nresgrp[0] = 2;
  libs->resgrp[0][0].assign("AVLIM");
  libs->resgrp[0][1].assign("DE.");
  EXPECT_EQ(kvl::residue_group_of_code(*libs, 'V', 1), 1);
  EXPECT_EQ(kvl::residue_group_of_code(*libs, 'E', 1), 2);
  EXPECT_EQ(kvl::residue_group_of_code(*libs, 'W', 1), 3);
  EXPECT_EQ(kvl::residue_group_from_type(*libs, 18, 1, "t"), 1);
  EXPECT_EQ(kvl::residue_group_from_type(*libs, 19, 1, "t"), 0);
  // A type outside the table looks for ".".
  EXPECT_EQ(kvl::residue_group_from_type(*libs, 0, 1, "t"), 2);
  EXPECT_FALSE(logged(214));
  // Groupings outside 1..5 and types outside the table are reported.
  EXPECT_EQ(kvl::residue_group_from_type(*libs, 1, 6, "kvl_residue_group_from_type"), 0);
  EXPECT_TRUE(cap.contains("kvl_res_214E>")) << cap.text();
  EXPECT_EQ(kvl::residue_standard_type(*libs, libs->nrestyp + 1, "kvl_residue_standard_type"), 0);
  EXPECT_EQ(kvl::residue_hetatm_word(*libs, 0, "kvl_residue_is_hetatm"), 0);
  // A HETATM type gives -1, not 1, so callers should test against 0. An out-of-range type gives 0
  // too and is told apart only by its message.
  EXPECT_EQ(kvl::residue_hetatm_word(*libs, kvl::restyp_from_pdbnam(*libs, "HOH"), "t"), -1);
}

}  // namespace
