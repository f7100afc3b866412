/*
 * Exercises the HDF5 helpers through their C entry points and those in namespace kvl: dataset
 * sizes, whole and partial reads, appends, the sequence-database datasets, and making, opening and
 * closing files. Many tests start from a file whose "/grid" values encode row and column, so a
 * wrong offset shows in the number read. Failures are judged by the return value, the library's
 * error code and the lines gathered in cap. The file tests follow a record that is filled when a
 * file is made or opened and emptied at its close, which is also when a new file appears under its
 * target name.
 */
#include <gtest/gtest.h>
#include <hdf5.h>
#include <hdf5_hl.h>
#include <korvanel/kvl_hdf5.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/hdf5_io.h"
#include "support/file_limit.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own directory, files of known contents and the captured log. The helpers hand
// back open HDF5 identifiers that the caller has to close; an EXPECT that fails inside them is
// recorded but does not stop the test.
class Hdf5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side apart, which matters because
    // TearDown removes the whole directory.
    dir_ = fs::temp_directory_path() / ("kvl_hdf5_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char *name) const { return (dir_ / name).string(); }

  // A new file holding "/grid" (20 x 30 doubles, value 100 i + j) and an
  // empty extendible unsigned-byte dataset "/residues".
  hid_t make_file(const char *name) {
    hid_t f = H5Fcreate(path(name).c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(f, 0);
    // Row-major, as HDF5 takes a C array: element (i, j) lies at 30 i + j, so index 31 is (1, 1)
    // and holds 101.
    std::vector<double> grid(20 * 30);
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 30; ++j) grid[static_cast<size_t>(i * 30 + j)] = 100.0 * i + j;
    const hsize_t dims[2] = {20, 30};
    hid_t space = H5Screate_simple(2, dims, nullptr);
    hid_t ds = H5Dcreate2(f, "/grid", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, grid.data());
    H5Dclose(ds);
    H5Sclose(space);
    return f;
  }

  // Makes a one-dimensional byte dataset of size 0 that can grow without limit. The caller owns
  // the returned identifier.
  hid_t make_extendible(hid_t f, const char *name) {
    // HDF5 allows an unlimited dimension only with chunked storage. With chunks of 4, an append of
    // 5 bytes already fills one chunk and starts a second, so appends cross chunk borders.
    const hsize_t zero = 0, unlimited = H5S_UNLIMITED, chunk = 4;
    hid_t space = H5Screate_simple(1, &zero, &unlimited);
    hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(plist, 1, &chunk);
    hid_t ds = H5Dcreate2(f, name, H5T_STD_U8LE, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    H5Pclose(plist);
    H5Sclose(space);
    EXPECT_GE(ds, 0);
    return ds;
  }

  // Runs the h5dump tool, an independent reader of what was written. Its error output is merged
  // into the result, so a failed dump explains itself in the test's message; a pipe that cannot be
  // opened gives an empty string.
  static std::string h5dump(const std::string &args) {
    std::string cmd = "h5dump " + args + " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }

  // The lines of `text` without leading blanks, other runs of blanks made single.
  static std::string squeeze(const std::string &text) {
    // A blank is dropped at the start, after a blank and after a newline; the newlines stay.
    // Patterns that span two lines therefore need "\n" with no indentation after it, as in
    // "STRSIZE 6;\nSTRPAD".
    std::string out;
    for (char c : text) {
      if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '\n')) continue;
      out.push_back(c);
    }
    return out;
  }

  // Gathers the log lines for the length of a test. They add up from call to call, so a check on
  // the latest message either clears them first or indexes past the earlier ones.
  kvltest::LogCapture cap;
  fs::path dir_;
};

