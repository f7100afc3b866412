// Rigid bodies: the "B" record written and read, the body number of each
// atom and the bodies an optimisation over a set of atoms takes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "objects/model_members.h"
#include "runtime/file_handle.h"
#include "runtime/messages.h"
#include "support/log_capture.h"
#include "support/scratch.h"
#include "topology/rigid_bodies.h"

namespace {

// Checks the text record of a rigid body in both directions, the body number given to each atom,
// and which bodies a set of selected atoms brings in. Each test builds its own list, through add()
// or by parsing lines, and compares results through atoms_of(), which copies the one-based atom
// array into a vector. The message library is loaded before a test runs because failures are
// recognised by their report text in cap. That log accumulates over calls, so cases that share a
// test clear it where an earlier report could satisfy or spoil a check.
class RigidBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0); }

  // Appends at the tail, so list order is the order of the add() calls. Capacity equals the atom
  // count, but the array gets at least one element, which keeps an empty atom list allocatable.
  static kvl::rigid_body &add(kvl::rigid_body_list &list, std::vector<int> atoms, float scale = 1.0f) {
    kvl::rigid_body &b = kvl::rigid_body_append(list);
    b.natm = b.maxatm = static_cast<int>(atoms.size());
    kvl::resize_1d(b.indatm, 1, std::max(b.maxatm, 1), false, "test", "indatm");
    for (int k = 0; k < b.natm; ++k) b.indatm(k + 1) = atoms[static_cast<size_t>(k)];
    // The setter keeps inverse_scale in step with scale; assigning scale alone would leave the two
    // inconsistent.
    kvl::rigid_body_set_scale(b, scale);
    return b;
  }
  static std::vector<int> atoms_of(const kvl::rigid_body &b) {
    std::vector<int> v;
    for (int k = 1; k <= b.natm; ++k) v.push_back(b.indatm(k));
    return v;
  }

  kvltest::LogCapture cap;
};

TEST_F(RigidBodyTest, RecordLayout) {
  kvl::rigid_body_list list;
  // The scale has five decimals and each atom number is right-aligned in seven columns, so 10 has
  // five blanks before it and 200 has four. A blank precedes the newline.
  EXPECT_EQ(kvl::rigid_body_record(add(list, {4, 5, 6})), "B      1.00000      4      5      6 \n");
  EXPECT_EQ(kvl::rigid_body_record(add(list, {10, 200}, 2.5f)), "B      2.50000     10    200 \n");
}

TEST_F(RigidBodyTest, ReadingScaleFactorsAndAtoms) {
  struct Case {
    std::string line;
    float scale;
    std::vector<int> atoms;
  };
  // The sign of the scale is dropped and zero is raised to 1e-10, which keeps the inverse finite.
  // In "B2.5 1" the skipped characters are "B2", leaving ".5 1", hence scale 0.5 and atom 1.
  for (const Case &c : {Case{"B 1.0 4 5 6", 1.0f, {4, 5, 6}}, Case{"B        0.0  7", 1e-10f, {7}},
                        Case{"B -0.5   8    9  ", 0.5f, {8, 9}}, Case{"X 2 3", 2.0f, {3}},
                        Case{"B2.5 1", 0.5f, {1}}}) {  // the first two characters are skipped
    SCOPED_TRACE(c.line);
    kvl::rigid_body_list list;
    const int status = kvl::read_rigid_body(c.line, list);
    ASSERT_EQ(status, 0) << cap.text();
    ASSERT_EQ(list.count(), 1);
    const kvl::rigid_body &b = *list.head();
    EXPECT_FLOAT_EQ(b.scale, c.scale);
    EXPECT_FLOAT_EQ(b.inverse_scale, 1.0f / c.scale);
    EXPECT_EQ(atoms_of(b), c.atoms);
    // The capacity starts at 16 however few atoms the line holds, and bodypos has one column for
    // each slot, not for each atom.
    EXPECT_EQ(b.maxatm, 16);
    EXPECT_EQ(b.bodypos.extent(1), 3);
    EXPECT_EQ(b.bodypos.extent(2), 16);
  }
}

