// Homology-derived distance restraints: the helpers (gap distance, weights,
// the deviation polynomial) and whole runs on small models built from an
// alignment with hand-made templates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alignments/alignment_read.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "file_formats/model_read.h"
#include "objects/energy_data.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/distance_restraints.h"
#include "restraints/restraint_make_args.h"
#include "topology/icbuild_fixture.h"
#include "topology/selections.h"
#include "topology/transfer.h"

namespace {

using kvltest::BuildingTest;

// Handed to every generated restraint through run and read back from the stored records, so the
// number only has to be the same in both places.
constexpr int kGroup = 9;

// Backbone (and CB for ALA) of residue i on a helix; `scale` stretches it.
struct placed_atom {
  const char *name;
  // Cylindrical placement about the helix axis: distance from the axis, angle in degrees relative
  // to the residue's own angle, and shift along the axis.
  double radius, turn, rise;
};
// CB stands last so that leaving it out for GLY does not disturb the order of the other atoms.
const placed_atom kBackbone[] = {{"N", 1.55, -28.0, -0.9},
                                 {"CA", 2.3, 0.0, 0.0},
                                 {"C", 1.6, 28.0, 0.9},
                                 {"O", 2.2, 45.0, 2.0},
                                 {"CB", 3.4, 8.0, -0.4}};

// Writes an ideal helix as PDB text, with 100 degrees and 1.5 along z per residue. Since `scale`
// multiplies all three coordinates, every distance grows by the same factor: CA 1 to CA 4 is about
// 5.05 at scale 1.0 and 5.56 at 1.1.
std::string pdb_of(const std::string &three_letter_codes, double scale) {
  std::string pdb;
  int serial = 0;
  for (size_t i = 0; i < three_letter_codes.size() / 3; ++i) {
    const std::string res = three_letter_codes.substr(3 * i, 3);
    for (const placed_atom &a : kBackbone) {
      if (std::string(a.name) == "CB" && res == "GLY") continue;
      const double angle = (100.0 * static_cast<double>(i) + a.turn) * M_PI / 180.0;
      const double x = scale * a.radius * std::cos(angle), y = scale * a.radius * std::sin(angle),
                   z = scale * (1.5 * static_cast<double>(i) + a.rise);
      char line[96];
      // PDB is read by column, so the field widths matter. Coordinates are rounded to three
      // decimals here, which limits how closely later distances can agree. The serial rises only
      // for atoms written, so a missing CB leaves no hole in the numbering.
      std::snprintf(line, sizeof line, "ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00 20.00\n", ++serial, a.name,
                    res.c_str(), static_cast<int>(i) + 1, x, y, z);
      pdb += line;
    }
  }
  return pdb + "END\n";
}

// Only the letter A gives ALA; any other letter becomes GLY, so the test sequences have to keep to
// A and G.
std::string three_letter(const std::string &one) {
  std::string out;
  for (char c : one) out += c == 'A' ? "ALA" : "GLY";
  return out;
}

// Fixture for the r_distance tests. A test first fills aln and mdl, usually through build, then
// calls run with two atom lists and reads the results with record. Restraints pile up in mdl over
// several runs, so counts in later checks include those of earlier runs unless the test clears
// them.
class DistanceTest : public BuildingTest {
 protected:
  void SetUp() override {
    BuildingTest::SetUp();
    ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0) << cap.text();
    ASSERT_EQ(kvl::rdamod(KVL_SOURCE_DIR "/kvllib/kvlprm.lib"), 0) << cap.text();
    ASSERT_EQ(kvl::rdatmeqv(KVL_SOURCE_DIR "/kvllib/atmeqv.lib"), 0) << cap.text();
    const std::string dirs = scratch_.dir() + "\n" KVL_SOURCE_DIR "/tests/alignments/data";
    // g_strsplit returns a newly allocated array, which the reset takes over. The scratch
    // directory comes first in the search order, before the alignment test data.
    io->atom_files_directory.reset(g_strsplit(dirs.c_str(), "\n", -1));
    libs = shipped_force_field();
    ed = kvl::new_energy_data();
    ed->contact_shell = -999.0f;
    ed->update_dynamic = 0.39f;
  }
  void TearDown() override {
    // The selections are plain members that need an explicit free, unlike the objects held by
    // unique_ptr.
    for (auto *s : {&sel2, &sel3, &sel1}) kvl::free_energy_selection(*s);
  }

