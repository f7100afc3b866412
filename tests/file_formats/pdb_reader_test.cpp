// The PDB reader and the atom store on small fixtures: residue ranges,
// segments, residue types, the atom filter, header records and failures.
#include "file_formats/pdb_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/text.h"
#include "structure_files/coord_fixture.h"

namespace kvltest {
namespace {

// One ATOM or HETATM record in the PDB columns.
std::string atom_line(const char *record, const char *name, const char *resname, char chain, const char *resnum,
                      double x = 1.0, double y = 2.0, double z = 3.0, char alt = ' ', const char *element = "",
                      double occ = 1.0, double biso = 10.0) {
  // The format sets the PDB columns: name in 13-16, alternate location 17, residue name 18-20,
  // chain 22, number 23-27, coordinates from 31, occupancy 55-60, B value 61-66 and element 77-78.
  // The number must be five characters with the insertion code last, or all that follows shifts.
  // The serial number is always 1.
  return kvl::sformat("%-6s%5d %-4s%c%-3s %c%5s   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n", record, 1, name, alt,
                      resname, chain, resnum, x, y, z, occ, biso, element);
}

// Residues of two atoms (N, CA): chain A 1-5, chain B 1-3.
std::string two_chains() {
  std::string text;
  for (char chain : {'A', 'B'})
    for (int r = 1; r <= (chain == 'A' ? 5 : 3); ++r) {
      // The blank after the four digits is the insertion code column. The atom line needs all five
      // characters.
      const std::string num = kvl::sformat("%4d ", r);
      text += atom_line("ATOM", " N  ", "ALA", chain, num.c_str());
      text += atom_line("ATOM", " CA ", "ALA", chain, num.c_str());
    }
  return text + "END\n";
}

using PdbReader = CoordTest;

// A chain of "@" with FIRST is the first chain of the file, and an id with no chain is not bound
// to one. "+3:" counts residues from the start, so "+0:" selects nothing. With "3:@" to "2:@" the
// end is looked for after the start: residue 2 of chain A is already past, so the range runs from
// 3:A to 2:B, which is five residues.
TEST_F(PdbReader, ResidueRanges) {
  const std::string path = write("ranges.pdb", two_chains());
  struct range_case {
    const char *first, *last;
    int status, residues;
    const char *first_id, *last_id;  // "number:chain" of the first and last residue read
  } cases[] = {
      {"FIRST:@", "END:", 0, 8, "1:A", "3:B"},   {"FIRST:@", "+3:", 0, 3, "1:A", "3:A"},
      {"FIRST:@", "+0:", 4, 0, "", ""},          {"FIRST:@", "LAST:", 0, 8, "1:A", "3:B"},
      {"FIRST:A", "LAST:A", 0, 5, "1:A", "5:A"}, {"2:A", "4:A", 0, 3, "2:A", "4:A"},
      {"2:B", "END:", 0, 2, "2:B", "3:B"},       {"FIRST:B", "LAST:B", 0, 3, "1:B", "3:B"},
      {"3:@", "2:@", 0, 5, "3:A", "2:B"},        {"9:A", "END:", 4, 0, "", ""},
      {"first:@", "last:", 0, 8, "1:A", "3:B"},  {"FIRST:@", "LAST:@", 0, 5, "1:A", "5:A"},
  };
  for (const range_case &c : cases) {
    auto m = kvl::new_model();
    // The log is emptied for each range, so that message 303 of one empty range cannot stand in
    // for the next.
    cap.lines.clear();
    const int status = read(path, c.first, c.last, "PDB", m.get());
    EXPECT_EQ(status, c.status) << c.first << " " << c.last;
    EXPECT_EQ(m->seq.nres, c.residues) << c.first << " " << c.last;
    EXPECT_EQ(m->cd.natm, 2 * c.residues) << c.first << " " << c.last;
    if (c.status == 4) {
      EXPECT_TRUE(logged(303)) << cap.text();
      EXPECT_TRUE(cap.contains("rdpdb")) << cap.text();
      // An empty range has no first or last residue, so the id checks below would have nothing to
      // look at.
      continue;
    }
    // Joins the residue number and the chain of its segment. The chain is looked up through the
    // segment that holds the residue, which also checks that the segment bounds fit the range that
    // was read.
    const auto id = [&](int r) {
      const int s = kvl::chain_of_residue(m->seq, r);
      return std::string(kvl::trim_blanks(m->cd.resnum(r).view())) + ":" + std::string(m->seq.segid(s).trimmed());
    };
    EXPECT_EQ(id(1), c.first_id) << c.first << " " << c.last;
    EXPECT_EQ(id(m->seq.nres), c.last_id) << c.first << " " << c.last;
  }
}

TEST_F(PdbReader, SegmentsFollowChainsAndTerBeforeAnAtomRecord) {
  io->read_hetatm = true;
  const std::string text =
      atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") + atom_line("ATOM", " CA ", "GLY", 'A', "   2 ") + "TER\n" +
      atom_line("ATOM", " CA ", "ALA", 'A', "   3 ") + "TER\n" + atom_line("HETATM", " C1 ", "NAG", 'A', " 401 ") +
      atom_line("ATOM", " CA ", "SER", 'B', "   1 ");
  ASSERT_EQ(read_text("ter.pdb", text), 0) << cap.text();
  // Five residues fall into segments 1-2, 3-4 and 5. The first TER splits chain A because an ATOM
  // record follows it, the second does not because a HETATM follows, and the change to chain B
  // starts the third segment without any TER.
  ASSERT_EQ(mdl->seq.nseg, 3);
  EXPECT_EQ(mdl->seq.iress1(1), 1);
  EXPECT_EQ(mdl->seq.iress2(1), 2);
  EXPECT_EQ(mdl->seq.iress1(2), 3);
  EXPECT_EQ(mdl->seq.iress2(2), 4);  // the HETATM after TER stays in the segment
  EXPECT_EQ(mdl->seq.iress1(3), 5);
  EXPECT_EQ(segid(1), "A");
  EXPECT_EQ(segid(2), "A");
  EXPECT_EQ(segid(3), "B");
  EXPECT_TRUE(logged(387)) << cap.text();  // chain id A twice
}

TEST_F(PdbReader, ResiduesChangeWithNumberNameOrChain) {
  const std::string text =
      atom_line("ATOM", " N  ", "ALA", 'A', "  52 ") + atom_line("ATOM", " CA ", "ALA", 'A', "  52 ") +
      atom_line("ATOM", " N  ", "GLY", 'A', "  52 ") + atom_line("ATOM", " N  ", "GLY", 'A', "  52A") +
      atom_line("ATOM", " N  ", "GLY", 'B', "  52A");
  ASSERT_EQ(read_text("names.pdb", text), 0);
  // One number, 52, covers four residues: ALA 52, GLY 52 after the change of name, GLY 52A after
  // the change of insertion code, and 52A of chain B after the change of chain.
  ASSERT_EQ(mdl->seq.nres, 4);
  // The first residue has two atoms, so the second one begins at atom 3.
  EXPECT_EQ(mdl->cd.iatmr1(2), 3);
  EXPECT_EQ(mdl->cd.resnum(3).view(), "  52A");
  EXPECT_EQ(mdl->seq.irestyp(2), kvl::restyp_from_pdbnam(*libs, "GLY"));
  EXPECT_TRUE(logged(469)) << cap.text();  // 52:A twice
}

TEST_F(PdbReader, ResidueTypesFromNamesRecordsAndTheBlkList) {
  io->read_hetatm = true;
  // Reading can add residue types to the libraries, so the count is taken before the read and the
  // end of the test checks the difference and not a fixed total.
  const int before = libs->nrestyp;
  const std::string text =
      "REMARK   6 KORVANEL BLK RESIDUE    2:A\n" + atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") +
      atom_line("ATOM", " CA ", "ALA", 'A', "   2 ") + atom_line("HETATM", " C1 ", "XYZ", 'A', "   3 ") +
      atom_line("HETATM", " C1 ", "XYZ", 'A', "   4 ") + atom_line("HETATM", " CA ", "GLY", 'A', "   5 ") +
      atom_line("ATOM", " N  ", "SER", 'A', "   6 ") + atom_line("HETATM", " CA ", "SER", 'A', "   6 ");
  ASSERT_EQ(read_text("types.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nres, 6);
  // The one-letter code tells the outcome of each rule: a standard letter where the name was
  // accepted, and "." where the residue became a block type.
  const auto code = [&](int r) { return kvl::code_from_restyp(*libs, mdl->seq.irestyp(r)); };
  EXPECT_EQ(code(1), 'A');
  EXPECT_EQ(code(2), '.');  // listed as BLK
  EXPECT_TRUE(logged(403));
  EXPECT_EQ(code(3), '.');                              // no type of that name: one new type ...
  EXPECT_EQ(mdl->seq.irestyp(4), mdl->seq.irestyp(3));  // ... used again
  EXPECT_TRUE(logged(459));
  EXPECT_EQ(kvl::restyp_is_hetatm(*libs, mdl->seq.irestyp(3)), true);
  EXPECT_EQ(code(5), '.');  // HETATM named like a standard residue
  EXPECT_TRUE(logged(478));
  EXPECT_EQ(code(6), 'S');  // mixed records: ATOM wins
  EXPECT_TRUE(logged(476));
  EXPECT_EQ(libs->nrestyp, before + 3);  // block types of ALA, XYZ and HETATM GLY
}

TEST_F(PdbReader, ModifiedResiduesConvertUnlessSwitchedOff) {
  const std::string text = atom_line("HETATM", " N  ", "MSE", 'A', "   1 ", 1, 2, 3, ' ', " N") +
                           atom_line("HETATM", "SE  ", "MSE", 'A', "   1 ", 1, 2, 3, ' ', "SE") +
                           atom_line("ATOM", " OE ", "GLU", 'A', "   2 ") +
                           atom_line("HETATM", " SG ", "MEX", 'A', "   3 ");
  ASSERT_EQ(read_text("mse.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->seq.nres, 3);
  // The four atoms are N and SE of MSE, OE of GLU and SG of MEX. Converting MSE changes three
  // things together: the residue type, the atom name SE to SD, and the element to S. They have to
  // stay in step, or the atom would not match its methionine.
  EXPECT_EQ(mdl->seq.irestyp(1), kvl::restyp_from_pdbnam(*libs, "MET"));
  EXPECT_EQ(atom(2), "SD");
  EXPECT_EQ(mdl->cd.element(2).view(), "S ");
  EXPECT_EQ(atom(3), "OE1");
  EXPECT_EQ(mdl->seq.irestyp(3), kvl::restyp_from_pdbnam(*libs, "CYS"));
  // Message 476 is the one for residues of mixed ATOM and HETATM records. A converted residue must
  // not set it off.
  EXPECT_FALSE(logged(476));

  io->convert_modified = false;
  ASSERT_EQ(read_text("mse.pdb", text), 0);
  // With the conversion off, MSE and MEX are ordinary HETATM groups, and this test has not asked
  // for those. GLU alone is left, and its OE is still renamed to OE1, so that renaming does not
  // depend on the switch.
  EXPECT_EQ(mdl->seq.nres, 1);  // the HETATM groups are dropped
  EXPECT_EQ(atom(1), "OE1");
}

// A read that takes modified residues as their parents says so in one line,
// with the residues of the range it read.
TEST_F(PdbReader, ModifiedResiduesReadAsTheirParentsAreCountedInOneLine) {
  // MSE stands at residues 1, 3 and 5 and MEX at 4, with an unmodified ALA at 2. MSE 1 has two
  // atoms, so a count of atoms instead of residues would give 4 and not 3.
  const std::string pdb = atom_line("HETATM", " N  ", "MSE", 'A', "   1 ", 1, 2, 3, ' ', " N") +
                          atom_line("HETATM", "SE  ", "MSE", 'A', "   1 ", 1, 2, 4, ' ', "SE") +
                          atom_line("ATOM", " N  ", "ALA", 'A', "   2 ", 2, 2, 3) +
                          atom_line("HETATM", " N  ", "MSE", 'A', "   3 ", 3, 2, 3, ' ', " N") +
                          atom_line("HETATM", " SG ", "MEX", 'A', "   4 ", 4, 2, 3) +
                          atom_line("HETATM", " N  ", "MSE", 'A', "   5 ", 5, 2, 3, ' ', " N");
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\nHETATM 1 N MSE A 1 1.000 2.000 3.000\nHETATM 2 SE MSE A 1 2.000 2.000 3.000\n"
      "ATOM 3 N ALA A 2 3.000 2.000 3.000\n";
  struct row {
    const char *file;
    const std::string *text;
    const char *first, *last;
    bool convert;
    const char *said;  // nullptr: nothing said
  };
  // The range decides the counts: 2:A to 4:A leaves MSE 3 and MEX 4. That MSE has only an N here,
  // so the words about SE belong to the kind of residue and not to an atom that was found. A text
  // from ": " to " (" requires that nothing else is in the list.
  const row rows[] = {
      {"m.pdb", &pdb, "FIRST:@", "END:", true, "3 MSE read as MET (atom SE as SD, element S), 1 MEX read as CYS"},
      {"m.pdb", &pdb, "2:A", "4:A", true, "1 MSE read as MET (atom SE as SD, element S), 1 MEX read as CYS"},
      {"m.pdb", &pdb, "FIRST:@", "2:A", true, ": 1 MSE read as MET (atom SE as SD, element S) ("},
      {"m.pdb", &pdb, "FIRST:@", "END:", false, nullptr},
      {"m.cif", &cif, "FIRST:@", "END:", true, ": 1 MSE read as MET (atom SE as SD, element S) ("},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(std::string(c.file) + " " + c.first + " " + c.last);
    io->convert_modified = c.convert;
    cap.lines.clear();
    ASSERT_EQ(read_text(c.file, *c.text, c.first, c.last), 0) << cap.text();
    int lines = 0;
    // Each line of the log with " read as " adds one, so both a missing line and a second one are
    // caught.
    for (const std::string &l : cap.lines) lines += l.find(" read as ") != std::string::npos;
    EXPECT_EQ(lines, c.said ? 1 : 0) << cap.text();
    if (c.said) {
      EXPECT_TRUE(cap.contains(c.said)) << cap.text();
      EXPECT_TRUE(cap.contains(c.file)) << cap.text();
    }
  }
}

TEST_F(PdbReader, FilterKeepsTheFirstAlternateLocationAndDropsHydrogens) {
  // The x of each atom is its place in the list, so the atoms that survive can be told by x alone.
  // Most of the lines stand for one rule of the filter, and the two waters at the end are dropped
  // because nothing here asks for water.
  const std::string text = atom_line("ATOM", " N  ", "SER", 'A', "   1 ", 1, 1, 1, 'A') +
                           atom_line("ATOM", " N  ", "SER", 'A', "   1 ", 2, 2, 2, 'B') +
                           atom_line("ATOM", " CA ", "SER", 'A', "   1 ", 3, 3, 3, ' ') +
                           atom_line("ATOM", " OG ", "SER", 'A', "   1 ", 4, 4, 4, 'B') +
                           atom_line("ATOM", " N  ", "GLY", 'A', "   2 ", 5, 5, 5, 'B') +
                           atom_line("ATOM", " CA ", "GLY", 'A', "   2 ", 6, 6, 6, 'A') +
                           atom_line("ATOM", " HA ", "GLY", 'A', "   2 ", 7, 7, 7, ' ', "H1") +
                           atom_line("ATOM", "HG  ", "GLY", 'A', "   2 ", 8, 8, 8, ' ', "HG") +
                           atom_line("ATOM", "1HB ", "GLY", 'A', "   2 ", 9, 9, 9) +
                           atom_line("ATOM", " C  ", "GLY", 'A', "   2 ", 10, 10, 10, ' ', "C5") +
                           atom_line("HETATM", " O  ", "HOH", 'A', " 101 ") +
                           atom_line("ATOM", " O  ", "WAT", 'A', " 102 ");
  ASSERT_EQ(read_text("alt.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 5);
  // The location is chosen for each residue by itself. SER meets A first, so N of B (2) and OG of
  // B (4) go and the unlabelled CA (3) stays. GLY meets B first, so N of B (5) stays and CA of A
  // (6) goes. HA (7) and 1HB (9) are hydrogens, which leaves 1, 3, 5, 8 and 10.
  const float xs[] = {1, 3, 5, 8, 10};
  for (int a = 1; a <= 5; ++a) EXPECT_EQ(mdl->cd.x(a), xs[a - 1]) << a;
  EXPECT_EQ(atom(4), "HG");                    // element HG: mercury, not hydrogen
  EXPECT_EQ(mdl->cd.element(5).view(), "C ");  // a digit blanks the element column: C from the name
  EXPECT_EQ(mdl->seq.nres, 2);
}

TEST_F(PdbReader, OneAtomPerNameWhereLocationsAreGiven) {
  // ARG A27 of Biopython's disordered.pdb: CZ without a location, then CZ
  // of location B; NH1 and NH2 of A and B. One CZ, and the NH atoms of the
  // location first met (A).
  std::string text;
  const struct {
    const char *name;
    char alt;
    double x;
  } atoms[] = {{" NE ", ' ', 1}, {" CZ ", ' ', 2}, {" CZ ", 'B', 3}, {" NH1", 'A', 4},
               {" NH1", 'B', 5}, {" NH2", 'A', 6}, {" NH2", 'B', 7}, {" CZ ", ' ', 8}};
  for (const auto &a : atoms) text += atom_line("ATOM", a.name, "ARG", 'A', "  27 ", a.x, 0, 0, a.alt);
  // A located atom first: the same name without a location is that atom too.
  text +=
      atom_line("ATOM", " OG ", "SER", 'A', "  28 ", 9, 0, 0, 'A') + atom_line("ATOM", " OG ", "SER", 'A', "  28 ", 10);
  ASSERT_EQ(read_text("cz.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 6);
  // CZ without a location (2) comes first, so CZ of B (3) is the same atom again and is dropped.
  // NH1 and NH2 stay as A (4 and 6). The second unlabelled CZ (8) is kept next to the first. In
  // SER, OG of A (9) stays and the unlabelled OG (10) goes.
  const float xs[] = {1, 2, 4, 6, 8, 9};
  for (int a = 1; a <= 6; ++a) EXPECT_EQ(mdl->cd.x(a), xs[a - 1]) << a;
  // Two atoms of one name, neither located, stay as they were read.
  EXPECT_EQ(atom(5), "CZ");
  ASSERT_EQ(read(kCoordData + "disordered.pdb"), 0) << cap.text();
  for (int r = 1; r <= mdl->seq.nres; ++r) {
    std::vector<std::string> names;
    // A residue ends one atom before the next one begins. The last residue has no next one, so its
    // end is the number of atoms.
    const int last = r < mdl->seq.nres ? mdl->cd.iatmr1(r + 1) - 1 : mdl->cd.natm;
    for (int a = mdl->cd.iatmr1(r); a <= last; ++a) names.push_back(atom(a));
    // Sorting puts equal names next to each other, which is all adjacent_find can see. Finding
    // none means that no atom name occurs twice within the residue.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "residue " << resnum(r);
  }
}

TEST_F(PdbReader, HydrogensAreAtomsOfElementH) {
  // Without element columns, metals named like hydrogens (HG, HO, HF, HE)
  // are read with their elements: an ion named as its residue, two letters
  // from column 13 in a residue that is no standard one.
  io->read_hetatm = true;
  std::string text = "HETATM    1 HG    HG X   1      -1.000   2.000   3.000  1.00 10.00\n" +
                     atom_line("ATOM", " N  ", "ALA", 'A', "   2 ");
  ASSERT_EQ(read_text("hg.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 2);
  EXPECT_EQ(atom(1), "HG");
  EXPECT_EQ(mdl->cd.element(1).view(), "HG");
  EXPECT_EQ(mdl->cd.x(1), -1.0f);
  // Neither atom is a hydrogen, so there must be no line about hydrogens at all, not even one with
  // a count of zero.
  EXPECT_FALSE(cap.contains("hydrogen")) << cap.text();

  // A null element means that the atom is taken for a hydrogen and left out. The five atoms that
  // are kept must stay at the front of the table, because the loop below compares atom a with case
  // a - 1.
  const struct {
    const char *record, *name, *resname, *given, *element;  // the element columns and the element read
  } cases[] = {
      {"HETATM", "HO  ", "HO", "", "HO"},     {"HETATM", "HF  ", "HF", "", "HF"},
      {"HETATM", "HE  ", "HE", "", "HE"},     {"HETATM", "HG  ", "MMC", "", "HG"},     // column 13, a ligand
      {"ATOM", " HA ", "ALA", " C", "C"},     {"ATOM", " HG ", "CYS", "", nullptr},    // the element given wins
      {"ATOM", "HE  ", "ARG", "", nullptr},   {"HETATM", " HO ", "LIG", "", nullptr},  // a standard residue
      {"ATOM", "1HG ", "ILE", "", nullptr},   {"ATOM", " HA ", "ALA", "1H", nullptr},  // no element given
      {"ATOM", " HA ", "ALA", "XX", nullptr}, {"ATOM", " CA ", "ALA", " H", nullptr},
  };
  text.clear();
  int number = 0;
  for (const auto &c : cases) {
    const std::string num = kvl::sformat("%4d ", ++number);
    text += atom_line(c.record, c.name, c.resname, 'A', num.c_str(), number, 0, 0, ' ', c.given);
  }
  cap.lines.clear();
  ASSERT_EQ(read_text("metals.pdb", text), 0) << cap.text();
  // Twelve cases give five atoms and seven hydrogens. The column of the name matters: "HG  " from
  // column 13 in the ligand MMC is mercury, while " HO " from column 14 in LIG is a hydrogen. A
  // valid element overrides the name both ways, so HA given as C stays and CA given as H goes.
  ASSERT_EQ(mdl->cd.natm, 5);
  for (int a = 1; a <= 5; ++a) {
    EXPECT_EQ(mdl->cd.element(a).trimmed(), cases[a - 1].element) << cases[a - 1].name << cases[a - 1].resname;
    EXPECT_EQ(mdl->cd.x(a), static_cast<float>(a)) << cases[a - 1].name << cases[a - 1].resname;
  }
  EXPECT_TRUE(cap.contains("7 hydrogen atoms of")) << cap.text();
}

TEST_F(PdbReader, HydrogensLeftOutAreCountedFromTheFirstLine) {
  const std::string h1 = atom_line("ATOM", " H1 ", "ALA", 'A', "   1 "),
                    h2 = atom_line("ATOM", " H2 ", "ALA", 'A', "   1 "),
                    h3 = atom_line("ATOM", " H3 ", "ALA", 'A', "   1 "),
                    n = atom_line("ATOM", " N  ", "ALA", 'A', "   1 "),
                    hb = atom_line("ATOM", " H  ", "GLY", 'A', "   2 "),
                    cb = atom_line("ATOM", " CA ", "GLY", 'A', "   2 ");
  // A null text stands for a range that is not found: the read must then give status 4 and say
  // nothing of hydrogens.
  const struct {
    std::string text;
    const char *first, *said;
  } cases[] = {
      {h1 + h2 + h3 + n, "FIRST:@", "3 hydrogen atoms of"},
      {h1 + n, "FIRST:@", "1 hydrogen atom of"},
      {h1 + n + h2 + h3, "FIRST:@", "3 hydrogen atoms of"},
      {h1 + n + hb + cb, "FIRST:@", "2 hydrogen atoms of"},
      {h1 + n + hb + cb, "2:A", "1 hydrogen atom of"},  // a hydrogen before the range is not counted
      {h1 + n + hb + cb, "FIRST:B", nullptr},
  };
  for (const auto &c : cases) {
    cap.lines.clear();
    const int status = read_text("h.pdb", c.text, c.first);
    if (!c.said) {
      EXPECT_EQ(status, 4) << cap.text();
      EXPECT_FALSE(cap.contains("hydrogen")) << cap.text();
      continue;
    }
    ASSERT_EQ(status, 0) << c.text << cap.text();
    EXPECT_TRUE(cap.contains(c.said)) << c.text << cap.text();
    // The kept atoms are N of residue 1 and CA of residue 2. The range from 2:A leaves the CA, a
    // text without residue 2 leaves the N, and with both residues in range there are two.
    EXPECT_EQ(mdl->cd.natm, c.first[0] == '2' ? 1 : c.text.find(cb) == std::string::npos ? 1 : 2) << c.text;
  }
}

// Deuterium and tritium are hydrogens: left out unless hydrogens are read,
// from PDB records and mmCIF rows, by element or by name.
TEST_F(PdbReader, DeuteriumAndTritiumAreHydrogens) {
  const std::string pdb = atom_line("ATOM", " N  ", "ALA", 'A', "   1 ") +
                          atom_line("ATOM", " D  ", "ALA", 'A', "   1 ", 1, 2, 3, ' ', "D") +
                          atom_line("ATOM", " DA ", "ALA", 'A', "   1 ", 1, 2, 3, ' ', "") +
                          atom_line("ATOM", " T1 ", "ALA", 'A', "   1 ", 1, 2, 3, ' ', "T") +
                          atom_line("ATOM", " CA ", "ALA", 'A', "   1 ");
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
      "_atom_site.label_comp_id\n_atom_site.label_seq_id\n_atom_site.label_asym_id\n_atom_site.Cartn_x\n"
      "_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "ATOM N N ALA 1 A 1 2 3\nATOM D D ALA 1 A 1 2 3\nATOM D DA ALA 1 A 1 2 3\nATOM T T1 ALA 1 A 1 2 3\n"
      "ATOM C CA ALA 1 A 1 2 3\n";
  // The same five atoms are written in both formats and read with and without hydrogens, each time
  // into a new model. The atom counts must agree between the formats: 5 with hydrogens, 2 without.
  for (const bool hydrogens : {false, true})
    for (const auto &[name, text] : {std::pair{"dt.pdb", pdb}, std::pair{"dt.cif", cif}}) {
      io->read_hydrogen = hydrogens;
      cap.lines.clear();
      auto m = kvl::new_model();
      ASSERT_EQ(read(write(name, text), "FIRST:@", "END:", "PDB_OR_MMCIF", m.get()), 0) << name << cap.text();
      ASSERT_EQ(m->cd.natm, hydrogens ? 5 : 2) << name << hydrogens;
      if (hydrogens) {
        EXPECT_EQ(m->cd.element(2).trimmed(), "D") << name;
        // The DA atom of the PDB text has no element, so its D can come only from the name. In the
        // mmCIF text the type_symbol gives it.
        EXPECT_EQ(m->cd.element(3).trimmed(), "D") << name;
        EXPECT_EQ(m->cd.element(4).trimmed(), "T") << name;
      } else {
        EXPECT_TRUE(cap.contains("3 hydrogen atoms of")) << name << cap.text();
      }
    }
}

TEST_F(PdbReader, AtomsOfOneLocationThatShareANameAreTwoAtoms) {
  // 2A31's ILE 47: its hydrogens 1HG and 1HD of location A appear twice,
  // each followed by its B twin. Without a location beside one with, or
  // with another location, a name is one atom.
  io->read_hydrogen = true;
  // The x of an atom is its place in this list. The order matters, since whether an atom is kept
  // depends on which names and locations came before it in the residue.
  const struct {
    const char *name;
    char alt;
  } atoms[] = {{" N  ", 'A'}, {" N  ", 'B'}, {"1HG ", 'A'}, {"1HG ", 'B'}, {"1HG ", 'A'}, {"1HG ", 'B'},
               {"1HD ", 'A'}, {"1HD ", 'B'}, {"1HD ", 'A'}, {"1HD ", 'B'}, {"1HD ", 'A'}, {"1HD ", 'B'},
               {" CB ", ' '}, {" CB ", 'A'}, {" CG ", 'A'}, {" CG ", ' '}, {" CD ", 'B'}};
  std::string text;
  int x = 0;
  for (const auto &a : atoms) text += atom_line("ATOM", a.name, "ILE", 'A', "  47 ", ++x, 0, 0, a.alt);
  ASSERT_EQ(read_text("ile.pdb", text), 0) << cap.text();
  // A is the location first met, so every B atom goes (2, 4, 6, 8, 10, 12 and 17). The repeated A
  // hydrogens 3 and 5, and 7, 9 and 11, all stay. Of the pairs with and without a location the
  // first one wins: CB 13 over 14 and CG 15 over 16.
  const float xs[] = {1, 3, 5, 7, 9, 11, 13, 15};
  ASSERT_EQ(mdl->cd.natm, 8);
  for (int a = 1; a <= 8; ++a) EXPECT_EQ(mdl->cd.x(a), xs[a - 1]) << a;
  // As the file's whole chain: 3,241 atoms with hydrogens, waters and HETATM
  // residues, as gemmi reads its first locations.
  io->read_hetatm = io->read_water = true;
  ASSERT_EQ(read(kStructureSet + "2A31_A.pdb.gz"), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 3241);
}

TEST_F(PdbReader, ElementsComeFromNamesWhereTheFileGivesNone) {
  // Waters, HETATM groups and hydrogens are all read here so that no case is filtered out. The
  // atoms then match the table one to one, which the count below confirms.
  io->read_hetatm = io->read_water = io->read_hydrogen = true;
  const struct {
    const char *record, *name, *resname, *element, *expected;
  } cases[] = {
      {"ATOM", " CA ", "ILE", "1C", "C "},  // other text in the element columns
      {"ATOM", " CA ", "ALA", "", "C "},     {"ATOM", " N  ", "ALA", "XX", "N "}, {"ATOM", "HG11", "VAL", "", "H "},
      {"ATOM", "1HB ", "SER", "", "H "},     {"ATOM", "CA  ", "GLY", "", "C "},  // a standard residue: its first letter
      {"ATOM", " SD ", "MET", " S", "S "},   {"HETATM", "CA  ", " CA", "", "CA"},  // an ion named as its residue
      {"HETATM", "FE  ", "HEM", "", "FE"},   {"HETATM", " C1 ", "NAG", "", "C "}, {"HETATM", "CL1 ", "LIG", "", "CL"},
      {"HETATM", "ZN  ", " ZN", "Zn", "Zn"},                                       // an element the file gives is kept
      {"HETATM", " O  ", "HOH", "", "O "},   {"HETATM", " XQ ", "LIG", "", "  "},  // no element
  };
  std::string text;
  int number = 0;
  for (const auto &c : cases) {
    const std::string num = kvl::sformat("%4d ", ++number);
    text += atom_line(c.record, c.name, c.resname, 'A', num.c_str(), 1, 2, 3, ' ', c.element);
  }
  ASSERT_EQ(read_text("elements.pdb", text), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, number);
  // The whole two-character field is compared: a one-letter element is followed by a blank, and an
  // atom with no element holds two blanks. "Zn" from the file keeps its lower-case letter, whereas
  // names that give the element yield "ZN" or "FE" style capitals.
  for (int a = 1; a <= number; ++a)
    EXPECT_EQ(mdl->cd.element(a).view(), cases[a - 1].expected) << cases[a - 1].name << cases[a - 1].resname;
  // 1TRN_A holds other text in columns 77-80 of 869 of its 1,691 atoms.
  ASSERT_EQ(read(kCoordData + "1TRN_A.pdb.gz"), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 1691);
  // In this chain each element is the first letter of the atom name, so text from the element
  // columns that got through would show as a mismatch.
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    const std::string name = atom(a);
    EXPECT_EQ(mdl->cd.element(a).trimmed(), name.substr(0, 1)) << a << " " << name;
  }
}

TEST_F(PdbReader, NumericFieldsAndUndefinedCoordinates) {
  std::string line = atom_line("ATOM", " CA ", "ALA", 'A', "   1 ");
  // Overwrites x, y and z, which begin at columns 31, 39 and 47. The fields hold a number without
  // a point, one with an exponent and a negative zero; 12345 has to be read as written, with no
  // decimals assumed.
  line.replace(30, 24, "   12345 -1.5e1   -0.00");
  // Occupancy and B value, from columns 55 and 61, are written without a point and with blanks
  // after them. They must give 100 and 25.
  line.replace(54, 12, "  100  25   ");
  std::string second = atom_line("ATOM", " CA ", "ALA", 'A', "   2 ", 9999.0, 1, 1);
  ASSERT_EQ(read_text("num.pdb", line + second), 0) << cap.text();
  EXPECT_FLOAT_EQ(mdl->cd.x(1), 12345.0f);
  EXPECT_FLOAT_EQ(mdl->cd.y(1), -15.0f);
  EXPECT_FLOAT_EQ(mdl->cd.z(1), 0.0f);
  EXPECT_FLOAT_EQ(mdl->cd.occ(1), 100.0f);
  EXPECT_FLOAT_EQ(mdl->cd.biso(1), 25.0f);
  // The atom whose x is 9999 is stored like the other one; the log tells of it, but the read goes
  // on.
  EXPECT_EQ(mdl->cd.natm, 2);
  EXPECT_TRUE(logged(301));
  EXPECT_TRUE(logged(302));  // CA, then CA again
}

// Every form a field may take reads as the correctly rounded decimal does.
TEST(PdbFixedReal, ValuesAreTheCorrectlyRoundedDecimal) {
  struct Case {
    const char *field;
    bool ok;
    float expected;
  } cases[] = {
      {"  -12.345", true, -12.345f},
      {"-.5", true, -0.5f},
      {"5.", true, 5.0f},
      {"12345", true, 12345.0f},
      {"  10", true, 10.0f},
      {"7  1.0", false, 0},
      {"- 1.5", false, 0},
      {" 1.5e1", true, 15.0f},
      {"1.0D-1", true, 0.1f},
      {"+1.5", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
      {"1-2.0", false, 0},
      {"   ", true, 0.0f},
      {"12345678901234567.5", true, 1.2345679e16f},
      {"123456789.012345", true, 123456789.012345f},
      {"0000000000000001.5", true, 1.5f},
      {"99999999999999999999.5", true, 1e20f},
      {"  1.5   ", true, 1.5f},
      {"-7", true, -7.0f},
      {"1.5-", false, 0},
      {"1.5x", false, 0},
      {"-1.5 .", false, 0},
  };
  for (const Case &c : cases) {
    float value = -1;
    EXPECT_EQ(kvl::read_fixed_real(c.field, value), c.ok) << c.field;
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.expected) << c.field;
    }
  }
  float zero = 1;
  ASSERT_TRUE(kvl::read_fixed_real("  -0.000", zero));
  // Minus zero equals zero in a comparison, so only the sign bit can show that the "-" was kept.
  EXPECT_TRUE(std::signbit(zero));
  // Random fields of up to 15 digits, against the C library's parse.
  std::mt19937_64 random(7);
  for (int k = 0; k < 20000; ++k) {
    const int digits = 1 + static_cast<int>(random() % 15);
    std::string text;
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    // Three fields in four get a point, at any place from before the first digit to after the
    // last. There is at least one digit, so a lone "." or "-", which would be refused, cannot come
    // up.
    if (random() % 4 != 0) text.insert(random() % (text.size() + 1), ".");  // a point or none
    if (random() % 2) text.insert(0, "-");
    float value = 0;
    ASSERT_TRUE(kvl::read_fixed_real(text, value)) << text;
    // Up to 15 digits make a whole number that a double holds exactly. The comparison has no
    // tolerance, unlike the table above, so the reader must give the same float as strtod and a
    // cast.
    EXPECT_EQ(value, static_cast<float>(std::strtod(text.c_str(), nullptr))) << text;
  }
}

// Every byte of the text columns (13-27) is looked at: a control byte, 0x7f
// or a byte that is not UTF-8 text is refused at its column; printable text
// and UTF-8 characters are read.
TEST_F(PdbReader, EveryTextColumnIsChecked) {
  const std::string plain = atom_line("ATOM", " CA ", "ALA", 'A', "   1 ");
  struct Case {
    const char *bytes;
    const char *said;  // nullptr: read
  } cases[] = {
      {"\x01", "a control byte (0x01)"},
      {"\x1f", "a control byte (0x1f)"},
      {"\x7f", "a control byte (0x7f)"},
      {"\x80", "a byte that is not UTF-8 text (0x80)"},
      {"\xff", "a byte that is not UTF-8 text (0xff)"},
  };
  // Columns count from 1 as in the PDB format, so column - 1 is the place in the string. Each bad
  // byte replaces exactly one character, which leaves the other fields where they were.
  for (size_t column = 13; column <= 27; ++column) {
    if (column == 21) continue;  // no field of the record
    for (const Case &c : cases) {
      std::string line = plain;
      line[column - 1] = c.bytes[0];
      cap.lines.clear();
      auto m = kvl::new_model();
      const int status = read(write("bytes.pdb", line), "FIRST:@", "END:", "PDB", m.get());
      EXPECT_NE(status, 0) << column << " " << c.said;
      // The message must give both the kind of byte and its column, so a refusal for some other
      // reason, or at a neighbouring column, does not pass.
      EXPECT_TRUE(cap.contains(kvl::sformat("%s at column %zu", c.said, column)))
          << column << " " << c.said << cap.text();
    }
  }
  // Printable text throughout, and a UTF-8 character in the atom name.
  std::string line = plain;
  // The tildes and the odd name cover columns 13-17 (name and location), 21-22 (the blank and the
  // chain) and 27 (the insertion code). The tilde is the last printable ASCII character, right
  // below the refused 0x7f.
  line.replace(12, 5, "~C!A~");
  line.replace(20, 2, "~~");
  line.replace(26, 1, "~");
  std::string named = plain;
  // The accented letter takes two bytes, so the four bytes fill the four columns of the name
  // exactly and the fields after it do not move.
  named.replace(12, 4, "C\xc3\xa9 ");
  for (const std::string &text : {line, named}) {
    cap.lines.clear();
    auto m = kvl::new_model();
    ASSERT_EQ(read(write("text.pdb", text), "FIRST:@", "END:", "PDB", m.get()), 0) << text << cap.text();
    EXPECT_EQ(m->cd.natm, 1);
  }
}

TEST_F(PdbReader, UnreadableNumberStopsTheRead) {
  std::string bad = atom_line("ATOM", " CA ", "ALA", 'A', "   2 ");
  // Column 39 is where y starts. The eight characters replace the field at full width, so y is the
  // one field that is wrong.
  bad.replace(38, 8, "   1,5x ");
  const std::string text =
      atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") + bad + atom_line("ATOM", " CA ", "ALA", 'A', "   3 ");
  // The atom before the bad line is well formed and was met first, yet it must not be left in the
  // model either.
  EXPECT_NE(read_text("bad.pdb", text), 0);
  EXPECT_TRUE(logged(702)) << cap.text();
  EXPECT_TRUE(cap.contains("bad.pdb"));
  // The refused read leaves the model as it was.
  EXPECT_EQ(mdl->cd.natm, 0);
}

// Each number field holds the number written in it, a point or not; a
// blank between its characters is refused by file, line and column.
TEST_F(PdbReader, NumberFieldsAreTheNumbersWritten) {
  struct Case {
    size_t column;  // 1-based first column of the field
    const char *field;
    float expected;  // the value read, when read
    bool ok;
  } cases[] = {
      {31, "      10", 10.0f, true}, {39, "     -10", -10.0f, true}, {55, "     1", 1.0f, true},
      {55, "     3", 3.0f, true},    {61, "    20", 20.0f, true},    {61, " 20.50", 20.5f, true},
      {31, "  7  1.0", 0, false},    {55, "7  1.0", 0, false},       {61, " 2 0  ", 0, false},
  };
  for (const Case &c : cases) {
    std::string line = atom_line("ATOM", " CA ", "ALA", 'A', "   1 ");
    // The field is written over its own columns at its own length, 8 for a coordinate and 6 for
    // occupancy or B value, so each case changes one field and moves none.
    line.replace(c.column - 1, std::strlen(c.field), c.field);
    cap.lines.clear();
    auto m = kvl::new_model();
    const std::string path = write("numbers.pdb", atom_line("ATOM", " N  ", "ALA", 'A', "   1 ") + line);
    const int status = read(path, "FIRST:@", "END:", "PDB", m.get());
    ASSERT_EQ(status == 0, c.ok) << c.field << cap.text();
    if (!c.ok) {
      // Finds the first blank after the first character that is not one, counted from 0, and
      // adding it to the first column gives the column reported. In "  7  1.0" from column 31 the
      // 7 is at 2 and the blank at 3, so the message must say 34.
      const size_t blank = std::string_view(c.field).find(' ', std::string_view(c.field).find_first_not_of(' '));
      EXPECT_TRUE(cap.contains(
          kvl::sformat("Blank inside a number; file, line, column: %s 2 %zu", path.c_str(), c.column + blank)))
          << c.field << cap.text();
      EXPECT_EQ(m->cd.natm, 0);
      continue;
    }
    const float value = c.column == 31   ? m->cd.x(2)
                        : c.column == 39 ? m->cd.y(2)
                        : c.column == 55 ? m->cd.occ(2)
                                         : m->cd.biso(2);
    EXPECT_FLOAT_EQ(value, c.expected) << c.field;
  }
}

// Residue numbers past 9999 in hybrid-36 (A000 is 10000) are read as the
// numbers they encode; a number that does not fit the five columns, and
// other text, are refused.
TEST_F(PdbReader, HybridResidueNumbersAreTheNumbersTheyEncode) {
  // Either stored or said is set: stored is the five characters kept in the model, said a part of
  // the refusal. B000 comes 36 x 36 x 36 = 46656 after A000, which gives 56656. ZZZZ is the last
  // of the capital numbers and a000 follows it at once, and both have more than five digits.
  struct Case {
    const char *resnum, *stored, *said;  // said: words of the refusal
  } cases[] = {
      {"A000 ", "10000", nullptr},
      {"A001 ", "10001", nullptr},
      {"B000 ", "56656", nullptr},
      {"9999 ", "9999 ", nullptr},
      {"ZZZZ ", nullptr, "\"ZZZZ\", is 1223055 in hybrid-36, which does not fit"},
      {"a000 ", nullptr, "\"a000\", is 1223056 in hybrid-36"},
      {"A000B", nullptr, "is 10000 in hybrid-36 with insertion code 'B'"},
      {"A0a0 ", nullptr, "\"A0a0\", is no number"},
      {"1A00 ", nullptr, "\"1A00\", is no number"},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    auto m = kvl::new_model();
    const std::string text =
        atom_line("ATOM", " N  ", "ALA", 'A', c.resnum) + atom_line("ATOM", " CA ", "ALA", 'A', c.resnum);
    const int status = read(write("h36.pdb", text), "FIRST:@", "END:", "PDB", m.get());
    if (c.stored) {
      // Five digits take up the insertion code column as well. That is why A000 can be stored as
      // "10000" while A000B, with a code to keep, is refused. A number such as 9999 keeps its
      // blank fifth column.
      ASSERT_EQ(status, 0) << c.resnum << cap.text();
      // Both atoms carry the same encoded number and must end up in one residue.
      ASSERT_EQ(m->seq.nres, 1);
      EXPECT_EQ(m->cd.resnum(1).view(), c.stored);
    } else {
      EXPECT_NE(status, 0) << c.resnum;
      EXPECT_TRUE(cap.contains(c.said)) << c.resnum << cap.text();
      EXPECT_EQ(m->cd.natm, 0);
    }
  }
}

TEST_F(PdbReader, TabsCrLfAndLongLines) {
  std::string text = atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") + atom_line("ATOM", " CA ", "GLY", 'A', "   2 ");
  ASSERT_EQ(read_text("plain.pdb", text), 0);
  // The x from the plain read is kept as the standard, so the CRLF copy is compared with what the
  // reader itself made of the same line.
  const float x2 = mdl->cd.x(2);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf.insert(crlf.find("\r\n"), std::string(30, 'x'));  // beyond column 80
  auto m = kvl::new_model();
  ASSERT_EQ(read(write("crlf.pdb", crlf), "FIRST:@", "END:", "PDB", m.get()), 0) << cap.text();
  EXPECT_EQ(m->seq.nres, 2);
  EXPECT_EQ(m->cd.x(2), x2);
  EXPECT_EQ(m->cd.element(2).view(), "C ");  // other text in columns 77-78: the element from the name

  std::string tabbed = text;
  // The seventh character is a blank of the serial number field, so the tab falls outside the
  // fields the checks look at. The read reports it and still finds both residues.
  tabbed[6] = '\t';
  ASSERT_EQ(read_text("tab.pdb", tabbed), 0);
  EXPECT_TRUE(logged(390));
  EXPECT_EQ(mdl->seq.nres, 2);
}

TEST_F(PdbReader, OnlyTheFirstModelIsRead) {
  const std::string text = "MODEL        1\n" + atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") +
                           "ENDMDL\nMODEL        2\n" + "EXPDTA    NMR\n" +
                           atom_line("ATOM", " CA ", "ALA", 'A', "   1 ") + "ENDMDL\n";
  ASSERT_EQ(read_text("models.pdb", text), 0);
  EXPECT_EQ(mdl->cd.natm, 1);
  // The EXPDTA record says NMR but stands after the first ENDMDL. The type stays structureX
  // because nothing after the first model is looked at, header records included.
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureX");
}

TEST_F(PdbReader, HeaderRecords) {
  // The expected values also show what stands for "not given": -1 for resolution and R factor,
  // -999 for the objective function and the sequence identity, and structureX for the experiment.
  struct header_case {
    std::string lines;
    float resol, rfactor, objfunc, seq_id;
    const char *prottyp;
  } cases[] = {
      {"REMARK   2 RESOLUTION.    1.70 ANGSTROMS.\n", 1.70f, -1, -999, -999, "structureX"},
      {"REMARK   2 RESOLUTION. 2.5  ANGSTROMS.\n", 2.5f, -1, -999, -999, "structureX"},
      {"REMARK   2 RESOLUTION.  NOT APPLICABLE.\n", -1, -1, -999, -999, "structureX"},
      {"REMARK   2 RESOLUTION. 2.1  ANGSTROMS.\nEXPDTA    SOLUTION NMR\n", -1, -1, -999, -999, "structureN"},
      {"EXPDTA    ELECTRON MICROSCOPY\n", -1, -1, -999, -999, "structureE"},
      {"EXPDTA    FIBER DIFFRACTION\n", -1, -1, -999, -999, "structureF"},
      {"EXPDTA    NEUTRON DIFFRACTION\n", -1, -1, -999, -999, "structureU"},
      {"EXPDTA    THEORETICAL MODEL\n", -1, -1, -999, -999, "structureM"},
      {"REMARK   3   R VALUE            (WORKING SET) : 0.215\n"
       "REMARK   3   R VALUE     (WORKING + TEST SET) : 0.300\n",
       -1, 0.215f, -999, -999, "structureX"},
      {"REMARK   3   R VALUE            (WORKING SET) : NULL\n"
       "REMARK   3   R VALUE          (WORKING SET, NO CUTOFF) : 0.190\n",
       -1, 0.190f, -999, -999, "structureX"},
      {"REMARK   6 KORVANEL OBJECTIVE FUNCTION:      1234.5678\n"
       "REMARK   6 KORVANEL BEST TEMPLATE % SEQ ID:  45.000\n",
       -1, -1, 1234.5678f, 45.0f, "structureX"},
  };
  for (const header_case &c : cases) {
    auto m = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(write("h.pdb", c.lines + atom_line("ATOM", " CA ", "ALA", 'A', "   1 ")), "r");
    // The range is stored in the model, and read_model takes it from there, so it has to be set
    // before the call.
    kvl::set_model_range("FIRST:@", "END:", *m);
    ASSERT_EQ(kvl::read_model(fh, *m, "PDB", *io, *libs), 0);
    int flag = 0;
    kvl::file_close(fh, flag);
    // The NMR case gives a resolution of 2.1 in its REMARK 2 and still must end at -1, since the
    // method rules it out.
    EXPECT_FLOAT_EQ(m->seq.resol, c.resol) << c.lines;
    // The working set value is taken before the one for working and test set together, 0.215 and
    // not 0.300. Where the working set value is NULL, the line without cutoff supplies 0.190.
    EXPECT_FLOAT_EQ(m->seq.rfactor, c.rfactor) << c.lines;
    EXPECT_FLOAT_EQ(m->objfunc, c.objfunc) << c.lines;
    EXPECT_FLOAT_EQ(m->seq_id, c.seq_id) << c.lines;
    EXPECT_EQ(m->seq.prottyp.view(), c.prottyp) << c.lines;
  }
}

TEST_F(PdbReader, CapacitiesGrowByHalves) {
  std::string text;
  for (int r = 1; r <= 21; ++r) {
    const std::string num = kvl::sformat("%4d ", r);
    for (const char *name : {" N  ", " CA ", " C  "})
      text += atom_line("ATOM", name, "GLY", r <= 2 ? 'A' : 'B', num.c_str());
  }
  // One model serves all three reads, because the growth depends on the capacities it already has.
  auto m = kvl::new_model();
  ASSERT_EQ(m->cd.maxatm, 1);
  const std::vector<std::string> lines = kvl::split_set(text, "\n");
  const auto first_lines = [&](int n) {
    std::string t;
    for (int k = 0; k < n; ++k) t += lines[static_cast<size_t>(k)] + "\n";
    return t;
  };
  ASSERT_EQ(read(write("g1.pdb", first_lines(4)), "FIRST:@", "END:", "PDB", m.get()), 0);
  // Four atoms in two residues already bring the capacities to 50 atoms and 20 residues, so small
  // files share one starting size.
  EXPECT_EQ(m->cd.maxatm, 50);
  EXPECT_EQ(m->seq.maxres, 20);
  ASSERT_EQ(read(write("g2.pdb", first_lines(51)), "FIRST:@", "END:", "PDB", m.get()), 0);
  // One atom more than 50 makes the capacity grow by half, to 75. The 51 atoms are only 17
  // residues, so the residue capacity stays at 20; residue 21 of the last read then takes it to
  // 30.
  EXPECT_EQ(m->cd.maxatm, 75);
  EXPECT_EQ(m->seq.maxres, 20);
  EXPECT_EQ(m->seq.maxseg, 4);
  ASSERT_EQ(read(write("g3.pdb", text), "FIRST:@", "END:", "PDB", m.get()), 0);
  EXPECT_EQ(m->seq.nres, 21);
  EXPECT_EQ(m->seq.maxres, 30);
}

TEST_F(PdbReader, FileFormatWordIsChecked) {
  const std::string path = write("a.pdb", atom_line("ATOM", " CA ", "ALA", 'A', "   1 "));
  // The word must be one known format: an unknown word and two formats in one string are both
  // refused, while "pdb" in small letters is accepted.
  EXPECT_NE(read(path, "FIRST:@", "END:", "XYZ"), 0);
  EXPECT_NE(read(path, "FIRST:@", "END:", "PDB MMCIF"), 0);
  EXPECT_EQ(read(path, "FIRST:@", "END:", "pdb"), 0);
  // A PDB file read as CHARMM has no atom-count line: nothing is read.
  EXPECT_EQ(read(path, "FIRST:@", "END:", "CHARMM"), 0);
  // The read as "pdb" just before had put an atom in this model. Zero atoms means that a read that
  // finds nothing still clears what was there.
  EXPECT_EQ(mdl->cd.natm, 0);
}

}  // namespace
}  // namespace kvltest
