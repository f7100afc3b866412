/*
 * Keeps one process-wide record of library settings, of the file they came from and of the paths
 * set for the run. read_libs_lib locates the settings file through environment variables whose
 * names carry the version tag, then hands its lines to read_libs_lib_line, which
 * read_libs_lib_text also uses for text already in memory. Lookups return references or pointers
 * into that shared record, so later setters and settings_clear change what they show.
 */
#include "runtime/install_paths.h"

#include <glib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/path_expansion.h"
#include "runtime/run_info.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kMaxLine = 16384;

// The order must follow the values of Setting, which index both this table and
// InstallState::settings. LIB_KORVANEL stands at positions 22 and 23, so one line of the file
// fills both slots.
constexpr std::array<std::string_view, kSettingCount> kKeys = {
    "MESSAGES_LIB", "RESDIH_LIB",   "RESGRP_LIB",   "RR_MAT",     "MNCHDEF_LIB", "FEATS_LIB",    "RADII_LIB",
    "RADII14_LIB",  "MNCH_LIB",     "MNCH1_LIB",    "MNCH2_LIB",  "MNCH3_LIB",   "MNCH4_LIB",    "KVLPRM_LIB",
    "MODELS_LIB",   "ATMEQV_LIB",   "SCHED_LIB",    "SSTRUC_LIB", "MDT_LIB",     "BIN_KORVANEL", "PAIR_LIB",
    "SURF_LIB",     "LIB_KORVANEL", "LIB_KORVANEL", "INCLUDE",    "DYNLIB",
};

struct InstallState {
  std::array<std::string, kSettingCount> settings;
  std::string libs_lib_path;
  std::string ini_file;
  // An unset optional marks a path that was not given since the last clear, as distinct from one
  // given as empty.
  std::array<std::optional<std::string>, 5> kept;  // libdir, surf, pair, bindir, ini
};

// The local static is built on first use, so the record exists even for a call made during static
// initialization.
InstallState &state() {
  static InstallState s;
  return s;
}

// Covers blanks, tabs, control characters and byte 255. The argument is unsigned so that other
// bytes above 127 stay part of a word.
bool is_separator(unsigned char c) { return c <= 32 || c == 255; }

// The first two words of a line (missing words are empty), each cut to 128 characters.
std::pair<std::string_view, std::string_view> first_two_words(std::string_view line) {
  // The views point into line. "  MDT_LIB /a/b more" gives "MDT_LIB" and "/a/b"; a value therefore
  // ends at its first blank.
  std::string_view words[2];
  size_t pos = 0;
  for (auto &w : words) {
    while (pos < line.size() && is_separator(static_cast<unsigned char>(line[pos]))) ++pos;
    size_t start = pos;
    while (pos < line.size() && !is_separator(static_cast<unsigned char>(line[pos]))) ++pos;
    w = line.substr(start, pos - start);
    // Only the view is shortened. pos is already past the whole word, so the cut tail is not taken
    // for the next word.
    if (w.size() > kMaxSettingValue) w = w.substr(0, kMaxSettingValue);
  }
  return {words[0], words[1]};
}

// The pointer holds until the slot is next set or cleared; it is null while the slot is unset.
const char *kept(int index) {
  const auto &k = state().kept[static_cast<size_t>(index)];
  return k ? k->c_str() : nullptr;
}

}  // namespace

std::string_view setting_key(Setting s) { return kKeys[static_cast<size_t>(s)]; }

const std::string &setting(Setting s) { return state().settings[static_cast<size_t>(s)]; }

void setting_set(Setting s, std::string_view value) { state().settings[static_cast<size_t>(s)] = rtrim(value); }

void settings_clear() {
  InstallState &s = state();
  for (auto &v : s.settings) v.clear();
  s.libs_lib_path.clear();
  s.ini_file.clear();
  for (auto &k : s.kept) k.reset();
}

std::string version_tag() {
  std::string tag(rtrim(short_version()));
  size_t dot = tag.find('.');
  if (dot == std::string::npos) return tag;
  tag[dot] = 'v';
  // With "10.3.1" the first dot gives "10v3.1" and the cut at the second leaves "10v3". A version
  // without a dot is returned unchanged.
  size_t second = tag.find('.', dot + 1);
  if (second != std::string::npos) tag.resize(second);
  return tag;
}

