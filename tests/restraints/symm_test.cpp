// Symmetry segments and compact regions of exposed atoms.
#include "restraint_fixture.h"
#include "restraints/restraints_file.h"
#include "restraints/symmetry.h"
#include "runtime/random.h"

namespace kvltest {
namespace {

using Symm = RestraintTest;

TEST_F(Symm, SegmentsAppendAndContinue) {
  kvl::symmetry s;
  kvl::init_symmetry(s);
  kvl::alloc_symmetry(s);
  const std::vector<int32_t> a = {1, 2, 3}, b = {4, 5, 6}, c = {4, 5, 6, 7};
  EXPECT_EQ(kvl::define_symmetry(s, a, c, false, false, 1.0f), 1);
  EXPECT_TRUE(wrote_message(cap, 595));
  EXPECT_EQ(s.natmsym, 0);
  // Same segment on an empty record: segment 1 from pair 1.
  ASSERT_EQ(kvl::define_symmetry(s, a, b, false, true, 1.0f), 0);
  EXPECT_EQ(s.nsegsym, 1);
  EXPECT_EQ(s.isegsym(1), 1);
  EXPECT_TRUE(wrote_message(cap, 645));
  // Append with a new segment: starts after the last pair.
  ASSERT_EQ(kvl::define_symmetry(s, b, a, true, false, 0.5f), 0);
  EXPECT_EQ(s.nsegsym, 2);
  EXPECT_EQ(s.isegsym(2), 4);
  EXPECT_EQ(s.natmsym, 6);
  EXPECT_EQ(s.iatsym1(4), 4);
  EXPECT_EQ(s.iatsym2(4), 1);
  EXPECT_FLOAT_EQ(s.wghsym(6), 0.5f);
  // Append to the same segment.
  ASSERT_EQ(kvl::define_symmetry(s, a, b, true, true, 2.0f), 0);
  EXPECT_EQ(s.nsegsym, 2);
  EXPECT_EQ(s.natmsym, 9);
  // Without append the record starts again; many segments grow it.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(kvl::define_symmetry(s, a, b, k > 0, false, 1.0f), 0);
  EXPECT_EQ(s.nsegsym, 40);
  EXPECT_EQ(s.isegsym(40), 118);
  kvl::dealloc_symmetry(s);
}

TEST_F(Symm, DefineChecksTheModel) {
  auto m = atoms_model(6);
  EXPECT_EQ(kvl::kvl_symmetry_define_f(*m, std::vector<int32_t>{1}, std::vector<int32_t>{7}, false, false, 1.0f), 1);
  EXPECT_EQ(m->symmetry.natmsym, 0);
  auto none = kvl::new_model();
  EXPECT_EQ(kvl::kvl_symmetry_define_f(*none, std::vector<int32_t>{1}, std::vector<int32_t>{2}, false, false, 1.0f), 1);
}

TEST_F(Symm, RegionGrowsFromARandomCandidate) {
  auto m = atoms_model(10);                                                  // atoms 1.5 apart on a line
  for (int a = 1; a <= 10; ++a) m->cd.atmacc(a) = a % 2 == 0 ? 5.0f : 1.0f;  // even atoms exposed
  m->cd.atmacc(10) = 2.0f;                                                   // equal to the cut-off: not a candidate
  kvl::RandomState rand;
  kvl::random_seed_set(rand, -8123);
  struct rcase {
    int size;
    int status;
    int marked;
  } cases[] = {{1, 0, 1}, {3, 0, 3}, {4, 0, 4}, {5, 1, 0}, {0, 1, 0}, {-2, 1, 0}};
  for (const rcase &c : cases) {
    SCOPED_TRACE(c.size);
    for (int a = 1; a <= 10; ++a) m->cd.biso(a) = 7.0f;
    EXPECT_EQ(kvl::kvl_model_make_region_f(*m, rand, 2.0f, c.size), c.status) << cap.text();
    int marked = 0;
    for (int a = 1; a <= 10; ++a) {
      if (c.status != 0) {
        EXPECT_EQ(m->cd.biso(a), 7.0f);  // unchanged on failure
        continue;
      }
      if (m->cd.biso(a) == 1.0f) {
        ++marked;
        EXPECT_TRUE(a % 2 == 0 && a != 10) << a;
      } else {
        EXPECT_EQ(m->cd.biso(a), 0.0f);
      }
    }
    EXPECT_EQ(marked, c.marked);
  }
  EXPECT_TRUE(wrote_message(cap, 647));
  EXPECT_TRUE(wrote_message(cap, 646));
  // Size 3 from any start is a run of neighbouring candidates.
  for (int t = 0; t < 5; ++t) {
    ASSERT_EQ(kvl::make_region(m->cd, 2.0f, 2, rand), 0);
    int first = 0, last = 0;
    for (int a = 1; a <= 10; ++a)
      if (m->cd.biso(a) == 1.0f) (first ? last : first) = a;
    EXPECT_EQ(last - first, 2);
  }
}

}  // namespace
}  // namespace kvltest
