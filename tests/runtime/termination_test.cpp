#include <gtest/gtest.h>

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

TEST(TerminationDeathTest, StopWithStatus) {
  EXPECT_EXIT(kvl::stop_with_status(0), ExitedWithCode(0), "");
  EXPECT_EXIT(kvl::stop_with_status(3), ExitedWithCode(3), "");
}

}  // namespace
