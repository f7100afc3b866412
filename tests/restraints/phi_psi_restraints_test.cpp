// Phi/psi multi-binormal restraints: the four prior tables and the
// neighbour groups at the chain ends, the refused prior choice, residues
// without both dihedrals, template classes and the compression to one
// class, table faults, the gradient of what is made, and the making
// command's type 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dihedral_fixture.h"
#include "parameter_libraries/mainchain_libraries.h"

namespace {

using kvltest::DihedralTableTest;
// These are the second index of idihres, which holds the four atoms of one dihedral of one
// residue.
constexpr int kPhi = 2, kPsi = 3;

// The pair and triplet weight tables are reached through functions that return references, so a
// change made by one test would still be there in the next. The fixture copies them before each
// test and puts them back afterwards.
class PhiPsiTest : public DihedralTableTest {
 protected:
  void SetUp() override {
    DihedralTableTest::SetUp();
    ASSERT_EQ(kvl::rdrwgh1(KVL_SOURCE_DIR "/kvllib/mnch1.lib", *libs), 0) << cap.text();
    classes = libs->nmnch;
    // At least two classes are needed: one test keeps class 2 alone, and another builds a table
    // with one bin fewer than there are classes.
    ASSERT_GE(classes, 2);
    // Copied after the main-chain library is read, so that TearDown restores the tables as they
    // stood at the start of the test body.
    pair2 = std::make_unique<kvl::pair_class_weights>(kvl::wmnch2());
    pair3 = std::make_unique<kvl::pair_class_weights>(kvl::wmnch3());
    triplet = kvl::wmnch4();
  }
  void TearDown() override {
    kvl::wmnch2() = *pair2;
    kvl::wmnch3() = *pair3;
    kvl::wmnch4() = triplet;
    DihedralTableTest::TearDown();
  }
  int run(const kvl::restraint_generator_values &v = {}) {
    const kvl::restraint_make_args a = args(v);
    return kvl::r_phi_psi_binormal(a, table, lib);
  }
  // The target is the last sequence of the alignment, hence the index nseq. Its residue type is
  // turned into the group number that indexes the class libraries.
  int group(int i) const { return libs->stdres(aln->seq(aln->nseq).irestyp(i)); }
  // The expected parameters for residue group g with weights w.
  std::vector<float> expected(int g, const std::vector<float> &w, const std::vector<int> &kept) const {
    // The layout goes by kind of value, not by class: all weights, then an amnch pair per class,
    // then an smnch pair per class, then one rmnch value per class. Two classes thus give 2 + 4 +
    // 4 + 2 = 12 parameters, six for each class.
    std::vector<float> p = w;
    for (int c : kept) {
      p.push_back(libs->amnch(c, 1, g));
      p.push_back(libs->amnch(c, 2, g));
    }
    for (int c : kept) {
      p.push_back(libs->smnch(c, 1, g));
      p.push_back(libs->smnch(c, 2, g));
    }
    for (int c : kept) p.push_back(libs->rmnch(c, g));
    return p;
  }
  std::vector<int> all_classes() const {
    std::vector<int> v;
    for (int c = 1; c <= classes; ++c) v.push_back(c);
    return v;
  }
  // Phi's four atoms come before Psi's four, the order in which a restraint must store its eight
  // atoms.
  std::vector<int32_t> phi_psi_atoms(int i) const {
    std::vector<int32_t> a;
    for (int d : {kPhi, kPsi})
      for (int k = 1; k <= 4; ++k) a.push_back(mdl->idihres(k, d, i));
    return a;
  }

