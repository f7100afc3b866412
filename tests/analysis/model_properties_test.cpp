// Model property files: the outputs chosen, the files written, what is left
// in the temperature factors, the failures; and the hydrogen-bond listing.
#include <cmath>
#include <filesystem>

#include "analysis/hydrogen_bonds.h"
#include "analysis/model_properties.h"
#include "objects/energy_data.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/accessibility.h"
#include "structure_properties/neighbours.h"
#include "structure_properties/secondary_structure.h"

namespace kvltest {
namespace {

const std::string kHbondClasses = KVL_SOURCE_DIR "/kvllib/hbonds.lib";

class ModelProperties : public PropTest {
 protected:
  void SetUp() override {
    PropTest::SetUp();
    ASSERT_EQ(read(kPropData + "1ubq.pdb"), 0);
    edat.radii_factor = 1.0f;
  }
  int run(const std::string &output, const std::string &base, int column = 1, int acc_type = 1,
          const std::string &classes = kHbondClasses) {
    return kvl::kvl_model_write_data_f(*mdl, edat, *libs, acc_type, 6.0f, column, output, base, 0.0f, 0.0f, classes);
  }
  std::vector<float> biso() const {
    std::vector<float> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) v.push_back(mdl->cd.biso(a));
    return v;
  }
  std::vector<float> per_atom(const std::vector<float> &per_residue) const {
    std::vector<float> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) v.push_back(per_residue[static_cast<size_t>(mdl->cd.iresatm(a) - 1)]);
    return v;
  }
  kvl::energy_data edat;
};

TEST_F(ModelProperties, AllWritesEveryFileAndLeavesTheStraightness) {
  const std::string base = scratch_.path("ubq");
  ASSERT_EQ(run("ALL", base), 0) << cap.text();
  for (const char *ext : {".sol", ".psa", ".ngh", ".dih", ".ssm", ".hbnds"})
    EXPECT_TRUE(std::filesystem::exists(base + ext)) << ext;
  std::vector<float> straight(static_cast<size_t>(mdl->seq.nres));
  ASSERT_EQ(kvl::straightness(straight, mdl->seq, mdl->cd), 0);
  for (float &v : straight) v *= 0.1f;
  EXPECT_EQ(biso(), per_atom(straight));
  // The files name what was computed: defaults written back, 76 residues.
  const std::vector<std::string> sol = lines_of(file_text(base + ".sol"));
  EXPECT_EQ(sol[3], "# probe radius       :   1.400");
  EXPECT_EQ(sol[4], "# integration step   :   0.050");
  EXPECT_EQ(sol.size(), 9u + static_cast<size_t>(mdl->cd.natm));
  const std::vector<std::string> psa = lines_of(file_text(base + ".psa"));
  EXPECT_EQ(psa.size(), 13u + 76u);
  // The model read without waters and HETATM records holds neither.
  EXPECT_EQ(psa[6], "# water included     : no");
  EXPECT_EQ(psa[7], "# hetatom included   : no");
  EXPECT_EQ(lines_of(file_text(base + ".dih"))[0], "TOTAL RES:   76");
  // The per-atom accessibilities stay with the model.
  double total = 0.0;
  for (int a = 1; a <= mdl->cd.natm; ++a) total += mdl->cd.atmacc(a);
  EXPECT_GT(total, 1000.0);
  // Main-chain hydrogen bonds of the helix 23-34 (i+4 -> i) are listed.
  const std::string hb = file_text(base + ".hbnds");
  EXPECT_EQ(hb.substr(0, 34), "#   DONOR                ACCEPTOR\n");
  EXPECT_NE(hb.find("  27  A LYS  N         23  A ILE  O       MN-MO"), std::string::npos) << hb;
}

