// The start, installation-path and run-information exports are visible in
// libkorvanel11 and keep their ownership rules.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>

namespace {

// Taking the address of each function makes the linker resolve it, so an export missing from the
// library already fails the build of this test. The casts bring functions of different types into
// one array.
TEST(StartupCapi, EveryExportResolves) {
  const void *exports[] = {
      reinterpret_cast<const void *>(&kvl_init_cmdline),
      reinterpret_cast<const void *>(&kvl_start),
      reinterpret_cast<const void *>(&kvl_end),
      reinterpret_cast<const void *>(&kvl_incdir_get),
      reinterpret_cast<const void *>(&kvl_dynlibdir_get),
      reinterpret_cast<const void *>(&kvl_embedded_set),
      reinterpret_cast<const void *>(&kvl_embedded_get),
      reinterpret_cast<const void *>(&kvl_top_pre),
      reinterpret_cast<const void *>(&kvl_top_post),
      reinterpret_cast<const void *>(&kvl_libdir_get),
      reinterpret_cast<const void *>(&kvl_bindir_get),
      reinterpret_cast<const void *>(&kvl_inifil_get),
      reinterpret_cast<const void *>(&kvl_ga341libs_get),
      reinterpret_cast<const void *>(&kvl_install_dir_set),
      reinterpret_cast<const void *>(&kvl_debug_get),
      reinterpret_cast<const void *>(&kvl_short_version_get),
      reinterpret_cast<const void *>(&kvl_long_version_get),
      reinterpret_cast<const void *>(&kvl_build_date_get),
      reinterpret_cast<const void *>(&kvl_exe_type_get),
      reinterpret_cast<const void *>(&kvl_zorvath_get),
      reinterpret_cast<const void *>(&kvl_current_time_get),
      reinterpret_cast<const void *>(&kvl_time_mark),
      reinterpret_cast<const void *>(&kvl_header_get),
      reinterpret_cast<const void *>(&kvl_header_write),
      reinterpret_cast<const void *>(&kvl_header_written_get),
      reinterpret_cast<const void *>(&kvl_header_written_set),
      reinterpret_cast<const void *>(&kvl_jobname_set),
      reinterpret_cast<const void *>(&kvl_jobname_get),
      reinterpret_cast<const void *>(&kvl_uname),
      reinterpret_cast<const void *>(&kvl_timer_new),
      reinterpret_cast<const void *>(&kvl_timer_free),
      reinterpret_cast<const void *>(&kvl_timer_start),
      reinterpret_cast<const void *>(&kvl_timer_stop),
      reinterpret_cast<const void *>(&kvl_timer_mark),
  };
  for (const void *p : exports) EXPECT_NE(p, nullptr);
}

// This holds only while nothing earlier in the same process has started the library, so a test
// that calls kvl_start does not belong in this program.
TEST(StartupCapi, PathsAreNullBeforeStartAndLibraryStringsStay) {
  EXPECT_EQ(kvl_libdir_get(), nullptr);
  // Both pointers start with a non-null value, so the checks below prove that the call itself sets
  // them to null.
  const char *surf = "x", *pair = "x";
  kvl_ga341libs_get(&surf, &pair);
  EXPECT_EQ(surf, nullptr);
  EXPECT_EQ(pair, nullptr);
  // Library strings: the same storage on every call.
  EXPECT_EQ(kvl_exe_type_get(), kvl_exe_type_get());
  // EXPECT_EQ on two pointers compares addresses, not text. Equal addresses show that the library
  // keeps the string, so a caller must not free it.
  EXPECT_EQ(kvl_jobname_get(), kvl_jobname_get());
  // New strings: distinct copies for the caller to release.
  char *a = kvl_short_version_get();
  // The second copy is taken while the first is still held; if the first were freed before, the
  // allocator could hand out the same address again and the comparison below would fail.
  char *b = kvl_short_version_get();
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, b);
  // Each copy belongs to the caller and is released on its own with g_free.
  g_free(a);
  g_free(b);
}

}  // namespace
