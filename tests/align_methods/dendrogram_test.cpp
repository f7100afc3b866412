// The dendrogram command: reading matrix files (long codes included), the
// drawing, the cluster listing and the failures.
#include <string>
#include <vector>

#include "align_methods/code_matrix.h"
#include "align_methods/dendrogram.h"
#include "alignments/alignment_fixture.h"
#include "pir_entry.h"

namespace kvltest {
namespace {

class DendrogramTest : public AlignmentTest {
 protected:
  int run(const std::string &file_text, float cut) {
    const std::string path = write("d" + std::to_string(++files_) + ".mat", file_text);
    cap.lines.clear();
    kvl_log_set(1, 1);
    const int status = kvl::dendrogram(path, cut);
    kvl_log_set(1, 0);
    return status;
  }
  // The log as one text.
  std::string log() const { return cap.text(); }
  int files_ = 0;
};

// A file written with long codes reads back with the codes' first 10
// characters and the distances in their places.
TEST_F(DendrogramTest, LongCodesOfTheWideLayoutReadBackWithTheirDistances) {
  auto labels = code_labels({"abcdefghijkl", "b", "longercode_number3"});
  std::vector<float> m = {0, 0, 0, 1, 0, 0, 4, 4, 0};  // upper triangle: (1,2) 1, (1,3) 4, (2,3) 4
  const std::string path = scratch.path("wide.mat");
  ASSERT_EQ(kvl::save_code_matrix(path, *labels, m), 0);
  cap.lines.clear();
  ASSERT_EQ(kvl::dendrogram(path, 2.0f), 0) << log();
  const std::string margin(6, ' ');
  const std::vector<std::string> expected = {
      "\n\nWeighted pair-group average clustering based on a distance matrix:\n\n",
      margin + std::string(57, ' ') + ".--- abcdefghij     1.0000",
      margin + std::string(57, ' ') + "|",
      margin + "  ." + std::string(58, '-') + "          b     4.0000",
      margin + "  |",
      margin + "." + std::string(60, '-') + " longercode",
      "",
      margin + "+----+----+----+----+----+----+----+----+----+----+----+----+",
      "     4.1200    3.5800    3.0400    2.5000    1.9600    1.4200    0.8800",
      margin + "    3.8500    3.3100    2.7700    2.2300    1.6900    1.1500",
      "\n",
      "CLUSTER_CUT             :     2.00",
      "Total number of clusters:      2",
      "Members of all clusters are listed next, from large to small. \n",
      "Codes of the members of cluster i, its size  :      1     2",
      "abcdefghij b",
      "\nIndices of the members of cluster i, its size:      1     2",
      "    1    2",
      "",
      "Codes of the members of cluster i, its size  :      2     1",
      "longercode",
      "\nIndices of the members of cluster i, its size:      2     1",
      "    3",
      "",
  };
  EXPECT_EQ(cap.lines, expected);
}

TEST_F(DendrogramTest, SmallMatrices) {
  // One entry: no drawing; a positive cut lists one cluster of one.
  ASSERT_EQ(run("   1\nonly        0.0\n", 1.0f), 0) << log();
  EXPECT_TRUE(cap.contains("Total number of clusters:      1")) << log();
  EXPECT_EQ(log().find("+----"), std::string::npos);
  // Two entries: the one join is both ends of the scale: nothing drawn, no
  // message; the cut decides one cluster or two.
  const std::string two = "   2\na            0.0    3.0\nb            3.0    0.0\n";
  ASSERT_EQ(run(two, 3.5f), 0);
  EXPECT_TRUE(cap.contains("Total number of clusters:      1")) << log();
  EXPECT_EQ(log().find("+----"), std::string::npos);
  EXPECT_FALSE(wrote_message(cap, 353));
  ASSERT_EQ(run(two, 3.0f), 0);
  EXPECT_TRUE(cap.contains("Total number of clusters:      2")) << log();
  // A cut of 0 lists nothing.
  ASSERT_EQ(run(two, 0.0f), 0);
  EXPECT_FALSE(cap.contains("CLUSTER_CUT"));
  // Three equal distances: message 353 with the count, nothing drawn.
  ASSERT_EQ(run("   3\na          0 2 2\nb          2 0 2\nc          2 2 0\n", 1.0f), 0);
  EXPECT_TRUE(cap.contains("prndnd__353_> ")) << log();
  for (const std::string &l : cap.lines)
    if (l.find("353_> ") != std::string::npos) {
      EXPECT_EQ(l.back(), '3') << l;
    }
  EXPECT_EQ(log().find("+----"), std::string::npos);
  // Unreadable words count as 0 without a message.
  ASSERT_EQ(run("   2\na         nan 1.0\nb         1.0 x\n", 2.0f), 0) << log();
  EXPECT_TRUE(cap.contains("Total number of clusters:      1")) << log();
}

TEST_F(DendrogramTest, Failures) {
  struct fail_case {
    const char *what;
    std::string text;
    int message;
  };
  const std::vector<fail_case> cases = {
      {"count 0", "   0\n", 409},
      {"no count", "abc\n", 409},
      {"empty file", "", 409},
      {"fewer lines than the count", "   3\na 0 1 1\nb 1 0 1\n", 261},
      {"a count the file cannot hold", "2000000000\na 0\n", 261},
      {"a huge distance", "   2\na            0.0    1e36\nb           1e36    0.0\n", 743},
      {"an asymmetric matrix", "   3\na          0 1 9\nb          9 0 2\nc          3 9 0\n", 743},
  };
  for (const fail_case &c : cases) {
    EXPECT_EQ(run(c.text, 1.0f), 1) << c.what;
    EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << "\n" << log();
  }
  cap.lines.clear();
  EXPECT_EQ(kvl::dendrogram(scratch.path("missing.mat"), 1.0f), 1);
}

TEST_F(DendrogramTest, FileDrawingMatchesTheLogWithoutTrailingBlanks) {
  auto labels = code_labels({"a", "b", ""});  // a blank code shows its index
  const std::vector<int> ipair2 = {1, 2, 1, 3};
  const std::vector<float> xlev = {1.0f, 4.0f};
  const std::string path = scratch.path("tree.txt");
  cap.lines.clear();
  ASSERT_EQ(kvl::prndnd_tr(path, ipair2, xlev, *labels), 0);
  ASSERT_EQ(kvl::prndnd(ipair2, xlev, *labels), 0);
  std::string expected;
  for (size_t k = 0; k + 1 < cap.lines.size(); ++k) {
    std::string l = cap.lines[k];
    l.erase(l.find_last_not_of(' ') + 1);
    expected += l + "\n";
  }
  EXPECT_EQ(TempDir::read_file(path), expected + "\n\n");
  EXPECT_TRUE(cap.contains("." + std::string(60, '-') + "          3")) << cap.text();
  // No joins, or a join list without a start: message 247.
  labels->nseq = 1;
  EXPECT_EQ(kvl::prndnd(ipair2, xlev, *labels), 1);
  labels->nseq = 3;
  EXPECT_EQ(kvl::prndnd(std::vector<int>{1, 2, 1, 1}, xlev, *labels), 1);
  EXPECT_TRUE(cap.contains("prndnd__247E> ")) << cap.text();
}

}  // namespace
}  // namespace kvltest
