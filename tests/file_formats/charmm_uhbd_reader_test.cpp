// The CHARMM and UHBD readers: record counts, skipped hydrogens and waters,
// segments, unknown residue names, residue serials that are not residue
// indices, and models written in these layouts read back.
#include <cmath>
#include <cstring>

#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

// One CHARMM coordinate record.
std::string crd(int serial, int resserial, const char *resname, const char *name, double x, const char *segid,
                const char *resid, double weight = 0.0) {
  // Zero-based offsets, needed by the tests that overwrite single characters: atom serial 0,
  // residue serial 5, residue name 11, atom name 16, then x, y and z at 20, 30 and 40 with ten
  // columns each. The segment id follows at 51, the residue id at 56 and the weight at 60. As y
  // and z are x + 1 and x + 2, a swapped axis is visible.
  return kvl::sformat("%5d%5d %-4s %-4s%10.5f%10.5f%10.5f %-4s %-4s%10.5f\n", serial, resserial, resname, name, x,
                      x + 1.0, x + 2.0, segid, resid, weight);
}

// One UHBD record.
std::string uhbd(int resserial, const char *resname, const char *name, double x) {
  // Zero-based offsets: residue serial 6, residue name 11, atom name 15, then x, y and z at 21, 29
  // and 37 with eight columns each, and the last value at 45. There is no atom serial, segment id
  // or insertion code here, so the reader has to number residues by itself.
  return kvl::sformat("ATOM  %4d %-3s %-4s  %8.3f%8.3f%8.3f%8.3f\n", resserial, resname, name, x, x, x, 0.5);
}

// Builds small CHARMM and UHBD files as text, reads them into the fixture's model and checks the
// stored atoms, residues and segments. The log captured in cap serves both to explain a failed
// read and to check the expected messages.
class CharmmUhbdReader : public WriterTest {
 protected:
  // Writes the text to a file of the given name and reads the full range from the first residue to
  // the end. Returns the reader's status, 0 for success.
  int read_as(const std::string &format, const std::string &name, const std::string &text) {
    return read(write(name, text), "FIRST:@", "END:", format);
  }
};

TEST_F(CharmmUhbdReader, CharmmCountLineDecidesHowManyRecordsAreRead) {
  std::string records;
  for (int k = 1; k <= 12; ++k) records += crd(k, k, "ALA", "CA", k, "A", std::to_string(k).c_str());
  // Twelve records are present but the count says 10, so the last two are ignored.
  EXPECT_EQ(read_as("CHARMM", "ten.crd", "* TITLE\n*\n   10\n" + records), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 10);
  std::string eight;
  for (int k = 1; k <= 8; ++k) eight += crd(k, k, "ALA", "CA", k, "A", std::to_string(k).c_str());
  // The opposite case: the count promises 10 and the file ends after 8, which is accepted.
  EXPECT_EQ(read_as("CHARMM", "eight.crd", "* TITLE\n   10\n" + eight), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 8);
  // An unreadable or zero count reads nothing, without failure.
  for (const char *count : {"   0\n", "none\n"}) {
    // The eight records are still in the file. The atoms from the previous read must be gone too,
    // so a successful empty read does replace the model.
    EXPECT_EQ(read_as("CHARMM", "zero.crd", std::string("*\n") + count + eight), 0) << cap.text();
    EXPECT_EQ(mdl->cd.natm, 0);
  }
}

