// The PDB writer's rules: serials, atom-name columns, B values, TER records
// by the HETATM rule and by model bonds, disulfide records of a selection,
// and the copy of a PDB file with transformed coordinates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>

#include "file_formats/pdb_writer.h"
#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

// The boundaries follow from the five-character width. Decimal ends at 99999, so A0000 stands for
// 100000. A capital letter followed by four base-36 digits gives 26 * 36^4 = 43670016 values,
// which puts ZZZZZ at 43770015 and a0000 at 43770016. The lower-case block is equally long and
// ends at 87440031, and from 87440032 on the field is filled with asterisks.
TEST(PdbSerial, DecimalThenHybrid36ThenAsterisks) {
  const struct {
    long long n;
    const char *text;
  } cases[] = {{1, "    1"},        {99999, "99999"},    {100000, "A0000"},   {100001, "A0001"},  {43770015, "ZZZZZ"},
               {43770016, "a0000"}, {87440031, "zzzzz"}, {87440032, "*****"}, {99999999, "*****"}};
  for (const auto &c : cases) EXPECT_EQ(kvl::pdb_serial(c.n), c.text) << c.n;
}

// The element decides where an ambiguous name starts: CA with element C is a carbon and begins in
// column 14, while CA with element CA fills column 13. Without an element the name itself has to
// decide, which is why 1HB and 4HB land in different columns. A name that already has four
// characters is kept as it is.
TEST(PdbAtomName, ColumnThirteenOrFourteen) {
  const struct {
    const char *name, *element, *field;
  } cases[] = {
      {"CA", "C", " CA "},   {"CA", "CA", "CA  "}, {"1HB", "", "1HB "}, {"2HB", "H", "2HB "}, {"HG11", "H", "HG11"},
      {" N  ", "N", " N  "}, {"1C", "C", " 1C "},  {"4HB", "", " 4HB"}, {"OXT", "", " OXT"},  {"FE", "FE", "FE  "},
  };
  for (const auto &c : cases) EXPECT_EQ(kvl::pdb_atom_name_field(c.name, c.element), c.field) << c.name;
}

TEST(PdbCoordinateColumn, FitsExactlyWhatEightPointThreePrintsInEightCharacters) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    // The limits lie where rounding to three decimals adds a digit: 9999.9995001 would print as
    // 10000.000 and -999.9995001 as -1000.000, nine characters each. The negative side runs out
    // ten times sooner because the minus sign takes a column.
    bool fits;
  } cases[] = {{0.0, true},
               {-0.0004, true},
               {9999.999, true},
               {9999.9994999, true},
               {9999.9995001, false},
               {10000.0, false},
               {-999.999, true},
               {-999.9994999, true},
               {-999.9995001, false},
               {-1000.0, false},
               {-999.99945068359375, true},  // float below -999.9995
               {-999.99951171875, false},
               {9999.9990234375, true},  // float below 9999.9995
               {1e30, false},
               {-inf, false},
               {inf, false},
               {std::nan(""), false}};
  for (const auto &c : cases) EXPECT_EQ(kvl::fits_pdb_column(c.v), c.fits) << std::setprecision(17) << c.v;
  // Every double within a few thousand steps of both ends, and a spread of
  // floats: the test agrees with the printed width.
  const auto printed_fits = [](double v) {
    char buf[64];
    // snprintf returns the length of the whole text, so 8 means that the number did not push the
    // field wider. The isfinite test is needed because inf and nan are padded to eight characters
    // and would pass on width alone.
    return std::isfinite(v) && std::snprintf(buf, sizeof buf, "%8.3f", v) == 8;
  };
  for (double end : {9999.9995, -999.9995, 9999.999, -999.999, 10000.0, -1000.0}) {
    double up = end, down = end;
    // Walks outwards from each end one representable double at a time. Near 10000 a step is about
    // 2e-12, so a limit that is off by a tiny rounding error shows up here although the table
    // above would miss it.
    for (int k = 0; k < 3000; ++k, up = std::nextafter(up, inf), down = std::nextafter(down, -inf)) {
      ASSERT_EQ(kvl::fits_pdb_column(up), printed_fits(up)) << std::setprecision(17) << up;
      ASSERT_EQ(kvl::fits_pdb_column(down), printed_fits(down)) << std::setprecision(17) << down;
    }
  }
  // Between -990 and 9990 the loop strides by about 0.37 to stay quick. Outside that range it adds
  // nothing and so visits each float in turn, since that is where the answer changes.
  for (float f = -1001.0f; f < 10001.0f; f = std::nextafter(f, 20000.0f) + (f > -990.0f && f < 9990.0f ? 0.37f : 0.0f))
    ASSERT_EQ(kvl::fits_pdb_column(f), printed_fits(f)) << std::setprecision(17) << f;
}

