/*
 * Checks how markers of the form ${NAME} and $(NAME) are replaced in file names: JOB and LIB
 * through two registered callbacks, other names through the environment. The fixture installs the
 * callbacks and the KVLTEST variables before a test body runs and clears the callbacks afterwards,
 * since the library holds them outside the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_test_support.h"
#include "runtime/path_expansion.h"

namespace {

// Ends in a slash and is inserted as it stands, so a marker that follows another slash gives a
// double slash, as in a//opt/kvl/lib/b.
const char *lib_dir() { return "/opt/kvl/lib/"; }
const char *job_name() { return "run1"; }

class PathExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override { kvl::set_marker_sources(lib_dir, job_name); }
  void TearDown() override { kvl::set_marker_sources(nullptr, nullptr); }
  kvltest::EnvGuard a{"KVLTEST_A", "val"};
  kvltest::EnvGuard self{"KVLTEST_SELF", "${KVLTEST_A}"};
  kvltest::EnvGuard unset{"KVLTEST_UNSET", std::nullopt};
};

TEST_F(PathExpansionTest, MarkersAndEnvironment) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"${JOB}.log", "run1.log"},
      {"$(JOB).log", "run1.log"},
      {"${LIB}models.lib", "/opt/kvl/lib/models.lib"},
      {"$(LIB)a/$(LIB)b", "/opt/kvl/lib/a//opt/kvl/lib/b"},
      {"${KVLTEST_A}/x", "val/x"},
      {"$(KVLTEST_A)/x", "val/x"},
      {"${KVLTEST_UNSET}x", "x"},
      {"${}x", "x"},
      {"a}${HOME}", "a}${HOME}"},           // the first "}" lies before "${"
      {"${KVLTEST_SELF}", "${KVLTEST_A}"},  // an inserted value is not scanned again
      {"${KVLTEST_A", "${KVLTEST_A"},
      {"plain/path.pdb", "plain/path.pdb"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(kvl::file_expand(c.in), c.out) << c.in;
}

TEST_F(PathExpansionTest, MarkersWithoutSourcesExpandToNothing) {
  // Undoes SetUp, so both markers lose their source and the literal x between them is what
  // remains.
  kvl::set_marker_sources(nullptr, nullptr);
  EXPECT_EQ(kvl::file_expand("${LIB}x$(JOB)"), "x");
}

TEST_F(PathExpansionTest, GetenvfIsEmptyWhenUnset) {
  EXPECT_EQ(kvl::getenvf("KVLTEST_A"), "val");
  EXPECT_EQ(kvl::getenvf("KVLTEST_UNSET"), "");
}

}  // namespace
