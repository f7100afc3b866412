// The statistical-table exports through the public header.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// Tests share one table and one library held by value, so both are initialised before each test
// and deallocated after it. The libraries are freed last. An alignment or settings object made
// inside a test is not covered here and must be freed by that test.
class MdtCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_mdt_init(&table);
    kvl_mdt_library_init(&lib);
  }
  void TearDown() override {
    kvl_mdt_dealloc(&table);
    kvl_mdt_library_dealloc(&lib);
    kvl_libraries_free(libs);
  }

  // A two-entry alignment of sequences only.
  kvl_alignment *two_sequences() {
    // Goes through a temporary PIR file because the reader takes an open file, not text. The
    // caller owns the returned alignment.
    kvl_alignment *aln = kvl_alignment_new(nullptr);
    kvl_io_data *io = kvl_io_data_new();
    gchar *path = nullptr;
    const char *text = ">P1;a\nsequence:::::::::\nACDEF*\n>P1;b\nsequence:::::::::\nAC-EF*\n";
    // The descriptor is closed at once because the text is then written by path; path itself is
    // allocated by GLib and ends with g_free.
    const int fd = g_file_open_tmp("kvlmdt-XXXXXX.ali", &path, nullptr);
    EXPECT_GE(fd, 0);
    close_fd(fd);
    EXPECT_TRUE(g_file_set_contents(path, text, -1, nullptr));
    kvl_file *fh = kvl_file_open(path, "r");
    int eof = 0, status = -1, error = 0;
    // Codes pass as one flat block of two entries, two characters each, padded with a blank and
    // without terminators. The two 2s after the address describe its shape.
    const char codes[2][2] = {{'a', ' '}, {'b', ' '}};
    kvl_alignment_read(aln, io, libs, &codes[0][0], 2, 2, nullptr, 0, 0, fh, 0, "PIR", &eof, 0, &status);
    EXPECT_EQ(status, 0);
    kvl_file_close(fh, &error);
    std::remove(path);
    g_free(path);
    kvl_io_data_free(io);
    return aln;
  }
  static void close_fd(int fd) {
    if (fd >= 0) {
      GError *e = nullptr;
      g_close(fd, &e);
      if (e) g_error_free(e);
    }
  }

  kvl_libraries *libs = nullptr;
  kvl_mdt table{};
  kvl_mdt_library lib{};
};

TEST_F(MdtCapi, RecordsStartEmptyAndGrow) {
  EXPECT_EQ(table.nfeat, 0);
  EXPECT_EQ(table.features, nullptr);
  EXPECT_EQ(table.bin_type, 1);
  EXPECT_EQ(kvl_mdt_bin_get_size(&table), 4);
  EXPECT_EQ(kvl_mdt_nfeat_set(&table, 1), 1);
  EXPECT_EQ(table.nfeat_alloc, 6);
  EXPECT_EQ(table.features[0].istart, 0);
  kvl_mdt_nelems_set(&table, 5);
  EXPECT_EQ(table.nelems, 5);
  EXPECT_GE(table.nelems_alloc, 5);
  // Negative counts are refused and change nothing.
  EXPECT_EQ(kvl_mdt_nfeat_set(&table, -2), 1);
  // This setter returns nothing, so the refusal shows only in the unchanged count and the error
  // code.
  kvl_mdt_nelems_set(&table, -1);
  EXPECT_EQ(table.nelems, 5);
  EXPECT_EQ(kvltest::last_error_code(), 7);
  // Indexed by bin type: 1 to 8 have a size in bytes, while 0 and 9 lie outside the range and give
  // 0.
  const int sizes[] = {0, 4, 8, 4, 4, 2, 2, 1, 1, 0};
  for (int type = 0; type <= 9; ++type) {
    table.bin_type = type;
    EXPECT_EQ(kvl_mdt_bin_get_size(&table), sizes[type]) << type;
  }
}