// Two appends must join into one dataset, and the index datasets must have the expected types on
// disk. The file is closed before h5dump opens it, so that everything is flushed.
TEST_F(Hdf5Test, SequenceDatabaseIndexAndAppendsReadBackWithH5dump) {
  if (std::system("h5dump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "h5dump not installed";
  hid_t f = make_file("db.hdf5");
  hid_t res = make_extendible(f, "/residues");
  kvl_hsize_t size = 0;
  const unsigned char first[5] = {1, 2, 3, 4, 5}, second[3] = {20, 21, 22};
  // The size is passed in as the current extent and comes back advanced by the number appended: 0
  // becomes 5, then 5 becomes 8.
  ASSERT_EQ(kvl_dataset_append_uchar(res, &size, 5, first), 0);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(kvl_dataset_append_uchar(res, &size, 3, second), 0);
  EXPECT_EQ(size, 8u);
  H5Dclose(res);

  // The last offset is above 2147483647, the largest 32-bit signed value, so it reads back right
  // only if offsets stay 64-bit all the way.
  const int64_t offsets[3] = {0, 5, 4000000000LL};
  const int lengths[3] = {5, 3, 1};
  const float resol[3] = {1.5f, -1.0f, 2.25f};
  // The codes are packed without terminators, at the width given as the last argument; shorter
  // ones are padded with a blank, so "1abcA " takes characters 0 to 5 and "2xy_z " 6 to 11.
  const char codes[] = "1abcA 2xy_z 3def_B";  // three codes of 6 characters
  const char types[] = "SXS";
  ASSERT_EQ(kvl_hdf_write_seqdb(f, 3, offsets, lengths, codes, resol, types, 6), 0);
  H5Fclose(f);

  const std::string file = path("db.hdf5");
  std::string out = squeeze(h5dump("-d /residues " + file));
  EXPECT_NE(out.find("DATATYPE H5T_STD_U8LE"), std::string::npos) << out;
  EXPECT_NE(out.find("DATASPACE SIMPLE { ( 8 ) / ( H5S_UNLIMITED ) }"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): 1, 2, 3, 4, 5, 20, 21, 22"), std::string::npos) << out;

  out = squeeze(h5dump("-d /iseqdb -d /nseqdb -d /resoldb " + file));
  EXPECT_NE(out.find("DATATYPE H5T_STD_I64LE"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): 0, 5, 4000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("DATATYPE H5T_STD_I32LE"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): 5, 3, 1"), std::string::npos) << out;
  EXPECT_NE(out.find("DATATYPE H5T_IEEE_F32LE"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): 1.5, -1, 2.25"), std::string::npos) << out;

  out = squeeze(h5dump("-d /codep -d /prottypdb " + file));
  EXPECT_NE(out.find("STRSIZE 6;\nSTRPAD H5T_STR_SPACEPAD;"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): \"1abcA \", \"2xy_z \", \"3def_B\""), std::string::npos) << out;
  EXPECT_NE(out.find("STRSIZE 1;\nSTRPAD H5T_STR_SPACEPAD;"), std::string::npos) << out;
  EXPECT_NE(out.find("(0): \"S\", \"X\", \"S\""), std::string::npos) << out;
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
}

TEST_F(Hdf5Test, EmptySequenceDatabaseWritesNothing) {
  hid_t f = make_file("empty.hdf5");
  // With a count of 0 the arrays may be null: the call succeeds and adds no dataset. A negative
  // count is refused with -1 and leaves the file as it was too.
  EXPECT_EQ(kvl_hdf_write_seqdb(f, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 6), 0);
  H5G_info_t info;
  H5Gget_info(f, &info);
  EXPECT_EQ(info.nlinks, 1u) << "only /grid";
  EXPECT_EQ(kvl_hdf_write_seqdb(f, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 6), -1);
  H5Gget_info(f, &info);
  EXPECT_EQ(info.nlinks, 1u);
  H5Fclose(f);
}

TEST_F(Hdf5Test, DatasetSizesOfPresentAndMissingDatasets) {
  hid_t f = make_file("size.hdf5");
  // The sevens are marks: they show that a missing dataset has its dimensions set to 0 and not
  // merely left alone.
  kvl_hsize_t dims[2] = {7, 7};
  EXPECT_EQ(kvl_dataset_get_ndsize(f, "/grid", 2, dims), 0);
  EXPECT_EQ(dims[0], 20u);
  EXPECT_EQ(dims[1], 30u);
  dims[0] = dims[1] = 7;
  // A missing dataset is no error here. Callers tell it from a present one by the zero sizes, not
  // by the return value.
  EXPECT_EQ(kvl_dataset_get_ndsize(f, "/absent", 2, dims), 0);
  EXPECT_EQ(dims[0], 0u);
  EXPECT_EQ(dims[1], 0u);
  EXPECT_TRUE(cap.lines.empty());
  // The same name without its leading slash does fail. The TRY pair only keeps HDF5 from printing
  // its error stack meanwhile.
  H5E_BEGIN_TRY { EXPECT_LT(kvl_dataset_get_ndsize(f, "absent", 2, dims), 0); }
  H5E_END_TRY;
  EXPECT_TRUE(cap.lines.empty()) << "HDF5 failures are left to the caller";

  // Asking for rank 1 of a rank 2 dataset fails before a second dimension could be written to a
  // caller's shorter array, and this time the helper logs the error itself.
  EXPECT_EQ(kvl_dataset_get_ndsize(f, "/grid", 1, dims), -1);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0],
            "get_datase_E> Corrupt datafile - dimensions of dataset /grid are incorrect (was expecting 1, got 2)\n");
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  H5Fclose(f);
}

TEST_F(Hdf5Test, NestedDatasetsAreFoundByTheirPath) {
  hid_t f = make_file("nested.hdf5");
  hid_t g = H5Gcreate2(f, "/lib", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hsize_t n = 4;
  const int vals[4] = {1, 2, 3, 4};
  H5LTmake_dataset(g, "counts", 1, &n, H5T_NATIVE_INT, vals);
  H5Gclose(g);
  kvl_hsize_t dims[1] = {0};
  // The path is followed through the group; when the group exists but its last part does not, the
  // answer is again success with size 0.
  EXPECT_EQ(kvl_dataset_get_ndsize(f, "/lib/counts", 1, dims), 0);
  EXPECT_EQ(dims[0], 4u);
  EXPECT_EQ(kvl_dataset_get_ndsize(f, "/lib/none", 1, dims), 0);
  EXPECT_EQ(dims[0], 0u);
  H5Fclose(f);
}

TEST_F(Hdf5Test, WholeReadsCheckEveryDimension) {
  hid_t f = make_file("read.hdf5");
  // Sized for the wrong shape, 20 x 31, so that a read which went ahead in spite of the mismatch
  // would still stay within the buffer and show as a changed buf[1].
  std::vector<double> buf(20 * 31, -1.0);
  const kvl_hsize_t wrong[2] = {20, 31};
  EXPECT_EQ(kvl_dataset_read_double(f, "/grid", 2, wrong, buf.data()), -1);
  EXPECT_EQ(buf[1], -1.0) << "buffer untouched";
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "kvl_datase_E> Corrupt datafile - dimensions of dataset /grid are incorrect\n");
  // 600 is the number of elements of the 20 x 30 grid, so this shows that the rank is compared and
  // not just the total.
  const kvl_hsize_t rank1[1] = {600};
  EXPECT_EQ(kvl_dataset_read_double(f, "/grid", 1, rank1, buf.data()), -1);

  const kvl_hsize_t right[2] = {20, 30};
  std::vector<float> fbuf(600);
  ASSERT_EQ(kvl_dataset_read_float(f, "/grid", 2, right, fbuf.data()), 0);
  // The stored doubles are converted to the type asked for. Index 31 is row 1, column 1: 100 + 1.
  EXPECT_EQ(fbuf[31], 101.0f);
  std::vector<int> ibuf(600);
  ASSERT_EQ(kvl_dataset_read_int(f, "/grid", 2, right, ibuf.data()), 0);
  // The last element, row 19 and column 29: 1900 + 29.
  EXPECT_EQ(ibuf[599], 1929);
  std::vector<int64_t> lbuf(600);
  ASSERT_EQ(kvl_dataset_read_int64(f, "/grid", 2, right, lbuf.data()), 0);
  EXPECT_EQ(lbuf[30], 100);
  std::vector<signed char> cbuf(600);
  // Much of the grid does not fit a signed char, yet the read as a whole succeeds; only element 5,
  // whose value does fit, is compared.
  ASSERT_EQ(kvl_dataset_read_char(f, "/grid", 2, right, cbuf.data()), 0);
  EXPECT_EQ(cbuf[5], 5);
  H5Fclose(f);
}

// A stored type that cannot be what the reader asks for is refused before
// the read: numbers read as numbers of any size up to 8 bytes, text as text.
TEST_F(Hdf5Test, ReadsCheckTheStoredType) {
  hid_t f = make_file("types.hdf5");
  const hsize_t n = 3;
  hid_t text = H5Tcopy(H5T_C_S1);
  // Strings of 100000 bytes against an output buffer of 3 x 40 bytes make the two string types
  // differ greatly in size.
  H5Tset_size(text, 100000);
  std::vector<char> words(3 * 100000, 'x');
  ASSERT_GE(H5LTmake_dataset(f, "/words", 1, &n, text, words.data()), 0);
  H5Tclose(text);
  const int counts[3] = {1, 2, 3};
  ASSERT_GE(H5LTmake_dataset(f, "/counts", 1, &n, H5T_NATIVE_INT, counts), 0);
  hid_t narrow = kvl::hdf_text_type(40);
  std::vector<char> out(3 * 40);
  struct Case {
    const char *name;
    hid_t type;
    const char *said;
  } cases[] = {
      {"/words", narrow, "Dataset /words holds string values of 100000 bytes, not string values"},
      {"/counts", narrow, "Dataset /counts holds integer values of 4 bytes, not string values"},
      {"/words", H5T_NATIVE_INT, "Dataset /words holds string values of 100000 bytes, not number values"},
  };
  // Both ways of reading, the whole dataset and a part of it, must refuse with the same message.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    // Cleared before each call, or the message of an earlier one would satisfy the check.
    cap.lines.clear();
    const kvl_hsize_t all = 3;
    EXPECT_EQ(kvl_dataset_read(f, c.name, 1, &all, c.type, out.data()), -1);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_TRUE(cap.contains(c.said)) << cap.text();
    const kvl_hsize_t first = 0, one = 1;
    cap.lines.clear();
    EXPECT_EQ(kvl_dataset_read_offset(f, c.name, 1, &first, &one, c.type, out.data()), -1);
    EXPECT_TRUE(cap.contains(c.said)) << cap.text();
  }
  // Integers read as doubles are the allowed case: both are numbers, so HDF5 converts them.
  double values[3] = {};
  const kvl_hsize_t all = 3;
  EXPECT_EQ(kvl_dataset_read(f, "/counts", 1, &all, H5T_NATIVE_DOUBLE, values), 0);
  EXPECT_EQ(values[2], 3.0);
  H5Tclose(narrow);
  H5Fclose(f);
}

TEST_F(Hdf5Test, HyperslabReads) {
  hid_t f = make_file("slab.hdf5");
  // Start and count for each dimension: rows 3 and 4, columns 10 to 12. The result is packed row
  // by row, so 310 to 312 are followed by 410 to 412.
  const kvl_hsize_t off[2] = {3, 10}, cnt[2] = {2, 3};
  double buf[6] = {};
  ASSERT_EQ(kvl_dataset_read_offset(f, "/grid", 2, off, cnt, H5T_NATIVE_DOUBLE, buf), 0);
  EXPECT_EQ(std::vector<double>(buf, buf + 6), (std::vector<double>{310, 311, 312, 410, 411, 412}));

  // Outside the dataset: HDF5 refuses the read.
  const kvl_hsize_t far[2] = {19, 29}, two[2] = {2, 2};
  // Starting at (19, 29) with 2 x 2 elements would need row 20 and column 30, one past the end in
  // both dimensions.
  H5E_BEGIN_TRY { EXPECT_LT(kvl_dataset_read_offset(f, "/grid", 2, far, two, H5T_NATIVE_DOUBLE, buf), 0); }
  H5E_END_TRY;
  // Unlike the size query, a read of a missing dataset is an error.
  H5E_BEGIN_TRY { EXPECT_EQ(kvl_dataset_read_offset(f, "/nothing", 2, off, cnt, H5T_NATIVE_DOUBLE, buf), -1); }
  H5E_END_TRY;
  // A rank below the dataset's would have the selection read past the caller's arrays.
  const kvl_hsize_t off1[1] = {0}, cnt1[1] = {2};
  EXPECT_EQ(kvl_dataset_read_offset(f, "/grid", 1, off1, cnt1, H5T_NATIVE_DOUBLE, buf), -1);
  EXPECT_TRUE(cap.contains("Corrupt datafile - dimensions of dataset /grid are incorrect"));
  H5Fclose(f);
}

// The size a caller passes must agree with the dataset's real extent; otherwise an append could
// overwrite stored elements or leave a gap.
TEST_F(Hdf5Test, AppendRefusesAStaleSize) {
  hid_t f = make_file("append.hdf5");
  hid_t ds = make_extendible(f, "/residues");
  kvl_hsize_t size = 0;
  const unsigned char data[4] = {9, 8, 7, 6};
  ASSERT_EQ(kvl_dataset_append_uchar(ds, &size, 4, data), 0);
  kvl_hsize_t stale = 1;
  // The dataset holds 4 elements but the caller claims 1. The append is refused and the caller's
  // size is not advanced.
  EXPECT_EQ(kvl_dataset_append_uchar(ds, &stale, 2, data), -1);
  EXPECT_EQ(stale, 1u);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  // Appending nothing succeeds, even with a null data pointer, and the size stays 4.
  EXPECT_EQ(kvl_dataset_append_uchar(ds, &size, 0, nullptr), 0);
  EXPECT_EQ(size, 4u);
  H5Dclose(ds);

  unsigned char back[4] = {};
  const kvl_hsize_t n[1] = {4};
  // The refused append would have replaced the elements at 1 and 2, so the old values prove that
  // it wrote nothing.
  ASSERT_EQ(kvl_dataset_read(f, "/residues", 1, n, H5T_NATIVE_UCHAR, back), 0);
  EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{9, 8, 7, 6}));

  // A two-dimensional dataset cannot be appended to.
  hid_t grid = H5Dopen2(f, "/grid", H5P_DEFAULT);
  // 20 is the true first dimension of the grid, so the size agrees and the refusal comes from the
  // rank.
  kvl_hsize_t gsize = 20;
  EXPECT_EQ(kvl_dataset_append(grid, &gsize, 1, H5T_NATIVE_UCHAR, data), -1);
  EXPECT_EQ(gsize, 20u);
  H5Dclose(grid);
  H5Fclose(f);
}