TEST_F(CharmmUhbdReader, CharmmSkipsHydrogensAndWatersAndFollowsSegments) {
  const std::string text = "* SEGMENTS\n    7\n" + crd(1, 1, "ALA", "N", 1, "PROA", "1") +
                           crd(2, 1, "ALA", "HN", 2, "PROA", "1") + crd(3, 2, "GLY", "HN", 3, "PROA", "2") +
                           crd(4, 3, "GLY", "N", 4, "PROA", "3") + crd(5, 3, "GLY", "CA", 5, "PROA", "3") +
                           crd(6, 4, "SER", "N", 6, "PROB", "4A", -0.5) + crd(7, 5, "HOH", "OH2", 7, "WAT", "1");
  ASSERT_EQ(read_as("CHARMM", "seg.crd", text), 0) << cap.text();
  // The hydrogen-only residue 2 and the water are not stored.
  ASSERT_EQ(mdl->cd.natm, 4);
  ASSERT_EQ(mdl->seq.nres, 3);
  ASSERT_EQ(mdl->seq.nseg, 2);
  EXPECT_EQ(segid(1), "PROA");
  // PROA ends at residue 2 and not 3, because segment bounds refer to stored residues.
  EXPECT_EQ(mdl->seq.iress2(1), 2);
  EXPECT_EQ(segid(2), "PROB");
  EXPECT_EQ(mdl->seq.iress1(2), 3);
  EXPECT_EQ(mdl->seq.iress2(2), 3);
  EXPECT_EQ(mdl->cd.resnum(1).view(), "   1 ");
  // The residue number is right-aligned in four columns and the insertion code takes the fifth, so
  // "4A" is stored as shown and a plain number ends in a blank.
  EXPECT_EQ(mdl->cd.resnum(3).view(), "   4A");
  EXPECT_EQ(mdl->cd.iresatm(4), 3);
  // The weight column is stored as the charge, while temperature factor and occupancy take the
  // fixed values 0 and 1.
  EXPECT_FLOAT_EQ(mdl->charge(4), -0.5f);
  EXPECT_FLOAT_EQ(mdl->cd.biso(1), 0.0f);
  EXPECT_FLOAT_EQ(mdl->cd.occ(1), 1.0f);
  // The second stored atom is the GLY N written with x = 4, so z is 4 + 2 = 6.
  EXPECT_FLOAT_EQ(mdl->cd.z(2), 6.0f);

  // With both switches on, the same file keeps every record: the hydrogen-only GLY and the water
  // bring the residues from 3 to 5, and WAT becomes the third segment.
  io->read_hydrogen = true;
  io->read_water = true;
  ASSERT_EQ(read_as("CHARMM", "seg.crd", text), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 7);
  EXPECT_EQ(mdl->seq.nres, 5);
  EXPECT_EQ(mdl->seq.nseg, 3);

  // A change of segment id inside one residue opens no segment.
  const std::string inside = "*\n    3\n" + crd(1, 1, "ALA", "N", 1, "PROA", "1") +
                             crd(2, 1, "ALA", "CA", 2, "PROB", "1") + crd(3, 2, "GLY", "N", 3, "PROB", "2");
  ASSERT_EQ(read_as("CHARMM", "inside.crd", inside), 0) << cap.text();
  EXPECT_EQ(mdl->seq.nres, 2);
  EXPECT_EQ(mdl->seq.nseg, 1);
}