  // Templates (code, one-letter sequence, stretch) and the target's
  // sequence; the model is generated from the target and, when `place`,
  // given the first template's coordinates.
  void build(const std::vector<std::tuple<std::string, std::string, double>> &templates, const std::string &target,
             bool place = false) {
    std::string text;
    std::vector<std::string> codes;
    for (const auto &[code, seq, scale] : templates) {
      write(code + ".pdb", pdb_of(three_letter(seq), scale));
      text += entry(code, seq + "*", "structureX:" + code + ":FIRST:A:LAST:A::::");
      codes.push_back(code);
    }
    // The target has to be the last entry: the model is generated from index nseq - 1, and the
    // tests take the entries before it as the templates.
    text += entry("target", target + "*");
    codes.push_back("target");
    aln = alignment_of(*libs, text, codes);
    mdl = generated(*libs, *aln, aln->nseq - 1);
    if (place) {
      ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs, {}), 0) << cap.text();
    }
    // Needs the finished model, and has to come before run, because the generator leaves out pairs
    // found in this table.
    kvl::build_excluded_pairs(*mdl, {true, true, true, false});
    // A lower limit of 0 lets in pairs within one residue, and the upper limit is far above the
    // length of these models, so the span drops nothing unless a test narrows it.
    const int32_t span[2] = {0, 9999};
    kvl::set_residue_span_range(mdl->restraints, span);
  }
  // Returns atom numbers counted from 1, in rising order; a null name takes all atoms. Names are
  // trimmed first because the stored ones may be padded.
  std::vector<int> atoms_named(const char *name) const {
    std::vector<int> out;
    for (int a = 1; a <= mdl->cd.natm; ++a)
      if (name == nullptr || mdl->cd.atmnam(a).trimmed() == name) out.push_back(a);
    return out;
  }
  // Runs r_distance over the two atom sets.
  int run(const std::vector<int> &set2, const std::vector<int> &set3, float max_distance = 8.0f, int sd_class = 1,
          const std::function<void(kvl::restraint_make_args &)> &adjust = {}) {
    // Frees what an earlier run left, so a test may call run repeatedly. sel1 is not filled again
    // and goes to the generator empty.
    for (auto *s : {&sel2, &sel3, &sel1}) kvl::free_energy_selection(*s);
    EXPECT_EQ(kvl::new_energy_selection(*mdl, set2, sel2), 0);
    EXPECT_EQ(kvl::new_energy_selection(*mdl, set3, sel3), 0);
    kvl::restraint_make_args args{*mdl, *ed, *aln, *io, *libs, sel1, sel2, sel3};
    args.distance_group = kGroup;
    args.sd_class = sd_class;
    args.max_distance = max_distance;
    args.component_cutoff = 0.01f;
    args.sd_scale = {0.0f, 1.0f};
    args.accessibility_first = 1;
    args.accessibility_second = 2;
    args.neighbour_contact = 6.0f;
    // With 0 the runs here add no excluded pairs; the test of excluded pairs raises it to 20.
    args.exclusion_distance = 0.0f;
    // Comes after all defaults, so a test can override any of them.
    if (adjust) adjust(args);
    return kvl::r_distance(args);
  }
  // Takes k counted from 1, like the atom numbers, while the getter counts from 0. If the getter
  // fails, the test is marked failed but the default-built record is still returned.
  kvl::restraint_record record(int k) const {
    kvl::restraint_record out;
    EXPECT_EQ(kvl::kvl_restraints_get_f(mdl->restraints, k - 1, out), 0);
    return out;
  }
  double model_distance(int a, int b) const { return kvltest::distance(*mdl, a, b); }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  // Members are destroyed in reverse order, so the model goes before the alignment and the
  // libraries it was generated from.
  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> ed;
  kvl::energy_selection sel1, sel2, sel3;
};

