#include "runtime/stripes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kvl {

int stripe_threads() {
  if (const char *env = std::getenv("OMP_NUM_THREADS")) {
    char *end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && n > 0) return static_cast<int>(std::min(n, 256L));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int stripe_count(long long rows) { return rows < 256 ? 1 : 64; }

void run_stripes(int nstripes, const std::function<void(int)> &body) {
  const int nthreads = std::min(stripe_threads(), nstripes);
  if (nthreads <= 1) {
    for (int s = 0; s < nstripes; ++s) body(s);
    return;
  }
  std::atomic<int> next{0};
  auto work = [&] {
    for (int s = next++; s < nstripes; s = next++) body(s);
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(nthreads - 1));
  for (int t = 1; t < nthreads; ++t) pool.emplace_back(work);
  work();
  for (auto &t : pool) t.join();
}

}  // namespace kvl
