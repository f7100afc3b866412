/*
 * Checks the text of the dynamic memory report, column by column, as the log receives it. The
 * report walks the registries of live objects, so each test first creates the objects it wants
 * counted and then triggers the report, either directly through memory_status, through a growing
 * function or through finish. Level one gives a single total line, and level two puts a header and
 * a row for each kind of object in front of it. The debug switch set by kvl_log_set decides
 * whether any of it is shown.
 */
#include "objects/memory_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "objects_fixture.h"
#include "runtime/edit_format.h"
#include "runtime/termination.h"
#include "startup/startup.h"

namespace {

using kvltest::ObjectsTest;

// The name must already be padded or cut to 15 characters. The total is turned into a float before
// the divisions by 1024 and 1024 * 1024, since rounding at another point could change the printed
// digits.
std::string total_line(const std::string &name15, int64_t total) {
  const float t = static_cast<float>(total);
  return "\nDynamically allocated memory at " + name15 + " [B,KiB,MiB]: " + kvl::format_int(total, 12) +
         kvl::format_fixed(t / 1024.0f, 12, 3) + kvl::format_fixed(t / 1048576.0f, 10, 3);
}

TEST_F(ObjectsTest, LevelOneWritesTheTotalLineOnly) {
  std::unique_ptr<kvl::alignment> aln = kvl::new_alignment();
  std::unique_ptr<kvl::model> m = kvl::new_model();
  kvl_log_set(4, 1);
  aln->naln = 12;
  kvl::amaxalignment(*aln);
  // The sizes are taken after growth because the report describes the new state. The model counts
  // too, although only the alignment grew: the total covers the objects of both registries.
  const int64_t total = kvl::alignment_bytes(*aln) + kvl::model_bytes(*m);
  ASSERT_EQ(cap.lines.size(), 1u) << cap.text();
  EXPECT_EQ(cap.lines[0], total_line("  amaxalignment", total));
}

TEST_F(ObjectsTest, LevelTwoWritesHeaderElevenRowsAndTotal) {
  std::unique_ptr<kvl::io_data> io[3] = {kvl::new_io_data(), kvl::new_io_data(), kvl::new_io_data()};
  kvl_log_set(4, 2);
  // The blanks around the name are deliberate: the header must show it trimmed, and the total line
  // must show it right-aligned in 15 characters.
  kvl::memory_status(2, "  amaxmodel ");
  // One header, eleven rows and one total make 13. The header counts once because its line breaks
  // are inside a single message.
  ASSERT_EQ(cap.lines.size(), 13u) << cap.text();
  EXPECT_EQ(cap.lines[0],
            "\nStatus of dynamic memory allocation in routine: amaxmodel\n"
            "       Variable T   L1      U1   L2      U2   L3      U3      Size      Bytes\n" +
                std::string(77, '-'));
  const char *names[] = {"alnment",     "models",  "sequence_db", "sequence_db_win", "profile", "saxsdata", "density",
                         "energy_data", "io_data", "libs",        "group_restraint"};
  for (int k = 0; k < 11; ++k) {
    const std::string &row = cap.lines[1 + k];
    EXPECT_EQ(row.size(), 77u) << row;
    EXPECT_EQ(row.substr(0, 15), std::string(15 - std::strlen(names[k]), ' ') + names[k]);
  }
  // Three records of 20 bytes each: the upper bound is the number of records, then comes the size
  // of the largest, 20, and the sum, 60. A kind without records, as in the next check, has an
  // upper bound of 0.
  EXPECT_EQ(cap.lines[9], "        io_data s    1       3                                  20         60");
  EXPECT_EQ(cap.lines[1], "        alnment s    1       0                                   0          0");
  EXPECT_EQ(cap.lines[12], total_line("      amaxmodel", 60));
}

TEST_F(ObjectsTest, ModelRowCountsTheLargestAndTotal) {
  std::unique_ptr<kvl::model> small = kvl::new_model();
  std::unique_ptr<kvl::model> big = kvl::new_model();
  big->cd.natm = 50;
  kvl::amaxmodel(*big);
  const int64_t b_small = kvl::model_bytes(*small), b_big = kvl::model_bytes(*big);
  EXPECT_GT(b_big, b_small);
  kvl_log_set(4, 2);
  EXPECT_EQ(kvl::size_model(kvl::registries().models, "models", 2), b_small + b_big);
  ASSERT_EQ(cap.lines.size(), 1u);
  std::string expected = "         models s    1       2";
  // Blanks for the unused second and third dimensions, as the registry is listed with one
  // dimension.
  expected.append(26, ' ');
  expected += kvl::format_int(b_big, 10) + kvl::format_int(b_small + b_big, 11);
  EXPECT_EQ(cap.lines[0], expected);
}

TEST_F(ObjectsTest, LongNamesAreCutInTheTotalLineOnly) {
  kvl_log_set(4, 2);
  // This name has 20 characters. The header keeps them all, while the total line cuts it to the
  // first 15, amaxgroup_restr. No objects exist, so the total is 0.
  kvl::memory_status(2, "amaxgroup_restraints");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_NE(cap.lines.front().find("in routine: amaxgroup_restraints\n"), std::string::npos);
  EXPECT_EQ(cap.lines.back(), total_line("amaxgroup_restr", 0));
}

TEST_F(ObjectsTest, NothingBelowLevelOneAndNothingWithDebugOff) {
  kvl::memory_status(0, "amaxmodel");
  kvl::memory_status(2, "amaxmodel");  // computed, but debug lines are switched off
  EXPECT_TRUE(cap.lines.empty());
}

// Sends the memory report's lines, and only those, to standard error.
void report_lines_to_stderr(void *, const char *text) {
  if (std::strstr(text, "allocated memory") || std::strstr(text, "Status of dynamic")) std::fputs(text, stderr);
}

void finish_with_debug(int debug) {
  kvl_log_function_set(report_lines_to_stderr, nullptr, nullptr);
  kvl_log_set(4, debug);
  // Releasing the pointer without freeing the model leaves it registered, so finish has a live
  // object to report.
  kvl::new_model().release();
  kvl::finish();
}

TEST_F(ObjectsTest, FinishReportIsShownOnlyWithTheDebugSwitch) {
  // The total must begin with a digit from 1 to 9, so a report of zero bytes fails. With the
  // switch off, the pattern accepts only empty output.
  EXPECT_EXIT(finish_with_debug(1), ::testing::ExitedWithCode(0),
              "^\nDynamically allocated memory at          finish \\[B,KiB,MiB\\]: +[1-9][0-9]* +[0-9.]+ +[0-9.]+$");
  EXPECT_EXIT(finish_with_debug(0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