TEST_F(CharmmUhbdReader, ResidueSerialsAreNotUsedAsIndices) {
  // Serials that start high, skip numbers and go backwards.
  const std::string text = "*\n    4\n" + crd(1, 900, "ALA", "N", 1, "A", "1") + crd(2, 900, "ALA", "CA", 2, "A", "1") +
                           crd(3, 5, "GLY", "N", 3, "A", "2") + crd(4, 77, "SER", "N", 4, "A", "3");
  // A new residue starts where the serial differs from the one before it. Using 900 as an index
  // would reach far beyond a model of four atoms.
  ASSERT_EQ(read_as("CHARMM", "serials.crd", text), 0) << cap.text();
  EXPECT_EQ(mdl->seq.nres, 3);
  const int expected[] = {1, 1, 2, 3};
  for (int a = 1; a <= 4; ++a) EXPECT_EQ(mdl->cd.iresatm(a), expected[a - 1]) << a;

  // Zero, a large jump and a negative serial all have to fit the four-column field and still
  // separate three residues.
  const std::string u = uhbd(0, "ALA", "N", 1) + uhbd(0, "ALA", "CA", 2) + uhbd(5000, "GLY", "N", 3) +
                        uhbd(-3, "HOH", "OH2", 4) + uhbd(-3, "HOH", "H1", 5);
  ASSERT_EQ(read_as("UHBD", "serials.uhbd", u), 0) << cap.text();
  EXPECT_EQ(mdl->seq.nres, 3);
  // Residues are numbered in file order; waters and hydrogens are read too.
  EXPECT_EQ(mdl->cd.natm, 5);
  // The file says 5000 or -3 for the later residues; the stored number is the position in the file
  // instead.
  EXPECT_EQ(mdl->cd.resnum(3).view(), "   3 ");
  const int expected_uhbd[] = {1, 1, 2, 3, 3};
  for (int a = 1; a <= 5; ++a) EXPECT_EQ(mdl->cd.iresatm(a), expected_uhbd[a - 1]) << a;
  ASSERT_EQ(mdl->seq.nseg, 1);
  EXPECT_EQ(mdl->seq.iress1(1), 1);
  EXPECT_EQ(mdl->seq.iress2(1), 3);
  EXPECT_EQ(segid(1), "");
}

TEST_F(CharmmUhbdReader, UnknownResidueNames) {
  const std::string text = "*\n    3\n" + crd(1, 1, "ALA", "N", 1, "A", "1") + crd(2, 2, "XYZ", "C1", 2, "A", "2") +
                           crd(3, 3, "GLY", "N", 3, "A", "3");
  // The two formats treat an unknown name differently: CHARMM refuses the whole file with an
  // error, while UHBD only warns and stores the residue with the type iblktyp.
  EXPECT_EQ(read_as("CHARMM", "unknown.crd", text), 1);
  EXPECT_TRUE(cap.contains("rdchrm__260E> Residue name without residue type: XYZ       2")) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 0);  // a refused read leaves the model as it was

  // Empties the log so that the next check cannot be met by a message from the CHARMM read.
  cap.lines.clear();
  ASSERT_EQ(read_as("UHBD", "unknown.uhbd", uhbd(1, "ALA", "N", 1) + uhbd(2, "XYZ", "C1", 2)), 0) << cap.text();
  EXPECT_TRUE(cap.contains("rduhbd__459W>")) << cap.text();
  EXPECT_EQ(mdl->seq.irestyp(2), libs->iblktyp);
}

TEST_F(CharmmUhbdReader, UnreadableNumbersFail) {
  std::string charmm = crd(1, 1, "ALA", "N", 1, "A", "1");
  // Offset 9 is the last column of the residue serial and holds its only digit.
  charmm[9] = 'x';  // residue serial
  EXPECT_NE(read_as("CHARMM", "bad.crd", "*\n    1\n" + charmm), 0);
  EXPECT_TRUE(cap.contains("rdchrm__702E>")) << cap.text();
  std::string u = uhbd(1, "ALA", "N", 1);
  // The y field covers offsets 29 to 36 and contains "   1.000", so offset 32 is the digit before
  // the decimal point.
  u[32] = 'x';  // y coordinate
  EXPECT_NE(read_as("UHBD", "bad.uhbd", u), 0);
  EXPECT_TRUE(cap.contains("rduhbd__702E>")) << cap.text();
}