TEST_F(DistanceTest, GapDistanceCountsTheAlignedStretch) {
  // Positions 7 and 8 are gaps in both, passed over.
  // Positions:   1 2 3 4 5 6 7 8 9
  // template     A A - A A A - - A
  // other        A A A A A A A A A   (keeps columns 7 and 8)
  // target       A A A - A A - - A
  aln = alignment_of(*libs, entry("t", "AA-AAA--A*") + entry("o", "AAAAAAAAA*") + entry("x", "AAA-AA--A*"),
                     {"t", "o", "x"});
  // The values fit a count of aligned columns, the position itself included, to the nearest
  // one-sided gap or chain end. Position 6 counts 6 and 5 to the left, 6 and 9 to the right,
  // giving 2. Position 7 is not aligned itself and meets only 9 on its right, giving 1. Positions
  // 3 and 4 are one-sided gaps, giving 0.
  const std::pair<int, int> expect[] = {{1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 1}, {9, 1}};
  for (auto [p, g] : expect) EXPECT_EQ(kvl::gap_distance(p, 1, 3, *aln), g) << "position " << p;
}

TEST_F(DistanceTest, WeightsAndValueTests) {
  // Identities 0.3 and 0.6: raw 0.593819 and 1.775275.
  const float id[2] = {0.3f, 0.6f};
  float w[2];
  ASSERT_EQ(kvl::wghts1(id, w, 2), 0);
  // Raw weights are divided by their sum, 0.593819 + 1.775275 = 2.369094, which gives about 0.251
  // and 0.749.
  EXPECT_NEAR(w[0], 0.593819 / 2.369094, 1e-5);
  EXPECT_NEAR(w[1], 1.775275 / 2.369094, 1e-5);
  // Local similarities: exp(-4.983197 x^1.799637) + 0.033123.
  const float sim[2] = {0.0f, 1.0f};
  // Here a larger input means a smaller weight, the reverse of wghts1: input 0 gives raw 1.033,
  // input 1 gives about 0.040, so the first weight is about 0.963.
  ASSERT_EQ(kvl::wghts1l(sim, w, 2), 0);
  const double r0 = 1.033123, r1 = std::exp(-4.983197) + 0.033123;
  EXPECT_NEAR(w[0], r0 / (r0 + r1), 1e-5);
  // Zero identities sum to nothing; a negative weight is set to 0.
  const float zero[2] = {0.0f, 0.0f};
  EXPECT_EQ(kvl::wghts1(zero, w, 2), 1);
  EXPECT_TRUE(cap.contains("wghts1__396E>")) << cap.text();
  const float negative[2] = {-0.1f, 0.5f};
  // A negative weight is only a warning: the call still returns 0, and the other entry takes the
  // whole weight after normalising.
  ASSERT_EQ(kvl::wghts1(negative, w, 2), 0);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[1], 1.0f);
  EXPECT_TRUE(cap.contains("wghts1__395W>")) << cap.text();

  const float values[3] = {9.0f, NAN, 4.0f};
  // The limit itself counts as within, and the NaN standing before the 4 does not stop the search.
  EXPECT_TRUE(kvl::any_value_within(values, 3, 4.0f));
  EXPECT_FALSE(kvl::any_value_within(values, 2, 8.0f));  // NaN is not within
  EXPECT_FALSE(kvl::any_value_within(values, 0, 100.0f));
}

TEST_F(DistanceTest, PolynomialOrderAndBadCounts) {
  // Degree 2 in two predictors: 1, x1, x2, x1 x1, x1 x2, x2 x2.
  const float c2[6] = {1, 2, 3, 4, 5, 6}, x2[2] = {10, 100};
  // The degree follows from the number of coefficients: with two predictors, 6 means degree 2 and
  // 3 means degree 1. The terms here are 1, 2*10, 3*100, 4*10*10, 5*10*100 and 6*100*100.
  EXPECT_FLOAT_EQ(kvl::stdev(x2, 2, c2, 6), 1 + 20 + 300 + 400 + 5000 + 60000);
  const float c1[3] = {1, 2, 3};
  EXPECT_FLOAT_EQ(kvl::stdev(x2, 2, c1, 3), 321);
  // Degree 3 in one predictor.
  const float c3[4] = {1, 2, 3, 4}, x1[1] = {2};
  // 1 + 2*2 + 3*4 + 4*8 = 49.
  EXPECT_FLOAT_EQ(kvl::stdev(x1, 1, c3, 4), 49);
  // Five coefficients fit no degree in two predictors, and the function ends the process instead
  // of returning a status, so the check runs in a child process. The empty pattern accepts any
  // error output.
  EXPECT_EXIT(kvl::stdev(x2, 2, c2, 5), testing::ExitedWithCode(1), "");
}

