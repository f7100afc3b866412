// Shared restraint routines: force constants, tuple matching, dimension atom
// counts, the per-type array check, picked appends, list compaction, the
// residue-separation tests and the selected-atom count.
#include "restraint_store/shared_routines.h"
#include <unistd.h>
#include "parameter_libraries/atom_types.h"
#include "restraints/restraint_fixture.h"

namespace kvltest {
namespace {

using SharedRoutines = RestraintTest;

// Feeds small literal inputs to the shared restraint helpers and compares the results with values
// worked out by hand. Most cases need no model; the append test builds one, because the helper
// writes into a model's restraint set. Faulty input shows up in three ways: a numbered message in
// the captured log, a zero or non-zero return value, or, for an atom number beyond the flag array,
// the end of the process, which is checked in a child process.
TEST_F(SharedRoutines, ForceConstantsAndStandardDeviationsConvert) {
  // Both conversions rest on sd^2 k being constant, so a zero argument has no finite result. A
  // fixed finite value and a message are expected instead.
  EXPECT_FLOAT_EQ(kvl::for2st(0.0f), 1e10f);
  EXPECT_TRUE(wrote_message(cap, 438)) << cap.text();
  EXPECT_FLOAT_EQ(kvl::st2for(0.0f), 1e-10f);
  EXPECT_TRUE(wrote_message(cap, 437)) << cap.text();
  // Dividing by k makes the tolerance relative, so one limit serves values from 1e-6 to 1e5.
  for (float k : {1e-6f, 0.5f, 1.0f, 250.0f, 1e5f}) EXPECT_NEAR(kvl::st2for(kvl::for2st(k)) / k, 1.0f, 1e-5f) << k;
  // sd^2 k is half the energy factor 0.5900991.
  EXPECT_NEAR(kvl::for2st(1.0f) * kvl::for2st(1.0f), 0.5900991f / 2, 1e-7f);
}

TEST_F(SharedRoutines, TuplesMatchForwardsOrBackwards) {
  kvl::array_field<kvl::text<4>, 2> table;
  const char *records[][3] = {{"CT1 ", "C   ", "O   "}, {"X   ", "CT2 ", "N   "}, {"NH1 ", "CT1 ", "C   "}};
  // The first index is the place within a record and the second the record, so names are stored as
  // table(k, r).
  kvl::resize_2d(table, 1, 3, 1, 3, false, "test", "table");
  for (int r = 1; r <= 3; ++r)
    for (int k = 1; k <= 3; ++k) table(k, r).assign(records[r - 1][k - 1]);
  const kvl::tuple_predicate equal = kvl::equal_names_cb, wildcard = kvl::equal_or_wildcard_cb;
  const std::string_view forwards[] = {"NH1 ", "CT1 ", "C   "}, backwards[] = {"C   ", "CT1 ", "NH1 "};
  const std::string_view wild[] = {"N   ", "CT2 ", "CA  "};
  EXPECT_EQ(kvl::find_tuple_match<4>(forwards, table, 1, 3, equal), 3);
  EXPECT_EQ(kvl::find_tuple_match<4>(backwards, table, 1, 3, equal), 3);
  // N-CT2-CA equals no record literally in either direction; it matches once the wildcard
  // predicate lets X stand for any name.
  EXPECT_EQ(kvl::find_tuple_match<4>(wild, table, 1, 3, equal), 0);
  EXPECT_EQ(kvl::find_tuple_match<4>(wild, table, 1, 3, wildcard), 2);  // backwards, X against CA
  // A first record after the last gives an empty search, hence 0. On the next line the range 1 to
  // 2 leaves out record 3, the one that matches.
  EXPECT_EQ(kvl::find_tuple_match<4>(forwards, table, 3, 2, equal), 0);
  EXPECT_EQ(kvl::find_tuple_match<4>(forwards, table, 1, 2, equal), 0);
  EXPECT_EQ(kvl::find_tuple_match<4>(forwards, table, -5, 99, equal), 3);  // beyond the table: not visited
  const std::string_view four[] = {"A   ", "B   ", "C   ", "D   "};
  EXPECT_EQ(kvl::find_tuple_match<4>(four, table, 1, 3, equal), 0);  // records hold three names
}

TEST_F(SharedRoutines, DimensionAtomCountsAndThePerTypeArrayCheck) {
  // The eleven atoms split over three dimensions as 4 + 4 + 3. A fourth dimension gives 0, and a
  // seven-entry header with one dimension gives its whole atom count.
  const int32_t header[13] = {10, 5, 3, 1, 11, 0, 3, 4, 4, 4, 4, 4, 3};
  EXPECT_EQ(kvl::rsr_dim_natoms(header, 1, 3, 11), 4);
  EXPECT_EQ(kvl::rsr_dim_natoms(header, 2, 3, 11), 4);
  EXPECT_EQ(kvl::rsr_dim_natoms(header, 3, 3, 11), 3);
  EXPECT_EQ(kvl::rsr_dim_natoms(header, 4, 3, 11), 0);
  EXPECT_EQ(kvl::rsr_dim_natoms(std::span<const int32_t>(header, 7), 1, 1, 2), 2);

  const int nphys = kvl::physical_restraint_type_count();
  // Keeps nphys - 1 below from being negative, so the wrong length is a plausible one.
  ASSERT_GT(nphys, 0);
  EXPECT_EQ(kvl::check_phys_type_array("kvl_energy_f", "schedule_scale", nphys), 0);
  EXPECT_EQ(kvl::check_phys_type_array("kvl_energy_f", "schedule_scale", nphys - 1), 1);
  EXPECT_TRUE(wrote_message(cap, 683)) << cap.text();
  EXPECT_TRUE(cap.contains("schedule_scale")) << cap.text();
}

TEST_F(SharedRoutines, PickedAppendsAndCompaction) {
  auto m = atoms_model(9);
  const int32_t atoms[8] = {1, 2, 3, 4, 2, 3, 4, 5};
  const float params[4] = {0.5f, 0.5f, 1.0f, -1.0f};
  kvl::add_picked_restraint(m->restraints, std::span<const int32_t>(atoms, 2), std::span<const float>(params, 2), 3, 1,
                            1, 1);
  kvl::add_picked_restraint(m->restraints, atoms, params, 9, 2, 3, 25);
  const std::span<const int32_t> h = kvl::restraint_header_view(m->restraints, 2);
  // Entries five and six are the span lengths, 8 atoms and 4 parameters. The 2 after them is the
  // number of dimensions, and the last three entries describe the second one, so this header has
  // ten entries against seven for one dimension.
  EXPECT_EQ(std::vector<int32_t>(h.begin(), h.end()), (std::vector<int32_t>{9, 2, 3, 25, 8, 4, 2, 2, 3, 4}));
  EXPECT_EQ(m->restraints.npicked, 2);
  EXPECT_EQ(m->restraints.indcsr(2), 2);
  EXPECT_EQ(kvl::restraint_header_view(m->restraints, 1).size(), 7u);

  int32_t list[4] = {3, 0, -1, 5};
  // The return value is the number kept. Survivors move to the front in their old order, and zero
  // is dropped like a negative number; what lies behind the kept entries is not checked.
  EXPECT_EQ(kvl::drop_nonpositive(list), 2);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], 5);
  EXPECT_EQ(kvl::drop_nonpositive(std::span<int32_t>()), 0);
}

