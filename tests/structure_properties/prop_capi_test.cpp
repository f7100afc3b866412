// Dihedral, dihedral-class, disulfide and chain exports through the public
// header only: index conventions, returned arrays and strings, failures.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

const std::string kData = KVL_SOURCE_DIR "/tests/structure_files/data/";

// Each test reads ubiquitin from 1ubq.pdb into a model of its own, so it may change that model
// without affecting the next test.
class PropertyCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    kvl_file *fh = nullptr;
    int status = -1;
    int error = 0;
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    fh = kvl_file_open((kData + "1ubq.pdb").c_str(), "r");
    // The range is one string cut into fields 7 characters wide: FIRST:@ fills the first and END:
    // is the second.
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:", 7, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    // cd and seq point into the model itself, so they are valid only until kvl_model_free and are
    // not released on their own.
    cd = &mdl->cd;
    seq = &mdl->seq;
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  kvl_coordinates *cd = nullptr;
  kvl_sequence *seq = nullptr;
};

// The fourth argument is the dihedral type (2 Phi, 3 Psi, 5 Chi1) and the fifth the residue index
// from 0, so residue n is asked for as n - 1.
TEST_F(PropertyCapi, DihedralsOfResiduesByZeroBasedIndex) {
  int status = -1;
  // Psi of Gln 2 (index 1): 138.26 degrees.
  EXPECT_NEAR(kvl_coordinates_dihedral_get(cd, seq, libs, 3, 1, &status), 138.264f, 0.05f);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvl_coordinates_dihedral_get(cd, seq, libs, 2, 0, &status), -999.0f);  // no Phi at the start
  // Present is -1 and absent 0, so a caller has to test for nonzero, not for 1.
  EXPECT_EQ(kvl_coordinates_has_dihedral(cd, seq, libs, 3, 1, &status), -1);
  EXPECT_EQ(kvl_coordinates_has_dihedral(cd, seq, libs, 2, 0, &status), 0);
  EXPECT_EQ(kvl_coordinates_has_dihedral(cd, seq, libs, 5, 9, &status), 0);  // Gly 10 has no Chi1

  int *atoms = nullptr, n = -1;
  kvl_coordinates_dihatoms_get(cd, seq, libs, 3, 1, &atoms, &n, &status);
  ASSERT_EQ(n, 4);
  ASSERT_NE(atoms, nullptr);
  // 1-based atom numbers: N, CA, C of residue 2 and N of residue 3.
  EXPECT_EQ(take(kvl_coordinates_atmnam_get(cd, atoms[0] - 1)), "N");
  EXPECT_EQ(take(kvl_coordinates_atmnam_get(cd, atoms[3] - 1)), "N");
  EXPECT_EQ(kvl_int1_get(&cd->iresatm, atoms[3] - 1), 3);
  // The caller owns the array and releases it before the next call overwrites the pointer. A
  // residue without the dihedral gives null, which leaves nothing to free.
  g_free(atoms);
  kvl_coordinates_dihatoms_get(cd, seq, libs, 2, 0, &atoms, &n, &status);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(atoms, nullptr);

  // Bad indices are errors, not reads outside the tables.
  kvl_coordinates_dihedral_get(cd, seq, libs, 3, 76, &status);
  // Ubiquitin has 76 residues, so the valid indices are 0 to 75 and 76 is the first one past the
  // end.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 6);
  kvl_coordinates_dihatoms_get(cd, seq, libs, 0, 1, &atoms, &n, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(n, 0);
}

TEST_F(PropertyCapi, ClassesAndModelSearches) {
  // Phi of -65 (ALA-like residue Gln 2) lies in a class; no class for -999.
  const int classes = kvl_sequence_dihclass_get(seq, libs, 2, -65.0f, 1);
  // The value that means no class is obtained by a query, not written as a number, so the test
  // does not depend on how many classes the library holds.
  const int none = kvl_sequence_dihclass_get(seq, libs, 2, -999.0f, 1);
  EXPECT_GE(classes, 1);
  EXPECT_LT(classes, none);
  EXPECT_EQ(kvl_sequence_dihclass_get(seq, libs, 2, -65.0f, 500), none);

  // Start and found residues are 1-based here.
  int found = -1, *atoms = nullptr, n = 0;
  kvl_model_find_dihedrals(mdl, "LYS", 5, 1, &found, &atoms, &n, libs);
  EXPECT_EQ(found, 6);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(take(kvl_coordinates_atmnam_get(cd, atoms[3] - 1)), "CG");
  g_free(atoms);
  // Start 0 lies before the first residue. Nothing is found, yet an array of four is still
  // allocated and must be freed, unlike the null from kvl_coordinates_dihatoms_get.
  kvl_model_find_dihedrals(mdl, "LYS", 5, 0, &found, &atoms, &n, libs);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(atoms[0] + atoms[1] + atoms[2] + atoms[3], 0);
  g_free(atoms);

  // Two names in 4-character fields: C of the residue before, N of the LYS.
  const int offsets[2] = {-1, 0};
  kvl_model_find_atoms(mdl, "LYS", "C   N   ", 4, 2, offsets, 0, 7, &found, &atoms, &n, libs);
  // The search begins at residue 7, past Lys 6, and so stops at Lys 11; offset -1 then puts the
  // first atom in residue 10.
  EXPECT_EQ(found, 11);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(kvl_int1_get(&cd->iresatm, atoms[0] - 1), 10);
  g_free(atoms);
  kvl_model_find_atoms(mdl, "LYS", "", 4, 0, offsets, 0, 7, &found, &atoms, &n, libs);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(atoms, nullptr);
}

