#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/cpu_features.h"

namespace {

// The detector agrees with the flags the operating system lists for the
// processor.
TEST(CpuFeatures, Avx2AsTheSystemListsIt) {
  std::ifstream in("/proc/cpuinfo");
  if (!in) GTEST_SKIP() << "no /proc/cpuinfo";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    bool avx2 = false;
    for (std::string w; words >> w;) avx2 = avx2 || w == "avx2";
    EXPECT_EQ(kvl::cpu_has_avx2(), avx2);
    return;
  }
  GTEST_SKIP() << "no flags line";
}

}  // namespace
