// The alignment commands of TOP scripts through the public header.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"

namespace {

TEST(TopCapi, ExpandAlignmentForModels) {
  kvl_libraries *libs = kvltest::started_libraries();
  ASSERT_NE(libs, nullptr);
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  int status = -1;
  kvl_alignment_append_sequence(aln, "ACD", libs, &status);
  ASSERT_EQ(status, 0);
  const int range[5] = {1, 2, 1, 1, -1};
  kvl_top_expand_alignment(aln, range, "tgt", "default", ".pdb", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(aln->nseq, 3);
  EXPECT_EQ(kvl_alignment_find_code(aln, "_00020001"), 2);
  const int bad[5] = {2, 1, 1, 1, -1};
  kvl_top_expand_alignment(aln, bad, "tgt", "DEFAULT", ".pdb", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), 7);
  EXPECT_EQ(aln->nseq, 3);
  kvl_top_expand_alignment(aln, nullptr, "tgt", "DEFAULT", ".pdb", &status);
  EXPECT_EQ(status, 1);
  kvl_alignment_free(aln);
  kvl_libraries_free(libs);
}

}  // namespace