TEST_F(ModelProperties, AccessibilityHeaderSaysWhatTheModelHolds) {
  io->read_water = true;
  ASSERT_EQ(read(kPropData + "1ubq.pdb"), 0);
  const std::string base = scratch_.path("wet");
  ASSERT_EQ(run("PSA", base), 0) << cap.text();
  const std::vector<std::string> psa = lines_of(file_text(base + ".psa"));
  ASSERT_GT(psa.size(), 8u);
  EXPECT_EQ(psa[6], "# water included     : yes");
  EXPECT_EQ(psa[7], "# hetatom included   : no");
}

TEST_F(ModelProperties, OnlyTheChosenOutputsInTheirFixedOrder) {
  // CRV alone: no file, 0.1 times the straightness.
  ChdirGuard here(scratch_.dir());
  ASSERT_EQ(run("CRV", "crv"), 0);
  EXPECT_TRUE(scratch_.list().empty());
  // PSA and NGH without a base: no file, neighbour counts left.
  ASSERT_EQ(run("NGH PSA", ""), 0);
  EXPECT_TRUE(scratch_.list().empty());
  kvl::neighbour_lists nb;
  ASSERT_EQ(kvl::neighs(mdl->cd, mdl->seq.nres, 6.0f, 0, 50, nb), 0);
  std::vector<float> counts(nb.count.begin(), nb.count.end());
  EXPECT_EQ(biso(), per_atom(counts));
  // SSM: the codes.
  ASSERT_EQ(run("ssm", ""), 0);
  const std::vector<float> codes = biso();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 2.0f), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 1.0f), codes.end());
}

TEST_F(ModelProperties, ColumnsPickTheResidueValue) {
  ASSERT_EQ(run("PSA", "", 0), 0);
  const std::vector<float> first = biso();
  ASSERT_EQ(run("PSA", "", 1), 0);
  EXPECT_EQ(biso(), first);
  ASSERT_EQ(run("PSA", "", 11), 0);
  const std::vector<float> last = biso();
  ASSERT_EQ(run("PSA", "", 10), 0);
  EXPECT_EQ(biso(), last);
  EXPECT_NE(first, last);
  // ATOMIC_SOL: each atom its own area; accessible surface larger.
  ASSERT_EQ(run("PSA ATOMIC_SOL", "", 1, 1), 0);
  const std::vector<float> contact = biso();
  for (int a = 1; a <= mdl->cd.natm; ++a) EXPECT_EQ(mdl->cd.biso(a), mdl->cd.atmacc(a));
  ASSERT_EQ(run("PSA ATOMIC_SOL", "", 1, 2), 0);
  double sum_contact = 0.0, sum_surface = 0.0;
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    sum_contact += contact[static_cast<size_t>(a - 1)];
    sum_surface += mdl->cd.biso(a);
  }
  EXPECT_GT(sum_surface, 2.0 * sum_contact);
  // DIH: the dihedral of the type chosen, in degrees.
  ASSERT_EQ(run("DIH", "", 3), 0);
  EXPECT_NEAR(mdl->cd.biso(mdl->cd.iatmr1(2)), 138.264f, 0.05f);  // psi of Gln 2
  // The radii factor scales every radius.
  edat.radii_factor = 0.5f;
  ASSERT_EQ(run("PSA ATOMIC_SOL", "", 1, 1), 0);
  double sum_small = 0.0;
  for (int a = 1; a <= mdl->cd.natm; ++a) sum_small += mdl->cd.biso(a);
  EXPECT_LT(sum_small, sum_contact);
}

TEST_F(ModelProperties, FailuresStopWithAStatus) {
  EXPECT_EQ(run("", "x"), 1);
  EXPECT_EQ(run("PSA VOLUME", "x"), 1);
  // HBONDS needs a base.
  cap.lines.clear();
  EXPECT_EQ(run("HBONDS", ""), 1);
  EXPECT_TRUE(logged(405));
  // A class file that cannot be read: status 1, the earlier files stay.
  const std::string base = scratch_.path("fail");
  EXPECT_EQ(run("SSM HBONDS", base, 1, 1, scratch_.path("missing.lib")), 1);
  EXPECT_TRUE(std::filesystem::exists(base + ".ssm"));
  EXPECT_FALSE(std::filesystem::exists(base + ".hbnds"));
  // A file that cannot be written.
  EXPECT_EQ(run("NGH", scratch_.path("no/such/dir/x")), 1);
  // A model without atoms.
  auto empty = kvl::new_model();
  cap.lines.clear();
  EXPECT_EQ(kvl::kvl_model_write_data_f(*empty, edat, *libs, 1, 6.0f, 1, "PSA", "", 0, 0, ""), 1);
  EXPECT_TRUE(logged(582));
}

