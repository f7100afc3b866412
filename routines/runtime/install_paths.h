// Installation paths: locating and reading libs.lib, the process-wide
// settings it fills, and the kept paths returned by the path getters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl {

// Directory separator of this platform.
constexpr char kDirSep = '/';

// One setting per key of libs.lib; LIB_KORVANEL fills two (first and second copy).
enum class Setting : int {
  MESSAGES_LIB,
  RESDIH_LIB,
  RESGRP_LIB,
  RR_MAT,
  MNCHDEF_LIB,
  FEATS_LIB,
  RADII_LIB,
  RADII14_LIB,
  MNCH_LIB,
  MNCH1_LIB,
  MNCH2_LIB,
  MNCH3_LIB,
  MNCH4_LIB,
  KVLPRM_LIB,
  MODELS_LIB,
  ATMEQV_LIB,
  SCHED_LIB,
  SSTRUC_LIB,
  MDT_LIB,
  BIN_KORVANEL,
  PAIR_LIB,
  SURF_LIB,
  LIB_KORVANEL,   // first copy: library directory as read (path marker ${LIB}, kvl_init_cmdline)
  LIB_KORVANEL2,  // second copy: start-up check and the ini file
  INCLUDE,
  DYNLIB,
};
constexpr int kSettingCount = 26;

// Longest value kept from a libs.lib line.
constexpr size_t kMaxSettingValue = 128;

// The key of a setting as written in libs.lib.
std::string_view setting_key(Setting s);

// Current value of a setting, without trailing blanks ("" when not set).
const std::string &setting(Setting s);
void setting_set(Setting s, std::string_view value);
// Empties every setting, the libs.lib path, the ini file and the kept paths.
void settings_clear();

// The short version with its first "." made "v", cut at a second "." ("9v22").
std::string version_tag();

// Environment variable names built from the version tag.
std::string libs_lib_variable();     // "LIBS_LIB" + tag
std::string install_dir_variable();  // "ZOZEZEDOVI" + tag

// Locates libs.lib through the environment and reads it; returns the status.
int read_libs_lib();
// Reads libs.lib text already in memory into the settings.
void read_libs_lib_text(std::string_view text);
// The path of libs.lib as located by the last read_libs_lib ("" before).
const std::string &libs_lib_path();

// Ini-file setting (the library directory followed by "top.ini").
const std::string &ini_file();
void ini_file_set(std::string_view path);

// Kept copies for the run-path getters, replaced at every kvl_start.
void run_paths_set(std::string_view libdir, std::string_view surf_lib, std::string_view pair_lib,
                   std::string_view bindir, std::string_view inifile);
// Kept paths; nullptr before the first run_paths_set.
const char *kept_libdir();
const char *kept_surf_lib();
const char *kept_pair_lib();
const char *kept_bindir();
const char *kept_inifile();

// The directory joined to a file name, without doubling the separator; a
// blank directory leaves the name as it is. The result is cut to `capacity`.
std::string join_path(std::string_view directory, std::string_view name, size_t capacity = 600);

// Puts the installation directory variable into the process environment.
void install_dir_set(std::string_view directory);

}  // namespace kvl