TEST_F(PropertyCapi, DisulfideCandidatesOfATemplate) {
  const std::string dir = KVL_SOURCE_DIR "/tests/alignments/data";
  const char *dirs[] = {dir.c_str(), nullptr};
  g_strfreev(io->atom_files_directory);
  // g_strdupv copies the strings up to the null entry, so io does not depend on the lifetime of
  // the local dir.
  io->atom_files_directory = g_strdupv(const_cast<char **>(dirs));
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  kvl_file *fh = kvl_file_open((dir + "/trypsin.ali").c_str(), "r");
  int status = -1, eof = 0, error = 0;
  kvl_alignment_read(aln, io, libs, "1tab_e", 6, 1, nullptr, 0, 0, fh, 0, "PIR", &eof, 0, &status);
  kvl_file_close(fh, &error);
  ASSERT_EQ(status, 0);
  kvl_alnstructure_read(aln, 0, io, libs, &status);
  ASSERT_EQ(status, 0);
  kvl_structure *s = kvl_alignment_structure_get(aln, 0);
  kvl_sequence *tseq = kvl_alignment_sequence_get(aln, 0);
  ASSERT_TRUE(s->loaded & 1);
  // idsta1 carries the candidate atom of each residue into kvl_find_ss, so it is filled for the
  // whole sequence before the call.
  for (int r = 0; r < tseq->nres; ++r) kvl_int1_set(&s->idsta1, r, kvl_residue_find_atom(&s->cd, tseq, r, "SG"));
  int *pairs = nullptr, n = 0;
  kvl_find_ss(&pairs, &n, s, tseq, &status);
  EXPECT_EQ(status, 0);
  // n counts bridges, and pairs holds two residue indices for each: 12 values here.
  ASSERT_EQ(n, 6);
  // 1-based residue indices; the first bridge is Cys 22 - Cys 157.
  EXPECT_EQ(take(kvl_coordinates_resnum_get(&s->cd, pairs[0] - 1)), "  22");
  EXPECT_EQ(take(kvl_coordinates_resnum_get(&s->cd, pairs[1] - 1)), " 157");
  g_free(pairs);
  // CA atoms as candidates: no pair.
  for (int r = 0; r < tseq->nres; ++r) kvl_int1_set(&s->idsta1, r, kvl_residue_find_atom(&s->cd, tseq, r, "CA"));
  kvl_find_ss(&pairs, &n, s, tseq, &status);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pairs, nullptr);
  // A candidate beyond the atoms: status 1, no array.
  kvl_int1_set(&s->idsta1, 5, 100000);
  kvl_int1_set(&s->idsta1, 3, 100000);
  kvl_find_ss(&pairs, &n, s, tseq, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pairs, nullptr);
  kvl_alignment_free(aln);
}

TEST_F(PropertyCapi, ChainFilterNamesAndWriting) {
  EXPECT_EQ(kvl_chain_filter(seq, 0, "structure", 9.0f, 10, 0, 1, 10), -1);
  // Only the fifth argument differs from the call above: the 76 residues pass with 10 and are
  // refused with 100.
  EXPECT_EQ(kvl_chain_filter(seq, 0, "structure", 9.0f, 100, 0, 1, 10), 0);
  EXPECT_EQ(kvl_chain_filter(seq, 1, "structure", 9.0f, 10, 0, 1, 10), 0);
  // A refused chain also returns 0, so the error code is what tells a chain that does not exist
  // from one that was filtered out.
  EXPECT_EQ(last_error_code(), 6);
  char *file = nullptr, *code = nullptr;
  kvl_chain_atom_file_and_code(seq, 0, "/data/pdb1ubq.ent.gz", &file, &code);
  EXPECT_EQ(take(file), "1ubq.ent");
  EXPECT_EQ(take(code), "1ubq.entA");
  kvl_chain_atom_file_and_code(seq, 3, "pdb1ubq.ent", &file, &code);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(code, nullptr);

  kvltest::TempDir dir;
  kvl_file *fh = kvl_file_open(dir.path("c.ali").c_str(), "w");
  int status = -1;
  kvl_chain_write(seq, cd, 0, fh, "1ubq", "1ubqA", "C; written", "FASTA", 0, libs, &status);
  int error = 0;
  kvl_file_close(fh, &error);
  EXPECT_EQ(status, 0);
  const std::string text = dir.read("c.ali");
  // Six characters of header, a newline and nine residues make the 16.
  EXPECT_EQ(text.substr(0, 16), ">1ubqA\nMQIFVKTLT");
  kvl_chain_write(seq, cd, 0, nullptr, "1ubq", "1ubqA", "", "PIR", 0, libs, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
