/*
 * Tests how a coordinate file is found from a code or name. The search combines directories, name
 * prefixes and extensions, also looks for compressed files and tries a subdirectory taken from the
 * code, and the first match wins. The tests lay out files under a temporary directory and compare
 * the returned path, which leaves out the compression suffix, or read the captured error text when
 * nothing is found.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_test_support.h"
#include "runtime/file_search.h"
#include "runtime/log.h"
#include "support/log_capture.h"

namespace {

class SearchTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
  // Members are built in order of declaration: d1 and d2 need tmp, and dirs needs both.
  std::string d1 = tmp.path("d1");
  std::string d2 = tmp.path("d2");
  kvl::StringList dirs{d1, d2};
};

TEST_F(SearchTest, CompressedFileInTwoLetterSubdirectoryOfSecondDirectory) {
  tmp.write("d1/other.pdb", "x");
  tmp.write("d2/ab/pdb1abc.ent.gz", "x");
  auto found = kvl::pdb_filename_get("1abc", dirs);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, d2 + "/ab/pdb1abc.ent");
  // A leftover value shows that the path is overwritten on success; a failed search empties it.
  std::string path = "stale";
  EXPECT_EQ(kvl::pdb_filenamef(dirs, "1abc", path), 0);
  EXPECT_EQ(path, d2 + "/ab/pdb1abc.ent");
  EXPECT_TRUE(cap.lines.empty());
}

TEST_F(SearchTest, CandidateOrder) {
  tmp.write("d1/1abc", "x");
  tmp.write("d1/1abc.atm", "x");
  tmp.write("d1/ab/1abc", "x");
  EXPECT_EQ(kvl::pdb_filename_get("1abc", dirs).value_or(""), d1 + "/1abc");  // empty extension first
  // The compressed file in the second directory still wins, so the prefix changes last, after
  // directories and extensions.
  tmp.write("d2/1xyz.pdb.bz2", "x");
  tmp.write("d1/pdb1xyz.pdb", "x");
  // Every candidate of the name comes before any with the "pdb" prefix.
  EXPECT_EQ(kvl::pdb_filename_get("1xyz", dirs).value_or(""), d2 + "/1xyz.pdb");
}

TEST_F(SearchTest, DirectoriesAreNotFiles) {
  tmp.write("d1/1abc/placeholder", "x");  // a directory named like the code
  tmp.write("d2/1abc.pdb", "x");
  EXPECT_EQ(kvl::pdb_filename_get("1abc", dirs).value_or(""), d2 + "/1abc.pdb");
  // A blank name would otherwise find the first directory itself.
  EXPECT_FALSE(kvl::pdb_filename_get("", dirs));
}

TEST_F(SearchTest, ExistingNameIsReturnedUnchanged) {
  std::string name = tmp.write("direct.cif.xz", "x");
  // Cuts off .xz, leaving a name that exists on disk in compressed form alone.
  name.resize(name.size() - 3);
  EXPECT_EQ(kvl::file_exists_z_path(name, {}, {}).value_or(""), name);
  EXPECT_EQ(kvl::fullfn(name, dirs, {".pdb"}).value_or(""), name);
}

TEST_F(SearchTest, SubdirectoryOnlyForADigitWithTwoFollowingCharacters) {
  tmp.write("d1/bc/abc.pdb", "x");   // "abc" has no digit: no subdirectory tried
  tmp.write("d1/x1/ab1x.pdb", "x");  // "ab1x": one character after the digit
  EXPECT_FALSE(kvl::file_exists_z_path("abc", dirs, kvl::coordinate_extensions()));
  EXPECT_FALSE(kvl::file_exists_z_path("ab1x", dirs, kvl::coordinate_extensions()));
  // The digit 1 is followed by x1, which names the subdirectory, as ab does for 1abc.
  tmp.write("d1/x1/ab1x1.pdb", "x");
  EXPECT_EQ(kvl::file_exists_z_path("ab1x1", dirs, kvl::coordinate_extensions()).value_or(""), d1 + "/x1/ab1x1.pdb");
}

TEST_F(SearchTest, FailuresListWhatWasTried) {
  EXPECT_FALSE(kvl::fullfn("nothing", dirs, {".pdb", ".ent"}));
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_EQ(cap.lines.back(), "kvl_fullfn_E> File not found: nothing\n              Directories: " + d1 + ";" + d2 +
                                  "\n              Extensions : .pdb;.ent\n              Prefixes   : nothing, pdb\n");
  std::string path = "stale";
  // An empty directory list still reports the full message, with nothing after Directories.
  EXPECT_EQ(kvl::pdb_filenamef({}, "9zzz", path), 1);
  EXPECT_EQ(path, "");
  EXPECT_EQ(cap.lines.back(),
            "pdbnam_____E> Filename for PDB code not found: 9zzz\n              Directories: \n              "
            "Extensions : ;.atm;.pdb;.ent;.cif;.crd\n              (Also tried prepending 'pdb', looking for .Z, .gz, "
            ".bz2, .7z, .xz,\n              and trying PDB-style subdirectories - e.g. ab for pdb1abc.ent)\n");
}

TEST_F(SearchTest, RelativeDirectoriesAndEmptyEntries) {
  kvltest::ChdirGuard cd(tmp.dir());
  tmp.write("d2/pdb2xyz.ent.Z", "x");
  // The code 2xyz must be found through d2, given without a slash, and the result has one slash
  // before the file name.
  EXPECT_EQ(kvl::pdb_filename_get("2xyz", {"", "d1/", "d2"}).value_or(""), "d2/pdb2xyz.ent");
  EXPECT_EQ(kvl::string_list(nullptr).size(), 0u);
  const char *list[] = {"a", "b", nullptr};
  EXPECT_EQ(kvl::string_list(list), (kvl::StringList{"a", "b"}));
}

}  // namespace
