/*
 * Checks that profiles survive a trip through the text format and through HDF5, and that damaged
 * or oversized input fails with an error instead of a half-read profile. Tests fill the fixture's
 * `prf`, write it into the scratch directory, and read it back into a fresh profile for
 * comparison. Hand-made text files and HDF5 datasets supply the input the writers would not
 * produce. Failures are judged by return status, by the global error code and by the captured log,
 * so tests that look for a specific code may clear the earlier one first.
 */
#include <gtest/gtest.h>

#include <hdf5_hl.h>

#include "objects/array_field.h"
#include "profile_fixture.h"
#include "profiles/profile_files.h"
#include "runtime/hdf5_io.h"
#include "runtime/log.h"

namespace {

class ProfileFilesTest : public kvltest::ProfileTest {
 protected:
  // Three sequences of ten positions with every per-sequence field set.
  void three_by_ten() {
    // The second row has gaps both inside and at its end, so a reader that dropped trailing gaps
    // would not give the same ten positions back.
    fill({"ACDEFGHIKL", "AC-EFGHI--", "MNPQRSTVWY"});
    for (int i = 1; i <= 3; ++i) {
      prf->iter(i) = i;
      prf->nres(i) = 10 * i;
      prf->i1res(i) = i;
      prf->i2res(i) = 9;
      prf->j1res(i) = 2 * i;
      prf->j2res(i) = 20 + i;
      prf->neqv(i) = 7 + i;
      // `iprofile` is not part of `expect_same_rows`; the HDF5 test uses it to show that a read
      // leaves this field alone.
      prf->iprofile(i) = 100 + i;
    }
    // Exactly 40 characters, the longest code that `CodeAccessorLimit` finds accepted, so a column
    // or dataset one character too narrow would show up.
    prf->code(2).assign("a_rather_long_code_of_forty_characters_x");
    prf->prottyp(3).assign("X");
    // These values lose digits in the text format (35.2 comes back as 35, 1.234e-5 as 1.2e-5) but
    // must come back exactly from HDF5.
    prf->fid(1) = 35.2f;
    prf->fid(2) = 100.0f;
    prf->fid(3) = 0.0f;
    prf->evalue(1) = 1.234e-5;
    prf->evalue(2) = 0.5;
    prf->evalue(3) = 47.0;
  }
  // Writes `prf` under a new name on each call and returns the path even when the writer fails, so
  // a test can look at what was left on disk. Pass `status` to get the writer's result; without it
  // a failure goes unnoticed here.
  std::string write_text(int *status = nullptr) {
    const std::string path = scratch.path("p" + std::to_string(++n_) + ".prf");
    // EXPECT rather than ASSERT, because googletest's ASSERT macros need a function returning
    // void.
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    EXPECT_NE(fh, nullptr);
    const int st = kvl::write_profile_text(fh, *prf, kvl::settings_of(*prf), *libs);
    int flag = 0;
    kvl::file_close(fh, flag);
    if (status) *status = st;
    return path;
  }
  int read_text(const std::string &path, kvl::profile &into) {
    return kvl::read_profile_file(path, into, "text", *libs);
  }
  int n_ = 0;
};

// Compares what both formats keep without loss. `fid` and `evalue` are left to the callers, since
// text rounds them. The two size checks are ASSERTs so that the loops do not index past the
// smaller profile; they leave only this helper, and the calling test goes on.
void expect_same_rows(const kvl::profile &a, const kvl::profile &b) {
  ASSERT_EQ(a.nseq, b.nseq);
  ASSERT_EQ(a.npos, b.npos);
  for (int i = 1; i <= a.nseq; ++i) {
    EXPECT_EQ(a.code(i).view(), b.code(i).view());
    EXPECT_EQ(a.prottyp(i).view(), b.prottyp(i).view());
    // Pointers to the integer array members, so that one loop checks them all; `(a.*f)(i)` picks
    // the array and then its element for sequence i.
    for (auto f : {&kvl::profile::iter, &kvl::profile::nres, &kvl::profile::i1res, &kvl::profile::i2res,
                   &kvl::profile::j1res, &kvl::profile::j2res, &kvl::profile::neqv})
      EXPECT_EQ((a.*f)(i), (b.*f)(i)) << "sequence " << i;
    for (int j = 1; j <= a.npos; ++j) EXPECT_EQ(a.sprofile(j, i), b.sprofile(j, i));
  }
}

TEST_F(ProfileFilesTest, TextRoundTripKeepsFieldsAndReaderSettings) {
  three_by_ten();
  prf->n_prof_iterations = 4;
  prf->matrix_offset = -450.0f;
  prf->rr_file.set("${LIB}/blosum62.sim.mat");
  int status = -1;
  const std::string path = write_text(&status);
  ASSERT_EQ(status, 0) << cap.text();
  const std::string text = kvltest::TempDir::read_file(path);
  EXPECT_NE(text.find("# Number of sequences:      3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# GAP_PENALTIES_1D   :    900.0    50.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# RR_FILE            : ${LIB}/blosum62.sim.mat\n"), std::string::npos) << text;
  // The identity is printed without decimals and the E-value with two significant digits: 35.2
  // becomes `35.` and 1.234e-5 becomes `0.12E-04`, which is why the values read back below are 35
  // and 1.2e-5.
  EXPECT_NE(text.find("   35.   0.12E-04 ACDEFGHIKL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  100.   0.50     AC-EFGHI--\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    0.    47.     MNPQRSTVWY\n"), std::string::npos) << text;

  auto back = kvl::new_profile();
  ASSERT_EQ(read_text(path, *back), 0) << cap.text();
  expect_same_rows(*prf, *back);
  EXPECT_FLOAT_EQ(back->fid(1), 35.0f);
  EXPECT_DOUBLE_EQ(back->evalue(1), 1.2e-5);
  EXPECT_DOUBLE_EQ(back->evalue(3), 47.0);
  // Header lines 3 to 6 are not read.
  EXPECT_EQ(back->n_prof_iterations, 0);
  EXPECT_EQ(back->matrix_offset, 0.0f);
  EXPECT_EQ(back->gap_penalties_1d[0], 900.0f);
  EXPECT_TRUE(back->rr_file.is_null());
  EXPECT_EQ(back->filename.view(), path);
}

TEST_F(ProfileFilesTest, ShortRecordLinesEndInGaps) {
  const std::string head = "# Number of sequences:      1\n# Length of profile  :      6\n";
  // Fixed columns take the first 108 characters of a record and the residues follow. The sequence
  // number fills the first five characters and the code starts at offset 6.
  std::string record(108, ' ');
  record.replace(0, 5, "    1");
  record.replace(6, 4, "abcd");
  const std::string path = write("short.prf", head + record + "ACD\n");
  auto p = kvl::new_profile();
  ASSERT_EQ(read_text(path, *p), 0) << cap.text();
  std::string got;
  for (int j = 1; j <= 6; ++j) got.push_back(kvl::code_from_restyp(*libs, p->sprofile(j, 1)));
  EXPECT_EQ(got, "ACD---");
  EXPECT_EQ(p->code(1).trimmed(), "abcd");
  // The iteration column was left blank, and a blank number reads as 0.
  EXPECT_EQ(p->iter(1), 0);
}

TEST_F(ProfileFilesTest, InvalidResiduesFailTheRead) {
  three_by_ten();
  std::string text = kvltest::TempDir::read_file(write_text());
  for (const char bad : {'#', 'm'}) {  // no residue type; a type beyond the gap
    std::string t = text;
    // Searching from the end hits the residues of the third record, so only the M that starts this
    // row is replaced and the header stays valid.
    t[t.rfind("MNPQ")] = bad;
    const std::string path = write(std::string("bad") + (bad == '#' ? "1" : "2") + ".prf", t);
    auto p = kvl::new_profile();
    EXPECT_EQ(read_text(path, *p), 1) << bad;
    EXPECT_TRUE(logged(652, 'W')) << cap.text();
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_TRUE(p->filename.is_null());
  }
}

TEST_F(ProfileFilesTest, LargeHeaderCountsReadBack) {
  // Five digits leave a blank in the `%6d` column, six fill it, and seven make the line one
  // character longer, so the reader cannot rely on a fixed column width for the counts.
  for (const int npos : {99999, 100000, 1234567}) {
    auto p = kvl::new_profile();
    char head[120];
    std::snprintf(head, sizeof head, "# Number of sequences: %6d\n# Length of profile  : %6d\n", 1, npos);
    const std::string record = std::string(108, ' ') + std::string(static_cast<size_t>(npos), 'A') + "\n";
    ASSERT_EQ(read_text(write("big.prf", head + record), *p), 0) << cap.text();
    EXPECT_EQ(p->npos, npos);
    EXPECT_EQ(p->nseq, 1);
  }
}

// A profile of no sequences stores no residues: its length is bounded by
// the file as for one sequence, and what the writer stores reads back.
TEST_F(ProfileFilesTest, ProfileWithoutSequences) {
  struct length_case {
    int npos;
    bool read;
  };
  // The file is 90 bytes long when the length fits its six digits. A length of 12 is possible in
  // that size, while 100000 is not, even though no residues would be stored for zero sequences.
  for (const length_case c : {length_case{0, true}, {12, true}, {709551615, false}, {100000, false}}) {
    auto p = kvl::new_profile();
    char head[120];
    std::snprintf(head, sizeof head, "# Number of sequences: %6d\n# Length of profile  : %6d\n", 0, c.npos);
    kvl_error_clear();
    ASSERT_EQ(read_text(write("empty.prf", std::string(head) + "# N_PROF_ITERATIONS  :      1\n"), *p), c.read ? 0 : 1)
        << c.npos << cap.text();
    EXPECT_EQ(p->nseq, 0);
    if (c.read) {
      EXPECT_EQ(p->npos, c.npos);
      continue;
    }
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_NE(cap.text().find("empty.prf, line 2: declares 0 sequences of " + std::to_string(c.npos)),
              std::string::npos)
        << cap.text();
    // Still the capacity of a new profile: the length was refused before the arrays grew.
    EXPECT_EQ(p->maxpos, 1);
  }
  // Written empty profiles, text and binary, read back.
  fill({});
  const std::string text = write_text();
  const std::string binary = scratch.path("empty.hdf5");
  ASSERT_EQ(kvl::write_profile_binary(binary, *prf, *libs), 0) << cap.text();
  for (const auto &[path, format] : {std::pair{text, "TEXT"}, std::pair{binary, "BINARY"}}) {
    auto back = kvl::new_profile();
    ASSERT_EQ(kvl::read_profile_file(path, *back, format, *libs), 0) << format << cap.text();
    EXPECT_EQ(back->nseq, 0);
    EXPECT_EQ(back->npos, 0);
  }
}

TEST_F(ProfileFilesTest, Hdf5ProfileWithoutSequencesOfAHugeLengthIsRefused) {
  const std::string path = scratch.path("long.hdf5");
  {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    // Zero sequences times 700000000 positions is a dataset without elements, so the file stays
    // small and no data buffer is needed, yet the second dimension still declares the huge length.
    const hsize_t dims[2] = {0, 700000000};
    ASSERT_GE(H5LTmake_dataset(file, "/sequence", 2, dims, H5T_NATIVE_CHAR, nullptr), 0);
    H5Fclose(file);
  }
  auto back = kvl::new_profile();
  kvl_error_clear();
  EXPECT_EQ(kvl::read_profile_binary(path, *back, *libs), 1);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  EXPECT_NE(cap.text().find("0 sequences of 700000000 positions"), std::string::npos) << cap.text();
  EXPECT_EQ(back->maxpos, 1);
}

TEST_F(ProfileFilesTest, BrokenTextFilesFail) {
  struct bad_case {
    const char *name;
    std::string text;
  };
  const std::string head = "# Number of sequences:      1\n# Length of profile  :      3\n";
  std::string record(108, ' ');
  // A record whose 108 columns are all blank reads without error in `LargeHeaderCountsReadBack`,
  // so this one letter is what makes the read fail.
  record[51] = 'x';  // inside the iteration column
  const bad_case cases[] = {
      {"no line 2", "# Number of sequences:      1\n"},
      {"count not an integer", "# Number of sequences:    1.5\n# Length of profile  :      3\n"},
      {"missing record", "# Number of sequences:      2\n# Length of profile  :      3\n# N_PROF\n"},
      {"field not a number", head + record + "ACD\n"},
  };
  for (const bad_case &c : cases) {
    auto p = kvl::new_profile();
    EXPECT_EQ(read_text(write("broken.prf", c.text), *p), 1) << c.name;
  }
  EXPECT_TRUE(logged(261)) << cap.text();
}

TEST_F(ProfileFilesTest, WriterRefusesFieldsWiderThanTheirColumns) {
  three_by_ten();
  prf->nres(2) = 123456;
  int status = 0;
  const std::string path = write_text(&status);
  EXPECT_EQ(status, 1);
  // `write_text` has already created the file, but the refused profile leaves nothing in it, not
  // even the header.
  EXPECT_EQ(kvltest::TempDir::read_file(path), "");
}

TEST_F(ProfileFilesTest, Hdf5RoundTripKeepsEveryStoredField) {
  three_by_ten();
  prf->n_prof_iterations = 3;
  prf->matrix_offset = -12.5f;
  prf->gap_penalties_1d[0] = -700.0f;
  const std::string path = scratch.path("p.hdf5");
  ASSERT_EQ(kvl::write_profile_binary(path, *prf, *libs), 0) << cap.text();
  auto back = kvl::new_profile();
  // The profile is sized for three sequences before the read, so that `iprofile(2)` is a valid
  // element to mark. The mark 55 differs from the 102 in `prf`, so its survival shows that the
  // file neither supplies nor resets this field.
  back->nseq = 3;
  kvl::amaxprofile(*back);
  back->iprofile(2) = 55;
  ASSERT_EQ(kvl::read_profile_file(path, *back, "BINARY", *libs), 0) << cap.text();
  expect_same_rows(*prf, *back);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(back->fid(i), prf->fid(i));
    EXPECT_EQ(back->evalue(i), prf->evalue(i));
  }
  EXPECT_EQ(back->iprofile(2), 55);
  EXPECT_EQ(back->n_prof_iterations, 3);
  EXPECT_EQ(back->matrix_offset, -12.5f);
  EXPECT_EQ(back->gap_penalties_1d[0], -700.0f);
  EXPECT_EQ(back->filename.view(), path);
}

