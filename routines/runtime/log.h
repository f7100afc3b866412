// The log channel "KORVANEL": five levels with switches, one sink, and the
// process-wide last error.
#pragma once

#include <glib.h>
#include <korvanel/kvl_log.h>

#include <string>
#include <string_view>

namespace kvl {

// Message types of the library's own texts.
enum LogType : int {
  LOG_ALWAYS = 0,  // termination texts
  LOG_OUTPUT = 1,
  LOG_NOTE = 2,
  LOG_WARNING = 3,
  LOG_ERROR = 4,
  LOG_DEBUG = 5,
};

// Codes of the last error: the library's names for the public codes.
enum ErrorCode : int {
  ZeroDivisionError = KVL_ERR_ZERO_DIVISION,
  IOError = KVL_ERR_IO,
  MemoryError = KVL_ERR_MEMORY,
  EOFError = KVL_ERR_EOF,
  TypeError = KVL_ERR_TYPE,
  NotImplementedError = KVL_ERR_NOT_IMPLEMENTED,
  IndexError = KVL_ERR_INDEX,
  ValueError = KVL_ERR_VALUE,
  FileFormatError = KVL_ERR_FILE_FORMAT,
  OverflowError = KVL_ERR_OVERFLOW,
  StatisticsError = KVL_ERR_STATISTICS,
  SequenceMismatchError = KVL_ERR_SEQUENCE_MISMATCH,
  UnicodeError = KVL_ERR_UNICODE,
  KorvanelError = KVL_ERR_KORVANEL,
};

// Installs the channel's handler (once per process).
void log_init();

// The basic writer: drops the text when its level is switched off (type 0
// always passes here), turns backslash-n pairs into line breaks and logs it.
void logmsg(int type, std::string_view text);

// Switch value of level type 1..5; 0 for any other type.
int loglevel_on(int type);
// Raw switch table access (index 0..4; other indices read 0, set nothing).
int log_switch(int index);
void log_switch_set(int index, int value);

// Text loggers at a fixed level; field forms drop trailing blanks.
void logout_str(std::string_view text);
void lognote_str(std::string_view text);
void logwarn_str(std::string_view text);
void logerr_str(std::string_view text);  // written only, last error untouched
void logdebug(std::string_view text);
void logalways_str(std::string_view text);

// The 14-character prefix of direct reports: routine name (up to 10
// characters) over "____________> ", with "W" or "E" at position 12.
std::string msg_prefix(std::string_view routine, char kind);

// Direct reports with the prefix: a warning leaves the last error alone, an
// error replaces it (code, whole text with its final line feed).
void report_warning(std::string_view routine, std::string_view text);
void report_error(std::string_view routine, int code, std::string_view text);
// printf-style forms; formats are literals of the library, never outside text.
void report_warningf(std::string_view routine, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report_errorf(std::string_view routine, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Makes the last error a MemoryError "Out of memory in ROUTINE" (with the
// prefix of report_error) without allocating, for when the report itself
// cannot be made; not logged. Nothing on a stripe's body.
void error_set_out_of_memory(std::string_view routine) noexcept;

// Last error: replace (line breaks become blanks), clear, inspect.
void error_setf(int code, std::string_view text);
void error_clear();
bool error_present();
int error_code();             // -1 when there is none
std::string error_message();  // empty when there is none

// Used by the exports: the sink, copies of the last error, and texts logged
// at a level with only the channel's own switch test.
void log_sink_set(void (*fn)(void *, const char *), void (*release)(void *), void *user_data);
GError *last_error_copy();
void last_error_replace(const GError *e);
void log_direct(int type, const char *text);

// Notes that standard output, the log without a sink, could not be written
// (`err` the system's reason): no more lines are written there, and the
// failure is said once on standard error, unless the reader of a pipe has
// gone (EPIPE). True when a failure has been noted.
void log_output_failed(int err);
bool log_output_lost();

}  // namespace kvl
