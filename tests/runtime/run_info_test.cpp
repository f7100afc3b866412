/*
 * Tests the library's run information: versions, build date, CPU timers, job name, system
 * description, the start banner and the closing report. Timer tests spend real CPU time in
 * burn_cpu and compare the marks with slightly lower limits. Report tests read what the fixture's
 * capture object received from the log, one entry per write. start_clock records the start time
 * that the banner, the time mark and the closing report show, and stop_clock releases it again.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <regex.h>
#include <sys/stat.h>

#include <ctime>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/run_info.h"
#include "support/log_capture.h"

namespace {

// Whole-text match of a POSIX extended regular expression; `groups` receives
// the parenthesised parts.
bool full_match(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr) {
  regex_t re;
  // The added parentheses hold ^ and $ around the whole pattern even if it has alternatives at the
  // top level; they also become group 1.
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) return false;
  regmatch_t m[10];
  bool ok = regexec(&re, text.c_str(), 10, m, 0) == 0;
  regfree(&re);
  if (ok && groups) {
    groups->clear();
    // m[0] is the match and m[1] the added group, so the caller's first group is m[2]. Eight fit,
    // and the first one that took no part ends the list.
    for (int k = 2; k < 10 && m[k].rm_so >= 0; ++k)
      groups->push_back(text.substr(static_cast<size_t>(m[k].rm_so), static_cast<size_t>(m[k].rm_eo - m[k].rm_so)));
  }
  return ok;
}

// A file's last change in the build date's layout (local time); "" when
// the file cannot be read.
std::string changed_at(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  struct tm local;
  localtime_r(&st.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

// Uses CPU time until the process has used at least `seconds` more.
void burn_cpu(double seconds) {
  std::uint64_t k0 = 0, u0 = 0, k = 0, u = 0;
  // A failed ASSERT returns from burn_cpu but not from the test that called it.
  ASSERT_TRUE(kvl::process_times(k0, u0));
  volatile double x = 0.0;
  // The growth of both counters is added and read in units of 100 ns: 0.05 s is reached after
  // 500000 units.
  do {
    for (int i = 0; i < 100000; ++i) x = x + i * 0.5;
    ASSERT_TRUE(kvl::process_times(k, u));
  } while (static_cast<double>((k - k0) + (u - u0)) * 1e-7 < seconds);
}

class RunInfoTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
};

TEST_F(RunInfoTest, VersionsAndBuildConstants) {
  char *s = kvl_short_version_get();
  EXPECT_STREQ(s, "9.22");
  // The version strings belong to the caller and go back through g_free; the executable type is
  // read in place and not freed.
  g_free(s);
  s = kvl_long_version_get();
  EXPECT_STREQ(s, "KORVANEL 9.22, 2019/06/19, r11413");
  g_free(s);
  EXPECT_STREQ(kvl_exe_type_get(), "x86_64-linux");
  EXPECT_EQ(kvl_zorvath_get(), 0);
}

TEST_F(RunInfoTest, BuildDateIsTheBuildsOwn) {
  // The library's objects were compiled after their source last changed
  // and before this program was linked.
  const std::string date = kvl_build_date_get();
  EXPECT_TRUE(
      full_match(date, "[0-9]{4}/(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))
      << date;
  const std::string source = changed_at(KVL_SOURCE_DIR "/routines/runtime/run_info.cpp");
  // stat follows this link to the running program, whose last change is taken as the time it was
  // linked.
  const std::string program = changed_at("/proc/self/exe");
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(program.empty());
  // Fields run from year to second with fixed widths, so comparing the texts compares the times.
  EXPECT_LE(source, date);
  EXPECT_LE(date, program);
}

TEST_F(RunInfoTest, CurrentTimeLayout) {
  char *s = kvl_current_time_get();
  EXPECT_TRUE(full_match(s, "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")) << s;
  g_free(s);
}

TEST_F(RunInfoTest, NewTimerIsStoppedAtZero) {
  Timer *t = kvl_timer_new();
  // -1 is a value no mark should give, so the zeros below show that both were written.
  double inc = -1, total = -1;
  burn_cpu(0.02);
  kvl_timer_mark(t, &inc, &total);
  EXPECT_EQ(inc, 0.0);
  EXPECT_EQ(total, 0.0);
  EXPECT_EQ(t->running, 0);
  kvl_timer_free(t);
}

TEST_F(RunInfoTest, MarksSplitIncrementalFromTotal) {
  Timer *t = kvl_timer_new();
  kvl_timer_start(t);
  burn_cpu(0.05);
  double inc1 = 0, total1 = 0, inc2 = 0, total2 = 0;
  kvl_timer_mark(t, &inc1, &total1);
  // Limits sit below the CPU time burned, here 0.04 for 0.05, to leave room for the clock's
  // resolution.
  EXPECT_GE(inc1, 0.04);
  EXPECT_DOUBLE_EQ(inc1, total1);
  kvl_timer_mark(t, &inc2, &total2);
  // The mark before this one restarted the increment but not the total.
  EXPECT_LT(inc2, 0.02);
  EXPECT_GE(total2, total1);

  // Stopped: the mark returns the stored values and zeroes the increment.
  burn_cpu(0.02);
  kvl_timer_stop(t);
  double stopped_inc = 0, stopped_total = 0;
  kvl_timer_mark(t, &stopped_inc, &stopped_total);
  // The running stretch still counts after the stop, so the 0.02 s burned before it appears here,
  // while the 0.03 s burned afterwards must not show in the next mark.
  EXPECT_GE(stopped_total, total2 + 0.015);
  burn_cpu(0.03);
  double after_inc = -1, after_total = 0;
  kvl_timer_mark(t, &after_inc, &after_total);
  EXPECT_EQ(after_inc, 0.0);
  EXPECT_EQ(after_total, stopped_total);
  kvl_timer_free(t);
}

TEST_F(RunInfoTest, SecondStartOnlyZeroesIncrement) {
  Timer *t = kvl_timer_new();
  kvl_timer_start(t);
  burn_cpu(0.05);
  kvl_timer_start(t);  // keeps the first snapshot
  double inc = 0, total = 0;
  kvl_timer_mark(t, &inc, &total);
  EXPECT_GE(inc, 0.04) << "time since the first start must still be counted";
  EXPECT_GE(total, 0.04);
  kvl_timer_free(t);
}

TEST_F(RunInfoTest, JobNameDefaultsToStdinAndIsCopied) {
  kvl::jobname_set(nullptr);
  EXPECT_STREQ(kvl_jobname_get(), "(stdin)");
  std::string name = "model-1";
  kvl_jobname_set(name.c_str());
  name[0] = 'X';
  EXPECT_STREQ(kvl_jobname_get(), "model-1");
  kvl_jobname_set("second");
  EXPECT_STREQ(kvl_jobname_get(), "second");
  // The name is shared by the whole process, so the default is restored for later tests.
  kvl::jobname_set(nullptr);
}

TEST_F(RunInfoTest, HeaderWrittenFlag) {
  kvl_header_written_set(1);
  EXPECT_EQ(kvl_header_written_get(), 1);
  kvl_header_written_set(0);
  EXPECT_EQ(kvl_header_written_get(), 0);
}

TEST_F(RunInfoTest, ProcessorDescription) {
  struct Case {
    const char *cpuinfo, *expected;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
       "model name\t: Intel(R) Xeon(R)\nstepping\t: 7\n",
       "x86 Family 6 Model 85 Stepping 7\n"},
      {"model name\t: AMD EPYC\ncpu family\t: 23\nmodel\t\t: 49\nstepping\t: 0\n",
       "x86 Family 23 Model 49 Stepping 0\n"},
      {"processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", "unknown"},
      {"", "unknown"},
  };
  // Fields are found by key, not by position: model name must not be taken for model, whichever
  // comes first. A recognised processor ends in a line feed, and unknown does not.
  for (const auto &c : cases) EXPECT_EQ(kvl::processor_description(c.cpuinfo), c.expected) << c.cpuinfo;
}

TEST_F(RunInfoTest, SystemDescriptionHasFourParts) {
  char *s = kvl_uname();
  std::string d = s;
  g_free(s);
  std::vector<std::string> m;
  // m[0] becomes the system part; the last part may end in one line feed, the one a recognised
  // processor description carries.
  ASSERT_TRUE(full_match(d, "([^,]+), ([^,]{1,23}), (uni|SMP), ([^\n]*\n?)", &m)) << d;
  EXPECT_EQ(m[0].rfind("Linux ", 0), 0u) << d;
}

TEST_F(RunInfoTest, BannerLayout) {
  kvl::start_clock();
  char *h = kvl_header_get();
  std::string text = h;
  g_free(h);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], std::string(25, ' ') + "KORVANEL 9.22, 2019/06/19, r11413");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].substr(0, 6), "     P");
  // The number of lines above the Kind line is not fixed here, so the tail of the banner is
  // checked relative to it.
  size_t kind = 0;
  while (kind < lines.size() && lines[kind].rfind("Kind, OS, HostName, Kernel, Processor: 4, ", 0) != 0) ++kind;
  ASSERT_LT(kind, lines.size());
  EXPECT_EQ(lines[kind - 1], "");
  EXPECT_EQ(lines[kind - 2], "");
  size_t next = kind + 1;
  std::string uname = kvl::system_description();
  if (!uname.empty() && uname.back() == '\n') {
    EXPECT_EQ(lines[next], "") << "a processor line feed leaves an empty line";
    ++next;
  }
  ASSERT_EQ(lines.size(), next + 3);
  EXPECT_EQ(lines[next], std::string("Date and time of compilation         : ") + kvl_build_date_get());
  EXPECT_EQ(lines[next + 1], "KORVANEL executable type             : x86_64-linux");
  EXPECT_EQ(lines[next + 2], "Job starting time (YY/MM/DD HH:MM:SS): " + kvl::start_time());
}

TEST_F(RunInfoTest, HeaderWriteLogsBannerAtOutputLevel) {
  kvl_header_write();
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find("KORVANEL executable type"), std::string::npos);
  cap.lines.clear();
  kvl_log_set(KVL_LOG_OUTPUT, 0);
  kvl_header_write();
  EXPECT_TRUE(cap.lines.empty());
}

TEST_F(RunInfoTest, ClosingReportHidesTimesWithDefaultSwitches) {
  kvl::start_clock();
  kvl::stop_clock();
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_TRUE(full_match(cap.lines[0], "Total CPU time \\[seconds\\] {33}: +[0-9]+\\.[0-9]{2}")) << cap.lines[0];
}

TEST_F(RunInfoTest, ClosingReportWithNotesShowsStartAndClose) {
  kvl_log_set(KVL_LOG_NOTES, 1);
  kvl::start_clock();
  // Copied now, because stop_clock releases the start time and the call then returns an empty
  // text.
  std::string start = kvl::start_time();
  burn_cpu(0.02);
  kvl::stop_clock();
  ASSERT_EQ(cap.lines.size(), 2u);
  std::vector<std::string> m;
  // A blank followed by {44} is a repeat count, so the column of the colon is checked too.
  ASSERT_TRUE(full_match(cap.lines[0], "Starting time {44}: (.*)\nClosing time {45}: (.*)", &m)) << cap.lines[0];
  EXPECT_EQ(m[0], start);
  // The number follows the first colon; stod skips the padding blanks.
  double total = std::stod(cap.lines[1].substr(cap.lines[1].find(':') + 1));
  EXPECT_GE(total, 0.01);
  EXPECT_EQ(kvl::start_time(), "") << "the start time is released";
}

TEST_F(RunInfoTest, TimeMarkWritesTwoLines) {
  kvl::start_clock();
  kvl_time_mark();
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_TRUE(full_match(
      cap.lines[0], "time_mark___> Total, incremental CPU time \\[sec\\]: +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2}\n"))
      << cap.lines[0];
  EXPECT_EQ(cap.lines[1].rfind("time_mark___> Starting, current date and time  : " + kvl::start_time() + "  ", 0), 0u)
      << cap.lines[1];
}

}  // namespace
