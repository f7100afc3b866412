/*
 * Stores sequence databases as HDF5 files, reads them back and checks both the bytes on disk and
 * the chains that come out. Some helpers build a file directly through the HDF5 library, so a test
 * can give it datasets that contradict each other; others reopen a file and report its names,
 * lengths and types. The tests read such files, or files written whole or by conversion, into the
 * fixture's database, which keeps the file open, and then fetch chains through windows that load a
 * run at a time. A window therefore needs a successful read first, and goes back to the same
 * database afterwards.
 */
#include <gtest/gtest.h>
#include <hdf5.h>
#include <hdf5_hl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "profiles/sequence_db_file.h"
#include "profiles_fixture.h"

namespace {

using kvltest::chain;
using kvltest::five_chains;
using kvltest::kFivePir;
using kvltest::SequenceDbTest;

// The datasets of a binary database file, written as given.
struct file_datasets {
  // The defaults describe three chains lying end to end. Starts count from 1, and each is the
  // previous start plus the previous length: 1, 1 + 3 = 4, 4 + 2 = 6. The last chain ends at 6 + 4
  // - 1 = 9, the size of seqdb, so a test that changes one vector breaks exactly that agreement.
  std::vector<int64_t> iseqdb = {1, 4, 6};
  std::vector<int32_t> nseqdb = {3, 2, 4};
  std::vector<float> resoldb = {1.5f, -1.0f, 2.0f};
  std::vector<std::string> prottypdb = {"X", "S", "S"};
  std::vector<std::string> codep = {"c1", "c2", "c3"};
  std::vector<uint8_t> seqdb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Datasets to leave out, spelled with the leading slash because make_file compares whole names.
  std::vector<std::string> omit;
};

// Joins the values into one block of fixed-width elements, so "c1" at width 40 takes 38 blanks
// after it. No value may be longer than the width, as the subtraction is unsigned. The function
// returns void because ASSERT_GE needs that; a failure leaves this helper, not the calling test.
void put_text(hid_t file, const char *name, size_t width, const std::vector<std::string> &values) {
  std::string buffer;
  for (const std::string &v : values) buffer += v + std::string(width - v.size(), ' ');
  hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, width);
  // Space padding lets a code fill all 40 characters; a null-terminated type would need the last
  // one for its end mark.
  H5Tset_strpad(t, H5T_STR_SPACEPAD);
  const hsize_t n = values.size();
  ASSERT_GE(H5LTmake_dataset(file, name, 1, &n, t, buffer.data()), 0);
  H5Tclose(t);
}

// The type must describe T as it lies in memory: HDF5 gets a bare pointer and trusts the type
// given with it.
template <class T>
void put(hid_t file, const char *name, hid_t type, const std::vector<T> &values) {
  const hsize_t n = values.size();
  ASSERT_GE(H5LTmake_dataset(file, name, 1, &n, type, values.data()), 0);
}

// Replaces a file already at the path, so loops can reuse one name, and returns the path so that
// the call can stand inside a read.
std::string make_file(const std::string &path, const file_datasets &s) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  EXPECT_GE(file, 0);
  auto wanted = [&](const std::string &name) { return std::find(s.omit.begin(), s.omit.end(), name) == s.omit.end(); };
  if (wanted("/iseqdb")) put(file, "/iseqdb", H5T_NATIVE_INT64, s.iseqdb);
  if (wanted("/nseqdb")) put(file, "/nseqdb", H5T_NATIVE_INT32, s.nseqdb);
  if (wanted("/resoldb")) put(file, "/resoldb", H5T_NATIVE_FLOAT, s.resoldb);
  if (wanted("/prottypdb")) put_text(file, "/prottypdb", 1, s.prottypdb);
  if (wanted("/codep")) put_text(file, "/codep", 40, s.codep);
  if (wanted("/seqdb")) put(file, "/seqdb", H5T_NATIVE_UCHAR, s.seqdb);
  H5Fclose(file);
  return path;
}

