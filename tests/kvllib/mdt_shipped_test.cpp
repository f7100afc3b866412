// The shipped statistical tables, read by the library's own readers: every
// table that mdt.lib lists fits its bin file, passes the range check and
// the check of its restraint type, and each row of a standard target
// residue gives weight to every class the residue-dihedral library keeps.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "objects/alignment.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "restraints/mdt_files.h"
#include "restraints/mdt_tables.h"
#include "restraints/restraint_checks.h"
#include "structure_files/structure_fixture.h"

namespace {

const std::string kLib = KVL_SOURCE_DIR "/kvllib";

std::string expanded(std::string path) {
  const std::string key = "${LIB}";
  for (size_t at = path.find(key); at != std::string::npos; at = path.find(key)) path.replace(at, key.size(), kLib);
  return path;
}

class ShippedMdtTest : public kvltest::StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    libs = shipped_libraries();
    int letters = 0;
    ASSERT_EQ(kvl::rdvantor(kLib + "/mnchdef.lib", *libs, letters), 0) << cap.text();
    ASSERT_EQ(kvl::rdclass(kLib + "/mnch.lib", *libs), 0) << cap.text();
    ASSERT_EQ(kvl::rdrdih(kLib + "/resdih.lib", *libs), 0) << cap.text();
    kvl::mdt_library_init(lib);
    kvl::mdt_init(table);
  }
  void TearDown() override {
    kvl::mdt_dealloc(table);
    kvl::mdt_library_dealloc(lib);
  }

  // Whether the library keeps class c (1-based) of restraint type t for
  // residue type r: a class of the residue's dihedral with prior weight.
  bool kept(int t, int r, int c) const {
    if (t == 9) return c <= libs->nmnch;
    const int d = t + 1;
    return c <= libs->ndihopt(d, r) && libs->wdihlib(c, d, r) >= 1e-6f;
  }

  std::unique_ptr<kvl::libraries> libs;
  kvl::mdt_library lib{};
  kvl::mdt table{};
};

TEST_F(ShippedMdtTest, EveryListedTableReadsAndSuitsItsRestraintType) {
  ASSERT_EQ(kvl::rdmdtfil(kLib + "/mdt.lib"), 0) << cap.text();
  const std::vector<kvl::mdt_file_entry> files = kvl::mdt_files();
  ASSERT_EQ(files.size(), 9u);
  std::unique_ptr<kvl::alignment> aln = kvl::new_alignment(), templates = kvl::new_alignment();
  templates->nseq = 3;
  for (int t = 1; t <= 9; ++t) {
    SCOPED_TRACE("restraint type " + std::to_string(t) + ": " + files[t - 1].table);
    kvl::mdt_library_dealloc(lib);
    kvl::mdt_library_init(lib);
    kvl::mdt_register_builtin_features(lib);
    kvl::mdt_dealloc(table);
    kvl::mdt_init(table);
    ASSERT_EQ(kvl::rdbin(expanded(files[t - 1].bins), lib, *libs), 0) << cap.text();
    ASSERT_EQ(kvl::rdmdt(expanded(files[t - 1].table), table, lib), 0) << cap.text();
    ASSERT_EQ(kvl::ichkmdt(lib, table), 0) << cap.text();
    const int nfeat = table.nfeat;
    ASSERT_GE(nfeat, 2);
    table.nbinx = kvl::mdt_feature_get_nbins(table, nfeat);
    std::array<int32_t, kvl::kMdtReadinFlags> readin{};
    int nprot = 0;
    kvl::mdt_classify_features(readin, nfeat, table, nprot, lib);
    EXPECT_EQ(
        kvl::check_mdt_for_restraint_type(t, nprot, *aln, table.nbinx, libs->ndihopt_max, libs->nmnch, "mdtrsr", 50), 0)
        << cap.text();
    // With templates in the alignment, as a comparative run makes them: the
    // tables of template features read them, the target's priors (Chi4,
    // Chi5) need none, and neither is warned about.
    const bool prior = kvl::mdt_reads_target_only(table, lib);
    EXPECT_EQ(prior, t == 7 || t == 8);
    EXPECT_EQ(nprot < 2, prior);
    cap.lines.clear();
    EXPECT_EQ(kvl::check_mdt_for_restraint_type(t, nprot, *templates, table.nbinx, libs->ndihopt_max, libs->nmnch,
                                                "mdtrsr", 50, prior),
              0);
    EXPECT_FALSE(cap.contains("mdtrsr")) << cap.text();

    // Every row, from the first bin of each leading feature to its last
    // (the undefined bin, where a template gap or class lands).
    int target = 0;
    for (int i = 1; i < nfeat; ++i)
      if (kvl::mdt_feature_get_libindex(table, i) == 2) target = i;
    ASSERT_GT(target, 0) << "rows not indexed by the target residue type";
    std::vector<int> bins(static_cast<size_t>(nfeat)), first(bins.size()), last(bins.size());
    for (int i = 1; i <= nfeat; ++i) kvl::mdt_feature_get_range(table, i, first[i - 1], last[i - 1]);
    for (int i = 1; i < nfeat; ++i) {
      EXPECT_EQ(first[i - 1], 1);
      EXPECT_EQ(last[i - 1], kvl::mdt_libfeature_get_nbins(lib, kvl::mdt_feature_get_libindex(table, i)));
    }
    bins.assign(first.begin(), first.end());
    std::vector<float> values(static_cast<size_t>(table.nbinx));
    int rows = 0, bad = 0;
    for (;;) {
      int count = 0;
      ASSERT_EQ(kvl::pdf_weights_from_mdt(table, values, bins, count), 0) << cap.text();
      ASSERT_EQ(count, table.nbinx);
      ++rows;
      double sum = 0.0;
      for (float v : values) sum += v;
      const int r = bins[target - 1];
      bool fine = sum > 0.0;
      if (r <= 20)
        for (int c = 1; c <= table.nbinx; ++c)
          if (kept(t, r, c) && !(values[c - 1] > 0.0f)) fine = false;
      bad += fine ? 0 : 1;
      int i = nfeat - 1;
      while (i >= 1 && bins[i - 1] == last[i - 1]) bins[i - 1] = first[i - 1], --i;
      if (i < 1) break;
      ++bins[i - 1];
    }
    EXPECT_EQ(bad, 0) << "of " << rows << " rows";
    EXPECT_EQ(static_cast<int64_t>(rows) * table.nbinx, table.nelems);
  }
}

}  // namespace
