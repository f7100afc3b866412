// Residue neighbours and disulfide candidates: contact at the cut-off, full
// lists, the side-chain option, the ".ngh" file, real structures against a
// brute-force scan, and the SG pairs of trypsin.
#include "file_formats/coordinate_reader.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/geometry.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/disulfides.h"
#include "structure_properties/neighbours.h"

namespace kvltest {
namespace {

class Neighbours : public PropTest {};

TEST_F(Neighbours, ContactAtTheCutoffCountsAndListsAreSymmetric) {
  // Residue 2 touches residue 1 at exactly 4.0 A and residue 3 at 4.01.
  build(*mdl, {{"GLY", {{"CA", 0, 0, 0}, {"C", 1, 0, 0}}},
               {"GLY", {{"CA", 5, 0, 0}, {"C", 9, 0, 0}}},
               {"GLY", {{"CA", 13.01f, 0, 0}}},
               {"GLY", {}}});
  kvl::neighbour_lists nb;
  // The nearest atoms are at x = 1 and 5 for residues 1 and 2, and at 9 and 13.01 for residues 2
  // and 3. Only three residues are passed, so the fourth, which has no atoms, gets no entry.
  ASSERT_EQ(kvl::neighs(mdl->cd, 3, 4.0f, 0, 50, nb), 0);
  EXPECT_EQ(nb.count, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(nb.lists[0], (std::vector<int>{2}));
  EXPECT_EQ(nb.lists[1], (std::vector<int>{1}));
  ASSERT_EQ(kvl::neighs(mdl->cd, 3, 4.01f, 0, 50, nb), 0);
  EXPECT_EQ(nb.lists[1], (std::vector<int>{1, 3}));
  // Side chains only is refused.
  EXPECT_EQ(kvl::neighs(mdl->cd, 3, 4.0f, 1, 50, nb), 1);
  EXPECT_TRUE(logged(294));
}

TEST_F(Neighbours, FullListsAreReportedAndKeepTheLatestNeighbour) {
  // 53 residues in a tight cluster: each sees 52 others.
  std::vector<residue_in> rs;
  // The ends of the row are 52 x 0.05 = 2.6 A apart, so every pair is within the 6 A cut-off.
  for (int i = 0; i < 53; ++i) rs.push_back({"GLY", {{"CA", 0.05f * static_cast<float>(i), 0, 0}}});
  build(*mdl, rs);
  kvl::neighbour_lists nb;
  // Messages from before the call would otherwise be counted among the reports below.
  cap.lines.clear();
  ASSERT_EQ(kvl::neighs(mdl->cd, 53, 6.0f, 0, 50, nb), 0);
  EXPECT_EQ(nb.count[0], 50);
  EXPECT_EQ(nb.lists[0].size(), 50u);
  // Residue 1 first collects 2 to 51. Index 48 keeps 50, while the last slot goes from 51 to 52
  // and then to 53.
  EXPECT_EQ(nb.lists[0][48], 50);
  EXPECT_EQ(nb.lists[0][49], 53);  // the last neighbour found replaces the 50th
  int reports = 0;
  for (const std::string &l : cap.lines) reports += l.find("_292W>") != std::string::npos;
  EXPECT_EQ(reports, 53 * 2);  // two further neighbours for every residue
}

TEST_F(Neighbours, RealStructureMatchesABruteForceScan) {
  ASSERT_EQ(read(kPropData + "1ubq.pdb"), 0);
  kvl::neighbour_lists nb;
  ASSERT_EQ(kvl::neighs(mdl->cd, mdl->seq.nres, 6.0f, 0, 50, nb), 0);
  const kvl::coordinates &cd = mdl->cd;
  const int n = mdl->seq.nres;
  for (int i = 1; i <= n; ++i) {
    std::vector<int> expected;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      bool contact = false;
      // The last atom is included in each range, and both loops stop at the first contact because
      // one close atom pair is enough.
      for (int a = cd.iatmr1(i); a <= kvl::res_last_atom(cd, n, i) && !contact; ++a)
        for (int b = cd.iatmr1(j); b <= kvl::res_last_atom(cd, n, j) && !contact; ++b)
          contact = kvl::dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)) <= 6.0f;
      if (contact) expected.push_back(j);
    }
    // j rises, so expected is ascending like the lists. The match also relies on no residue having
    // more than 50 neighbours, since neighs replaces the last entry beyond that.
    EXPECT_EQ(nb.lists[static_cast<size_t>(i - 1)], expected) << i;
  }
}