TEST_F(DistanceTest, IdenticalTemplateGivesGaussiansAtItsDistances) {
  // Placing the model on its template makes model distances equal template distances, so the model
  // itself can serve as the reference below.
  build({{"tmpl", "AAAAAAAA", 1.0}}, "AAAAAAAA", true);
  std::vector<int> all;
  for (int a = 1; a <= mdl->cd.natm; ++a)
    if (kvl::is_defined(mdl->cd.x(a))) all.push_back(a);  // OXT is in no template
  ASSERT_EQ(run(all, all), 0) << cap.text();

  // Bonds are taken from the topology, independently of the excluded-pair table used for the
  // expected count, so the two checks do not lean on the same data. The smaller atom number goes
  // first to make the order of a pair irrelevant.
  std::set<std::pair<int, int>> bonded;
  const auto &topo = mdl->model_topology;
  for (int k = 1; k <= topo.nbnd; ++k) {
    const int i = topo.iatb(1, k), j = topo.iatb(2, k);
    bonded.insert({std::min(i, j), std::max(i, j)});
  }
  ASSERT_FALSE(bonded.empty());
  // Counts (a, b) and (b, a) separately, because both selections hold the same atoms and the
  // generator makes a restraint for each order.
  int expected = 0;
  for (int a : all)
    for (int b : all)
      if (a != b && !kvl::hashc_has_pair(std::min(a, b), std::max(a, b), mdl->hash_contacts) &&
          model_distance(a, b) <= 8.0)
        ++expected;
  // Keeps the comparison from passing on an almost empty set.
  ASSERT_GT(expected, 50);
  ASSERT_EQ(mdl->restraints.ncsr, expected);
  for (int k = 1; k <= mdl->restraints.ncsr; ++k) {
    const kvl::restraint_record r = record(k);
    ASSERT_EQ(r.features, std::vector<int32_t>{1});
    EXPECT_EQ(r.modalities, std::vector<int32_t>{1});
    EXPECT_EQ(r.group, kGroup);
    // A single component has no weight: the parameters are just mean and deviation.
    ASSERT_EQ(r.params.size(), 2u);
    const int a = r.atoms[0], b = r.atoms[1];
    EXPECT_FALSE(bonded.count({std::min(a, b), std::max(a, b)})) << a << " " << b;
    EXPECT_NEAR(r.params[0], model_distance(a, b), 1e-3);
    EXPECT_GT(r.params[1], 0.0f);
  }

  // Objective: near zero at the template's coordinates, higher once moved.
  // The generator picked every restraint, in creation order.
  auto &rs = mdl->restraints;
  ASSERT_EQ(rs.npicked, rs.ncsr);
  for (int k = 1; k <= rs.ncsr; ++k) EXPECT_EQ(rs.indcsr(k), k);
  // One factor per physical restraint type, all 1, so the objective is not rescaled.
  std::vector<float> scale(static_cast<size_t>(kvl::physical_restraint_type_count()), 1.0f);
  kvl::energy_selection sel;
  ASSERT_EQ(kvl::new_energy_selection(*mdl, all, sel), 0);
  int method = 0;
  ASSERT_EQ(kvl::preppdf(*mdl, sel, *ed, method, *libs, scale), 0) << cap.text();
  int status = 0;
  // Each distance sits at the mean of its own Gaussian, so only rounding is left in the sum.
  const float at_template =
      kvl::energy_sum(false, false, {}, kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get()), status);
  ASSERT_EQ(status, 0);
  EXPECT_LT(at_template, 1e-3f);
  // Moving one atom is enough, since all its restraints to atoms that stay put are then off their
  // means.
  mdl->cd.x(all[5]) += 3.0f;
  const float moved =
      kvl::energy_sum(false, false, {}, kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get()), status);
  EXPECT_GT(moved, 1.0f);
  // This selection is local, so TearDown does not free it.
  kvl::free_energy_selection(sel);
}

