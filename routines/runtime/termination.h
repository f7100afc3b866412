// Ending the process: the normal end, fatal user errors and internal errors.
#pragma once

#include <string_view>

namespace kvl {

// Writes the text (if not blank); exit status 1.
[[noreturn]] void error_stop(std::string_view text);
// Writes the text and the abnormal-termination banner; exit status 1.
[[noreturn]] void abnormal_stop(std::string_view text);
[[noreturn]] void assert_fail(const char *expression, const char *file, int line);
// Status 0: plain stop without report; otherwise exit with that status.
[[noreturn]] void stop_with_status(int status);
// Flushes standard output and ends the process.
[[noreturn]] void exitf(int status);

}  // namespace kvl

#define KVL_ASSERT(expr) ((expr) ? (void)0 : ::kvl::assert_fail(#expr, __FILE__, __LINE__))
