// Shared set-up of the dynamic-programming tests: the alignment tests' set-up
// with the shipped BLOSUM62 matrix, small score matrices and the
// paths the aligners return.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "align_methods/dp_core.h"
#include "align_methods/linear_gap_dp.h"
#include "align_methods/variable_gap_dp.h"
#include "alignments/alignment_fixture.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"

namespace kvltest {

// A score matrix of l1 rows and l2 columns, column-major.
struct scores {
  int l1 = 0, l2 = 0;
  std::vector<float> v;
  scores(int rows, int cols) : l1(rows), l2(cols), v(static_cast<size_t>(rows) * cols, 0.0f) {}
  // From rows written out in full.
  explicit scores(const std::vector<std::vector<float>> &rows)
      : scores(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size())) {
    for (int i = 1; i <= l1; ++i)
      for (int j = 1; j <= l2; ++j) at(i, j) = rows[i - 1][j - 1];
  }
  float &at(int i, int j) { return v[(i - 1) + static_cast<size_t>(j - 1) * l1]; }
  kvl::score_view view() const { return {v.data(), std::max(l1, 1)}; }
};

// A random score matrix of 1..max_len rows and columns: whole numbers -3..3
// (many ties) or reals in -5..5, their magnitudes for distances.
inline scores random_scores(std::mt19937 &rng, int max_len, bool integral, bool distances) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> small(-3, 3), len(1, max_len);
  scores s(len(rng), len(rng));
  for (float &x : s.v) x = integral ? static_cast<float>(small(rng)) : 5.0f * u(rng);
  if (distances)
    for (float &x : s.v) x = std::fabs(x);
  return s;
}

// The result of one aligner call.
struct dp_run {
  int status = -1;
  float score = 0.0f;
  std::vector<std::pair<int, int>> path;
};

inline dp_run path_of(int status, float score, const kvl::dp_map &map, int length) {
  dp_run r{status, score, {}};
  if (status == 0)
    for (int k = 1; k <= length; ++k) r.path.emplace_back(map(k, 1), map(k, 2));
  return r;
}

inline dp_run lingp(const scores &s, const kvl::dp_options &opt) {
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  const int status = kvl::align_lingp(s.view(), s.l1, s.l2, opt, score, map, 1, 2, length);
  return path_of(status, score, map, length);
}

// Gap matrix of all `value` for objects of up to n positions.
struct gap_matrix {
  int n;
  std::vector<float> v;
  gap_matrix(int size, float value) : n(size), v(static_cast<size_t>(size + 2) * (size + 2), value) {}
  kvl::gap_matrix_view view() const { return {v.data(), n + 2}; }
};

inline dp_run vargp(const scores &s, const kvl::dp_options &opt, float diagonal, const gap_matrix &g,
                    int max_gap_length) {
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  const int status =
      kvl::align_vargp(s.view(), s.l1, s.l2, opt, diagonal, g.view(), max_gap_length, score, map, 1, 2, length);
  return path_of(status, score, map, length);
}

// Started library with the real catalogue, residue types and BLOSUM62 x 100.
// BLOSUM62 x 100 of the library (as1.sim.mat, 20 x 20, row type q and
// column type d at q * 20 + d) and the real chains of
// tests/align_methods/data/chains.fasta as its 0-based types.
struct real_chains {
  std::vector<int32_t> blosum;
  std::vector<std::vector<uint8_t>> chains;
};
inline real_chains read_real_chains() {
  real_chains out;
  std::ifstream mat(KVL_SOURCE_DIR "/kvllib/as1.sim.mat");
  std::string line, codes;
  while (std::getline(mat, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (codes.empty()) {
      codes = line.substr(0, line.find_last_not_of(' ') + 1);
      continue;
    }
    std::istringstream row(line);
    int x;
    while (row >> x) out.blosum.push_back(x);
  }
  std::ifstream fasta(KVL_SOURCE_DIR "/tests/align_methods/data/chains.fasta");
  while (std::getline(fasta, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '>') {
      out.chains.emplace_back();
      continue;
    }
    for (char c : line)
      if (codes.size() == 20 && codes.find(c) != std::string::npos)
        out.chains.back().push_back(static_cast<uint8_t>(codes.find(c)));
  }
  return out;
}

class DpTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    rr.assign(21 * 21, 0.0f);
    ASSERT_EQ(kvl::rdrrwght(KVL_SOURCE_DIR "/kvllib/as1.sim.mat", kvl::rr_matrix{rr.data(), 21}, kind, *libs), 0);
  }

  // BLOSUM62 x 100 scores of two one-letter sequences.
  scores blosum(const std::string &a, const std::string &b) const {
    scores s(static_cast<int>(a.size()), static_cast<int>(b.size()));
    for (int i = 1; i <= s.l1; ++i)
      for (int j = 1; j <= s.l2; ++j) {
        const int ta = kvl::restyp_from_code(*libs, a[i - 1]), tb = kvl::restyp_from_code(*libs, b[j - 1]);
        s.at(i, j) = rr[(ta - 1) + (tb - 1) * 21];
      }
    return s;
  }

  // Name-to-sequence map of the test chains.
  static std::map<std::string, std::string> chains() {
    std::ifstream in(KVL_SOURCE_DIR "/tests/align_methods/data/chains.fasta");
    std::map<std::string, std::string> out;
    std::string line, name;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '>')
        name = line.substr(1);
      else
        out[name] += line;
    }
    return out;
  }

  std::vector<float> rr;
  float kind = 0.0f;
};

}  // namespace kvltest
