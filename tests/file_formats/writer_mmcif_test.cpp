// What the mmCIF writer decides: entities of identical chains and of ions,
// ligands and waters, label chains of their own, the BLK, refinement and
// disulfide parts only when there is something to write, blank chain ids,
// residue numbers split into number and insertion code.
#include "file_formats/mmcif_writer.h"

#include <regex>

#include "parameter_libraries/residue_types.h"
#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

std::string atom_record(const char *name, const char *resname, char chain, const char *resnum, double x) {
  return kvl::sformat("ATOM  %5d %-4s %-3s %c%5s   %8.3f%8.3f%8.3f%6.2f%6.2f           %c\n", 1, name, resname, chain,
                      resnum, x, 0.0, 0.0, 1.0, 10.0, name[1]);
}

class MmcifWriter : public WriterTest {
 protected:
  // Writes the model as mmCIF and returns the text.
  std::string cif() {
    const std::string out = scratch_.path("out.cif");
    EXPECT_EQ(write_model(*mdl, "MMCIF", out), 0) << cap.text();
    return slurp(out);
  }
  static bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
};

TEST_F(MmcifWriter, IdenticalChainsShareAnEntity) {
  std::string text;
  for (char chain : {'A', 'B', 'C'})
    for (const char *res : {"GLY", chain == 'C' ? "SER" : "ALA"}) {
      const char *num = res[0] == 'G' ? "   1 " : "   2 ";
      text += atom_record(" N  ", res, chain, num, 1.0) + atom_record(" CA ", res, chain, num, 2.0);
    }
  ASSERT_EQ(read_text("dimer.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nseg, 3);
  const kvl::cif_layout layout = kvl::mmcif_layout(mdl->seq, *libs);
  ASSERT_EQ(layout.chains.size(), 3u);
  EXPECT_EQ(layout.entities.size(), 3u);
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(layout.chains[c].entity, c == 2 ? 2 : 1);
  EXPECT_EQ(layout.entities[2].segment, 3);
  const std::string out = cif();
  EXPECT_TRUE(has(out, "_entity.type\n1 polymer\n2 polymer\n#\n")) << out;
  EXPECT_TRUE(has(out, "_struct_asym.details\n1 A ?\n1 B ?\n2 C ?\n#\n")) << out;
  EXPECT_TRUE(has(out, "_entity_poly_seq.mon_id\n1 1 GLY\n1 2 ALA\n2 1 GLY\n2 2 SER\n#\n")) << out;
  // Without BLK residues, resolution, R factor or disulfides those parts are absent.
  EXPECT_FALSE(has(out, "_korvanel_blk")) << out;
  EXPECT_FALSE(has(out, "_refine")) << out;
  EXPECT_FALSE(has(out, "_struct_conn")) << out;
  EXPECT_FALSE(has(out, "_korvanel.objective_function")) << out;
  EXPECT_FALSE(has(out, "_korvanel")) << out;
  EXPECT_TRUE(has(out, "_software.classification 'model building'\n#\n#\nloop_\n_entity.id")) << out;
  // Every residue of every chain in the polymer scheme; model number 1.
  EXPECT_TRUE(has(out,
                  "_pdbx_poly_seq_scheme.pdb_ins_code\n1 A GLY GLY A 1 1 ?\n1 A ALA ALA A 2 2 ?\n"
                  "1 B GLY GLY B 1 1 ?\n1 B ALA ALA B 2 2 ?\n2 C GLY GLY C 1 1 ?\n2 C SER SER C 2 2 ?\n#\n"))
      << out;
  EXPECT_TRUE(has(out, " 1 A 1\n")) << out;
}

TEST_F(MmcifWriter, BlankChainsInsertionCodesAndRefinement) {
  const std::string text =
      atom_record(" N  ", "CYS", ' ', "  12A", 1.0) + atom_record(" SG ", "CYS", ' ', "  12A", 2.0) +
      atom_record(" N  ", "CYS", ' ', "  13 ", 3.0) + atom_record(" SG ", "CYS", ' ', "  13 ", 5.5);
  ASSERT_EQ(read_text("blank.pdb", text), 0) << cap.text();
  mdl->nss = 1;
  mdl->maxss = 1;
  kvl::amaxmodel(*mdl);
  mdl->iss(1, 1) = 1;
  mdl->iss(2, 1) = 2;
  mdl->seq.resol = 2.5f;
  mdl->seq.rfactor = 0.0f;
  const std::string out = cif();
  // A blank chain is the label chain A and the empty author chain.
  EXPECT_TRUE(has(out, "_struct_asym.details\n1 A ?\n")) << out;
  EXPECT_TRUE(has(out, "\nATOM N N . CYS A 1 12 A 1.000 0.000 0.000 1.000 10.000 1 1 '' 1\n")) << out;
  EXPECT_TRUE(has(out, "\nATOM S SG . CYS A 2 13 ? 5.500 0.000 0.000 1.000 10.000 1 4 '' 1\n")) << out;
  EXPECT_TRUE(has(out, "disulf1 disulf A CYS 1 12 A SG 1_555 A CYS 2 13 ? SG 1_555 3.500\n")) << out;
  // _refine with its keys, the entry and the method.
  EXPECT_TRUE(has(out,
                  "_refine.entry_id model\n_refine.pdbx_refine_id 'THEORETICAL MODEL'\n"
                  "_refine.ls_d_res_high   2.500\n_refine.ls_R_factor_obs   0.000\n"))
      << out;
  // An R factor of -1 (not given) writes no R factor line.
  mdl->seq.rfactor = -1.0f;
  EXPECT_FALSE(has(cif(), "_refine.ls_R_factor_obs")) << out;
}

std::string hetatm_record(const char *name, const char *resname, char chain, const char *resnum, double x) {
  std::string line = atom_record(name, resname, chain, resnum, x);
  return "HETATM" + line.substr(6);
}

TEST_F(MmcifWriter, IonsLigandsAndWatersAreEntitiesOfTheirOwn) {
  // Chains A and B, then the sulfates and water of A and the water of B
  // (segments A, B, A, B): one label chain per polymer, ion or ligand and
  // per run of waters, each id once; A keeps its name, the others take
  // ids that name no chain.
  std::string text = atom_record(" N  ", "GLY", 'A', "   1 ", 1.0) + atom_record(" N  ", "ALA", 'A', "   2 ", 2.0) +
                     "TER\n" + atom_record(" N  ", "GLY", 'B', "   1 ", 3.0) + "TER\n" +
                     hetatm_record(" S  ", "SO4", 'A', " 101 ", 4.0) + hetatm_record(" S  ", "SO4", 'A', " 102 ", 5.0) +
                     hetatm_record(" O  ", "HOH", 'A', " 201 ", 6.0) + hetatm_record(" O  ", "HOH", 'A', " 202 ", 7.0) +
                     hetatm_record(" O  ", "HOH", 'B', " 201 ", 8.0);
  io->read_hetatm = io->read_water = true;
  ASSERT_EQ(read_text("ligands.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nseg, 4);
  const std::string out = cif();
  EXPECT_TRUE(has(out, "_entity.type\n1 polymer\n2 polymer\n3 non-polymer\n4 water\n#\n")) << out;
  EXPECT_TRUE(has(out, "_struct_asym.details\n1 A ?\n2 B ?\n3 C ?\n3 D ?\n4 E ?\n4 F ?\n#\n")) << out;
  EXPECT_TRUE(has(out, "_entity_poly_seq.mon_id\n1 1 GLY\n1 2 ALA\n2 1 GLY\n#\n")) << out;
  EXPECT_TRUE(has(out, "pdb_ins_code\n1 A GLY GLY A 1 1 ?\n1 A ALA ALA A 2 2 ?\n2 B GLY GLY B 1 1 ?\n#\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM S S . SO4 D . 102 ? 5.000 0.000 0.000 1.000 10.000 3 5 A 1\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM O O . HOH E . 202 ? 7.000 0.000 0.000 1.000 10.000 4 7 A 1\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM O O . HOH F . 201 ? 8.000 0.000 0.000 1.000 10.000 4 8 B 1\n")) << out;
}

TEST_F(MmcifWriter, LigandsAndWatersOfAFileWithoutGroupStayOutOfThePolymer) {
  // gemmi's make_mmcif_document() writes no group_PDB: the entity types
  // tell ligands and waters from the polymer.
  const std::string path = kCoordData + "ligands_no_group.cif";
  ASSERT_EQ(read(path), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nres, 6);  // HETATM records off: no ligand
  EXPECT_EQ(mdl->cd.natm, 52);
  for (int r = 1; r <= 6; ++r) EXPECT_NE(kvl::code_from_restyp(*libs, mdl->seq.irestyp(r)), '.') << r;
  io->read_hetatm = io->read_water = true;
  ASSERT_EQ(read(path), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nres, 10);
  EXPECT_EQ(mdl->cd.natm, 63);
  const std::string out = cif();
  EXPECT_TRUE(has(out, "_entity.type\n1 polymer\n2 non-polymer\n3 non-polymer\n4 water\n#\n")) << out;
  EXPECT_TRUE(has(out, "_struct_asym.details\n1 A ?\n2 B ?\n3 C ?\n4 D ?\n#\n")) << out;
  EXPECT_TRUE(has(out, "_entity_poly_seq.mon_id\n1 1 MET\n1 2 GLN\n1 3 ILE\n1 4 PHE\n1 5 VAL\n1 6 LYS\n#\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM C C1 . NAG B . 101 ? 40.000 30.000 10.000 1.000 30.000 2 53 A 1\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM P P . PO4 C . 102 ? 40.000 35.000 10.000 1.000 30.000 3 57 A 1\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM O O . HOH D . 78 ? 19.168 31.868 17.050 1.000 12.650 4 63 A 1\n")) << out;
}

TEST_F(MmcifWriter, CategoriesWithoutRowsAreLeftOutAndIonsReadBack) {
  // Two Mg ions and no polymer: no _entity_poly_seq loop, no loop without
  // rows, and the file reads back with its atoms.
  const std::string ions =
      hetatm_record("MG  ", "MG", 'A', " 201 ", 1.0) + hetatm_record("MG  ", "MG", 'A', " 202 ", 4.0);
  io->read_hetatm = true;
  ASSERT_EQ(read_text("ions.pdb", ions), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 2);
  const std::string out = cif();
  EXPECT_FALSE(has(out, "_entity_poly_seq")) << out;
  EXPECT_FALSE(has(out, "_pdbx_poly_seq_scheme")) << out;
  const std::regex empty_loop(R"(loop_\n(_\S+\n)+(#|loop_|$))");
  EXPECT_FALSE(std::regex_search(out, empty_loop)) << out;
  const std::string written = scratch_.path("ions.cif");
  ASSERT_EQ(write_model(*mdl, "MMCIF", written), 0) << cap.text();
  auto back = kvl::new_model();
  ASSERT_EQ(read(written, "FIRST:@", "END:", "PDB_OR_MMCIF", back.get()), 0) << cap.text();
  EXPECT_EQ(back->cd.natm, 2);
  EXPECT_EQ(back->cd.element(2).trimmed(), "MG");
}

TEST_F(MmcifWriter, CapsStayInThePolymer) {
  // ACE and NH2 caps (HETATM records) belong to their chain's polymer.
  const std::string text =
      hetatm_record(" C  ", "ACE", 'A', "   0 ", 1.0) + atom_record(" N  ", "ALA", 'A', "   1 ", 2.0) +
      atom_record(" N  ", "GLY", 'A', "   2 ", 3.0) + hetatm_record(" N  ", "NH2", 'A', "   3 ", 4.0) +
      hetatm_record(" O  ", "HOH", 'A', " 101 ", 5.0);
  io->read_hetatm = io->read_water = true;
  ASSERT_EQ(read_text("caps.pdb", text), 0) << cap.text();
  const std::string out = cif();
  EXPECT_TRUE(has(out, "_entity.type\n1 polymer\n2 water\n#\n")) << out;
  EXPECT_TRUE(has(out, "_entity_poly_seq.mon_id\n1 1 ACE\n1 2 ALA\n1 3 GLY\n1 4 NH2\n#\n")) << out;
  EXPECT_TRUE(has(out, "\nHETATM C C . ACE A 1 0 ? ")) << out;
  EXPECT_TRUE(has(out, "\nHETATM N N . NH2 A 4 3 ? ")) << out;
}

TEST_F(MmcifWriter, BlkResiduesAreRemarksThatReadBack) {
  // A BLK residue goes to remark 6 of _pdbx_database_remark (a category of
  // the dictionary), before the atoms, and comes back as a BLK residue.
  const std::string text = atom_record(" N  ", "ALA", 'A', "   1 ", 1.0) +
                           atom_record(" N  ", "GLY", 'A', "   2 ", 2.0) +
                           atom_record(" N  ", "SER", 'A', "   3 ", 3.0);
  ASSERT_EQ(read_text("blk.pdb", "REMARK   6 KORVANEL BLK RESIDUE 2:A\n" + text), 0) << cap.text();
  ASSERT_EQ(kvl::code_from_restyp(*libs, mdl->seq.irestyp(2)), '.');
  const std::string out = cif();
  EXPECT_TRUE(
      has(out, "loop_\n_pdbx_database_remark.id\n_pdbx_database_remark.text\n6 'KORVANEL BLK RESIDUE 2:A'\n#\n"))
      << out;
  EXPECT_FALSE(has(out, "_korvanel_blk")) << out;
  EXPECT_LT(out.find("_pdbx_database_remark"), out.find("_atom_site")) << out;
  const std::string written = scratch_.path("blk.cif");
  ASSERT_EQ(write_model(*mdl, "MMCIF", written), 0) << cap.text();
  auto back = kvl::new_model();
  ASSERT_EQ(read(written, "FIRST:@", "END:", "PDB_OR_MMCIF", back.get()), 0) << cap.text();
  ASSERT_EQ(back->seq.nres, 3);
  EXPECT_EQ(kvl::code_from_restyp(*libs, back->seq.irestyp(1)), 'A');
  EXPECT_EQ(kvl::code_from_restyp(*libs, back->seq.irestyp(2)), '.');
  EXPECT_EQ(kvl::code_from_restyp(*libs, back->seq.irestyp(3)), 'S');
}

TEST_F(MmcifWriter, ScoresAndHeaderValuesAreWritten) {
  ASSERT_EQ(read_text("one.pdb", atom_record(" CA ", "ALA", 'A', "   1 ", 1.0)), 0) << cap.text();
  mdl->objfunc = 12.5f;
  mdl->seq_id = 0.0f;
  const std::string out = cif();
  EXPECT_TRUE(has(out, "_korvanel.objective_function         12.5000\n")) << out;
  EXPECT_TRUE(has(out, "_korvanel.best_template_pct_seq_id   0.000\n")) << out;
  EXPECT_EQ(mask_dates(out).substr(0, 87),
            "data_model\n#\n_entry.id model\n_exptl.entry_id model\n_exptl.method 'THEORETICAL MODEL'\n#\n")
      << out;
  EXPECT_TRUE(has(mask_dates(out), "_audit.update_record 'model, KORVANEL Version 9.22 YYYY/MM/DD hh:mm:ss'\n")) << out;
  EXPECT_TRUE(has(out, "_software.version 9.22\n")) << out;
  EXPECT_TRUE(cap.contains("Residues, atoms, atoms written:       1       1       1")) << cap.text();
}

}  // namespace
}  // namespace kvltest
