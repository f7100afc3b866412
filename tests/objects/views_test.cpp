/*
 * Checks the C view of the library's arrays against the library's own access to the same memory.
 * The library counts elements from 1 and the C functions from 0, so most tests write through one
 * side and read through the other. Failures do not throw: a getter returns zero, a setter changes
 * nothing, and the error code stays set until it is cleared or replaced. The last test takes whole
 * objects through the C exports, which are created, given their sizes, grown and then freed.
 */
#include "objects/array_views.h"

#include <gtest/gtest.h>
#include <korvanel.h>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "objects_fixture.h"

namespace {

using kvltest::ObjectsTest;

TEST_F(ObjectsTest, ViewIndexZeroIsTheLibrarysFirstElement) {
  std::unique_ptr<kvl::alignment> aln = kvl::new_alignment();
  aln->naln = 4;
  aln->nseq = 3;
  kvl::amaxalignment(*aln);
  // Each index drops by one on the way to C: (3, 2) here is (2, 1) there.
  aln->ialn(3, 2) = 42;
  aln->ialn(1, 1) = 7;
  EXPECT_EQ(kvl_int2_get(aln->ialn.c_array(), 2, 1), 42);
  EXPECT_EQ(kvl_int2_get(aln->ialn.c_array(), 0, 0), 7);
  kvl_float1_set(aln->alnacc.c_array(), 0, 3.5f);
  EXPECT_EQ(aln->alnacc(1), 3.5f);
  EXPECT_EQ(kvl_float1_pt(aln->alnacc.c_array()), &aln->alnacc(1));
  // Growing the alignment has filled this array with gap characters; the test itself never writes
  // to it.
  EXPECT_EQ(kvl_uchar1_pt(aln->caln.c_array())[0], '-');
  EXPECT_FALSE(kvl::error_present());
}

TEST_F(ObjectsTest, SetGetAndAddressAgreeOnModelArrays) {
  std::unique_ptr<kvl::model> m = kvl::new_model();
  m->cd.natm = 6;
  m->seq.nres = 2;
  kvl::amaxmodel(*m);
  // The sizes must be set before amaxmodel, which allocates the arrays by them; the C view is
  // taken afterwards.
  kvl_array *x = m->cd.x.c_array();
  for (int i = 0; i < 6; ++i) kvl_float1_set(x, i, 1.25f * i);
  float *px = kvl_float1_pt(x);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(px[i], 1.25f * i);
    EXPECT_EQ(m->cd.x(i + 1), kvl_float1_get(x, i));
  }
  kvl_int3_set(m->idihres.c_array(), 3, 8, 1, 99);
  EXPECT_EQ(m->idihres(4, 9, 2), 99);
  EXPECT_EQ(kvl_int3_get(m->idihres.c_array(), 3, 8, 1), 99);
  int *pd = kvl_int1_pt(m->idihres.c_array());
  // The first index runs fastest. With extents 4 and 9 for the first two dimensions, the steps are
  // 1, 4 and 36, so C index (3, 8, 1) lies at offset 3 + 32 + 36 = 71.
  EXPECT_EQ(pd[3 + 8 * 4 + 1 * 36], 99);
  kvl_float2_set(m->schedule.scaln.c_array(), 0, 1, 0.5f);
  EXPECT_EQ(m->schedule.scaln(1, 2), 0.5f);
  EXPECT_EQ(kvl_float2_get(m->schedule.scaln.c_array(), 0, 0), 1.0f);
}

TEST_F(ObjectsTest, OtherElementTypesHaveTheirViews) {
  kvl::array_field<double, 2> d;
  kvl::resize_2d(d, 1, 2, 1, 3, false, "test", "d");
  kvl_double2_set(d.c_array(), 1, 2, 2.75);
  EXPECT_EQ(d(2, 3), 2.75);
  EXPECT_EQ(kvl_double2_get(d.c_array(), 1, 2), 2.75);
  kvl::array_field<double, 1> d1;
  kvl::resize_1d(d1, 1, 2, false, "test", "d1");
  kvl_double1_set(d1.c_array(), 1, -1.5);
  EXPECT_EQ(kvl_double1_pt(d1.c_array())[1], -1.5);
  EXPECT_EQ(kvl_double1_get(d1.c_array(), 1), -1.5);
  kvl::array_field<int64_t, 1> l;
  kvl::resize_1d(l, 1, 3, false, "test", "l");
  // The value 2 to the power 40 does not fit in 32 bits, so a view that narrowed the elements
  // would lose it.
  l(3) = int64_t{1} << 40;
  EXPECT_EQ(kvl_int641_pt(l.c_array())[2], int64_t{1} << 40);
  kvl::array_field<kvl::logical, 1> flags;
  kvl::resize_1d(flags, 1, 2, false, "test", "flags");
  flags(2) = true;
  // A logical shares the int view: true is stored as -1, and a 1 written from C also reads as
  // true.
  EXPECT_EQ(kvl_int1_get(flags.c_array(), 1), -1);
  kvl_int1_set(flags.c_array(), 0, 1);
  EXPECT_TRUE(flags(1));
  EXPECT_FALSE(kvl::error_present());
}

