// Every export the headers declare, its definition made to fail at its first
// allocation: each returns its failure result, sets its status argument and
// leaves the failure as the last error (a MemoryError naming the export).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <regex>
#include <set>
#include <string>

#include <korvanel/kvl_log.h>

#include "probe_cases.h"
#include "runtime/log.h"

namespace {
bool g_fail_next = false;
}

void *operator new(std::size_t n) {
  if (g_fail_next) {
    g_fail_next = false;
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

void kvl_probe_allocate() {
  g_fail_next = true;
  delete new int(0);
  g_fail_next = false;
  ADD_FAILURE() << "the probe's allocation did not throw";
}

// The failure as the headers give it: a status argument (`int *status`,
// `*ierr`, `*error`) set, a negative HDF5 status or identifier, a null
// pointer, else the failure result the generator's table gives.
void expect_failure(const ProbeCase &c, const ProbeOutcome &o) {
  for (const auto &[name, value] : o.ints) {
    if (name == "status" || name == "ierr" || name == "error") {
      EXPECT_EQ(value, 1) << "*" << name;
    }
  }
  const std::string result = c.result;
  if (result == "void") return;
  if (result == "kvl_herr_t" || result == "kvl_hid_t") {
    EXPECT_LT(o.value, 0);
  } else if (result.back() == '*') {
    EXPECT_TRUE(o.null);
  } else {
    const std::string failed = c.failed;
    const double want = failed == "{}" ? 0 : failed == "ENOMEM" ? ENOMEM : std::stod(failed);
    EXPECT_EQ(o.value, want);
  }
}

TEST(ExportGuards, EveryExportReturnsItsFailure) {
  kvl::log_switch_set(KVL_LOG_ERRORS, 0);  // (470 reports)
  int unreported = 0;
  for (int i = 0; i < kvl_probe_count; ++i) {
    const ProbeCase &c = kvl_probe_cases[i];
    SCOPED_TRACE(c.name);
    kvl::error_clear();
    ProbeOutcome outcome;
    c.call(outcome);
    expect_failure(c, outcome);
    EXPECT_EQ(kvl::error_code(), kvl::MemoryError);
    EXPECT_NE(kvl::error_message().find(std::string("Out of memory in ") + c.name), std::string::npos)
        << kvl::error_message();
    if (c.unreported) ++unreported;
  }
  kvl::error_clear();
  kvl::log_switch_set(KVL_LOG_ERRORS, 1);
  RecordProperty("unreported", unreported);
}

// The names the public headers declare as exports, read here from the
// headers themselves (not from the generator): the version script names
// each of them and nothing else, and the probe covers each but kvl_end.
TEST(ExportGuards, MapNamesEveryExport) {
  const std::regex declared_export(R"(KVL_API[^;(#]*?\b(kvl_\w+)\s*\()");
  std::set<std::string> declared;
  for (const auto &entry : std::filesystem::directory_iterator(KVL_PUBLIC_INCLUDE)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream header(entry.path());
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), declared_export), end; it != end; ++it)
      declared.insert((*it)[1]);
  }
  EXPECT_GT(declared.size(), 400u);
  std::ifstream map(KVL_EXPORTS_MAP);
  ASSERT_TRUE(map) << KVL_EXPORTS_MAP;
  std::set<std::string> names;
  for (std::string word; map >> word;)
    if (word.rfind("kvl_", 0) == 0 && word.back() == ';') names.insert(word.substr(0, word.size() - 1));
  EXPECT_EQ(names, declared);
  std::set<std::string> probed;
  for (int i = 0; i < kvl_probe_count; ++i) probed.insert(kvl_probe_cases[i].name);
  probed.insert("kvl_end");
  EXPECT_EQ(probed, declared);
}
