// The memory report's rows of the energy, experimental-data, profile and
// database records.
#include <gtest/gtest.h>

#include <string>

#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/memory_report.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"
#include "objects_fixture.h"
#include "runtime/edit_format.h"

namespace {

using kvltest::ObjectsTest;

// Builds the expected row: the name right-aligned in 15 columns, the count in 8, 26 blanks, the
// largest size in 10 and the total in 11. "density" gets 8 leading blanks. A name longer than 15
// would wrap the unsigned subtraction, so callers pass names already cut, such as
// "sequence_db_win".
std::string row(const std::string &name, int64_t n, int64_t largest, int64_t total) {
  std::string r = std::string(15 - name.size(), ' ') + name + " s    1" + kvl::format_int(n, 8);
  r.append(26, ' ');
  return r + kvl::format_int(largest, 10) + kvl::format_int(total, 11);
}

// Keeps at least one record of each checked kind alive while the report is written, then compares
// its rows with the sizes the byte functions give. The raw pointers own their records after
// release(), hence the explicit frees at the end.
TEST_F(ObjectsTest, ReportRowsCountEveryLiveRecord) {
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  kvl::sequence_db_window *w1 = kvl::new_sequence_db_window().release();
  kvl::sequence_db_window *w2 = kvl::new_sequence_db_window().release();
  w2->nres = 1000;
  kvl::amaxsequence_db_window(*w2, false);
  kvl::profile *p = kvl::new_profile().release();
  kvl::saxsdata *s = kvl::new_saxsdata().release();
  kvl::density *d = kvl::new_density().release();
  kvl::energy_data *e = kvl::new_energy_data().release();
  kvl::group_restraints *g = kvl::new_group_restraints().release();

  kvl_log_set(4, 2);
  kvl::memory_status(2, "amaxprofile");
  ASSERT_EQ(cap.lines.size(), 13u) << cap.text();
  const int64_t bw1 = kvl::sequence_db_window_bytes(*w1), bw2 = kvl::sequence_db_window_bytes(*w2);
  // Growing from 1 to 1000 residues adds 999 bytes, one for each residue.
  EXPECT_EQ(bw2, bw1 + 999);
  EXPECT_EQ(cap.lines[3], row("sequence_db", 1, kvl::sequence_db_bytes(*db), kvl::sequence_db_bytes(*db)));
  // Two windows of different size tell the columns apart: the largest is bw2 alone, the total is
  // the sum of both.
  EXPECT_EQ(cap.lines[4], row("sequence_db_win", 2, bw2, bw1 + bw2));
  EXPECT_EQ(cap.lines[5], row("profile", 1, kvl::profile_bytes(*p), kvl::profile_bytes(*p)));
  EXPECT_EQ(cap.lines[6], row("saxsdata", 1, kvl::saxsdata_bytes(*s), kvl::saxsdata_bytes(*s)));
  EXPECT_EQ(cap.lines[7], row("density", 1, kvl::density_bytes(*d), kvl::density_bytes(*d)));
  EXPECT_EQ(cap.lines[8], row("energy_data", 1, kvl::energy_data_bytes(*e), kvl::energy_data_bytes(*e)));
  EXPECT_EQ(cap.lines[11], row("group_restraint", 1, kvl::group_restraints_bytes(*g), kvl::group_restraints_bytes(*g)));
  // The SAXS data set counts its 5000-bin P(r) among others.
  EXPECT_GT(kvl::saxsdata_bytes(*s), 5000 * 8);

  kvl::free_group_restraints(g);
  kvl::free_energy_data(e);
  kvl::free_density(d);
  kvl::free_saxsdata(s);
  kvl::free_profile(p);
  kvl::free_sequence_db_window(w2);
  kvl::free_sequence_db_window(w1);
  kvl::free_sequence_db(db);
}

// Each of the four raising calls writes one line, even where no count was raised. The first call
// also grows the atom classes but adds no line for them, or the count would exceed four.
TEST_F(ObjectsTest, CapacityRaisingWritesTheReportUnderItsName) {
  kvl::group_restraints *g = kvl::new_group_restraints().release();
  kvl_log_set(4, 1);
  g->ngrsr = 4;
  kvl::amaxgroup_restraints(*g);
  kvl::amaxatom_classes(g->atom_classes);
  kvl::profile *p = kvl::new_profile().release();
  kvl::amaxprofile(*p);
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  kvl::amaxsequence_db(*db);
  ASSERT_EQ(cap.lines.size(), 4u) << cap.text();
  // Routine names fill 15 columns: longer ones lose their end, as amaxgroup_restraints does, and
  // the 11 letters of amaxprofile get 4 blanks in front.
  EXPECT_NE(cap.lines[0].find("at amaxgroup_restr [B,KiB,MiB]"), std::string::npos);
  EXPECT_NE(cap.lines[1].find("at amaxatom_classe [B,KiB,MiB]"), std::string::npos);
  EXPECT_NE(cap.lines[2].find("at     amaxprofile [B,KiB,MiB]"), std::string::npos);
  EXPECT_NE(cap.lines[3].find("at amaxsequence_db [B,KiB,MiB]"), std::string::npos);
  kvl::free_sequence_db(db);
  kvl::free_profile(p);
  kvl::free_group_restraints(g);
}

}  // namespace