// Runs the writer on the 23-atom fixture. Tests change the model in memory, call written() and
// pick out lines with records(), so expected serials, residue numbers and columns all depend on
// the atom order of writer_fixture.pdb.
class PdbWriter : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // These switches have to be set before the read below: the ligand, ion, water and hydrogen
    // records count towards the atom numbers that the tests use.
    io->read_hetatm = true;
    io->read_hydrogen = true;
    io->read_water = true;
    ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB"), 0) << cap.text();
  }

  // An empty selection means the whole model, because selection.empty() is passed as the all-atoms
  // argument. Each call overwrites the same out.pdb, so lines are compared through the returned
  // vectors. A failed write is reported with EXPECT, since ASSERT cannot be used in a function
  // that returns a value.
  std::vector<std::string> written(bool no_ter = false, std::span<const int> selection = {}) {
    const std::string out = scratch_.path("out.pdb");
    EXPECT_EQ(write_model(*mdl, "PDB", out, selection, selection.empty(), no_ter), 0) << cap.text();
    return lines_of(slurp(out));
  }

  // Matches at the start of the line only. A prefix such as "ATOM      1" covers columns 1 to 11,
  // which include the whole right-aligned serial, so it cannot also match atom 10 or 11.
  static std::vector<std::string> records(const std::vector<std::string> &lines, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // Bonds between consecutive atoms of the residues first..last (1-based),
  // so that each residue of the run is bonded to the next.
  void bond_residues(int first, int last) {
    kvl::model_topology &t = mdl->model_topology;
    // Raises the bond count to at least one without counting the bonds added below; the bonds
    // themselves are entered in the per-atom lists natc and iatc.
    t.nbnd = std::max(t.nbnd, 1);
    for (int r = first; r < last; ++r) {
      const int a = mdl->cd.iatmr1(r + 1) - 1;  // last atom of r
      const int b = mdl->cd.iatmr1(r + 1);      // first atom of r + 1
      // Each bond is entered from both sides. The count is incremented first and then used as the
      // 1-based slot, so existing neighbours are kept, and a second call over the same residues
      // would enter the bonds twice.
      t.iatc(++t.natc(a), a) = b;
      t.iatc(++t.natc(b), b) = a;
    }
  }
};

// The field is columns 61 to 66, six characters with two decimals. -99.50 just fills it, while
// 1500.00 and -150.00 need seven, and both are replaced by 999.99 whatever their sign.
TEST_F(PdbWriter, BValuesOutsideTheFieldBecome99999) {
  const struct {
    float biso;
    const char *field;
  } cases[] = {{1500.0f, "999.99"}, {-150.0f, "999.99"}, {-99.5f, "-99.50"}, {999.99f, "999.99"}, {12.25f, " 12.25"}};
  for (const auto &c : cases) {
    mdl->cd.biso(1) = c.biso;
    const std::string atom1 = records(written(), "ATOM      1")[0];
    EXPECT_EQ(atom1.substr(60, 6), c.field) << c.biso;
  }
  // Values that the columns do not hold are counted in a warning.
  const struct {
    std::vector<float> values;
    const char *warning;
  } counts[] = {{{12.0f, 999.99f}, nullptr},
                {{1000.0f, 12.0f}, "1 atom has a B value outside -99.90 to 999.99"},
                {{1500.0f, -150.0f, 2000.0f}, "3 atoms have B values outside -99.90 to 999.99"}};
  for (const auto &c : counts) {
    // Resets all atoms first, since values left by an earlier case would be added to the count in
    // the warning. The captured log is cleared for the same reason: an old warning would satisfy
    // the check.
    for (int a = 1; a <= mdl->cd.natm; ++a) mdl->cd.biso(a) = 10.0f;
    for (size_t k = 0; k < c.values.size(); ++k) mdl->cd.biso(static_cast<int>(k) + 1) = c.values[k];
    cap.lines.clear();
    written();
    if (c.warning) {
      EXPECT_TRUE(cap.contains(c.warning)) << cap.text();
      EXPECT_TRUE(cap.contains("written as 999.99")) << cap.text();
    } else {
      EXPECT_FALSE(cap.contains("B value")) << cap.text();
    }
  }
}

