// Shared set-up of the object tests: a started library, empty registries,
// captured log and the array-resize message.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "objects/registry.h"
#include "startup/startup.h"
#include "support/log_capture.h"

namespace kvltest {

inline constexpr const char *kResizeMessage = R"m(215 MemoryError "Cannot resize array @S1 (failure @I1)")m";

inline void start_objects() {
  load_catalogue(kResizeMessage);
  kvl::set_initialised(true);
  kvl::reset_registries();
}

// For death tests: standard output goes to standard error, where the
// expected-output pattern is matched.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// For death tests: the log channel writes to standard error.
inline void log_to_stderr() {
  kvl_log_function_set(nullptr, nullptr, nullptr);
  stdout_to_stderr();
}

// The text of a resize failure report for the pattern matchers.
inline std::string resize_report(const std::string &array, int kind) {
  return "Cannot resize array +" + array + " \\(failure +" + std::to_string(kind) + "\\)";
}

class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { start_objects(); }
  bool logged(const std::string &pattern) const { return std::regex_search(cap.text(), std::regex(pattern)); }
  LogCapture cap;
};

}  // namespace kvltest
