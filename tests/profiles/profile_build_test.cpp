#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "profile_fixture.h"
#include "profiles/profile_build.h"
#include "runtime/log.h"

namespace {

const std::string kSimilarity = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
const std::string kDistance = KVL_SOURCE_DIR "/kvllib/grantham.dist.mat";

// The query of the small cases and a chain holding it with WWW inserted.
const std::string kQuery = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSG";
const std::string kInserted = kQuery.substr(0, 25) + "WWW" + kQuery.substr(25);

std::string pir_entry(const std::string &code, const std::string &residues) {
  return ">P1;" + code + "\nsequence:" + code + ":::::::0.00:0.00\n" + residues + "*\n";
}

// Matrix units of as1.sim.mat (min -400, max 1100): gaps of 11 + L and the
// offset that leave the scores at the matrix's own values.
class ProfileBuildTest : public kvltest::ProfileTest {
 protected:
  int build(const std::vector<std::string> &entries, int iterations, bool statistics, bool insert = false) {
    std::string text;
    for (size_t k = 0; k < entries.size(); ++k) text += pir_entry("hit" + std::to_string(k + 1), entries[k]);
    if (!entries.empty()) {
      EXPECT_EQ(read(write("db.pir", text)), 0) << cap.text();
    }
    return run(iterations, statistics, insert);
  }
  int run(int iterations, bool statistics, bool insert = false) {
    settings.statistics = statistics;
    settings.insert = insert;
    return kvl::kvl_profile_build_f(*prf, *db, *libs, gaps, -800.0f, kSimilarity, iterations, settings);
  }
  bool has_markers() const {
    for (int i = 1; i <= prf->nseq; ++i)
      for (int j = 1; j <= prf->npos; ++j)
        if (prf->sprofile(j, i) == -1) return true;
    return false;
  }
  std::vector<int> sources() const {
    std::vector<int> out;
    for (int i = 2; i <= prf->nseq; ++i) out.push_back(prf->iprofile(i));
    return out;
  }