// Appends that hit a file-size limit fail with the system's reason; the
// close then completes whatever the writer asks (keep or give up), leaves
// no identifier open (HDF5's shutdown crashed on one) and keeps the old file.
TEST_F(Hdf5Test, AFailedWriteLeavesNothingOpenAndTheOldFileKept) {
  const std::string target = path("limited.hdf5");
  for (const bool keep : {false, true}) {
    {
      // The old file stands at the target before each run. Its text is compared at the end to show
      // that the failed output did not replace it.
      std::FILE *old = std::fopen(target.c_str(), "w");
      ASSERT_TRUE(old);
      std::fputs("old\n", old);
      std::fclose(old);
    }
    // The lambda's result is what run.status holds: 0 for the expected course, and 2 to 5 tell
    // which step went otherwise.
    const kvltest::LimitedRun run = kvltest::run_with_file_limit(64 * 1024, [&] {
      kvl::HdfFileRecord rec;
      const hid_t f = kvl::hdf_create(target, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, rec);
      if (f < 0) return 2;
      // Never closed here on purpose: hdf_close has to deal with this dataset as well, and the
      // object count below would find it.
      const hid_t ds = make_extendible(f, "/residues");
      const std::vector<unsigned char> block(16384, 7);
      hsize_t size = 0;
      bool failed = false;
      // 64 blocks of 16384 bytes make 1 MiB against a limit of 64 KiB, so an append must fail well
      // before the loop runs out.
      for (int k = 0; k < 64 && !failed; ++k)
        failed = kvl::dataset_append(ds, size, block.size(), H5T_NATIVE_UCHAR, block.data()) < 0;
      if (!failed) return 3;
      // Called before the close, so that the message carries the system's reason for the failed
      // write.
      kvl::hdf_report_write_failure(target);
      const herr_t closed = kvl::hdf_close(f, rec, keep);
      // The close must report the failure even when asked to keep the file; a success here would
      // tell the writer that the output is complete.
      if (closed >= 0) return 4;
      return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == 0 ? 0 : 5;
    });
    EXPECT_EQ(run.status, 0) << keep << " " << run.message;
    EXPECT_NE(run.message.find("Cannot write file " + target + ": File too large"), std::string::npos) << run.message;
    std::FILE *now = std::fopen(target.c_str(), "r");
    ASSERT_TRUE(now);
    char text[8] = {};
    // At most 7 of the 8 bytes are read, so the zeroed array stays terminated for the string
    // comparison.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, now), 4u);
    std::fclose(now);
    EXPECT_STREQ(text, "old\n");
  }
}

