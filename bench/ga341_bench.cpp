// Loading time of the GA341 pair table (336,000 lines) by the library's
// reader, beside a plain iostream reader of the same file as the reference.
// The discrimination figures of the score are printed by ga341_bench.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/ga341.h"
#include "bench_library.h"

namespace {

// The reference: four fields and a value per line through std::ifstream.
bool read_with_streams(const std::string &path, std::vector<double> &table) {
  std::ifstream in(path);
  std::string a, b, c, d;
  table.assign(kvl::kGa341PairValues, 0.0);
  for (double &v : table)
    if (!(in >> a >> b >> c >> d >> v)) return false;
  return true;
}

template <class F>
double best_seconds(int repeats, F &&f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  if (!start_bench_library()) {
    std::fprintf(stderr, "cannot start the library\n");
    return 1;
  }
  const std::string path = KVL_SOURCE_DIR "/kvllib/ga341_pair.lib";
  std::vector<double> mine, reference;
  const int repeats = 5;
  const double t_lib = best_seconds(
      repeats, [&] { return kvl::read_ga341_table(path, kvl::kGa341PairValues, 4, "Read_MFP_Pair", mine) == 0; });
  const double t_ref = best_seconds(repeats, [&] { return read_with_streams(path, reference); });
  if (t_lib < 0 || t_ref < 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::printf("pair table %s: %zu values, best of %d runs\n", path.c_str(), mine.size(), repeats);
  std::printf("%-28s %10s\n", "reader", "seconds");
  std::printf("%-28s %10.4f\n", "library (read_ga341_table)", t_lib);
  std::printf("%-28s %10.4f\n", "reference (std::ifstream)", t_ref);
  std::printf("ratio library / reference: %.2f; same values: %s; under one second: %s\n", t_lib / t_ref,
              mine == reference ? "yes" : "no", t_lib < 1.0 ? "yes" : "no");
  return 0;
}