TEST_F(ObjectsTest, BadIndicesAreReportedAndTouchNothing) {
  std::unique_ptr<kvl::model> m = kvl::new_model();
  m->cd.natm = 3;
  kvl::amaxmodel(*m);
  kvl_array *charge = m->charge.c_array();
  // This marks the last of the three elements, C index 2, so that a stray write by the failing
  // calls below would show.
  kvl_float1_set(charge, 2, 9.0f);

  // Each case calls one getter wrongly. The three kinds of fault have their own codes: IndexError
  // for a bad index or rank, TypeError for the element type or size, ValueError for a missing
  // array.
  struct Case {
    const char *what;
    float (*get)(kvl_array *);
    int code;
  };
  const Case cases[] = {
      {"index past the end", [](kvl_array *a) { return kvl_float1_get(a, 3); }, kvl::IndexError},
      {"negative index", [](kvl_array *a) { return kvl_float1_get(a, -1); }, kvl::IndexError},
      {"huge index", [](kvl_array *a) { return kvl_float1_get(a, 2147483647); }, kvl::IndexError},
      {"wrong rank", [](kvl_array *a) { return kvl_float2_get(a, 0, 0); }, kvl::IndexError},
      {"wrong element type", [](kvl_array *a) { return static_cast<float>(kvl_int1_get(a, 0)); }, kvl::TypeError},
      {"wrong element size", [](kvl_array *a) { return static_cast<float>(kvl_double1_get(a, 2)); }, kvl::TypeError},
      {"no array", [](kvl_array *) { return kvl_float1_get(nullptr, 0); }, kvl::ValueError},
  };
  for (const Case &c : cases) {
    // The error state outlasts a call, so without clearing it a case could pass on the code left
    // by the case before.
    kvl::error_clear();
    EXPECT_EQ(c.get(charge), 0.0f) << c.what;
    EXPECT_EQ(kvl::error_code(), c.code) << c.what;
  }
  // The setters are refused in the same way. Index 3 is one past the end, -1 is before the start,
  // and the int setter does not match the float elements.
  kvl_float1_set(charge, 3, 1.0f);
  kvl_float1_set(charge, -1, 1.0f);
  kvl_int1_set(charge, 0, 5);
  EXPECT_EQ(m->charge(1), 0.0f);
  EXPECT_EQ(m->charge(3), 9.0f);
  EXPECT_EQ(m->vx(1), 0.0f);
  // The message gives the index and its range counted from 0 as in C, but the dimension counted
  // from 1.
  EXPECT_TRUE(logged("kvl_float1_E> Index 3 is outside 0..2 in dimension 1")) << cap.text();
}

TEST_F(ObjectsTest, UnallocatedArraysHaveNoAddressAndNoElements) {
  std::unique_ptr<kvl::alignment> aln = kvl::new_alignment();
  // Asking for the address of an unallocated array is no error and gives null, whereas reading an
  // element of one is an IndexError.
  EXPECT_EQ(kvl_uchar1_pt(aln->fix_position.c_array()), nullptr);
  EXPECT_FALSE(kvl::error_present());
  EXPECT_EQ(kvl_int2_get(aln->iconf.c_array(), 0, 0), 0);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  // The type is checked even though this array has no storage either. The TypeError replaces the
  // IndexError still set from the call above.
  EXPECT_EQ(kvl_float1_pt(aln->ialn.c_array()), nullptr);
  EXPECT_EQ(kvl::error_code(), kvl::TypeError);
}

TEST_F(ObjectsTest, Float3DimensionResizesKeepingTheOverlap) {
  kvl::array_field<float, 3> a;
  kvl_float3_dimension(a.c_array(), 2, 3, 4, 0);
  ASSERT_TRUE(a.allocated());
  kvl_float3_set(a.c_array(), 1, 2, 3, 6.0f);
  kvl_float3_set(a.c_array(), 0, 0, 0, 1.0f);
  const float *before = kvl_float3_pt(a.c_array());
  kvl_float3_dimension(a.c_array(), 2, 3, 4, 1);
  EXPECT_EQ(kvl_float3_pt(a.c_array()), before) << "same dimensions: untouched";
  // Growing from 2 x 3 x 4 to 3 x 3 x 5 changes the steps between elements, so the old values must
  // be moved to their new offsets, not copied as one block. Elements outside the old extents, such
  // as (2, 2, 4), start at zero.
  kvl_float3_dimension(a.c_array(), 3, 3, 5, 1);
  EXPECT_EQ(kvl_float3_get(a.c_array(), 1, 2, 3), 6.0f);
  EXPECT_EQ(kvl_float3_get(a.c_array(), 0, 0, 0), 1.0f);
  EXPECT_EQ(kvl_float3_get(a.c_array(), 2, 2, 4), 0.0f);
  kvl_float3_dimension(a.c_array(), 3, 3, 6, 2);  // keep read by its lowest bit: false
  EXPECT_EQ(kvl_float3_get(a.c_array(), 1, 2, 3), 0.0f);
  EXPECT_FALSE(kvl::error_present());
}