TEST_F(PdbWriter, CoordinatesBeyondTheColumnsAreRefusedBeforeAnythingIsWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float x;
    bool fits;
  } cases[] = {{9999.999f, true}, {-999.999f, true},  {-999.0f, true}, {10000.0f, false},
               {-1000.0f, false}, {100027.3f, false}, {nan, false}};
  // The cases share one output file, and those that fit come first. When the first refusal is
  // tested the file therefore holds a good model, and comparing it with the text read before the
  // call shows that it was not truncated.
  const std::string out = scratch_.path("far.pdb");
  for (const auto &c : cases) {
    cap.lines.clear();
    mdl->cd.x(3) = c.x;
    const std::string before = slurp(out);
    const int status = write_model(*mdl, "PDB", out);
    const std::string text = slurp(out);
    if (c.fits) {
      EXPECT_EQ(status, 0) << c.x << cap.text();
      EXPECT_EQ(text.find('*'), std::string::npos) << c.x;
    } else {
      EXPECT_NE(status, 0) << c.x;
      // Nothing written: the file the last write left stays as it was.
      EXPECT_EQ(text, before) << c.x;
      // The file, the first atom that does not fit, and the way out.
      EXPECT_TRUE(cap.contains("Cannot write " + out + " in PDB format: atom")) << cap.text();
      EXPECT_TRUE(cap.contains("(atom 3)")) << cap.text();
      EXPECT_TRUE(cap.contains("mmCIF")) << cap.text();
      // The same coordinates, NaN included, must still be accepted as mmCIF, which has no fixed
      // columns; this backs the advice given in the error message.
      EXPECT_EQ(write_model(*mdl, "MMCIF", scratch_.path("far.cif")), 0) << cap.text();
    }
  }
}

TEST_F(PdbWriter, AnAtomWithoutElementEndsInColumn66) {
  mdl->cd.element(2) = kvl::text<2>();
  const std::string atom2 = records(written(), "ATOM      2")[0];
  // Column 66 is the end of the B value. With no element for columns 77 and 78, the blanks in
  // between are not written either.
  EXPECT_EQ(atom2.size(), 66u) << atom2;
}

TEST_F(PdbWriter, TerRecordsTakeSerialsAndNoTerWritesNone) {
  const auto lines = written();
  const auto ter = records(lines, "TER");
  // One TER for each of the two chains. The first takes serial 15 after the 14 polymer atoms of
  // chain A, so atom 15, the first HETATM, is written with serial 16; without TER records serials
  // equal atom numbers up to 23.
  ASSERT_EQ(ter.size(), 2u);
  // A chain ending in ligands gets its TER after its last polymer residue.
  EXPECT_EQ(ter[0], "TER      15      CYS A   3");
  EXPECT_EQ(records(lines, "HETATM")[0].substr(6, 5), "   16");

  const auto plain = written(true);
  EXPECT_TRUE(records(plain, "TER").empty());
  const auto hetatm = records(plain, "HETATM");
  EXPECT_EQ(hetatm[0].substr(6, 5), "   15");  // consecutive serials
  EXPECT_EQ(hetatm.back().substr(6, 5), "   23");
}

TEST_F(PdbWriter, ChainsOfOnlyHetatmResiduesGetNoTer) {
  // Chain A takes GLY and SER; chain B keeps only the ion and the water.
  mdl->seq.iress1(2) = 7;
  mdl->seq.iress2(2) = 8;
  mdl->seq.iress2(1) = 6;
  const auto ter = records(written(), "TER");
  ASSERT_EQ(ter.size(), 1u);
  EXPECT_EQ(ter[0].substr(17, 10), "SER A   2A");
}