TEST_F(DistanceTest, TwoTemplatesGiveIdentityWeightedMixtures) {
  // Identities 3 / 10 and 6 / 10 with the target.
  build({{"low", "AAAGGGGGGG", 1.0}, {"high", "AAAAAAGGGG", 1.1}}, "AAAAAAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  ASSERT_EQ(ca.size(), 10u);
  // The cut-off of 20 is well above both template distances, so both templates contribute.
  ASSERT_EQ(run({ca[0]}, {ca[3]}, 20.0f), 0) << cap.text();
  ASSERT_EQ(mdl->restraints.ncsr, 1);
  const kvl::restraint_record r = record(1);
  ASSERT_EQ(r.modalities, std::vector<int32_t>{2});
  // A mixture of n components stores n weights, then n means, then n deviations. With n = 2 the
  // means are params[2] and params[3], about 5.05 and 5.56, whose ratio is the stretch of the
  // second template.
  ASSERT_EQ(r.params.size(), 6u);
  EXPECT_NEAR(r.params[0], 0.593819 / 2.369094, 1e-5);
  EXPECT_NEAR(r.params[1], 1.775275 / 2.369094, 1e-5);
  // Means: the CA 1 - CA 4 distance of each template, in template order.
  EXPECT_NEAR(r.params[3] / r.params[2], 1.1, 1e-4);
  EXPECT_GT(r.params[4], 0.0f);
  EXPECT_EQ(r.atoms, (std::vector<int32_t>{ca[0], ca[3]}));
  ASSERT_EQ(mdl->restraints.npicked, 1);  // picked by the generator
  EXPECT_EQ(mdl->restraints.indcsr(1), 1);
}

TEST_F(DistanceTest, PairsWithoutRestraint) {
  build({{"tmpl", "AAAAAA", 1.0}}, "AAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  // Every template distance beyond the maximum.
  EXPECT_EQ(run({ca[0]}, {ca[5]}, 3.0f), 0);
  // Having no pair within reach is not an error: the status is 0 and nothing is stored. CA 1 and
  // CA 6 are about 8.7 apart on this helix.
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  // An empty selection 3 makes nothing and reports nothing.
  cap.lines.clear();
  EXPECT_EQ(run(ca, {}), 0);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  // A bonded pair (N-CA of one residue) is excluded; the same atom twice too.
  const std::vector<int> n = atoms_named("N");
  // Of the two candidate pairs one is the N-CA bond and the other is CA with itself, so none is
  // left.
  EXPECT_EQ(run({n[2], ca[2]}, {ca[2]}), 0);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
  // Both orders of a pair held by both selections.
  EXPECT_EQ(run({ca[0], ca[2]}, {ca[0], ca[2]}), 0);
  // The two self pairs drop out of the four combinations. The rest follow selection 2 first, and
  // the atom from selection 2 is stored first.
  ASSERT_EQ(mdl->restraints.ncsr, 2);
  EXPECT_EQ(record(1).atoms, (std::vector<int32_t>{ca[0], ca[2]}));
  EXPECT_EQ(record(2).atoms, (std::vector<int32_t>{ca[2], ca[0]}));
}

TEST_F(DistanceTest, DeviationClassOutOfRangeIsAnError) {
  build({{"tmpl", "AAAAAA", 1.0}}, "AAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  // 0 and 8 lie just outside the accepted classes 1 to 7. The failure has to come before anything
  // is stored.
  for (int c : {0, 8, -999}) {
    cap.lines.clear();
    EXPECT_EQ(run(ca, ca, 8.0f, c), 1) << c;
    EXPECT_TRUE(cap.contains("stdevs__235E>")) << cap.text();
    EXPECT_EQ(mdl->restraints.ncsr, 0);
  }
  // Class 7 is the offset alone.
  ASSERT_EQ(run({ca[0]}, {ca[2]}, 8.0f, 7), 0) << cap.text();
  EXPECT_FLOAT_EQ(record(1).params[1], 0.001f);  // offset 0, at least 0.001
}

TEST_F(DistanceTest, FailedWeightsLeaveNoPartRestraint) {
  // Two templates without an identical residue: the weights sum to zero.
  build({{"g1", "GGGGGG", 1.0}, {"g2", "GGGGGG", 1.1}}, "AAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  auto &rs = mdl->restraints;
  // A restraint stored by hand beforehand, so that a rollback reaching too far back would show up
  // in the counts or in its values.
  const int32_t header[7] = {3, 1, 1, kGroup, 2, 2, 1};
  const int32_t atoms[2] = {ca[0], ca[1]};
  const float params[2] = {3.8f, 0.1f};
  kvl::append_restraint(rs, header, atoms, params);
  // All the counters are compared, not just the number of restraints, because atoms, parameters
  // and picks are kept in arrays of their own that could be left partly extended.
  const int ncsr = rs.ncsr, nitcsr = rs.nitcsr, npcsr = rs.npcsr, nindatm = rs.nindatm, npicked = rs.npicked;
  // Both partners lie within the cut-off of 8, so the weights are really needed and their failure
  // ends the call with status 1.
  EXPECT_EQ(run({ca[0]}, {ca[2], ca[3]}), 1);
  EXPECT_TRUE(cap.contains("wghts1__396E>")) << cap.text();
  EXPECT_EQ(rs.ncsr, ncsr);
  EXPECT_EQ(rs.nitcsr, nitcsr);
  EXPECT_EQ(rs.npcsr, npcsr);
  EXPECT_EQ(rs.nindatm, nindatm);
  EXPECT_EQ(rs.npicked, npicked);
  // The counts alone would not reveal overwritten parameters.
  EXPECT_FLOAT_EQ(record(1).params[0], 3.8f);
}

// Human trypsin from bovine trypsin and chymotrypsin: the CA-CA restraints
// against the real structure of human trypsin.
TEST_F(DistanceTest, TrypsinRestraintsHoldTheTrueDistances) {
  aln = kvl::new_alignment();
  kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/tests/alignments/data/trypsin.ali", "r");
  ASSERT_NE(fh, nullptr);
  int eof = 0, flag = 0;
  // Templates first and target last, as the later use of index nseq - 1 requires.
  const std::vector<std::string> codes = {"1tab_e", "1cho_e", "1trn"};
  ASSERT_EQ(kvl::read_alignment_file(fh, codes, {}, *aln, *io, true, "PIR", eof, *libs, false), 0) << cap.text();
  kvl::file_close(fh, flag);
  mdl = generated(*libs, *aln, aln->nseq - 1);
  kvl::build_excluded_pairs(*mdl, {true, true, true, false});
  // A lower limit of 2 leaves out sequence neighbours, whose CA-CA distance hardly varies and
  // would flatter the result.
  const int32_t span[2] = {2, 9999};
  kvl::set_residue_span_range(mdl->restraints, span);
  std::unique_ptr<kvl::model> real = kvl::new_model();
  fh = kvl::file_open(KVL_SOURCE_DIR "/tests/alignments/data/1TRN_A.pdb.gz", "r");
  ASSERT_NE(fh, nullptr);
  ASSERT_EQ(kvl::kvl_model_read2_f(*real, *io, *libs, fh, "PDB", "FIRST:@", "LAST:@", false), 0) << cap.text();
  kvl::file_close(fh, flag);
  // Residues of the two models are matched by number below, which needs equal lengths.
  ASSERT_EQ(real->seq.nres, mdl->seq.nres);

  const std::vector<int> ca = atoms_named("CA");
  ASSERT_EQ(run(ca, ca, 10.0f), 0) << cap.text();
  const auto &rs = mdl->restraints;
  ASSERT_GT(rs.ncsr, 2000);
  int mixtures = 0, held = 0;
  for (int k = 1; k <= rs.ncsr; ++k) {
    const kvl::restraint_record r = record(k);
    const int n = r.modalities[0];
    // Tells the two parameter layouts apart: 3n values with n above 1 is a mixture, otherwise mean
    // and deviation stand at 0 and 1.
    const bool mixture = r.params.size() == static_cast<size_t>(3 * n) && n > 1;
    mixtures += mixture;
    // Atom numbers need not agree between the generated and the real model, so each atom is
    // carried over through its residue number and the CA name.
    const int ra = mdl->cd.iresatm(r.atoms[0]), rb = mdl->cd.iresatm(r.atoms[1]);
    const int a = kvl::find_atom_in_residue(real->cd, real->seq.nres, ra, "CA");
    const int b = kvl::find_atom_in_residue(real->cd, real->seq.nres, rb, "CA");
    ASSERT_GT(a * b, 0);
    const double d = kvltest::distance(*real, a, b);
    // Within two deviations of some component.
    bool near = false;
    for (int j = 0; j < n; ++j) {
      // For n = 2 and j = 1 the mean is params[3] and the deviation params[5]; the weights in
      // front are not used, so even a minor component can hold the distance.
      const float mean = mixture ? r.params[n + j] : r.params[0], sd = mixture ? r.params[2 * n + j] : r.params[1];
      near = near || std::fabs(d - mean) <= 2.0 * sd;
    }
    held += near;
  }
  EXPECT_GT(mixtures, rs.ncsr / 2);
  const double fraction = static_cast<double>(held) / rs.ncsr;
  // The restraints are statistical, so a share of misses is accepted instead of asking that each
  // one hold.
  EXPECT_GT(fraction, 0.9);
  std::printf("1TRN CA-CA restraints from 1TAB_E and 1CHO_E: %d, %d mixtures, %.3f hold the true distance\n", rs.ncsr,
              mixtures, fraction);
}

// The pairs the cell list passes on are those of the search over every
// pair, in the same order, at any cut-off (none at a negative or undefined
// one, all pairs when every distance is within it).
TEST_F(DistanceTest, CellListKeepsThePairsOfTheFullSearch) {
  aln = kvl::new_alignment();
  kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/tests/alignments/data/trypsin.ali", "r");
  ASSERT_NE(fh, nullptr);
  int eof = 0, flag = 0;
  const std::vector<std::string> codes = {"1tab_e", "1cho_e", "1trn"};
  ASSERT_EQ(kvl::read_alignment_file(fh, codes, {}, *aln, *io, true, "PIR", eof, *libs, false), 0) << cap.text();
  kvl::file_close(fh, flag);
  mdl = generated(*libs, *aln, aln->nseq - 1);
  kvl::build_excluded_pairs(*mdl, {true, true, true, false});
  // A lower limit of 1 removes pairs within a residue; the reference loop below applies the same
  // span.
  const int32_t span[2] = {1, 9999};
  kvl::set_residue_span_range(mdl->restraints, span);
  std::vector<int> set2 = atoms_named("CA"), set3 = atoms_named("O");
  const std::vector<int> n_atoms = atoms_named("N");
  // Putting all N after all O makes selection order differ from atom order, so a cell list
  // returning pairs sorted by atom number would fail.
  set3.insert(set3.end(), n_atoms.begin(), n_atoms.end());  // not in atom order
  for (const float cutoff : {3.6f, 6.0f, 11.0f, 1e6f, -1.0f, std::nanf("")}) {
    // Run only appends, so restraints of the previous cut-off have to go first.
    kvl::kvl_restraints_clear_f(*mdl);
    ASSERT_EQ(run(set2, set3, cutoff), 0) << cap.text();
    std::vector<std::pair<int, int>> made;
    for (int k = 1; k <= mdl->restraints.ncsr; ++k) {
      const kvl::restraint_record r = record(k);
      made.emplace_back(r.atoms[0], r.atoms[1]);
    }
    // Every pair in selection order, kept when a template distance is
    // within the cut-off.
    kvl::template_equivalents eq;
    const int nt = aln->nseq - 1;
    // Both selections share one table, told apart by its second index, so it is sized for the
    // longer one.
    eq.resize(nt, static_cast<int>(std::max(set2.size(), set3.size())));
    // Uses sel2 and sel3 as the run just above left them, so both searches work on the same
    // selections.
    kvl::template_atom_equivalents(1, sel2, *mdl, *aln, *libs, eq);
    kvl::template_atom_equivalents(2, sel3, *mdl, *aln, *libs, eq);
    std::vector<std::pair<int, int>> expected;
    for (int ia = 1; ia <= sel2.n_selected; ++ia)
      for (int ib = 1; ib <= sel3.n_selected; ++ib) {
        const int a = sel2.inds(ia), b = sel3.inds(ib);
        const int ra = mdl->cd.iresatm(a), rb = mdl->cd.iresatm(b);
        // The same filters as in the generator: identical atoms, residue span and excluded pairs.
        // The table is asked with the smaller atom number first.
        if (a == b || !kvl::rsep_in_range_signed(rb, ra, false, span[0], span[1]) ||
            kvl::hashc_has_pair(std::min(a, b), std::max(a, b), mdl->hash_contacts))
          continue;
        bool within = false;
        for (int k = 1; k <= nt; ++k) {
          const int ea = eq(k, 1, ia), eb = eq(k, 2, ib);
          // A number of 0 or less means this template has no equivalent atom, so it cannot bring
          // the pair within the cut-off.
          if (ea <= 0 || eb <= 0) continue;
          const kvl::coordinates &c = aln->struc(k).cd;
          const float dx = c.x(ea) - c.x(eb), dy = c.y(ea) - c.y(eb), dz = c.z(ea) - c.z(eb);
          // One template within the cut-off is enough. Any comparison with a NaN cut-off is false,
          // so the expected list stays empty there, as it does for the negative one.
          within = within || std::sqrt(dx * dx + dy * dy + dz * dz) <= cutoff;
        }
        if (within) expected.emplace_back(a, b);
      }
    // Comparing vectors checks the order of the pairs as well as their membership.
    EXPECT_EQ(made, expected) << "cut-off " << cutoff;
    if (cutoff == 11.0f) {
      EXPECT_GT(made.size(), 3000u);
    }
    // Written as a negation so that NaN takes this branch too; cutoff < 0 would miss it.
    if (!(cutoff >= 0.0f)) {
      EXPECT_TRUE(made.empty());
    }
  }
}

// Local similarity by template: entry 1 is 0, entry 2 is 1; status 3
// when data says so.
int similarity_by_entry(void *data, kvl_alignment *, int, int, int entry, float *result) {
  *result = entry == 1 ? 0.0f : 1.0f;
  // The data pointer serves only as a flag: null gives success, anything else gives 3. The result
  // is written in both cases.
  return data ? 3 : 0;
}

TEST_F(DistanceTest, LocalWeightsSplinesAndExcludedPairs) {
  build({{"low", "AAAGGGGGGG", 1.0}, {"high", "AAAAAAGGGG", 1.1}}, "AAAAAAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  kvl::user_distsimloc_set(*ed, similarity_by_entry, nullptr, nullptr);
  // The local value 0 gives the first template a weight of about 0.963, where identities would
  // give it 0.251, so the check shows which weighting was used.
  ASSERT_EQ(run({ca[0]}, {ca[3]}, 20.0f, 1, [](kvl::restraint_make_args &a) { a.local = true; }), 0) << cap.text();
  const double r0 = 1.033123, r1 = std::exp(-4.983197) + 0.033123;
  EXPECT_NEAR(record(1).params[0], r0 / (r0 + r1), 1e-5);
  EXPECT_EQ(mdl->restraints.nexcl, 0);

  // Spline on creation; a pair some template has within the exclusion
  // distance is added to the excluded pairs.
  ASSERT_EQ(run({ca[0]}, {ca[3]}, 20.0f, 1,
                [](kvl::restraint_make_args &a) {
                  a.spline_on_create = true;
                  a.spline_dx = 0.5f;
                  a.spline_min_points = 5;
                  a.spline_range = 10.0f;
                  a.exclusion_distance = 20.0f;
                }),
            0)
      << cap.text();
  // The second run adds to the first, so the spline is restraint 2.
  ASSERT_EQ(mdl->restraints.ncsr, 2);
  EXPECT_EQ(kvl::restraint_header_view(mdl->restraints, 2)[0], 10);
  int32_t pair[2];
  // The template distances of about 5.05 and 5.56 are both within 20, yet the pair is entered just
  // once.
  ASSERT_EQ(mdl->restraints.nexcl, 1);
  ASSERT_EQ(kvl::kvl_excluded_pair_get_f(*mdl, 0, pair), 0);
  EXPECT_EQ(pair[0], ca[0]);
  EXPECT_EQ(pair[1], ca[3]);

  // A failing similarity callback ends a local-weights call with its status.
  int flag = 1;
  // The address of flag is non-null, which makes the callback return 3; its value is not read.
  kvl::user_distsimloc_set(*ed, similarity_by_entry, &flag, nullptr);
  EXPECT_EQ(run({ca[0]}, {ca[4]}, 20.0f, 1, [](kvl::restraint_make_args &a) { a.local = true; }), 3);
  // The failed call adds no restraint to the two already there.
  EXPECT_EQ(mdl->restraints.ncsr, 2);
}

TEST_F(DistanceTest, ResidueSpanLimitsThePairs) {
  build({{"tmpl", "AAAAAA", 1.0}}, "AAAAAA");
  const std::vector<int> ca = atoms_named("CA");
  // From residue 1, separations 2 and 3 reach residues 3 and 4. The distance limit of 99 in the
  // run leaves the span as the only thing that drops partners.
  const int32_t span[2] = {2, 3};
  kvl::set_residue_span_range(mdl->restraints, span);
  ASSERT_EQ(run({ca[0]}, ca, 99.0f), 0);
  ASSERT_EQ(mdl->restraints.ncsr, 2);  // residues 3 and 4 only
  EXPECT_EQ(record(1).atoms[1], ca[2]);
  EXPECT_EQ(record(2).atoms[1], ca[3]);
}

}  // namespace