TEST_F(Hdf5Test, ErrorStackBecomesTheLastError) {
  // With an empty error stack there is nothing to quote, so the handler falls back on its generic
  // text.
  H5Eclear2(H5E_DEFAULT);
  kvl_hdf_handle_error();
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "hdf5err____E> Generic error in HDF5 library\n");
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);

  hid_t f = make_file("err.hdf5");
  // Only the printing is switched off; the failed open still leaves its entries on the stack. The
  // handler has to run before another HDF5 call clears them.
  H5E_BEGIN_TRY { EXPECT_LT(H5Dopen2(f, "/missing", H5P_DEFAULT), 0); }
  H5E_END_TRY;
  kvl_hdf_handle_error();
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[1], "hdf5err____E> unable to open dataset\n");
  H5Fclose(f);
}

TEST_F(Hdf5Test, OpenCreateAndCloseKeepTheRecord) {
  kvl::HdfFileRecord rec;
  const std::string p = path("made.hdf5");
  // Trailing blanks are kept in given_path but dropped from the target, so the file on disk is
  // named without them.
  hid_t f = kvl::hdf_create(p + "  ", H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, rec);
  ASSERT_GE(f, 0);
  EXPECT_EQ(rec.mode, "w");
  EXPECT_EQ(rec.given_path, p + "  ");
  // A new file beside the target, renamed onto it at close.
  EXPECT_EQ(rec.target, p);
  EXPECT_TRUE(rec.partial);
  EXPECT_EQ(std::filesystem::path(rec.opened_path).parent_path(), std::filesystem::path(p).parent_path());
  EXPECT_TRUE(std::filesystem::exists(rec.opened_path));
  EXPECT_FALSE(std::filesystem::exists(p));
  // Copied now because the close empties the record, and the partial file's name is needed to
  // check that it is gone.
  const std::string made = rec.opened_path;
  EXPECT_EQ(kvl::hdf_close(f, rec), 0);
  EXPECT_TRUE(rec.given_path.empty());
  EXPECT_TRUE(std::filesystem::exists(p));
  EXPECT_FALSE(std::filesystem::exists(made));

  // The record's mode follows the access flag: "w" for a created file, "w+" for read and write,
  // "r" for read only.
  f = kvl::hdf_open(p, H5F_ACC_RDWR, H5P_DEFAULT, rec);
  ASSERT_GE(f, 0);
  EXPECT_EQ(rec.mode, "w+");
  EXPECT_EQ(kvl::hdf_close(f, rec), 0);
  f = kvl::hdf_open(p, H5F_ACC_RDONLY, H5P_DEFAULT, rec);
  ASSERT_GE(f, 0);
  EXPECT_EQ(rec.mode, "r");
  EXPECT_EQ(kvl::hdf_close(f, rec), 0);

  // A failed open must leave no paths behind in the record, which here was used by the files
  // before it.
  H5E_BEGIN_TRY { f = kvl::hdf_open(path("none.hdf5"), H5F_ACC_RDONLY, H5P_DEFAULT, rec); }
  H5E_END_TRY;
  EXPECT_LT(f, 0);
  EXPECT_TRUE(rec.given_path.empty());
  EXPECT_TRUE(rec.opened_path.empty());
}

