// Secondary-structure restraints on trypsin: the helix restraints over a
// range, strands walking either way with prolines, and sheet ladders.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "make_fixture.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "restraints/secondary_structure_restraints.h"

namespace {

using kvltest::MakeTest;

// Builds helix, strand and sheet restraints on a trypsin model and compares what lands in the
// restraint store. SetUp loads the model, so each test starts from the same chain. The builders
// r_alpha, r_strand and r_sheet append to mdl->restraints, and distances() turns the distance
// restraints found there into tuples that can be compared directly. Restraints pile up within a
// test, so a later step must note ncsr first and read only from the next index on.
class SecondaryTest : public MakeTest {
 protected:
  void SetUp() override {
    MakeTest::SetUp();
    trypsin();
  }
  int atom(int res, const char *name) const { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, res, name); }
  // "name residue" of an atom.
  std::string label(int a) const {
    // The stored name is padded, so it is trimmed before the residue index is joined on: atom CA
    // of residue 10 gives "CA10".
    return std::string(mdl->cd.atmnam(a).trimmed()) + std::to_string(mdl->cd.iresatm(a));
  }
  // Restraints i..ncsr as (group, first atom label, second atom label, mean).
  std::vector<std::tuple<int, std::string, std::string, float>> distances(int from = 1) const {
    std::vector<std::tuple<int, std::string, std::string, float>> v;
    for (int i = from; i <= mdl->restraints.ncsr; ++i) {
      const auto h = kvl::restraint_header_view(mdl->restraints, i);
      // Header slot 2 is the feature, with 1 for a distance. Phi/Psi restraints carry 4 there and
      // are left out.
      if (h[2] != 1) continue;
      const auto a = kvl::restraint_atom_view(mdl->restraints, i);
      v.emplace_back(h[3], label(a[0]), label(a[1]), kvl::restraint_param_view(mdl->restraints, i)[0]);
    }
    return v;
  }
};

TEST_F(SecondaryTest, HelixOverTheFirstTenResidues) {
  ASSERT_EQ(kvl::r_alpha(*mdl, *libs, 1, 10), 0) << cap.text();
  const kvl::restraints &r = mdl->restraints;
  EXPECT_EQ(r.npicked, r.ncsr);
  // Residue 1 has no Phi: nine Phi/Psi restraints of class A first.
  const int a = 1;  // class A is the first letter of the alphabet
  for (int i = 1; i <= 9; ++i) {
    const auto h = kvl::restraint_header_view(r, i);
    // Form 9, one modality, feature 4, group 25, 8 atoms, 6 parameters and 2 features; the last
    // three slots describe the second feature.
    EXPECT_EQ(std::vector<int32_t>(h.begin(), h.end()), (std::vector<int32_t>{9, 1, 4, 25, 8, 6, 2, 1, 4, 4}));
    const auto at = kvl::restraint_atom_view(r, i);
    const int res = i + 1;
    // The eight atoms are two dihedrals of four, so the second one starts at index 4.
    EXPECT_EQ(at[0], mdl->idihres(1, 2, res));
    EXPECT_EQ(at[4], mdl->idihres(1, 3, res));
    const int t = mdl->seq.irestyp(res);
    const auto p = kvl::restraint_param_view(r, i);
    EXPECT_EQ(std::vector<float>(p.begin(), p.end()),
              (std::vector<float>{1.0f, libs->amnch(a, 1, t), libs->amnch(a, 2, t), libs->smnch(a, 1, t),
                                  libs->smnch(a, 2, t), libs->rmnch(a, t)}));
  }
  const auto d = distances();
  std::map<std::pair<int, std::string>, int> families;
  // Cutting each label at its first digit drops the residue number, so O1-N5 and O6-N10 both count
  // as "O-N" of group 8.
  for (const auto &[group, x, y, mean] : d)
    ++families[{group, x.substr(0, x.find_first_of("0123456789")) + "-" + y.substr(0, y.find_first_of("0123456789"))}];
  // Bonds run from O(i) to N(i+4), and in 1 to 10 that leaves i = 1 to 6.
  EXPECT_EQ((families[{8, "O-N"}]), 6);
  // Separations 2 to 9 give 8+7+6+5+4+3+2+1 = 36 pairs.
  EXPECT_EQ((families[{27, "CA-CA"}]), 36);
  EXPECT_EQ((families[{27, "O-O"}]), 36);
  // Thirty is what separations 2 to 6 give, 8+7+6+5+4, which agrees with O4-CA10 being the last
  // pair.
  EXPECT_EQ((families[{27, "O-CA"}]), 30);
  EXPECT_EQ(static_cast<int>(d.size()) + 9, r.ncsr);
  // Order and values: hydrogen bonds first, then CA(i)-CA(i+k) by k.
  EXPECT_EQ(d[0], std::make_tuple(8, std::string("O1"), std::string("N5"), 2.96f));
  EXPECT_EQ(d[5], std::make_tuple(8, std::string("O6"), std::string("N10"), 2.96f));
  EXPECT_EQ(d[6], std::make_tuple(27, std::string("CA1"), std::string("CA3"), 5.4f));
  // Six hydrogen bonds and the eight CA pairs two apart fill indices 0 to 13, so separation 3
  // starts at 14.
  EXPECT_EQ(d[14], std::make_tuple(27, std::string("CA1"), std::string("CA4"), 5.2f));
  EXPECT_EQ(d[6 + 35], std::make_tuple(27, std::string("CA1"), std::string("CA10"), 14.5f));
  EXPECT_EQ(d[6 + 36], std::make_tuple(27, std::string("O1"), std::string("O3"), 5.0f));
  EXPECT_EQ(d.back(), std::make_tuple(27, std::string("O4"), std::string("CA10"), 8.2f));
  const auto sd = kvl::restraint_param_view(r, r.ncsr)[1];
  EXPECT_FLOAT_EQ(sd, 0.2f);
}

