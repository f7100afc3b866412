// Shared set-up of the search and filter tests: databases written as PIR
// text from (code, residues, resolution) rows, random protein sequences and
// an independent local aligner (affine gaps, best score only) to check the
// library's scores against.
#pragma once

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "profiles_fixture.h"

namespace kvltest {

inline const std::string kBlosum = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
inline const std::string kGrantham = KVL_SOURCE_DIR "/kvllib/grantham.dist.mat";

struct db_chain {
  std::string code, residues;
  double resolution = -1.0;
};

inline std::string pir_database(const std::vector<db_chain> &chains) {
  std::string text;
  for (const db_chain &c : chains)
    text += pir_entry(c.code, c.residues, kvl::sformat("sequence:%s:::::::%.2f:-1.00", c.code.c_str(), c.resolution));
  return text;
}

// The 20 x 20 matrix of a matrix file (header, code line, rows), by letter.
struct letter_matrix {
  std::string codes;
  std::vector<double> values;
  double operator()(char a, char b) const {
    const size_t i = codes.find(a), j = codes.find(b);
    return values[i * codes.size() + j];
  }
};
inline letter_matrix read_letter_matrix(const std::string &path) {
  std::istringstream in(TempDir::read_file(path));
  letter_matrix m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (m.codes.empty()) {
      m.codes = line.substr(0, line.find_last_not_of(' ') + 1);
      continue;
    }
    std::istringstream row(line);
    double x;
    while (row >> x) m.values.push_back(x);
  }
  return m;
}

inline std::string random_protein(std::mt19937 &rng, int n) {
  static const char kAmino[] = "ACDEFGHIKLMNPQRSTVWY";
  std::uniform_int_distribution<int> pick(0, 19);
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(kAmino[pick(rng)]);
  return s;
}

// The sequence with about `fraction` of its residues replaced at random.
inline std::string mutated(std::mt19937 &rng, std::string s, double fraction) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::string other = random_protein(rng, static_cast<int>(s.size()));
  for (size_t i = 0; i < s.size(); ++i)
    if (u(rng) < fraction) s[i] = other[i];
  return s;
}

// Best local score (Gotoh): match m(a, b) + offset, a gap of length L adds
// open + L ext.
template <class Score>
double reference_local_score(const std::string &a, const std::string &b, Score m, double offset, double open,
                             double ext) {
  const size_t n1 = a.size(), n2 = b.size();
  const double neg = -1e18;
  std::vector<std::vector<double>> h(n1 + 1, std::vector<double>(n2 + 1, 0.0)), e = h, f = h;
  for (auto *x : {&e, &f})
    for (auto &row : *x) std::fill(row.begin(), row.end(), neg);
  double best = 0.0;
  for (size_t i = 1; i <= n1; ++i)
    for (size_t j = 1; j <= n2; ++j) {
      e[i][j] = std::max(e[i - 1][j] + ext, h[i - 1][j] + open + ext);
      f[i][j] = std::max(f[i][j - 1] + ext, h[i][j - 1] + open + ext);
      const double d = h[i - 1][j - 1] + m(a[i - 1], b[j - 1]) + offset;
      h[i][j] = std::max({0.0, d, e[i][j], f[i][j]});
      best = std::max(best, h[i][j]);
    }
  return best;
}

}  // namespace kvltest