// Names of the objects in the file's root group.
std::vector<std::string> datasets(const std::string &path) {
  std::vector<std::string> names;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  EXPECT_GE(file, 0);
  // Links come in increasing order of name and without the leading slash, so callers compare with
  // alphabetical lists. The vector travels through the untyped pointer, and returning 0 keeps the
  // iteration going.
  H5Literate(
      file, H5_INDEX_NAME, H5_ITER_INC, nullptr,
      [](hid_t, const char *name, const H5L_info_t *, void *out) -> herr_t {
        static_cast<std::vector<std::string> *>(out)->push_back(name);
        return 0;
      },
      &names);
  H5Fclose(file);
  return names;
}

// Length and layout of a dataset.
struct dataset_info {
  // The initial values double as answers: chunk stays 0 for a dataset that is not chunked, and
  // sign stays H5T_SGN_ERROR for a type that is not an integer.
  hsize_t length = 0;
  H5D_layout_t layout = H5D_LAYOUT_ERROR;
  hsize_t chunk = 0;
  H5T_class_t type_class = H5T_NO_CLASS;
  size_t type_size = 0;
  H5T_sign_t sign = H5T_SGN_ERROR;
};

dataset_info info(const std::string &path, const char *name) {
  dataset_info r;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  hid_t d = H5Dopen2(file, name, H5P_DEFAULT);
  hid_t space = H5Dget_space(d), plist = H5Dget_create_plist(d), type = H5Dget_type(d);
  // Writes one length per dimension into a single variable, so the dataset must have rank 1.
  H5Sget_simple_extent_dims(space, &r.length, nullptr);
  r.layout = H5Pget_layout(plist);
  if (r.layout == H5D_CHUNKED) H5Pget_chunk(plist, 1, &r.chunk);
  r.type_class = H5Tget_class(type);
  r.type_size = H5Tget_size(type);
  if (r.type_class == H5T_INTEGER) r.sign = H5Tget_sign(type);
  H5Tclose(type);
  H5Pclose(plist);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(file);
  return r;
}

class BinaryDbTest : public SequenceDbTest {
 protected:
  // The five chains as a binary file written whole.
  std::string five_binary() {
    // The database still holds the PIR text when this helper returns; a test has to read the
    // returned path before it checks anything about binary databases.
    EXPECT_EQ(read(kFivePir), 0);
    const std::string out = scratch.path("five.hdf5");
    EXPECT_EQ(kvl::write_sequence_db(scratch.path("unused"), out, "BINARY", *db, 1, *libs), 0) << cap.text();
    return out;
  }
};

TEST_F(BinaryDbTest, WholeWriteReadsBackThroughAnyWindowSize) {
  const std::string path = five_binary();
  EXPECT_EQ(datasets(path), (std::vector<std::string>{"codep", "iseqdb", "nseqdb", "prottypdb", "resoldb", "seqdb"}));
  EXPECT_EQ(info(path, "/seqdb").layout, H5D_CONTIGUOUS);
  ASSERT_EQ(read(path, "BINARY"), 0) << cap.text();
  // A binary read loads no window of its own. It keeps the file open instead, and chains are
  // fetched from it on demand.
  EXPECT_EQ(db->window, nullptr);
  EXPECT_NE(db->hdf_file, nullptr);
  EXPECT_EQ(db->nres, 30);
  // The sizes cover a load for each chain, runs that do not divide five evenly, and a window
  // larger than the database.
  for (int size : {1, 2, 3, 100}) EXPECT_EQ(chains(size), five_chains()) << size;
}