TEST_F(ProfileFilesTest, Hdf5FileWithAShortCodeDatasetIsRefused) {
  three_by_ten();
  const std::string path = scratch.path("short.hdf5");
  ASSERT_EQ(kvl::write_profile_binary(path, *prf, *libs), 0);
  {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    // The link has to go first, because HDF5 does not create a second dataset under an existing
    // name. The replacement holds two codes of 40 characters (80 bytes) for three sequences.
    ASSERT_GE(H5Ldelete(file, "/code", H5P_DEFAULT), 0);
    const hid_t type = kvl::hdf_text_type(40);
    const hsize_t two = 2;
    const std::string codes(80, 'c');
    ASSERT_GE(H5LTmake_dataset(file, "/code", 1, &two, type, codes.data()), 0);
    H5Tclose(type);
    H5Fclose(file);
  }
  auto back = kvl::new_profile();
  EXPECT_EQ(kvl::read_profile_binary(path, *back, *libs), 1);
  EXPECT_TRUE(kvl::error_present());
  EXPECT_EQ(kvl::read_profile_binary(scratch.path("missing.hdf5"), *back, *libs), 1);
}

TEST_F(ProfileFilesTest, AllocationFailureWhileReadingIsAnErrorAndLeavesTheProfileUsable) {
  three_by_ten();
  const std::string text = write_text();
  const std::string binary = scratch.path("p.hdf5");
  ASSERT_EQ(kvl::write_profile_binary(binary, *prf, *libs), 0) << cap.text();
  for (const char *format : {"TEXT", "BINARY"}) {
    const std::string path = format[0] == 'T' ? text : binary;
    auto back = kvl::new_profile();
    kvl_error_clear();
    kvl::testing::fail_allocation_after(0);
    // Must stay an EXPECT: an ASSERT would return with the allocation failure still switched on.
    // The next call switches it off before anything else is read.
    EXPECT_EQ(kvl::read_profile_file(path, *back, format, *libs), 1) << format;
    kvl::testing::fail_allocation_after(-1);
    EXPECT_EQ(kvl::error_code(), kvl::MemoryError) << format << cap.text();
    EXPECT_EQ(back->nseq, 0);
    EXPECT_EQ(back->maxseq, 1);
    EXPECT_EQ(back->maxpos, 1);
    // The same object is read into again, which shows that the failed read left it in a state that
    // can still grow.
    ASSERT_EQ(kvl::read_profile_file(path, *back, format, *libs), 0) << format << cap.text();
    expect_same_rows(*prf, *back);
  }
}

