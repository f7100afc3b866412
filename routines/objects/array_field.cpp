/*
 * Does the untyped work behind the array_field templates: sizing, raw storage and failure
 * handling. A resize takes its element count from element_count, its memory from allocate, and
 * hands a failure to message 215 and a stop or a throw. allocate shares one countdown with the
 * testing hooks, which lets a test make a chosen allocation fail.
 */
#include "objects/array_field.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "runtime/messages.h"
#include "runtime/stripes.h"
#include "runtime/termination.h"

namespace kvl {

namespace {
int g_fail_countdown = -1;
}  // namespace

namespace testing {
void fail_allocation_after(int successes) { g_fail_countdown = successes; }
bool allocation_failure_pending() { return g_fail_countdown >= 0; }
}  // namespace testing

namespace array_detail {

void report_failure(int kind, std::string_view routine, std::string_view name) {
  wrtmsg(215, routine, MsgValues{.I = {kind}, .S = {name}});
}

void failure_stop(int kind, std::string_view routine, std::string_view name) {
  if (kind != RESIZE_ALLOCATION) {
    report_failure(kind, routine, name);
    if (kind == RESIZE_BOUNDS) abnormal_stop("");
    error_stop("");
  }
  // The log and the last error are the calling thread's: a stripe's body
  // leaves the report to the export. Without memory for the report the
  // failure is still thrown.
  if (!in_stripe_body()) {
    try {
      report_failure(kind, routine, name);
    } catch (const std::bad_alloc &) {}
  }
  throw allocation_failure();
}

bool element_count(const bounds *b, int rank, int64_t *count) {
  int64_t n = 1;
  for (int d = 0; d < rank; ++d) {
    int64_t extent = 0;
    // Bounds 0 .. 9 give 9 - 0 + 1 = 10 elements. An overflow at either step or in the product
    // returns false with count unset.
    if (__builtin_sub_overflow(b[d].hi, b[d].lo, &extent) || __builtin_add_overflow(extent, 1, &extent) ||
        __builtin_mul_overflow(n, extent, &n))
      return false;
  }
  *count = n;
  return true;
}

void *allocate(int64_t count, size_t size, int *code, bool zeroed) {
  *code = 0;
  int64_t total = 0;
  if (count < 0 || __builtin_mul_overflow(count, static_cast<int64_t>(size), &total) || total > PTRDIFF_MAX) {
    *code = ENOMEM;
    return nullptr;
  }
  // Armed with 2, two requests go through and the third fails, which disarms the countdown, so a
  // retry reaches the allocator.
  if (g_fail_countdown == 0) {
    g_fail_countdown = -1;
    *code = ENOMEM;
    return nullptr;
  }
  if (g_fail_countdown > 0) --g_fail_countdown;
  // A request for no bytes may yield null from the allocator, so one byte is asked for and null
  // keeps meaning failure.
  const size_t bytes = total > 0 ? static_cast<size_t>(total) : 1;
  void *p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (!p) *code = errno != 0 ? errno : ENOMEM;
  return p;
}

void release(void *storage) { std::free(storage); }

}  // namespace array_detail

}  // namespace kvl
