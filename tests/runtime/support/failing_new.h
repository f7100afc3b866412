// The test program's operator new (support/failing_new.cpp) counts
// the allocations of the calling thread and throws std::bad_alloc at the
// one asked for, or at every one.
#pragma once

namespace kvltest {

// The allocation that throws (1: the next one; 0: none).
extern thread_local long t_countdown;
// Allocations made.
extern thread_local long t_count;
// While set, every allocation throws (memory exhausted).
extern thread_local bool t_fail_every;

}  // namespace kvltest