TEST_F(ObjectsTest, Float3DimensionRejectsBadExtentsAndArrays) {
  kvl::array_field<float, 3> a;
  kvl_float3_dimension(a.c_array(), 2, 2, 2, 0);
  a(2, 2, 2) = 3.0f;
  // The extents are checked before the array is touched: after a refusal both the old extent and
  // the old value are still there.
  for (int bad : {-1, 0}) {
    kvl::error_clear();
    kvl_float3_dimension(a.c_array(), 2, bad, 2, 1);
    EXPECT_EQ(kvl::error_code(), kvl::ValueError);
    EXPECT_EQ(a.extent(2), 2);
    EXPECT_EQ(a(2, 2, 2), 3.0f);
  }
  kvl::array_field<float, 2> flat;
  // Neither refusal below allocates: a two-dimensional array is the wrong rank, and an int array
  // has the wrong element type.
  kvl_float3_dimension(flat.c_array(), 2, 2, 2, 0);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  EXPECT_FALSE(flat.allocated());
  kvl::array_field<int32_t, 3> ints;
  kvl_float3_dimension(ints.c_array(), 2, 2, 2, 0);
  EXPECT_EQ(kvl::error_code(), kvl::TypeError);
  EXPECT_FALSE(ints.allocated());
}

TEST_F(ObjectsTest, ArrayCopiesAreNewOrNull) {
  const int32_t ints[] = {3, 1, 4};
  const float reals[] = {1.5f};
  // A length of zero gives null instead of an empty block. Other copies are new blocks that the
  // caller releases with g_free.
  EXPECT_EQ(kvl::copy_ints(ints, 0), nullptr);
  EXPECT_EQ(kvl::copy_floats(reals, 0), nullptr);
  int32_t *ci = kvl::copy_ints(ints, 3);
  float *cf = kvl::copy_floats(reals, 1);
  ASSERT_NE(ci, nullptr);
  EXPECT_NE(ci, ints);
  EXPECT_EQ(ci[2], 4);
  EXPECT_EQ(cf[0], 1.5f);
  g_free(ci);
  g_free(cf);
  int x = 0;
  EXPECT_EQ(kvl::object_addr(&x), &x);
}

TEST_F(ObjectsTest, ExportsCreateGrowAndFree) {
  // The owner is an opaque pointer that is stored and handed back; this made-up address must not
  // be dereferenced.
  kvl_alignment *aln = kvl_alignment_new(reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(aln->owner, reinterpret_cast<void *>(0x1234));
  aln->nseq = 2;
  aln->naln = 5;
  kvl_alignment_grow(aln);
  EXPECT_EQ(aln->maxseq, 2);
  EXPECT_EQ(aln->caln.dim[0].extent, 5);
  auto *seqs = static_cast<kvl_sequence *>(aln->seq.base);
  EXPECT_EQ(seqs[1].stamp, 1);
  EXPECT_EQ(seqs[1].resol, -1.0f);
  auto *heads = static_cast<kvl_alnsequence *>(aln->alnseq.base);
  // These are fixed-width character fields padded with blanks, with no terminator to rely on, so
  // the length is passed to the string.
  EXPECT_EQ(std::string(heads[1].cache_chain[5][1], 20), "#" + std::string(19, ' '));
  EXPECT_EQ(std::string(heads[1].cache_resnum[0][0], 5), "12@  ");

  kvl_model *m = kvl_model_new(nullptr);
  m->cd.natm = 10;
  kvl_model_grow(m);
  EXPECT_EQ(m->cd.maxatm, 10);
  EXPECT_EQ(m->charge.dim[0].extent, 10);
  EXPECT_EQ(m->model_topology.iatc.dim[1].extent, 10);
  EXPECT_EQ(m->hash_contacts.maxentries, 4);

  kvl_io_data *io = kvl_io_data_new();
  EXPECT_EQ(io->read_hetatm, 0);
  EXPECT_EQ(io->convert_modified, -1);
  EXPECT_EQ(io->atom_files_directory, nullptr);
  // The test does not free this list itself; its release is left to kvl_io_data_free.
  io->atom_files_directory = g_strsplit("atoms:more/atoms", ":", -1);

  kvl_io_data_free(io);
  kvl_model_free(m);
  kvl_alignment_free(aln);
  // An empty registry shows that each free call has also taken its object off the list of live
  // ones.
  EXPECT_EQ(kvl::registries().alignments.newest, nullptr);
  EXPECT_EQ(kvl::registries().models.newest, nullptr);
  EXPECT_EQ(kvl::registries().io_data.newest, nullptr);
}

}  // namespace
