// An operator new that fails on request (failing_new.h).
#include "runtime/support/failing_new.h"

#include <cstdlib>
#include <new>

namespace kvltest {

thread_local long t_countdown = 0;
thread_local long t_count = 0;
thread_local bool t_fail_every = false;

}  // namespace kvltest

void *operator new(std::size_t n) {
  ++kvltest::t_count;
  if (kvltest::t_fail_every || (kvltest::t_countdown > 0 && --kvltest::t_countdown == 0)) throw std::bad_alloc();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// The other forms take the same path, so that every allocation of the
// standard library is counted and paired with its release.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void *operator new[](std::size_t n) { return ::operator new(n); }
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return ::operator new(n, t); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
