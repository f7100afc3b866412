// Preloaded into a test's child (LD_PRELOAD): malloc, calloc, realloc and
// strdup of the calling thread, when called from the HDF5 libraries, are
// counted while armed, and the n-th of them fails as glibc's would (null,
// errno ENOMEM).
//   hdf5_probe_arm(n)  counts from now on; the n-th call fails (0: none)
//   hdf5_probe_stop()  stops counting; returns the calls counted
//   hdf5_probe_hit()   1 once the armed call has failed
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>

extern void *__libc_malloc(size_t n);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t n);

#define PROBE_TLS __thread __attribute__((tls_model("initial-exec")))

static PROBE_TLS int t_armed;
static PROBE_TLS int t_inside;  // (dladdr's own calls are not looked at)
static PROBE_TLS int t_hit;
static PROBE_TLS long t_countdown;
static PROBE_TLS long t_count;

__attribute__((visibility("default"))) void hdf5_probe_arm(long n) {
  t_countdown = n;
  t_count = 0;
  t_hit = 0;
  t_armed = 1;
}

__attribute__((visibility("default"))) long hdf5_probe_stop(void) {
  t_armed = 0;
  return t_count;
}

__attribute__((visibility("default"))) int hdf5_probe_hit(void) { return t_hit; }

// True when the call from `caller` is to fail.
static int fails(const void *caller) {
  if (!t_armed || t_inside) return 0;
  t_inside = 1;
  Dl_info info;
  const int hdf5 = dladdr(caller, &info) != 0 && info.dli_fname && strstr(info.dli_fname, "libhdf5");
  t_inside = 0;
  if (!hdf5) return 0;
  ++t_count;
  if (t_countdown > 0 && --t_countdown == 0) {
    t_hit = 1;
    return 1;
  }
  return 0;
}

__attribute__((visibility("default"))) void *malloc(size_t n) {
  if (fails(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(n);
}

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size) {
  if (fails(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void *realloc(void *p, size_t n) {
  if (fails(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(p, n);
}

__attribute__((visibility("default"))) char *strdup(const char *s) {
  if (fails(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  const size_t n = strlen(s) + 1;
  char *copy = __libc_malloc(n);
  if (copy) memcpy(copy, s, n);
  return copy;
}
