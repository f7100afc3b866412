// Real structures read with the default input settings: counts against an
// independent parse, the same molecule as PDB and as mmCIF, header values.
#include <fstream>
#include <sstream>

#include "parameter_libraries/residue_types.h"
#include "structure_files/coord_fixture.h"

namespace kvltest {
namespace {

// One row of the table of expected counts. The zero defaults remain when a row is cut short, so
// the comparison with the model then fails instead of using undefined numbers.
struct expected_counts {
  std::string file;
  int segments = 0, residues = 0, atoms = 0;
};

// Reads the table, leaving out blank lines and those that start with "#". Fields are split at any
// white space, so a file name cannot contain blanks. A missing table gives an empty list and no
// error, so the caller has to check the number of rows.
std::vector<expected_counts> load_expected() {
  std::vector<expected_counts> rows;
  std::ifstream in(kCoordData + "expected_counts.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    expected_counts e;
    fields >> e.file >> e.segments >> e.residues >> e.atoms;
    rows.push_back(e);
  }
  return rows;
}

using CoordStructures = CoordTest;

TEST_F(CoordStructures, EveryStructureReadsWithTheIndependentCounts) {
  const std::vector<expected_counts> rows = load_expected();
  // Without this lower limit a missing or shortened table would let the loop below pass with
  // little or nothing tested.
  ASSERT_GE(rows.size(), 20u);
  for (const expected_counts &e : rows) {
    const std::string path = structure_path(e.file);
    ASSERT_FALSE(path.empty()) << e.file << " is in neither data folder";
    // A new model for each structure, so that nothing can be carried over from the one before.
    auto m = kvl::new_model();
    ASSERT_EQ(read(path, "FIRST:@", "END:", "PDB_OR_MMCIF", m.get()), 0) << e.file << cap.text();
    EXPECT_EQ(m->seq.nseg, e.segments) << e.file;
    EXPECT_EQ(m->seq.nres, e.residues) << e.file;
    EXPECT_EQ(m->cd.natm, e.atoms) << e.file;
  }
}

TEST_F(CoordStructures, PdbAndMmcifFormsReadIntoIdenticalModels) {
  for (const char *code : {"1A8O", "2BEG"}) {
    auto pdb = kvl::new_model();
    auto cif = kvl::new_model();
    ASSERT_EQ(read(kCoordData + code + ".pdb.gz", "FIRST:@", "END:", "PDB_OR_MMCIF", pdb.get()), 0) << cap.text();
    ASSERT_EQ(read(kCoordData + code + ".cif.gz", "FIRST:@", "END:", "PDB_OR_MMCIF", cif.get()), 0) << cap.text();
    // Sizes are compared with ASSERT because every loop below indexes both models up to the counts
    // of the first.
    ASSERT_EQ(pdb->cd.natm, cif->cd.natm) << code;
    ASSERT_EQ(pdb->seq.nres, cif->seq.nres) << code;
    ASSERT_EQ(pdb->seq.nseg, cif->seq.nseg) << code;
    for (int s = 1; s <= pdb->seq.nseg; ++s) {
      EXPECT_EQ(pdb->seq.segid(s).view(), cif->seq.segid(s).view()) << code << " segment " << s;
      EXPECT_EQ(pdb->seq.iress1(s), cif->seq.iress1(s));
      EXPECT_EQ(pdb->seq.iress2(s), cif->seq.iress2(s));
    }
    for (int r = 1; r <= pdb->seq.nres; ++r) {
      EXPECT_EQ(pdb->cd.resnum(r).view(), cif->cd.resnum(r).view()) << code << " residue " << r;
      EXPECT_EQ(pdb->seq.irestyp(r), cif->seq.irestyp(r)) << code << " residue " << r;
      EXPECT_EQ(pdb->cd.iatmr1(r), cif->cd.iatmr1(r));
    }
    for (int a = 1; a <= pdb->cd.natm; ++a) {
      // A differing name usually means the atoms are out of step, so the test stops here instead
      // of reporting every later atom as well.
      ASSERT_EQ(pdb->cd.atmnam(a).view(), cif->cd.atmnam(a).view()) << code << " atom " << a;
      EXPECT_EQ(pdb->cd.element(a).view(), cif->cd.element(a).view()) << code << " atom " << a;
      EXPECT_EQ(pdb->cd.iresatm(a), cif->cd.iresatm(a));
      EXPECT_FLOAT_EQ(pdb->cd.x(a), cif->cd.x(a));
      EXPECT_FLOAT_EQ(pdb->cd.y(a), cif->cd.y(a));
      EXPECT_FLOAT_EQ(pdb->cd.z(a), cif->cd.z(a));
      EXPECT_FLOAT_EQ(pdb->cd.occ(a), cif->cd.occ(a));
      EXPECT_FLOAT_EQ(pdb->cd.biso(a), cif->cd.biso(a));
    }
    EXPECT_FLOAT_EQ(pdb->seq.resol, cif->seq.resol) << code;
    EXPECT_EQ(pdb->seq.prottyp.view(), cif->seq.prottyp.view()) << code;
  }
}

TEST_F(CoordStructures, HeaderValuesOfAnXrayStructure) {
  ASSERT_EQ(read(kCoordData + "1A8O.pdb.gz"), 0) << cap.text();
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureX");
  EXPECT_FLOAT_EQ(mdl->seq.resol, 1.70f);
  EXPECT_FLOAT_EQ(mdl->seq.rfactor, 0.215f);
  EXPECT_EQ(mdl->keywords.view().substr(0, 20), "HEADER    VIRAL PROT");
  EXPECT_EQ(mdl->seq.name.view().substr(0, 32), "MOL_ID  1;  MOLECULE  HIV CAPSID");
  EXPECT_NE(mdl->seq.source.view().find("ORGANISM_SCIENTIFIC  HUMAN IMMUNODEFICIENCY VIRUS 1;"),
            std::string_view::npos);
  // Selenomethionine reads as methionine with SD in place of SE.
  const int met = kvl::restyp_from_pdbnam(*libs, "MET");
  EXPECT_EQ(mdl->seq.irestyp(1), met);
  bool sd = false;
  // The atoms of residue 1 run from its first atom up to, but not including, the first atom of
  // residue 2. The flag starts as false and becomes true only if an atom named SD exists and its
  // element is S, so a missing atom fails just like a wrong element.
  for (int a = mdl->cd.iatmr1(1); a < mdl->cd.iatmr1(2); ++a)
    if (atom(a) == "SD") sd = mdl->cd.element(a).trimmed() == "S";
  EXPECT_TRUE(sd);

  auto cif = kvl::new_model();
  ASSERT_EQ(read(kCoordData + "1A8O.cif.gz", "FIRST:@", "END:", "PDB_OR_MMCIF", cif.get()), 0);
  // Here the two formats do differ: the PDB form keeps the text of its HEADER record and the mmCIF
  // form gives only the keyword text. This is why the comparison of identical models above leaves
  // out keywords and names.
  EXPECT_EQ(cif->keywords.view(), "Viral protein");
  EXPECT_FLOAT_EQ(cif->seq.resol, 1.70f);
  EXPECT_NE(cif->seq.name.view().find("MOLECULE HIV CAPSID"), std::string_view::npos) << cif->seq.name.view();
}

TEST_F(CoordStructures, NmrStructureReadsItsFirstModelOnly) {
  ASSERT_EQ(read(kCoordData + "2BEG.pdb.gz"), 0);
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureN");
  // An NMR entry has no resolution, and -1 is stored in its place.
  EXPECT_FLOAT_EQ(mdl->seq.resol, -1.0f);
  EXPECT_EQ(mdl->seq.nseg, 5);
  // The segments must be named A to E in this order; s = 1 gives 'A' and s = 5 gives 'E'.
  for (int s = 1; s <= 5; ++s) EXPECT_EQ(segid(s), std::string(1, static_cast<char>('A' + s - 1)));
}

TEST_F(CoordStructures, SwitchesAddWatersHydrogensAndHeteroGroups) {
  ASSERT_EQ(read(kCoordData + "1ubq.pdb"), 0);
  // The count with default switches is the base against which the waters are measured.
  const int plain = mdl->cd.natm;
  io->read_water = true;
  ASSERT_EQ(read(kCoordData + "1ubq.pdb"), 0);
  EXPECT_EQ(mdl->cd.natm, plain + 58);  // 58 waters
  // The last residue has the water type, so the waters come after the protein.
  EXPECT_EQ(mdl->seq.irestyp(mdl->seq.nres), libs->ihohtyp);

  // Switched off again so that the difference measured next comes from hydrogens alone.
  io->read_water = false;
  ASSERT_EQ(read(kCoordData + "1ejg.pdb"), 0);
  const int heavy = mdl->cd.natm;
  io->read_hydrogen = true;
  ASSERT_EQ(read(kCoordData + "1ejg.pdb"), 0);
  // Only a lower limit is checked, so this line does not fix the exact number of hydrogens.
  EXPECT_GT(mdl->cd.natm, heavy + 250);
}

}  // namespace
}  // namespace kvltest
