// Disulfide patching from a model's own coordinates and from the aligned
// templates, on a real trypsin chain (bovine trypsin: six bridges).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alignments/template_structures.h"
#include "completion_fixture.h"
#include "structure_properties/disulfides.h"
#include "topology/disulfides_patch.h"

namespace {

using kvltest::CompletionTest;

class SsPatchTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    const char *dirs[] = {KVL_SOURCE_DIR "/tests/topology/data", nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    real = read_model(kvltest::topology_data("1TAB_E.pdb.gz"));
    ASSERT_EQ(real->seq.nres, 223);
    std::vector<int> types;
    for (int r = 1; r <= real->seq.nres; ++r) types.push_back(real->seq.irestyp(r));
    codes = kvl::codes_from_restyps(*libs, types);
  }
  // A two-entry alignment: the template structure, then the model sequence.
  std::unique_ptr<kvl::alignment> template_alignment() {
    return alignment_of(
        *libs, entry("tmpl", codes + "*", "structureX:1TAB_E:FIRST:@:LAST:@::::") + entry("target", codes + "*"),
        {"tmpl", "target"});
  }
  std::vector<int> cysteines(const kvl::model &m) const {
    std::vector<int> v;
    for (int r = 1; r <= m.seq.nres; ++r)
      if (residue_name(m, r) == "CYS") v.push_back(r);
    return v;
  }
  static std::set<std::pair<int, int>> bridges(const kvl::model &m) {
    std::set<std::pair<int, int>> s;
    for (int k = 1; k <= m.nss; ++k) s.insert(std::minmax(m.iss(1, k), m.iss(2, k)));
    return s;
  }
  // Residue pairs whose SG atoms lie within 2.2 A in the real structure.
  std::set<std::pair<int, int>> real_bridges() const {
    std::set<std::pair<int, int>> s;
    const std::vector<int> cys = cysteines(*real);
    for (int i : cys)
      for (int j : cys) {
        const int a = atom(*real, i, "SG"), b = atom(*real, j, "SG");
        const auto p = position(*real, a), q = position(*real, b);
        const double d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
        if (i < j && d2 < 2.2 * 2.2) s.insert({i, j});
      }
    return s;
  }
  // Puts the SG of residue k between the SG atoms of residues i and j.
  static void crowd(kvl::model &m, int i, int j, int k) {
    auto sg = [&](int r) { return kvl::find_atom_in_residue(m.cd, m.seq.nres, r, "SG"); };
    const int a = sg(i), b = sg(j), c = sg(k);
    m.cd.x(c) = (m.cd.x(a) + m.cd.x(b)) / 2;
    m.cd.y(c) = (m.cd.y(a) + m.cd.y(b)) / 2;
    m.cd.z(c) = (m.cd.z(a) + m.cd.z(b)) / 2;
  }

  std::unique_ptr<kvl::model> real;
  std::string codes;
};

TEST_F(SsPatchTest, GeneratedModelGetsTheSixBridgesOfItsTemplate) {
  const std::set<std::pair<int, int>> want = real_bridges();
  ASSERT_EQ(want.size(), 6u);
  auto aln = template_alignment();
  auto mdl = generated(*libs, *aln, 1);
  ASSERT_EQ(mdl->nss, 0);
  const int atoms_before = mdl->cd.natm, bonds_before = mdl->model_topology.nbnd;

  EXPECT_EQ(kvl::model_patch_ss_templates(*mdl, *aln, *io, *libs), 0) << cap.text();
  EXPECT_EQ(bridges(*mdl), want);
  EXPECT_EQ(mdl->model_topology.nbnd, bonds_before + 6);  // one SG-SG bond each
  EXPECT_EQ(mdl->cd.natm, atoms_before);                  // heavy atoms: nothing deleted
  EXPECT_TRUE(cap.contains("patch_s_522_> Disulfide bridges:       6")) << cap.text();
  // The dihedral-atom table now holds the bridge dihedrals (Chi3 across SG-SG).
  const int first = want.begin()->first;
  EXPECT_NE(mdl->idihres(1, 7, first), -999);
  // Template atoms found on the way.
  const kvl::structure &s = aln->struc(1);
  const int cys = want.begin()->second;
  EXPECT_EQ(s.idsta1(cys), atom(*real, cys, "CA"));
  EXPECT_EQ(s.idsta2(cys), atom(*real, cys, "SG"));
}

TEST_F(SsPatchTest, ModelCoordinatesGiveTheSameBridgesAndASecondRunAddsNone) {
  const std::set<std::pair<int, int>> want = real_bridges();
  EXPECT_EQ(kvl::model_patch_ss(*real, *libs), 0) << cap.text();
  EXPECT_EQ(bridges(*real), want);
  cap.lines.clear();
  EXPECT_EQ(kvl::model_patch_ss(*real, *libs), 0) << cap.text();
  EXPECT_EQ(real->nss, 6);
}

