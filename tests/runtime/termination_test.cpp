#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "runtime/log.h"
#include "runtime/termination.h"
#include "support/log_capture.h"

namespace {

using ::testing::ExitedWithCode;

// Death-test children write to standard output; the regex matches stderr, so
// the texts are checked through a sink that copies lines to stderr.
void to_stderr(void *, const char *text) { fprintf(stderr, "%s\n", text); }

TEST(TerminationDeathTest, AbnormalStopWritesTextAndBanner) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl::abnormal_stop("something broke  ");
      },
      ExitedWithCode(1),
      "something broke\n\\*\\*\\* ABNORMAL TERMINATION of Korvanel. This is a bug\n"
      "    in Korvanel. Please report it to the Korvanel\n"
      "    developers, including any input files necessary\n"
      "    to reproduce the problem.");
}

TEST(TerminationDeathTest, AbnormalStopWithEmptyTextWritesOnlyBanner) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl::abnormal_stop("   ");
      },
      ExitedWithCode(1), "^\\*\\*\\* ABNORMAL TERMINATION");
}

TEST(TerminationDeathTest, ErrorStopHasNoBanner) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl::error_stop("usage: x");
      },
      ExitedWithCode(1), "^usage: x\n$");
}

TEST(TerminationDeathTest, AssertionNamesExpressionFileAndLine) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        int ni = 1;
        int npos = 3;
        KVL_ASSERT(ni * 2 == npos);
      },
      ExitedWithCode(1), "FATAL error: assertion ni \\* 2 == npos failed in .*termination_test.cpp, line [0-9]+");
}

TEST(TerminationDeathTest, TextsSuppressedWithOutputOffButStatusKept) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl_log_set(0, 0);
        kvl::abnormal_stop("hidden");
      },
      ExitedWithCode(1), "^$");
}

// The log without a sink goes to standard output: a failed write there is
// said once on standard error, later lines are not tried, and a successful
// end becomes a failure; a pipe whose reader has gone ends it quietly.
TEST(TerminationDeathTest, LogThatCannotBeWrittenIsSaidOnceAndFailsTheRun) {
  EXPECT_EXIT(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        if (!std::freopen("/dev/full", "w", stdout)) std::exit(9);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        for (int k = 0; k < 50; ++k) kvl::logalways_str("a line of the log");
        kvl::exitf(0);
      },
      ExitedWithCode(1),
      "^korvanel: cannot write the log to standard output: No space left on device; the rest of the log is not "
      "written\n$");
  // The failure shows only when the buffer is written, at the end.
  EXPECT_EXIT(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        if (!std::freopen("/dev/full", "w", stdout)) std::exit(9);
        kvl::logalways_str("one line");
        kvl::exitf(0);
      },
      ExitedWithCode(1), "^korvanel: cannot write the log to standard output: No space left on device");
  EXPECT_EXIT(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::exit(9);
        close(ends[0]);
        std::signal(SIGPIPE, SIG_IGN);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        for (int k = 0; k < 50; ++k) kvl::logalways_str("a line of the log");
        kvl::exitf(0);
      },
      ExitedWithCode(1), "^$");
}

TEST(TerminationDeathTest, StopWithStatus) {
  EXPECT_EXIT(kvl::stop_with_status(0), ExitedWithCode(0), "");
  EXPECT_EXIT(kvl::stop_with_status(3), ExitedWithCode(3), "");
}

}  // namespace
