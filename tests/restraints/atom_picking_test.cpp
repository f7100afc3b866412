// Atom picking: segment, sphere and residue-mode searches with their type
// filters and status words, and the segment report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "file_formats/model_read.h"
#include "objects/libraries.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/restyp_library.h"
#include "restraints/atom_picking.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"

namespace {

using kvltest::LogCapture;

// Runs atom selections on the 1ubq structure and compares them with selections worked out directly
// from names and coordinates. Each test starts from a freshly read model and options that pick
// every atom; it changes some options and calls pick. The selection vector goes in as the current
// selection and comes out as the result, so consecutive calls in one test can build on each other.
// The return value tells failed searches from completed ones, and captured log text tells which
// message was given.
class AtomPickingTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::reset_registries();
    libs = kvl::new_libraries();
    int flag = 0;
    kvl::FileHandle *lib = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(kvl::read_restyp_lib(lib, *libs), 0);
    kvl::file_close(lib, flag);
    io = kvl::new_io_data();
    mdl = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/tests/energy/data/1ubq.pdb", "r");
    ASSERT_NE(fh, nullptr);
    ASSERT_EQ(kvl::kvl_model_read2_f(*mdl, *io, *libs, fh, "PDB", "FIRST:@", "END:", false), 0);
    kvl::file_close(fh, flag);
    opt.search = "SEGMENT";
    opt.starting_set = "ALL";
    opt.selection_status = "INITIALIZE";
    opt.atom_types = "ALL";
    opt.res_types = "ALL";
    // The two ids name no residue, so a test that sets no range searches the whole chain.
    opt.range[0] = "none";
    opt.range[1] = "none";
  }
  // Trailing blanks are trimmed before comparing. Atom numbers start at 1 and come out in
  // ascending order, so with one CA per residue, element k of the CA list belongs to residue k +
  // 1.
  std::vector<int> atoms_named(std::string_view name) const {
    std::vector<int> v;
    for (int a = 1; a <= mdl->cd.natm; ++a)
      if (kvl::rtrim(mdl->cd.atmnam(a).view()) == name) v.push_back(a);
    return v;
  }
  int pick(std::vector<int> &sel) {
    std::vector<bool> flags;
    return kvl::pick_atoms(*mdl, nullptr, *libs, opt, sel, flags);
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::unique_ptr<kvl::model> mdl;
  kvl::PickOptions opt;
};

TEST_F(AtomPickingTest, AtomNameOAlsoPicksOT1) {
  const int oxt = atoms_named("OXT").at(0);
  mdl->cd.atmnam(oxt).assign("OT1");
  // Lower case on purpose: the filter still has to find O and OT1.
  opt.atom_types = "o";
  std::vector<int> sel;
  LogCapture cap;
  ASSERT_EQ(pick(sel), 0);
  std::vector<int> want = atoms_named("O");
  // The renamed atom is no longer found under O, so it is added by hand; sorting then gives the
  // ascending order of the selection.
  want.push_back(oxt);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sel, want);
  EXPECT_TRUE(cap.contains("Selected atoms:"));
}

TEST_F(AtomPickingTest, InitializeWithRemoveGivesMessageAndEmptySelection) {
  opt.selection_status = "INITIALIZE REMOVE";
  std::vector<int> sel = {1, 2, 3};
  LogCapture cap;
  // INITIALIZE discards atoms 1 to 3 before REMOVE acts, which leaves nothing to remove from. That
  // is reported by a message, but the call still returns 0.
  ASSERT_EQ(pick(sel), 0);
  EXPECT_TRUE(sel.empty());
  EXPECT_TRUE(cap.contains("selatm__580W>"));
}

