/*
 * Checks how the library finds its libs.lib file and turns the text into settings. The path comes
 * from one environment variable or, failing that, from an installation directory named by another;
 * the parsed values land in settings shared by the whole process. The tests set the variables,
 * call the reader and then look at the settings, the path chosen and the logged errors. Because
 * that state outlives a test, the fixture clears the settings before and after and guards both
 * variables.
 */
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/install_paths.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

using kvl::Setting;

// Keeps the two installation variables and the settings as they were.
class InstallPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { kvl::settings_clear(); }
  void TearDown() override { kvl::settings_clear(); }

  // Writes a file below the scratch directory, making its parent directories first, and returns
  // the full path. The length -1 tells GLib to take the text up to its terminating zero.
  std::string write_file(const std::string &relative, const std::string &text) {
    std::string path = tmp_ + "/" + relative;
    char *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    return path;
  }

  kvltest::EnvGuard libs_lib_var_{"LIBS_LIB9v22", std::nullopt};
  kvltest::EnvGuard install_var_{"ZOZEZEDOVI9v22", std::nullopt};
  // Must stay above tmp_, which refers into it: members are initialised in the order of their
  // declaration.
  kvltest::TempDir scratch_;
  const std::string &tmp_ = scratch_.dir();
  kvltest::LogCapture cap;
};

TEST_F(InstallPathsTest, VersionTagAndVariableNames) {
  EXPECT_EQ(kvl::version_tag(), "9v22");
  EXPECT_EQ(kvl::libs_lib_variable(), "LIBS_LIB9v22");
  EXPECT_EQ(kvl::install_dir_variable(), "ZOZEZEDOVI9v22");
}

// Rules the cases pin down: blanks, tabs and other control bytes, as well as 0xff, separate words;
// a line counts only if its first word is the whole key in the same case; the second word is the
// value and the rest is ignored. A carriage return ends a line like a newline does, a later line
// replaces an earlier one, and a value is cut at 128 characters.
TEST_F(InstallPathsTest, LineRules) {
  struct Case {
    std::string text;
    Setting setting;
    std::string expected;
  } cases[] = {
      {"RESGRP_LIB /a/resgrp.lib\n", Setting::RESGRP_LIB, "/a/resgrp.lib"},
      {"# RESGRP_LIB /commented\n", Setting::RESGRP_LIB, ""},
      {" \t RESGRP_LIB\t\t/tabbed   \n", Setting::RESGRP_LIB, "/tabbed"},
      {"RESGRP_LIB\x01/ctl\xff/next\n", Setting::RESGRP_LIB, "/ctl"},
      {"RESGRP_LIB /second third\n", Setting::RESGRP_LIB, "/second"},
      {"resgrp_lib /lower\n", Setting::RESGRP_LIB, ""},
      {"RESGRP_LIBX /longer-key\n", Setting::RESGRP_LIB, ""},
      {"RESGRP_LIB /first\nRESGRP_LIB /last\n", Setting::RESGRP_LIB, "/last"},
      {"RESGRP_LIB\n", Setting::RESGRP_LIB, ""},
      {"RESGRP_LIB /crlf\r\nRR_MAT /m\r\n", Setting::RESGRP_LIB, "/crlf"},
      {"RR_MAT /cr-only\rRESGRP_LIB /after-cr", Setting::RESGRP_LIB, "/after-cr"},
      {"\n\nUNKNOWN x\nMNCH4_LIB /m4\n", Setting::MNCH4_LIB, "/m4"},
      {"RESGRP_LIB " + std::string(200, 'x') + "\n", Setting::RESGRP_LIB, std::string(128, 'x')},
  };
  for (const auto &c : cases) {
    // Without this, a case that expects an empty setting, such as the commented line, would still
    // see "/a/resgrp.lib" from the case before it.
    kvl::settings_clear();
    kvl::read_libs_lib_text(c.text);
    EXPECT_EQ(kvl::setting(c.setting), c.expected) << c.text;
  }
}

TEST_F(InstallPathsTest, OneLibraryLineFillsBothCopiesAndEveryKeyIsKnown) {
  std::string text;
  // Gives each setting its own index as value, /v0, /v1 and so on, so that a key stored in the
  // wrong place is noticed.
  for (int k = 0; k < kvl::kSettingCount; ++k) {
    auto s = static_cast<Setting>(k);
    text += std::string(kvl::setting_key(s)) + " /v" + std::to_string(k) + "\n";
  }
  kvl::read_libs_lib_text(text);
  for (int k = 0; k < kvl::kSettingCount; ++k) {
    auto s = static_cast<Setting>(k);
    // These two share one key, so the first does not keep the value of its own index; they are
    // checked after the loop.
    if (s == Setting::LIB_KORVANEL || s == Setting::LIB_KORVANEL2) continue;
    EXPECT_EQ(kvl::setting(s), "/v" + std::to_string(k)) << kvl::setting_key(s);
  }
  // The last LIB_KORVANEL line (index of the second copy) fills both.
  std::string lib = "/v" + std::to_string(static_cast<int>(Setting::LIB_KORVANEL2));
  EXPECT_EQ(kvl::setting(Setting::LIB_KORVANEL), lib);
  EXPECT_EQ(kvl::setting(Setting::LIB_KORVANEL2), lib);
}