TEST_F(Hdf5Test, CompressedFilesAreWrittenAndReadThroughTemporaryCopies) {
  kvltest::LogCapture cap;
  // Temporary copies go into the test's own directory, so that one left behind would show in the
  // listings below.
  setenv("KORVANEL_TMPDIR", dir_.c_str(), 1);
  const std::string gz = path("db.h5.gz");
  kvl_file *rec = nullptr;
  hid_t f = kvl_hdf_create(gz.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, &rec);
  ASSERT_GE(f, 0);
  ASSERT_NE(rec, nullptr);
  const int values[4] = {3, 1, 4, 1};
  const hsize_t n = 4;
  ASSERT_GE(H5LTmake_dataset_int(f, "/v", 1, &n, values), 0);
  ASSERT_EQ(kvl_hdf_close(f, &rec), 0);
  EXPECT_EQ(rec, nullptr);

  // The target is a gzip file and no temporary copy is left.
  std::vector<fs::path> left;
  // The whole directory is compared, so both a stray temporary copy and a missing target fail the
  // test.
  for (const auto &e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"db.h5.gz"});
  std::FILE *raw = std::fopen(gz.c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  unsigned char magic[2] = {0, 0};
  ASSERT_EQ(std::fread(magic, 1, 2, raw), 2u);
  std::fclose(raw);
  // The two identification bytes that begin every gzip file.
  EXPECT_EQ(magic[0], 0x1f);
  EXPECT_EQ(magic[1], 0x8b);

  // Reading takes the reverse way: HDF5 works on an unpacked copy, which must be gone again after
  // the close.
  hid_t g = kvl_hdf_open(gz.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT, &rec);
  ASSERT_GE(g, 0);
  int back[4] = {0, 0, 0, 0};
  ASSERT_GE(kvl_dataset_read_int(g, "/v", 1, &n, back), 0);
  EXPECT_EQ(std::vector<int>(back, back + 4), std::vector<int>(values, values + 4));
  ASSERT_EQ(kvl_hdf_close(g, &rec), 0);
  left.clear();
  for (const auto &e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"db.h5.gz"});
  unsetenv("KORVANEL_TMPDIR");
}

TEST_F(Hdf5Test, OpeningAMissingFileGivesNoRecord) {
  kvltest::LogCapture cap;
  // Switches off HDF5's automatic error printing from here on, not just for the call below.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // Starts as a non-null pointer that is no record, so that a null afterwards shows the failed
  // open wrote it. It is never dereferenced here.
  kvl_file *rec = reinterpret_cast<kvl_file *>(&cap);
  EXPECT_LT(kvl_hdf_open(path("absent.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT, &rec), 0);
  EXPECT_EQ(rec, nullptr);
}

TEST_F(Hdf5Test, VersionMismatchIsAnErrorNotAnAbort) {
  // The numbers come from the headers this test was compiled with, which must match the library it
  // is linked to.
  EXPECT_EQ(kvl::hdf_version_check(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE), 0);
  EXPECT_TRUE(cap.lines.empty());
  // Stands for headers of another version; this holds as long as the linked library is not itself
  // 1.8.20.
  EXPECT_EQ(kvl::hdf_version_check(1, 8, 20), -1);
  EXPECT_TRUE(cap.contains("kvl_hdf_op_E> HDF5 library version 1.8.20 does not match"));
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
}

}  // namespace