  int classes = 0;
  std::unique_ptr<kvl::pair_class_weights> pair2, pair3;
  kvl::triplet_class_weights triplet;
};

// The sizes are asserted first because the loop indexes both vectors by the length of the first. A
// failed assertion leaves only this helper, and the calling test goes on.
void expect_floats(const std::vector<float> &got, const std::vector<float> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " parameter " << k;
}

TEST_F(PhiPsiTest, PriorTablesAndTheNeighbourGroupsAtTheChainEnds) {
  // Distinct weights per class, group and neighbour groups.
  for (int c = 1; c <= classes; ++c)
    for (int g = 1; g <= 21; ++g)
      for (int h = 1; h <= 21; ++h) {
        // The factors differ so that swapped indices show up. For class 1, group 2 and neighbour 3
        // the weight is 0.01 + 0.2 + 9 = 9.21, but with group and neighbour exchanged it is 0.01 +
        // 0.3 + 6 = 6.31.
        kvl::wmnch2().at(c, g, h) = 0.01f * c + 0.1f * g + 3.0f * h;
        kvl::wmnch3().at(c, g, h) = 0.02f * c + 0.3f * g + 5.0f * h;
        for (int n = 1; n <= 21; ++n) kvl::wmnch4().at(c, g, h, n) = 0.01f * c + g + 30.0f * h + 700.0f * n;
      }
  // Choice 1 depends on the residue's own group alone, 2 adds the preceding group, 3 the following
  // one and 4 both.
  auto prior = [&](int choice, int g, int gp, int gn) {
    std::vector<float> w;
    for (int c = 1; c <= classes; ++c)
      w.push_back(choice == 1   ? libs->wmnch(c, g)
                  : choice == 2 ? kvl::wmnch2().at(c, g, gp)
                  : choice == 3 ? kvl::wmnch3().at(c, g, gn)
                                : kvl::wmnch4().at(c, g, gp, gn));
    return w;
  };
  for (int choice = 1; choice <= 4; ++choice) {
    SCOPED_TRACE("prior table " + std::to_string(choice));
    // The target stands alone without a template, so the expected weights come from the chosen
    // prior table only.
    aligned({"AGSA*"});
    make_table(classes, [](int, int) { return 1.0f; });
    // The first residue gets a Phi and the last a Psi, so that the chain
    // ends are restrained too.
    for (int k = 1; k <= 4; ++k) {
      // Only the presence of the atoms matters here, so the ends borrow them from their
      // neighbours; the weights still follow each residue's own position.
      mdl->idihres(k, kPhi, 1) = mdl->idihres(k, kPhi, 2);
      mdl->idihres(k, kPsi, 4) = mdl->idihres(k, kPsi, 3);
    }
    kvl::restraint_generator_values v;
    v.phi_psi_prior = choice;
    ASSERT_EQ(run(v), 0) << cap.text();
    ASSERT_EQ(mdl->restraints.ncsr, 4);
    for (int i = 1; i <= 4; ++i) {
      // At a chain end the missing neighbour is replaced by the residue itself: residue 1 uses its
      // own group as the preceding one, and residue 4 its own as the following one.
      const int g = group(i), gp = group(std::max(i - 1, 1)), gn = group(std::min(i + 1, 4));
      if (i == 3) {
        // SER after GLY: table 2 at (., SER, GLY).
        EXPECT_EQ(g, libs->stdres(restype('S')));
        EXPECT_EQ(gp, libs->stdres(restype('G')));
      }
      const std::vector<float> w = prior(choice, g, gp, gn);
      for (float x : w) ASSERT_GT(x, 1e-4f);  // nothing for the compression to drop
      // Form 9 with one component per class, feature 4, group 25, eight atoms, six parameters per
      // class and two features.
      EXPECT_EQ(header(i), (std::vector<int32_t>{9, classes, 4, 25, 8, 6 * classes, 2, 0, 4, 4}));
      EXPECT_EQ(atoms(i), phi_psi_atoms(i));
      // The weights are compared as stored in the table, although they do not add up to 1, so the
      // maker must pass them on without rescaling.
      expect_floats(params(i), expected(g, w, all_classes()), "residue " + std::to_string(i));
    }
  }
}

TEST_F(PhiPsiTest, OnlyResiduesWithBothDihedralsAKnownTypeAndPriorWeights) {
  kvl::wmnch4() = kvl::triplet_class_weights{};
  struct Case {
    int choice;
    bool unknown_type;  // residue 2 of a type the libraries lack
    // Residues 1 and 4 lack one of the two dihedrals, which leaves 2 and 3. Each further lack only
    // skips the residue: the call still returns 0, even when no restraint is made.
    std::vector<int> residues;
  } cases[] = {{1, false, {2, 3}}, {4, false, {}}, {1, true, {3}}};  // no library fills the triplet table
  for (const Case &c : cases) {
    SCOPED_TRACE(c.choice);
    aligned({"AGSA*"});
    make_table(classes, [](int, int) { return 1.0f; });
    // Sequence 1 is the target here, as it is the only one in the alignment.
    if (c.unknown_type) aln->seq(1).irestyp(2) = libs->nrestyp + 3;
    kvl::restraint_generator_values v;
    v.phi_psi_prior = c.choice;
    ASSERT_EQ(run(v), 0) << cap.text();
    ASSERT_EQ(mdl->restraints.ncsr, static_cast<int>(c.residues.size()));
    for (int k = 1; k <= mdl->restraints.ncsr; ++k)
      EXPECT_EQ(atoms(k), phi_psi_atoms(c.residues[static_cast<size_t>(k - 1)]));
  }
}

TEST_F(PhiPsiTest, UnknownPriorChoiceFailsAtTheFirstResidue) {
  // These values lie just outside the accepted choices 1 to 4, one on either side.
  for (const int choice : {0, 5}) {
    SCOPED_TRACE(choice);
    aligned({"AGSA*", "AGSA*"});  // also with a template aligned there
    make_table(classes, [](int, int) { return 1.0f; });
    // Without this the message of the first choice would satisfy the check for the second.
    cap.lines.clear();
    kvl::restraint_generator_values v;
    v.phi_psi_prior = choice;
    EXPECT_EQ(run(v), 1);
    EXPECT_TRUE(wrote_message(cap, 235)) << cap.text();
    EXPECT_EQ(mdl->restraints.ncsr, 0);
  }
}

TEST_F(PhiPsiTest, OneTemplateClassLeftStaysABinormal) {
  aligned({"AGSA*", "AGSA*"});
  // Every bin counts class 2 alone, so the other classes end with no weight and are dropped. The
  // one left has weight 1 and must keep form 9 with six parameters.
  make_table(classes, [](int, int c) { return c == 2 ? 4.0f : 0.0f; });
  ASSERT_EQ(run(), 0) << cap.text();
  ASSERT_EQ(mdl->restraints.ncsr, 2);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(header(k), (std::vector<int32_t>{9, 1, 4, 25, 8, 6, 2, 0, 4, 4}));
    expect_floats(params(k), expected(group(k + 1), {1.0f}, {2}), "restraint " + std::to_string(k));
  }
  // Two restraints of six parameters each: the dropped classes leave no gap in the parameter
  // store.
  EXPECT_EQ(mdl->restraints.npcsr, 12);
}