TEST_F(SecondaryTest, EmptyAndRefusedRanges) {
  // A helix range given backwards is not an error: it reports 427, adds nothing and returns 0.
  // Ranges that leave the chain return 1.
  ASSERT_EQ(kvl::r_alpha(*mdl, *libs, 10, 1), 0);
  EXPECT_TRUE(wrote_message(cap, 427));
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  EXPECT_EQ(kvl::r_alpha(*mdl, *libs, 200, mdl->seq.nres + 1), 1);
  EXPECT_EQ(kvl::r_strand(*mdl, *libs, 0, 5), 1);
  EXPECT_EQ(mdl->restraints.ncsr, 0);

  // Class letters missing from the alphabet.
  libs->mnchalph.assign("LE");
  cap.lines.clear();
  EXPECT_EQ(kvl::r_alpha(*mdl, *libs, 1, 10), 1);
  EXPECT_TRUE(wrote_message(cap, 428)) << cap.text();
  EXPECT_EQ(kvl::r_strand(*mdl, *libs, 1, 10), 1);
  EXPECT_TRUE(wrote_message(cap, 430)) << cap.text();
  // With B present but P absent the strand gets past message 430 and stops at 431, so both letters
  // are required even before a proline is met.
  libs->mnchalph.assign("BLE");
  EXPECT_EQ(kvl::r_strand(*mdl, *libs, 1, 10), 1);
  EXPECT_TRUE(wrote_message(cap, 431)) << cap.text();
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(SecondaryTest, StrandWalksDownAndGivesProlinesTheirClass) {
  // Residue 13 of trypsin is a proline.
  const int pro = kvl::restyp_from_chmnam(*libs, "PRO");
  ASSERT_EQ(mdl->seq.irestyp(13), pro);
  ASSERT_EQ(kvl::r_strand(*mdl, *libs, 15, 10), 0) << cap.text();
  const kvl::restraints &r = mdl->restraints;
  ASSERT_EQ(r.ncsr, 6);
  const int b = 2, p = 3;  // positions in "ABPLE"
  for (int i = 1; i <= 6; ++i) {
    // The walk starts at 15, so i = 1 is residue 15, i = 3 is the proline 13 and i = 6 is residue
    // 10.
    const int res = 16 - i;
    const auto at = kvl::restraint_atom_view(r, i);
    // The first atom of Phi is C of the preceding residue; the second, N, belongs to the residue
    // itself.
    EXPECT_EQ(mdl->cd.iresatm(at[1]), res);
    const int t = mdl->seq.irestyp(res);
    const int c = t == pro ? p : b;
    EXPECT_EQ(kvl::restraint_param_view(r, i)[1], libs->amnch(c, 1, t)) << res;
  }
}

TEST_F(SecondaryTest, SheetLadders) {
  // The sign of n sets the direction. For 3 the partner residue climbs 20, 22, 22; for -3 it falls
  // 20, 20, 18, and the mean changes from 2.92 to 2.91. Zero acts like -1, with a single bond.
  struct ladder {
    int n;
    std::vector<std::tuple<int, std::string, std::string, float>> bonds;
  } cases[] = {
      {3, {{8, "N5", "O20", 2.92f}, {8, "O5", "N22", 2.92f}, {8, "N7", "O22", 2.92f}}},
      {-3, {{8, "N5", "O20", 2.91f}, {8, "O5", "N20", 2.91f}, {8, "N7", "O18", 2.91f}}},
      {1, {{8, "N5", "O20", 2.92f}}},
      {0, {{8, "N5", "O20", 2.91f}}},
      {-1, {{8, "N5", "O20", 2.91f}}},
  };
  for (const ladder &c : cases) {
    const int from = mdl->restraints.ncsr + 1;
    ASSERT_EQ(kvl::r_sheet(*mdl, atom(5, "N"), atom(20, "O"), c.n), 0) << cap.text();
    EXPECT_EQ(distances(from), c.bonds) << c.n;
    EXPECT_FLOAT_EQ(kvl::restraint_param_view(mdl->restraints, from)[1], 0.14f);
  }
  EXPECT_EQ(mdl->restraints.npicked, mdl->restraints.ncsr);
  EXPECT_TRUE(wrote_message(cap, 434));
  EXPECT_TRUE(wrote_message(cap, 435));

  // Given O first, the ladder starts from the other side.
  const int from = mdl->restraints.ncsr + 1;
  // These are the first two bonds of the ladder for 3, with the atoms of each pair swapped.
  ASSERT_EQ(kvl::r_sheet(*mdl, atom(20, "O"), atom(5, "N"), 2), 0);
  EXPECT_EQ(distances(from), (std::vector<std::tuple<int, std::string, std::string, float>>{{8, "O20", "N5", 2.92f},
                                                                                            {8, "N22", "O5", 2.92f}}));

  // Refused pairs add nothing.
  const int n = mdl->restraints.ncsr;
  cap.lines.clear();
  EXPECT_EQ(kvl::r_sheet(*mdl, atom(5, "N"), atom(20, "N"), 3), 1);
  EXPECT_TRUE(wrote_message(cap, 433)) << cap.text();
  EXPECT_EQ(kvl::r_sheet(*mdl, atom(5, "N"), mdl->cd.natm + 1, 3), 1);
  EXPECT_EQ(kvl::r_sheet(*mdl, 0, atom(20, "O"), 3), 1);
  EXPECT_EQ(mdl->restraints.ncsr, n);

  // A ladder running off the chain skips the bonds it cannot place.
  const int last = mdl->seq.nres;
  const int from2 = mdl->restraints.ncsr + 1;
  // The second bond would need N of residue last + 1 and later ones go further still, so only the
  // first is placed, yet the status stays 0.
  ASSERT_EQ(kvl::r_sheet(*mdl, atom(5, "N"), atom(last - 1, "O"), 5), 0);
  EXPECT_EQ(distances(from2).size(), 1u);
}

}  // namespace