TEST_F(BinaryDbTest, ConvertedFileHasTheSixDatasetsAndTheirTypes) {
  const std::string out = scratch.path("five-converted.hdf5");
  ASSERT_EQ(convert(kFivePir, out), 0) << cap.text();
  // The conversion leaves no chains in memory, so the checks below depend on the file alone.
  EXPECT_EQ(db->nchn, 0);
  // Starts take 8 bytes and lengths 4. Residues are unsigned bytes, and H5T_SGN_ERROR marks the
  // types for which info asks no sign.
  struct {
    const char *name;
    H5T_class_t type_class;
    size_t size;
    H5T_sign_t sign;
    hsize_t length;
  } expected[] = {
      {"/seqdb", H5T_INTEGER, 1, H5T_SGN_NONE, 30},    {"/iseqdb", H5T_INTEGER, 8, H5T_SGN_2, 5},
      {"/nseqdb", H5T_INTEGER, 4, H5T_SGN_2, 5},       {"/resoldb", H5T_FLOAT, 4, H5T_SGN_ERROR, 5},
      {"/prottypdb", H5T_STRING, 1, H5T_SGN_ERROR, 5}, {"/codep", H5T_STRING, 40, H5T_SGN_ERROR, 5},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.name);
    const dataset_info d = info(out, e.name);
    EXPECT_EQ(d.type_class, e.type_class);
    EXPECT_EQ(d.type_size, e.size);
    EXPECT_EQ(d.sign, e.sign);
    EXPECT_EQ(d.length, e.length);
  }
  const dataset_info seqdb = info(out, "/seqdb");
  // A whole write gives a contiguous dataset, a conversion a chunked one, the only HDF5 layout
  // that can be extended as data arrive.
  EXPECT_EQ(seqdb.layout, H5D_CHUNKED);
  // Chunks no larger than the input (301 bytes here), at most 1 MB.
  EXPECT_EQ(seqdb.chunk, 301u);
  ASSERT_EQ(read(out, "BINARY"), 0) << cap.text();
  EXPECT_EQ(chains(2), five_chains());
}

TEST_F(BinaryDbTest, EmptyDatabasesWriteFilesWithoutChains) {
  // A whole write of 0 chains: no datasets at all.
  const std::string whole = scratch.path("whole.hdf5");
  // Nothing has been read yet, so the fixture's database is still empty.
  ASSERT_EQ(kvl::write_sequence_db("ALL", whole, "BINARY", *db, 1, *libs), 0) << cap.text();
  EXPECT_TRUE(datasets(whole).empty());
  EXPECT_FALSE(cap.contains("Length of longest sequence"));
  // A conversion that keeps no chain: an empty "/seqdb" only.
  const std::string converted = scratch.path("none.hdf5");
  // The longest of the five chains has 10 residues, so a minimum of 1000 drops them all and the
  // conversion still succeeds.
  ASSERT_EQ(convert(kFivePir, converted, "PIR", "ALL", false, 1000, 2000), 0) << cap.text();
  EXPECT_EQ(datasets(converted), std::vector<std::string>{"seqdb"});
  EXPECT_EQ(info(converted, "/seqdb").length, 0u);
  for (const std::string &path : {whole, converted}) {
    // A stale count shows that the read itself sets nchn to 0, even where the file has no datasets
    // to take it from.
    db->nchn = 7;
    ASSERT_EQ(read(path, "BINARY"), 0) << cap.text();
    EXPECT_EQ(db->nchn, 0);
    EXPECT_EQ(db->nres, 0);
  }
}

