/*
 * Keeps the log channel and the last error of the process in one LogState. A text sent to logmsg
 * is tested against its switch and rewritten in a shared buffer, then emit passes it to
 * log_handler, which tests the switch of the mapped GLib level and gives the text to the sink, or
 * to standard output without one. Prefixed reports and log_direct skip the first test. The last
 * error is either a heap GError or the record inside LogState, so it is dropped through
 * drop_last_error alone.
 */
#include "runtime/log.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/glib_memory.h"
#include "runtime/stripes.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr const char *kDomain = "KORVANEL";
constexpr size_t kOomTextSize = 128;

struct LogState {
  // Indexed by message type minus 1: output, warnings and errors start switched on, notes and
  // debug texts off.
  int switches[5] = {1, 0, 1, 1, 0};
  void (*fn)(void *, const char *) = nullptr;
  void (*release)(void *) = nullptr;
  void *user_data = nullptr;
  GString *work = nullptr;
  GError *last_error = nullptr;
  // The last error when memory ran out: said without allocating (its text
  // in `oom_text`), handed out as `spare`, made while memory was there.
  GError oom_record{};
  char oom_text[kOomTextSize] = {};
  GError *spare = nullptr;
  bool handler_installed = false;
  bool output_lost = false;
};

LogState &state() {
  static LogState s;
  return s;
}

GQuark error_quark() { return g_quark_from_static_string("korvanel-error-quark"); }

// The out-of-memory record lies inside LogState with its text in oom_text, so g_error_free must
// not see it; for that record only the pointer is cleared.
void drop_last_error(LogState &s) {
  if (s.last_error && s.last_error != &s.oom_record) g_error_free(s.last_error);
  s.last_error = nullptr;
}

// A record for the out-of-memory error to be handed out by
// last_error_copy, made while memory is there.
void make_spare(LogState &s) {
  // The text is 127 blanks and a zero byte, so the error's message has as much room as oom_text
  // and last_error_copy can later write over it in place.
  if (s.spare) return;
  char room[kOomTextSize];
  std::memset(room, ' ', kOomTextSize - 1);
  room[kOomTextSize - 1] = '\0';
  s.spare = g_error_new_literal(error_quark(), MemoryError, room);
}

// Types 0 and LOG_OUTPUT share G_LOG_LEVEL_MESSAGE, so a LOG_ALWAYS text still depends on switch 0
// in log_handler. For types 1 to 5 the two mappings together give type minus 1: LOG_WARNING (3)
// ends at switch 2.
GLogLevelFlags glib_level(int type) {
  switch (type) {
    case LOG_NOTE: return G_LOG_LEVEL_INFO;
    case LOG_WARNING: return G_LOG_LEVEL_WARNING;
    case LOG_ERROR: return G_LOG_LEVEL_CRITICAL;
    case LOG_DEBUG: return G_LOG_LEVEL_DEBUG;
    default: return G_LOG_LEVEL_MESSAGE;
  }
}

void log_handler(const gchar *, GLogLevelFlags level, const gchar *text, gpointer) {
  if (!text) return;
  LogState &s = state();
  int sw = -1;
  // The mask takes off the fatal and recursion flags, for which the handler is registered too, so
  // that the level alone picks the switch.
  switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_MESSAGE: sw = 0; break;
    case G_LOG_LEVEL_INFO: sw = 1; break;
    case G_LOG_LEVEL_WARNING: sw = 2; break;
    case G_LOG_LEVEL_CRITICAL: sw = 3; break;
    case G_LOG_LEVEL_DEBUG: sw = 4; break;
    default: return;
  }
  if (s.switches[sw] == 0) return;
  // std::puts adds a line feed of its own, so a report that already ends in one is followed by an
  // empty line on standard output. A sink gets the text unchanged.
  if (s.fn)
    s.fn(s.user_data, text);
  else if (!s.output_lost && std::puts(text) == EOF)
    log_output_failed(errno);
}

