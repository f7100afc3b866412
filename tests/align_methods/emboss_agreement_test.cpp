// Scores of the aligners against the reference scores of the emboss package's
// needle and water (data/emboss_scores.txt, written by
// data/make_emboss_scores.py) on pairs of the test chains with BLOSUM62.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "align_methods/dp_fixture.h"

namespace kvltest {
namespace {

struct reference {
  std::string program, a, b;
  float gapopen, gapextend;
  int end_gaps;
  std::string score;
};

std::vector<reference> references() {
  std::ifstream in(KVL_SOURCE_DIR "/tests/align_methods/data/emboss_scores.txt");
  std::vector<reference> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    reference r;
    f >> r.program >> r.a >> r.b >> r.gapopen >> r.gapextend >> r.end_gaps >> r.score;
    out.push_back(r);
  }
  return out;
}

// The emboss penalties in the matrix's scale (x 100): a gap of k positions
// costs gapopen + (k - 1) gapextend there, opening + k extension here.
kvl::dp_options options_for(const reference &r, int longest) {
  kvl::dp_options o;
  o.extension = -100.0f * r.gapextend;
  o.opening = -100.0f * r.gapopen - o.extension;
  o.sign = -1.0f;
  o.off_diagonal = 100000;
  o.local = r.program == "water";
  o.overhang = (r.program == "needle" && r.end_gaps == 0) ? longest : 0;
  return o;
}

TEST_F(DpTest, ScoresEqualNeedleAndWaterToTheirPrintedPrecision) {
  const auto seqs = chains();
  const auto refs = references();
  ASSERT_EQ(refs.size(), 60u);
  int agree[2] = {0, 0}, runs[2] = {0, 0};
  for (const auto &r : refs) {
    const std::string &a = seqs.at(r.a), &b = seqs.at(r.b);
    const dp_run run = lingp(blosum(a, b), options_for(r, static_cast<int>(std::max(a.size(), b.size()))));
    ASSERT_EQ(run.status, 0) << cap.text();
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", run.score / 100.0f);
    const int k = r.program == "water" ? 1 : 0;
    ++runs[k];
    if (printed == r.score) ++agree[k];
    EXPECT_EQ(printed, r.score) << r.program << " " << r.a << " " << r.b << " " << r.gapopen << "/" << r.gapextend
                                << " end gaps " << r.end_gaps;
  }
  std::printf("needle agreement %d/%d, water agreement %d/%d\n", agree[0], runs[0], agree[1], runs[1]);
}

}  // namespace
}  // namespace kvltest
