// Patches applied to generated models: added, retyped and deleted atoms,
// the renumbering of every atom-indexed list, deleted terms, disulfides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "topology/patching.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;

// Applies patches to small generated models and checks the atoms, the bonded terms, the internal
// coordinates and the disulfide list afterwards. The library below is cut down to three residues
// and three patches, so that the expected counts can be worked out by hand: NTER swaps one
// hydrogen for three, DISU joins two SG atoms, and XDEL holds only deletions. Tests copy lists or
// counts before a patch and compare them with the model after it, as the patch changes the model
// in place. SER lists its N-CA bond twice on purpose, and XDEL names its terms in reverse.
const std::string kLibrary = R"(MASS 1 C 12.011 C
MASS 3 CT1 12.011 C
MASS 4 CT2 12.011 C
MASS 5 CT3 12.011 C
MASS 9 N 14.007 N
MASS 15 NL 14.007 N
MASS 16 O 15.999 O
MASS 18 OH 15.999 O
MASS 20 S 32.06 S
MASS 24 H 1.008 H
DEFA FIRS NONE LAST NONE
RESI ALA 0.0
ATOM N N -0.47
ATOM H H 0.31
ATOM CA CT1 0.07
ATOM C C 0.51
ATOM O O -0.51
ATOM CB CT3 0.09
BOND N H N CA CA C C O CA CB C +N
ANGL H N CA  N CA C  CA C O  N CA CB  H N C
DIHE H N CA C  N CA C +N
IMPR C CA +N O
IC N CA C +N 1.45 110 120 116 1.33
IC H N CA C 1.0 119 0 110 1.52
RESI CYS 0.0
ATOM N N 0
ATOM CA CT1 0
ATOM C C 0
ATOM O O 0
ATOM CB CT2 0
ATOM SG S 0
BOND N CA CA C C O CA CB CB SG C +N
RESI SER 0.0
ATOM N N 0
ATOM CA CT1 0
ATOM C C 0
ATOM O O 0
ATOM CB CT2 0
ATOM OG OH 0
BOND N CA CA C C O CA CB CB OG C +N N CA
PRES NTER 1.00
ATOM N NL -0.3
ATOM HT1 H 0.33
ATOM HT2 H 0.33
ATOM HT3 H 0.33
DELE ATOM H
BOND N HT1 N HT2 N HT3
ANGL HT1 N CA
IC HT1 N CA C 1.04 110 180 110 1.52
PRES DISU 0.0
ATOM 1:SG S -0.1
ATOM 2:SG S -0.1
BOND 1:SG 2:SG
PRES XDEL 0.0
DELE ATOM HX
DELE BOND CA N
DELE ANGL C CA N
DELE DIHE C CA N H
)";

class PatchTest : public ModelTopologyTest {
 protected:
  void SetUp() override {
    ModelTopologyTest::SetUp();
    // Replaces the libraries only after the base set-up has run; the models and patches below
    // depend on these.
    libs = topology_from(kLibrary);
  }
  std::unique_ptr<kvl::model> model_of(const std::string &codes) {
    // Kept in a member, so a second call in the same test replaces the alignment of the first.
    aln = alignment_of(*libs, entry("t", codes + "*"), {"t"});
    return generated(*libs, *aln, 0, false);
  }
  int apply(kvl::model &mdl, const std::string &name, std::vector<int> residues) {
    // The residue list is this function's own copy, so the caller's stays as it was.
    return kvl::patch(residues, name, mdl, libs->topology, *libs);
  }
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
};

// Lists of atom indices of a bonded list, term by term.
std::vector<std::vector<int>> terms(const kvl::array_field<int32_t, 2> &list, int n, int count) {
  std::vector<std::vector<int>> out;
  for (int k = 1; k <= count; ++k) {
    std::vector<int> t;
    // In the list the first index is the atom within the term and the second the term, both from
    // 1; the returned vectors count from 0.
    for (int i = 1; i <= n; ++i) t.push_back(list(i, k));
    out.push_back(t);
  }
  return out;
}