TEST_F(ProfileFilesTest, HeaderCountsBeyondTheFileAreRefusedBeforeAllocating) {
  // The counts ask for 100000000 x 1000 = 1e11 residues from a file of under 100 bytes.
  const std::string head = "# Number of sequences: 100000000\n# Length of profile  :   1000\n";
  auto p = kvl::new_profile();
  EXPECT_EQ(read_text(write("huge.prf", head + "    1\n"), *p), 1);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  EXPECT_NE(cap.text().find("declares 100000000 sequences of 1000 positions"), std::string::npos) << cap.text();
  EXPECT_EQ(p->nseq, 0);
  EXPECT_EQ(p->maxseq, 1);
}

TEST_F(ProfileFilesTest, CodeAccessorLimit) {
  fill({"AC", "DE"});
  // 43 characters are accepted because trailing blanks do not count towards the limit of 40. The
  // refused 41-character code below leaves the old `seq1` in place instead of a shortened one.
  EXPECT_EQ(kvl::kvl_profile_code_set_f(*prf, 2, std::string(40, 'x') + "   "), 0);
  EXPECT_EQ(prf->code(2).view(), std::string(40, 'x'));
  EXPECT_EQ(kvl::kvl_profile_code_set_f(*prf, 1, std::string(41, 'y')), 1);
  EXPECT_TRUE(logged(412)) << cap.text();
  EXPECT_EQ(prf->code(1).trimmed(), "seq1");
  EXPECT_EQ(kvl::kvl_profile_code_set_f(*prf, 3, "z"), 1);  // no third sequence
  EXPECT_TRUE(logged(214)) << cap.text();
}

TEST_F(ProfileFilesTest, ListFileNamesEveryOtherLine) {
  // Comment lines and empty lines are skipped, but blanks around a name are kept as part of it.
  const std::string path = write("list", "# profiles\na.prf\n\n  b.prf \n#c.prf\nd.hdf5\n");
  std::vector<std::string> names;
  ASSERT_EQ(kvl::read_profile_list(path, names), 0);
  const std::vector<std::string> want = {"a.prf", "  b.prf ", "d.hdf5"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(kvl::read_profile_list(scratch.path("none"), names), 1);
}

}  // namespace
