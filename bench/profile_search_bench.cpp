// Profile-search speed, library against the fasta3 package's ssearch36 in
// one run: a query of 300 residues against a database of random chains
// (background residue frequencies, 100-400 residues each), scored with
// BLOSUM62 (the library: its rows times 100 as the query's score table,
// gap opening 1000 and extension 100; ssearch36: BLOSUM62, gaps 10 and 1,
// one thread, scores only). Cell updates (query length x database
// residues) per second side by side, for the striped kernels (16-bit
// lanes, the default; 32-bit lanes, the widest of the processor and 4) and
// the plain recursion, with the ratio of the 16-bit lanes to the 32-bit
// kernel they replace.
//
// usage: profile_search_bench [chains] [library repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_library.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/profile_search.h"
#include "profiles/pssm.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string random_chain(std::mt19937 &rng, int length) {
  static const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
  std::discrete_distribution<int> pick(kvl::background_frequencies.begin(), kvl::background_frequencies.end());
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(letters[pick(rng)]);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  const int nchains = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  auto libs = start_bench_library();
  if (!libs) return 1;
  std::vector<float> rr(21 * 21);
  float kind = 0.0f;
  if (kvl::rdrrwght(KVL_SOURCE_DIR "/kvllib/as1.sim.mat", kvl::rr_matrix{rr.data(), 21}, kind, *libs) != 0) return 1;

  std::mt19937 rng(2026);
  const std::string query = random_chain(rng, 300);
  std::vector<std::string> chains;
  int64_t residues = 0;
  for (int i = 0; i < nchains; ++i) {
    chains.push_back(random_chain(rng, std::uniform_int_distribution<int>(100, 400)(rng)));
    residues += static_cast<int64_t>(chains.back().size());
  }

  // The query's score table: the matrix row of each query residue.
  const int npos = static_cast<int>(query.size());
  std::vector<int16_t> pssm(static_cast<size_t>(npos) * kvl::kPssmColumns, 0);
  std::vector<std::vector<int32_t>> codes;
  for (int j = 1; j <= npos; ++j) {
    const int a = kvl::restyp_from_code(*libs, query[j - 1]);
    for (int c = 1; c <= 20; ++c)
      pssm[kvl::table_index(npos, j, c)] = static_cast<int16_t>(std::lround(rr[(a - 1) + (c - 1) * 21]));
  }
  for (const std::string &c : chains) {
    std::vector<int32_t> v;
    for (char x : c) v.push_back(kvl::standard_index(*libs, kvl::restyp_from_code(*libs, x)));
    codes.push_back(std::move(v));
  }

  kvl::profile_search_kernel kernel;
  // The best of the repeats of one pass over the database.
  auto timed = [&](bool striped, bool wide, bool narrow, int64_t &sum) {
    if (kernel.set_matrix(pssm, npos, -1000, -100, 0, wide, narrow) != 0) return -1.0;
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = clock_type::now();
      sum = 0;
      for (const auto &c : codes) {
        int score = 0;
        if ((striped ? kernel.score(c, score) : kernel.score_plain(c, score)) != 0) return -1.0;
        sum += score;
      }
      best = std::min(best, seconds_since(t0));
    }
    return best;
  };
  int64_t lanes16_sum = 0, striped_sum = 0, narrow_sum = 0, plain_sum = 0;
  const double lanes16_seconds = timed(true, true, true, lanes16_sum),
               striped_seconds = timed(true, true, false, striped_sum),
               narrow_seconds = timed(true, false, false, narrow_sum),
               plain_seconds = timed(false, false, false, plain_sum);
  if (lanes16_seconds < 0.0 || striped_seconds < 0.0 || narrow_seconds < 0.0 || plain_seconds < 0.0) return 1;
  if (lanes16_sum != plain_sum || striped_sum != plain_sum || narrow_sum != plain_sum) {
    std::fprintf(stderr, "striped and plain scores differ: %lld %lld\n", static_cast<long long>(striped_sum),
                 static_cast<long long>(plain_sum));
    return 1;
  }

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kvl_profile_search_bench";
  std::filesystem::create_directories(dir);
  const auto fq = dir / "query.fa", fdb = dir / "db.fa";
  std::ofstream(fq) << ">query\n" << query << "\n";
  {
    std::ofstream out(fdb);
    for (size_t i = 0; i < chains.size(); ++i) out << ">c" << i << "\n" << chains[i] << "\n";
  }
  const std::string cmd = "/usr/bin/ssearch36 -q -T 1 -s BL62 -f -10 -g -1 -b 1 -d 0 -H " + fq.string() + " " +
                          fdb.string() + " > /dev/null";
  double ssearch_seconds = 0.0;
  bool ssearch = std::filesystem::exists("/usr/bin/ssearch36");
  if (ssearch) {
    const auto t0 = clock_type::now();
    ssearch = std::system(cmd.c_str()) == 0;
    ssearch_seconds = seconds_since(t0);
  }
  std::filesystem::remove_all(dir);

  const double cells = static_cast<double>(npos) * static_cast<double>(residues);
  std::printf("query %d, chains %d, residues %lld, cells %.4g (score sum %lld)\n", npos, nchains,
              static_cast<long long>(residues), cells, static_cast<long long>(striped_sum));
  std::printf("%-16s %12s %16s\n", "kernel", "seconds", "cells/second");
  std::printf("%-16s %12.4f %16.4g\n", "library 16-bit", lanes16_seconds, cells / lanes16_seconds);
  std::printf("%-16s %12.4f %16.4g\n", "library 32-bit", striped_seconds, cells / striped_seconds);
  std::printf("%-16s %12.4f %16.4g\n", "32-bit, 4 lanes", narrow_seconds, cells / narrow_seconds);
  std::printf("%-16s %12.4f %16.4g\n", "library plain", plain_seconds, cells / plain_seconds);
  if (ssearch) {
    std::printf("%-16s %12.4f %16.4g\n", "ssearch36", ssearch_seconds, cells / ssearch_seconds);
    std::printf("library 16-bit/ssearch36 speed ratio %.2f\n", ssearch_seconds / lanes16_seconds);
  } else {
    std::printf("ssearch36 (fasta3) not available\n");
  }
  std::printf("16-bit/32-bit lanes speed ratio %.2f\n", striped_seconds / lanes16_seconds);
  std::printf("16-bit lanes/plain speed ratio %.2f\n", plain_seconds / lanes16_seconds);
  return 0;
}
