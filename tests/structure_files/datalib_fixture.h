// A libraries object filled from a copy of the shipped data set: every data
// library path points at the shipped file unless a test replaces that file
// by an edited copy. The paths are restored afterwards.
#pragma once

#include <array>
#include <string>

#include "parameter_libraries/library_loading.h"
#include "runtime/install_paths.h"
#include "structure_fixture.h"

namespace kvltest {

inline std::string shipped(const std::string &name) { return KVL_SOURCE_DIR "/kvllib/" + name; }

class DataLibTest : public StructureTest {
 protected:
  static constexpr std::array<std::pair<kvl::Setting, const char *>, 11> kFiles{{
      {kvl::Setting::RESGRP_LIB, "resgrp.lib"},
      {kvl::Setting::SSTRUC_LIB, "sstruc.lib"},
      {kvl::Setting::RESDIH_LIB, "resdih.lib"},
      {kvl::Setting::RADII_LIB, "radii.lib"},
      {kvl::Setting::RADII14_LIB, "radii14.lib"},
      {kvl::Setting::MNCHDEF_LIB, "mnchdef.lib"},
      {kvl::Setting::MNCH_LIB, "mnch.lib"},
      {kvl::Setting::MNCH1_LIB, "mnch1.lib"},
      {kvl::Setting::MNCH2_LIB, "mnch2.lib"},
      {kvl::Setting::MNCH3_LIB, "mnch3.lib"},
      {kvl::Setting::RR_MAT, "grantham.dist.mat"},
  }};

  void SetUp() override {
    StructureTest::SetUp();
    for (size_t k = 0; k < kFiles.size(); ++k) saved_[k] = kvl::setting(kFiles[k].first);
    use_shipped_files();
  }
  // Every path back to the shipped file.
  void use_shipped_files() {
    for (const auto &[s, name] : kFiles) kvl::setting_set(s, shipped(name));
  }
  void TearDown() override {
    for (size_t k = 0; k < kFiles.size(); ++k) kvl::setting_set(kFiles[k].first, saved_[k]);
  }

  // Points the setting at a scratch file with the given text.
  void replace(kvl::Setting s, const std::string &text) { kvl::setting_set(s, write("edited.lib", text)); }
  // The shipped file's text.
  static std::string text_of(const std::string &name) { return TempDir::read_file(shipped(name)); }

  // Reads the whole data set into libs; returns the status.
  int read_all(kvl::libraries &libs) {
    kvl::FileHandle *fh = kvl::file_open(kShippedRestyp, "r");
    EXPECT_NE(fh, nullptr);
    const int status = kvl::read_all_libs(libs, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }

 private:
  std::array<std::string, kFiles.size()> saved_;
};

// The text with the first occurrence of `from` replaced by `to`.
inline std::string edited(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("edit target not found: " + from);
  return text.replace(at, from.size(), to);
}

}  // namespace kvltest