TEST_F(BinaryDbTest, MalformedFilesAreRefused) {
  const char *invalid = "is an invalid binary sequence database";
  struct {
    const char *what;
    std::function<void(file_datasets &)> change;
    int code;
    const char *text;
  } cases[] = {
      {"codep missing", [](file_datasets &s) { s.omit = {"/codep"}; }, kvl::FileFormatError, invalid},
      {"iseqdb missing", [](file_datasets &s) { s.omit = {"/iseqdb"}; }, kvl::FileFormatError, invalid},
      {"nseqdb shorter",
       [](file_datasets &s) {
         // Two lengths against three starts.
         s.nseqdb = {3, 2};
       },
       kvl::FileFormatError, invalid},
      {"seqdb missing", [](file_datasets &s) { s.omit = {"/seqdb"}; }, kvl::FileFormatError, "650E>"},
      {"lengths do not add up",
       [](file_datasets &s) {
         // The lengths sum to 3 + 2 + 3 = 8 while seqdb holds 9 residues.
         s.nseqdb = {3, 2, 3};
       },
       kvl::FileFormatError, "650E>"},
      {"negative length",
       [](file_datasets &s) {
         // The sum 13 - 8 + 4 is 9, just what seqdb holds, so comparing totals would let this file
         // through; the sign of each length has to be checked as well.
         s.nseqdb = {13, -8, 4};
       },
       kvl::FileFormatError, "has length -8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file_datasets spec;
    c.change(spec);
    const std::string path = make_file(scratch.path("bad.hdf5"), spec);
    // Error and log outlast a case, and a message left from the one before could satisfy the
    // checks below.
    kvl::error_clear();
    cap.lines.clear();
    EXPECT_EQ(read(path, "BINARY"), 1);
    EXPECT_EQ(kvl::error_code(), c.code);
    EXPECT_TRUE(cap.contains(c.text)) << cap.text();
    EXPECT_FALSE(cap.contains("SEQ_DATABASE_FILE")) << "no report after a failed binary read";
    EXPECT_EQ(db->nchn, 0);
    // A handle left open would also spoil the next case, which truncates the same path: HDF5
    // refuses to do that to an open file.
    EXPECT_EQ(db->hdf_file, nullptr);
  }
  // Not an HDF5 file, and a dataset of rank 2.
  const std::string text = write("text.hdf5", "not hdf5\n");
  EXPECT_EQ(read(text, "BINARY"), 1);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  EXPECT_NE(kvl::error_message().find("HDF5 file " + text + ": unable to open file"), std::string::npos)
      << kvl::error_message();
  const std::string rank2 = scratch.path("rank2.hdf5");
  hid_t file = H5Fcreate(rank2.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  const hsize_t dims[2] = {1, 1};
  const int64_t one = 1;
  // The file has none of the other datasets either, yet the complaint is about the rank of this
  // one.
  H5LTmake_dataset(file, "/iseqdb", 2, dims, H5T_NATIVE_INT64, &one);
  H5Fclose(file);
  cap.lines.clear();
  EXPECT_EQ(read(rank2, "BINARY"), 1);
  EXPECT_TRUE(cap.contains("dimensions of dataset /iseqdb are incorrect")) << cap.text();
}

TEST_F(BinaryDbTest, StartsOutsideTheResiduesLeaveTheWindowEmpty) {
  // The lengths stay 3, 2 and 4. A start of 7 puts the last residue at 7 + 4 - 1 = 10, beyond the
  // 9 stored, and 0 lies before the first. The lowest integer would overflow if 1 were subtracted
  // from it. In the last case each chain lies inside seqdb, but the second starts at 5 although
  // the first ends at 3.
  struct {
    const char *what;
    std::vector<int64_t> iseqdb;
  } cases[] = {
      {"past the end", {1, 4, 7}},
      {"before the start", {0, 3, 5}},
      {"at the lowest integer", {INT64_MIN, 3, 5}},
      {"not following the lengths", {1, 5, 6}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file_datasets spec;
    spec.iseqdb = c.iseqdb;
    // Closes the file of the previous pass, since make_file is about to truncate that same path.
    kvl::close_sequence_db(*db);
    // The read succeeds because the lengths still add up to 9; wrong starts come to light only
    // when a window loads residues.
    ASSERT_EQ(read(make_file(scratch.path("starts.hdf5"), spec), "BINARY"), 0) << cap.text();
    kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
    kvl::error_clear();
    int status = 0;
    // A window of three loads all the chains at once, so a bad start of the third is met although
    // the first was asked for.
    kvl::get_sequence_db_chain(1, *db, *w, 3, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(w->nchn, 0);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_TRUE(
        cap.contains("File corrupt; iseqdb and nresdb point to invalid residues in " + scratch.path("starts.hdf5")))
        << cap.text();
    kvl::release_sequence_db_window(w, db);
  }
}

TEST_F(BinaryDbTest, WindowsLoadRunsOfChainsFromTheRequestedOne) {
  // Ten chains of lengths 1..10; codes of 3 and of exactly 40 characters.
  file_datasets spec;
  spec.iseqdb.clear();
  spec.nseqdb.clear();
  spec.resoldb.clear();
  spec.prottypdb.clear();
  spec.codep.clear();
  spec.seqdb.clear();
  for (int k = 1; k <= 10; ++k) {
    // Taken before the residues are added. Chain 9 follows 1 + 2 + ... + 8 = 36 residues and so
    // starts at 37.
    spec.iseqdb.push_back(static_cast<int64_t>(spec.seqdb.size()) + 1);
    spec.nseqdb.push_back(k);
    spec.resoldb.push_back(static_cast<float>(k));
    spec.prottypdb.push_back(k % 2 ? "X" : "S");
    spec.codep.push_back(k == 10 ? std::string(40, 'z') : "c" + std::to_string(k));
    // Each residue of chain k has type k, so a type read back tells which chain it came from.
    for (int j = 0; j < k; ++j) spec.seqdb.push_back(static_cast<uint8_t>(k));
  }
  // Limits of 100 to 200 would drop all ten chains if they were applied.
  ASSERT_EQ(read(make_file(scratch.path("ten.hdf5"), spec), "BINARY", "ignored.list", true, 100, 200), 0) << cap.text();
  EXPECT_EQ(db->nchn, 10);  // the list, cleaning and limits are not applied
  EXPECT_TRUE(cap.contains("CHAINS_LIST               : ignored.list"));
  EXPECT_TRUE(cap.contains("MINMAX_DB_SEQ_LEN         :          100         200"));

  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  kvl::sequence_db_window *other = kvl::get_sequence_db_window(db);
  ASSERT_NE(w, other);
  int status = -1;
  // The result is the chain's position in the window, counted from 1, and failure is reported
  // through status. Chains 9 and 10 are loaded, 9 + 10 = 19 residues.
  EXPECT_EQ(kvl::get_sequence_db_chain(9, *db, *w, 2, status), 1);
  EXPECT_EQ(w->ichn1, 9);
  EXPECT_EQ(w->nchn, 2);
  EXPECT_EQ(w->nres, 19);
  // Starts in a window stay those of the whole database, here 37, not 1.
  EXPECT_EQ(w->iseq(1), spec.iseqdb[8]);
  EXPECT_EQ(kvl::get_sequence_db_chain(10, *db, *w, 2, status), 2);  // held: no reload
  EXPECT_EQ(w->codep(2).view(), std::string(40, 'z'));
  EXPECT_EQ(w->codep(1).view(), "c9" + std::string(38, ' '));
  EXPECT_FLOAT_EQ(w->resol(2), 10.0f);
  int type = 0;
  EXPECT_EQ(kvl::sequence_db_restype(*w, 2, 10, type), 0);
  EXPECT_EQ(type, 10);

  // The last chain through a window of 100 loads one chain.
  EXPECT_EQ(kvl::get_sequence_db_chain(10, *db, *other, 100, status), 1);
  EXPECT_EQ(other->nchn, 1);
  // Another window's fetch does not disturb the first.
  EXPECT_EQ(kvl::get_sequence_db_chain(3, *db, *other, 4, status), 1);
  EXPECT_EQ(w->ichn1, 9);
  EXPECT_EQ(kvl::sequence_db_restype(*w, 1, 9, type), 0);
  EXPECT_EQ(type, 9);
  // A window of four from chain 3 holds chains 3 to 6, so position 2 is chain 4 and its fourth
  // residue exists.
  EXPECT_EQ(kvl::sequence_db_restype(*other, 2, 4, type), 0);
  EXPECT_EQ(type, 4);

  // Indices and sizes outside the database are refused.
  for (auto [i, size] : {std::pair{0, 1}, {11, 1}, {1, 0}}) {
    kvl::error_clear();
    kvl::get_sequence_db_chain(i, *db, *w, size, status);
    EXPECT_EQ(status, 1) << i << " " << size;
    EXPECT_TRUE(kvl::error_present());
  }
  kvl::release_sequence_db_window(other, db);
  kvl::release_sequence_db_window(w, db);
}

TEST_F(BinaryDbTest, BinaryDatabasesAreNotCopiedButWrittenAsText) {
  const std::string path = five_binary();
  ASSERT_EQ(read(path, "BINARY"), 0);
  // The read has just reported the same counts; with the log cleared, the line checked below must
  // come from the write.
  cap.lines.clear();
  const std::string copy = scratch.path("copy.hdf5");
  EXPECT_EQ(kvl::write_sequence_db("ALL", copy, "BINARY", *db, 2, *libs), 1);
  EXPECT_TRUE(logged(411)) << cap.text();
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(cap.contains("Number of sequences       :            5")) << "the report comes first";

  const std::string pir = scratch.path("back.pir"), codes = scratch.path("codes.list");
  ASSERT_EQ(kvl::write_sequence_db(codes, pir, "PIR", *db, 2, *libs), 0) << cap.text();
  // The list has one code to a line, without the blanks that fill each code to 40 characters in
  // the binary file.
  EXPECT_EQ(kvltest::TempDir::read_file(codes), "1abc\nseq2\nseq3\n2xyz\nseq5\n");
  ASSERT_EQ(read(pir), 0) << cap.text();
  EXPECT_EQ(chains(), five_chains());
}

// Type 130 needs the eighth bit: taken as a signed byte it would come out as 130 - 256 = -126. The
// test sends it through both ways of writing a binary file and then back to text.
TEST_F(BinaryDbTest, ResidueTypesAboveTheSignedByteStayPositive) {
  // Types up to 130; the last has the code "~".
  while (libs->nrestyp < 129) kvl::add_residue_type(*libs, '#', "PAD", "PAD", true);
  const int high = kvl::add_residue_type(*libs, '~', "HIG", "HIG", true);
  ASSERT_EQ(high, 130);
  const std::string fasta = write("high.fasta", ">high\nA~A~\n");
  const std::string converted = scratch.path("converted.hdf5"), whole = scratch.path("whole.hdf5");
  ASSERT_EQ(convert(fasta, converted, "FASTA"), 0) << cap.text();
  ASSERT_EQ(read(fasta, "FASTA"), 0) << cap.text();
  const std::vector<chain> expected = {{"high", "S", "A~A~"}};
  EXPECT_EQ(chains(), expected);
  int type = 0;
  EXPECT_EQ(kvl::sequence_db_restype(*db->window, 1, 2, type), 0);
  EXPECT_EQ(type, 130);
  ASSERT_EQ(kvl::write_sequence_db("ALL", whole, "BINARY", *db, 1, *libs), 0) << cap.text();
  for (const std::string &path : {converted, whole}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(read(path, "BINARY"), 0) << cap.text();
    EXPECT_EQ(chains(), expected);
    const std::string pir = scratch.path("high.pir");
    ASSERT_EQ(kvl::write_sequence_db("ALL", pir, "PIR", *db, 1, *libs), 0);
    // Finding "~" again shows that the number still maps to its code; the star ends the PIR
    // sequence.
    EXPECT_NE(kvltest::TempDir::read_file(pir).find("\nA~A~*\n"), std::string::npos);
  }
}

}  // namespace