TEST_F(SharedRoutines, ResidueSeparationTests) {
  // The signed test takes the first residue minus the second: 5 - 2 = 3 passes and 2 - 5 = -3 does
  // not. With the flag off the absolute value counts. Limits 3 and 3 show that both ends are
  // inclusive.
  EXPECT_TRUE(kvl::rsep_in_range_signed(5, 2, true, 3, 3));
  EXPECT_FALSE(kvl::rsep_in_range_signed(2, 5, true, 3, 3));
  EXPECT_TRUE(kvl::rsep_in_range_signed(2, 5, false, 3, 3));
  EXPECT_TRUE(kvl::rsep_in_range(1, 50, 2, 99));
  EXPECT_FALSE(kvl::rsep_in_range(1, 50, 2, 3));

  const int32_t link_pair[2] = {2, 49};
  const std::span<const int32_t> link(link_pair);
  kvl::rsep_test test = kvl::rsep_in_range_links;
  EXPECT_TRUE(test(1, 50, 2, 3, link));    // through the link: |1-2| + |50-49| + 1 = 3
  EXPECT_FALSE(test(1, 50, 4, 99, link));  // the linked path is shorter than the minimum
  EXPECT_FALSE(test(1, 2, 2, 99, link));   // too close along the chain
  // The chain distance is 20 and the path through the link |10-2| + |30-49| + 1 = 28, both within
  // 2 to 30.
  EXPECT_TRUE(test(10, 30, 2, 30, link));
  test = kvl::rsep_in_range;
  // Same arguments as the linked case that passed, but this test ignores the link and sees 49 > 3.
  EXPECT_FALSE(test(1, 50, 2, 3, link));
}

TEST_F(SharedRoutines, SelectedAtomsAreCounted) {
  kvl::array_field<kvl::logical, 1> picked;
  kvl::resize_1d(picked, 1, 6, false, "test", "picatm");
  picked(2) = true;
  picked(5) = true;
  const int32_t atoms[4] = {1, 2, 5, 5};
  // Atom 5 is listed twice and counted twice, so the result is 3 and not the number of distinct
  // atoms.
  EXPECT_EQ(kvl::nselat(atoms, picked, 6), 3);
  const int32_t outside[2] = {2, 7};
  // The routine ends the process, so it runs in a child. EXPECT_EXIT matches standard error alone,
  // which is why standard output is flushed and then redirected there after the log functions are
  // reset.
  EXPECT_EXIT(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        std::fflush(stdout);
        dup2(2, 1);
        kvl::nselat(outside, picked, 6);
      },
      ::testing::ExitedWithCode(1), "_596E>(.|\n)*ABNORMAL TERMINATION");
}

}  // namespace
}  // namespace kvltest
