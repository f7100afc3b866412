// A replacement operator new for a child process (LD_PRELOAD) whose armed
// allocation throws: alloc_probe_arm(n) makes the n-th allocation from now
// throw std::bad_alloc, once. GLib's g_try_malloc, g_try_malloc0 and
// g_try_realloc of the arming thread count too, and the armed one returns
// null; alloc_probe_left() gives the allocations still to go before the
// armed one (0 once it failed or when disarmed).
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local long t_countdown = 0;

bool armed_fails() { return t_countdown > 0 && --t_countdown == 0; }

// GLib's own definition (GLib may be loaded with local symbols, out of
// reach of RTLD_NEXT).
template <class F>
F next_symbol(const char *name) {
  static void *glib = dlopen("libglib-2.0.so.0", RTLD_NOW);
  return reinterpret_cast<F>(dlsym(glib, name));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void alloc_probe_arm(long n) { t_countdown = n; }
extern "C" __attribute__((visibility("default"))) long alloc_probe_left() { return t_countdown; }

extern "C" __attribute__((visibility("default"))) void *g_try_malloc(std::size_t n) {
  static auto next = next_symbol<void *(*)(std::size_t)>("g_try_malloc");
  return armed_fails() ? nullptr : next(n);
}

extern "C" __attribute__((visibility("default"))) void *g_try_malloc0(std::size_t n) {
  static auto next = next_symbol<void *(*)(std::size_t)>("g_try_malloc0");
  return armed_fails() ? nullptr : next(n);
}

extern "C" __attribute__((visibility("default"))) void *g_try_realloc(void *p, std::size_t n) {
  static auto next = next_symbol<void *(*)(void *, std::size_t)>("g_try_realloc");
  return armed_fails() ? nullptr : next(p, n);
}

void *operator new(std::size_t n) {
  if (armed_fails()) throw std::bad_alloc();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
