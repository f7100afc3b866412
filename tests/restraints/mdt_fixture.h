// Set-up of the MDT table tests: an empty table and feature library, the
// real message catalogue and the captured log; unit bins of library
// features and tables of a given shape.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "restraints/mdt_tables.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"

namespace kvltest {

class MdtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::mdt_init(table);
    kvl::mdt_library_init(lib);
  }
  void TearDown() override {
    kvl::mdt_dealloc(table);
    kvl::mdt_library_dealloc(lib);
  }

  // Library feature k gets n bins, bin j the range [j - 1, j).
  void unit_bins(int k, int n) {
    kvl::mdt_libfeature_nbins_setf(lib, k, n);
    for (int j = 1; j <= n; ++j)
      kvl::mdt_libfeature_set_range(lib, k, j, static_cast<float>(j - 1), static_cast<float>(j));
  }

  // Features (library number, {istart, iend}) in table order and `cells`
  // cells, cell i holding i - 1.
  void shape(std::initializer_list<std::pair<int, std::pair<int, int>>> features, int cells) {
    kvl::mdt_nfeat_setf(table, static_cast<int>(features.size()));
    int i = 0;
    for (const auto &[k, range] : features) {
      ++i;
      kvl::mdt_feature_set_libindex(table, i, k);
      kvl::mdt_feature_set_range(table, i, range.first, range.second);
    }
    kvl::mdt_nelems_setf(table, cells);
    for (int c = 1; c <= cells; ++c) kvl::mdt_set_value(table, c, c - 1);
  }

  kvl::mdt table{};
  kvl::mdt_library lib{};
  LogCapture cap;
};

}  // namespace kvltest
