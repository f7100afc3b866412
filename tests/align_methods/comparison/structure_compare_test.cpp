// Structure comparison of an alignment's templates: superposition of a
// moved copy, the RMS and distance-RMS matrix files, the per-position files
// and the single-entry case.
#include <glib/gstdio.h>

#include "align_methods/comparison/structure_compare.h"
#include "comparison_fixture.h"

namespace kvltest {
namespace {

const std::string kUbqSequence = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG";

class StructureCompareTest : public ComparisonTest {
 protected:
  void SetUp() override {
    ComparisonTest::SetUp();
    search_scratch();
  }
  // Writes the protein atoms of ubiquitin, moved by (R, t), as an atom file.
  void template_file(const std::string &name, const std::array<double, 9> &r, const std::array<double, 3> &t) {
    std::string text;
    for (const std::string &line : lines_of(moved_pdb(kUbiquitin, r, t)))
      if (line.rfind("HETATM", 0) != 0) text += line + "\n";
    write(name + ".pdb", text);
  }
  std::string entry(const std::string &name) const {
    return ">P1;" + name + "\nstructureX:" + name + ":FIRST:@:END:::::\n" + kUbqSequence + "*\n";
  }
  int run(const std::string &output, bool files = false) {
    cwd_ = g_get_current_dir();
    EXPECT_EQ(g_chdir(scratch_.dir().c_str()), 0);
    matrix_file = scratch_.dir() + "/family.mat";
    args.matrix_file = matrix_file;
    args.output = output;
    args.write_files = files;
    args.cutoffs = cutoffs;
    const int status = kvl::kvl_compare_structures_f(*aln, *io, *libs, args);
    EXPECT_EQ(g_chdir(cwd_), 0);
    g_free(cwd_);
    return status;
  }
  std::array<float, 11> cutoffs{3.5f, 3.5f, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  kvl::compare_args args;
  std::string matrix_file;
  char *cwd_ = nullptr;
};

TEST_F(StructureCompareTest, MovedCopySuperposesOntoTheFirst) {
  template_file("ubqa", rotation_about({1, 0, 0}, 0.0), {0, 0, 0});
  template_file("ubqb", rotation_about({0.3, -1, 0.2}, 2.0), {15, -30, 8});
  ASSERT_EQ(read_aln(entry("ubqa") + entry("ubqb"), {"ubqa", "ubqb"}), 0) << cap.text();
  ASSERT_EQ(run("RMS DRMS", true), 0) << cap.text();
  EXPECT_TRUE(wrote(343));
  EXPECT_TRUE(wrote(344));
  // The legend of variability 1: the RMS about the average position, with
  // the square and the N - 1 of the computation.
  EXPECT_TRUE(cap.contains("RMS = sqrt( 1/(N-1) * sum_i (feat_i - aver)^2 )")) << cap.text();
  // Entry 2 now lies on entry 1.
  const kvl::coordinates &c1 = aln->struc(1).cd, &c2 = aln->struc(2).cd;
  for (int k = 1; k <= c1.natm; ++k) ASSERT_NEAR(c2.x(k), c1.x(k), 2e-3f);
  // RMS and distance RMS each in a file of their own: zero deviations,
  // 76 equivalent positions, 76 x 75 / 2 equivalent distances.
  const std::vector<std::string> rms = lines_of(file_text(matrix_file));
  const std::vector<std::string> drms = lines_of(file_text(matrix_file + ".drms"));
  ASSERT_EQ(rms.size(), 3u);
  ASSERT_EQ(drms.size(), 3u);
  EXPECT_EQ(rms[0], "   2");
  // The copy's coordinates were rounded to 0.001 in its file.
  EXPECT_EQ(rms[1].substr(0, 20), "      ubqa    0.0000");
  EXPECT_LT(std::stod(rms[1].substr(20)), 2e-3);
  EXPECT_EQ(drms[1].substr(0, 20), "      ubqa    0.0000");
  EXPECT_LT(std::stod(drms[1].substr(20)), 2e-3);
  EXPECT_TRUE(cap.contains("ubqb          76   0.00")) << cap.text();
  EXPECT_TRUE(cap.contains("ubqb        2850   0.00")) << cap.text();
  // Per-position files in the working directory.
  EXPECT_EQ(lines_of(file_text(scratch_.dir() + "/posdif.riri")).size(), 76u);
  EXPECT_EQ(lines_of(file_text(scratch_.dir() + "/poscmp.riri"))[0].substr(0, 12), "   1   0.000");
  EXPECT_EQ(lines_of(file_text(scratch_.dir() + "/dihs.riri")).size(), 76u);
}

TEST_F(StructureCompareTest, SingleEntryHasNoPartner) {
  template_file("ubqa", rotation_about({1, 0, 0}, 0.0), {0, 0, 0});
  ASSERT_EQ(read_aln(entry("ubqa"), {"ubqa"}), 0) << cap.text();
  ASSERT_EQ(run("LONG RMS", true), 0) << cap.text();
  // dihs.riri: no entry before the only one, so its half is zeros.
  const std::vector<std::string> dihs = lines_of(file_text(scratch_.dir() + "/dihs.riri"));
  ASSERT_EQ(dihs.size(), 76u);
  for (const std::string &line : dihs)
    ASSERT_EQ(line.substr(4, 63), "    0.0    0.0    0.0    0.0    0.0    0.0    0.0    0.0    0.0");
  EXPECT_NE(dihs[1].substr(67), "    0.0    0.0    0.0    0.0    0.0    0.0    0.0    0.0    0.0");
  // The first three files hold only positions with two atoms or more.
  EXPECT_EQ(file_text(scratch_.dir() + "/posdif.riri"), "");
  EXPECT_EQ(lines_of(file_text(matrix_file))[1], "      ubqa    0.0000");
  EXPECT_TRUE(cap.contains(">> Detailed comparison:"));
}

TEST_F(StructureCompareTest, MoreThanNineClassesKeepTheirLabels) {
  // Phi of alanine in ten classes of 36 degrees each.
  std::string ten = "-C   N    CA   C    10 ";
  for (int k = 0; k < 10; ++k) ten += " 0.1000";
  for (int k = 0; k < 10; ++k) ten += kvl::sformat(" %.1f", -162.0 + 36.0 * k);
  for (int k = 0; k < 10; ++k) ten += " 10.0";
  for (int k = 0; k < 10; ++k) ten += kvl::sformat(" %.1f %.1f", -180.0 + 36.0 * k, -144.0 + 36.0 * k);
  std::string text = text_of("resdih.lib");
  const std::string old = "-C   N    CA   C     3  0.1500 0.8000 0.0500";
  const size_t at = text.find(old);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find('\n', at) - at, ten);
  replace(kvl::Setting::RESDIH_LIB, text);
  libs = kvl::new_libraries();
  ASSERT_EQ(read_all(*libs), 0) << cap.text();
  ASSERT_EQ(libs->ndihopt_max, 10);
  template_file("ubqa", rotation_about({1, 0, 0}, 0.0), {0, 0, 0});
  template_file("ubqb", rotation_about({0, 0, 1}, 1.0), {1, 2, 3});
  ASSERT_EQ(read_aln(entry("ubqa") + entry("ubqb"), {"ubqa", "ubqb"}), 0) << cap.text();
  ASSERT_EQ(run("SHORT"), 0) << cap.text();
  // Every class table is headed by the labels 1 to 11, the last undefined.
  std::string head(8, ' ');
  for (int c = 1; c <= 11; ++c) head += kvl::sformat("%7d", c);
  EXPECT_TRUE(cap.contains(head + "\n")) << cap.text();
  EXPECT_TRUE(cap.contains("     10       0")) << cap.text();
}

TEST_F(StructureCompareTest, WrongCutoffCountOrOutputFails) {
  template_file("ubqa", rotation_about({1, 0, 0}, 0.0), {0, 0, 0});
  ASSERT_EQ(read_aln(entry("ubqa"), {"ubqa"}), 0) << cap.text();
  args.cutoffs = cutoffs;
  EXPECT_EQ(kvl::compare(*aln, *io, *libs, args, 10), 1);
  EXPECT_TRUE(wrote(348));
  EXPECT_EQ(run("WIDE"), 1);
  auto empty = kvl::new_alignment();
  EXPECT_EQ(kvl::kvl_compare_structures_f(*empty, *io, *libs, args), 1);
  EXPECT_TRUE(wrote(587));
}

}  // namespace
}  // namespace kvltest