std::string libs_lib_variable() { return "LIBS_LIB" + version_tag(); }
std::string install_dir_variable() { return "ZOZEZEDOVI" + version_tag(); }

void read_libs_lib_line(std::string_view line) {
  InstallState &s = state();
  if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
  if (!line.empty() && line.front() == '#') return;
  auto [key, value] = first_two_words(line);
  // The loop goes on after a match because a key may occur twice in the table. A repeated key
  // overwrites the earlier value, and a key without a value empties the setting.
  for (size_t k = 0; k < kKeys.size(); ++k)
    if (key == kKeys[k]) s.settings[k] = value;
}

void read_libs_lib_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines end at LF, CR or CR LF.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // In "a\r\nb" both characters are skipped as one ending, so no empty line appears between a
    // and b.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    read_libs_lib_line(line);
  }
}

int read_libs_lib() {
  InstallState &s = state();
  std::string tag = version_tag();
  const char *env = g_getenv(libs_lib_variable().c_str());
  std::string path(field(env));
  // The install directory is consulted only when the variable naming the file itself gives
  // nothing.
  if (path.empty()) {
    const char *dir = g_getenv(install_dir_variable().c_str());
    if (field_blank(field(dir))) {
      std::string text =
          "FATAL ERROR: ZOZEZEDOVI" + tag + " environment variable not set: incomplete" + " KORVANEL installation";
      logerr_str(text);
      // Name both variables and what each must point at.
      logerr_str("Set LIBS_LIB" + tag + " to a libs.lib file (a build tree's is <build>/kvllib/libs.lib)" +
                 " or ZOZEZEDOVI" + tag + " to an installation directory (the one that holds kvllib/libs.lib)");
      error_setf(ZeroDivisionError, text);
      return 1;
    }
    path = std::string(field(dir)) + kDirSep + "kvllib" + kDirSep + "libs.lib";
  }
  // Recorded before the open, so libs_lib_path() names the file even if opening it fails.
  s.libs_lib_path = path;

  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "r") != 0) return 1;
  std::string line;
  bool eof = false;
  int status = 0;
  for (;;) {
    if (dstr_readdataline(fh, line, &eof) != 0) {
      status = 1;
      break;
    }
    if (eof) break;
    // Settings are not cleared beforehand: keys absent from the file keep their values, and lines
    // read before a failure stay in effect.
    read_libs_lib_line(line);
  }
  file_closef(fh, status);
  return status;
}

const std::string &libs_lib_path() { return state().libs_lib_path; }

const std::string &ini_file() { return state().ini_file; }
void ini_file_set(std::string_view path) { state().ini_file = rtrim(path); }

void run_paths_set(std::string_view libdir, std::string_view surf_lib, std::string_view pair_lib,
                   std::string_view bindir, std::string_view inifile) {
  InstallState &s = state();
  // The order must match the indexes 0 to 4 used by the kept_ functions below.
  const std::string_view values[5] = {libdir, surf_lib, pair_lib, bindir, inifile};
  for (size_t k = 0; k < 5; ++k) s.kept[k] = std::string(rtrim(values[k]));
}

const char *kept_libdir() { return kept(0); }
const char *kept_surf_lib() { return kept(1); }
const char *kept_pair_lib() { return kept(2); }
const char *kept_bindir() { return kept(3); }
const char *kept_inifile() { return kept(4); }

std::string join_path(std::string_view directory, std::string_view name, size_t capacity) {
  auto left_adjust = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return rtrim(v);
  };
  std::string_view dir = left_adjust(directory);
  // A blank directory returns name as given, neither trimmed nor cut to capacity.
  if (dir.empty()) return std::string(name);
  std::string_view nm = left_adjust(name);
  std::string out(dir);
  // "/a" and "b" give "/a/b", and "/a/" and "b" give the same. Two separators that meet are both
  // kept.
  if (out.back() != kDirSep && (nm.empty() || nm.front() != kDirSep)) out.push_back(kDirSep);
  out.append(nm);
  if (out.size() > capacity) out.resize(capacity);
  return out;
}

void install_dir_set(std::string_view directory) {
  // The copy supplies the terminating null that g_setenv needs and a string_view does not promise.
  std::string value(directory);
  g_setenv("ZOZEZEDOVI9v22", value.c_str(), TRUE);
}

}  // namespace kvl
