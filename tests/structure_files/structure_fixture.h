// Shared set-up of the structure-file tests: a started library with the
// real message catalogue and captured log, scratch files, and a libraries
// object filled from the shipped residue-type library.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objects/libraries.h"
#include "objects/registry.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace kvltest {

inline const std::string kShippedRestyp = KVL_SOURCE_DIR "/kvllib/restyp.lib";

class StructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::reset_registries();
  }

  // Writes a scratch file and returns its path.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = scratch_.dir() + "/" + name;
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    return path;
  }

  // Reads a residue-type library into the libraries object; returns the status.
  int read_restyp(kvl::libraries &libs, const std::string &path) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    int status = kvl::read_restyp_lib(fh, libs);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }

  // A libraries object holding the shipped residue types.
  std::unique_ptr<kvl::libraries> shipped_libraries() {
    std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
    EXPECT_EQ(read_restyp(*libs, kShippedRestyp), 0) << cap.text();
    return libs;
  }

  // True when the log holds numbered message `number` (any routine).
  bool logged(int number) const {
    return cap.contains("_" + std::to_string(number) + "E>") || cap.contains("_" + std::to_string(number) + "W>");
  }

  LogCapture cap;
  TempDir scratch_;
};

}  // namespace kvltest
