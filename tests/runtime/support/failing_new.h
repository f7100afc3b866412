// The test program's operator new (support/failing_new.cpp) counts
// the allocations of the calling thread and throws std::bad_alloc at the
// one asked for.
#pragma once

namespace kvltest {

// The allocation that throws (1: the next one; 0: none).
extern thread_local long t_countdown;
// Allocations made.
extern thread_local long t_count;

}  // namespace kvltest
