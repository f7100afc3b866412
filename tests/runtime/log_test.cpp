/*
 * Shows how log texts reach the sink and how the last error is kept. Switches decide which texts
 * pass: index 0 for output, 1 for notes, 2 for warnings and 3 for errors. The report functions add
 * a padded routine prefix, and an error report also becomes the last error, which callers receive
 * as a copy they must free.
 */
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "support/log_capture.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
};

TEST_F(LogTest, DefaultSwitchesPassOutputWarningsErrorsOnly) {
  kvl::logout_str("out   ");
  kvl::lognote_str("note");
  kvl::logwarn_str("warn");
  kvl::logerr_str("err");
  kvl::logdebug("debug");
  // The trailing blanks of the first text are dropped on the way.
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"out", "warn", "err"}));
  EXPECT_FALSE(kvl::error_present()) << "logerr_str must not touch the last error";
}

TEST_F(LogTest, ErrorReportFormatsPrefixAndBecomesLastError) {
  kvl_logerror("openf", 1, "Cannot open file %s: %s", "x.pdb", "No such file");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "openf______E> Cannot open file x.pdb: No such file\n");
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->domain, kvl_error_quark());
  EXPECT_EQ(e->code, 1);
  EXPECT_STREQ(e->message, "openf______E> Cannot open file x.pdb: No such file\n");
  g_error_free(e);
}

TEST_F(LogTest, WarningLeavesLastErrorUnchanged) {
  kvl_logerror("first", 7, "bad value");
  kvl_logwarning("rdpdb", "odd %d", 3);
  EXPECT_EQ(cap.lines.back(), "rdpdb______W> odd 3\n");
  EXPECT_EQ(kvl::error_code(), 7);
}

TEST_F(LogTest, PrefixKeepsTenCharactersOfLongNames) {
  // The name is padded with underscores to ten characters, then one more underscore and the kind
  // letter follow.
  EXPECT_EQ(kvl::msg_prefix("rdmsg", 'E'), "rdmsg______E> ");
  EXPECT_EQ(kvl::msg_prefix("abcdefghijklm", 'W'), "abcdefghij_W> ");
  EXPECT_EQ(kvl::msg_prefix("", 'E'), "___________E> ");
}

TEST_F(LogTest, BackslashNBecomesLineBreak) {
  kvl::logmsg(kvl::LOG_OUTPUT, "a\\nb");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "a\nb");
}

TEST_F(LogTest, OutputSwitchOffSuppressesAlwaysTexts) {
  kvl_log_set(0, 0);
  kvl::logalways_str("gone");
  EXPECT_TRUE(cap.lines.empty());
}

TEST_F(LogTest, NegativeSwitchPassesDirectExportsButNotTypedTexts) {
  // A typed text needs a positive switch, whereas kvl_lognote needs only a nonzero one.
  kvl_log_set(1, -1);
  kvl::lognote_str("typed");
  kvl_lognote("direct %d", 1);
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"direct 1"}));
}

TEST_F(LogTest, SwitchIndexOutOfRangeIsHarmless) {
  // Setting an index outside the table has no effect and reading one gives 0; index 0 still holds
  // its default of 1.
  kvl_log_set(5, 9);
  kvl_log_set(-1, 9);
  EXPECT_EQ(kvl_log_get(5), 0);
  EXPECT_EQ(kvl_log_get(-1), 0);
  EXPECT_EQ(kvl_log_get(0), 1);
}

TEST_F(LogTest, ErrorSetfTurnsLineBreaksIntoBlanks) {
  kvl::error_setf(8, "one\ntwo\r\nthree");
  // Each line-break character becomes one blank, so a carriage return and line feed leave two.
  EXPECT_EQ(kvl::error_message(), "one two  three");
  EXPECT_EQ(kvl::error_code(), 8);
}

TEST_F(LogTest, ErrorSetStoresCopyAndClearDrops) {
  GError *mine = g_error_new_literal(kvl_error_quark(), 4, "typed");
  kvl_error_set(mine);
  // Freed before the error is read back, so the check works only if the library kept its own copy.
  g_error_free(mine);
  GError *got = kvl_error_get();
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->message, "typed");
  g_error_free(got);
  kvl_error_clear();
  EXPECT_EQ(kvl_error_get(), nullptr);
  kvl_error_clear();  // nothing to drop: no effect
}

int releases = 0;
void *released_with = nullptr;
void count_release(void *data) {
  ++releases;
  released_with = data;
}

TEST_F(LogTest, ReplacingSinkReleasesPreviousOnce) {
  int first = 0, second = 0;
  releases = 0;
  // This replaces the sink of the capture, which has a different release function, so the count
  // stays 0. Each later call releases the sink before it, and the data pointer tells which one
  // that was.
  kvl_log_function_set([](void *, const char *) {}, count_release, &first);
  EXPECT_EQ(releases, 0);
  kvl_log_function_set([](void *, const char *) {}, count_release, &second);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(released_with, &first);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(released_with, &second);
}

}  // namespace
