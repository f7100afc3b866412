/*
 * Tests the search of a list of profiles with a query profile, from single column scores up to the
 * files a scan writes. The scan tests build profiles and a PSSM database in the scratch directory,
 * run `profile_profile_scan`, and read the score, summary and hit files back by column position.
 * Below them, the pass tests hold the multi-lane code to the results of the plain scalar
 * functions. The alignment tests then tie the traced alignment to the score-only recursion and
 * check how an alignment becomes a merged profile. Random input comes from fixed seeds, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "objects/profile.h"
#include "profiles/profile_scan.h"
#include "profiles/pssm.h"
#include "pssmdb_fixture.h"
#include "runtime/log.h"

namespace {

using kvltest::PssmdbTest;

std::vector<std::string> lines_in(const std::string &path) {
  return kvltest::lines_of(kvltest::TempDir::read_file(path));
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

class ScanTest : public PssmdbTest {
 protected:
  // The base set-up comes first, since the paths below need its scratch directory. The arguments
  // start out valid, and each test changes just what it is about.
  void SetUp() override {
    PssmdbTest::SetUp();
    db = kvl::new_pssmdbobj().release();
    args.matrix_offset = kvltest::kOffset;
    args.profile_format = "TEXT";
    args.rr_file = kvltest::kBlosum;
    args.gap_penalties[0] = -900.0f;
    args.gap_penalties[1] = -50.0f;
    args.lambda = kvltest::kLambda;
    args.evalue_cutoff = 0.001f;
    prefix = scratch.path("hit");
    args.aln_prefix = prefix;
    score_path = scratch.path("scores.txt");
    summary_path = scratch.path("summary.txt");
    args.score_file = score_path;
    args.summary_file = summary_path;
    args.weights_type = "HH1";
    args.score_type = "CCMAT";
  }
  void TearDown() override {
    kvl::free_pssmdbobj(db);
    PssmdbTest::TearDown();
  }
  // The file name is set because the summary starts each line with its last part, `query.prf`.
  void query(const std::vector<std::string> &rows) {
    fill(rows);
    prf->filename.set(scratch.path("query.prf"));
  }
  int scan(const std::string &list) {
    args.list_file = list;
    return kvl::profile_profile_scan(*prf, *db, *libs, args);
  }
  // The database of the list's profiles.
  void database(const std::string &list) {
    // Builds the database from the same list that the scan will read: a full scan compares the two
    // record by record. Call it after the profile files are written and before `scan`.
    ASSERT_EQ(make(list, scratch.path("db.pssm")), 0) << cap.text();
    ASSERT_EQ(kvl::read_pssmdb(*db, scratch.path("db.pssm"), "TEXT"), 0) << cap.text();
  }

  kvl::pssmdbobj *db = nullptr;
  kvl::profile_scan_args args;
  std::string prefix, score_path, summary_path;
};

TEST_F(ScanTest, WithoutTheFullScanEveryProfileIsAlignedInOrder) {
  std::mt19937 rng(11);
  const std::string q = kvltest::random_sequence(rng, 60);
  query({q, kvltest::mutated(rng, q, 0.2)});
  // The first profile is a plain cut of the query: offset 10, length 40, which is residues 11 to
  // 50 counted from 1. The last lines of the test look for these two numbers in the summary.
  const std::vector<std::string> paths = {
      profile_file("one.prf", {q.substr(10, 40)}),
      profile_file("two.prf", {kvltest::mutated(rng, q, 0.3), kvltest::mutated(rng, q, 0.4)}),
      profile_file("three.prf", {kvltest::random_sequence(rng, 50)})};
  args.write_score_file = args.write_summary = args.write_hit_profiles = true;
  ASSERT_EQ(scan(list_file(paths)), 0) << cap.text();
  EXPECT_FALSE(exists(score_path));  // only a full scan writes scores
  const std::vector<std::string> summary = lines_in(summary_path);
  ASSERT_EQ(summary.size(), 3u);
  for (int m = 1; m <= 3; ++m) {
    const std::string &line = summary[static_cast<size_t>(m - 1)];
    const std::string file = kvl::scan_alignment_file_name(prefix, m);
    EXPECT_EQ(line.substr(0, 9), "query.prf");
    EXPECT_EQ(line.substr(67, 40).find(std::filesystem::path(paths[static_cast<size_t>(m - 1)]).filename().string()),
              0u);
    EXPECT_EQ(line.substr(line.size() - file.size()), file);
    // Z-scores and E-values come from the statistics of a full scan, so without one both print as
    // zero.
    EXPECT_NE(line.find("      0.0000   0.000    "), std::string::npos) << line;  // z and E are 0
    ASSERT_TRUE(exists(file));
  }
  // The hit profile: query rows, then the hit's rows with their list index.
  kvl::profile *hit = kvl::new_profile().release();
  // Hit 2 is `two.prf` with two rows; together with the two query rows the merged file has four.
  // Rows 3 and 4 share one `neqv`, as the profiles are aligned as a whole and not row by row.
  ASSERT_EQ(kvl::read_profile_file(kvl::scan_alignment_file_name(prefix, 2), *hit, "TEXT", *libs), 0);
  EXPECT_EQ(hit->nseq, 4);
  EXPECT_EQ(hit->code(1).trimmed(), "seq1");
  EXPECT_EQ(hit->code(3).trimmed(), "two.prf_1");
  EXPECT_EQ(hit->iter(3), 2);
  EXPECT_EQ(hit->iter(4), 2);
  EXPECT_GT(hit->neqv(3), 40);
  EXPECT_EQ(hit->neqv(3), hit->neqv(4));
  kvl::free_profile(hit);
  // The query keeps the arguments' settings.
  EXPECT_EQ(prf->gap_penalties_1d[0], -900.0f);
  EXPECT_EQ(prf->matrix_offset, static_cast<float>(kvltest::kOffset));
  EXPECT_EQ(prf->rr_file.view(), kvltest::kBlosum);
  // The hit "one" (query residues 11..50) aligns over about those positions.
  const std::string &first = summary[0];
  // The start and end of the query range stand in two 8-character columns. A tolerance of 2 is
  // allowed because a local alignment may gain or lose a residue or two at its ends.
  EXPECT_NEAR(std::stoi(first.substr(49, 8)), 11, 2);
  EXPECT_NEAR(std::stoi(first.substr(57, 8)), 50, 2);
}

TEST_F(ScanTest, FullScanAlignsOnlyHitsAtOrBelowTheCutoff) {
  std::mt19937 rng(5);
  const std::string q = kvltest::random_sequence(rng, 90);
  query({q});
  std::vector<std::string> paths;
  // Three of the 45 profiles are mutated copies of the query; the rest are random sequences of 30
  // to 250 residues that supply the background for the Z-scores.
  std::set<int> homologs = {4, 17, 30};
  for (int k = 1; k <= 45; ++k) {
    const std::string name = "p" + std::to_string(k) + ".prf";
    if (homologs.count(k))
      paths.push_back(profile_file(name, {kvltest::mutated(rng, q, 0.25)}));
    else
      paths.push_back(
          profile_file(name, {kvltest::random_sequence(rng, std::uniform_int_distribution<int>(30, 250)(rng))}));
  }
  const std::string list = list_file(paths);
  database(list);
  args.full_scan = args.write_score_file = args.write_summary = args.write_hit_profiles = true;
  ASSERT_EQ(scan(list), 0) << cap.text();
  EXPECT_TRUE(cap.contains("TIME__> Full Scan [sec]: "));
  EXPECT_TRUE(cap.contains("HISTOGRAM OF Z-SCORES:"));
  EXPECT_TRUE(logged(660, '_'));
  const std::vector<std::string> scores = lines_in(score_path);
  ASSERT_EQ(scores.size(), paths.size());
  // The hits to expect are taken from the score file itself, by reading the E-value column (offset
  // 98, width 10) against the cutoff of 0.001 set in `SetUp`. A random profile may pass by chance,
  // so the related ones only have to be among the hits.
  std::vector<int> expected;
  for (size_t k = 0; k < scores.size(); ++k) {
    EXPECT_EQ(scores[k].size(), 500u);
    // The list index is right-aligned in eight characters: record 1 has seven blanks before its
    // digit, record 45 has six.
    EXPECT_EQ(scores[k].substr(0, 16),
              ">SCORE: " + std::string(8 - std::to_string(k + 1).size(), ' ') + std::to_string(k + 1));
    if (std::strtod(scores[k].substr(98, 10).c_str(), nullptr) <= 0.001) expected.push_back(static_cast<int>(k + 1));
  }
  for (int h : homologs) EXPECT_NE(std::find(expected.begin(), expected.end(), h), expected.end()) << h;
  const std::vector<std::string> summary = lines_in(summary_path);
  ASSERT_EQ(summary.size(), expected.size());
  for (size_t m = 0; m < summary.size(); ++m) {
    const std::string name = "p" + std::to_string(expected[m]) + ".prf";
    // The blank after the name makes sure that the name ends there.
    EXPECT_EQ(summary[m].substr(67, name.size() + 1), name + " ") << summary[m];
    // Hit files are numbered by their place among the hits, not by their index in the list, so the
    // numbers run from 1 without holes and the next number must not exist.
    EXPECT_TRUE(exists(kvl::scan_alignment_file_name(prefix, static_cast<int>(m + 1))));
  }
  EXPECT_FALSE(exists(kvl::scan_alignment_file_name(prefix, static_cast<int>(summary.size() + 1))));
}

// The database pass runs on the stripe threads: the scores, the summary and
// the hit files do not depend on how many threads ran it.
TEST_F(ScanTest, FullScanResultsDoNotDependOnTheThreadCount) {
  std::mt19937 rng(8);
  const std::string q = kvltest::random_sequence(rng, 80);
  query({q, kvltest::mutated(rng, q, 0.2)});
  std::vector<std::string> paths;
  for (int k = 1; k <= 40; ++k)
    paths.push_back(
        profile_file("p" + std::to_string(k) + ".prf",
                     {k % 9 == 0 ? kvltest::mutated(rng, q, 0.3)
                                 : kvltest::random_sequence(rng, std::uniform_int_distribution<int>(20, 200)(rng))}));
  const std::string list = list_file(paths);
  database(list);
  args.full_scan = args.write_score_file = args.write_summary = args.write_hit_profiles = true;
  const char *before = std::getenv("OMP_NUM_THREADS");
  // The text is copied because a later `setenv` may change what the pointer from `getenv` refers
  // to; after this `before` is only tested for null.
  const std::string saved = before ? before : "";
  std::vector<std::string> first_scores, first_summary;
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    setenv("OMP_NUM_THREADS", threads, 1);
    ASSERT_EQ(scan(list), 0) << cap.text();
    const std::vector<std::string> scores = lines_in(score_path), summary = lines_in(summary_path);
    ASSERT_EQ(scores.size(), paths.size());
    // Equal but empty summaries would prove nothing, so at least one hit is required. Every ninth
    // profile (9, 18, 27 and 36) is a mutated copy of the query to provide hits.
    ASSERT_FALSE(summary.empty());
    if (first_scores.empty()) {
      first_scores = scores;
      first_summary = summary;
    } else {
      EXPECT_EQ(scores, first_scores);
      EXPECT_EQ(summary, first_summary);
    }
  }
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

TEST_F(ScanTest, DatabaseMustMatchTheList) {
  query({"ACDEFGHIKLMNPQ"});
  std::vector<std::string> paths;
  for (int k = 1; k <= 9; ++k) paths.push_back(profile_file("q" + std::to_string(k) + ".prf", {"ACDEFGHIKL"}));
  const std::string list = list_file(paths);
  args.full_scan = true;
  // An empty database.
  EXPECT_EQ(scan(list), 1);
  EXPECT_TRUE(logged(687));
  // 10 records against 9 names.
  std::string ten;
  // Ten minimal records whose names do not matter, since the scan is expected to stop at the count
  // of 10 against 9.
  for (int k = 1; k <= 10; ++k) ten += "r" + std::to_string(k) + "\n 0\n//\n";
  ASSERT_EQ(kvl::read_pssmdb(*db, write("ten.pssm", ten), "TEXT"), 0);
  EXPECT_EQ(scan(list), 1);
  EXPECT_TRUE(cap.contains(kvl::compose_message(674, "profile_profile_scan", {.I = {10, 9}})));
  // Nine records in another order.
  database(list);
  // Swapping elements 2 and 5 exchanges the third and sixth names. The count still agrees, so the
  // order check has to find it, and record 3 is the first that differs.
  std::swap(paths[2], paths[5]);
  // Clears the error of the earlier scans, so that the code checked below comes from this one.
  kvl::error_clear();
  EXPECT_EQ(scan(list_file(paths, "swapped.list")), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_TRUE(cap.contains("record 3 is"));
  EXPECT_FALSE(exists(summary_path));
}

TEST_F(ScanTest, ArgumentFailures) {
  query({"ACDEFGHIKLMNPQ"});
  const std::string list = list_file({profile_file("a.prf", {"ACDEFGHIKL"})});
  args.score_type = "CCMAT SEQPRF";
  EXPECT_EQ(scan(list), 1);
  // Each bad value is put right before the next one is tried, so every scan has a single cause of
  // failure.
  args.score_type = "PSSM";
  EXPECT_EQ(scan(list), 1);
  args.score_type = "CCMAT";
  args.weights_type = "XX";
  EXPECT_EQ(scan(list), 1);
  args.weights_type = "HH1";
  EXPECT_EQ(scan(scratch.path("no.list")), 1);
  // A score offset so negative that nothing is positive stops at that hit.
  args.score_offset = -5000.0f;
  EXPECT_EQ(scan(list), 1);
  EXPECT_TRUE(cap.contains(kvl::compose_message(251, "swaln_prfprf_full", {.I = {-5000}})));
}

// File names of a list are opened as names: a compressed file whose name
// holds shell syntax is read through the decompressor without a shell, and
// a "$(...)" name is a missing variable, never a command.
TEST_F(ScanTest, ListNamesAreNeverCommands) {
  query({"ACDEFGHIKLMNPQ"});
  const std::string odd = profile_file("semi;touch PWNED;x.prf.gz", {"ACDEFGHIKLMN"});
  ASSERT_TRUE(exists(odd));
  args.write_summary = true;
  ASSERT_EQ(scan(list_file({odd})), 0) << cap.text();
  // One summary line shows that the file was really opened and aligned under its odd name.
  EXPECT_EQ(lines_in(summary_path).size(), 1u);
  // Both places are checked because a relative name given to `touch` would land in the working
  // directory of the process, not in the scratch directory.
  EXPECT_FALSE(exists("PWNED"));
  EXPECT_FALSE(exists(scratch.path("PWNED")));
  EXPECT_EQ(scan(list_file({scratch.path("$(touch PWNED2).prf")})), 1);
  EXPECT_FALSE(exists("PWNED2"));
  EXPECT_FALSE(exists(scratch.path("PWNED2")));
}

TEST_F(ScanTest, HitFileNamesAreNeverCutOrShared) {
  // Trailing blanks of the prefix are dropped. The number has at least four digits and grows when
  // it needs more, so hit 10000 does not reuse an earlier name.
  EXPECT_EQ(kvl::scan_alignment_file_name("run  ", 7), "run_0007.ali");
  EXPECT_EQ(kvl::scan_alignment_file_name("run", 9999), "run_9999.ali");
  EXPECT_EQ(kvl::scan_alignment_file_name("run", 10000), "run_10000.ali");
  const std::string longer(120, 'p');
  EXPECT_NE(kvl::scan_alignment_file_name(longer, 1), kvl::scan_alignment_file_name(longer, 2));
  // 120 characters of prefix plus the nine of `_0001.ali`: the prefix is not shortened, which
  // keeps the number that tells the names apart.
  EXPECT_EQ(kvl::scan_alignment_file_name(longer, 1).size(), 129u);
}

// ---- column scores ----

struct table_case {
  const char *what;
  std::vector<int> query_row;  // 20 values
  int column;                  // consensus column, 0 for none
};

TEST(ProfileScanColumns, ConsensusLookup) {
  const std::vector<table_case> cases = {
      {"largest in column 3", {1, 2, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
      {"equal maxima take the lower", {0, 7, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2},
      {"last column", {-5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 20},
      {"no positive value", {-1, -2, -3, 0, 0, -9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  const int n2 = 4;
  std::vector<int16_t> hit(static_cast<size_t>(n2) * 21);
  // Each cell tells where it came from: column 3, position 2 holds 302. A wrong column or a
  // swapped index order therefore shows in the value. Positions run fastest, so a column is one
  // contiguous block of n2 cells.
  for (int c = 1; c <= 21; ++c)
    for (int j = 1; j <= n2; ++j) hit[static_cast<size_t>((c - 1) * n2 + (j - 1))] = static_cast<int16_t>(100 * c + j);
  for (const auto &tc : cases) {
    std::vector<int16_t> q(21, 0);
    for (int c = 0; c < 20; ++c) q[static_cast<size_t>(c)] = static_cast<int16_t>(tc.query_row[static_cast<size_t>(c)]);
    // A `score_table` is a data pointer, the number of positions, the distance between
    // neighbouring columns, and the number of columns.
    const kvl::score_table qt{q.data(), 1, 1, 21}, ht{hit.data(), n2, n2, 21};
    EXPECT_EQ(kvl::consensus_column(qt, 1), tc.column) << tc.what;
    std::vector<int16_t> cc;
    kvl::column_scores(qt, ht, false, cc);
    ASSERT_EQ(cc.size(), static_cast<size_t>(n2));
    for (int j = 1; j <= n2; ++j)
      EXPECT_EQ(cc[static_cast<size_t>(j - 1)], tc.column ? 100 * tc.column + j : 0) << tc.what;
  }
}

TEST(ProfileScanColumns, CorrelationsAreScaledTo250PerStandardDeviation) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-400, 400);
  const int n1 = 17, n2 = 23;
  // The 21st column is left at zero; only the 20 residue columns are filled.
  std::vector<int16_t> q(static_cast<size_t>(n1) * 21, 0), h(static_cast<size_t>(n2) * 21, 0);
  for (int c = 1; c <= 20; ++c) {
    for (int i = 0; i < n1; ++i) q[static_cast<size_t>((c - 1) * n1 + i)] = static_cast<int16_t>(v(rng));
    for (int j = 0; j < n2; ++j) h[static_cast<size_t>((c - 1) * n2 + j)] = static_cast<int16_t>(v(rng));
  }
  std::vector<int16_t> cc;
  kvl::column_scores({q.data(), n1, n1, 21}, {h.data(), n2, n2, 21}, true, cc);
  double sum = 0.0, squares = 0.0;
  for (int16_t x : cc) sum += x;
  const double mean = sum / static_cast<double>(cc.size());
  for (int16_t x : cc) squares += (x - mean) * (x - mean);
  EXPECT_NEAR(mean, 0.0, 0.5);
  // The deviation is the sample one, divided by n - 1. Scores are rounded to whole numbers, so
  // mean and spread match only to within 0.5.
  EXPECT_NEAR(std::sqrt(squares / static_cast<double>(cc.size() - 1)), 250.0, 0.5);

  // A query row without spread correlates 0 with every hit row: its scores
  // are those of r = 0, the same in every column, and finite.
  for (int c = 1; c <= 20; ++c) q[static_cast<size_t>((c - 1) * n1)] = 42;
  kvl::column_scores({q.data(), n1, n1, 21}, {h.data(), n2, n2, 21}, true, cc);
  // The query position runs fastest in `cc`, so `j * n1` is the first query row against hit
  // position j + 1.
  for (int j = 1; j < n2; ++j) EXPECT_EQ(cc[static_cast<size_t>(j * n1)], cc[0]);
  // No spread at all (one cell, or every row flat): every score 0.
  for (int i = 0; i < n1; ++i)
    for (int c = 1; c <= 20; ++c) q[static_cast<size_t>((c - 1) * n1 + i)] = 7;
  kvl::column_scores({q.data(), n1, n1, 21}, {h.data(), n2, n2, 21}, true, cc);
  EXPECT_TRUE(std::all_of(cc.begin(), cc.end(), [](int16_t x) { return x == 0; }));
  // One position of each table, with the column distance n2 kept so that the columns are still
  // found. A single score has no sample deviation, as n - 1 is 0, and must come out as 0 rather
  // than as a division by zero.
  kvl::column_scores({h.data(), 1, n2, 21}, {h.data() + 1, 1, n2, 21}, true, cc);
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0], 0);
}

// ---- the database pass ----

// Tables of n positions (21 columns, position fastest) by kind.
enum class rows_kind { random, some_flat, all_flat, one_live };

// Fills a table in which a flat row has the same value in all 20 columns and so no correlation
// with anything. `some_flat` flattens rows 2, 5, 8 and so on; `one_live` leaves only the first row
// with spread. A random number is drawn for every cell even when it is replaced, so each kind uses
// up the generator equally.
std::vector<int16_t> score_rows(std::mt19937 &rng, int n, rows_kind kind) {
  std::uniform_int_distribution<int> v(-400, 400);
  std::vector<int16_t> t(static_cast<size_t>(n) * 21, 0);
  for (int c = 1; c <= 20; ++c)
    for (int j = 0; j < n; ++j) {
      int x = v(rng);
      if (kind == rows_kind::all_flat || (kind == rows_kind::some_flat && j % 3 == 1) ||
          (kind == rows_kind::one_live && j > 0))
        x = 60 + j;  // the same in every column: no spread
      // A ramp from -360 to 400. Query and hit get the same one, so their first rows correlate
      // with exactly 1 while every other pair gives 0.
      if (kind == rows_kind::one_live && j == 0) x = 40 * c - 400;
      t[static_cast<size_t>((c - 1) * n + j)] = static_cast<int16_t>(x);
    }
  return t;
}

TEST(ProfileScanPass, ScoresEqualTheRecursionOverColumnScores) {
  struct gaps {
    int g1, g2, s;
  };
  // Beyond the usual penalties, the settings include zero and positive gap terms. The offset of
  // 200000000 pushes sums past 32 bits: 131 matched positions alone add 2.62e10, hence the 64-bit
  // scores.
  const std::vector<gaps> settings = {{-900, -50, -50}, {-300, -20, 10}, {0, -30, 0},   {0, 0, 5},
                                      {-100, 0, 0},     {50, -10, 0},    {-10, 20, -5}, {-900, -50, 200000000}};
  struct tables {
    const char *what;
    int n1;
    std::vector<int> n2;
    rows_kind query, hit;
  };
  // Lengths such as 7, 8, 9, 17 and 33 sit on or just beside multiples of eight, where a block of
  // lanes is only partly filled. Several hits of unequal length share one call, so a short hit
  // must not pick up cells of a longer one.
  const std::vector<tables> cases = {
      {"random, lane boundaries", 1, {1, 5, 64}, rows_kind::random, rows_kind::random},
      {"random, lane boundaries", 7, {8, 9}, rows_kind::random, rows_kind::random},
      {"random, lane boundaries", 8, {1, 17}, rows_kind::random, rows_kind::random},
      {"random, lane boundaries", 9, {33, 2}, rows_kind::random, rows_kind::random},
      {"random, long", 131, {150, 40, 7, 260, 1, 99}, rows_kind::random, rows_kind::random},
      {"query rows without spread", 33, {20, 41}, rows_kind::some_flat, rows_kind::random},
      {"hit rows without spread", 20, {33, 5}, rows_kind::random, rows_kind::some_flat},
      {"no spread at all", 12, {9, 30}, rows_kind::all_flat, rows_kind::all_flat},
      {"one live cell: clamped to 16 bits", 150, {150, 140}, rows_kind::one_live, rows_kind::one_live},
  };
  // One generator serves all cases in turn, so inserting or reordering a case changes the tables
  // of those after it.
  std::mt19937 rng(23);
  for (const auto &tc : cases) {
    const std::vector<int16_t> q = score_rows(rng, tc.n1, tc.query);
    std::vector<std::vector<int16_t>> h;
    std::vector<kvl::score_table> hits;
    for (int n2 : tc.n2) h.push_back(score_rows(rng, n2, tc.hit));
    // Each table points into `h`, so the rows must stay alive and unchanged while the passes below
    // use them.
    for (size_t k = 0; k < h.size(); ++k) hits.push_back({h[k].data(), tc.n2[k], tc.n2[k], 21});
    const kvl::score_table qt{q.data(), tc.n1, tc.n1, 21};
    for (const bool ccmat : {true, false})
      for (const gaps &g : settings)
        for (const bool wide : {true, false}) {
          const kvl::scan_pass pass(qt, ccmat, g.g1, g.g2, g.s, wide);
          kvl::scan_pass::work w;
          // Starts at -1 so that a hit left out by the batch call shows up.
          std::vector<int64_t> together(hits.size(), -1);
          pass.score(hits, together, w);
          for (size_t k = 0; k < hits.size(); ++k) {
            std::vector<int16_t> cc;
            kvl::column_scores(qt, hits[k], ccmat, cc);
            // The reference result: the full column score matrix first, then the scalar recursion
            // over it.
            const int64_t expected = kvl::score_prfprf(cc, tc.n1, tc.n2[k], g.g1, g.g2, g.s);
            const std::string where = std::string(tc.what) + ", hit " + std::to_string(k) + (ccmat ? ", CCMAT" : "") +
                                      ", gaps " + std::to_string(g.g1) + " " + std::to_string(g.g2) + " " +
                                      std::to_string(g.s) + (wide ? ", wide" : ", 4 lanes");
            EXPECT_EQ(together[k], expected) << where;
            // The same hit is scored once more by itself with the work space the batch has just
            // used, so leftovers in `w` would change the result.
            EXPECT_EQ(pass.score(hits[k], w), expected) << where << ", alone";
          }
        }
  }
}

TEST(ProfileScanPass, ScaledCorrelationsRoundLikeTheScalarPath) {
  struct scaling {
    const char *what;
    float mu, sigma;
    std::vector<float> r;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The lists hold 8 to 10 values, which fills groups of four and mostly leaves a remainder.
  // 0.49999997 is there because adding 0.5 to it rounds to 1.0 in float, so rounding by adding a
  // half and truncating would give 1 instead of 0.
  const std::vector<scaling> cases = {
      // sigma 250 and mu 0 make x = r exactly.
      {"halves go away from 0", 0.0f, 250.0f, {0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, 3.0f}},
      {"near the 16-bit ends",
       0.0f,
       250.0f,
       {32766.5f, 32767.4f, 32767.5f, -32767.5f, -32768.5f, -32768.4f, 1e9f, -1e9f}},
      {"not finite", 0.0f, 250.0f, {inf, -inf, nan, 1.0f, -0.0f, 0.0f, 7.25f, -7.75f, 2.0f}},
      {"overflow to infinity", 0.0f, 1e-38f, {1e30f, -1e30f, 0.25f, 0.0f, -0.0f, 1e-40f, 1.0f, 2.0f, 3.0f}},
      {"mean and spread", 0.0123f, 0.31f, {0.1f, -0.2f, 0.33f, 0.9f, -0.97f, 0.0f, 0.5f, 0.0123f, 0.7f, -0.01f}},
  };
  for (const auto &tc : cases)
    for (const bool wide : {true, false})
      for (const int32_t s : {0, -50, 1000}) {
        std::vector<int32_t> out(tc.r.size(), 12345);
        kvl::scaled_correlations(tc.r, tc.mu, tc.sigma, s, out, wide);
        for (size_t k = 0; k < tc.r.size(); ++k)
          EXPECT_EQ(out[k], kvl::clamp_score16(kvl::nearest_int(250.0f * (tc.r[k] - tc.mu) / tc.sigma)) + s)
              << tc.what << ", value " << k << (wide ? ", wide" : ", 4 lanes");
      }
}

TEST(ProfileScanPass, OneLiveCellReachesTheClamp) {
  // The fixture of the clamped case does clamp: its column score is 32767.
  std::mt19937 rng(1);
  const std::vector<int16_t> q = score_rows(rng, 150, rows_kind::one_live),
                             h = score_rows(rng, 150, rows_kind::one_live);
  std::vector<int16_t> cc;
  kvl::column_scores({q.data(), 150, 150, 21}, {h.data(), 150, 150, 21}, true, cc);
  // Of the 150 x 150 = 22500 correlations one is 1 and the rest are 0. The one lies 22499 / 150 =
  // 149.99 deviations above the mean, which gives about 37498 at 250 per deviation, beyond the
  // 16-bit limit.
  EXPECT_EQ(cc[0], 32767);
  const kvl::scan_pass pass({q.data(), 150, 150, 21}, true, -900, -50, -50);
  kvl::scan_pass::work w;
  // The best alignment is this single pair plus its offset of -50. The other cells score about -2
  // before the offset, so extending the alignment can only lower the sum.
  EXPECT_EQ(pass.score({h.data(), 150, 150, 21}, w), 32767 - 50);
}

// ---- alignment ----

class ProfileScanAlignment : public kvltest::PssmdbTest {};

TEST_F(ProfileScanAlignment, FullAlignmentAndScoreAgree) {
  // A diagonal of 100 with -50 elsewhere aligns position for position.
  const int n = 10;
  std::vector<int16_t> cc(static_cast<size_t>(n * n), -50);
  for (int i = 0; i < n; ++i) cc[static_cast<size_t>(i * n + i)] = 100;
  int score = 0, npairs = 0;
  kvl::array_field<int32_t, 2> ialn;
  ASSERT_EQ(kvl::swaln_prfprf_full(cc, n, n, -300, -20, 0, score, ialn, npairs), 0);
  // Ten matched pairs of 100 each, with no gap and no offset.
  EXPECT_EQ(score, 1000);
  ASSERT_EQ(npairs, n);
  for (int p = 1; p <= n; ++p) {
    EXPECT_EQ(ialn(p, 1), p);
    EXPECT_EQ(ialn(p, 2), p);
  }
  // Random cases: the score-only recursion gives the traced score.
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> v(-300, 200), len(1, 40);
  for (int t = 0; t < 200; ++t) {
    const int n1 = len(rng), n2 = len(rng);
    std::vector<int16_t> m(static_cast<size_t>(n1 * n2));
    for (auto &x : m) x = static_cast<int16_t>(v(rng));
    const int g1 = -std::uniform_int_distribution<int>(0, 400)(rng),
              g2 = -std::uniform_int_distribution<int>(0, 60)(rng);
    const int64_t fast = kvl::score_prfprf(m, n1, n2, g1, g2, 10);
    const int st = kvl::swaln_prfprf_full(m, n1, n2, g1, g2, 10, score, ialn, npairs);
    // A score of 0 means that no cell is positive after the offset. The full alignment reports
    // that as a failure, so there is no path to compare.
    if (fast == 0) {
      EXPECT_EQ(st, 1);
      continue;
    }
    ASSERT_EQ(st, 0);
    EXPECT_EQ(score, fast) << "case " << t;
    // The pairs' scores and gaps add up to the score.
    int64_t sum = 0;
    for (int p = 1; p <= npairs; ++p) {
      if (ialn(p, 1) > 0 && ialn(p, 2) > 0) {
        sum += m[static_cast<size_t>((ialn(p, 2) - 1) * n1 + ialn(p, 1) - 1)] + 10;
      } else {
        // A 0 in a pair marks a gap on that side. A gap opens at the first pair, after a matched
        // pair, or when it changes sides. The first gap position costs g1 + g2 and each further
        // one g2: with -300 and -20, two positions cost -340.
        const bool opens =
            p == 1 || (ialn(p - 1, 1) == 0) != (ialn(p, 1) == 0) || (ialn(p - 1, 1) > 0 && ialn(p - 1, 2) > 0);
        sum += g2 + (opens ? g1 : 0);
      }
    }
    EXPECT_EQ(sum, score) << "case " << t;
  }
}

TEST_F(ProfileScanAlignment, MergedProfileKeepsTheQueryEnds) {
  std::mt19937 rng(2);
  fill({kvltest::random_sequence(rng, 100), kvltest::random_sequence(rng, 100)});
  kvl::profile *hit = kvl::new_profile().release();
  hit->nseq = 1;
  hit->npos = 60;
  kvl::amaxprofile(*hit);
  // Every hit residue is W, so in the merged row anything other than a gap must have come from the
  // hit.
  for (int j = 1; j <= 60; ++j) hit->sprofile(j, 1) = kvl::restyp_from_code(*libs, 'W');
  // Query 5..60 against hit 3..59, with one query position (30) against a gap.
  kvl::array_field<int32_t, 2> ialn;
  kvl::resize_2d(ialn, 1, 160, 1, 2, false, "t", "ialn");
  int npairs = 0;
  for (int i = 5, j = 3; i <= 60; ++i) {
    ++npairs;
    ialn(npairs, 1) = i;
    // The 56 query positions include one against a gap, so 55 hit residues are used, from 3 up to
    // 57. The value of `j2res` checked below follows from this.
    ialn(npairs, 2) = i == 30 ? 0 : j++;
  }
  kvl::profile *merged = kvl::new_profile().release();
  kvl::merge_aligned_profiles(*prf, *hit, ialn, npairs, *libs, *merged);
  ASSERT_EQ(merged->nseq, 3);
  ASSERT_EQ(merged->npos, 100);
  // The hit row must be gaps before position 5, after 60 and at 30. Query positions outside the
  // alignment are kept, so the merged length stays 100.
  const int gap = libs->igaptyp;
  for (int j = 1; j <= 100; ++j) {
    EXPECT_EQ(merged->sprofile(j, 1), prf->sprofile(j, 1)) << j;
    EXPECT_EQ(merged->sprofile(j, 2), prf->sprofile(j, 2)) << j;
    const bool aligned = j >= 5 && j <= 60 && j != 30;
    EXPECT_EQ(merged->sprofile(j, 3) == gap, !aligned) << j;
  }
  EXPECT_EQ(merged->i1res(3), 5);
  EXPECT_EQ(merged->i2res(3), 60);
  EXPECT_EQ(merged->j1res(3), 3);
  EXPECT_EQ(merged->j2res(3), 57);
  EXPECT_EQ(merged->i1res(1), 0);
  // A gap on the query side gives a column of gaps in every query row.
  npairs = 3;
  // The second pair has no query position, so the merged profile gets one extra column and grows
  // from 100 to 101. The target still holds the previous merge, which this call must replace.
  ialn(1, 1) = 1, ialn(1, 2) = 1;
  ialn(2, 1) = 0, ialn(2, 2) = 2;
  ialn(3, 1) = 2, ialn(3, 2) = 3;
  kvl::merge_aligned_profiles(*prf, *hit, ialn, npairs, *libs, *merged);
  EXPECT_EQ(merged->npos, 101);
  EXPECT_EQ(merged->sprofile(2, 1), gap);
  EXPECT_EQ(merged->sprofile(2, 2), gap);
  EXPECT_NE(merged->sprofile(2, 3), gap);
  kvl::free_profile(merged);
  kvl::free_profile(hit);
}

TEST(ProfileScanText, EvaluesInTheGeneralNotation) {
  // Ten characters with four significant digits. Values from 0.1 up to 10000 are printed plainly,
  // followed by four blanks, and others with an exponent. The choice is made after rounding:
  // 9999.9 becomes 10000 at four digits and so prints as `0.1000E+05`. Zero is printed plainly.
  const std::pair<double, const char *> cases[] = {
      {0.0, " 0.000    "},     {0.5, "0.5000    "},     {1.0, " 1.000    "},
      {47.25, " 47.25    "},   {1234.0, " 1234.    "},  {0.0123, "0.1230E-01"},
      {1.5e-20, "0.1500E-19"}, {12346.0, "0.1235E+05"}, {9999.9, "0.1000E+05"}};
  for (const auto &[x, text] : cases) EXPECT_EQ(kvl::evalue_g10(x), text) << x;
}

}  // namespace