TEST_F(MdtCapi, VariadicRegistration) {
  // The dependency list has no count and ends at the first value that is not positive: 1, 4, 0
  // gives two dependencies, and the lone -1 below gives none.
  kvl_mdt_libfeature_register(&lib, 5, "MY FEATURE", 9, 3, 1, 2, 1, 4, 0);
  kvl_mdt_libfeature_register(&lib, 2, "OTHER", 12, 1, 0, 0, -1);
  // Registering 5 first makes the library five long; adding 2 later leaves that length, and
  // unregistered slots such as 1 keep a null name.
  ASSERT_EQ(lib.nfeat, 5);
  const kvl_mdt_libfeature &f = lib.features[4];
  EXPECT_STREQ(f.name, "MY FEATURE");
  EXPECT_EQ(f.aux_flag, 1);
  ASSERT_EQ(f.ndeps, 2);
  EXPECT_EQ(f.deps[0], 1);
  EXPECT_EQ(f.deps[1], 4);
  EXPECT_EQ(lib.features[1].ndeps, 0);
  EXPECT_EQ(lib.features[0].name, nullptr);
  kvl_mdt_libfeature_nbins_set(&lib.features[4], 3);
  EXPECT_EQ(lib.features[4].nbins, 3);
  EXPECT_EQ(lib.features[4].bins[2].symbol, nullptr);
}

TEST_F(MdtCapi, SetupCheckClassifiesOrRefuses) {
  int ierr = -1;
  kvl_mdt_setup_check(&table, &lib, &ierr);
  EXPECT_EQ(ierr, 1);  // no features
  EXPECT_EQ(kvltest::last_error_code(), 13);

  kvl_mdt_libfeature_register(&lib, 1, "A", 9, 1, 1, 0, 0);
  kvl_mdt_libfeature_register(&lib, 2, "B", 9, 2, 1, 0, 1, 13, 0);
  kvl_mdt_libfeature_nbins_set(&lib.features[0], 3);
  kvl_mdt_libfeature_nbins_set(&lib.features[1], 4);
  kvl_mdt_nfeat_set(&table, 2);
  table.features[0].ifeat = 1;
  table.features[1].ifeat = 2;
  // The cell count must cover the product of the bin counts, 3 x 4 = 12, so 11 is refused and 12
  // accepted.
  kvl_mdt_nelems_set(&table, 11);  // one cell short of 3 x 4
  kvl_mdt_setup_check(&table, &lib, &ierr);
  EXPECT_EQ(ierr, 1);
  kvl_mdt_nelems_set(&table, 12);
  kvl_mdt_setup_check(&table, &lib, &ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(table.features[0].nbins, 3);
  // The last feature varies fastest: its stride is 1, and the first feature steps over its 4 bins.
  EXPECT_EQ(table.features[0].stride, 4);
  EXPECT_EQ(table.features[1].stride, 1);
  EXPECT_EQ(table.nprot, 2);
  // Dependency k sets readin[k - 1], so B's list of 1 and 13 marks elements 0 and 12.
  EXPECT_EQ(table.readin[0], 1);
  EXPECT_EQ(table.readin[12], 1);
  EXPECT_EQ(table.readin[1], 0);
}

TEST_F(MdtCapi, GetdataAndPrecalcOnSequences) {
  kvl_alignment *aln = two_sequences();
  kvl_mdt_libfeature_register(&lib, 1, "A", 9, 1, 1, 0, 0);
  kvl_mdt_libfeature_nbins_set(&lib.features[0], 2);
  kvl_mdt_nfeat_set(&table, 1);
  table.features[0].ifeat = 1;
  kvl_mdt_nelems_set(&table, 2);
  int ierr = -1, count = -1;
  kvl_mdt_setup_check(&table, &lib, &ierr);
  ASSERT_EQ(ierr, 0);
  // No structure asked for: every entry counts.
  kvl_mdt_getdata(&table, &count, aln, 6.0f, 0, 1, 1, nullptr, libs, &ierr);
  EXPECT_EQ(ierr, 1);  // missing input settings
  kvl_io_data *io = kvl_io_data_new();
  kvl_mdt_getdata(&table, &count, aln, 6.0f, 0, 1, 1, io, libs, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(count, 2);
  kvl_mdt_precalc(&table, &lib, aln, libs, &ierr);
  EXPECT_EQ(ierr, 0);
  // The library holds one feature, so index 9 must be caught before it is used to look up an
  // entry.
  table.features[0].ifeat = 9;  // outside the library
  kvl_mdt_precalc(&table, &lib, aln, libs, &ierr);
  EXPECT_EQ(ierr, 1);
  kvl_io_data_free(io);
  kvl_alignment_free(aln);
}

}  // namespace
