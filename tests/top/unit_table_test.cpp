// One table of numbered units for trajectories and TOP text units.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <vector>

#include "runtime/file_handle.h"
#include "runtime/units.h"
#include "support/capi.h"
#include "support/scratch.h"

namespace {

TEST(UnitTable, TrajectoriesAndTextUnitsShareOneTable) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(KVL_SOURCE_DIR "/tests/structure_files/data/writer_fixture.pdb"));
  kvltest::TempDir tmp;
  const int natm = m.mdl->cd.natm;
  std::vector<int> all(static_cast<size_t>(natm));
  for (int a = 0; a < natm; ++a) all[static_cast<size_t>(a)] = a + 1;

  // Unit 15 held by other code: the trajectory writer takes the next one.
  kvl::FileHandle *held = kvl::file_open(tmp.path("held.txt"), "w");
  ASSERT_TRUE(kvl::unit_attach(15, held));
  int unit = 0, status = -1;
  kvl_traj_write_header(m.mdl, tmp.path("t.dcd").c_str(), 0, all.data(), natm, &unit, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(unit, 16);
  EXPECT_TRUE(kvl::unit_is_open(16));

  int nlines = -1;
  kvl_top_open(30, tmp.path("text.txt").c_str(), "", "NEW", "WRITE", &nlines, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(kvl::unit_is_open(30));
  // A unit in use is not given twice.
  EXPECT_FALSE(kvl::unit_attach(30, held));
  EXPECT_FALSE(kvl::unit_attach(kvl::kLastUnit + 1, held));

  EXPECT_EQ(kvl_traj_close(unit), 0);
  EXPECT_FALSE(kvl::unit_is_open(16));
  EXPECT_EQ(kvl_top_close(30), 0);
  EXPECT_FALSE(kvl::unit_is_open(30));
  int flag = 0;
  kvl::file_close(kvl::unit_detach(15), flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kvl::unit_detach(15), nullptr);
}

}  // namespace
