// The align2d command: a target aligned onto a trypsin template against the
// structure-based alignment, the fixed-position entry, the gap factors, the
// position weights file and the argument checks.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "align_methods/align2d.h"
#include "alignments/alignment_fixture.h"
#include "pir_entry.h"
#include "structure_files/datalib_fixture.h"

namespace kvltest {
namespace {

const std::string kTrypsin = KVL_SOURCE_DIR "/tests/alignments/data";

// The data libraries of the shipped set, which the template accessibility
// needs (atom types and radii).
struct ShippedFiles : DataLibTest {
  using DataLibTest::kFiles;
};

class Align2dTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    for (const auto &[setting, name] : ShippedFiles::kFiles) {
      saved.emplace_back(setting, kvl::setting(setting));
      kvl::setting_set(setting, shipped(name));
    }
    libs = kvl::new_libraries();
    kvl::FileHandle *fh = kvl::file_open(shipped("restyp.lib"), "r");
    ASSERT_EQ(kvl::read_all_libs(*libs, fh), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    const char *dirs[] = {kTrypsin.c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    args.dp.rr_file = rr_path;
    args.dp.gap_opening = -450.0f;
    args.dp.gap_extension = -50.0f;
    args.gap_penalties_2d = {1.0f, 1.0f, 1.0f, 0.5f, 0.2f, 6.0f, 1.0f, 0.0f, 0.0f};
    args.fix_offsets = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  }
  void TearDown() override {
    for (const auto &[setting, value] : saved) kvl::setting_set(setting, value);
  }
  int align2d() {
    cap.lines.clear();
    return kvl::align2d(args, *aln, *io, *libs);
  }
  // The structure-based alignment of the template 1tab_e with the target
  // 1trn, as PIR text, and its residue pairs.
  std::pair<std::string, std::string> reference() {
    auto ref = kvl::new_alignment();
    EXPECT_EQ(read(file_text(kTrypsin + "/trypsin.ali"), {"1tab_e", "1trn"}, "PIR", false, ref.get()), 0);
    std::string a = row(1, ref.get()), b = row(2, ref.get());
    pairs.clear();
    for (int p = 1; p <= ref->naln; ++p)
      if (ref->ialn(p, 1) > 0 && ref->ialn(p, 2) > 0) pairs.insert({ref->ialn(p, 1), ref->ialn(p, 2)});
    return {a, b};
  }
  static std::string file_text(const std::string &path) { return TempDir::read_file(path); }
  static std::string ungapped(std::string s) {
    std::erase(s, '-');
    return s;
  }
  static std::string template_entry(const std::string &seq) {
    return ">P1;1tab_e\nstructureX:1TAB_E:.:.:.:.::::\n" + seq + "*\n";
  }
  double reproduced() const {
    int hit = 0;
    for (int p = 1; p <= aln->naln; ++p)
      if (pairs.count({aln->ialn(p, 1), aln->ialn(p, 2)})) ++hit;
    return static_cast<double>(hit) / static_cast<double>(pairs.size());
  }

  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  kvl::align2d_args args;
  std::set<std::pair<int, int>> pairs;
  std::vector<std::pair<kvl::Setting, std::string>> saved;
};

// The unaligned target onto the template structure: nearly all structure-
// based pairs come back, the report is logged, and the structural profile
// is spread with -1 where the template has a gap.
TEST_F(Align2dTest, TargetOntoTemplateReproducesStructureAlignment) {
  const auto [tmpl, target] = reference();
  ASSERT_EQ(read(template_entry(ungapped(tmpl)) + sequence_entry("1trn", ungapped(target)), {"1tab_e", "1trn"}), 0);
  ASSERT_EQ(align2d(), 0) << cap.text();
  EXPECT_GE(reproduced(), 0.95);
  EXPECT_TRUE(cap.contains("Pairwise dynamic programming alignment (ALIGN2D):")) << cap.text();
  EXPECT_TRUE(
      cap.contains("\n  Structure gap penalties  :    1.000   1.000   1.000   0.500   0.200   6.000   1.000"
                   "   0.000\n"))
      << cap.text();
  EXPECT_TRUE(cap.contains("\n  FIX_OFFSETS              :      0.0     1.0     2.0     3.0     4.0\n")) << cap.text();
  for (int p = 1; p <= aln->naln; ++p) {
    SCOPED_TRACE(p);
    if (aln->ialn(p, 1) == 0) {
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(aln->prof(p, c), -1.0f);
    } else {
      for (int c = 1; c <= 4; ++c) EXPECT_TRUE(aln->prof(p, c) >= 0.0f && aln->prof(p, c) <= 1.0f);
    }
  }
}

// The "_fix_pos" line: a character selects its offset (a digit beyond the
// five offsets the last), and a large offset pulls the marked pair into the
// alignment; the entry is gone afterwards.
TEST_F(Align2dTest, FixPosSelectsOffsetsAndIsRemoved) {
  const auto [tmpl_row, target_row] = reference();
  const std::string tmpl = ungapped(tmpl_row), target = ungapped(target_row);
  const size_t width = std::max(tmpl.size(), target.size()) + 10;
  struct row_case {
    char mark;
    bool forced;
  };
  for (const row_case &c :
       {row_case{'4', true}, row_case{'9', true}, row_case{'3', false}, row_case{' ', false}, row_case{'-', false}}) {
    SCOPED_TRACE(std::string(1, c.mark));
    // Column 20 holds template residue 10 and target residue 20.
    std::string fix(width, ' ');
    fix[19] = c.mark;
    auto padded = [&](std::string r) { return r + std::string(width - r.size(), '-'); };
    const std::string text = template_entry(padded(std::string(10, '-') + tmpl)) +
                             sequence_entry("1trn", padded(target)) + ">P1;_fix_pos\nsequence:_fix_pos::::::::\n" +
                             fix + "*\n";
    ASSERT_EQ(read(text, {"1tab_e", "1trn", "_fix_pos"}), 0) << cap.text();
    ASSERT_EQ(aln->nseq, 3);
    args.fix_offsets = {0.0f, 0.0f, 0.0f, 0.0f, 1.0e6f};
    ASSERT_EQ(align2d(), 0) << cap.text();
    EXPECT_EQ(aln->nseq, 2);
    bool paired = false;
    for (int p = 1; p <= aln->naln; ++p) paired = paired || (aln->ialn(p, 1) == 10 && aln->ialn(p, 2) == 20);
    EXPECT_EQ(paired, c.forced) << row(1) << "\n" << row(2);
    const std::string written_text = written();
    EXPECT_EQ(written_text.find("_fix_pos"), std::string::npos) << written_text;
  }
}

// A failing call leaves the alignment as the caller gave it, the fixed-
// position entry and the entry count included.
TEST_F(Align2dTest, FailureKeepsEntriesAndPositions) {
  const auto [tmpl, target] = reference();
  // Two all-gap columns, which the command's compaction drops.
  ASSERT_EQ(read(template_entry("--" + tmpl) + sequence_entry("t", "--" + target) +
                     ">P1;_fix_pos\nsequence:_fix_pos::::::::\n  1" + std::string(tmpl.size() - 1, ' ') + "*\n",
                 {"1tab_e", "t", "_fix_pos"}),
            0)
      << cap.text();
  const int naln = aln->naln;
  const std::string before1 = row(1), before2 = row(2);
  auto cells = [&] {
    std::vector<int> v;
    for (int p = 1; p <= naln; ++p) v.insert(v.end(), {aln->ialn(p, 1), aln->ialn(p, 2)});
    return v;
  };
  const std::vector<int> before = cells();
  args.dp.rr_file = "no-such-matrix.mat";
  EXPECT_NE(align2d(), 0);
  EXPECT_EQ(aln->nseq, 3);
  EXPECT_EQ(code(3), "_fix_pos");
  EXPECT_EQ(aln->naln, naln);
  EXPECT_EQ(row(1), before1);
  EXPECT_EQ(row(2), before2);
  EXPECT_EQ(cells(), before);
}

// Argument checks: numbered messages before anything is read; an
// align_block out of range is corrected.
TEST_F(Align2dTest, ArgumentChecks) {
  EXPECT_EQ(align2d(), 1);
  EXPECT_TRUE(logged(587)) << cap.text();

  const auto [tmpl, target] = reference();
  const std::string t = ungapped(tmpl), u = ungapped(target);
  ASSERT_EQ(read(template_entry(t) + sequence_entry("t", u), {"1tab_e", "t"}), 0);
  args.dp.n_subopt = 2;
  args.dp.subopt_offset = 0.0f;
  EXPECT_EQ(align2d(), 1);
  EXPECT_TRUE(logged(308)) << cap.text();
  EXPECT_TRUE(cap.contains("align2d_308E> ")) << cap.text();

  args.dp.n_subopt = 0;
  ASSERT_EQ(read(template_entry(t) + sequence_entry("t", u) + sequence_entry("u", u), {"1tab_e", "t", "u"}), 0);
  args.dp.align_block = 0;
  ASSERT_EQ(align2d(), 0) << cap.text();
  EXPECT_TRUE(logged(276, 'W')) << cap.text();
  EXPECT_TRUE(cap.contains("\n  Alignment block          :            1\n")) << cap.text();
}

// Gap factors without structures: the distance term uses 15; an offset
// above it with exponent 0 gives 1; the borders hold the end factors; the
// listing has (n+2)^2 lines.
TEST_F(Align2dTest, GapFactorsWithoutStructures) {
  ASSERT_EQ(read(sequence_entry("a", "AAAA") + sequence_entry("b", "AAAA"), {"a", "b"}), 0);
  const int n = 4;
  for (int p = 1; p <= n; ++p) {
    aln->prof(p, 1) = 0.5f;
    aln->prof(p, 2) = 0.25f;
    aln->prof(p, 3) = 0.1f * static_cast<float>(p);
    aln->prof(p, 4) = 1.0f;
  }
  kvl::array_field<float, 2> g;
  g.resize({kvl::bounds{0, aln->maxaln + 1}, kvl::bounds{0, aln->maxaln + 1}}, false, "test", "gapdst");
  struct factor_case {
    float distance_weight, offset, exponent, expected_distance_term;
  };
  for (const factor_case &c : {factor_case{1.0f, 0.0f, 1.0f, 15.0f}, factor_case{2.0f, 5.0f, 2.0f, 200.0f},
                               factor_case{1.0f, 20.0f, 0.0f, 1.0f}, factor_case{1.0f, 20.0f, 1.0f, 0.0f}}) {
    kvl::gap_factor_weights w{.burial = 1.0f,
                              .strand = 2.0f,
                              .distance = c.distance_weight,
                              .helix = 4.0f,
                              .straight = 8.0f,
                              .weights = 0.0f,
                              .offset = c.offset,
                              .exponent = c.exponent};
    ASSERT_EQ(kvl::mkgapdst(w, n, 1, g, *aln), 0) << cap.text();
    // Positions 2..3: burial mean 0.25.
    EXPECT_FLOAT_EQ(g(2, 3), 4.0f * 0.5f + 8.0f + c.expected_distance_term + 1.0f + 0.25f + 2.0f * 0.25f);
    EXPECT_EQ(g(3, 2), 0.0f);
    EXPECT_FLOAT_EQ(g(0, 3), 1.0f + 0.1f + 8.0f);
    EXPECT_FLOAT_EQ(g(2, n + 1), 1.0f + 0.4f + 8.0f);
    EXPECT_EQ(g(0, 0), 0.0f);
  }
  // The position-weight term: the mean weight over the span.
  const std::vector<float> weights = {1.0f, 3.0f, 5.0f, 7.0f};
  kvl::gap_factor_weights w{.weights = 2.0f, .exponent = 1.0f};
  ASSERT_EQ(kvl::mkgapdst(w, n, 1, g, *aln, weights), 0);
  EXPECT_FLOAT_EQ(g(2, 4), 1.0f + 2.0f * 5.0f);
}

// The listing of the gap factors, one line per pair of 0..L1+1.
TEST_F(Align2dTest, GapMatrixListing) {
  const auto [tmpl, target] = reference();
  const std::string t = ungapped(tmpl);
  ASSERT_EQ(read(template_entry(t) + sequence_entry("t", ungapped(target)), {"1tab_e", "t"}), 0);
  args.write_gap_matrix = true;
  const std::string path = scratch.path("gaps.txt");
  args.gap_matrix_file = path;
  ASSERT_EQ(align2d(), 0) << cap.text();
  std::ifstream in(path);
  std::string line, first;
  int lines = 0;
  while (std::getline(in, line)) {
    if (lines == 0) first = line;
    ++lines;
  }
  const int n = static_cast<int>(t.size()) + 2;
  EXPECT_EQ(lines, n * n);
  EXPECT_EQ(first.substr(0, 25), "GAPDST(I,J)2 :     0    0");
}

// The position weights file: weights at their positions, a position outside
// the weights refused without writing; not read when weight 9 is 0.
TEST_F(Align2dTest, PositionWeightsFile) {
  std::vector<float> w(5, 0.0f);
  ASSERT_EQ(kvl::profile_wgt(write("w.txt", "# weights\n2\n1 0.5\n5 2.25\n"), w), 0) << cap.text();
  EXPECT_EQ(w, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 2.25f}));
  EXPECT_TRUE(cap.contains("profile_wgt>     5     2.2500")) << cap.text();

  for (const char *bad : {"1\n6 1.0\n", "1\n0 1.0\n", "1\n-3 1.0\n", "2\n1 1.0\n", "1\n1 x\n"}) {
    SCOPED_TRACE(bad);
    std::vector<float> v(5, 0.0f);
    EXPECT_EQ(kvl::profile_wgt(write("bad.txt", bad), v), 1);
    for (size_t k = 1; k < v.size(); ++k) EXPECT_EQ(v[k], 0.0f);
  }

  const auto [tmpl, target] = reference();
  ASSERT_EQ(read(template_entry(ungapped(tmpl)) + sequence_entry("t", ungapped(target)), {"1tab_e", "t"}), 0);
  args.read_profile_weights = true;
  args.profile_weights_file = "missing-weights.txt";
  EXPECT_EQ(align2d(), 0) << cap.text();
  args.gap_penalties_2d[8] = 1.0f;
  EXPECT_EQ(align2d(), 1);
}

}  // namespace
}  // namespace kvltest
