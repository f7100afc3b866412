/*
 * Writes topology libraries out as CHARMM-style text and checks its layout, its failure on a full
 * device and its reading back. The tests read a library from text, write it with write_topology()
 * and either compare single lines or parse the result into a second object. Whole lines are
 * compared, so column widths and padding are part of what is fixed here. Names longer than their
 * columns are cut on writing, which makes the round trip exact only for names that fit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "structure_files/topfile_fixture.h"

namespace {

using kvltest::TopologyTest;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The match is on the whole line, so a change of spacing or of number format fails it.
bool has_line(const std::vector<std::string> &lines, const std::string &want) {
  for (const std::string &l : lines)
    if (l == want) return true;
  return false;
}

// CALONG and +NLONG are longer than the columns they are written to, and the eight bonds of ALA do
// not fit on one line, so this text exercises both the cutting and the line breaks.
const std::string kLibrary = R"(* KORVANEL topology.submodel =  2
MASS 1 C 12.011 C
MASS 9 N 14.007 N
DEFA FIRS NTER LAST CTER
AUTO ANGLES
RESI ALA 0.10000
ATOM N    N     -0.30
ATOM CALONG CT1  0.07
ATOM C    C      0.51
BOND N CALONG CALONG C C +N N CA C O CA CB CB HB1 O OXT
IC -C  CA  *N  HN 1.3 120.0 180.0 120.0 1.0
IC N CA C +NLONG 1.45 110 -60 116 1.33
PRES CTER -1.00
ATOM 1:OXT  OC -0.67
ATOM C    CC    0.34
DELE ATOM 1:HT
DELE BOND C O O CA
DELE ANGL C CA N
DELE DIHE N CA C O
DELE IMPR C CA +N O
BOND C OXT
IMPR C CA OXT O
DIHE N CA C OXT
ANGL CA C OXT
)";

TEST_F(TopologyTest, WriterLayout) {
  auto libs = typed_libraries();
  ASSERT_EQ(read_topology_text(*libs, kLibrary), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(write_topology(*libs));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("* CHARMM 22 residue topology file created by KORVANEL", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "* Atom type index does not correspond to original CHARMM atom type index.");
  EXPECT_EQ(lines[2], "* Other features might also differ from the original CHARMM.");
  EXPECT_EQ(lines[3], "* KORVANEL topology.submodel =   2");
  // Only the types with a mass.
  EXPECT_EQ(lines[4], "MASS     1 C       12.011 C");
  EXPECT_EQ(lines[5], "MASS     9 N       14.007 N");
  EXPECT_EQ(lines[6], "DECL -CA");
  // CALONG is cut to CALO in the ATOM record but stays whole in BOND, and +NLONG becomes +NLON in
  // IC. The default patches read from DEFA come back as a PATC line of the residue, while the DEFA
  // line itself says NONE.
  for (const char *want : {"DECL +CA",
                           "DEFA FIRS NONE LAST NONE",
                           "AUTO ANGLES",
                           "RESI ALA      0.10000",
                           "ATOM N    N      -0.30000",
                           "ATOM CALO CT1     0.07000",
                           "BOND N CALONG CALONG C C +N N CA C O CA CB",
                           "BOND CB HB1 O OXT",
                           "IC -C    CA    *N    HN        1.3000  120.0000  180.0000  120.0000    1.0000",
                           "IC N     CA    C     +NLON     1.4500  110.0000  -60.0000  116.0000    1.3300",
                           "PATC FIRS NTER LAST CTER",
                           "PRES CTER    -1.00000",
                           "ATOM 1:OXT  OC     -0.67000",
                           "DELE ATOM 1:HT",
                           "DELE BOND C O O CA",
                           "DELE ANGL C CA N",
                           "DELE DIHE N CA C O",
                           "DELE IMPR C CA +N O",
                           "BOND C OXT",
                           "ANGL CA C OXT"})
    EXPECT_TRUE(has_line(lines, want)) << want;
  // getline yields no extra entry for a final newline, so an empty last entry means that the text
  // ends with a blank line.
  EXPECT_EQ(lines.back(), "");
  // The 8 bonds of ALA take two lines: six pairs, then two.
  int bond_lines = 0;
  // rfind at position 0 tests for a prefix, so the DELE BOND line is not counted.
  for (const std::string &l : lines) bond_lines += l.rfind("BOND ", 0) == 0;
  EXPECT_EQ(bond_lines, 3);  // two of ALA, one of CTER
}

TEST_F(TopologyTest, EmptyLibraryKeepsTheHeaderLines) {
  auto libs = typed_libraries();
  ASSERT_EQ(read_topology_text(*libs, "* nothing\n"), 0);
  const std::vector<std::string> lines = lines_of(write_topology(*libs));
  // With no masses and no AUTO flags set, the MASS and AUTO lines are missing altogether, while
  // the DECL and DEFA lines are still written.
  const std::vector<std::string> expected = {
      "* KORVANEL topology.submodel =   3", "DECL -CA", "DECL -C", "DECL -O", "DECL +N", "DECL +HN", "DECL +CA",
      "DEFA FIRS NONE LAST NONE",           ""};
  ASSERT_EQ(lines.size(), 3 + expected.size());
  // The first three lines are the fixed titles, so the comparison starts at the submodel line.
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(lines[3 + k], expected[k]);
}

TEST_F(TopologyTest, AFullDiskFailsTheWrite) {
  // On Linux this device can be opened, but writing to it fails with "no space left", which gives
  // a write error without filling a disk.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto libs = typed_libraries();
  ASSERT_EQ(read_topology_text(*libs, kLibrary), 0) << cap.text();
  kvl::FileHandle *fh = kvl::file_open("/dev/full", "w");
  ASSERT_NE(fh, nullptr);
  // Emptying the log first ensures that the path found below was named by the write.
  cap.lines.clear();
  EXPECT_EQ(kvl::write_topology_file(fh, libs->natmtyp, libs->chmatm, libs->topology), 1);
  EXPECT_NE(cap.text().find("/dev/full"), std::string::npos) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(TopologyTest, WrittenLibraryReadsBackEqual) {
  auto libs = typed_libraries();
  ASSERT_EQ(read_topology_text(*libs, kLibrary), 0) << cap.text();
  const std::string text = write_topology(*libs);
  auto again = typed_libraries();
  ASSERT_EQ(read_topology_text(*again, text), 0) << cap.text();
  // Written names are cut to their columns: residue atoms to 4, IC names to 5.
  kvl::restyp &a = libs->topology.restyp(1);
  // The text is already written, so these edits touch only the expected side. Without them CALONG
  // would be compared with CALO and +NLONG with +NLON.
  a.atiuprt(2).assign("CALO");
  a.icart(4, 2).assign("+NLON");
  kvltest::expect_equal_topology(libs->topology, again->topology, libs->natmtyp);
  // A patch atom name of 6 characters survives.
  EXPECT_EQ(again->topology.patchtyp(1).res.atiuprt(1).trimmed(), "1:OXT");
  EXPECT_EQ(again->topology.submodel, 2);
  // The text has AUTO ANGLES only, so reading it back must not switch dihedrals on.
  EXPECT_FALSE(again->topology.auto_dihedrals);
}

}  // namespace