TEST_F(InstallPathsTest, LibsLibVariableWinsOverInstallDirectory) {
  // Both files exist and differ in their value, so the setting shows which of them was read.
  std::string path = write_file("elsewhere/libs.lib", "RESGRP_LIB /from-variable\n");
  write_file("kvllib/libs.lib", "RESGRP_LIB /from-install-dir\n");
  g_setenv("LIBS_LIB9v22", path.c_str(), TRUE);
  g_setenv("ZOZEZEDOVI9v22", tmp_.c_str(), TRUE);
  EXPECT_EQ(kvl::read_libs_lib(), 0);
  EXPECT_EQ(kvl::setting(Setting::RESGRP_LIB), "/from-variable");
  EXPECT_EQ(kvl::libs_lib_path(), path);
}

TEST_F(InstallPathsTest, InstallDirectoryLocatesKvllibLibsLib) {
  write_file("kvllib/libs.lib", "# installation\nRESGRP_LIB /from-install-dir\n");
  g_unsetenv("LIBS_LIB9v22");
  // The trailing blanks must be dropped before /kvllib/libs.lib is added, or the path would not
  // exist.
  g_setenv("ZOZEZEDOVI9v22", (tmp_ + "   ").c_str(), TRUE);
  EXPECT_EQ(kvl::read_libs_lib(), 0);
  EXPECT_EQ(kvl::libs_lib_path(), tmp_ + "/kvllib/libs.lib");
  EXPECT_EQ(kvl::setting(Setting::RESGRP_LIB), "/from-install-dir");
}

TEST_F(InstallPathsTest, EmptyLibsLibVariableFallsBackToInstallDirectory) {
  write_file("kvllib/libs.lib", "RESGRP_LIB /fallback\n");
  // A variable that holds only blanks counts as not set.
  g_setenv("LIBS_LIB9v22", "  ", TRUE);
  g_setenv("ZOZEZEDOVI9v22", tmp_.c_str(), TRUE);
  EXPECT_EQ(kvl::read_libs_lib(), 0);
  EXPECT_EQ(kvl::setting(Setting::RESGRP_LIB), "/fallback");
}

TEST_F(InstallPathsTest, NoInstallationIsAnErrorWithCodeZero) {
  g_unsetenv("LIBS_LIB9v22");
  g_unsetenv("ZOZEZEDOVI9v22");
  // With neither variable set the reader returns 1 and logs two lines, but only the first becomes
  // the error message, and the error code stays 0.
  EXPECT_EQ(kvl::read_libs_lib(), 1);
  const std::string text = "FATAL ERROR: ZOZEZEDOVI9v22 environment variable not set: incomplete KORVANEL installation";
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0], text);
  EXPECT_EQ(cap.lines[1],
            "Set LIBS_LIB9v22 to a libs.lib file (a build tree's is <build>/kvllib/libs.lib) or ZOZEZEDOVI9v22 to "
            "an installation directory (the one that holds kvllib/libs.lib)");
  EXPECT_EQ(kvl::error_code(), 0);
  EXPECT_EQ(kvl::error_message(), text);
}

TEST_F(InstallPathsTest, MissingFileIsAnOpenError) {
  std::string path = tmp_ + "/absent/libs.lib";
  // A path named by the variable is used as it is, so the error quotes that path with the system's
  // reason. The message ends in a newline.
  g_setenv("LIBS_LIB9v22", path.c_str(), TRUE);
  EXPECT_EQ(kvl::read_libs_lib(), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_EQ(kvl::error_message(), "openf______E> Cannot open file " + path + ": No such file or directory\n");
  EXPECT_TRUE(cap.contains("openf______E> Cannot open file " + path));
}

// Blanks around both parts are trimmed and one slash is put between them. A name with a leading
// slash is still placed below the directory. With an empty directory the name is returned
// untouched, blanks included.
TEST_F(InstallPathsTest, JoinPath) {
  struct Case {
    const char *dir, *name, *expected;
  } cases[] = {
      {"/d", "n.top", "/d/n.top"}, {"/d/", "n.top", "/d/n.top"}, {"/d", "/abs/n", "/d/abs/n"},
      {"   ", "n.top", "n.top"},   {"  /d  ", "  n  ", "/d/n"},  {"", "  keep  ", "  keep  "},
  };
  for (const auto &c : cases) EXPECT_EQ(kvl::join_path(c.dir, c.name), c.expected) << c.dir << "|" << c.name;
  // The last argument limits the length of the result: /dir/name cut to 6 characters is /dir/n.
  EXPECT_EQ(kvl::join_path("/dir", "name", 6), "/dir/n");
}

TEST_F(InstallPathsTest, InstallDirSetPutsFixedVariable) {
  // The directory is passed on through the environment, where read_libs_lib would look for it; the
  // guard in the fixture covers the change.
  kvl_install_dir_set("/opt/korvanel");
  EXPECT_STREQ(g_getenv("ZOZEZEDOVI9v22"), "/opt/korvanel");
  EXPECT_EQ(kvl_debug_get(), 0);
}

}  // namespace
