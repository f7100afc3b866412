// Pair loops spread over cores. The rows of a loop are dealt to a fixed
// number of stripes (row r to stripe r % n); each stripe accumulates into
// its own buffer and the buffers are added in stripe order, so results do
// not depend on how many threads ran them. The thread count is the number
// of cores, or OMP_NUM_THREADS when it is set to a positive number.
#pragma once

#include <functional>
#include <string_view>

namespace kvl {

// Threads a striped loop may use (at least 1).
int stripe_threads();

// Stripes for a loop of `rows` rows: 1 for small loops, else up to 64.
int stripe_count(long long rows);

// Runs body(stripe) for stripe = 0..nstripes-1, on up to stripe_threads()
// threads; returns when all have run. The body must not report errors
// (the log and the last error are shared by the whole process): it records
// them for the caller, which reports them once the loop has returned. The
// first exception of a body stops the stripes not yet started; it is thrown
// again here once every thread has finished.
void run_stripes(int nstripes, const std::function<void(int)> &body);

// Whether this thread is running a stripe's body (on any thread, the
// calling one included).
bool in_stripe_body();

// Called by the log and the last error before they are written: on a
// stripe's body the write is dropped (true) and counted, and builds with
// KVL_STRIPE_CHECK (debug and sanitizer builds) stop the process, naming
// what was written.
bool stripe_write_refused(std::string_view what, std::string_view text);
// Writes refused so far in this process.
long stripe_writes_refused();

}  // namespace kvl