TEST_F(RigidBodyTest, ScaleFactorThatIsNotANumber) {
  kvl::rigid_body_list list;
  kvl::rigid_body &b = kvl::rigid_body_append(list);
  // NaN compares false with any number, so a plain "less than the minimum" test would let it
  // through; the result must still be the minimum scale.
  kvl::rigid_body_set_scale(b, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(b.scale, 1e-10f);
  EXPECT_EQ(b.inverse_scale, 1.0f / 1e-10f);
}

TEST_F(RigidBodyTest, CapacityDoublesFromSixteen) {
  std::string line = "B 1";
  // 33 is the smallest count that needs two doublings, 16 to 32 to 64.
  for (int a = 1; a <= 33; ++a) line += " " + std::to_string(a);
  kvl::rigid_body_list list;
  ASSERT_EQ(kvl::read_rigid_body(line, list), 0);
  EXPECT_EQ(list.head()->natm, 33);
  EXPECT_EQ(list.head()->maxatm, 64);
  EXPECT_EQ(atoms_of(*list.head()).back(), 33);
}

TEST_F(RigidBodyTest, ReadingFailures) {
  struct Case {
    std::string line;
    std::string report;
    // Atoms stored before the error. In "B 1 2 x3 4" the 1 is the scale, 2 is stored, and reading
    // ends at x3, so 4 is not reached.
    int atoms_kept;
  };
  for (const Case &c :
       {Case{"B 1.5", "read_ri_694E> Rigid body without atoms", 0}, Case{"B 1.5    ", "read_ri_694E>", 0},
        Case{"B", "a floating-point number", 0}, Case{"B one 2", "a floating-point number", 0},
        Case{"B 1 2 x3 4", "an integer", 1}, Case{"B 1 2 3.0", "an integer", 1}}) {
    SCOPED_TRACE(c.line);
    // Cases share report texts, so a line left from the previous case could satisfy the check
    // below.
    cap.lines.clear();
    kvl::rigid_body_list list;
    // A body already in the list shows that the new one is linked in front of it, with the back
    // link set.
    add(list, {1});
    EXPECT_EQ(kvl::read_rigid_body(c.line, list), 1);
    EXPECT_TRUE(cap.contains(c.report)) << cap.text();
    // The failed body stays at the head with the atoms read so far.
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.head()->natm, c.atoms_kept);
    EXPECT_EQ(list.head()->next->prev, list.head());
  }
}

TEST_F(RigidBodyTest, WrittenBodiesReadBackInReverseOrder) {
  kvltest::TempDir dir;
  const std::string path = dir.path("r.rsr");
  kvl::rigid_body_list list;
  add(list, {1, 2}, 3.0f);
  add(list, {3});
  add(list, {4, 5, 6}, 0.25f);
  kvl::FileHandle *fh = kvl::file_open(path, "w");
  ASSERT_NE(fh, nullptr);
  // Writing runs from head to tail while reading inserts at the head, so one round trip reverses
  // the list.
  for (const kvl::rigid_body *b = list.head(); b; b = b->next) kvl::write_rigid_body(fh, *b);
  int flag = 0;
  kvl::file_close(fh, flag);
  const std::string text = kvltest::TempDir::read_file(path);

  kvl::rigid_body_list back;
  size_t start = 0;
  // Cuts the text at each newline and passes the line on without it; a last record with no newline
  // would not be read.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    ASSERT_EQ(kvl::read_rigid_body(text.substr(start, end - start), back), 0);
  std::vector<std::vector<int>> order;
  std::vector<float> scales;
  for (const kvl::rigid_body *b = back.head(); b; b = b->next) {
    order.push_back(atoms_of(*b));
    scales.push_back(b->scale);
    if (b->next) {
      EXPECT_EQ(b->next->prev, b);
    }
  }
  EXPECT_EQ(order, (std::vector<std::vector<int>>{{4, 5, 6}, {3}, {1, 2}}));
  // Exact comparison works because 3, 1 and 0.25 are exact in binary and fit the five decimals
  // written.
  EXPECT_EQ(scales, (std::vector<float>{0.25f, 1.0f, 3.0f}));
  EXPECT_EQ(back.head()->prev, nullptr);
}

