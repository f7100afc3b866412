// The mmCIF reader: parser rules and failures, atom rows, header categories,
// file names; and the cells of the mmCIF writer.
#include "file_formats/mmcif_reader.h"

#include <cmath>
#include <cstdlib>

#include "file_formats/mmcif_cells.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "structure_files/coord_fixture.h"

namespace kvltest {
namespace {

// An _atom_site loop with the usual columns; rows are "group atom comp
// label_seq auth_seq asym alt x model".
std::string atom_site(const std::vector<std::string> &rows,
                      const std::string &columns =
                          "group_PDB label_atom_id label_comp_id label_seq_id auth_seq_id "
                          "label_asym_id label_alt_id Cartn_x Cartn_y Cartn_z "
                          "pdbx_PDB_model_num") {
  // The column words turn into key lines in the order given, so each row has to list its values in
  // that same order. Nothing here compares the two counts, which lets a test hand over a row that
  // is too short, such as "ATOM CA ALA 1" under eleven columns.
  std::string text = "loop_\n";
  for (const std::string &c : kvl::split_words(columns)) text += "_atom_site." + c + "\n";
  for (const std::string &r : rows) text += r + "\n";
  return text;
}

using MmcifReader = CoordTest;

// Every case must end with status 1 and FileFormatError, and must log its own message. A message
// is matched as a part of the log, so most of them end just before the file name, which is checked
// apart from it.
TEST_F(MmcifReader, ParserFailuresAreFileFormatErrorsWithTheirTexts) {
  // One complete atom row. It follows the faulty header lines of the quote and duplicate-key
  // cases, so that the header line is the sole thing wrong with those files.
  const std::string atoms = atom_site({"ATOM N ALA 1 1 A . 1.0 2.0 3.0 1"});
  struct failure_case {
    std::string text;
    const char *label, *message;
  } cases[] = {
      {"data_x\n_exptl.method \"X-RAY\n" + atoms, "mmcif_read_line", "Double-quoted string not terminated in "},
      {"data_x\n_exptl.method 'X-RAY\n" + atoms, "mmcif_read_line", "Single-quoted string not terminated in "},
      {"data_x\n_exptl.method\n;X-RAY\n", "mmcif_read", "End of file while reading multiline string from"},
      {"data_x\n_exptl_method X\n", "mmcif_read", "No period found in mmCIF variable name (_exptl_method) in "},
      {"data_x\n_exptl.method loop_\n", "mmcif_read_value", "No valid value found for _exptl.method in "},
      {"data_x\n_exptl.method A\n_exptl.method B\n" + atoms, "mmcif_read_line",
       "Key _exptl.method is duplicated in file "},
      {"data_x\n" + atom_site({"ATOM N ALA 1x 1 A . 1.0 2.0 3.0 1"}), "mmcif_read_line",
       "Cannot parse '1x' as integer in "},
      {"data_x\n" + atom_site({"ATOM N ALA 1 1 A . 1.0.0 2.0 3.0 1"}), "mmcif_read_line",
       "Cannot parse '1.0.0' as float in "},
      {"data_x\nloop_\n_atom_site.group_PDB\nloop_\n", "mmcif_read_loop",
       "Was expecting a keyword or value for loop, in "},
      {"data_x\nloop_\n_atom_site.group_PDB\n_exptl.method\nA B\n", "mmcif_read_loop",
       "mmCIF files cannot contain multiple categories within\n              a single loop in "},
      {"data_x\n" + atom_site({"ATOM N ALA 1 A . 1.0 2.0 3.0 1"},
                              "group_PDB label_atom_id label_comp_id auth_seq_id label_asym_id label_alt_id Cartn_x "
                              "Cartn_y Cartn_z pdbx_PDB_model_num"),
       "mmcif_read_line", "Required key _atom_site.label_seq_id not given in loop\n              in "},
      {"data_x\n" + atom_site({"ATOM N ALA 1 1 A . 1.0 2.0 3.0 1", "ATOM CA ALA 1"}), "mmcif_read_loop",
       "Wrong number of data values in loop (should be an exact\n              multiple of the number of keys) in "},
      {"data_x\n_atom_site.group_PDB ATOM\n_atom_site.label_atom_id N\n", "mmcif_read_line",
       "Required key _atom_site.label_comp_id not given\n              in "},
  };
  for (const failure_case &c : cases) {
    // The captured log and the error state outlive a read. Without clearing both, a message or
    // code left by the case before could satisfy the checks of this one.
    cap.lines.clear();
    kvl::error_clear();
    auto m = kvl::new_model();
    EXPECT_EQ(read(write("bad.cif", c.text), "FIRST:@", "END:", "PDB_OR_MMCIF", m.get()), 1) << c.text;
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << c.text;
    EXPECT_TRUE(cap.contains(c.message)) << "got: " << cap.text() << "\nwanted: " << c.message;
    EXPECT_NE(kvl::error_message().find("bad.cif"), std::string::npos) << kvl::error_message();
    // The first ten characters of the labels in the table are all "mmcif_read". The check
    // therefore asks for that common beginning in the log and does not tell mmcif_read_line from
    // mmcif_read_loop.
    EXPECT_TRUE(cap.contains(std::string(c.label).substr(0, 10))) << cap.text();
  }
}

TEST_F(MmcifReader, BlocksLoopsAndValues) {
  // Unregistered loops are skipped whatever their size; a second data block
  // is not read; comments, quotes and text fields are values.
  const std::string text =
      "# comment\ndata_first\nloop_\n_other.a\n_other.b\n1 2 3\n"
      "_exptl.method\n;SOLUTION\nNMR\n;\n"
      "_struct_keywords.pdbx_keywords 'it''s a \"test\"'\n" +
      atom_site({"ATOM N ALA 1 1 A . 1.0 2.0 3.0 1", "ATOM \"CA\" ALA 1 1 A . 1.5 2.0 3.0 1 # c"}) + "data_second\n" +
      atom_site({"ATOM N GLY 2 2 A . 1.0 2.0 3.0 1"});
  ASSERT_EQ(read_text("blocks.cif", text), 0) << cap.text();
  // The two atoms are the N and CA rows of data_first; the GLY row of data_second would make
  // three. The trailing "# c" must be dropped as a comment too, since its words would otherwise
  // count as extra values for the eleven columns. The three values under the two _other keys raise
  // no error because that loop is skipped.
  EXPECT_EQ(mdl->cd.natm, 2);
  EXPECT_EQ(atom(2), "CA");
  // The method is a text field of two lines, "SOLUTION" and "NMR", and is still recognised as NMR.
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureN");
  // A quote closes a CIF value only when white space follows it. The doubled quote in "it''s" is
  // thus no escape: both characters stay in the value, and so do the double quotes around "test".
  EXPECT_EQ(mdl->keywords.view(), "it''s a \"test\"");
}

TEST_F(MmcifReader, CrLfLineEndsReadAlike) {
  // The text holds the two places where a carriage return could do harm: the closing ";" of a text
  // field, which stands alone on its line, and the model number, which is the last value of an
  // atom row.
  std::string text = "data_x\n_exptl.method\n;X-RAY\n;\n" +
                     atom_site({"ATOM N ALA 1 1 A . 1.0 2.0 3.0 1", "ATOM CA ALA 1 1 A . 1.5 2.0 3.0 1"});
  std::string crlf;
  // Each newline grows into two characters and every other character is copied as it is, so the
  // file differs from the plain text in its line ends alone.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_EQ(read_text("crlf.cif", crlf), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 2);
  EXPECT_FLOAT_EQ(mdl->cd.x(2), 1.5f);
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureX");
}

TEST_F(MmcifReader, AtomRowsModelsNumbersAndDefaults) {
  const std::string text =
      "data_x\n" + atom_site({"ATOM N ALA 1 . A . 1.0 2.0 3.0 3", "ATOM CA ALA 1 . A . 1.0 2.0 3.0 3",
                              "ATOM N GLY 2 12345 A . 1.0 2.0 3.0 3", "ATOM N GLY 3 12346 A . 1.0 2.0 3.0 3",
                              "ATOM N SER 4 7 A . 1.0 2.0 3.0 1", "ATOM N SER 4 8 A . 1.0 2.0 3.0 3"});
  ASSERT_EQ(read_text("rows.cif", text), 0) << cap.text();
  // Model 3, that of the first row, is the one read. Of the six rows the SER 7 row of model 1
  // drops out, and the other five give four residues: ALA 1 with two atoms, GLY 12345, GLY 12346
  // and SER 8.
  ASSERT_EQ(mdl->seq.nres, 4);
  EXPECT_EQ(mdl->cd.resnum(1).view(), "   1 ");  // auth "." falls back on label_seq_id
  EXPECT_EQ(mdl->cd.resnum(2).view(), "12345");  // past 9999: the insertion-code column too
  EXPECT_EQ(mdl->cd.resnum(3).view(), "12346");
  EXPECT_EQ(mdl->cd.resnum(4).view(), "   8 ");  // model 3 only
  EXPECT_FLOAT_EQ(mdl->cd.occ(1), 1.0f);         // no occupancy column
  EXPECT_EQ(segid(1), "A");
}

TEST_F(MmcifReader, DecimalsReadAsTheNearestFloatOfTheirValue) {
  // Plain decimals and every other form a number takes, short and long.
  const char *values[] = {"5.",
                          ".5",
                          "-.25",
                          "1e3",
                          "1E-2",
                          "+1.5",
                          "-0.000",
                          "0.1",
                          "0.3",
                          "2.675",
                          "-12.345",
                          "00012.5",
                          "3",
                          "-7",
                          "1.0e+01",
                          "0.000000000000001",
                          "12345678901234.5",
                          "123456789012345.6",
                          "0.1234567890123456",
                          "99999999.9999999",
                          "-4503599627370497.5"};
  // Each value is the x of an atom with its own author residue number, counted from 1. The atoms
  // share name, residue name and chain, so the number is what keeps them apart as residues.
  std::vector<std::string> rows;
  for (const char *v : values)
    rows.push_back(std::string("ATOM N ALA 1 ") + std::to_string(rows.size() + 1) + " A . " + v + " 2.0 3.0 1");
  ASSERT_EQ(read_text("reals.cif", "data_x\n" + atom_site(rows)), 0) << cap.text();
  // The atoms are compared with the values by position, so the count has to agree first; one
  // dropped row would shift all that follow.
  ASSERT_EQ(mdl->cd.natm, static_cast<int>(std::size(values)));
  for (size_t k = 0; k < std::size(values); ++k) {
    // The wanted value is the nearest double cast to float, so the reader has to agree with that
    // path bit for bit, including any effect of rounding twice. EXPECT_EQ is used below, with no
    // tolerance for the last digit.
    const float wanted = static_cast<float>(std::strtod(values[k], nullptr));
    const float x = mdl->cd.x(static_cast<int>(k) + 1);
    EXPECT_EQ(x, wanted) << values[k];
    // Zero and minus zero compare equal, so the check above cannot see a lost sign. For "-0.000"
    // this line is the one that requires the minus to survive.
    EXPECT_EQ(std::signbit(x), std::signbit(wanted)) << values[k];
  }
}

TEST_F(MmcifReader, EachRowGivesItsOwnValuesOrTheDefaults) {
  // A row's "." and "?" give the defaults whatever the row before gave,
  // and keys set outside the loop after it see none of the loop's values.
  io->read_water = true;
  // There is no model number column and no author chain column here, so the rows also show that a
  // file can be read without them. The insertion code, element, occupancy and B value columns are
  // those whose defaults are under test.
  const std::string columns =
      "group_PDB label_atom_id label_comp_id label_seq_id auth_seq_id label_asym_id label_alt_id pdbx_PDB_ins_code "
      "type_symbol occupancy B_iso_or_equiv Cartn_x Cartn_y Cartn_z";
  // The single _atom_site keys after the loop describe one more atom, the O of a water in chain V.
  // They give no author number, insertion code, element, occupancy or B value, so anything carried
  // over from the loop's last row (W, 0.25, 12) would show in atom 4.
  const std::string text =
      "data_x\n" +
      atom_site({"ATOM N ALA 7 7 A A B N 0.5 30 1 2 3", "ATOM CA ALA 7 7 A . ? ? ? . 1 2 3",
                 "HETATM O HOH . . W ? . O 0.25 12 1 2 3"},
                columns) +
      "_atom_site.label_atom_id O\n_atom_site.label_comp_id HOH\n_atom_site.label_seq_id 9\n"
      "_atom_site.label_asym_id V\n_atom_site.Cartn_x 4\n_atom_site.Cartn_y 5\n_atom_site.Cartn_z 6\n";
  ASSERT_EQ(read_text("defaults.cif", text), 0) << cap.text();
  ASSERT_EQ(mdl->cd.natm, 4);
  // The insertion code is the fifth character of the stored number. Row 1 gives "B"; row 2 has the
  // same number 7 but "?" for the code, so its fifth character must be blank and not the "B" of
  // the row before.
  EXPECT_EQ(mdl->cd.resnum(1).view(), "   7B");
  EXPECT_EQ(mdl->cd.resnum(2).view(), "   7 ");
  EXPECT_EQ(mdl->cd.resnum(3).view(), "   0 ");  // no number: label_seq_id's default
  EXPECT_EQ(mdl->cd.resnum(4).view(), "   9 ");
  // Atoms 1 and 3 state their values, while atoms 2 and 4 do not and get occupancy 1 and B value
  // 0. The arrays count from 0 and the model's atoms from 1, hence the a - 1 below.
  const float occupancies[] = {0.5f, 1.0f, 0.25f, 1.0f}, b_values[] = {30.0f, 0.0f, 12.0f, 0.0f};
  for (int a = 1; a <= 4; ++a) {
    EXPECT_FLOAT_EQ(mdl->cd.occ(a), occupancies[a - 1]) << a;
    EXPECT_FLOAT_EQ(mdl->cd.biso(a), b_values[a - 1]) << a;
  }
  // The type_symbol of atom 2 is "." and atom 4 has none at all, so both elements come from the
  // atom names: CA of an alanine gives C, and O gives O.
  EXPECT_EQ(mdl->cd.element(2).trimmed(), "C");
  EXPECT_EQ(mdl->cd.element(4).trimmed(), "O");
  EXPECT_FLOAT_EQ(mdl->cd.x(4), 4.0f);
}

TEST_F(MmcifReader, HydrogensAreAtomsOfElementHAndCountedFromTheFirstRow) {
  // Without type_symbol: mercury named as its residue is read as HG, the
  // HG of a cysteine is a hydrogen.
  io->read_hetatm = true;
  std::string text = "data_x\n" + atom_site({"HETATM HG HG . 1 B . -1.0 2.0 3.0 1", "ATOM N ALA 1 2 A . 1.0 2.0 3.0 1",
                                             "ATOM HG CYS 2 3 A . 1.0 2.0 3.0 1"});
  ASSERT_EQ(read_text("hg.cif", text), 0) << cap.text();
  // Three rows give two atoms. The HG of residue HG and the N of the alanine stay, and the HG of
  // the cysteine is the one hydrogen left out and reported below.
  ASSERT_EQ(mdl->cd.natm, 2);
  EXPECT_EQ(atom(1), "HG");
  EXPECT_EQ(mdl->cd.element(1).view(), "HG");
  EXPECT_EQ(mdl->cd.x(1), -1.0f);
  EXPECT_TRUE(cap.contains("1 hydrogen atom of")) << cap.text();
  // The hydrogens stand before the first atom that is kept, so a count that began at the first
  // kept atom would report too few. The two cases also cover the plural "3 hydrogen atoms" and the
  // singular "1 hydrogen atom".
  const struct {
    std::vector<std::string> rows;
    const char *said;
  } cases[] = {
      {{"ATOM H1 ALA 1 1 A . 1 2 3 1", "ATOM H2 ALA 1 1 A . 1 2 3 1", "ATOM H3 ALA 1 1 A . 1 2 3 1",
        "ATOM N ALA 1 1 A . 1 2 3 1"},
       "3 hydrogen atoms of"},
      {{"ATOM H1 ALA 1 1 A . 1 2 3 1", "ATOM N ALA 1 1 A . 1 2 3 1"}, "1 hydrogen atom of"},
  };
  for (const auto &c : cases) {
    cap.lines.clear();
    ASSERT_EQ(read_text("h.cif", "data_x\n" + atom_site(c.rows)), 0) << cap.text();
    // The same model is read into again and again; one atom shows that a read replaces the atoms
    // of the read before and does not add to them.
    EXPECT_EQ(mdl->cd.natm, 1);
    EXPECT_TRUE(cap.contains(c.said)) << cap.text();
  }
}

TEST_F(MmcifReader, ResiduesWithoutAuthorNumbersStayDistinct) {
  io->read_water = true;
  const std::string columns =
      "group_PDB label_atom_id label_comp_id label_seq_id label_asym_id pdbx_PDB_ins_code Cartn_x Cartn_y Cartn_z "
      "occupancy";
  const std::string text =
      "data_x\n" + atom_site({"ATOM N GLY 1 A ? 1 2 3 ?", "ATOM CA GLY 1 A ? 1 2 3 0.5", "ATOM N GLY 2 A ? 1 2 3 1",
                              "ATOM N GLY 2 A B 1 2 3 1", "HETATM O HOH . W ? 1 2 3 1", "HETATM O HOH . W ? 1 2 3 1",
                              "HETATM O HOH . W ? 1 2 3 1"},
                             columns);
  ASSERT_EQ(read_text("noauth.cif", text), 0) << cap.text();
  // The six residues are GLY 1 with two atoms, GLY 2, GLY 2 with insertion code B, and three
  // waters. The waters agree in name, number and chain, yet they must not merge into one residue.
  ASSERT_EQ(mdl->seq.nres, 6);
  EXPECT_EQ(mdl->cd.resnum(2).view(), "   2 ");
  EXPECT_EQ(mdl->cd.resnum(3).view(), "   2B");
  for (int r = 4; r <= 6; ++r) EXPECT_EQ(mdl->cd.resnum(r).view(), "   0 ");  // one water each
  EXPECT_EQ(mdl->seq.irestyp(6), libs->ihohtyp);
  EXPECT_FLOAT_EQ(mdl->cd.occ(1), 1.0f);  // "?" gives the default
  EXPECT_FLOAT_EQ(mdl->cd.occ(2), 0.5f);
  // The segments are chains A and W. The three waters all carry the number 0 and stay together in
  // the second one.
  EXPECT_EQ(mdl->seq.nseg, 2);
}

TEST_F(MmcifReader, ASecondPolymerUnderOneAuthorChainStartsASegment) {
  // Author chain A: polymer A, an ion and waters (no position), then a
  // second polymer C (a HETATM residue first) and its water; then author
  // chain B. A file whose label chains follow the author chains (as this
  // writer wrote them before) keeps one segment per author chain.
  io->read_water = io->read_hetatm = true;
  const std::string columns =
      "group_PDB label_atom_id label_comp_id label_seq_id auth_seq_id label_asym_id Cartn_x Cartn_y Cartn_z "
      "auth_asym_id";
  // Builds the file in two forms from one table. The second string of a row is "label author", so
  // chains[0] is the label chain and chains[2] the author chain, with a blank between them. With
  // own_labels false the author chain is written in both columns.
  const auto file = [&columns](bool own_labels) {
    const char *rows[][2] = {{"ATOM N GLY 1 1", "A A"},     {"ATOM N ALA 2 2", "A A"},    {"HETATM ZN ZN . 101", "B A"},
                             {"HETATM O HOH . 201", "D A"}, {"HETATM N MSE 1 10", "C A"}, {"ATOM N GLY 2 11", "C A"},
                             {"HETATM O HOH . 202", "E A"}, {"ATOM N GLY 1 1", "F B"}};
    std::vector<std::string> lines;
    for (const auto &row : rows) {
      const std::string chains = row[1];
      lines.push_back(std::string(row[0]) + " " + (own_labels ? chains[0] : chains[2]) + " 1 2 3 " + chains[2]);
    }
    return "data_x\n" + atom_site(lines, columns);
  };
  ASSERT_EQ(read_text("split.cif", file(true)), 0) << cap.text();
  // The eight rows are eight residues. Residues 1 to 4 are polymer A with its ion and water, 5 to
  // 7 are polymer C with its water, and 8 is author chain B. The segments therefore end at 4, 7
  // and 8.
  ASSERT_EQ(mdl->seq.nseg, 3);
  EXPECT_EQ(mdl->seq.iress2(1), 4);
  EXPECT_EQ(mdl->seq.iress2(2), 7);
  // Both of the first two segments carry the author chain A. The label chain C decides where the
  // second one starts but does not name it.
  EXPECT_EQ(mdl->seq.segid(2).view().substr(0, 1), "A");
  ASSERT_EQ(read_text("same.cif", file(false)), 0) << cap.text();
  // With the label chains equal to the author chains, no change of label marks the second polymer,
  // although its numbers jump from 201 to 10. Residues 1 to 7 stay one segment and author chain B
  // is the other.
  EXPECT_EQ(mdl->seq.nseg, 2);
}

TEST_F(MmcifReader, HeaderCategories) {
  const std::string text =
      "data_x\n_exptl.method 'X-RAY DIFFRACTION'\n"
      "_refine.ls_d_res_high 1.9\n_refine.ls_R_factor_obs ?\n_refine.ls_R_factor_R_work 0.21\n"
      "_pdbx_refine.R_factor_all_no_cutoff 0.3\n"
      "_korvanel.objective_function 512.5\n"
      "loop_\n_entity.id\n_entity.pdbx_description\n_entity.src_method\n_entity.pdbx_mutation\n"
      "1 'Capsid: protein' man yes\n2 water nat ?\n"
      "_entity_src_gen.pdbx_gene_src_scientific_name 'Homo sapiens'\n"
      "_entity_src_gen.pdbx_host_org_scientific_name 'E. coli'\n" +
      atom_site({"ATOM N ALA 1 1 A . 1.0 2.0 3.0 1", "ATOM N ALA 2 2 A . 1.0 2.0 3.0 1"}) +
      "loop_\n_korvanel_blk.resid\n2:A\n";
  ASSERT_EQ(read_text("header.cif", text), 0) << cap.text();
  EXPECT_EQ(mdl->seq.prottyp.view(), "structureX");
  EXPECT_FLOAT_EQ(mdl->seq.resol, 1.9f);
  // Three R factors are on offer. The observed one is "?" and is passed over, the working one
  // gives 0.21, and the 0.3 from _pdbx_refine does not replace it although it comes later in the
  // file.
  EXPECT_FLOAT_EQ(mdl->seq.rfactor, 0.21f);
  EXPECT_FLOAT_EQ(mdl->objfunc, 512.5f);
  // The file gives no sequence identity, and -999 is the value that stands for none.
  EXPECT_FLOAT_EQ(mdl->seq_id, -999.0f);
  // The name is put together from the first entity; the water entity adds nothing. The colon of
  // "Capsid: protein" becomes a blank, which leaves two blanks in a row, and "man" as the source
  // method gives ENGINEERED YES.
  EXPECT_EQ(mdl->seq.name.view(), "MOLECULE Capsid  protein; ENGINEERED YES; MUTATION yes");
  EXPECT_EQ(mdl->seq.source.view(), "ORGANISM_SCIENTIFIC Homo sapiens; EXPRESSION_SYSTEM E. coli");
  // The BLK list after the atoms reaches the last residue only.
  EXPECT_EQ(kvl::code_from_restyp(*libs, mdl->seq.irestyp(2)), '.');
  EXPECT_EQ(kvl::code_from_restyp(*libs, mdl->seq.irestyp(1)), 'A');
}

TEST_F(MmcifReader, FileNamesThatReadAsMmcif) {
  struct name_case {
    const char *name;
    bool mmcif;
  } cases[] = {{"x.cif", true},     {"X.CIF", true},     {"x.cif.gz", true}, {"dir.v2/x.Cif.xz", true},
               {"x.mmcif", false},  {"x.pdb", false},    {"cif", false},     {"x.cif.tar.gz", false},
               {"x.pdb.cif", true}, {"dir.cif/x", false}};
  // Case does not matter, and one compression ending after ".cif" is allowed: "x.cif.gz" passes,
  // while "x.cif.tar.gz" has ".tar" in between and fails. A name with no dot, such as "cif",
  // fails, and so does a ".cif" that belongs to a directory.
  for (const name_case &c : cases) EXPECT_EQ(kvl::is_mmcif_name(c.name), c.mmcif) << c.name;
  EXPECT_FALSE(kvl::is_mmcif_filename(nullptr));
}

// The styles are tried from the plainest on. A quote character rules out its own style only where
// white space follows or the value ends, so "it's a" can stand in single quotes but "a' b" needs
// double ones. A value that rules out both, or holds a newline, becomes a text field. So does one
// of 78 characters, while 77 still stand plain.
TEST(MmcifCells, QuoteStyles) {
  using Q = kvl::mmcif_quote;
  struct quote_case {
    std::string value;
    Q style;
  } cases[] = {
      {"ALA", Q::plain},
      {"", Q::single},
      {"a b", Q::single},
      {"it's", Q::plain},
      {"it's a", Q::single},
      {"a' b", Q::double_quote},
      {"ab'", Q::double_quote},
      {"a\" b", Q::single},
      {"a' b\" c", Q::text_field},
      {"a\nb", Q::text_field},
      {std::string(78, 'x'), Q::text_field},
      {std::string(77, 'x'), Q::plain},
      {"_x", Q::single},
      {"data_x", Q::single},
      {"loop_", Q::single},
      {"#1", Q::single},
      {"$x", Q::single},
      {"[x", Q::single},
      {"x_data_", Q::plain},
      // Nulls, reserved words of any case, a leading ";", non-ASCII text.
      {".", Q::single},
      {"?", Q::single},
      {"..", Q::plain},
      {"Data_x", Q::single},
      {"LOOP_", Q::single},
      {";x", Q::single},
      {"x;", Q::plain},
      {"\xc3\xa9", Q::single},
      {"a\xc3\xa9' b", Q::double_quote},
      // A quote before "#" closes a quoted value to gemmi.
      {"x'#y", Q::double_quote},
      {"x\"#y", Q::single},
  };
  for (const quote_case &c : cases) EXPECT_EQ(kvl::mmcif_quote_style(c.value), c.style) << c.value;
}

TEST(MmcifCells, CellsAndLines) {
  std::string line;
  // The row and key-value functions replace what the string held, as the checks of the whole
  // string show, so one string can serve for line after line. mmcif_write_cell further down
  // appends instead.
  kvl::mmcif_key_value_line(line, "_exptl.method", "X-RAY DIFFRACTION");
  EXPECT_EQ(line, "_exptl.method 'X-RAY DIFFRACTION'");
  kvl::mmcif_single_value_row(line, "");
  EXPECT_EQ(line, "''");
  kvl::mmcif_poly_seq_row(line, 1, 12, "MSE");
  EXPECT_EQ(line, "1 12 MSE");
  // The empty string is written as "." here, whereas mmcif_single_value_row above writes it as a
  // quoted empty value.
  kvl::mmcif_struct_asym_row(line, "", 2);
  EXPECT_EQ(line, "2 . ?");

  // Lines wrap before 80 characters; text fields stand on their own lines.
  line.clear();
  // The wrapping state lives with the caller: the same variable goes into every mmcif_write_cell
  // call for one text and has to be set back to 0 together with clearing the line.
  size_t start = 0;
  for (int k = 0; k < 7; ++k) kvl::mmcif_write_cell(line, "abcdefghi", start);
  // Seven cells of 9 characters and the six blanks between them make 63 + 6 = 69. A blank and a
  // cell of 10 then fill the line to 80, which is still allowed, and the next cell has to start a
  // new line.
  EXPECT_EQ(line.size(), 69u);
  kvl::mmcif_write_cell(line, "abcdefghij", start);  // exactly 80
  EXPECT_EQ(line.size(), 80u);
  kvl::mmcif_write_cell(line, "abcdefghi", start);
  EXPECT_EQ(line.substr(80), "\nabcdefghi");
  kvl::mmcif_write_cell(line, std::string(100, 'y') + "\n;z", start);
  kvl::mmcif_write_cell(line, "next", start);
  // The text field opens with ";" and 79 of the 100 characters, which makes 80, and the other 21
  // go on the next line. The value's own second line starts with ";", which would close the field
  // early, so a blank goes before it. The cell after the closing ";" starts a new line.
  EXPECT_EQ(line.substr(90), "\n;" + std::string(79, 'y') + "\n" + std::string(21, 'y') + "\n ;z\n;\nnext");

  // Pieces of a long text end between UTF-8 characters.
  std::string accents;
  for (int k = 0; k < 60; ++k) accents += "\xc3\xa9";
  line.clear();
  start = 0;
  kvl::mmcif_write_cell(line, accents, start);
  // The 60 accents are 120 bytes, two for each. The first piece has room for 79 bytes, which would
  // cut the fortieth character in half, so it ends after 39 characters, at byte 78, and the other
  // 42 bytes follow.
  EXPECT_EQ(line, "\n;" + accents.substr(0, 78) + "\n" + accents.substr(78) + "\n;");
}

TEST(MmcifCells, AtomSiteAndStructConnRows) {
  std::string line;
  // The residue number arrives as five characters, and the row splits it: "  12A" becomes the
  // number 12 and the insertion code A in cells of their own. The blanks in front are dropped.
  kvl::mmcif_atom_site_row(line, false, "N", "N", "ALA", "A", "A", 1, "  12A", 1.0, 2.0, 3.0, 1.0, 10.5, 1, 7);
  EXPECT_EQ(line, "ATOM N N . ALA A 1 12 A 1.000 2.000 3.000 1.000 10.500 1 7 A 1");
  // Outside a polymer: no position; a blank author chain is the empty value.
  kvl::mmcif_atom_site_row(line, true, "", "O", "HOH", "C", "", 0, " 101", 1.0, 2.0, 3.0, 1.0, 10.5, 2, 8);
  EXPECT_EQ(line, "HETATM ? O . HOH C . 101 ? 1.000 2.000 3.000 1.000 10.500 2 8 '' 1");
  kvl::mmcif_atom_site_row(line, false, "C", "CA", "ALA", "A", "A", 1, "****", -1000.125, -2000.25, -3000.5, 1.0, 100.5,
                           12, 1234567);
  // A number of asterisks is written as it stands, with "." for its blank insertion code. The wide
  // coordinates then no longer fit the line, so the row goes on below, which is allowed since CIF
  // treats a line end like a blank.
  EXPECT_NE(line.find(" . ****\n-1000.125"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), " A 1") << line;
  // A long author chain goes to a line of its own.
  const std::string chain(30, 'Q');
  kvl::mmcif_atom_site_row(line, false, "C", "CA", "ALA", "A", chain, 1, "   1", -1000.125, -2000.25, -3000.5, 1.0,
                           100.5, 12, 1234567);
  // The last newline of the row must come right before the chain, so its 30 characters and the
  // model number are alone on the final line.
  EXPECT_EQ(line.substr(line.rfind('\n')), "\n" + chain + " 1") << line;
  // One number string again feeds two cells, 101 and A. The residue name is given once and written
  // twice, and the empty chain comes out as a quoted empty value.
  kvl::mmcif_poly_seq_scheme_row(line, "B", 2, "MSE", 5, " 101A", "");
  EXPECT_EQ(line, "2 B MSE MSE '' 5 101 A");
  // The caller gives chains, positions and numbers only. The residue name CYS, the atom name SG
  // and the symmetry 1_555 are fixed by the row, and the length is written with three decimals.
  kvl::mmcif_struct_conn_row(line, 1, "A", 3, "   3", "B", 40, "  40", 2.04);
  EXPECT_EQ(line, "disulf1 disulf A CYS 3 3 ? SG 1_555 B CYS 40 40 ? SG 1_555 2.040");
}

}  // namespace
}  // namespace kvltest