TEST_F(PatchTest, TerminalPatchReplacesAHydrogenAndRenumbersEverything) {
  auto mdl = model_of("AAA");
  // A reference, so it shows the lists after the patch, while the vectors below keep the state
  // before it.
  const kvl::model_topology &t = mdl->model_topology;
  const auto bonds = terms(t.iatb, 2, t.nbnd), angles = terms(t.iata, 3, t.nang);
  const auto dihedrals = terms(t.iatd, 4, t.ndih), impropers = terms(t.iati, 4, t.nimp);
  std::vector<kvl::ic_entry> ics;
  for (int k = 1; k <= mdl->ic.count; ++k) ics.push_back(mdl->ic.get(k));
  const int first2 = mdl->cd.iatmr1(2), first3 = mdl->cd.iatmr1(3);

  kvl_log_set(1, 1);  // notes
  ASSERT_EQ(apply(*mdl, "NTER", {1}), 0) << cap.text();
  EXPECT_TRUE(cap.contains("patch_______> segment topology patched using RTF:     1  ;  ALA  ;  NTER")) << cap.text();
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 1),
            (std::vector<std::string>{"N", "HT1", "HT2", "HT3", "CA", "C", "O", "CB"}));
  // Three alanines of six atoms make 18; one is deleted and three are added.
  EXPECT_EQ(mdl->cd.natm, 20);
  EXPECT_EQ(mdl->cd.iatmr1(2), first2 + 2);
  EXPECT_EQ(mdl->cd.iatmr1(3), first3 + 2);
  EXPECT_EQ(kvltest::trimmed(libs->chmatm(mdl->iatttyp(1)).view()), "NL");
  EXPECT_FLOAT_EQ(mdl->charge(1), -0.3f);
  EXPECT_FLOAT_EQ(mdl->charge(3), 0.33f);
  // Atom 4 is HT3, which must belong to the patched residue.
  EXPECT_EQ(mdl->cd.iresatm(4), 1);

  // Old atom 1 (N) keeps its index, old atom 2 (H) is gone, every later
  // atom moves up by 2; terms that named H are removed, the others keep
  // their order, and the patch's own terms follow them.
  auto moved = [](int a) { return a == 1 ? 1 : a + 2; };
  // Builds the expected list from the old one, then compares it with the start of the new list;
  // the surplus at the end must equal the number of added terms. The bond N-H {1, 2} drops out,
  // for example, and N-CA {1, 3} becomes {1, 5}.
  auto expect_renumbered = [&](const std::vector<std::vector<int>> &before, const kvl::array_field<int32_t, 2> &list,
                               int n, int count, int added, const char *what) {
    std::vector<std::vector<int>> kept;
    for (const auto &term : before)
      if (std::find(term.begin(), term.end(), 2) == term.end()) {
        std::vector<int> m;
        for (int a : term) m.push_back(moved(a));
        kept.push_back(m);
      }
    const auto after = terms(list, n, count);
    ASSERT_EQ(after.size(), kept.size() + static_cast<size_t>(added)) << what;
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(after[k], kept[k]) << what << " " << k;
  };
  // NTER brings three bonds and one angle, but no dihedrals or impropers, hence the counts 3, 1, 0
  // and 0.
  expect_renumbered(bonds, t.iatb, 2, t.nbnd, 3, "bonds");
  expect_renumbered(angles, t.iata, 3, t.nang, 1, "angles");
  expect_renumbered(dihedrals, t.iatd, 4, t.ndih, 0, "dihedrals");
  expect_renumbered(impropers, t.iati, 4, t.nimp, 0, "impropers");
  EXPECT_EQ(kvltest::term_labels(*mdl, t.iatb, 2, t.nbnd).back(), (std::vector<std::string>{"1:N", "1:HT3"}));

  // IC records are renumbered, never removed; a deleted atom becomes 0.
  ASSERT_EQ(mdl->ic.count, static_cast<int>(ics.size()) + 1);
  for (size_t k = 0; k < ics.size(); ++k)
    for (int i = 0; i < 4; ++i) {
      const int old = ics[k].iatm[i];
      // An entry that was already 0 stands for no atom and must stay 0; moved would turn it into
      // 2.
      EXPECT_EQ(mdl->ic.get(static_cast<int>(k + 1)).iatm[i], old == 2 ? 0 : old == 0 ? 0 : moved(old));
    }
  EXPECT_EQ(mdl->ic.get(mdl->ic.count).iatm[0], 2);  // HT1

  // The partner lists follow the new bonds.
  EXPECT_EQ(t.natc(1), 4);  // N: CA, HT1, HT2, HT3
  // Atom 2 is now HT1, bonded to N alone.
  EXPECT_EQ(t.natc(2), 1);
}