TEST_F(ModelProperties, AccessibilityRefusesARadiiFactorThatIsNotPositive) {
  const std::string base = scratch_.path("radii");
  for (const float factor : {0.0f, -1.0f, NAN}) {
    edat.radii_factor = factor;
    cap.lines.clear();
    for (const char *output : {"PSA", "ATOMIC_SOL"}) {
      EXPECT_EQ(run(output, base), 1) << output << " " << factor;
      EXPECT_TRUE(cap.contains("radii factor")) << cap.text();
    }
    EXPECT_FALSE(std::filesystem::exists(base + ".sol"));
    EXPECT_FALSE(std::filesystem::exists(base + ".psa"));
    // Outputs that use no radius do not look at it.
    EXPECT_EQ(run("DIH", base), 0) << cap.text();
  }
}

class HydrogenBonds : public PropTest {};

TEST_F(HydrogenBonds, LimitsAreInclusiveAndNeighboursNeverListed) {
  // Donor N of residue 1; acceptors O (partner C) of residues 2, 3, 4 and 5
  // at 3.5 A (angle 120), 2.5 A (angle 180), 3.6 A, and 3.0 A with an angle
  // of 90; residue 2 is adjacent.
  const float s = static_cast<float>(std::sin(M_PI / 3.0)), c = 0.5f;
  build(*mdl, {{"GLY", {{"N", 0, 0, 0}}},
               {"GLY", {{"O", 0, 3.0f, 0}, {"C", 0, 4.0f, 0}}},
               {"GLY", {{"O", 3.5f, 0, 0}, {"C", 3.5f + c, s, 0}}},
               {"GLY", {{"O", 0, 0, 2.5f}, {"C", 0, 0, 3.5f}}},
               {"GLY", {{"O", -3.6f, 0, 0}, {"C", -4.6f, 0, 0}}},
               {"GLY", {{"O", 0, -3.0f, 0}, {"C", 1.0f, -3.0f, 0}}}});
  const std::string classes = write("hb.lib", "GLY MN DONOR    N\nGLY MO ACCEPTOR O   C\n");
  const std::vector<std::string> chains(6, "A"), names(6, "GLY ");
  const std::string out = scratch_.path("t.hbnds");
  ASSERT_EQ(kvl::write_hbonds(classes, mdl->cd, mdl->seq, chains, names, out), 0);
  const std::vector<std::string> lines = lines_of(file_text(out));
  ASSERT_EQ(lines.size(), 4u) << file_text(out);
  EXPECT_EQ(lines[1], "#   RES    ATOM          RES    ATOM    HBOND_TYPE  DISTANCE ANGLE(D-A-AA)");
  EXPECT_EQ(lines[2], "   1  A GLY  N          3  A GLY  O       MN-MO       3.50    120.00");
  EXPECT_EQ(lines[3], "   1  A GLY  N          4  A GLY  O       MN-MO       2.50    180.00");
  // No class entry matches: the two header lines only.
  const std::string none = write("none.lib", "ALA MN DONOR    N\n");
  ASSERT_EQ(kvl::write_hbonds(none, mdl->cd, mdl->seq, chains, names, out), 0);
  EXPECT_EQ(lines_of(file_text(out)).size(), 2u);
  EXPECT_EQ(kvl::write_hbonds(scratch_.path("missing"), mdl->cd, mdl->seq, chains, names, out), 1);
}

}  // namespace
}  // namespace kvltest
