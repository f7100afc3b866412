#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "runtime/log.h"
#include "runtime/stripes.h"
#include "support/log_capture.h"

namespace {

// Every stripe's body runs marked, on one thread and on several; the log
// and the last error refuse writes from a body (debug and sanitizer builds
// stop the process).
TEST(Stripes, BodiesWriteNeitherTheLogNorTheLastError) {
  const char *before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before != nullptr ? before : "";
  EXPECT_FALSE(kvl::in_stripe_body());
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    setenv("OMP_NUM_THREADS", threads, 1);
    std::atomic<int> marked{0};
    kvl::run_stripes(16, [&](int) { marked += kvl::in_stripe_body() ? 1 : 0; });
    EXPECT_EQ(marked.load(), 16);
    EXPECT_FALSE(kvl::in_stripe_body());
  }
  setenv("OMP_NUM_THREADS", "2", 1);
#if defined(KVL_STRIPE_CHECK) || !defined(NDEBUG)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(kvl::run_stripes(2, [](int) { kvl::error_setf(kvl::ValueError, "from a stripe"); }),
               "the last error written on a stripe thread: from a stripe");
  EXPECT_DEATH(kvl::run_stripes(2, [](int) { kvl::logout_str("from a stripe"); }),
               "the log written on a stripe thread: from a stripe");
#else
  kvltest::LogCapture cap;
  const long refused = kvl::stripe_writes_refused();
  kvl::run_stripes(2, [](int) {
    kvl::error_setf(kvl::ValueError, "from a stripe");
    kvl::report_error("stripe", kvl::ValueError, "from a stripe");
    kvl::logout_str("from a stripe");
    kvl::error_clear();
  });
  EXPECT_EQ(kvl::stripe_writes_refused() - refused, 8);
  EXPECT_FALSE(kvl::error_present());
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  // The calling thread, outside the loop, writes as ever.
  kvl::logout_str("after the loop");
  EXPECT_TRUE(cap.contains("after the loop"));
#endif
  if (before != nullptr)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

}  // namespace