// Logs an already composed text at a level, bypassing the library switches
// (the handler still applies its own test). The domain's handler is called
// directly: g_log would first copy the text with an allocator that ends the
// process when memory runs out.
void emit(int type, const char *text) {
  if (stripe_write_refused("the log", text)) return;
  log_init();
  log_handler(kDomain, glib_level(type), text, nullptr);
}

}  // namespace

void log_init() {
  LogState &s = state();
  if (s.handler_installed) return;
  s.handler_installed = true;
  make_spare(s);
  g_log_set_handler(kDomain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    log_handler, nullptr);
}

int log_switch(int index) { return (index >= 0 && index < 5) ? state().switches[index] : 0; }

void log_switch_set(int index, int value) {
  if (index >= 0 && index < 5) state().switches[index] = value;
}

int loglevel_on(int type) { return (type >= 1 && type <= 5) ? state().switches[type - 1] : 0; }

void logmsg(int type, std::string_view text) {
  if (stripe_write_refused("the log", text)) return;
  LogState &s = state();
  if (type != LOG_ALWAYS && loglevel_on(type) <= 0) return;
  if (!s.work) s.work = glib_string_new(256);
  // The buffer is kept between calls and only emptied, so the text handed to emit holds until the
  // next logmsg.
  g_string_truncate(s.work, 0);
  // (the copy is never longer than the text)
  glib_string_reserve(s.work, text.size());
  // Copy, turning each backslash-n pair into a line break.
  for (size_t k = 0; k < text.size(); ++k) {
    // A backslash at the very end has no partner and is copied as it stands.
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == 'n') {
      g_string_append_c(s.work, '\n');
      ++k;
    } else {
      g_string_append_c(s.work, text[k]);
    }
  }
  emit(type, s.work->str);
}

void logout_str(std::string_view text) { logmsg(LOG_OUTPUT, rtrim(text)); }
void lognote_str(std::string_view text) { logmsg(LOG_NOTE, rtrim(text)); }
void logwarn_str(std::string_view text) { logmsg(LOG_WARNING, rtrim(text)); }
void logerr_str(std::string_view text) { logmsg(LOG_ERROR, rtrim(text)); }
void logdebug(std::string_view text) { logmsg(LOG_DEBUG, rtrim(text)); }
void logalways_str(std::string_view text) { logmsg(LOG_ALWAYS, rtrim(text)); }

// The name overwrites the start of the underscores and the kind goes to index 11: "matinv" with
// 'W' gives "matinv_____W> ". A name cut at 10 characters still leaves one underscore before the
// kind.
std::string msg_prefix(std::string_view routine, char kind) {
  std::string p = "____________> ";
  size_t n = routine.size() < 10 ? routine.size() : 10;
  p.replace(0, n, routine.substr(0, n));
  p[11] = kind;
  return p;
}

void report_warning(std::string_view routine, std::string_view text) {
  std::string line = msg_prefix(routine, 'W');
  line.append(text);
  line.push_back('\n');
  emit(LOG_WARNING, line.c_str());
}

void report_error(std::string_view routine, int code, std::string_view text) {
  std::string line = msg_prefix(routine, 'E');
  line.append(text);
  line.push_back('\n');
  // Asked before emit, so a refused report changes neither the log nor the last error. Past this
  // point the error is recorded even when its level is switched off, as only log_handler looks at
  // the switch.
  if (stripe_write_refused("the last error", line)) return;
  emit(LOG_ERROR, line.c_str());
  LogState &s = state();
  make_spare(s);
  GError *made = glib_error_new(error_quark(), code, line.c_str());
  drop_last_error(s);
  s.last_error = made;
}

