// Segment matching: placements, their files and the score distribution,
// the checks of the limit arrays and of the settings the run relies on.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alignments/alignment_fixture.h"
#include "runtime/edit_format.h"
#include "trealn/segment_matching.h"

namespace kvltest {
namespace {

// Runs segment matching on small alignments and checks the placement counts, the logged records,
// the written files and the returned status. The fixture fills a base set of settings in SetUp; a
// test reads its sequences and mask, changes the settings it is about and calls run. That call
// leaves its own log in cap and its totals in counts, and the tests compare the two with each
// other and with the files on disk. The sequences have to be read before the call, because the
// mask among them decides how many segments the limit arrays must describe.
std::string entry(const std::string &code, const std::string &seq) {
  return ">P1;" + code + "\nsequence:" + code + ":::::::0.00:0.00\n" + seq + "*\n";
}

// Counts newline characters, so a last line without one would not be counted.
size_t line_count(const std::string &text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class SegmentMatchingTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    root = scratch.path("sm");
    distribution = scratch.path("sm.dist");
    args.rr_file = rr_path;
    args.distribution_file = distribution;
    args.size1 = 1;
    args.loops = loops;
    args.shifts = shifts;
    args.ngrowth = ngrowth;
    args.cgrowth = cgrowth;
    // Lies below the scores of these small alignments, so that each evaluated placement is also
    // written and the two counts can be compared.
    args.cutoff = -1.0e30f;
    args.print_interval = 1;
    args.root = root;
    args.alt_root = "DEFAULT";
    args.pir_extension = ".ali";
  }
  // Block 1, block 2 shifted right by one position, and the mask of two
  // segments.
  void two_segments() {
    // The mask marks positions 2-4 and 8-10, two segments of three residues. Entry two is an A
    // followed by the first 11 residues of entry one, so a shift of one position brings equal
    // residues together.
    ASSERT_EQ(read(entry("one", "AWCWAAAHWYAA") + entry("two", "AAWCWAAAHWYA") + entry("mask", "-AAA---AAA--"),
                   {"one", "two", "mask"}),
              0)
        << cap.text();
  }
  int run() {
    // Drops the log of the reading and of earlier calls, so that records() counts lines of this
    // call alone.
    cap.lines.clear();
    return kvl::segment_matching(*aln, *libs, args, &counts);
  }
  size_t records(const std::string &start) const {
    size_t n = 0;
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test.
    for (const std::string &l : cap.lines) n += l.rfind(start, 0) == 0;
    return n;
  }

  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  std::string root, distribution;
  // The sizes belong to a mask of two segments: one loop limit more than there are segments, and a
  // lower and an upper limit per segment in the other three. A mask with another number of
  // segments needs all four arrays replaced.
  std::vector<int> loops{0, 0, 0}, shifts{-2, 2, -2, 2}, ngrowth{0, 0, 0, 0}, cgrowth{0, 0, 0, 0};
  kvl::segment_matching_args args;
  kvl::segment_matching_counts counts;
};

TEST_F(SegmentMatchingTest, PlacementsFilesAndDistribution) {
  two_segments();
  ASSERT_EQ(run(), 0) << cap.text();
  // At least two placements are needed for the first and the last file checked below to be
  // different files.
  ASSERT_GT(counts.evaluated, 1);
  EXPECT_EQ(counts.written, counts.evaluated);
  // Every placement logged once with a print interval of 1.
  EXPECT_EQ(records("#,s,is,i: "), static_cast<size_t>(counts.evaluated));
  EXPECT_EQ(records("  Aln,Scr,SegE,ResE,WResE: "), static_cast<size_t>(counts.written));
  // The unshifted placement has no displacement.
  EXPECT_TRUE(std::regex_search(cap.text(), std::regex(R"(WResE: \S+ +-?\d+\.\d    0    0    0\n)"))) << cap.text();
  // Files of the first and the last written placement, PAP and PIR.
  const std::string last = std::to_string(counts.written);
  // The counter is padded to four digits, so 7 becomes 0007. The subtraction needs a count of at
  // most four digits; with five shifts for each of two segments and no growth there are at most 25
  // placements.
  for (const std::string &name : {root + ".P00010000.pap", root + ".A00010000.ali",
                                  root + ".P" + std::string(4 - last.size(), '0') + last + "0000.pap"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  const std::string pir = TempDir::read_file(root + ".A00010000.ali");
  // One header per sequence of the two blocks: the mask steers the placements but is not part of
  // the written alignment.
  EXPECT_EQ(std::count(pir.begin(), pir.end(), '>'), 2) << pir;
  EXPECT_NE(pir.find(">P1;one\n"), std::string::npos);
  EXPECT_EQ(pir.find("mask"), std::string::npos);
  // The distribution: 1000 bins from the top, the running total ending at
  // the number of placements.
  const std::string dist = TempDir::read_file(distribution);
  EXPECT_EQ(line_count(dist), 1000u);
  std::istringstream lines(dist);
  std::string line, previous;
  while (std::getline(lines, line)) previous = line;
  std::istringstream lastline(previous);
  double score;
  long long bin, running;
  // The running total is the third column, and only the last line holds the sum over all the bins.
  lastline >> score >> bin >> running;
  EXPECT_EQ(running, counts.evaluated);
  EXPECT_TRUE(cap.contains("Total number of alignments evaluated  : " + kvl::format_int(counts.evaluated, 11) + ".\n"))
      << cap.text();
}

// Only placements at or above the cut-off are written; a second call
// numbers its files from 1 again.
TEST_F(SegmentMatchingTest, CutoffAndAlternativeRoot) {
  two_segments();
  // No score reaches this cut-off, so the placements are evaluated and counted but no file is
  // written.
  args.cutoff = 1.0e30f;
  // Larger than the at most 25 placements, so the interval itself never triggers a record and the
  // one expected comes from the end of the run.
  args.print_interval = 1000;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_EQ(counts.written, 0);
  // The last placement is logged once at the end.
  EXPECT_EQ(records("#,s,is,i: "), 1u);
  args.cutoff = 0.0f;
  // The alternative root takes the place of both .P and .A, which leaves the extension to tell the
  // two files apart.
  args.alt_root = "_x";
  ASSERT_EQ(run(), 0) << cap.text();
  ASSERT_GT(counts.written, 0);
  EXPECT_TRUE(std::filesystem::exists(root + "_x00010000.pap"));
  EXPECT_TRUE(std::filesystem::exists(root + "_x00010000.ali"));
}

// Counts stay exact beyond 2^24 placements: three one-residue segments
// over 500 positions give C(500, 3) placements.
TEST_F(SegmentMatchingTest, CountsExactBeyondSinglePrecision) {
  std::string one, mask(500, '-');
  for (int k = 0; k < 500; ++k) one += "ACDEFGHIKLMNPQRSTVWY"[k % 20];
  // Indices 99, 249 and 399 are positions 100, 250 and 400, three separate segments of one residue
  // each.
  mask[99] = mask[249] = mask[399] = 'A';
  ASSERT_EQ(read(entry("one", one) + entry("two", one) + entry("mask", mask), {"one", "two", "mask"}), 0);
  loops = {0, 0, 0, 0};
  // The shifts reach beyond both ends of the 500 positions from any start, so only the alignment
  // ends and the order of the segments limit the placements.
  shifts = {-1000, 1000, -1000, 1000, -1000, 1000};
  ngrowth = cgrowth = std::vector<int>(6, 0);
  args.loops = loops;
  args.shifts = shifts;
  args.ngrowth = ngrowth;
  args.cgrowth = cgrowth;
  // Keeps the run from writing files for some twenty million placements; the print interval below
  // does the same for the log.
  args.cutoff = 1.0e30f;
  args.print_interval = 1000000000;
  ASSERT_EQ(run(), 0) << cap.text();
  // The product gives 20708500, above 2^24 = 16777216, the point from which a single-precision
  // counter can no longer be raised by one.
  EXPECT_EQ(counts.evaluated, 500LL * 499 * 498 / 6);
  EXPECT_TRUE(cap.contains("Total number of alignments evaluated  :    20708500.")) << cap.text();
}

// Written alignments beyond 9999 keep distinct names.
TEST(SegmentFileNames, CounterWidensBeyondFourDigits) {
  EXPECT_EQ(kvl::segm_file_name("r", "DEFAULT", ".P", 1, ".pap"), "r.P00010000.pap");
  EXPECT_EQ(kvl::segm_file_name("r", "alt", ".P", 12, ".pap"), "ralt00120000.pap");
  // The lower-case word counts as the default too. The counter 10000 takes five digits and the
  // fixed 0000 follows, which gives nine digits.
  EXPECT_EQ(kvl::segm_file_name("r", "default", ".A", 10000, ".ali"), "r.A100000000.ali");
  // A counter cut to its first four digits would turn 10000 into 1000 and make these two names
  // equal.
  EXPECT_NE(kvl::segm_file_name("r", "DEFAULT", ".A", 10000, ".ali"),
            kvl::segm_file_name("r", "DEFAULT", ".A", 1000, ".ali"));
  EXPECT_NE(kvl::segm_file_name("r", "DEFAULT", ".A", 10000, ".ali"),
            kvl::segm_file_name("r", "DEFAULT", ".A", 9999, ".ali"));
}

// Every rejected setting fails with status 1 before anything is logged or
// written.
TEST_F(SegmentMatchingTest, RejectedSettings) {
  two_segments();
  // Replaces the first line of the similarity matrix and keeps the rest, so that the heading alone
  // makes the file a distance matrix.
  const std::string distance = scratch.write("dist.mat", [&] {
    std::string t = TempDir::read_file(rr_path);
    return "#DISTANCE" + t.substr(t.find('\n'));
  }());
  struct bad_case {
    const char *what;
    std::function<void(kvl::segment_matching_args &)> change;
    std::string marker;
  };
  // Each array breaks one rule for two segments of three residues: two loop limits instead of
  // three, two growth limits instead of four, an N-terminal limit of 3 that uses up the whole
  // first segment, and a loop below zero.
  std::vector<int> short_loops{0, 0}, odd_growth{0, 0}, shrink{0, 3, 0, 0}, negative{0, -1, 0};
  const std::vector<bad_case> cases = {
      {"distance matrix", [&](auto &a) { a.rr_file = distance; }, "362E> "},
      {"loops and shifts", [&](auto &a) { a.loops = short_loops; }, "363E> "},
      {"N-growth length", [&](auto &a) { a.ngrowth = odd_growth; }, "364E> "},
      {"C-growth length", [&](auto &a) { a.cgrowth = odd_growth; }, "365E> "},
      {"print interval 0", [&](auto &a) { a.print_interval = 0; }, "print_interval"},
      {"block 1 empty", [&](auto &a) { a.size1 = 0; }, "size1"},
      {"segment shrinks to nothing", [&](auto &a) { a.ngrowth = shrink; }, "shrink"},
      {"negative loop", [&](auto &a) { a.loops = negative; }, "negative"},
  };
  for (const bad_case &c : cases) {
    // Each case starts from the valid settings, so that a failure can come only from its own
    // change.
    kvl::segment_matching_args a = args;
    c.change(a);
    cap.lines.clear();
    EXPECT_EQ(kvl::segment_matching(*aln, *libs, a), 1) << c.what;
    EXPECT_TRUE(cap.contains(c.marker)) << c.what << "\n" << cap.text();
    EXPECT_FALSE(cap.contains("Segm")) << c.what;
    // This holds only while no call in this test succeeds, since a successful run creates the
    // file.
    EXPECT_FALSE(std::filesystem::exists(distribution)) << c.what;
  }
  // Limits for one segment against a mask of two.
  std::vector<int> l2{0, 0}, s2{-1, 1};
  // The four arrays agree with each other for one segment, so the length checks pass and the call
  // fails on the comparison with the mask.
  kvl::segment_matching_args a = args;
  a.loops = l2;
  a.shifts = s2;
  a.ngrowth = a.cgrowth = s2;
  cap.lines.clear();
  EXPECT_EQ(kvl::segment_matching(*aln, *libs, a), 1);
  EXPECT_TRUE(cap.contains("223E> ")) << cap.text();
}

TEST_F(SegmentMatchingTest, MaskWithoutSegmentsIsAnError) {
  ASSERT_EQ(read(entry("one", "AWCW") + entry("two", "AWCW") + entry("mask", "----"), {"one", "two", "mask"}), 0);
  std::vector<int> none;
  std::vector<int> loop1{0};
  // One loop limit and no others is the consistent set for zero segments, which leaves the empty
  // mask as the reason for the failure.
  args.loops = loop1;
  args.shifts = args.ngrowth = args.cgrowth = none;
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(cap.contains("marks no segment")) << cap.text();
}

}  // namespace
}  // namespace kvltest
