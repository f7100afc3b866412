#include "runtime/stripes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kvl {

namespace {

thread_local int t_bodies = 0;
std::atomic<long> g_refused{0};

// Marks the thread as running a stripe's body while it lives.
struct body_scope {
  body_scope() { ++t_bodies; }
  ~body_scope() { --t_bodies; }
  body_scope(const body_scope &) = delete;
  body_scope &operator=(const body_scope &) = delete;
};

}  // namespace

bool in_stripe_body() { return t_bodies > 0; }

bool stripe_write_refused(std::string_view what, std::string_view text) {
  if (t_bodies == 0) return false;
  ++g_refused;
#if defined(KVL_STRIPE_CHECK) || !defined(NDEBUG)
  std::fprintf(stderr, "korvanel: %.*s written on a stripe thread: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
#else
  (void)what;
  (void)text;
#endif
  return true;
}

long stripe_writes_refused() { return g_refused.load(); }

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
    const body_scope scope;
    for (int s = 0; s < nstripes; ++s) body(s);
    return;
  }
  // The first exception of a body (a failed allocation) stops the stripes
  // not yet started and is thrown again on the calling thread.
  std::atomic<int> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    const body_scope scope;
    for (int s = next++; s < nstripes; s = next++) {
      try {
        body(s);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = std::current_exception();
        next = nstripes;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(nthreads - 1));
  try {
    for (int t = 1; t < nthreads; ++t) pool.emplace_back(work);
  } catch (const std::exception &) {
    // (no more threads: those started and this one run the stripes)
  }
  work();
  for (auto &t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kvl
