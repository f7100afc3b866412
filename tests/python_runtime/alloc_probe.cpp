// A replacement operator new for a child process (LD_PRELOAD) whose armed
// allocation throws: alloc_probe_arm(n) makes the n-th allocation from now
// throw std::bad_alloc, once.
#include <cstdlib>
#include <new>

namespace {
thread_local long t_countdown = 0;
}

extern "C" __attribute__((visibility("default"))) void alloc_probe_arm(long n) { t_countdown = n; }

void *operator new(std::size_t n) {
  if (t_countdown > 0 && --t_countdown == 0) throw std::bad_alloc();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
