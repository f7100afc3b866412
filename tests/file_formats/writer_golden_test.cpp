// Golden files of the five coordinate formats for a small fixture (two
// chains, a disulfide, a hydrogen, ligands, an ion, a water, an insertion
// code), with the local date and time masked. Set KVLTEST_UPDATE_GOLDEN=1
// to rewrite the golden files after a deliberate change of layout.
#include <cstdlib>

#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

class WriterGolden : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    io->read_hetatm = true;
    io->read_hydrogen = true;
    io->read_water = true;
    ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB"), 0) << cap.text();
    ASSERT_EQ(mdl->cd.natm, 23);
    // Model data that only the writers read.
    mdl->nss = 1;
    mdl->maxss = 1;
    kvl::amaxmodel(*mdl);
    mdl->iss(1, 1) = 1;
    mdl->iss(2, 1) = 3;
    mdl->objfunc = -123.4567f;
    mdl->seq_id = 88.5f;
    g_string_assign(mdl->extra_header.get(), "REMARK   1 MODEL REMARK");
    // Atom types 1 and 2 with radii in the current submodel, and charges.
    libs->natmtyp = 2;
    libs->vdwcnt.resize({kvl::bounds{1, 2}, kvl::bounds{1, 11}}, false, "test", "vdwcnt");
    libs->vdwcnt(1, libs->topology.submodel) = 1.5f;
    libs->vdwcnt(2, libs->topology.submodel) = 1.85f;
    for (int i = 1; i <= mdl->cd.natm; ++i) {
      mdl->iatttyp(i) = 1 + i % 2;
      mdl->charge(i) = 0.125f * static_cast<float>(i - 12);
    }
  }

  void expect_golden(const std::string &format, const std::string &golden, bool all_atoms = true,
                     std::vector<int> selection = {}) {
    const std::string out = scratch_.path("out." + format);
    const std::string extra = format == "MMCIF" ? "# EXTRA LINE" : "REMARK   7 EXTRA LINE";
    ASSERT_EQ(write_model(*mdl, format, out, selection, all_atoms, false, extra), 0) << cap.text();
    const std::string text = mask_dates(slurp(out));
    const std::string path = kCoordData + golden;
    if (const char *update = std::getenv("KVLTEST_UPDATE_GOLDEN"); update && std::string(update) == "1")
      std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, slurp(path)) << format;
  }
};

TEST_F(WriterGolden, Pdb) { expect_golden("PDB", "writer_golden.pdb"); }

TEST_F(WriterGolden, Mmcif) { expect_golden("MMCIF", "writer_golden.cif"); }

TEST_F(WriterGolden, Grasp) { expect_golden("GRASP", "writer_golden.grasp"); }

TEST_F(WriterGolden, Charmm) { expect_golden("CHARMM", "writer_golden.crd"); }

TEST_F(WriterGolden, Uhbd) { expect_golden("UHBD", "writer_golden.uhbd"); }

// A selection in its own order: PDB and mmCIF follow it (the mmCIF id
// column keeps the atom numbers); the other formats write every atom.
TEST_F(WriterGolden, SelectionsInTheirOwnOrder) {
  const std::vector<int> selection = {20, 21, 22, 1, 2, 6};
  expect_golden("PDB", "writer_golden_selection.pdb", false, selection);
  expect_golden("MMCIF", "writer_golden_selection.cif", false, selection);
  expect_golden("UHBD", "writer_golden.uhbd", false, selection);
}

TEST_F(WriterGolden, LinesCarryNoTrailingBlanks) {
  for (const char *format : {"PDB", "MMCIF", "GRASP", "CHARMM", "UHBD"}) {
    const std::string out = scratch_.path(std::string("blanks.") + format);
    ASSERT_EQ(write_model(*mdl, format, out), 0) << cap.text();
    for (const std::string &line : lines_of(slurp(out)))
      EXPECT_TRUE(line.empty() || line.back() != ' ') << format << ": [" << line << "]";
  }
}

}  // namespace
}  // namespace kvltest