TEST_F(AtomPickingTest, SegmentsFiltersAndStatus) {
  const std::vector<int> ca = atoms_named("CA");
  std::vector<int> sel;
  // Ids not found: the whole chain; main-chain classes.
  opt.atom_types = "MNCH";
  ASSERT_EQ(pick(sel), 0);
  EXPECT_EQ(sel.size(), 4u * 76u + 1u);  // N CA C O of every residue and OXT
  // A residue range, then removing its CA atoms from that selection.
  opt.range[0] = kvl::resid_string(10, mdl->cd, mdl->seq);
  opt.range[1] = kvl::resid_string(12, mdl->cd, mdl->seq);
  opt.atom_types = "ALL";
  opt.res_types = "GLY";
  ASSERT_EQ(pick(sel), 0);
  EXPECT_EQ(sel.size(), 4u);  // the four atoms of GLY 10 only
  // With an empty starting set the search works on the four atoms left in sel by the call before,
  // so removing CA leaves three.
  opt.selection_status = "REMOVE";
  opt.starting_set = "";
  opt.atom_types = "CA";
  ASSERT_EQ(pick(sel), 0);
  EXPECT_EQ(sel.size(), 3u);
  // The vector counts from 0, so ca[9] is the CA of residue 10.
  EXPECT_EQ(std::count(sel.begin(), sel.end(), ca[9]), 0);
  // Starting from an empty current selection nothing can be found.
  std::vector<int> none;
  opt.selection_status = "";
  ASSERT_EQ(pick(none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(AtomPickingTest, SphereSegmentTakesEveryAtomNearTheRange) {
  opt.search = "SPHERE_SEGMENT";
  opt.range[0] = opt.range[1] = kvl::resid_string(30, mdl->cd, mdl->seq);
  // So small a radius reaches just the atoms of residue 30 themselves, at distance zero. The
  // result then serves as the reference set for the wider search.
  opt.radius = 0.01f;
  std::vector<int> sel;
  ASSERT_EQ(pick(sel), 0);
  EXPECT_EQ(static_cast<int>(sel.size()), kvl::res_atom_count(mdl->cd, mdl->seq.nres, 30));
  opt.radius = 4.0f;
  std::vector<int> wide;
  ASSERT_EQ(pick(wide), 0);
  EXPECT_GT(wide.size(), sel.size());
  // Each selected atom must lie within the radius of its nearest atom in the range, not of a
  // common centre.
  for (int a : wide) {
    float best = 1e30f;
    for (int b : sel)
      best = std::min(best,
                      kvl::dist3(mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a), mdl->cd.x(b), mdl->cd.y(b), mdl->cd.z(b)));
    EXPECT_LT(best, 4.0f) << a;
  }
}

TEST_F(AtomPickingTest, SphereSlabAndResidueMode) {
  const int centre = atoms_named("CA").at(29);
  opt.search = "SPHERE";
  // INDEX makes centre_atom an atom number; with a residue id in this field, as further down,
  // centre_atom is an atom name.
  opt.centre_residue = "INDEX";
  opt.centre_atom = std::to_string(centre);
  opt.radius = 6.0f;
  std::vector<int> sel;
  ASSERT_EQ(pick(sel), 0);
  ASSERT_FALSE(sel.empty());
  const float cx = mdl->cd.x(centre), cy = mdl->cd.y(centre), cz = mdl->cd.z(centre);
  // Going over the whole model checks both directions: an atom inside must occur exactly once, and
  // one at 6.0 or beyond not at all.
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    const float d = kvl::dist3(mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a), cx, cy, cz);
    EXPECT_EQ(std::count(sel.begin(), sel.end(), a), d < 6.0f ? 1 : 0) << a;
  }
  const size_t whole = sel.size();
  // The slab limits are offsets along z from the centre, so they cut the sphere to the atoms
  // within 2.0 above or below it.
  opt.slab[0] = -2.0f;
  opt.slab[1] = 2.0f;
  ASSERT_EQ(pick(sel), 0);
  EXPECT_LT(sel.size(), whole);
  for (int a : sel) EXPECT_LE(std::fabs(mdl->cd.z(a) - cz), 2.0f);
  // Residue mode: every atom of a touched residue, also outside the sphere.
  opt.slab[0] = -1.0e32f;
  opt.slab[1] = 1.0e32f;
  // No bonded neighbour lies within 0.5, so the sphere touches the centre atom alone and the rest
  // of its residue must come from the residue mode.
  opt.radius = 0.5f;
  opt.selection_mode = "RESIDUE";
  ASSERT_EQ(pick(sel), 0);
  const int r = mdl->cd.iresatm(centre);
  EXPECT_EQ(static_cast<int>(sel.size()), kvl::res_atom_count(mdl->cd, mdl->seq.nres, r));
  // A centre that does not exist ends the search with the selection kept.
  LogCapture cap;
  opt.centre_atom = "999999";
  EXPECT_EQ(pick(sel), 1);
  EXPECT_TRUE(cap.contains("selatm__460E>"));
  EXPECT_FALSE(sel.empty());
  opt.centre_residue = kvl::resid_string(30, mdl->cd, mdl->seq);
  opt.centre_atom = "XX";
  EXPECT_EQ(pick(sel), 1);
  EXPECT_TRUE(cap.contains("selatm__461E>"));
  // The same residue with an existing atom name succeeds, so the failure before was due to the
  // name alone.
  opt.centre_atom = "CA";
  ASSERT_EQ(pick(sel), 0);
}

TEST_F(AtomPickingTest, SegmentReport) {
  std::vector<bool> flags(static_cast<size_t>(mdl->seq.nres), false);
  {
    // The inner block ends this capture, so the report with segments below starts with an empty
    // log.
    LogCapture cap;
    kvl::list_selected_segments(flags, *mdl, *libs);
    EXPECT_TRUE(cap.contains("SEGMENT  RESNUM   AA ---  RESNUM   AA    LEN"));
    EXPECT_FALSE(cap.contains("      1 "));
  }
  // Flag k stands for residue k + 1. Residues 2 and 3 are adjacent and form a segment of length 2;
  // residue 6 stands apart as a segment of length 1.
  flags[1] = flags[2] = flags[5] = true;
  LogCapture cap;
  kvl::list_selected_segments(flags, *mdl, *libs);
  const std::string t = cap.text();
  const std::string r2 = std::string(mdl->cd.resnum(2).view()), r3 = std::string(mdl->cd.resnum(3).view()),
                    r6 = std::string(mdl->cd.resnum(6).view());
  EXPECT_NE(t.find("      1 " + r2 + ":A GLN  --- " + r3 + ":A ILE       2"), std::string::npos) << t;
  EXPECT_NE(t.find("      2 " + r6 + ":A LYS  --- " + r6 + ":A LYS       1"), std::string::npos) << t;
}

}  // namespace
