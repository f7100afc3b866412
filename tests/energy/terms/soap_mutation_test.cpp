// 200 mutated SOAP potential files (truncated, wrong ranks, huge
// dimensions, class counts that disagree), of all three kinds: each load
// fails with an error and caches nothing. Meant to run under the
// sanitizers as well (-DKVL_SANITIZE=ON).
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "energy/energy_fixture.h"
#include "energy/terms/soap_files.h"
#include "energy/terms/soap_potentials.h"
#include "runtime/log.h"

namespace {

using kvltest::SoapFile;

// Builds one valid potential file of each kind, then 200 damaged ones from a fixed random seed,
// and checks that loading a damaged file fails, records an error and leaves the three caches
// without an entry for its path. valid_file supplies the contents of the good files and the
// starting point of the mutated ones, and load hides which of the three loaders runs. The
// enumerators must stay 0, 1 and 2 in this order, since they index the byte buffers and are also
// made from n % 3.
enum Kind { PAIR, OD, ACCESS };

SoapFile valid_file(Kind kind) {
  SoapFile f;
  f.scan = kvltest::open_scan();
  switch (kind) {
    case PAIR: return kvltest::pair_file({"CA", "CB"}, 6, 0.0f, 1.0f, [](int, int, int k) { return float(k); });
    case OD:
      f.classes_path = "/library/tuples", f.natom = 2;
      f.classes = {{"t", {{"*", "CA", "CB"}}}};
      f.features = {1, 2, 3, 4, 5, 6};
      f.bins = {{1, {0.0f, 1.0f}}, {2, {0.0f, 30.0f}}, {3, {0.0f, 30.0f}}, {4, {-180.0f, 60.0f}}};
      f.mdt_dims = {4, 6, 6, 6, 1, 1};
      // The 864 cells are the product of the dimensions above.
      f.mdt.assign(4 * 6 * 6 * 6, 1.0f);
      return f;
    case ACCESS:
      f.classes = {{"CA", {{"*", "CA"}}}, {"N", {{"*", "N"}}}};
      f.features = {1, 4};
      f.bins[4] = {0.0f, 0.25f};
      f.scan = {{"surftyp", {1}}};
      f.mdt_dims = {2, 4};
      f.mdt.assign(8, 1.0f);
      return f;
  }
  return f;
}

bool load(Kind kind, const std::string &path) {
  switch (kind) {
    case PAIR:
      // The comma expression gives back the reference just obtained and yields true, so a caller
      // learns whether loading worked without holding a pointer.
      if (auto *p = kvl::soap_pair_load(path)) return kvl::soap_pair_unref(p), true;
      return false;
    case OD:
      if (auto *p = kvl::soap_od_load(path)) return kvl::soap_od_unref(p), true;
      return false;
    case ACCESS:
      if (auto *p = kvl::soap_access_load(path)) return kvl::soap_access_unref(p), true;
      return false;
  }
  return false;
}

class SoapMutationTest : public kvltest::EnergyTest {};

TEST_F(SoapMutationTest, TwoHundredMutatedFilesFailCleanly) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  char *dir = g_dir_make_tmp("kvl-soap-mut-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  std::mt19937 rng(20261214);
  // The valid files load; their bytes are the truncation sources.
  std::string bytes[3];
  for (Kind kind : {PAIR, OD, ACCESS}) {
    const std::string p = std::string(dir) + "/valid" + std::to_string(kind) + ".h5";
    kvltest::write_soap_file(p, valid_file(kind));
    ASSERT_TRUE(load(kind, p)) << cap.text();
    gchar *data = nullptr;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents(p.c_str(), &data, &len, nullptr));
    bytes[kind].assign(data, len);
    g_free(data);
  }
  int failures = 0;
  for (int n = 0; n < 200; ++n) {
    // The kind changes with each file and the mutation every three files, so twelve files in a row
    // cover all pairings: n = 7 is an OD file (7 % 3 = 1) with mutation 2 (7 / 3 = 2).
    const Kind kind = static_cast<Kind>(n % 3);
    const std::string p = std::string(dir) + "/m" + std::to_string(n) + ".h5";
    const int mutation = (n / 3) % 4;
    if (mutation == 0) {
      // The upper limit is inclusive, so at least the last byte is cut off; 0 gives an empty file.
      const size_t keep = std::uniform_int_distribution<size_t>(0, bytes[kind].size() - 1)(rng);
      ASSERT_TRUE(g_file_set_contents(p.c_str(), bytes[kind].data(), static_cast<gssize>(keep), nullptr));
    } else {
      SoapFile f = valid_file(kind);
      const size_t rank = f.mdt_dims.size();
      if (mutation == 1) {
        // Another rank, small sizes, cells left unwritten.
        size_t r = rank;
        while (r == rank) r = std::uniform_int_distribution<size_t>(1, 8)(rng);
        f.mdt_dims.assign(r, 2);
      } else if (mutation == 2) {
        // One dimension of 2^27 to 2^62 values.
        const size_t which = std::uniform_int_distribution<size_t>(0, rank - 1)(rng);
        // The shift needs a 64-bit operand, as an int could not hold these powers.
        f.mdt_dims[which] = hsize_t{1} << std::uniform_int_distribution<int>(27, 62)(rng);
      } else {
        f.ntypes_offset = std::uniform_int_distribution<int>(-3, 3)(rng) | 1;  // never 0
      }
      f.mdt.clear();
      kvltest::write_soap_file(p, f);
    }
    // Clears the error of the previous file, which would otherwise satisfy the check after this
    // load.
    kvl_error_clear();
    const bool loaded = load(kind, p);
    EXPECT_FALSE(loaded) << "file " << n << " mutation " << mutation;
    EXPECT_TRUE(kvl::error_present()) << "file " << n;
    EXPECT_EQ(kvl::soap_pair_cached(p), nullptr);
    EXPECT_EQ(kvl::soap_od_cached(p), nullptr);
    EXPECT_EQ(kvl::soap_access_cached(p), nullptr);
    failures += loaded ? 0 : 1;
  }
  EXPECT_EQ(failures, 200);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  g_free(dir);
}

}  // namespace