TEST_F(PatchTest, DeletionsMatchEitherDirectionOnceAndIgnoreAbsentAtoms) {
  auto mdl = model_of("SA");
  const kvl::model_topology &t = mdl->model_topology;
  const int natm = mdl->cd.natm, nbnd = t.nbnd, nang = t.nang, ndih = t.ndih;
  // SER lists its N-CA bond twice: the reversed deletion removes the first.
  ASSERT_EQ(apply(*mdl, "XDEL", {1}), 0) << cap.text();
  // XDEL also deletes an atom HX, which the residue does not have; that is passed over without an
  // error.
  EXPECT_EQ(mdl->cd.natm, natm);
  EXPECT_EQ(t.nbnd, nbnd - 1);
  const auto labels = kvltest::term_labels(*mdl, t.iatb, 2, t.nbnd);
  EXPECT_EQ(labels.front(), (std::vector<std::string>{"1:CA", "1:C"}));
  // With the first of SER's seven bonds gone, the duplicate N-CA moves from position 6 to 5,
  // counted from 0.
  EXPECT_EQ(labels[5], (std::vector<std::string>{"1:N", "1:CA"}));
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::vector<std::string>{"1:N", "1:CA"}), 1);
  // The deleted angle and dihedral name atoms of residue 1, which has none
  // of them: nothing changes.
  EXPECT_EQ(t.nang, nang);
  EXPECT_EQ(t.ndih, ndih);

  // Residue 2 (ALA) has the angle N-CA-C and the dihedral H-N-CA-C.
  ASSERT_EQ(apply(*mdl, "XDEL", {2}), 0) << cap.text();
  // Both terms are named backwards in the patch, C-CA-N and C-CA-N-H, and still match.
  EXPECT_EQ(t.nang, nang - 1);
  EXPECT_EQ(t.ndih, ndih - 1);
  EXPECT_FALSE(cap.contains("E>")) << cap.text();
}

TEST_F(PatchTest, DisulfidesAreRecordedOnce) {
  auto mdl = model_of("AAAACAAAAAAC");
  const int nbnd = mdl->model_topology.nbnd;
  // The residues are given in descending order: the disulfide list stores them as 5, 12, while the
  // new bond keeps the given order, 12 before 5.
  ASSERT_EQ(apply(*mdl, "DISU", {12, 5}), 0) << cap.text();
  ASSERT_EQ(mdl->nss, 1);
  EXPECT_EQ(mdl->iss(1, 1), 5);
  EXPECT_EQ(mdl->iss(2, 1), 12);
  EXPECT_EQ(mdl->model_topology.nbnd, nbnd + 1);
  EXPECT_EQ(kvltest::term_labels(*mdl, mdl->model_topology.iatb, 2, nbnd + 1).back(),
            (std::vector<std::string>{"12:SG", "5:SG"}));
  // Both orders count as the same disulfide: the repeat gives a warning and status 0, and adds
  // neither a pair nor a bond.
  for (std::vector<int> again : {std::vector<int>{5, 12}, std::vector<int>{12, 5}}) {
    cap.lines.clear();
    EXPECT_EQ(apply(*mdl, "DISU", again), 0);
    EXPECT_TRUE(cap.contains("patch___481W>")) << cap.text();
    EXPECT_EQ(mdl->nss, 1);
    EXPECT_EQ(mdl->model_topology.nbnd, nbnd + 1);
  }
  EXPECT_FALSE(cap.contains("408")) << cap.text();
}