TEST_F(PhiPsiTest, TablesWithFewerBinsThanClassesAreRefused) {
  aligned({"AGSA*"});
  make_table(classes - 1, [](int, int) { return 1.0f; });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(kvltest::last_error_code(), kvl::ValueError) << cap.text();
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(PhiPsiTest, GradientOfATemplateRestraintMatchesFiniteDifferences) {
  trypsin();
  kvl::fidbin(*aln, aln->nseq);
  // The counts run from 1 to 4 and differ between classes: bin 1 gives 4 for class 1 and 2 for
  // class 2.
  make_table(classes, [](int b, int c) { return static_cast<float>(1 + (b + 2 * c) % 4); });
  ASSERT_EQ(run(), 0) << cap.text();
  int checked = 0;
  const kvl::FeatureSource src = kvl::model_feature_source(*mdl);
  for (int k = 1; k <= mdl->restraints.ncsr && checked < 3; ++k) {
    // A restraint with a single class would not exercise the gradient of a mixture.
    if (header(k)[1] < 2) continue;
    const std::vector<int32_t> a = atoms(k);
    bool ok = true;
    for (int d = 0; d < 2; ++d) {
      const int q[4] = {a[4 * d], a[4 * d + 1], a[4 * d + 2], a[4 * d + 3]};
      // Angles close to 0 or to half a turn are passed over. Near half a turn a small shift of an
      // atom can flip the sign of the dihedral, and a finite difference across that jump is
      // meaningless.
      const float value = std::fabs(kvl::dihedral_of(src.xyz, q));
      ok = ok && value > 0.2f && value < 2.9f;
    }
    if (!ok) continue;
    SCOPED_TRACE("restraint " + std::to_string(k));
    expect_gradient_matches(k);
    ++checked;
  }
  // Without this count the test would pass even if no restraint had been suitable.
  EXPECT_EQ(checked, 3);
}

TEST_F(PhiPsiTest, MakingCommandGivesGroup25) {
  peptide("AGSA");
  list_tables(9, classes);
  ASSERT_EQ(make("PHI-PSI_BINORMAL"), 0) << cap.text();
  // Only the two inner residues of the four have both dihedrals, hence two restraints.
  EXPECT_EQ(groups(), (std::map<int, int>{{25, 2}}));
  EXPECT_EQ(picked(), (std::vector<int32_t>{1, 2}));
}

}  // namespace