TEST_F(Neighbours, FileHasItsFixedLayout) {
  build(*mdl, {{"GLY", {{"CA", 0, 0, 0}}}, {"GLY", {{"CA", 3.8f, 0, 0}}}, {"GLY", {{"CA", 30, 0, 0}}}});
  kvl::neighbour_lists nb;
  ASSERT_EQ(kvl::neighs(mdl->cd, 3, 4.5f, 0, 50, nb), 0);
  const std::string path = scratch_.path("t.ngh");
  ASSERT_EQ(kvl::write_neighbours(path, nb, {{"    1", "    2", "  10A"}}, {{"GLY ", "GLY ", "GLY "}}, {{"A", "A", ""}},
                                  0, 4.5f),
            0);
  const std::vector<std::string> lines = lines_of(file_text(path));
  // A residue with neighbours takes two rows; residue 3 has none and takes one. Its empty chain
  // still fills a column, which keeps the count aligned.
  const std::vector<std::string> expected = {
      "NEAREST NEIGHBOURS",
      "FORMAT   : RES INDEX (I4,1X), RES NUMBER (A5,1X), ",
      "           RES TYPE (A3,1X), CHAIN ID (A1,1X),",
      "           NUMBER OF NEIGHBOURS (I3)",
      "           (FOLLOWED BY THAT MANY NEIGHBOURS INDICES)",
      "ONLY SDCH: NO",
      "CONT DIST:   4.50",
      "TOTAL RES:      3",
      "START --------------------------------------------",
      "   1     1 GLY A   1",
      "    2",
      "   2     2 GLY A   1",
      "    1",
      "   3   10A GLY     0",
  };
  EXPECT_EQ(lines, expected);
  // The directory none does not exist, so the file cannot be opened.
  EXPECT_NE(kvl::write_neighbours(scratch_.dir() + "/none/t.ngh", nb, {}, {}, {}, 0, 4.5f), 0);
}

class Disulfides : public PropTest {};

TEST_F(Disulfides, BovineTrypsinHasSixBridges) {
  ASSERT_EQ(read(kPropData + "1TAB_E.pdb.gz"), 0);
  // One entry per residue; 0 stands for no candidate atom and stays in place for everything but
  // cysteine.
  std::vector<int> sg(static_cast<size_t>(mdl->seq.nres), 0);
  // Residue names come padded to four characters, so the blank in "CYS " is part of the
  // comparison.
  for (int r = 1; r <= mdl->seq.nres; ++r)
    if (kvl::get_chmres(*libs, mdl->seq.irestyp(r)) == "CYS ")
      sg[static_cast<size_t>(r - 1)] = kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, r, "SG");
  std::vector<std::pair<int, int>> pairs;
  ASSERT_EQ(kvl::fndss(pairs, mdl->seq.nres, sg, mdl->cd, 2.5f), 0);
  ASSERT_EQ(pairs.size(), 6u);
  std::vector<std::string> named;
  // The pairs are 1-based residue indices, turned here into the residue numbers of the PDB file,
  // which is how the bridges are usually named.
  for (const auto &[i, j] : pairs)
    named.push_back(std::string(kvl::trim_blanks(mdl->cd.resnum(i).view())) + "-" +
                    std::string(kvl::trim_blanks(mdl->cd.resnum(j).view())));
  // The six bridges of trypsin (chymotrypsinogen numbering).
  EXPECT_EQ(named, (std::vector<std::string>{"22-157", "42-58", "128-232", "136-201", "168-182", "191-220"}));
}

TEST_F(Disulfides, CutoffOrderAndBadAtoms) {
  build(*mdl, {{"CYS", {{"SG", 0, 0, 0}}},
               {"CYS", {{"SG", 2.49f, 0, 0}}},
               {"CYS", {{"SG", 1.2f, 1.0f, 0}}},
               {"CYS", {{"SG", 2.5f + 2.49f, 0, 0}}}});
  std::vector<std::pair<int, int>> pairs;
  // A residue may be in several pairs: atom 3 is 1.56 A from atom 1 and 1.63 A from atom 2, so
  // fndss does not settle on one closest partner.
  ASSERT_EQ(kvl::fndss(pairs, 4, std::vector<int>{1, 2, 3, 4}, mdl->cd, 2.5f), 0);
  // Mutual pairs in order; 2.5 A apart is not paired, 2.49 is.
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 3}, {2, 4}}));
  // No candidate atom: no pair. Fewer than two residues: none, no message.
  ASSERT_EQ(kvl::fndss(pairs, 4, std::vector<int>{1, 0, -1, 4}, mdl->cd, 2.5f), 0);
  // The candidates 0 and -1 are skipped, which leaves atoms 1 and 4, 4.99 A apart.
  EXPECT_TRUE(pairs.empty());
  ASSERT_EQ(kvl::fndss(pairs, 1, std::vector<int>{1}, mdl->cd, 2.5f), 0);
  // A candidate beyond the atoms: message 299, the pairs before it kept.
  cap.lines.clear();
  EXPECT_EQ(kvl::fndss(pairs, 4, std::vector<int>{1, 2, 9, 4}, mdl->cd, 2.5f), 1);
  // The model has four atoms, so candidate 9 of residue 3 is out of range. Pair 1-2 is found
  // before it is reached and stays in the result despite the status of 1.
  EXPECT_TRUE(logged(299));
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 2}}));
}

}  // namespace
}  // namespace kvltest