TEST_F(PatchTest, DisulfideOnAResidueThatIsNotACysteineIsStillApplied) {
  auto mdl = model_of("CS");
  const int natm = mdl->cd.natm;
  ASSERT_EQ(apply(*mdl, "DISU", {1, 2}), 0) << cap.text();
  // Only a warning that names both residue types; the patch goes on and the disulfide is recorded.
  EXPECT_TRUE(cap.contains("patch___408W>")) << cap.text();
  EXPECT_TRUE(cap.contains("CYS")) << cap.text();
  EXPECT_TRUE(cap.contains("SER")) << cap.text();
  EXPECT_EQ(mdl->nss, 1);
  EXPECT_EQ(mdl->cd.natm, natm + 1);  // SG added to the serine
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 2).back(), "SG");
}

TEST_F(PatchTest, FailuresLeaveTheModelUnchanged) {
  auto mdl = model_of("AC");
  const int natm = mdl->cd.natm, nbnd = mdl->model_topology.nbnd;
  struct failure {
    const char *name;
    std::vector<int> residues;
    const char *expected;
  };
  // In turn: an unknown patch, a residue beyond the two of the model, residue 0, no residue at
  // all, and one residue for a patch that needs two.
  const failure cases[] = {
      {"XXXX", {1}, "patch___482E>"}, {"NTER", {3}, "patch___214E>"}, {"NTER", {0}, "patch___214E>"},
      {"NTER", {}, "patch___283E>"},  {"DISU", {2}, "patch___283E>"},
  };
  for (const failure &c : cases) {
    SCOPED_TRACE(c.expected);
    cap.lines.clear();
    EXPECT_EQ(apply(*mdl, c.name, c.residues), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
    EXPECT_EQ(mdl->cd.natm, natm);
    EXPECT_EQ(mdl->model_topology.nbnd, nbnd);
  }
  // A model without atoms, and a library without topology.
  auto empty = kvl::new_model();
  cap.lines.clear();
  EXPECT_EQ(apply(*empty, "NTER", {1}), 1);
  EXPECT_TRUE(cap.contains("patch___582E>")) << cap.text();
  auto bare = typed_libraries();
  // Called through model_patch this time, which reports the lack of a residue topology itself.
  EXPECT_EQ(kvl::model_patch(*mdl, *bare, "NTER", std::vector<int>{1}), 1);
  EXPECT_TRUE(cap.contains("kvl_mod_583E>")) << cap.text();
}

TEST_F(PatchTest, ModelPatchPlacesPseudoAtomsAfterTheNewAtoms) {
  auto mdl = model_of("AA");
  kvl::pseudo_atoms &ps = mdl->pseudo_atoms;
  // One pseudo atom defined by one atom. Counts and capacities are set before the call below, and
  // the entries are filled in after it.
  ps.npsd = ps.maxpsd = ps.nindpsd = ps.maxindpsd = 1;
  kvl::amaxpseudo_atoms(ps);
  ps.ipsd(1) = 1;
  ps.indpsd(1) = 9;  // an atom of residue 2
  ASSERT_EQ(kvl::model_patch(*mdl, *libs, "NTER", std::vector<int>{1}), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 14);
  // The two alanines grow from 12 to 14 atoms; natm2 includes the pseudo atom, which therefore
  // sits at 15.
  EXPECT_EQ(mdl->cd.natm2, 15);
  EXPECT_EQ(mdl->cd.atmnam(15).view(), "PSD ");
  // The pseudo atom takes the residue of the atom that defines it.
  EXPECT_EQ(mdl->cd.iresatm(15), 2);
}

}  // namespace
