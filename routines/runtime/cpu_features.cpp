/*
 * Keeps the processor's answer in a static, so later calls reuse it.
 */
#include "runtime/cpu_features.h"

namespace kvl {

bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

}  // namespace kvl
