// Coordinate files and data libraries as a careless or hostile user writes
// them: unknown residue names in bulk, failed reads, running out of memory,
// missing positions, cut-off records, empty or wrong data libraries.
#include <cmath>

#include "coord_fixture.h"
#include "datalib_fixture.h"
#include "file_formats/mmcif_reader.h"
#include "objects/array_field.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/residue_data_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvltest {
namespace {

// The field widths put x at offset 30, y at 38 and z at 46, each eight characters wide, with the
// residue name at 17. Tests below edit records at these offsets, so a change to the format string
// must keep them. The offsets hold while the serial fits five digits, the residue number four and
// the name three.
std::string hetatm(int serial, const std::string &resname, int resnum, double x = 1.0, double y = 2.0, double z = 3.0) {
  return kvl::sformat("HETATM%5d  C1  %-3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C\n", serial, resname.c_str(),
                      resnum, x, y, z);
}

// Three-character residue names no library knows: Q00, Q01, ...
std::string unknown_name(int k) {
  // Two base-36 digits follow the Q, so names repeat after 1296 values of k. For k = 599, 599 / 36
  // = 16 gives G and 599 % 36 = 23 gives N, hence QGN.
  const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("Q") + digits[(k / 36) % 36] + digits[k % 36];
}

// Writes one atom per residue, numbered from 1, so for n up to 1296 the atoms, the residues and
// the distinct new names all number n. The callers' counts depend on this.
std::string unknown_residues(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += hetatm(k + 1, unknown_name(k), k + 1);
  return text;
}

using FaultyCoordinates = CoordTest;

// Separates the tables that follow the number of types from the one that must not: after 600 new
// names brkres has to cover the enlarged count, while both extents of rrwght stay as they were
// before the read.
TEST_F(FaultyCoordinates, UnknownResidueNamesDoNotGrowTheResidueMatrix) {
  io->read_hetatm = true;
  const int types = libs->nrestyp;
  const int64_t matrix = libs->rrwght.extent(1);
  // The matrix must cover the types known at the start, otherwise an unchanged extent later would
  // prove little.
  ASSERT_GE(matrix, types);
  ASSERT_EQ(read_text("many.pdb", unknown_residues(600)), 0) << cap.text();
  EXPECT_EQ(mdl->seq.nres, 600);
  EXPECT_EQ(libs->nrestyp, types + 600);  // a successful read keeps its types
  EXPECT_EQ(libs->rrwght.extent(1), matrix) << "the residue-residue matrix must not grow with unknown names";
  EXPECT_EQ(libs->rrwght.extent(2), matrix);
  EXPECT_GE(libs->brkres.extent(1), libs->nrestyp);
}

// Puts 300 good records ahead of the broken one, so the read has types to take back by the time it
// fails. The count, the capacity, a name lookup and the model are then each checked for leftovers.
TEST_F(FaultyCoordinates, AFailedReadTakesBackTheResidueTypesItAdded) {
  io->read_hetatm = true;
  const int types = libs->nrestyp;
  const int capacity = libs->maxrestyp;
  std::string text = unknown_residues(300);
  std::string bad = hetatm(301, "ALA", 301);
  // Offset 38 is the y field, and the replacement is also eight characters long, so z and the
  // columns after it stay in place and y alone is wrong.
  bad.replace(38, 8, "   1,5x ");  // an unreadable number ends the read
  ASSERT_NE(read_text("failing.pdb", text + bad), 0);
  EXPECT_EQ(libs->nrestyp, types);
  EXPECT_EQ(libs->maxrestyp, capacity);
  EXPECT_EQ(kvl::find_residue_type(*libs, '.', unknown_name(0), unknown_name(0), true), 0);
  EXPECT_EQ(mdl->cd.natm, 0) << "the half-read model named the dropped types";
  EXPECT_EQ(mdl->seq.nres, 0);
  // The next read works on the restored table.
  ASSERT_EQ(read_text("after.pdb", unknown_residues(3)), 0) << cap.text();
  // These three names, Q00 to Q02, were also in the failed file. Had they stayed in the table,
  // they would be found there and the count would not rise by three.
  EXPECT_EQ(libs->nrestyp, types + 3);
}

TEST_F(FaultyCoordinates, AFileOfThousandsOfUnknownNamesIsRefused) {
  io->read_hetatm = true;
  const int types = libs->nrestyp, capacity = libs->maxrestyp;
  // More distinct unknown names than one file may bring (2000).
  std::string text;
  const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Three base-36 digits are needed because unknown_name repeats after 1296. The last k, 2099,
  // gives 2099 / 1296 = 1, then 803 / 36 = 22 (M) and 803 % 36 = 11 (B), so the names run from 000
  // to 1MB.
  for (int k = 0; k < 2100; ++k) {
    const std::string name{digits[k / 1296], digits[(k / 36) % 36], digits[k % 36]};
    text += hetatm(k + 1, name, k + 1);
  }
  EXPECT_EQ(read_text("flood.pdb", text), 1);
  EXPECT_TRUE(cap.contains("Too many residue names")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  EXPECT_EQ(libs->nrestyp, types);
  EXPECT_EQ(libs->maxrestyp, capacity);
  EXPECT_EQ(mdl->cd.natm, 0);
}

// Repeats one read with the allocation failure placed at three depths, and expects the same
// clean-up each time: a memory error, no added types and an empty model.
TEST_F(FaultyCoordinates, RunningOutOfMemoryInAReadIsAMemoryError) {
  io->read_hetatm = true;
  const std::string path = write("big.pdb", unknown_residues(400));
  const int types = libs->nrestyp;
  for (int successes : {0, 5, 40}) {
    // The model is made before the failure is armed, so that the failure falls in the read and not
    // in this set-up.
    auto m = kvl::new_model();
    kvl::testing::fail_allocation_after(successes);
    const int status = read(path, "FIRST:@", "END:", "PDB", m.get());
    // Disarmed straight after the read, before any check, so that the checks, their messages and
    // the next pass can allocate again.
    kvl::testing::fail_allocation_after(-1);
    EXPECT_EQ(status, 1) << successes;
    EXPECT_EQ(kvl::error_code(), kvl::MemoryError) << successes << cap.text();
    EXPECT_EQ(libs->nrestyp, types) << successes;
    EXPECT_EQ(m->cd.natm, 0) << successes;
  }
  // The libraries object still works.
  ASSERT_EQ(read(path), 0) << cap.text();
  EXPECT_EQ(libs->nrestyp, types + 400);
}

// Leaves out the second atom's position in four ways, in whole or in part, in both formats. The
// read must still succeed with two atoms, and message 301 must report the gap.
TEST_F(FaultyCoordinates, MissingPositionsAreUndefinedNeverTheOrigin) {
  struct position_case {
    const char *name;
    std::string text;
  };
  std::string blank_pdb = hetatm(1, "ALA", 1) + hetatm(2, "ALA", 2);
  // The second record starts after the first newline. From its offset 30, 24 characters span x, y
  // and z.
  blank_pdb.replace(blank_pdb.find('\n') + 1 + 30, 24, std::string(24, ' '));
  std::string blank_z = hetatm(1, "ALA", 1) + hetatm(2, "ALA", 2);
  // Offset 46 blanks z alone, leaving x and y readable.
  blank_z.replace(blank_z.find('\n') + 1 + 46, 8, std::string(8, ' '));
  const std::string cif_head =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_seq_id\n_atom_site.label_asym_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n";
  const position_case cases[] = {
      {"blank.pdb", blank_pdb},
      {"blank_z.pdb", blank_z},
      {"question.cif", cif_head + "ATOM CA ALA 1 A 1.0 2.0 3.0\nATOM CA ALA 2 A ? ? ?\n"},
      {"dot.cif", cif_head + "ATOM CA ALA 1 A 1.0 2.0 3.0\nATOM CA ALA 2 A 1.0 . 3.0\n"},
  };
  io->read_hetatm = true;
  for (const position_case &c : cases) {
    cap.lines.clear();
    ASSERT_EQ(read_text(c.name, c.text), 0) << c.name << cap.text();
    ASSERT_EQ(mdl->cd.natm, 2) << c.name;
    EXPECT_FLOAT_EQ(mdl->cd.x(1), 1.0f) << c.name;
    // One missing coordinate makes the whole position undefined: blank_z.pdb still gives x = 1 and
    // y = 2 for this atom, and dot.cif gives x and z, yet all three values must be kUndefined.
    for (float v : {mdl->cd.x(2), mdl->cd.y(2), mdl->cd.z(2)}) EXPECT_EQ(v, kvl::kUndefined) << c.name;
    EXPECT_TRUE(logged(301)) << c.name << cap.text();
  }
}

TEST_F(FaultyCoordinates, AFileCutOffInsideAnAtomRecordIsRefused) {
  io->read_hetatm = true;
  const std::string whole = hetatm(1, "ALA", 1) + hetatm(2, "ALA", 2);
  // Cut inside the second record: before its coordinates, inside x, inside z.
  const size_t second = whole.find('\n') + 1;
  // The coordinates start at offset 30, so 27 stops short of them. Lengths 34 and 50 keep four of
  // the eight characters of x and of z, here "   1" and "   3". Those still look like whole
  // numbers, so the record's length has to give the cut away.
  for (size_t keep : {size_t{27}, size_t{34}, size_t{50}}) {
    cap.lines.clear();
    EXPECT_NE(read_text("cut.pdb", whole.substr(0, second + keep)), 0) << keep;
    EXPECT_TRUE(cap.contains("cut off")) << cap.text();
  }
  // A last record without its line end but whole is read.
  ASSERT_EQ(read_text("noeol.pdb", whole.substr(0, whole.size() - 1)), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 2);
  EXPECT_FLOAT_EQ(mdl->cd.z(2), 3.0f);
}

// The text is five characters wide: four for the number and one for a suffix. A five-character
// number such as 12345 or -9999 may take the last place if there is no suffix. With one, or with
// six digits, nothing fits and the result is empty.
TEST_F(FaultyCoordinates, ResidueNumbersPastFourDigitsUseTheFifthColumnOrAreRefused) {
  EXPECT_EQ(kvl::mmcif_resnum_text(9999, ""), "9999 ");
  EXPECT_EQ(kvl::mmcif_resnum_text(12345, ""), "12345");
  EXPECT_EQ(kvl::mmcif_resnum_text(-9999, ""), "-9999");
  EXPECT_EQ(kvl::mmcif_resnum_text(12345, "A"), "");
  EXPECT_EQ(kvl::mmcif_resnum_text(123456, ""), "");
  const std::string text =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_seq_id\n_atom_site.auth_seq_id\n_atom_site.label_asym_id\n_atom_site.Cartn_x\n"
      "_atom_site.Cartn_y\n_atom_site.Cartn_z\nATOM CA ALA 1 1 A 1 2 3\nATOM CA ALA 2 123456 A 1 2 3\n";
  // The second row has label_seq_id 2, which would fit, so it is the auth_seq_id of 123456 that
  // must cause the refusal.
  EXPECT_NE(read_text("wide.cif", text), 0);
  EXPECT_TRUE(cap.contains("123456")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
}

using FaultyDataLibraries = DataLibTest;

// The file holds residues 1 to 3 of chain A. An end beyond them is not an error: each case reads
// the same three residues with status 0, and just the warning differs.
TEST_F(FaultyCoordinates, ARangeEndingPastTheFileIsReportedWithBothResidues) {
  io->read_hetatm = true;
  const std::string path = write("three.pdb", unknown_residues(3));
  struct range_case {
    const char *last;
    const char *warning;  // nullptr: no warning
  } cases[] = {
      {"340:A", "ends at 340:A, which is not in"},
      {"+5", "asks for 5 residues but"},
      {"3:A", nullptr},
      {"+3", nullptr},
      {"LAST:A", nullptr},
      {"END:", nullptr},
  };
  for (const range_case &c : cases) {
    cap.lines.clear();
    ASSERT_EQ(read(path, "1:A", c.last), 0) << c.last << cap.text();
    EXPECT_EQ(mdl->seq.nres, 3) << c.last;
    if (c.warning) {
      EXPECT_TRUE(cap.contains(c.warning)) << c.last << cap.text();
      EXPECT_TRUE(cap.contains("3:A")) << c.last << cap.text();  // the last residue read
      EXPECT_TRUE(cap.contains(path)) << c.last << cap.text();
    } else {
      // Fragments of both warnings are looked for, so an end that is satisfied, such as +3 for
      // exactly three residues, may raise neither.
      EXPECT_FALSE(cap.contains("not in")) << c.last << cap.text();
      EXPECT_FALSE(cap.contains("asks for")) << c.last << cap.text();
    }
  }
}

TEST_F(FaultyCoordinates, AnMmcifFileReadAsPdbSaysSo) {
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\nATOM 1 N ALA A 1 1.000 2.000 3.000\nATOM 2 CA ALA A 1 2.000 2.000 3.000\n";
  const std::string path = write("model.cif.txt", cif);
  EXPECT_NE(read(path, "FIRST:@", "END:", "PDB"), 0);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
  const std::string error = kvl::error_message();
  EXPECT_NE(error.find("looks like an mmCIF file"), std::string::npos) << error;
  EXPECT_NE(error.find("PDB_OR_MMCIF"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  // A PDB file that fails for its own reasons is not taken for mmCIF.
  std::string bad = hetatm(1, "ALA", 1);
  bad.replace(38, 8, "   1,5x ");
  // The broken record is a HETATM one, so these must be read for its y field to be reached and the
  // failure to be the number's own.
  io->read_hetatm = true;
  EXPECT_NE(read_text("bad.pdb", bad), 0);
  EXPECT_EQ(kvl::error_message().find("mmCIF"), std::string::npos) << kvl::error_message();
}

// An mmCIF file read as PDB is said to be one, and nothing else is said of
// it: its rows read as PDB records give errors of their own (an ion's row
// with HETATM residues read, no atoms without).
TEST_F(FaultyCoordinates, AnMmcifFileReadAsPdbGetsOnlyTheHelpfulError) {
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
      "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
      "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "ATOM   1    N N   . ALA A 1 1  11.104 6.134  -6.504\n"
      "ATOM   2    C CA  . ALA A 1 1  11.639 6.071  -5.147\n"
      "HETATM 3    ZN ZN . ZN  B 2 .  12.000 7.000  -4.000\n";
  const std::string path = write("ion.cif.txt", cif);
  // Inside this loop the flag's name hides the hetatm() helper.
  for (const bool hetatm : {false, true}) {
    SCOPED_TRACE(hetatm);
    io->read_hetatm = hetatm;
    cap.lines.clear();
    EXPECT_NE(read(path, "FIRST:@", "END:", "PDB"), 0);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
    EXPECT_NE(kvl::error_message().find("looks like an mmCIF file (line 1 is"), std::string::npos)
        << kvl::error_message();
    int errors = 0;
    // Adds one for each log line with an error mark, so a second error from the misread rows would
    // bring the sum to 2.
    for (const std::string &l : cap.lines) errors += l.find("E> ") != std::string::npos;
    EXPECT_EQ(errors, 1) << cap.text();
    EXPECT_FALSE(cap.contains("No atoms read")) << cap.text();
    EXPECT_FALSE(cap.contains("Cannot convert")) << cap.text();
  }
}

// Spoils one library per case and expects the full read to fail with a report naming the edited
// file. A file of comments alone must be refused just as an empty one is. The radii case keeps the
// shipped text and appends a row with a negative radius.
TEST_F(FaultyDataLibraries, EmptyOrWrongLibrariesAreRefusedWithFileAndLine) {
  struct library_case {
    kvl::Setting setting;
    std::string text;
    const char *says;  // part of the report
  } cases[] = {
      {kvl::Setting::RESGRP_LIB, "", "No BEGIN_GROUP"},
      {kvl::Setting::RESGRP_LIB, "# only comments\n#\n", "No BEGIN_GROUP"},
      {kvl::Setting::SSTRUC_LIB, "", "No ENTRY:"},
      {kvl::Setting::SSTRUC_LIB, "# nothing here\n", "No ENTRY:"},
      {kvl::Setting::RADII_LIB, text_of("radii.lib") + "XX    1.700 -1.760  1.610\n", "line"},
  };
  for (const library_case &c : cases) {
    // Goes back to the shipped files first, so that the library spoiled in the previous case
    // cannot cause this case's failure.
    use_shipped_files();
    replace(c.setting, c.text);
    auto libs = kvl::new_libraries();
    cap.lines.clear();
    EXPECT_EQ(read_all(*libs), 1) << c.says;
    EXPECT_TRUE(cap.contains(c.says)) << cap.text();
    EXPECT_TRUE(cap.contains("edited.lib")) << cap.text();
  }
}

TEST_F(FaultyDataLibraries, ANegativeRadiusNamesItsLine) {
  const std::string path = write("neg.lib", "# radii\n2\nC    1.5  1.6\nN    1.4 -0.5\n");
  kvl::array_field<kvl::text<4>, 1> names;
  kvl::array_field<float, 2> radii;
  // Starting at -1 shows that the 0 expected in ntypes below was set by the failed call itself.
  int ntypes = -1, nsets = -1;
  EXPECT_EQ(kvl::rdvdw(path, names, radii, ntypes, nsets), 1);
  EXPECT_EQ(ntypes, 0);
  EXPECT_TRUE(cap.contains("neg.lib, line 4")) << cap.text();
  // Zero is a size.
  const std::string zero = write("zero.lib", "1\nC    0.0\n");
  EXPECT_EQ(kvl::rdvdw(zero, names, radii, ntypes, nsets), 0) << cap.text();
}

}  // namespace
}  // namespace kvltest
