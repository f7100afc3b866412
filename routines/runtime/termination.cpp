/*
 * Ends the process, with exitf as the single way out: the other functions first write any text
 * they have to the log and then call it. assert_fail builds its message and goes through
 * abnormal_stop, which adds a banner. None of them returns, so code after a call does not run.
 */
#include "runtime/termination.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

// A log on standard output that could not be written whole (said once on
// standard error) makes a successful run fail.
void exitf(int status) {
  if (std::fflush(stdout) != 0) log_output_failed(errno);
  // Only a zero status is replaced, so a caller's own failure code survives.
  if (status == 0 && (log_output_lost() || std::ferror(stdout))) status = 1;
  std::fflush(stderr);
  std::exit(status);
}

void error_stop(std::string_view text) {
  if (!field_blank(text)) logalways_str(text);
  exitf(1);
}

void abnormal_stop(std::string_view text) {
  if (!field_blank(text)) logalways_str(text);
  logalways_str("*** ABNORMAL TERMINATION of Korvanel. This is a bug");
  logalways_str("    in Korvanel. Please report it to the Korvanel");
  logalways_str("    developers, including any input files necessary");
  logalways_str("    to reproduce the problem.");
  exitf(1);
}

void assert_fail(const char *expression, const char *file, int line) {
  std::string text = "FATAL error: assertion ";
  text += expression ? expression : "";
  text += " failed in ";
  text += rtrim(file ? file : "");
  text += ", line ";
  text += std::to_string(line);
  abnormal_stop(text);
}

void stop_with_status(int status) { exitf(status); }

}  // namespace kvl
