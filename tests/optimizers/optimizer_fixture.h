// Shared set-up of the optimiser tests: the real catalogue, an initialised
// library with empty registries, captured log and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "objects/model.h"
#include "objects/registry.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace kvltest {

class OptimizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::reset_registries();
    saved_types_ = kvl::physical_restraint_type_count();
  }
  void TearDown() override { kvl::set_physical_restraint_type_count(saved_types_); }

  // A model whose schedule has `nphys` rows of factors.
  std::unique_ptr<kvl::model> model_with_types(int nphys) {
    kvl::set_physical_restraint_type_count(nphys);
    return kvl::new_model();
  }

  std::string write(const std::string &name, const std::string &text) { return dir_.write(name, text); }
  std::string path(const std::string &name) const { return dir_.path(name); }
  static std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  LogCapture cap;

 private:
  TempDir dir_;
  int saved_types_ = 0;
};

}  // namespace kvltest
