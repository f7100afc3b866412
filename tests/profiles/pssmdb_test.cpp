/*
 * Builds PSSM databases with make_pssmdb from small profile files in a scratch directory, reads
 * them back with read_pssmdb and compares each record with the PSSM computed afresh from its
 * profile. The fixture holds one database object per test, which successive reads within a test
 * fill anew. Hand-written database texts exercise the reader alone: comment lines, fields that
 * touch, format words, malformed records and a failed allocation. The remaining tests cover build
 * errors, the conversion of distance matrices and the check of record names against a list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "objects/array_field.h"
#include "objects/profile.h"
#include "profiles/pssmdb.h"
#include "pssmdb_fixture.h"
#include "runtime/log.h"

namespace {

using kvltest::lines_of;
using kvltest::PssmdbTest;

class PssmdbFileTest : public PssmdbTest {
 protected:
  // The base fixture is set up first and torn down last, so the database object lives wholly
  // inside its lifetime. The release() leaves a raw pointer, which TearDown must hand to
  // free_pssmdbobj.
  void SetUp() override {
    PssmdbTest::SetUp();
    db = kvl::new_pssmdbobj().release();
  }
  void TearDown() override {
    kvl::free_pssmdbobj(db);
    PssmdbTest::TearDown();
  }
  // Every record's scores equal columns 1..20 of its profile's PSSM.
  void expect_records_match(const std::vector<std::string> &paths, int offset = kvltest::kOffset,
                            float lambda = kvltest::kLambda) {
    // A failed ASSERT here leaves this helper but not the test that called it. The count must
    // match first, since the loop indexes paths by record number.
    ASSERT_EQ(db->npssm, static_cast<int>(paths.size()));
    for (int r = 1; r <= db->npssm; ++r) {
      int npos = 0;
      // The expected scores are recomputed from the profile file, so offset and lambda must be the
      // ones the database was made with.
      const std::vector<int16_t> t = pssm_of(paths[static_cast<size_t>(r - 1)], npos, offset, lambda);
      ASSERT_EQ(db->ipssm(r).npos, npos);
      EXPECT_EQ(db->ipssm(r).name.trimmed(), paths[static_cast<size_t>(r - 1)]);
      for (int j = 1; j <= npos; ++j)
        for (int c = 1; c <= 20; ++c)
          ASSERT_EQ(db->ipssm(r).wmat(j, c), t[static_cast<size_t>(kvl::table_index(npos, j, c))])
              << "record " << r << " position " << j << " column " << c;
    }
  }
  kvl::pssmdbobj *db = nullptr;
};

TEST_F(PssmdbFileTest, ThreeProfilesGiveThreeRecordsThatReadBack) {
  // The profiles differ in length (14, 7 and 10 positions) and in depth (2, 1 and 3 rows), so a
  // reader that carried a size over from one record to the next would fail.
  const std::vector<std::string> paths = {profile_file("a.prf", {"ACDEFGHIKLMNPQ", "ACDEFGHIKL-NPQ"}),
                                          profile_file("b.prf", {"MKVWYAC"}),
                                          profile_file("c.prf", {"GGSTPWWYAC", "GASTPW-YAC", "GGSTPFWYSC"})};
  const std::string out = scratch.path("three.pssm");
  ASSERT_EQ(make(list_file(paths), out), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(scratch.read("three.pssm"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "//"), 3);
  EXPECT_EQ(lines.back(), "//");
  EXPECT_EQ(lines[0], paths[0]);
  // The count is right-aligned in eight columns: six blanks, then 14.
  EXPECT_EQ(lines[1], "      14");
  ASSERT_EQ(kvl::read_pssmdb(*db, out, "TEXT"), 0) << cap.text();
  expect_records_match(paths);
  EXPECT_TRUE(cap.contains(paths[1]));  // each name is logged
}

TEST_F(PssmdbFileTest, RecordOf120PositionsHas123LinesOf120Characters) {
  std::mt19937 rng(7);
  const std::string path = profile_file("long.prf", {kvltest::random_sequence(rng, 120)});
  ASSERT_EQ(make(list_file({path}), scratch.path("long.pssm")), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(scratch.read("long.pssm"));
  // One name line, one count line, 120 position lines and the closing "//" make 123.
  ASSERT_EQ(lines.size(), 123u);
  // Indices 2 to 121 are the position lines. Their width of 120 is 20 scores of six characters
  // each and has nothing to do with the 120 positions.
  for (size_t k = 2; k < 122; ++k) EXPECT_EQ(lines[k].size(), 120u) << "line " << k + 1;
}

// Scores of -10000 and below fill their six columns and touch the number
// before them; such lines still read back exactly.
TEST_F(PssmdbFileTest, ScoresOfFiveDigitsAndASignRoundTrip) {
  // A tiny lambda stretches the log-odds beyond -10000 and to the 16-bit top.
  constexpr float kTiny = 5.0e-6f;
  const std::vector<std::string> paths = {profile_file("low.prf", {"ACDEFGHIKLMNPQRSTVWY", "CDEFGHIKLMNPQRSTVWYA"})};
  ASSERT_EQ(make(list_file(paths), scratch.path("low.pssm"), 0.0f, "HH1", kTiny), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(scratch.read("low.pssm"));
  // Looks for a minus sign straight after a digit, which means two scores with no blank between
  // them. The name, the count and the final "//" are left out of the range, because a path could
  // hold such a pair by chance.
  EXPECT_TRUE(std::any_of(lines.begin() + 2, lines.end() - 1, [](const std::string &l) {
    for (size_t k = 1; k < l.size(); ++k)
      if (l[k] == '-' && std::isdigit(static_cast<unsigned char>(l[k - 1]))) return true;
    return false;
  }));
  ASSERT_EQ(kvl::read_pssmdb(*db, scratch.path("low.pssm"), "text"), 0) << cap.text();
  expect_records_match(paths, 0, kTiny);
  EXPECT_LE(db->ipssm(1).wmat(1, 20), -10000);
  EXPECT_EQ(db->ipssm(1).wmat(1, 1), 32767);

  std::string glued = "x\n       1\n";
  // Twenty six-character scores in a row give 120 characters without a blank, so splitting at
  // white space would find one word. Columns 1, 3, 5 and so on hold -10000, the even ones -32768,
  // the lowest 16-bit value.
  for (int c = 0; c < 20; ++c) glued += c % 2 ? "-32768" : "-10000";
  ASSERT_EQ(kvl::read_pssmdb(*db, write("glued.pssm", glued + "\n//\n"), "TEXT"), 0) << cap.text();
  EXPECT_EQ(db->ipssm(1).wmat(1, 1), -10000);
  EXPECT_EQ(db->ipssm(1).wmat(1, 2), -32768);
}

TEST_F(PssmdbFileTest, CommentLinesAreSkippedExceptWhereTheNameStands) {
  std::string scores1, scores2;
  for (int c = 1; c <= 20; ++c) {
    scores1 += " " + std::to_string(c);
    scores2 += " " + std::to_string(-c);
  }
  // The "#" lines before the count and among the scores do not use up a position: scores2 is still
  // position 2, hence -3 in its column 3. After a "//" the next line is the name, whatever it
  // begins with.
  const std::string text = "first\n# before the count\n 2\n# a comment\n" + scores1 + "\n#\n" + scores2 +
                           "\n//\n# stands as the name\n1\n" + scores1 + "\n//\n";
  ASSERT_EQ(kvl::read_pssmdb(*db, write("comments.pssm", text), "TEXT"), 0) << cap.text();
  ASSERT_EQ(db->npssm, 2);
  EXPECT_EQ(db->ipssm(1).name.trimmed(), "first");
  EXPECT_EQ(db->ipssm(1).npos, 2);
  EXPECT_EQ(db->ipssm(1).wmat(1, 20), 20);
  EXPECT_EQ(db->ipssm(1).wmat(2, 3), -3);
  EXPECT_EQ(db->ipssm(2).name.trimmed(), "# stands as the name");
}

// Only the text format exists: another word is refused, never read as an
// empty database.
TEST_F(PssmdbFileTest, FormatsOtherThanTextAreRefused) {
  const std::string path = write("one.pssm", "n\n 0\n//\n");
  for (const char *format : {"binary", "BINARY", "texts", "", "PIR"}) {
    kvl::error_clear();
    // The 5 is a marker: it must survive, as a refused format may not touch the database. The test
    // below sets 3 and expects 0, because there the format is accepted and reading has begun.
    db->npssm = 5;
    EXPECT_EQ(kvl::read_pssmdb(*db, path, format), 1) << format;
    EXPECT_EQ(db->npssm, 5) << format;
    EXPECT_EQ(kvl::error_code(), kvl::ValueError) << format;
  }
  // The format matches as a whole word in either case: "plain TEXT" holds the word and passes,
  // while "texts" merely begins with it and is refused above.
  for (const char *format : {"TEXT", "text", "plain TEXT"}) EXPECT_EQ(kvl::read_pssmdb(*db, path, format), 0) << format;
}

TEST_F(PssmdbFileTest, FilesWithoutSeparatorsOrWithBadLines) {
  // No record without a "//" line: garbage is no empty database.
  for (const auto &[name, text, cause] : {std::tuple{"none.pssm", "name\n 1\n 1 2 3\n", "no line begins with"},
                                          std::tuple{"empty.pssm", "", "the file is empty"}}) {
    const std::string path = write(name, text);
    db->npssm = 3;
    EXPECT_EQ(kvl::read_pssmdb(*db, path, "TEXT"), 1);
    EXPECT_EQ(db->npssm, 0);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_NE(kvl::error_message().find("PSSM database " + path + " holds no record (" + cause), std::string::npos)
        << kvl::error_message();
  }
  // A count that is no number names the file and line.
  EXPECT_EQ(kvl::read_pssmdb(*db, write("word.pssm", "name\n many\n//\n"), "TEXT"), 1);
  EXPECT_NE(kvl::error_message().find("Line 2 of PSSM database " + scratch.path("word.pssm") +
                                      " gives no number of positions for record 1"),
            std::string::npos)
      << kvl::error_message();

  std::string good = "ok\n 1\n";
  for (int c = 1; c <= 20; ++c) good += " 5";
  good += "\n//\n";
  // Each text is a second record that follows a good one. In "a missing line" the "//" stands
  // where the second row of scores is due; 40000 exceeds the 16-bit maximum of 32767.
  struct bad_case {
    const char *what, *record;
  } cases[] = {{"19 scores", "bad\n 1\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n//\n"},
               {"a word", "bad\n 1\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 x\n//\n"},
               {"beyond 16 bits", "bad\n 1\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 40000\n//\n"},
               {"a missing line", "bad\n 2\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n//\n"},
               {"a negative count", "bad\n -1\n//\n"},
               {"more positions than lines", "bad\n 999999999\n//\n"}};
  for (const auto &c : cases) {
    EXPECT_EQ(kvl::read_pssmdb(*db, write("bad.pssm", good + c.record), "TEXT"), 1) << c.what;
    EXPECT_EQ(db->npssm, 1) << c.what;  // the record before stays
    // The scores are checked as well as the count, to show that the failed second record did not
    // overwrite the first.
    EXPECT_EQ(db->ipssm(1).wmat(1, 20), 5) << c.what;
  }
}

TEST_F(PssmdbFileTest, AllocationFailureWhileReadingIsAnError) {
  std::string text = "a.prf\n 2\n";
  for (int p = 0; p < 2; ++p) {
    for (int c = 1; c <= 20; ++c) text += " " + std::to_string(c);
    text += "\n";
  }
  const std::string path = write("one.pssm", text + "//\n");
  kvl_error_clear();
  // With 0 the very next allocation fails; -1 switches the failure off again. That has to happen
  // before the second read, which uses the same object and file and must succeed after the failed
  // one.
  kvl::testing::fail_allocation_after(0);
  EXPECT_EQ(kvl::read_pssmdb(*db, path, "TEXT"), 1);
  kvl::testing::fail_allocation_after(-1);
  EXPECT_EQ(kvl::error_code(), kvl::MemoryError) << cap.text();
  EXPECT_EQ(db->npssm, 0);
  ASSERT_EQ(kvl::read_pssmdb(*db, path, "TEXT"), 0) << cap.text();
  ASSERT_EQ(db->npssm, 1);
  EXPECT_EQ(db->ipssm(1).wmat(2, 20), 20);
}

TEST_F(PssmdbFileTest, BuildFailures) {
  const std::string a = profile_file("a.prf", {"ACDEFGHIK"});
  // A missing profile stops the build; the records before it stay.
  ASSERT_EQ(make(list_file({a, scratch.path("missing.prf"), a}), scratch.path("part.pssm")), 1);
  // One record of nine positions: name, count, nine score lines and "//" make 12. The third list
  // entry is valid but is not reached.
  EXPECT_EQ(lines_of(scratch.read("part.pssm")).size(), 12u);
  // Invalid weights, missing matrix.
  EXPECT_EQ(make(list_file({a}), scratch.path("w.pssm"), kvltest::kOffset, "HH9"), 1);
  EXPECT_EQ(kvl::make_pssmdb(*libs, list_file({a}), "TEXT", scratch.path("no.mat"), 0, kvltest::kLambda,
                             scratch.path("m.pssm"), "HH1"),
            1);
  // The missing matrix is noticed before the output is created, so no empty file is left behind.
  EXPECT_FALSE(std::ifstream(scratch.path("m.pssm")).good());
  // A name longer than a record's name line is refused before anything is written.
  const std::string deep = scratch.path(std::string(300, 'd') + "/" + std::string(310, 'e') + ".prf");
  kvl::error_clear();
  EXPECT_EQ(make(list_file({a, deep}), scratch.path("long.pssm")), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_FALSE(std::ifstream(scratch.path("long.pssm")).good());
}

TEST_F(PssmdbFileTest, DistanceMatricesBecomeSimilarities) {
  std::string text = "#DISTANCE\nACDEFGHIKLMNPQRSTVWY\n";
  // Row a holds 2.5 + a off the diagonal, so the largest distance is 22.5, in row 20. A similarity
  // is that maximum less the distance. The matrix is deliberately not symmetric: with row and
  // column swapped, rr(20, 1) would give 19 instead of 0.
  for (int a = 1; a <= 20; ++a) {
    for (int b = 1; b <= 20; ++b) text += " " + std::to_string(a == b ? 0.0 : 2.5 + a);
    text += "\n";
  }
  std::vector<int32_t> s;
  ASSERT_EQ(kvl::read_rr_scores(write("d.mat", text), *libs, s), 0) << cap.text();
  const kvl::rr_scores rr{s};
  EXPECT_EQ(rr(1, 1), 23);  // largest 22.5, rounded half away from zero
  EXPECT_EQ(rr(1, 2), 19);  // 22.5 - 3.5
  EXPECT_EQ(rr(20, 1), 0);  // 22.5 - 22.5
}

TEST_F(PssmdbFileTest, NamesAreCheckedAgainstTheList) {
  // The blanks after the second name must not count in the comparison. Order does: the same two
  // names swapped are a mismatch.
  ASSERT_EQ(kvl::read_pssmdb(*db, write("two.pssm", "a.prf\n 0\n//\nb.prf  \n 0\n//\n"), "TEXT"), 0);
  EXPECT_EQ(kvl::check_pssmdb_names(*db, {"a.prf", "b.prf"}, "t"), 0);
  EXPECT_EQ(kvl::check_pssmdb_names(*db, {"b.prf", "a.prf"}, "t"), 1);
  EXPECT_TRUE(cap.contains("record 1 is 'a.prf', but list entry 1 is 'b.prf'"));
}

}  // namespace