TEST_F(PdbWriter, WithModelBondsTerFollowsTheLastBondedResidue) {
  // Chain A: CYS 1 - ALA 2 - CYS 3 bonded, then the sulfate (not bonded);
  // chain B: no residue bonded to its predecessor.
  bond_residues(1, 3);
  const auto ter = records(written(), "TER");
  ASSERT_EQ(ter.size(), 1u);
  EXPECT_EQ(ter[0].substr(17), "CYS A   3");
  // Bonding the sulfate to CYS 3 moves the TER after the sulfate.
  bond_residues(3, 4);
  const auto moved = records(written(), "TER");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].substr(17), "SO4 A 101");
}

TEST_F(PdbWriter, DisulfideRecordsOfASelection) {
  mdl->nss = 1;
  // maxss is set and amaxmodel called before iss is filled; keep this order. iss holds the two
  // residue numbers of disulfide 1, here CYS 1 and CYS 3, not atom numbers.
  mdl->maxss = 1;
  kvl::amaxmodel(*mdl);
  mdl->iss(1, 1) = 1;
  mdl->iss(2, 1) = 3;
  const auto all = written();
  EXPECT_EQ(records(all, "SSBOND").size(), 1u);
  ASSERT_EQ(records(all, "CONECT").size(), 1u);
  // 6 and 14 are the serials of the two SG atoms. Both come before the first TER, so they still
  // equal the atom numbers.
  EXPECT_EQ(records(all, "CONECT")[0], "CONECT    6   14");
  // Without the second SG: the SSBOND record stays, no CONECT record.
  const std::vector<int> selection = {1, 2, 6, 11, 12};
  const auto some = written(false, selection);
  EXPECT_EQ(records(some, "SSBOND").size(), 1u);
  EXPECT_TRUE(records(some, "CONECT").empty());
  // A residue without SG leaves the distance out.
  mdl->iss(2, 1) = 2;
  const auto no_sg = records(written(), "SSBOND");
  ASSERT_EQ(no_sg.size(), 1u);
  EXPECT_EQ(no_sg[0].size(), 72u) << no_sg[0];
  EXPECT_TRUE(records(written(), "CONECT").empty());
}

TEST_F(PdbWriter, StructureWriterWritesEveryAtomWithoutModelData) {
  // The score is set so that a leak would show: wrpdb_structure receives coordinates, sequence and
  // libraries but not the model, and no objective function remark may appear.
  mdl->objfunc = 5.0f;
  const std::string out = scratch_.path("structure.pdb");
  kvl::FileHandle *fh = kvl::file_open(out, "w");
  ASSERT_EQ(kvl::wrpdb_structure(fh, mdl->cd, mdl->seq, *libs), 0);
  int flag = 0;
  // The caller opens and closes the handle; closing it before the file is read back makes sure
  // that buffered lines have reached it.
  kvl::file_close(fh, flag);
  const auto lines = lines_of(slurp(out));
  EXPECT_EQ(records(lines, "ATOM").size() + records(lines, "HETATM").size(), 23u);
  EXPECT_TRUE(records(lines, "REMARK   6 KORVANEL OBJ").empty());
  EXPECT_EQ(records(lines, "REMARK   6 KORVANEL BLK RESIDUE").size(), 2u);
  EXPECT_EQ(lines.back(), "END");
  EXPECT_TRUE(cap.contains("Residues, atoms, atoms written:       8      23      23")) << cap.text();
}