void error_set_out_of_memory(std::string_view routine) noexcept {
  if (in_stripe_body()) return;
  LogState &s = state();
  // "routine___E> Out of memory in routine" as report_error would say it
  char *out = s.oom_text;
  const size_t n = std::min<size_t>(routine.size(), 10);
  std::memset(out, '_', 12);
  std::memcpy(out, routine.data(), n);
  std::memcpy(out + 11, "E> ", 3);
  // The name is cut at 88 characters: 14 for the prefix, 17 for "Out of memory in ", 88, the line
  // feed and the zero byte make 121 of the 128 bytes.
  const int name = static_cast<int>(std::min<size_t>(routine.size(), kOomTextSize - 40));
  std::snprintf(out + 14, kOomTextSize - 14, "Out of memory in %.*s\n", name, routine.data());
  drop_last_error(s);
  s.oom_record.domain = error_quark();
  s.oom_record.code = MemoryError;
  s.oom_record.message = s.oom_text;
  s.last_error = &s.oom_record;
}

void report_warningf(std::string_view routine, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vsformat(fmt, ap);
  va_end(ap);
  report_warning(routine, text);
}

void report_errorf(std::string_view routine, int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vsformat(fmt, ap);
  va_end(ap);
  report_error(routine, code, text);
}

void error_setf(int code, std::string_view text) {
  if (stripe_write_refused("the last error", text)) return;
  std::string t(text);
  for (char &c : t)
    if (c == '\r' || c == '\n') c = ' ';
  LogState &s = state();
  GError *made = glib_error_new(error_quark(), code, t.c_str());
  drop_last_error(s);
  s.last_error = made;
}

void error_clear() {
  if (stripe_write_refused("the last error", "(cleared)")) return;
  drop_last_error(state());
}

bool error_present() { return state().last_error != nullptr; }
int error_code() { return state().last_error ? state().last_error->code : -1; }
std::string error_message() { return state().last_error ? state().last_error->message : std::string(); }

std::string vsformat(const char *fmt, va_list ap) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the length is measured on a copy and `ap` is kept
  // for the real write. A formatting failure (negative count) gives an empty string, like an empty
  // result.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, fmt, ap);
  return out;
}

std::string sformat(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vsformat(fmt, ap);
  va_end(ap);
  return s;
}

// ---- sink and last-error records, used by the exports ----

void log_sink_set(void (*fn)(void *, const char *), void (*release)(void *), void *user_data) {
  LogState &s = state();
  // The old user data goes to the release function that came with it, before both are overwritten.
  // A null `fn` sends the log back to standard output.
  if (s.release) s.release(s.user_data);
  s.fn = fn;
  s.release = release;
  s.user_data = user_data;
}

GError *last_error_copy() {
  LogState &s = state();
  // An ordinary error is copied, and the spare is refilled if it had been handed out.
  if (s.last_error != &s.oom_record || !s.spare) {
    GError *copy = glib_error_copy(s.last_error);
    make_spare(s);
    return copy;
  }
  // (the spare's text has room for the record's)
  GError *copy = s.spare;
  // The caller owns the spare from here on; a second call for the same record makes an ordinary
  // copy and a new spare.
  s.spare = nullptr;
  std::strcpy(copy->message, s.oom_text);
  copy->code = s.oom_record.code;
  return copy;
}

void last_error_replace(const GError *e) {
  if (stripe_write_refused("the last error", e ? e->message : "(cleared)")) return;
  LogState &s = state();
  // Copied before the old error is dropped, so that `e` may be the held error itself.
  GError *copy = glib_error_copy(e);
  drop_last_error(s);
  s.last_error = copy;
}

void log_direct(int type, const char *text) { emit(type, text); }

void log_output_failed(int err) {
  LogState &s = state();
  if (s.output_lost) return;
  s.output_lost = true;
  if (err != EPIPE)
    std::fprintf(stderr, "korvanel: cannot write the log to standard output: %s; the rest of the log is not written\n",
                 g_strerror(err));
}

bool log_output_lost() { return state().output_lost; }

}  // namespace kvl