  const float gaps[2] = {-1500.0f, -500.0f};
  kvl::profile_build_settings settings = [] {
    kvl::profile_build_settings s;
    s.lambda = -400.0f + 0.0052f * 1.5f;
    s.evalue_cutoff = 0.01f;
    s.window_size = 7;
    return s;
  }();
};

TEST_F(ProfileBuildTest, MoreIterationsNeedStatistics) {
  fill({kQuery});
  EXPECT_EQ(build({kQuery}, 2, false), 1);
  EXPECT_TRUE(cap.contains("build_p_666E>")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_EQ(prf->nseq, 1);
  EXPECT_EQ(prf->n_prof_iterations, 2);  // the settings are stored first
}

TEST_F(ProfileBuildTest, EmptyDatabaseDoesNothing) {
  fill({kQuery});
  EXPECT_EQ(build({}, 3, true), 0);
  EXPECT_TRUE(cap.contains("Sequence database is empty")) << cap.text();
  EXPECT_EQ(prf->nseq, 1);
}

TEST_F(ProfileBuildTest, ProfileWithoutQueryIsRefused) {
  EXPECT_EQ(build({kQuery}, 1, false), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

TEST_F(ProfileBuildTest, InsertedResiduesBecomePositionsOnlyWithTheFlag) {
  for (const bool insert : {true, false}) {
    SCOPED_TRACE(insert);
    fill({kQuery});
    ASSERT_EQ(build({kInserted}, 1, false, insert), 0) << cap.text();
    ASSERT_EQ(prf->nseq, 2);
    EXPECT_FALSE(has_markers());
    if (insert) {
      EXPECT_EQ(prf->npos, static_cast<int>(kQuery.size()) + 3);
      EXPECT_EQ(row(1), kQuery.substr(0, 25) + "---" + kQuery.substr(25));
      EXPECT_EQ(row(2), kInserted);
    } else {
      EXPECT_EQ(prf->npos, static_cast<int>(kQuery.size()));
      EXPECT_EQ(row(1), kQuery);
    }
    EXPECT_EQ(prf->iprofile(2), 1);
    EXPECT_EQ(prf->code(2).trimmed(), "hit1");
    EXPECT_EQ(prf->nres(2), static_cast<int>(kInserted.size()));
    EXPECT_EQ(prf->iter(2), 1);
    EXPECT_EQ(prf->evalue(2), 0.0);  // statistics off
    EXPECT_EQ(prf->j1res(2), 1);
    EXPECT_EQ(prf->j2res(2), static_cast<int>(kInserted.size()));
  }
}

TEST_F(ProfileBuildTest, FailedAdditionLeavesNoInsertionMarkers) {
  // The second chain holds only residues without a column: no positive cell.
  fill({kQuery});
  EXPECT_EQ(build({kInserted, "XXXXXXXX", kQuery}, 1, false, true), 1);
  EXPECT_TRUE(cap.contains("No positive score")) << cap.text();
  EXPECT_EQ(prf->nseq, 2);  // the rows added before the failure stay
  EXPECT_EQ(prf->npos, static_cast<int>(kQuery.size()) + 3);
  EXPECT_FALSE(has_markers());
  EXPECT_EQ(row(1), kQuery.substr(0, 25) + "---" + kQuery.substr(25));
}

TEST_F(ProfileBuildTest, ChainAlreadyHeldIsNotAddedAgain) {
  // Row 2 came from chain 1 of the database in an earlier build.
  fill({kQuery, kQuery});
  prf->iprofile(1) = 0;
  prf->iprofile(2) = 1;
  ASSERT_EQ(build({kQuery, kInserted}, 1, false), 0) << cap.text();
  EXPECT_EQ(sources(), (std::vector<int>{1, 2}));
}

// A database of random chains of many lengths with a family of mutated
// copies of the query planted in it.
class ProfileBuildSearchTest : public ProfileBuildTest {
 protected:
  void SetUp() override {
    ProfileBuildTest::SetUp();
    std::mt19937 rng(49);
    const std::string letters = kvl_standard_letters();
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int k = 0; k < 400; ++k) {
      std::string s;
      const int len = static_cast<int>(std::exp(std::uniform_real_distribution<double>(3.4, 6.0)(rng)));
      for (int j = 0; j < len; ++j) s.push_back(letters[static_cast<size_t>(pick(0, 19))]);
      entries.push_back(s);
    }
    for (int m = 0; m < 6; ++m) {
      std::string s = kQuery;
      for (char &c : s)
        if (pick(1, 100) <= 25) c = letters[static_cast<size_t>(pick(0, 19))];
      members.insert(static_cast<int>(entries.size()) + 1);
      entries.push_back(s);
    }
  }
  static std::string kvl_standard_letters() { return "ACDEFGHIKLMNPQRSTVWY"; }

  std::vector<std::string> entries;
  std::set<int> members;
};

TEST_F(ProfileBuildSearchTest, FindsThePlantedFamilyOnce) {
  fill({kQuery});
  const std::string score_path = scratch.path("scores.txt"), report_path = scratch.path("report.txt");
  settings.write_scores = true;
  settings.score_file = score_path;
  settings.write_report = true;
  settings.report_file = report_path;
  ASSERT_EQ(build(entries, 3, true), 0) << cap.text();
  const std::vector<int> found = sources();
  const std::set<int> unique(found.begin(), found.end());
  EXPECT_EQ(unique.size(), found.size()) << "a chain was added twice";
  int recalled = 0;
  for (int i : found) recalled += members.count(i) ? 1 : 0;
  EXPECT_GE(recalled, 5);
  EXPECT_LE(found.size() - static_cast<size_t>(recalled), 1u);
  for (int r = 2; r <= prf->nseq; ++r) EXPECT_LE(prf->evalue(r), 0.01);
  // Iterations run: the one that added rows and the one that found nothing new.
  const int n = static_cast<int>(entries.size());
  const std::string scores = kvltest::TempDir::read_file(score_path);
  EXPECT_EQ(std::count(scores.begin(), scores.end(), '\n'), 2 * n);
  EXPECT_EQ(scores.rfind(">SCORE:        1  hit1", 0), 0u) << scores.substr(0, 80);
  const std::string report = kvltest::TempDir::read_file(report_path);
  EXPECT_EQ(report.rfind("PSSM USED FOR ITERATION:      1\n(50 rows and 20 columns)\n"
                         "Order of residues: ACDEFGHIKLMNPQRSTVWY\n     1",
                         0),
            0u)
      << report.substr(0, 200);
  EXPECT_TRUE(cap.contains("HITS FOUND IN ITERATION:     1")) << cap.text();
  EXPECT_TRUE(cap.contains("profile_iteration__> Weight Matrix           [sec]:"));
}

// The database pass and the alignments of the chains an iteration adds run
// on the stripe threads: the score file, the rows with their alignment
// fields and the log of the added chains do not depend on how many threads
// ran them, with and without new positions for inserted residues.
TEST_F(ProfileBuildSearchTest, ResultsDoNotDependOnTheThreadCount) {
  const char *before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before ? before : "";
  // Members with insertions and a deletion, so that rows added later shift
  // the columns of earlier ones.
  std::vector<std::string> db = entries;
  for (const std::string &s :
       {kQuery.substr(0, 12) + "WYW" + kQuery.substr(12), kQuery.substr(0, 30) + "GH" + kQuery.substr(34),
        "PP" + kQuery.substr(0, 40) + "YYYY" + kQuery.substr(40) + "KK"})
    db.push_back(s);
  for (const bool insert : {false, true}) {
    std::string first;
    for (const char *threads : {"1", "4", "7"}) {
      SCOPED_TRACE(std::string(insert ? "insert, " : "") + threads + " threads");
      setenv("OMP_NUM_THREADS", threads, 1);
      fill({kQuery});
      const std::string score_path = scratch.path(std::string("scores") + threads + (insert ? "i" : "") + ".txt");
      settings.write_scores = true;
      settings.score_file = score_path;
      cap.lines.clear();
      ASSERT_EQ(build(db, 3, true, insert), 0) << cap.text();
      ASSERT_GT(prf->nseq, 5);
      std::string state = kvltest::TempDir::read_file(score_path);
      ASSERT_FALSE(state.empty());
      for (int i = 1; i <= prf->nseq; ++i) {
        state += row(i) + " " + std::string(prf->code(i).trimmed());
        for (int v : {prf->iprofile(i), prf->iter(i), prf->i1res(i), prf->i2res(i), prf->j1res(i), prf->j2res(i),
                      prf->neqv(i), prf->nres(i)})
          state += " " + std::to_string(v);
        state += " " + std::to_string(prf->fid(i)) + " " + std::to_string(prf->evalue(i));
        state += "\n";
      }
      for (const std::string &line : cap.lines)
        if (line.rfind("> ", 0) == 0) state += line + "\n";
      if (first.empty()) {
        first = state;
      } else {
        EXPECT_EQ(state, first);
      }
    }
    if (insert) {
      EXPECT_NE(first.find(kQuery.substr(0, 12) + "---"), std::string::npos) << first;
    }
  }
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

TEST_F(ProfileBuildTest, MatrixScaleMapsTheRangeOnto0To1000) {
  struct scale_case {
    std::string file;
    int aa, ww;  // scaled A-A and W-W elements
  };
  // as1.sim.mat: A-A 400, W-W 1100 on -400..1100; grantham.dist.mat: a
  // distance matrix whose zero diagonal becomes the largest similarity.
  for (const scale_case &c : {scale_case{kSimilarity, 533, 1000}, scale_case{kDistance, 1000, 1000}}) {
    kvl::integer_scale s;
    ASSERT_EQ(kvl::read_integer_scale(c.file, *libs, s), 0) << cap.text();
    const auto [lo, hi] = std::minmax_element(s.matrix.begin(), s.matrix.begin() + 21 * 20);
    EXPECT_GE(*lo, 0);
    EXPECT_LE(*hi, 1000);
    EXPECT_EQ(s.matrix[0], c.aa) << c.file;
    EXPECT_EQ(s.matrix[18 + 18 * 21], c.ww) << c.file;
  }
}

}  // namespace