TEST_F(SsPatchTest, ThreeCloseCysteinesAreRefusedFromTheModel) {
  const auto want = real_bridges();
  const auto [i, j] = *want.begin();
  const int k = std::next(want.begin())->first;
  crowd(*real, i, j, k);  // k's SG lies between i's and j's
  EXPECT_EQ(kvl::model_patch_ss(*real, *libs), 1);
  EXPECT_TRUE(cap.contains("patch_s_523E> Residue in two disulfide pairs")) << cap.text();
  EXPECT_EQ(real->nss, 0);
  EXPECT_EQ(real->model_topology.nbnd, 0);  // nothing patched
}

TEST_F(SsPatchTest, ThreeCloseCysteinesInATemplateGiveTheFirstPair) {
  auto aln = template_alignment();
  auto mdl = generated(*libs, *aln, 1);
  ASSERT_EQ(kvl::read_templates(*aln, 1, *io, *libs), 0) << cap.text();
  const auto want = real_bridges();
  const auto [i, j] = *want.begin();
  // A bridge (k, l) with k after j: once k's SG lies between i's and j's,
  // the pairs (i, j), (i, k) and (j, k) are found in that order, and (i, j)
  // claims i and j.
  auto other = std::find_if(want.begin(), want.end(), [&](const auto &p) { return p.first > j || p.second > j; });
  ASSERT_NE(other, want.end());
  const int k = other->first > j ? other->first : other->second;
  kvl::structure &s = aln->struc(1);
  auto sg = [&](int r) { return kvl::find_atom_in_residue(s.cd, aln->seq(1).nres, r, "SG"); };
  const int a = sg(i), b = sg(j), c = sg(k);
  s.cd.x(c) = (s.cd.x(a) + s.cd.x(b)) / 2;
  s.cd.y(c) = (s.cd.y(a) + s.cd.y(b)) / 2;
  s.cd.z(c) = (s.cd.z(a) + s.cd.z(b)) / 2;
  EXPECT_EQ(kvl::model_patch_ss_templates(*mdl, *aln, *io, *libs), 0) << cap.text();
  std::set<std::pair<int, int>> expected = want;
  expected.erase(*other);  // k left its own partner
  EXPECT_EQ(bridges(*mdl), expected);
}

TEST_F(SsPatchTest, CandidatesAreStrictlyCloserThanTheCutoff) {
  const std::vector<int> cys = cysteines(*real);
  std::vector<int> sg;
  for (int r = 1; r <= real->seq.nres; ++r) sg.push_back(atom(*real, r, "SG"));
  // Three cysteines far from everything: 2.5 A apart is not a pair, 2.49 is.
  auto put = [&](int r, float x) {
    const int a = sg[static_cast<size_t>(r - 1)];
    real->cd.x(a) = 100.0f + x, real->cd.y(a) = 100.0f, real->cd.z(a) = 100.0f;
  };
  put(cys[0], 0.0f);
  put(cys[1], 2.5f);
  put(cys[2], 7.5f);
  put(cys[3], 9.99f);
  std::vector<std::pair<int, int>> pairs;
  ASSERT_EQ(kvl::fndss(pairs, real->seq.nres, sg, real->cd, 2.5f), 0);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::make_pair(cys[0], cys[1])), 0);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::make_pair(cys[2], cys[3])), 1);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
  // An atom beyond the coordinates is an error.
  sg[static_cast<size_t>(cys[4] - 1)] = real->cd.natm + 1;
  EXPECT_EQ(kvl::fndss(pairs, real->seq.nres, sg, real->cd, 2.5f), 1);
  EXPECT_TRUE(cap.contains("fndss___299E>")) << cap.text();
}

TEST_F(SsPatchTest, UndefinedSulfursTakeNoPart) {
  for (int r : cysteines(*real)) real->cd.x(atom(*real, r, "SG")) = -999.0f;
  EXPECT_EQ(kvl::model_patch_ss(*real, *libs), 0) << cap.text();
  EXPECT_EQ(real->nss, 0);
}

TEST_F(SsPatchTest, Refusals) {
  auto aln = template_alignment();
  auto one = alignment_of(*libs, entry("target", codes + "*"), {"target"});
  auto mdl = generated(*libs, *one);
  EXPECT_EQ(kvl::model_patch_ss_templates(*mdl, *one, *io, *libs), 1);
  EXPECT_TRUE(cap.contains("patch_s_336E> Alignment has fewer than two entries")) << cap.text();

  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::model_patch_ss(*empty, *libs), 1);
  EXPECT_TRUE(cap.contains("patch_s_582E>")) << cap.text();

  auto bare = typed_libraries();
  EXPECT_EQ(kvl::model_patch_ss(*real, *bare), 1);
  EXPECT_TRUE(cap.contains("kvl_mod_583E> No residue topology read")) << cap.text();
  EXPECT_EQ(kvl::model_patch_ss_templates(*mdl, *aln, *io, *bare), 1);
  EXPECT_EQ(real->nss, 0);
}

}  // namespace
