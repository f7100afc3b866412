// The runtime exports as a C caller sees them: log sink, switches, last
// error, run information, timers, and a start on the shipped installation.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;

struct Sink {
  std::vector<std::string> lines;
  int released = 0;
  // The library hands back the pointer given at registration; emplace_back copies the text, so the
  // line outlives the call.
  static void write(void *self, const char *text) { static_cast<Sink *>(self)->lines.emplace_back(text); }
  static void release(void *self) { ++static_cast<Sink *>(self)->released; }
};

TEST(RuntimeCapi, LogSinkSwitchesAndLastError) {
  Sink first, second;
  // The log keeps this pointer until the sink is replaced or removed, so both sinks must live
  // until the null call near the end of the test.
  kvl_log_function_set(Sink::write, Sink::release, &first);
  kvl_error_clear();

  kvl_logerror("openf", KVL_ERR_IO, "Cannot open file %s", "x.pdb");
  ASSERT_EQ(first.lines.size(), 1u);
  // The routine name is padded with underscores to eleven characters before the severity letter,
  // so openf gets six. Notes carry neither tag nor line feed.
  EXPECT_EQ(first.lines[0], "openf______E> Cannot open file x.pdb\n");
  EXPECT_EQ(last_error_code(), KVL_ERR_IO);

  kvl_logwarning("rdpdb", "odd record");
  EXPECT_EQ(first.lines.back(), "rdpdb______W> odd record\n");
  EXPECT_EQ(last_error_code(), KVL_ERR_IO) << "a warning leaves the last error alone";

  kvl_lognote("hidden note");
  // Still the error and the warning: notes are off here, so the hidden one is dropped.
  EXPECT_EQ(first.lines.size(), 2u);
  kvl_log_set(KVL_LOG_NOTES, 1);
  kvl_lognote("shown %d", 1);
  EXPECT_EQ(first.lines.back(), "shown 1");
  kvl_log_set(KVL_LOG_NOTES, 0);

  kvl_log_function_set(Sink::write, Sink::release, &second);
  EXPECT_EQ(first.released, 1);
  kvl_log_write("to the second sink");
  EXPECT_EQ(second.lines, std::vector<std::string>{"to the second sink"});
  kvl_log_function_set(nullptr, nullptr, nullptr);
  // Each sink is released once, when it loses its place; removing the second must not release the
  // first again.
  EXPECT_EQ(first.released, 1);
  EXPECT_EQ(second.released, 1);
  kvl_error_clear();
  EXPECT_EQ(kvl_error_get(), nullptr);
}

TEST(RuntimeCapi, VersionsBuildDateAndExecutableType) {
  char *shortv = kvl_short_version_get();
  EXPECT_STREQ(shortv, "9.22");
  g_free(shortv);
  char *longv = kvl_long_version_get();
  EXPECT_NE(std::strstr(longv, "9.22"), nullptr);
  g_free(longv);
  EXPECT_STREQ(kvl_exe_type_get(), "x86_64-linux");
  ASSERT_NE(kvl_build_date_get(), nullptr);
  EXPECT_GT(std::strlen(kvl_build_date_get()), 0u);
}

TEST(RuntimeCapi, TimersCountCpuTime) {
  Timer *t = kvl_timer_new();
  kvl_timer_start(t);
  volatile double x = 0;
  // volatile keeps the loop from being removed, so there is CPU time to measure.
  for (int k = 0; k < 20000000; ++k) x = x + k * 1e-9;
  double incremental = -1, total = -1;
  kvl_timer_mark(t, &incremental, &total);
  EXPECT_GT(total, 0.0);
  EXPECT_GE(incremental, 0.0);
  EXPECT_LE(incremental, total + 1e-9);
  kvl_timer_stop(t);
  kvl_timer_free(t);
}

TEST(RuntimeCapi, StartLoadsTheShippedInstallation) {
  // Starts at -1 so that a call that never writes the status cannot pass for success.
  int status = -1;
  kvl_start(&status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(kvl_libdir_get(), nullptr);
  EXPECT_EQ(std::string(kvl_libdir_get()).back(), '/');
}

}  // namespace