TEST_F(RigidBodyTest, ClassifyAtoms) {
  kvl::rigid_body_list list;
  // The stale 9 and the count of -1 show that both outputs are overwritten, with the vector
  // resized to the atom count.
  std::vector<int> body_of = {9};
  int count = -1;
  ASSERT_EQ(kvl::rigid_body_classify_atoms(list, 4, body_of, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(body_of, std::vector<int>({0, 0, 0, 0}));

  add(list, {1, 2});
  add(list, {2, 4});  // atom 2 ends in the later body
  // Setting the flag on one body changes nothing below: both are numbered, by list position from
  // 1, with 0 for atoms in no body.
  list.head()->active = true;
  ASSERT_EQ(kvl::rigid_body_classify_atoms(list, 5, body_of, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(body_of, std::vector<int>({1, 2, 0, 2, 0}));

  add(list, {6});
  EXPECT_EQ(kvl::rigid_body_classify_atoms(list, 5, body_of, count), 1);
  EXPECT_TRUE(cap.contains("rigid_b_693E> Rigid-body atom out of range; atom, atoms:       6       5")) << cap.text();
}

TEST_F(RigidBodyTest, SelectingBodies) {
  std::vector<int> moving;
  int taken = -1;
  {  // no bodies: the listed real atoms move, in order and once each
    kvl::rigid_body_list list;
    // With 6 real atoms out of 7, atom 7 is a pseudo atom and is dropped.
    ASSERT_EQ(kvl::select_rigid_bodies(std::vector<int>{5, 2, 2, 7}, 6, 7, list, moving, taken), 0);
    EXPECT_EQ(moving, std::vector<int>({2, 5}));
    EXPECT_EQ(taken, 0);
  }
  {  // one atom of a three-atom body takes the whole body
    kvl::rigid_body_list list;
    add(list, {3, 4, 5});
    ASSERT_EQ(kvl::select_rigid_bodies(std::vector<int>{4, 1}, 6, 6, list, moving, taken), 0);
    EXPECT_EQ(moving, std::vector<int>({1}));
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(list.head()->active);
    // The unselected atoms 3 and 5 cause a warning that names the first of them; the call still
    // succeeds.
    EXPECT_TRUE(cap.contains("check_s_698W> Rigid body has unselected atoms; first:       3")) << cap.text();
  }
  {  // a shared selected atom is claimed twice
    cap.lines.clear();
    kvl::rigid_body_list list;
    add(list, {1, 2});
    add(list, {3, 2});
    add(list, {6});
    list.head()->next->next->active = true;
    // The first body claims atoms 1 and 2, then the second meets 2 again and the call stops before
    // the third body.
    EXPECT_EQ(kvl::select_rigid_bodies(std::vector<int>{1, 2, 3}, 6, 6, list, moving, taken), 1);
    EXPECT_TRUE(cap.contains("select__690E> Atom in two rigid bodies:       2")) << cap.text();
    EXPECT_TRUE(list.head()->next->next->active);  // bodies after the failure keep their flags
  }
  {  // a shared atom that is not selected: both bodies taken, no 690
    cap.lines.clear();
    kvl::rigid_body_list list;
    add(list, {1, 2});
    add(list, {3, 2});
    // Claims are recorded for selected atoms, so the shared atom 2, which is not listed, causes no
    // conflict.
    ASSERT_EQ(kvl::select_rigid_bodies(std::vector<int>{1, 3, 4}, 6, 6, list, moving, taken), 0);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(moving, std::vector<int>({4}));
    EXPECT_FALSE(cap.contains("690")) << cap.text();
    // Neither selected: nothing taken, nothing reported.
    cap.lines.clear();
    ASSERT_EQ(kvl::select_rigid_bodies(std::vector<int>{5}, 6, 6, list, moving, taken), 0);
    EXPECT_EQ(taken, 0);
    // The previous call left this body active; a successful call clears the flags of bodies it
    // does not take.
    EXPECT_FALSE(list.head()->active);
    EXPECT_TRUE(cap.lines.empty()) << cap.text();
  }
  {  // bad atoms
    cap.lines.clear();
    kvl::rigid_body_list list;
    add(list, {1, 7});
    // Atom 7 exists among the 8 atoms but is not one of the 6 real ones, and a body may hold real
    // atoms only.
    EXPECT_EQ(kvl::select_rigid_bodies(std::vector<int>{1}, 6, 8, list, moving, taken), 1);
    EXPECT_TRUE(cap.contains("select__693E>")) << cap.text();
    EXPECT_EQ(kvl::select_rigid_bodies(std::vector<int>{9}, 6, 8, list, moving, taken), 1);
    EXPECT_TRUE(cap.contains("select__596E>")) << cap.text();
  }
}

}  // namespace
