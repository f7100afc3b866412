// Reading into a model: the residue range from residue ids, disulfide bonds,
// pseudo atoms placed after the new atoms, and the dihedral-atom table.
#include "runtime/text.h"
#include "structure_files/coord_fixture.h"
#include "structure_properties/model_atoms.h"

namespace kvltest {
namespace {

// Two cysteines (N CA CB SG each), chain A residues 1 and 2.
std::string two_cysteines() {
  std::string text;
  const char *names[] = {" N  ", " CA ", " CB ", " SG "};
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < 4; ++k)
      text += kvl::sformat("ATOM  %5d %-4s CYS A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n", 4 * r + k, names[k], r,
                           1.0 * k + 3.0 * r, 0.5 * k * k, 0.3 * r * k);
  return text;
}

using ModelRead = CoordTest;

TEST_F(ModelRead, RangeIdsResolveAgainstTheModelsResidues) {
  kvl::set_model_range("FIRST:@", "+3", *mdl);
  EXPECT_EQ(mdl->seq.rng_resnum[0].view(), "FIRST");
  EXPECT_EQ(mdl->seq.rng_chain[0].trimmed(), "@");
  EXPECT_EQ(mdl->seq.rng_resnum[1].view(), "+3   ");
  EXPECT_EQ(mdl->seq.rng_chain[1].trimmed(), "");

  ASSERT_EQ(read(kCoordData + "1ubq.pdb"), 0);
  kvl::set_model_range("2:A", "1$3:A", *mdl);
  EXPECT_EQ(mdl->seq.rng_resnum[0].view(), "   2 ");
  EXPECT_EQ(mdl->seq.rng_resnum[1].view(), "   4 ");
  EXPECT_EQ(mdl->seq.rng_chain[1].trimmed(), "A");
  ASSERT_EQ(read(kCoordData + "1ubq.pdb", "2:A", "1$3:A"), 0);
  EXPECT_EQ(mdl->seq.nres, 3);
  EXPECT_EQ(resnum(1), "2");
  EXPECT_TRUE(cap.contains("_297_> ")) << cap.text();
  EXPECT_TRUE(cap.contains("_298_> ")) << cap.text();
}

TEST_F(ModelRead, DisulfidesAreDroppedUnlessKept) {
  const std::string path = write("ss.pdb", two_cysteines());
  for (bool keep : {false, true}) {
    auto m = kvl::new_model();
    m->nss = 1;
    kvl::amaxmodel(*m);
    m->iss(1, 1) = 1;
    m->iss(2, 1) = 2;
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    ASSERT_EQ(kvl::kvl_model_read2_f(*m, *io, *libs, fh, "PDB", "FIRST:@", "END:", keep), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(m->nss, keep ? 1 : 0);
    if (keep) {
      // Chi2 of residue 1: CA, CB, SG of 1 and SG of 2; Chi3: CB, SG, SG', CB'.
      const int chi2[4] = {2, 3, 4, 8}, chi3[4] = {3, 4, 8, 7};
      for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(m->idihres(k, 6, 1), chi2[k - 1]);
        EXPECT_EQ(m->idihres(k, 7, 1), chi3[k - 1]);
      }
      EXPECT_EQ(m->idihres(4, 6, 2), 4);
      EXPECT_EQ(m->idihres(1, 7, 2), -999);
    } else {
      EXPECT_EQ(m->idihres(1, 6, 1), -999);
    }
  }
}

TEST_F(ModelRead, PseudoAtomsFollowTheNewAtoms) {
  kvl::pseudo_atoms &p = mdl->pseudo_atoms;
  p.npsd = 1;
  p.nindpsd = 2;
  kvl::amaxpseudo_atoms(p);
  p.ipsd(1) = 1;
  p.indpsd(1) = 6;
  p.indpsd(2) = 7;
  const std::string path = write("ss.pdb", two_cysteines());
  ASSERT_EQ(read(path), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 8);
  EXPECT_EQ(mdl->cd.natm2, 9);
  EXPECT_EQ(atom(9), "PSD");
  EXPECT_EQ(mdl->cd.element(9).view(), "X ");
  EXPECT_EQ(mdl->cd.iresatm(9), 2);

  // A defining atom beyond the atoms of the new file.
  p.indpsd(2) = 9;
  EXPECT_EQ(read(path), 1);
  EXPECT_TRUE(logged(581)) << cap.text();
  EXPECT_TRUE(cap.contains("9") && cap.contains("8"));
  p.indpsd(1) = 500;
  kvl::append_pseudo_atoms(*mdl);  // never reads beyond the atoms
  EXPECT_EQ(mdl->cd.iresatm(9), 0);
}

}  // namespace
}  // namespace kvltest
