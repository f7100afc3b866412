/*
 * Checks the library's start from a temporary installation: which paths are read from libs.lib,
 * how they are completed, and how failures are reported. Each test runs with a small libs.lib and
 * message catalogue written by the fixture, and changes one of them or the environment before
 * calling the start functions. Start-up state and settings belong to the whole process, so the
 * fixture clears them before and after each test. Cases that end the process run in a child, whose
 * exit code and standard error output are compared.
 */
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/install_paths.h"
#include "runtime/log.h"
#include "startup/startup.h"
#include "support/capi.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

using kvltest::take;

using ::testing::ExitedWithCode;

// The catalogue holds just the two messages these tests look for: 576 for a missing library
// directory and 578 for the starting note, where "@S1" is filled with the program's name.
const char *kCatalogue = R"(576 KorvanelError "LIB_KORVANEL is not set"
578 Note "Starting@S1"
)";

// A temporary installation named by LIBS_LIB9v22, and the start-up state as
// at load time.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_ = tmp_ + "/messages.lib";
    ASSERT_TRUE(g_file_set_contents(catalogue_.c_str(), kCatalogue, -1, nullptr));
    libs_lib_ = tmp_ + "/libs.lib";
    write_libs_lib(
        "LIB_KORVANEL /inst/kvllib\nBIN_KORVANEL /inst/bin\nINCLUDE /inst/include\n"
        "DYNLIB /inst/lib\nSURF_LIB /inst/kvllib/surf.lib\nPAIR_LIB /inst/kvllib/pair.lib\n");
    // The variable names libs.lib directly. The installation variable is removed, so a value from
    // the user's own environment cannot take part.
    g_setenv("LIBS_LIB9v22", libs_lib_.c_str(), TRUE);
    g_unsetenv("ZOZEZEDOVI9v22");
    // libs.lib is read once per process, so without this reset a test would still see the paths of
    // the one before it.
    kvl::startup_reset();
    kvl::settings_clear();
  }
  void TearDown() override {
    kvl::startup_reset();
    kvl::settings_clear();
  }

  // libs.lib with the catalogue line first and the data libraries that
  // every start loads.
  void write_libs_lib(const std::string &lines) {
    // The data libraries come from the source tree, because a start really loads them, while the
    // installation paths in the given lines need not exist.
    std::string text = "MESSAGES_LIB " + catalogue_ + "\n" + lines;
    for (const char *key : {"KVLPRM", "MDT", "ATMEQV", "FEATS"}) {
      std::string file = key;
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (char &c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      text += std::string(key) + "_LIB " KVL_SOURCE_DIR "/kvllib/" + file + ".lib\n";
    }
    ASSERT_TRUE(g_file_set_contents(libs_lib_.c_str(), text.c_str(), -1, nullptr));
  }

  kvltest::EnvGuard libs_lib_var_{"LIBS_LIB9v22", std::nullopt};
  kvltest::EnvGuard install_var_{"ZOZEZEDOVI9v22", std::nullopt};
  // Must stay above tmp_, catalogue_ and libs_lib_: members are initialised in order of
  // declaration, and tmp_ refers to this object's directory name.
  kvltest::TempDir scratch_;
  const std::string &tmp_ = scratch_.dir();
  std::string catalogue_, libs_lib_;
  kvltest::LogCapture cap;
};

// Death tests can match only what the child writes to standard error, so they send the log there
// through this function.
void to_stderr(void *, const char *text) { fprintf(stderr, "%s\n", text); }

TEST_F(StartupTest, InitCmdlineThenStartCompletesPathsOnce) {
  char *libdir = nullptr, *platdir = nullptr;
  // Starts at -1, a value that is neither success nor failure here, so a call that forgets to set
  // the status is noticed.
  int status = -1;
  kvl_init_cmdline(2, &libdir, &platdir, &status);
  ASSERT_EQ(status, 0) << cap.text();
  EXPECT_EQ(take(libdir), "/inst/kvllib");
  // The platform's folder name is added to the DYNLIB entry, giving /inst/lib/x86_64-linux from
  // /inst/lib.
  EXPECT_EQ(take(platdir), "/inst/lib/x86_64-linux");
  // The command-line step hands out the paths without starting the library, so the library's own
  // path is still unset.
  EXPECT_EQ(kvl_libdir_get(), nullptr);
  EXPECT_FALSE(kvl::is_initialised());

  // libs.lib is read once per process: a later change is not seen.
  write_libs_lib("LIB_KORVANEL /changed\n");
  kvl_start(&status);
  ASSERT_EQ(status, 0) << cap.text();
  EXPECT_TRUE(kvl::is_initialised());
  // The start completes the library and binary directories with a separator, so file names can be
  // appended directly, as for top.ini. The include and dynamic library directories stay without
  // one.
  EXPECT_STREQ(kvl_libdir_get(), "/inst/kvllib/");
  EXPECT_EQ(take(kvl_bindir_get()), "/inst/bin/");
  EXPECT_EQ(take(kvl_inifil_get()), "/inst/kvllib/top.ini");
  EXPECT_EQ(take(kvl_incdir_get()), "/inst/include");
  EXPECT_EQ(take(kvl_dynlibdir_get()), "/inst/lib/x86_64-linux");
  const char *surf = nullptr, *pair = nullptr;
  kvl_ga341libs_get(&surf, &pair);
  EXPECT_STREQ(surf, "/inst/kvllib/surf.lib");
  EXPECT_STREQ(pair, "/inst/kvllib/pair.lib");
}

