/*
 * Brings the library up and down. One process-wide StartState, held as a function static, records
 * whether the one-time set-up has run. kvl_start_f runs common_init and then, only if its status
 * is 0, read_libraries, which works again at each start. The launcher's entry, kvl_init_cmdline_f,
 * runs common_init alone and hands out directory strings.
 */
#include "startup/startup.h"

#include <glib.h>
#include <memory>

#include "objects/memory_report.h"
#include "objects/registry.h"
#include "parameter_libraries/parameter_libraries.h"
#include "runtime/binary_blocks.h"
#include "runtime/glib_memory.h"
#include "runtime/install_paths.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/output_flush.h"
#include "runtime/partial_files.h"
#include "runtime/path_expansion.h"
#include "runtime/run_info.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

struct StartState {
  bool init_done = false;
  int embedded = 0;
};

StartState &state() {
  static StartState s;
  return s;
}

// The setting followed by the directory separator, unless it already ends in one.
void append_separator(Setting s) {
  // An empty setting becomes the separator alone, and a value that already ends in one is stored
  // unchanged, so repeated starts do not pile separators up.
  std::string value = setting(s);
  if (value.empty() || value.back() != kDirSep) value.push_back(kDirSep);
  setting_set(s, value);
}

}  // namespace

bool init_done() { return state().init_done; }

void common_init(int &status) {
  status = 0;
  StartState &s = state();
  if (s.init_done) return;
  // Set before the steps rather than after them, so a later call returns at once even if a step
  // below failed.
  s.init_done = true;
  log_init();
  // What reaches the disk at each write is settled before any work.
  status = check_flush_setting("kvl_start");
  if (status != 0) return;
  set_marker_sources(kept_libdir, jobname_or_stdin);
  start_clock();
  byte_order_init();
  // Temporary copies that killed processes of this account left behind.
  clear_stale_temporaries();
  status = read_libs_lib();
  if (status != 0) return;
  status = rdmsg(setting(Setting::MESSAGES_LIB), kMaxMessages, kMaxMessageChars);
  if (status != 0) return;
  reset_registries();
}

void load_default_tables(int &status) { status = load_default_libs(); }

void read_libraries(int &status) {
  status = 0;
  set_initialised(false);
  if (setting(Setting::LIB_KORVANEL2).empty()) {
    wrtmsg(576, "read_libraries");
    status = 1;
    return;
  }
  append_separator(Setting::LIB_KORVANEL2);
  append_separator(Setting::BIN_KORVANEL);
  append_separator(Setting::LIB_KORVANEL);
  // Must follow append_separator: the file name is joined on directly and relies on the separator
  // at the end of the directory.
  ini_file_set(setting(Setting::LIB_KORVANEL2) + "top.ini");
  set_initialised(true);
  wrtmsg(578, "read_libraries", {.S = {"kvl"}});
  load_default_tables(status);
  // Runs whatever status the table loading gave; the caller still gets that status.
  run_paths_set(setting(Setting::LIB_KORVANEL), setting(Setting::SURF_LIB), setting(Setting::PAIR_LIB),
                setting(Setting::BIN_KORVANEL), ini_file());
}

void usage_stop() {
  std::string text = "usage: ";
  text += "kvl";
  text += rtrim(short_version());
  text += " script [...]\\n";
  error_stop(text);
}

std::string platform_dir() { return setting(Setting::DYNLIB) + kDirSep + std::string(rtrim(exe_type())); }

int kvl_init_cmdline_f(const int &argc, char **libdir, char **platdir, int &status) {
  status = 0;
  if (libdir) *libdir = nullptr;
  if (platdir) *platdir = nullptr;
  common_init(status);
  if (status != 0) return status;
  if (argc < 2) usage_stop();
  // Held by a smart pointer until both copies exist: if building the second string throws, the
  // first is freed and *libdir is still null.
  std::unique_ptr<char, decltype(&g_free)> lib(libdir ? glib_strdup(setting(Setting::LIB_KORVANEL)) : nullptr, g_free);
  if (platdir) *platdir = glib_strdup(platform_dir());
  if (libdir) *libdir = lib.release();
  return status;
}

int kvl_start_f(int &status) {
  status = 0;
  common_init(status);
  if (status == 0) read_libraries(status);
  return status;
}

void finish() {
  memory_report("finish", 1);
  stop_clock();
  exitf(0);
}

void kvl_end_f() { finish(); }

std::string kvl_incdir_f() { return setting(Setting::INCLUDE); }
std::string kvl_dynlibdir_f() { return platform_dir(); }

void embedded_set(int flag) { state().embedded = flag; }
int embedded() { return state().embedded; }

void startup_reset() {
  // Clears init_done as well, so the next common_init runs all its steps again.
  state() = StartState{};
  set_initialised(false);
}

}  // namespace kvl
