// HDF5 outputs when an allocation fails: the exports end with a negative
// result and a MemoryError, no C++ exception crosses HDF5's own frames (its
// callbacks into the library), the file is closed, the record released and
// no partial file is left beside the target.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <hdf5_hl.h>
#include <korvanel/kvl_hdf5.h>
#include <korvanel/kvl_log.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "runtime/support/failing_new.h"

namespace {

using kvltest::t_count;
using kvltest::t_countdown;
namespace fs = std::filesystem;

class Hdf5FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvl_hdf5_failure_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    kvl_log_set(KVL_LOG_ERRORS, 0);
  }
  void TearDown() override {
    kvl_log_set(KVL_LOG_ERRORS, 1);
    fs::remove_all(dir_);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  // A MemoryError of the export (or, with no name, of any step of it).
  static bool memory_error(const char *export_name = nullptr) {
    GError *e = kvl_error_get();
    if (!e) return false;
    const bool said =
        e->code == KVL_ERR_MEMORY &&
        (!export_name || std::string(e->message).find(std::string("in ") + export_name) != std::string::npos);
    g_error_free(e);
    return said;
  }

  static long open_files() { return static_cast<long>(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE)); }

  fs::path dir_;
};

// Writes an output (the sequence-database index) with allocation number
// `fail_at` of the three exports made to throw (0: none).
int write_output(const std::string &target, long fail_at, kvl_file *&rec) {
  const int64_t offsets[2] = {0, 5};
  const int lengths[2] = {5, 6};
  const float resolutions[2] = {1.5f, 2.0f};
  t_countdown = fail_at;
  rec = nullptr;
  kvl_error_clear();
  hid_t f = kvl_hdf_create(target.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, &rec);
  int st = f < 0 ? -1 : 0;
  if (f >= 0) {
    if (kvl_hdf_write_seqdb(f, 2, offsets, lengths, "AAAABBBB", resolutions, "XX", 4) < 0) st = -1;
    if (kvl_hdf_close(f, &rec) < 0) st = -1;
  }
  t_countdown = 0;
  return st;
}

TEST_F(Hdf5FailureTest, AFailedAllocationInCreateOrCloseIsAFailure) {
  const std::string target = (dir_ / "out.h5").string();

  // create: the first allocation throws.
  kvl_file *rec = nullptr;
  t_countdown = 1;
  const hid_t none = kvl_hdf_create(target.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, &rec);
  t_countdown = 0;
  EXPECT_LT(none, 0);
  EXPECT_EQ(rec, nullptr);
  EXPECT_TRUE(memory_error("kvl_hdf_create"));
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(open_files(), 0);

  // close: the first allocation throws; the record is released, the
  // partial file removed and the target never made.
  const hid_t f = kvl_hdf_create(target.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, &rec);
  ASSERT_GE(f, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(files().size(), 1u);  // the partial file
  kvl_error_clear();
  t_countdown = 1;
  const kvl_herr_t st = kvl_hdf_close(f, &rec);
  t_countdown = 0;
  EXPECT_LT(st, 0);
  EXPECT_EQ(rec, nullptr);
  EXPECT_TRUE(memory_error("kvl_hdf_close"));
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(open_files(), 0);
  kvl_error_clear();
}

// Every allocation of a whole write in turn, those of HDF5's callbacks into
// the output driver among them: the write succeeds whole or fails without a
// partial file, an open file or a record left.
TEST_F(Hdf5FailureTest, EveryFailedAllocationOfAWriteEndsCleanly) {
  const std::string target = (dir_ / "out.h5").string();
  kvl_file *rec = nullptr;
  t_count = 0;
  ASSERT_EQ(write_output(target, 0, rec), 0);
  const long total = t_count;
  ASSERT_GT(total, 0);
  fs::remove(target);
  int failed = 0;
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    const int st = write_output(target, n, rec);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(open_files(), 0);
    const std::vector<std::string> left = files();
    if (st < 0) {
      ++failed;
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"out.h5"}) << left.size() << " files";
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"out.h5"});
    }
    fs::remove(target);
  }
  EXPECT_GT(failed, 0);
  kvl_error_clear();
}

// What h5ls lists of a file (recursively), or "unreadable".
std::string h5ls(const std::string &path) {
  const std::string command = "h5ls -r '" + path + "' 2>/dev/null";
  std::FILE *p = ::popen(command.c_str(), "r");
  if (!p) return "unreadable";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  return ::pclose(p) == 0 ? out : "unreadable";
}

// A close with objects the writer left open (a group and a dataset), each
// allocation of it failed in turn, over an old target: the target is the
// old file, or the new one whole (h5ls reads it while the writer lives),
// and a close said as a success replaced it.
TEST_F(Hdf5FailureTest, EveryFailedAllocationOfACloseKeepsAWholeTarget) {
  const std::string target = (dir_ / "out.h5").string();
  auto write = [&](const char *group, long fail_at) {
    kvl_file *rec = nullptr;
    kvl_error_clear();
    const hid_t f = kvl_hdf_create(target.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, &rec);
    EXPECT_GE(f, 0);
    const hid_t g = H5Gcreate2(f, group, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[1] = {4};
    const int values[4] = {1, 2, 3, 4};
    EXPECT_GE(H5LTmake_dataset_int(g, "values", 1, dims, values), 0);
    EXPECT_GE(H5Dopen2(g, "values", H5P_DEFAULT), 0);  // left open too
    t_count = 0;
    t_countdown = fail_at;
    const kvl_herr_t st = kvl_hdf_close(f, &rec);
    t_countdown = 0;
    EXPECT_EQ(rec, nullptr);
    return st;
  };
  ASSERT_EQ(write("old", 0), 0);
  ASSERT_NE(h5ls(target).find("old"), std::string::npos) << h5ls(target);
  ASSERT_EQ(write("old", 0), 0);
  const long total = t_count;
  int failed = 0;
  for (long n = 1; n <= total + 1; ++n) {
    SCOPED_TRACE(n);
    const kvl_herr_t st = write("new", n);
    EXPECT_EQ(open_files(), 0);
    EXPECT_EQ(files(), std::vector<std::string>{"out.h5"});
    const std::string listed = h5ls(target);
    // (a failure after the new file took the target's place leaves it
    // there, whole)
    const bool replaced = listed.find("/new/values") != std::string::npos;
    if (st < 0) {
      ++failed;
      EXPECT_TRUE(memory_error());
      EXPECT_TRUE(replaced || listed.find("/old/values") != std::string::npos) << listed;
    } else {
      EXPECT_TRUE(replaced) << listed;
    }
    if (replaced) {
      ASSERT_EQ(write("old", 0), 0);  // (the old target again)
    }
  }
  EXPECT_GT(failed, 0);
  kvl_error_clear();
}

}  // namespace
