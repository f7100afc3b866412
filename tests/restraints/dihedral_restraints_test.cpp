// Homology-derived dihedral restraints: class weights from the priors or
// the templates' class distributions, the selection rule, the compression
// of the new mixture, the table faults and failures that must end cleanly,
// the gradient of what is made, and the making command's types 1 to 8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dihedral_fixture.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraints/distance_restraints.h"

namespace {

using kvltest::DihedralTableTest;
// Makes dihedral restraints from small tables with known cell values and compares the stored
// headers, atoms and parameters with results worked out by hand. The direct tests keep one order:
// aligned builds the alignment and a new model, make_table fills the table, and run hands both to
// the generator. As aligned replaces the model, each pass of a loop starts with an empty restraint
// set, while changes to the libraries persist. The later tests use the making command instead,
// which finds its table through a list of files with one line per restraint type.
constexpr int kPhi = 2;

// A table whose rows all hold the same values, class c getting value(c).
auto same_rows(std::vector<float> v) {
  // The lambda keeps its own copy of the values, as the parameter is gone once the function
  // returns. Classes count from 1, and v needs one value for each class of the table.
  return [v](int, int c) { return v[static_cast<size_t>(c - 1)]; };
}

// Adds the expected side of the comparisons, read from the same library arrays that the generator
// uses, and a short way to call the generator.
class DihedralTest : public DihedralTableTest {
 protected:
  // The expected parameters of dihedral d of residue type t with weights w.
  std::vector<float> expected(int d, int t, std::vector<float> w) const {
    // Parameters lie in three blocks: the n weights, then n values of adihlib, then n of sdihlib.
    // The weights passed in must therefore be n long.
    const int n = libs->ndihopt(d, t);
    std::vector<float> p = std::move(w);
    for (int c = 1; c <= n; ++c) p.push_back(libs->adihlib(c, d, t));
    for (int c = 1; c <= n; ++c) p.push_back(libs->sdihlib(c, d, t));
    return p;
  }
  std::vector<float> priors(int d, int t) const {
    std::vector<float> w;
    for (int c = 1; c <= libs->ndihopt(d, t); ++c) w.push_back(libs->wdihlib(c, d, t));
    return w;
  }
  std::vector<int32_t> dihedral_atoms(int d, int i) const {
    std::vector<int32_t> a;
    for (int k = 1; k <= 4; ++k) a.push_back(mdl->idihres(k, d, i));
    return a;
  }
  // The generator over every atom with the settings.
  int run(int d, int group, const kvl::restraint_generator_values &v = {}, std::vector<int> atoms = {}) {
    // args frees and rebuilds the selection, so each call can name other atoms; an empty list
    // stands for every atom.
    const kvl::restraint_make_args a = args(v, std::move(atoms));
    return kvl::r_dihedral(d, group, a, table, lib);
  }
};

void expect_floats(const std::vector<float> &got, const std::vector<float> &want, const std::string &what) {
  // A failed ASSERT leaves this helper alone, not the calling test. It is needed here because the
  // loop indexes want by the length of got.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " parameter " << k;
}

TEST_F(DihedralTest, WithoutTemplatesTheLibraryPriorsAreUsed) {
  struct Case {
    const char *what;
    std::vector<std::string> entries;
    bool prior_only;
  } cases[] = {
      {"one entry", {"AGSA*"}, false},
      {"prior only", {"AGSA*", "AGSA*"}, true},
      {"aligned to gaps in every template", {"A---*", "AG--*", "AGSA*"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aligned(c.entries);
    // Puts all weight in class 1. If the table were used where it should not be, a restraint with
    // a single class would come out instead of the library's weights.
    make_table(4, same_rows({1.0f, 0.0f, 0.0f, 0.0f}));
    kvl::restraint_generator_values v;
    v.prior_only = c.prior_only;
    if (c.entries.size() == 3) {
      // Residue 2 is aligned in the second template; residues 3 and 4 only
      // to gaps.
      ASSERT_EQ(run(kPhi, 11, v), 0) << cap.text();
      // Residue 1 gets no restraint, so the one for residue i has number i - 1 here and in the
      // tests below.
      ASSERT_EQ(mdl->restraints.ncsr, 3);
      EXPECT_EQ(kvl::restraint_header_view(mdl->restraints, 1)[0], 3) << "the template's single class";
      for (int i = 3; i <= 4; ++i) {
        const int t = mdl->seq.irestyp(i);
        expect_floats(params(i - 1), expected(kPhi, t, priors(kPhi, t)), "residue " + std::to_string(i));
      }
      continue;
    }
    ASSERT_EQ(run(kPhi, 11, v), 0) << cap.text();
    ASSERT_EQ(mdl->restraints.ncsr, 3);  // residue 1 has no Phi
    for (int i = 2; i <= 4; ++i) {
      const int t = mdl->seq.irestyp(i), n = libs->ndihopt(kPhi, t);
      for (float w : priors(kPhi, t)) ASSERT_GT(w, 1e-4f);  // nothing for the compression to drop
      // For three classes this reads 4, 3, 3, 11, 4, 9, 1: a mixture of three classes, feature 3,
      // group 11, four atoms, nine parameters and one dimension.
      EXPECT_EQ(header(i - 1), (std::vector<int32_t>{4, n, 3, 11, 4, 3 * n, 1}));
      EXPECT_EQ(atoms(i - 1), dihedral_atoms(kPhi, i));
      expect_floats(params(i - 1), expected(kPhi, t, priors(kPhi, t)), "residue " + std::to_string(i));
    }
    EXPECT_EQ(mdl->restraints.npicked, 3);
  }
}

TEST_F(DihedralTest, TemplateDistributionsAreWeighedByIdentityOrSimilarity) {
  // Two templates, the second with THR where the target has SER: its row
  // differs. Rows: (1, 2, 3, 4), THR's (3, 1, 1, 1); the fourth bin lies
  // beyond the three classes and is masked out.
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "LOCAL" : "GLOBAL");
    aligned({"AGSA*", "AGTA*", "AGSA*"});
    // The table rows go by the library's standard type number, not by the residue type itself, so
    // the type has to be translated before it is compared with b.
    const int thr = libs->stdres(restype('T'));
    make_table(4, [thr](int b, int c) {
      const float plain[4] = {1, 2, 3, 4}, threonine[4] = {3, 1, 1, 1};
      return b == thr ? threonine[c - 1] : plain[c - 1];
    });
    kvl::restraint_generator_values v;
    v.local = local;
    ASSERT_EQ(run(kPhi, 11, v), 0) << cap.text();
    ASSERT_EQ(mdl->restraints.ncsr, 3);
    // Identities 1 and 0.75 give x + 3.264654 x^2; without neighbours both
    // similarities are 0, which weighs the templates alike.
    const float w1 = local ? 1.0f : 1.0f + 3.264654f, w2 = local ? 1.0f : 0.75f + 3.264654f * 0.5625f;
    // By identity, w1 is 4.264654 and w2 is 0.75 + 1.836368 = 2.586368, so the shares are about
    // 0.622 and 0.378. In the local case both are 0.5.
    const float v1 = w1 / (w1 + w2), v2 = w2 / (w1 + w2);
    const int ser = mdl->seq.irestyp(3);
    ASSERT_EQ(libs->ndihopt(kPhi, ser), 3);
    // Each template's row is normalised over the three classes before weighing: 1, 2, 3 by their
    // sum 6, and 3, 1, 1 by 5. The first weight is thus about 0.104 + 0.227 = 0.330 by identity,
    // and 0.383 in the local case.
    const std::vector<float> w = {v1 / 6.0f + v2 * 0.6f, v1 * 2.0f / 6.0f + v2 * 0.2f, v1 * 3.0f / 6.0f + v2 * 0.2f};
    expect_floats(params(2), expected(kPhi, ser, w), "residue 3");
  }
}

TEST_F(DihedralTest, MinimumSelectedAtoms) {
  // With one shared atom left out, residues 2 and 3 have three selected Phi atoms and residue 4
  // has four. A minimum of 3 therefore keeps all of them, and a minimum of 4 keeps residue 4
  // alone. A minimum of 0 drops nothing here.
  struct Case {
    int min_selected;
    std::vector<int> residues;
  } cases[] = {{3, {2, 3, 4}}, {4, {4}}, {0, {2, 3, 4}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.min_selected);
    aligned({"AGSA*"});
    make_table(4, same_rows({1, 1, 1, 1}));
    // C of residue 2 is the fourth Phi atom of residue 2 and the first of 3.
    const int c2 = mdl->idihres(4, kPhi, 2);
    std::vector<int> selected;
    for (int a : all_atoms())
      if (a != c2) selected.push_back(a);
    kvl::restraint_generator_values v;
    v.min_selected = c.min_selected;
    ASSERT_EQ(run(kPhi, 11, v, selected), 0) << cap.text();
    std::vector<int> got;
    // The second Phi atom belongs to the residue itself; the first lies in the residue before it.
    for (int k = 1; k <= mdl->restraints.ncsr; ++k) got.push_back(mdl->cd.iresatm(atoms(k)[1]));
    EXPECT_EQ(got, c.residues);
  }
}

TEST_F(DihedralTest, CompressionOfTemplateWeights) {
  // The fourth bin never counts, as ALA has three classes. Row 1, 1, 2, 7 gives 1/4, 1/4, 2/4.
  // With class 1 masked, row 5, 1, 1, 0 gives 1/2, 1/2. Row 0, 5, 0, 9 leaves class 2 alone, which
  // becomes form 3 without a weight.
  struct Case {
    const char *what;
    std::vector<float> row;
    bool mask_first;  // prior weight of class 1 of ALA set to 0
    int form;
    std::vector<int> classes;  // of ALA's three, those left
    std::vector<float> weights;
  } cases[] = {
      {"all classes", {1, 1, 2, 7}, false, 4, {1, 2, 3}, {0.25f, 0.25f, 0.5f}},
      {"masked class gets no weight", {5, 1, 1, 0}, true, 4, {2, 3}, {0.5f, 0.5f}},
      {"one class left", {0, 5, 0, 9}, false, 3, {2}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aligned({"AGSA*", "AGSA*"});
    make_table(4, same_rows(c.row));
    const int ala = mdl->seq.irestyp(4);
    // A prior weight of 0 shuts the class out even though the table has counts for it. The change
    // stays in the library for the next case, whose row has 0 in class 1 anyway.
    if (c.mask_first) libs->wdihlib(1, kPhi, ala) = 0.0f;
    ASSERT_EQ(run(kPhi, 11), 0) << cap.text();
    ASSERT_EQ(mdl->restraints.ncsr, 3);
    const std::vector<int32_t> h = header(3);
    const int n = static_cast<int>(c.classes.size());
    EXPECT_EQ(h[0], c.form);
    EXPECT_EQ(h[1], n);
    // The case with one class has no weights, so its restraint holds just two parameters.
    std::vector<float> want = c.weights;
    for (int k : c.classes) want.push_back(libs->adihlib(k, kPhi, ala));
    for (int k : c.classes) want.push_back(libs->sdihlib(k, kPhi, ala));
    expect_floats(params(3), want, "residue 4");
    EXPECT_EQ(h[5], static_cast<int>(want.size()));
    const kvl::restraints &r = mdl->restraints;
    // The parameter total must end at the last parameter of the last restraint. Space taken for
    // dropped classes would otherwise remain behind it and shift the next restraint.
    EXPECT_EQ(r.npcsr, r.ipcsr(3) + h[5] - 1);
  }
}

TEST_F(DihedralTest, ClassDistributionOfOneTemplate) {
  aligned({"AGSA*", "AGSA*"});
  const int ala = mdl->seq.irestyp(4);
  const int ala_bin = libs->stdres(ala);
  kvl::dihedral_work work;
  work.pdf.assign(1, {});
  const float mask[3] = {0.5f, 0.0f, 0.5f};
  // In the first case classes 2 and 4 are shut out, which leaves 2 and 6, hence 0.25 and 0.75. In
  // the last case the two open classes hold no counts, so they share the weight evenly and the
  // call succeeds with a message. A missing row or a mask without open classes fails.
  struct Case {
    const char *what;
    std::vector<float> row;
    int first, last;  // rows of the table
    std::vector<float> mask;
    int status, message;
    std::vector<float> pdf;
  } cases[] = {
      {"masked and normalised", {2, 9, 6, 5}, 1, 22, {mask, mask + 3}, 0, 0, {0.25f, 0, 0.75f, 0}},
      {"template type outside the rows", {1, 1, 1, 1}, ala_bin + 1, 22, {mask, mask + 3}, 1, 389, {}},
      {"every class masked", {1, 1, 1, 1}, 1, 22, {0, 0, 0}, 1, 392, {}},
      {"almost nothing counted", {0, 1, 0, 1}, 1, 22, {mask, mask + 3}, 0, 393, {0.5f, 0, 0.5f, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases differ in the rows the table covers, so each one starts from an empty table rather
    // than reshaping the previous one.
    kvl::mdt_dealloc(table);
    kvl::mdt_init(table);
    make_table(4, same_rows(c.row), c.first, c.last);
    cap.lines.clear();
    // Finds the alignment position of residue 4 of the target, which is sequence 2; ialn then
    // gives the template's residue at that position.
    const int p = aln->invaln(4, 2);
    EXPECT_EQ(kvl::getpdf(aln->ialn(p, 1), 4, 1, 2, p, c.mask, work, 1, table, lib, *aln, *libs, *ed), c.status);
    if (c.message != 0) {
      EXPECT_TRUE(wrote_message(cap, c.message)) << cap.text();
    }
    if (c.status == 0) expect_floats({work.pdf[0].begin(), work.pdf[0].begin() + 4}, c.pdf, "pdf");
  }
}

TEST_F(DihedralTest, TablesTooSmallForTheClassesAreRefused) {
  for (const int nbinx : {2, 1}) {
    SCOPED_TRACE(nbinx);
    aligned({"AGSA*"});
    make_table(nbinx, [](int, int) { return 1.0f; });
    cap.lines.clear();
    // The residues' Phi angles have more classes than the table has bins. The generator must
    // refuse before it appends anything, even though without a template it would use the priors
    // and not the cells.
    EXPECT_EQ(run(kPhi, 11), 1);
    EXPECT_EQ(kvltest::last_error_code(), kvl::ValueError) << cap.text();
    EXPECT_TRUE(cap.contains("bins")) << cap.text();
    EXPECT_EQ(mdl->restraints.ncsr, 0);
  }
  // The mixture itself refuses as well, and appends nothing.
  const float w[3] = {0.2f, 0.3f, 0.5f};
  const std::array<int32_t, 4> a = {1, 2, 3, 4};
  EXPECT_EQ(kvl::dihedral_mixture(11, false, w, w, w, 3, mdl->restraints, 2, a, {}, 0), 1);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(DihedralTest, FailedTemplateWeightsLeaveTheSetAsBefore) {
  // Residue 2 is aligned to a gap (priors); residue 3 to a template whose
  // identity is 0: its weights fail.
  aligned({"A-SA*", "AGSA*"});
  make_table(4, same_rows({1, 1, 1, 1}));
  // With an identity of 0 the weight x + 3.264654 x^2 is 0 as well, so there is nothing to
  // normalise the template weights by.
  aln->fractglsim(1, 2) = 0.0f;
  EXPECT_EQ(run(kPhi, 11), 1);
  EXPECT_TRUE(wrote_message(cap, 396)) << cap.text();
  const kvl::restraints &r = mdl->restraints;
  // Residues are handled in order, so the restraint of residue 2 is complete before residue 3
  // fails, and it stays.
  ASSERT_EQ(r.ncsr, 1);
  EXPECT_EQ(r.npicked, 1);
  // The totals of header entries, atoms and parameters must fit that one restraint exactly;
  // anything more would be a remnant of the failed one.
  EXPECT_EQ(r.nitcsr, 7);
  EXPECT_EQ(r.nindatm, 4);
  EXPECT_EQ(r.npcsr, header(1)[5]);
  EXPECT_EQ(atoms(1), dihedral_atoms(kPhi, 2));
}

TEST_F(DihedralTest, DegenerateDihedralsAndUnknownTypesAreSkipped) {
  aligned({"AGSA*"});
  make_table(4, same_rows({1, 1, 1, 1}));
  mdl->idihres(3, kPhi, 2) = 0;                 // an atom not found
  mdl->idihres(2, kPhi, 3) = mdl->cd.natm + 5;  // an atom outside the model
  aln->seq(1).irestyp(4) = libs->nrestyp + 3;   // a type the library lacks
  // Each of the three residues with a Phi is spoilt in a different way. All are passed over
  // without an error, so the call returns 0 with an empty set.
  EXPECT_EQ(run(kPhi, 11), 0) << cap.text();
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(DihedralTest, SplineOnCollapsedAtomsFailsWithoutAborting) {
  aligned({"AGSA*"});
  make_table(4, same_rows({1, 1, 1, 1}));
  kvl::restraint_generator_values v;
  v.spline_on_create = true;
  v.spline_dx = 0.1f;
  v.spline_min_points = 5;
  v.spline_range = 5.0f;
  ASSERT_EQ(run(kPhi, 11, v), 0) << cap.text();
  // The settings above turn the mixture into a spline as it is made. This confirms that the
  // evaluation below goes through the spline form.
  ASSERT_EQ(header(3)[0], kvl::kSplineForm);
  // The four atoms on one line: the dihedral is undefined.
  float x = -999.0f;
  // Equal y and z with x growing by 1.5 puts the atoms on one line without making any two
  // coincide. The coordinates change after the restraint is made, so the fault appears at
  // evaluation.
  for (int a : atoms(3)) {
    mdl->cd.x(a) = x;
    mdl->cd.y(a) = -999.0f;
    mdl->cd.z(a) = -999.0f;
    x += 1.5f;
  }
  const std::vector<int32_t> h = header(3), a32 = atoms(3);
  const std::vector<int> a(a32.begin(), a32.end());
  const std::vector<float> p = params(3);
  const size_t n = static_cast<size_t>(mdl->cd.natm);
  std::vector<float> gx(n), gy(n), gz(n);
  int status = 0;
  const kvl::FormContext ctx{kvl::model_feature_source(*mdl), {gx, gy, gz}, ed.get()};
  kvl::form_energy(true, 1.0f, {h, a, p}, ctx, status);
  // The error has to come back through status; the process must go on.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("Undefined feature value")) << cap.text();
}

TEST_F(DihedralTest, GradientOfATemplateRestraintMatchesFiniteDifferences) {
  trypsin();
  // aligned does this for the short sequences; with trypsin it has to be called here, after the
  // alignment exists and before the generator runs.
  kvl::fidbin(*aln, aln->nseq);
  // Neighbouring classes get the values 1, 2 and 3 in some order, for instance 3, 1, 2, 3 in row
  // 1. No cell is zero, so several classes remain and the gradient is that of a true mixture.
  make_table(4, [](int b, int c) { return static_cast<float>(1 + (b + c) % 3); });
  ASSERT_EQ(run(3, 12), 0) << cap.text();
  int checked = 0;
  for (int k = 1; k <= mdl->restraints.ncsr && checked < 3; ++k) {
    const std::vector<int32_t> h = header(k);
    // Single-class restraints are passed over, as the test is about the mixture's gradient.
    if (h[0] != 4 || h[1] < 2) continue;
    const std::vector<int32_t> a32 = atoms(k);
    const int q[4] = {a32[0], a32[1], a32[2], a32[3]};
    const kvl::FeatureSource src = kvl::model_feature_source(*mdl);
    const float value = std::fabs(kvl::dihedral_of(src.xyz, q));
    // Close to 0 or pi a small step can flip the sign of the angle or carry it past the wrap, and
    // central differences become unreliable.
    if (value < 0.2f || value > 2.9f) continue;
    SCOPED_TRACE("restraint " + std::to_string(k));
    expect_gradient_matches(k);
    ++checked;
  }
  // Without this the test would pass even if the filters above had let no restraint through.
  EXPECT_EQ(checked, 3);
}

using DihedralMakeTest = DihedralTest;

TEST_F(DihedralMakeTest, Chi5RestraintsGoToGroup24) {
  peptide("AGRA");
  list_tables(9, 4);
  ASSERT_EQ(make("CHI5_DIHEDRAL"), 0) << cap.text();
  // Arginine is the one residue here with a Chi5, so a single restraint is made.
  EXPECT_EQ(groups(), (std::map<int, int>{{24, 1}}));
  EXPECT_EQ(picked(), std::vector<int32_t>{1});
  kvl::restraint_make_settings s;
  s.prior_only = true;
  ASSERT_EQ(make("PHI_DIHEDRAL", s), 0) << cap.text();
  // The command adds to the set: the Chi5 restraint stays, and residues 2 to 4 each gain a Phi
  // restraint.
  EXPECT_EQ(groups(), (std::map<int, int>{{24, 1}, {11, 3}}));
}

TEST_F(DihedralMakeTest, OmegaUnpicksThePeptidePlaneFirst) {
  peptide("AGSA");
  list_tables(9, 4);
  // Gives the set picked restraints before the Omega command runs, so that it has something to
  // unpick.
  ASSERT_EQ(make("DIHEDRAL"), 0) << cap.text();
  // One restraint on the peptide plane of residues 1 and 2.
  auto atom = [&](int res, const char *name) { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, res, name); };
  const int32_t plane[4] = {atom(1, "O"), atom(1, "C"), atom(2, "N"), atom(2, "CA")};
  // A single Gaussian in group 13 on one dihedral: four atoms, two parameters, one dimension.
  const int32_t h[7] = {3, 1, 3, 13, 4, 2, 1};
  const float gaussian[2] = {3.14f, 0.1f};
  kvl::append_restraint(mdl->restraints, h, plane, gaussian);
  // Both numbers are taken after the append, so the restraint added by hand is included in the
  // comparison.
  const int stereo = mdl->restraints.ncsr, picked_before = mdl->restraints.npicked;
  cap.lines.clear();
  ASSERT_EQ(make("OMEGA_DIHEDRAL"), 0) << cap.text();
  // The restraint added by hand is in group 13 too, and the three peptide bonds give three more.
  EXPECT_EQ(groups()[13], 4);
  EXPECT_TRUE(wrote_message(cap, 425)) << cap.text();
  EXPECT_FALSE(wrote_message(cap, 424)) << cap.text();  // the priors favour trans
  // The command picks three new restraints, so any shortfall from picked_before + 3 is the number
  // it unpicked.
  const int unpicked = picked_before + 3 - mdl->restraints.npicked;
  EXPECT_GT(unpicked, 0);
  // The expected text is composed from the counts before and after; its first 14 characters are
  // left out of the comparison.
  EXPECT_TRUE(cap.contains(
      kvl::compose_message(423, "make_restraints", {.I = {picked_before, mdl->restraints.npicked}}).substr(14)))
      << cap.text();
  const std::vector<int32_t> p = picked();
  // The new restraints must be the last ones in the picked list, which also shows that unpicking
  // did not touch them.
  EXPECT_EQ(std::vector<int32_t>(p.end() - 3, p.end()), (std::vector<int32_t>{stereo + 1, stereo + 2, stereo + 3}));
}

TEST_F(DihedralMakeTest, AMissingLineOfTheTableListIsAnError) {
  peptide("AGSA");
  // Chi5 is restraint type 8 and needs the eighth line, so seven lines are one too few. Chi4 is
  // type 7 and still finds its line, which shows that a short list harms just the types beyond its
  // end.
  list_tables(7, 4);
  EXPECT_EQ(make("CHI5_DIHEDRAL"), 1);
  EXPECT_EQ(kvltest::last_error_code(), kvl::IOError) << cap.text();
  EXPECT_TRUE(cap.contains("restraint type 8")) << cap.text();
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  ASSERT_EQ(make("CHI4_DIHEDRAL"), 0) << cap.text();
}

}  // namespace

namespace {

// Every table kind of the shipped tables on human trypsin aligned to its
// structure, with the settings of the comparative-modelling driver.
TEST_F(DihedralTest, ShippedTablesMakeEveryKind) {
  const std::string dir = KVL_SOURCE_DIR "/kvllib/";
  // The order matters: the command finds its table by restraint type, so line t of the list must
  // belong to type t. The types and groups below run parallel to it.
  const char *names[9] = {"phi", "psi", "omega", "chi1", "chi2", "chi3", "chi4", "chi5", "phipsi"};
  for (const char *n : names)
    if (!std::ifstream(dir + "mdt_" + n + ".mdt")) GTEST_SKIP() << "no shipped table mdt_" << n;
  trypsin();
  ASSERT_EQ(kvl::rdrwgh1(KVL_SOURCE_DIR "/kvllib/mnch1.lib", *libs), 0) << cap.text();
  kvl::mdt_files().clear();
  for (const char *n : names) kvl::mdt_files().push_back({dir + "mdt_" + n + ".mdt", dir + "mdt.bin"});
  const char *types[9] = {"PHI_DIHEDRAL",  "PSI_DIHEDRAL",  "OMEGA_DIHEDRAL", "CHI1_DIHEDRAL",   "CHI2_DIHEDRAL",
                          "CHI3_DIHEDRAL", "CHI4_DIHEDRAL", "CHI5_DIHEDRAL",  "PHI-PSI_BINORMAL"};
  const int groups_of[9] = {11, 12, 13, 14, 15, 16, 17, 24, 25};
  kvl::restraint_make_settings s;
  s.component_cutoff = 0.1f;
  s.spline_on_create = true;
  s.spline_dx = 0.5f;
  s.spline_min_points = 5;
  s.spline_range = 4.0f;
  s.phi_psi_prior = 3;
  s.accessibility_first = s.accessibility_second = 1;
  s.neighbour_contact = 6.0f;
  s.min_selected = 1;
  for (int t = 0; t < 9; ++t) {
    cap.lines.clear();
    ASSERT_EQ(make(types[t], s), 0) << types[t] << cap.text();
    // A group that received nothing reads as 0 from the map and fails the check below. Restraints
    // pile up over the loop, so they are counted by group and not by the total.
    const int n = groups()[groups_of[t]];
    EXPECT_GT(n, 0) << types[t];
    // A residue gets at most one restraint of a kind, and for each kind some residue has none, so
    // the count stays below the number of residues.
    EXPECT_LT(n, mdl->seq.nres) << types[t];
  }
  // No stereochemical restraints were made before, so the Omega command had nothing to unpick.
  EXPECT_EQ(mdl->restraints.npicked, mdl->restraints.ncsr);
  // What was made evaluates on the model.
  for (int k = 1; k <= mdl->restraints.ncsr; k += 97) {
    const std::vector<int32_t> h = header(k), a32 = atoms(k);
    const std::vector<int> a(a32.begin(), a32.end());
    const std::vector<float> p = params(k);
    const size_t natm = static_cast<size_t>(mdl->cd.natm);
    std::vector<float> gx(natm), gy(natm), gz(natm);
    int status = 0;
    const kvl::FormContext ctx{kvl::model_feature_source(*mdl), {gx, gy, gz}, ed.get()};
    const float e = kvl::form_energy(false, 1.0f, {h, a, p}, ctx, status);
    EXPECT_EQ(status, 0) << "restraint " << k << cap.text();
    EXPECT_TRUE(std::isfinite(e)) << "restraint " << k;
  }
}

}  // namespace