TEST_F(PdbWriter, CopyWithTransformedCoordinatesKeepsOtherRecords) {
  const std::string in = write("in.pdb",
                               "EXPDTA    X-RAY DIFFRACTION\n"
                               "REMARK   1 KEPT   \n"
                               "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00 10.00           C\n"
                               "HETATM    2  O   HOH A   2           1       2       3\n"
                               "ATOM      3  CA  GLY A   3      10.000 -20.000  30.500\n"
                               "TER\n");
  const std::string out = scratch_.path("out.pdb");
  // 90 degrees about z (x -> y, y -> -x), then a shift.
  const kvl::Mat3 rotation = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const kvl::Vec3 shift = {100, 0, -1};
  ASSERT_EQ(kvl::wrpdb3(in, out, rotation, shift), 0) << cap.text();
  const auto lines = lines_of(mask_dates(slurp(out)));
  // The new HEADER and EXPDTA lines go in front, and the input's own EXPDTA is kept after them. On
  // atom lines the text behind the coordinates is carried over, and trailing blanks are dropped,
  // as on the REMARK line.
  const std::vector<std::string> expected = {
      "HEADER    THEORETICAL MODEL                       DD-MMM-YY",
      "EXPDTA    THEORETICAL MODEL, KORVANEL 9.22 YYYY/MM/DD hh:mm:ss",
      "EXPDTA    X-RAY DIFFRACTION",
      "REMARK   1 KEPT",
      "ATOM      1  CA  ALA A   1      98.000   1.000   2.000  1.00 10.00           C",
      "HETATM    2  O   HOH A   2      98.000   1.000   2.000",  // numbers without a point
      "ATOM      3  CA  GLY A   3     120.000  10.000  29.500",
      "TER",
  };
  EXPECT_EQ(lines, expected);
  // An input's own HEADER record comes first, once.
  const std::string headed = write("headed.pdb", "REMARK   1 KEPT\nHEADER    HYDROLASE\n" + slurp(in));
  ASSERT_EQ(kvl::wrpdb3(headed, out, rotation, shift), 0) << cap.text();
  const auto copied = lines_of(mask_dates(slurp(out)));
  ASSERT_GE(copied.size(), 3u);
  EXPECT_EQ(copied[0], "HEADER    HYDROLASE");
  EXPECT_EQ(copied[1], "EXPDTA    THEORETICAL MODEL, KORVANEL 9.22 YYYY/MM/DD hh:mm:ss");
  EXPECT_EQ(copied[2], "REMARK   1 KEPT");
  EXPECT_EQ(std::count_if(copied.begin(), copied.end(), [](const std::string &l) { return l.rfind("HEADER", 0) == 0; }),
            1);
}

TEST_F(PdbWriter, FilesStartWithAHeaderRecord) {
  // Readers such as DSSP take no PDB file without a HEADER record first.
  const auto first = written();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(mask_dates(first[0]), "HEADER    THEORETICAL MODEL                       DD-MMM-YY");
  // The date fills columns 51 to 59, so the line ends right after it.
  EXPECT_EQ(first[0].size(), 59u);
  EXPECT_EQ(first[1].rfind("EXPDTA    THEORETICAL MODEL, KORVANEL", 0), 0u);
}

TEST_F(PdbWriter, CopyRefusesCoordinatesMovedBeyondTheColumns) {
  const std::string in = write("near.pdb", "ATOM      1  CA  ALA A   1       1.000   2.000   3.000\n");
  const std::string out = scratch_.path("far.pdb");
  const kvl::Mat3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The input itself fits; the shift takes x from 1.000 to 100001.000, ten characters. The check
  // therefore has to look at the moved coordinates, and before the output file is created.
  EXPECT_NE(kvl::wrpdb3(in, out, identity, {100000, 0, 0}), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(cap.contains("Cannot write " + out + " in PDB format")) << cap.text();
}

TEST_F(PdbWriter, CopyRefusesUnreadableCoordinatesAndWritesNothing) {
  // Only y is malformed, so all three fields have to be parsed before the line counts as readable.
  // The missing input file further down must also give a nonzero status.
  const std::string in = write("bad.pdb", "ATOM      1  CA  ALA A   1       1.000   x.000   3.000\n");
  const std::string out = scratch_.path("never.pdb");
  const kvl::Mat3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_NE(kvl::wrpdb3(in, out, identity, {0, 0, 0}), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(cap.contains("wrpdb3")) << cap.text();
  EXPECT_NE(kvl::wrpdb3(scratch_.path("missing.pdb"), out, identity, {0, 0, 0}), 0);
}

}  // namespace
}  // namespace kvltest
