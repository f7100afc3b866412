#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <type_traits>

#include "support/mapped_libraries.h"

namespace {

bool hdf5_mapped() { return kvltest::library_mapped("libhdf5"); }

// Runs first in its process (ctest runs every test alone): the library
// starts without HDF5 and loads it at the first HDF5 call.
TEST(Hdf5Capi, HdfLibrariesAreLoadedOnFirstUse) {
  int status = 0;
  kvl_start(&status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(hdf5_mapped());
  kvl_hsize_t dims[1] = {5};
  EXPECT_LT(kvl_dataset_get_ndsize(-1, "/grid", 1, dims), 0);
  EXPECT_TRUE(hdf5_mapped());
  kvl_error_clear();
}

TEST(Hdf5Capi, IdentifiersAreSixtyFourBit) {
  static_assert(sizeof(kvl_hid_t) == 8 && std::is_signed_v<kvl_hid_t>);
  static_assert(sizeof(kvl_hsize_t) == 8 && std::is_unsigned_v<kvl_hsize_t>);
}

TEST(Hdf5Capi, FailuresOnABadIdentifierAreReportedByTheCaller) {
  kvl_error_clear();
  kvl_hsize_t dims[1] = {5};
  // An identifier that does not exist, beyond 32 bits.
  const kvl_hid_t bad = (static_cast<kvl_hid_t>(1) << 40) + 3;
  EXPECT_LT(kvl_dataset_get_ndsize(bad, "/grid", 1, dims), 0);
  EXPECT_LT(kvl_dataset_get_ndsize(bad, "grid", 1, dims), 0);
  EXPECT_EQ(dims[0], 5u);
  EXPECT_EQ(kvl_error_get(), nullptr);
  kvl_hdf_handle_error();
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_KORVANEL);
  EXPECT_EQ(std::string(e->message).rfind("hdf5err____E> ", 0), 0u) << e->message;
  g_error_free(e);
  kvl_error_clear();
  EXPECT_EQ(kvl_hdf_write_seqdb(bad, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
}

}  // namespace
