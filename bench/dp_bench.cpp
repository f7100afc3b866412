// Global alignment speed, library against the emboss package's needle, in
// one run: every ordered pair of the test chains (BLOSUM62, gap opening 10,
// extension 0.5, free end gaps), cells (L1 x L2) per second side by side.
// needle runs once per chain against all other chains in one sequence file,
// so its start-up is paid once per chain. Then long chains: two pieces of
// 2,000 residues (and of 500 and 1,000) of the real sequence of
// promod3-data's structure database, the same global alignment by the
// library and by needle, with the library's cells per second at each
// length beside that of the short test pairs.
//
// usage: dp_bench [library repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "align_methods/linear_gap_dp.h"
#include "objects/libraries.h"
#include "objects/registry.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/messages.h"
#include "startup/startup.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Joins a sequence that is split over several lines and takes the whole text after '>' as the
// name. Sequence lines before the first header are dropped, since there is no entry to add them
// to. A file that cannot be opened gives an empty list.
std::vector<std::pair<std::string, std::string>> read_chains(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '>')
      out.emplace_back(line.substr(1), "");
    else if (!out.empty())
      out.back().second += line;
  }
  return out;
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  if (kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib") != 0) return 1;
  kvl::set_initialised(true);
  kvl::reset_registries();
  auto libs = kvl::new_libraries();
  kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  if (!fh || kvl::read_restyp_lib(fh, *libs) != 0) return 1;
  int flag = 0;
  kvl::file_close(fh, flag);
  // Holds the 21 x 21 residue scores with the first type running fastest. Types are 1-based, hence
  // the subtractions below: types 3 and 5 read element 2 + 4 * 21 = 86.
  std::vector<float> rr(21 * 21);
  float kind = 0.0f;
  if (kvl::rdrrwght(KVL_SOURCE_DIR "/kvllib/as1.sim.mat", kvl::rr_matrix{rr.data(), 21}, kind, *libs) != 0) return 1;
  const auto chains = read_chains(KVL_SOURCE_DIR "/tests/align_methods/data/chains.fasta");
  std::vector<std::vector<int>> types;
  for (const auto &c : chains) types.push_back(kvl::restyps_from_codes(*libs, c.second));

  // Library: the score matrix of each pair is built outside the timing.
  double cells = 0.0, lib_seconds = 0.0, checksum = 0.0;
  kvl::dp_map map;
  kvl::dp_options opt;
  // Library scores are in hundredths of needle's units, as the division of the checksum by 100
  // shows. The 50 here is needle's 0.5, and 950 + 50 is the 10 that needle charges for the first
  // residue of a gap.
  opt.opening = -950.0f;
  opt.extension = -50.0f;
  opt.sign = kind;
  std::vector<float> s;
  // Both (a, b) and (b, a) are aligned, because needle below also sees each chain against all the
  // others. The two totals then cover the same cells.
  for (size_t a = 0; a < chains.size(); ++a)
    for (size_t b = 0; b < chains.size(); ++b) {
      if (a == b) continue;
      const int l1 = static_cast<int>(types[a].size()), l2 = static_cast<int>(types[b].size());
      // The cast makes the product a size_t before it is formed, so long chains cannot overflow
      // int.
      s.resize(static_cast<size_t>(l1) * l2);
      for (int j = 0; j < l2; ++j)
        for (int i = 0; i < l1; ++i)
          s[i + static_cast<size_t>(j) * l1] = rr[(types[a][i] - 1) + (types[b][j] - 1) * 21];
      // No end gap can be longer than the longer chain, so this overhang leaves the end gaps free
      // at any length.
      opt.overhang = std::max(l1, l2);
      float score = 0.0f;
      int length = 0;
      const auto t0 = clock_type::now();
      for (int r = 0; r < repeats; ++r)
        if (kvl::align_lingp(kvl::score_view{s.data(), l1}, l1, l2, opt, score, map, 1, 2, length) != 0) return 1;
      // Adds the mean time of one alignment, so the cells of a pair are counted once whatever the
      // number of repeats.
      lib_seconds += seconds_since(t0) / repeats;
      cells += static_cast<double>(l1) * l2;
      // Printing this sum at the end keeps the scores in use and lets two runs be compared for
      // equal results.
      checksum += score;
    }

  // needle: each chain against the file of all other chains.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kvl_dp_bench";
  std::filesystem::create_directories(dir);
  double needle_seconds = 0.0;
  for (size_t a = 0; a < chains.size(); ++a) {
    const auto fa = dir / "a.fa", fb = dir / "b.fa";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before needle reads it.
    std::ofstream(fa) << ">" << chains[a].first << "\n" << chains[a].second << "\n";
    {
      // The enclosing block closes this stream, so all records are on disk before the command
      // starts.
      std::ofstream out(fb);
      for (size_t b = 0; b < chains.size(); ++b)
        if (b != a) out << ">" << chains[b].first << "\n" << chains[b].second << "\n";
    }
    const std::string cmd = "/usr/bin/needle -asequence " + fa.string() + " -bsequence " + fb.string() +
                            " -gapopen 10 -gapextend 0.5 -outfile /dev/null -auto";
    const auto t0 = clock_type::now();
    // The measured time includes starting the shell and needle and reading both files, whereas the
    // library's figure covers the alignment calls alone.
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "needle failed: %s\n", cmd.c_str());
      return 1;
    }
    needle_seconds += seconds_since(t0);
  }
  std::filesystem::remove_all(dir);

  std::printf("pairs %zu, cells %.0f (checksum %.1f)\n", chains.size() * (chains.size() - 1), cells, checksum / 100.0);
  std::printf("%-10s %12s %16s\n", "aligner", "seconds", "cells/second");
  std::printf("%-10s %12.4f %16.4g\n", "library", lib_seconds, cells / lib_seconds);
  std::printf("%-10s %12.4f %16.4g\n", "needle", needle_seconds, cells / needle_seconds);
  // Both rates share the same cell count, so the ratio of times is the ratio of speeds; above 1
  // the library is faster.
  std::printf("library/needle speed ratio %.2f\n", needle_seconds / lib_seconds);

  const char *structure_db = "/usr/share/promod3/loop_data/structure_db.dat";
  // The short-pair table is already complete here, so absent data ends the run with success.
  if (!std::filesystem::exists(structure_db)) {
    std::printf("%s missing (promod3-data): no long chains\n", structure_db);
    return 0;
  }
  std::string block;
  {
    std::ifstream in(structure_db, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    size_t run = 0;
    // Scans the raw bytes for the first 8,000 consecutive one-letter residue codes. Any other byte
    // sets the run back to zero, and the loop ends once the block is filled.
    for (size_t i = 0; i < data.size() && block.empty(); ++i) {
      run = letters.find(data[i]) != std::string::npos ? run + 1 : 0;
      // Byte i is the last of the run, so the run starts at i + 1 - run: reaching 8,000 at i =
      // 8999 gives a start of 1000.
      if (run == 8000) block = data.substr(i + 1 - run, run);
    }
  }
  if (block.empty()) return 1;
  const double short_rate = cells / lib_seconds;
  std::printf("\nlong chains (promod3-data), global alignment\n%-8s %12s %16s %12s %16s %14s\n", "length", "library s",
              "cells/second", "needle s", "needle cells/s", "rate/short");
  for (const int n : {500, 1000, 2000}) {
    // The pieces start at 0 and 4000, so even at n = 2000 they cover 0-1999 and 4000-5999 and do
    // not overlap.
    const std::string a = block.substr(0, static_cast<size_t>(n)), b = block.substr(4000, static_cast<size_t>(n));
    const std::vector<int> ta = kvl::restyps_from_codes(*libs, a), tb = kvl::restyps_from_codes(*libs, b);
    s.resize(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) s[i + static_cast<size_t>(j) * n] = rr[(ta[i] - 1) + (tb[j] - 1) * 21];
    opt.overhang = n;
    float score = 0.0f;
    int length = 0;
    double best = 1e300;
    // At least one pass is made even when the repeat count is 0, otherwise best would stay at its
    // huge starting value.
    for (int r = 0; r < std::max(repeats, 1); ++r) {
      const auto t0 = clock_type::now();
      if (kvl::align_lingp(kvl::score_view{s.data(), n}, n, n, opt, score, map, 1, 2, length) != 0) return 1;
      best = std::min(best, seconds_since(t0));
    }
    // The directory was removed after the short pairs and is removed again after each length, so
    // it has to be made anew here.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.fa") << ">a\n" << a << "\n";
    std::ofstream(dir / "b.fa") << ">b\n" << b << "\n";
    const std::string cmd = "/usr/bin/needle -asequence " + (dir / "a.fa").string() + " -bsequence " +
                            (dir / "b.fa").string() + " -gapopen 10 -gapextend 0.5 -outfile /dev/null -auto";
    const auto t0 = clock_type::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    const double needle_long = seconds_since(t0);
    std::filesystem::remove_all(dir);
    const double n2 = static_cast<double>(n) * n;
    // The last column divides the long-chain rate by that of the short pairs; 1.00 means that
    // length costs nothing extra per cell.
    std::printf("%-8d %12.4f %16.4g %12.4f %16.4g %14.2f\n", n, best, n2 / best, needle_long, n2 / needle_long,
                n2 / best / short_rate);
  }
  return 0;
}