// A coordinate is the number written (no implied decimals); a blank inside
// it is refused by file, line and column.
TEST_F(CharmmUhbdReader, CoordinatesAreTheNumbersWritten) {
  // Each case replaces the x field of one record. The expected column counts from 1 within the
  // line: for CHARMM the field starts at offset 20, the 7 is at 24 and the blank at 25, giving
  // column 26; for UHBD the blank is at offset 24, giving 25.
  struct Case {
    const char *format, *x;
    float value;
    int column;  // of the refused blank; 0 when read
  } cases[] = {
      {"CHARMM", "        10", 10.0f, 0},
      {"CHARMM", "    7  1.0", 0, 26},
      {"UHBD", "      10", 10.0f, 0},
      {"UHBD", "  7  1.0", 0, 25},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    const bool charmm = c.format[0] == 'C';
    std::string line = charmm ? crd(1, 1, "ALA", "N", 1, "A", "1") : uhbd(1, "ALA", "N", 1);
    // The replacement texts are exactly as wide as the field, ten or eight characters, so the
    // columns behind them do not move.
    line.replace(charmm ? 20 : 21, std::strlen(c.x), c.x);
    line.replace(charmm ? 30 : 29, charmm ? 10 : 8, charmm ? "        20" : "      20");
    const std::string path = write(charmm ? "numbers.crd" : "numbers.uhbd", charmm ? "*\n    1\n" + line : line);
    const int status = read(path, "FIRST:@", "END:", c.format);
    if (c.column == 0) {
      ASSERT_EQ(status, 0) << c.format << c.x << cap.text();
      EXPECT_FLOAT_EQ(mdl->cd.x(1), c.value) << c.format << c.x;
      EXPECT_FLOAT_EQ(mdl->cd.y(1), 20.0f) << c.format << c.x;
    } else {
      EXPECT_NE(status, 0) << c.format << c.x;
      // The line number depends on the format too: the CHARMM record comes third, after a title
      // and the count, while a UHBD file starts with its record.
      EXPECT_TRUE(cap.contains(
          kvl::sformat("Blank inside a number; file, line, column: %s %d %d", path.c_str(), charmm ? 3 : 1, c.column)))
          << c.format << c.x << cap.text();
    }
  }
}

TEST_F(CharmmUhbdReader, WrittenModelsReadBack) {
  io->read_hetatm = true;
  io->read_water = true;
  ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB"), 0) << cap.text();
  // Gives every atom its own charge in steps of 0.25, so that a charge read back from the wrong
  // atom is noticed.
  for (int i = 1; i <= mdl->cd.natm; ++i) mdl->charge(i) = 0.25f * static_cast<float>(i) - 2.0f;
  for (const char *format : {"CHARMM", "UHBD"}) {
    const std::string out = scratch_.path(std::string("back.") + format);
    ASSERT_EQ(write_model(*mdl, format, out), 0) << cap.text();
    // Reading into a second model keeps the original available for the comparison and for the next
    // format.
    auto back = kvl::new_model();
    ASSERT_EQ(read(out, "FIRST:@", "END:", format, back.get()), 0) << format << cap.text();
    // The loops below index both models with the same numbers, so the sizes must agree before they
    // start.
    ASSERT_EQ(back->cd.natm, mdl->cd.natm) << format;
    ASSERT_EQ(back->seq.nres, mdl->seq.nres) << format;
    for (int i = 1; i <= mdl->cd.natm; ++i) {
      EXPECT_EQ(back->cd.atmnam(i).view(), mdl->cd.atmnam(i).view()) << format << i;
      EXPECT_EQ(back->cd.iresatm(i), mdl->cd.iresatm(i)) << format << i;
      EXPECT_NEAR(back->cd.x(i), mdl->cd.x(i), 1e-4) << format << i;
      EXPECT_NEAR(back->cd.z(i), mdl->cd.z(i), 1e-4) << format << i;
    }
    for (int r = 1; r <= mdl->seq.nres; ++r) EXPECT_EQ(back->seq.irestyp(r), mdl->seq.irestyp(r)) << format << r;
    // Only the CHARMM layout carries segment ids and residue ids with insertion codes; the UHBD
    // reader numbers residues by position and puts them all in one segment.
    if (format == std::string("CHARMM")) {
      EXPECT_EQ(back->seq.nseg, 2);
      EXPECT_FLOAT_EQ(back->charge(mdl->cd.natm), mdl->charge(mdl->cd.natm));
      EXPECT_EQ(back->cd.resnum(6).view(), "   2A");
    }
  }
}

}  // namespace
}  // namespace kvltest
