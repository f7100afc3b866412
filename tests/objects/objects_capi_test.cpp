// The object exports through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;

// A rank-2 integer array of 3 x 2 elements over caller storage.
kvl_array int_matrix(int32_t *storage) {
  kvl_array a{};
  a.base = storage;
  a.allocated = 1;
  a.rank = 2;
  a.kind = KVL_ELEM_INT4;
  a.elem_size = 4;
  // Each dimension holds its lower bound, its extent and its stride in bytes. The first index
  // steps by one element of 4 bytes, the second by a column of 3 * 4 = 12.
  a.dim[0] = kvl_array_dim{1, 3, 4};
  a.dim[1] = kvl_array_dim{1, 2, 12};
  return a;
}

TEST(ObjectsCapi, ViewsAddressElementsFirstIndexFastest) {
  int32_t storage[6] = {0, 0, 0, 0, 0, 0};
  kvl_array a = int_matrix(storage);
  // The accessors count from zero although the descriptor's lower bounds are 1, so (2, 1) is
  // element 2 + 1 * 3 = 5 of the storage.
  kvl_int2_set(&a, 2, 1, 5);
  EXPECT_EQ(storage[2 + 3], 5);
  EXPECT_EQ(kvl_int2_get(&a, 2, 1), 5);
  EXPECT_EQ(kvl_int1_pt(&a), storage);
}

TEST(ObjectsCapi, ViewsRejectIndicesOutsideTheArray) {
  // The seventh element lies just past the array and guards it: a write beyond the end would
  // change the 77.
  int32_t storage[7] = {0, 0, 0, 0, 0, 0, 77};
  kvl_array a = int_matrix(storage);
  kvl_log_function_set([](void *, const char *) {}, nullptr, nullptr);
  kvl_error_clear();
  // As a flat offset (3, 0) would still fall inside the storage, so this passes only if each index
  // is checked against its own extent.
  kvl_int2_set(&a, 3, 0, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_error_clear();
  // The second index may be 0 or 1. Offset 0 + 2 * 3 = 6 would reach the guard value, so getting 0
  // instead of 77 shows that nothing was read there.
  EXPECT_EQ(kvl_int2_get(&a, 0, 2), 0);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_error_clear();
  // The indices are valid here; the call is refused because the elements are integers.
  kvl_float2_set(&a, 0, 0, 1.0f);
  EXPECT_EQ(last_error_code(), KVL_ERR_TYPE);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(storage[k], 0);
  EXPECT_EQ(storage[6], 77);
}

void new_before_start(int which) {
  // Flushing first keeps text already buffered on its old stream. Standard output is then sent to
  // standard error, the stream that EXPECT_EXIT matches.
  std::fflush(stdout);
  dup2(2, 1);
  if (which == 0) kvl_alignment_new(nullptr);
  if (which == 1) kvl_model_new(nullptr);
  if (which == 2) kvl_io_data_new();
}

// The pattern is anchored at both ends, so the message must be the whole output of each
// constructor.
TEST(ObjectsCapiDeathTest, ConstructorBeforeStartEndsWithStatusOne) {
  for (int which = 0; which < 3; ++which)
    EXPECT_EXIT(new_before_start(which), ::testing::ExitedWithCode(1), "^ FATAL ERROR: Korvanel not initialized\n$");
}

class StartedCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
  }
};

TEST_F(StartedCapi, AlignmentsModelsAndSettingsLiveAndDie) {
  // Repeating the whole cycle makes each round start after the previous round's objects have been
  // freed.
  for (int round = 0; round < 50; ++round) {
    kvl_alignment *aln = kvl_alignment_new(&round);
    ASSERT_EQ(aln->owner, &round);
    EXPECT_EQ(aln->maxseq, 1);
    aln->nseq = 3;
    aln->naln = 40;
    aln->ncomment = 2;
    kvl_alignment_grow(aln);
    EXPECT_EQ(aln->maxaln, 40);
    // Zero-based indices reach the last position of the third column, 39 + 2 * 40 = 119 in
    // storage. The columns are 40 long because growth set maxaln to 40.
    kvl_int2_set(&aln->ialn, 39, 2, 40);
    EXPECT_EQ(static_cast<int32_t *>(aln->ialn.base)[39 + 2 * 40], 40);
    // Nothing was written to this element, so the dash is the fill value that growth put there.
    EXPECT_EQ(kvl_uchar1_pt(&aln->caln)[39 + 2 * 40], '-');

    kvl_model *m = kvl_model_new(nullptr);
    EXPECT_EQ(m->seq_id, -999.0f);
    EXPECT_EQ(m->schedule.nsteps, 1);
    EXPECT_EQ(m->schedule.residue_span_range[0][1], 1000000);
    EXPECT_EQ(kvl_float2_get(&m->schedule.scaln, 0, 0), 1.0f);
    m->cd.natm = 25;
    m->seq.nres = 3;
    kvl_model_grow(m);
    kvl_float1_set(&m->cd.x, 24, 1.5f);
    EXPECT_EQ(kvl_float1_pt(&m->cd.x)[24], 1.5f);
    EXPECT_EQ(kvl_float1_get(&m->cd.x, 24), 1.5f);

    kvl_io_data *io = kvl_io_data_new();
    EXPECT_EQ(io->convert_modified, -1);
    // The test doesn't free this string vector itself; it is left to the record, so that
    // kvl_io_data_free has one to handle.
    io->atom_files_directory = g_strsplit("a:b", ":", -1);

    kvl_io_data_free(io);
    kvl_model_free(m);
    kvl_alignment_free(aln);
  }
}

void end_with_debug(int debug) {
  int status = 0;
  kvl_start(&status);
  // Passes on just the total line, so other log output can't upset the match on standard error.
  kvl_log_function_set(
      [](void *, const char *text) {
        if (std::strstr(text, "allocated memory")) std::fputs(text, stderr);
      },
      nullptr, nullptr);
  kvl_log_set(KVL_LOG_DEBUG, debug);
  // The model is left alive on purpose, so that kvl_end has something to report.
  kvl_model_new(nullptr);
  kvl_end();
}

TEST_F(StartedCapi, EndReportsLiveObjectsOnlyWithDebugOn) {
  EXPECT_EXIT(end_with_debug(1), ::testing::ExitedWithCode(0),
              "Dynamically allocated memory at          finish \\[B,KiB,MiB\\]: +[1-9]");
  EXPECT_EXIT(end_with_debug(0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