TEST_F(StartupTest, RepeatedStartDoesNotDoubleSeparators) {
  write_libs_lib("LIB_KORVANEL /inst/kvllib/\nBIN_KORVANEL /inst/bin\n");
  int status = -1;
  // The separator is added only where it is missing. The library path already has one in libs.lib,
  // and the binary path has one after the first round.
  for (int k = 0; k < 3; ++k) {
    kvl_start(&status);
    ASSERT_EQ(status, 0) << cap.text();
  }
  EXPECT_STREQ(kvl_libdir_get(), "/inst/kvllib/");
  EXPECT_EQ(take(kvl_bindir_get()), "/inst/bin/");
  EXPECT_EQ(take(kvl_inifil_get()), "/inst/kvllib/top.ini");
}

TEST_F(StartupTest, MissingBinDirectoryBecomesSeparator) {
  write_libs_lib("LIB_KORVANEL /inst/kvllib\n");
  int status = -1;
  kvl_start(&status);
  ASSERT_EQ(status, 0);
  // With no BIN_KORVANEL entry the directory is empty, and adding the separator leaves "/".
  EXPECT_EQ(take(kvl_bindir_get()), "/");
}

TEST_F(StartupTest, StartWritesNote578WithProgramName) {
  // Notes have to be switched on first, otherwise message 578 would not reach the captured log.
  kvl_log_set(KVL_LOG_NOTES, 1);
  int status = -1;
  kvl_start(&status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(cap.contains("read_li_578_> Starting kvl")) << cap.text();
}

TEST_F(StartupTest, MissingLibraryDirectoryIsMessage576) {
  write_libs_lib("BIN_KORVANEL /inst/bin\n");
  int status = -1;
  // The result comes back both as the return value and through the pointer, and the two must
  // agree.
  EXPECT_EQ(kvl_start(&status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(kvl::is_initialised());
  EXPECT_TRUE(cap.contains("read_li_576E> LIB_KORVANEL is not set")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_EQ(kvl_libdir_get(), nullptr);
}

TEST_F(StartupTest, MissingCatalogueFailsBothEntries) {
  write_libs_lib("LIB_KORVANEL /inst/kvllib\n");
  ASSERT_EQ(g_remove(catalogue_.c_str()), 0);
  // Old values show that a failing call sets both outputs to null. Their addresses are kept apart
  // because the call overwrites the pointers without freeing the strings.
  char *libdir = g_strdup("stale"), *platdir = g_strdup("stale");
  char *old_lib = libdir, *old_plat = platdir;
  int status = -1;
  kvl_init_cmdline(2, &libdir, &platdir, &status);
  g_free(old_lib);
  g_free(old_plat);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(libdir, nullptr);
  EXPECT_EQ(platdir, nullptr);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_TRUE(cap.contains("Cannot open file " + catalogue_)) << cap.text();
}

TEST_F(StartupTest, NoInstallationFailsStart) {
  // Without a named libs.lib the start turns to the installation variable, which is unset too, and
  // the message names that one.
  g_unsetenv("LIBS_LIB9v22");
  int status = -1;
  EXPECT_EQ(kvl_start(&status), 1);
  EXPECT_FALSE(kvl::is_initialised());
  EXPECT_TRUE(cap.contains("FATAL ERROR: ZOZEZEDOVI9v22 environment variable not set")) << cap.text();
}

TEST_F(StartupTest, EmbeddedFlag) {
  EXPECT_EQ(kvl_embedded_get(), 0);
  kvl_embedded_set(1);
  EXPECT_EQ(kvl_embedded_get(), 1);
  // The two hooks around a top-level run must leave the flag as the embedding program set it.
  kvl_top_pre();
  kvl_top_post();
  EXPECT_EQ(kvl_embedded_get(), 1);
}

using StartupDeathTest = StartupTest;

// The child's exit codes show how far it came: 3 if the first start did not fail, 4 if the second
// one returned. The expected code 1 comes from the library ending the process.
TEST_F(StartupDeathTest, FailedInitialisationIsNotRetried) {
  // The first start fails without an installation; the second skips the
  // one-time steps, so no catalogue is read and message 576 is undefined.
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvltest::load_catalogue("");
        g_unsetenv("LIBS_LIB9v22");
        int status = 0;
        kvl_start(&status);
        if (status != 1) std::exit(3);
        g_setenv("LIBS_LIB9v22", libs_lib_.c_str(), TRUE);
        kvl_start(&status);
        std::exit(4);
      },
      ExitedWithCode(1), "msg_level out of range(.|\n)*ABNORMAL TERMINATION");
}

TEST_F(StartupDeathTest, TooFewArgumentsWriteUsage) {
  // The script name is the second argument, so both 0 and 1 are too few. The library then writes
  // the usage and exits with 1; the exit with 4 is reached only if the call returns.
  for (int argc : {0, 1}) {
    EXPECT_EXIT(
        {
          kvl_log_function_set(to_stderr, nullptr, nullptr);
          char *libdir = nullptr;
          char *platdir = nullptr;
          int status = 0;
          kvl_init_cmdline(argc, &libdir, &platdir, &status);
          std::exit(4);
        },
        ExitedWithCode(1), "^usage: kvl9\\.22 script \\[\\.\\.\\.\\]\n\n$")
        << argc;
  }
}

TEST_F(StartupDeathTest, EndExitsWithZeroAfterFailures) {
  // The end call does not pass on the earlier failure: it writes the CPU time as its last line and
  // exits with 0. No exit follows it in the block because it does not return.
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        g_unsetenv("LIBS_LIB9v22");
        int status = 0;
        kvl_start(&status);
        kvl_end();
      },
      ExitedWithCode(0), "Total CPU time \\[seconds\\] +: +[0-9]+\\.[0-9][0-9]\n$");
}

}  // namespace
