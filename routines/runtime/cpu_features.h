// Processor features the library's kernels choose between at run time,
// asked of the processor once per process.
#pragma once

namespace kvl {

// Whether the processor runs AVX2 instructions (false off x86-64).
bool cpu_has_avx2();

}  // namespace kvl
