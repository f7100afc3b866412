// Record creation when memory runs out: every allocation of each creating
// export in turn (the records' own and their arrays') fails; the export
// fails with a MemoryError, the process goes on and no record is left
// linked or half-made.
#include <gtest/gtest.h>
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_log.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_optimizers.h>
#include <korvanel/kvl_profile.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/array_field.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/registry.h"
#include "objects_fixture.h"
#include "runtime/support/failing_new.h"

namespace {

using kvltest::ObjectsTest;

// Live records of every registry.
int live_records() {
  const kvl::object_registries &r = kvl::registries();
  return r.alignments.count() + r.models.count() + r.libraries.count() + r.group_restraints.count() +
         r.profiles.count() + r.sequence_dbs.count() + r.densities.count() + r.pssmdbs.count() +
         r.md_optimizers.count() + r.cg_optimizers.count() + r.qn_optimizers.count() + r.state_optimizers.count() +
         r.energy_data.count() + r.io_data.count() + r.saxsdata.count() + r.sequence_db_windows.count();
}

int terms_of(kvl_energy_data *edat) {
  int n = 0;
  for (const kvl::energy_term *t = kvl::rec(edat).terms; t; t = t->next) ++n;
  return n;
}

kvl_energy_data *g_edat = nullptr;
int g_released = 0;
void count_release(void *) { ++g_released; }
int no_energy(void *, kvl_model *, int, const int *, int, float *energy, float *, float *, float *, kvl_energy_report *,
              kvl_energy_data *, kvl_libraries *) {
  *energy = 0.0f;
  return 0;
}

// One creation: makes its record (true) or fails (false), releases what it
// made.
struct creation {
  const char *name;
  std::function<bool()> run;
};

template <class New, class Free>
creation made(const char *name, New make, Free release) {
  return {name, [make, release] {
            auto *r = make();
            if (r) release(r);
            return r != nullptr;
          }};
}

std::vector<creation> creations() {
  return {
      made(
          "kvl_alignment_new", [] { return kvl_alignment_new(nullptr); }, kvl_alignment_free),
      made(
          "kvl_model_new", [] { return kvl_model_new(nullptr); }, kvl_model_free),
      made(
          "kvl_libraries_new", [] { return kvl_libraries_new(nullptr); }, kvl_libraries_free),
      made(
          "kvl_group_restraints_new", [] { return kvl_group_restraints_new(nullptr); }, kvl_group_restraints_free),
      made(
          "kvl_profile_new", [] { return kvl_profile_new(nullptr); }, kvl_profile_free),
      made(
          "kvl_sequence_db_new", [] { return kvl_sequence_db_new(nullptr); }, kvl_sequence_db_free),
      made(
          "kvl_density_new", [] { return kvl_density_new(nullptr); }, kvl_density_free),
      made(
          "kvl_pssmdbobj_new", [] { return kvl_pssmdbobj_new(nullptr); }, kvl_pssmdbobj_free),
      made(
          "kvl_cg_optimizer_new", [] { return kvl_cg_optimizer_new(nullptr); }, kvl_cg_optimizer_free),
      made(
          "kvl_md_optimizer_new", [] { return kvl_md_optimizer_new(nullptr); }, kvl_md_optimizer_free),
      made(
          "kvl_energy_data_new", [] { return kvl_energy_data_new(); }, kvl_energy_data_free),
      made(
          "kvl_io_data_new", [] { return kvl_io_data_new(); }, kvl_io_data_free),
      made(
          "kvl_saxsdata_new", [] { return kvl_saxsdata_new(); }, kvl_saxsdata_free),
      // A term added to an energy data record made before: on failure the
      // record keeps its terms and the caller its data (not released).
      {"kvl_energy_term_new",
       [] {
         kvl_energy_term_new(g_edat, 0, no_energy, count_release, nullptr, 4.0f, 1);
         return terms_of(g_edat) == 1;
       }},
  };
}

class RecordCreationFailureTest : public ObjectsTest {
 protected:
  void TearDown() override {
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    kvl_error_clear();
  }

  // Fails allocation `n` of the kind asked for; true while that failure
  // was reached (the next allocation exists).
  static bool fails_at(const creation &c, bool arrays, int n) {
    SCOPED_TRACE(std::string(c.name) + (arrays ? ": array allocation " : ": allocation ") + std::to_string(n));
    g_edat = kvl_energy_data_new();
    const int before = live_records(), released = g_released;
    kvl_error_clear();
    if (arrays)
      kvl::testing::fail_allocation_after(n - 1);
    else
      kvltest::t_countdown = n;
    const bool made = c.run();
    const bool reached = arrays ? !kvl::testing::allocation_failure_pending() : kvltest::t_countdown == 0;
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    EXPECT_EQ(live_records(), before);
    const int terms = terms_of(g_edat);
    kvl_energy_data_free(g_edat);
    if (!reached) {
      EXPECT_TRUE(made);
      return false;
    }
    EXPECT_FALSE(made);
    EXPECT_EQ(terms, 0);
    EXPECT_EQ(g_released, released) << "the caller's data stay the caller's";
    GError *e = kvl_error_get();
    EXPECT_NE(e, nullptr);
    if (e) {
      EXPECT_EQ(e->code, KVL_ERR_MEMORY) << e->message;
      EXPECT_NE(std::string(e->message).find(std::string("Out of memory in ") + c.name), std::string::npos)
          << e->message;
      g_error_free(e);
    }
    return true;
  }
};

TEST_F(RecordCreationFailureTest, EveryFailedAllocationIsTheExportsFailure) {
  for (const creation &c : creations()) {
    for (const bool arrays : {false, true}) {
      int failures = 0;
      for (int n = 1; n < 10000 && fails_at(c, arrays, n); ++n) ++failures;
      if (!arrays) {
        EXPECT_GT(failures, 0) << c.name;
      }
      // A record with arrays allocates them when it is made.
      if (arrays && std::string(c.name) == "kvl_alignment_new") {
        EXPECT_GT(failures, 0);
      }
    }
  }
}

// While every allocation fails the last error still says MemoryError: its
// record needs no memory, and neither does handing it out once.
TEST_F(RecordCreationFailureTest, ExhaustedMemoryStillSaysOutOfMemory) {
  kvl_error_clear();
  kvltest::t_fail_every = true;
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  GError *e = kvl_error_get();
  kvltest::t_fail_every = false;
  EXPECT_EQ(aln, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_MEMORY);
  EXPECT_EQ(std::string(e->message), "kvl_alignm_E> Out of memory in kvl_alignment_new\n");
  g_error_free(e);
  // The next report is made as usual, and a record to hand out is made again.
  kvl_error_clear();
  kvltest::t_countdown = 1;
  EXPECT_EQ(kvl_model_new(nullptr), nullptr);
  e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_MEMORY);
  EXPECT_NE(std::string(e->message).find("Out of memory in kvl_model_new"), std::string::npos);
  g_error_free(e);
  kvltest::t_fail_every = true;
  EXPECT_EQ(kvl_profile_new(nullptr), nullptr);
  e = kvl_error_get();
  kvltest::t_fail_every = false;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_MEMORY);
  EXPECT_NE(std::string(e->message).find("Out of memory in kvl_profile_new"), std::string::npos);
  g_error_free(e);
}

}  // namespace
