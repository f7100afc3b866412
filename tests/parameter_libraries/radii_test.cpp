/*
 * Checks the readers of atom radii, solvation parameters and hydrogen-bond classes on small files
 * written by the fixture, then on the shipped libraries. A reader returns 0 or 1 and fills objects
 * that the caller passes in, while its messages gather in `cap`, which is cleared where a later
 * check must not match an older message. The atom-type names from the radii file tie the parts
 * together: the solvation table has to list the same names in the same order. The hydrogen-bond
 * reader instead matches a model's atoms by residue and atom name.
 */
#include <gtest/gtest.h>

#include <string>

#include "objects/coordinates.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/library_loading.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// Both arrays start with one row, so reading two types also forces them to grow. The first data
// line gives the number of sets, and the comment and blank lines around the rows add no types.
TEST_F(StructureTest, RadiiFileFillsNamesAndSets) {
  kvl::array_field<kvl::text<4>, 1> names;
  kvl::array_field<float, 2> radii;
  kvl::resize_1d(names, 1, 1, false, "test", "names");
  kvl::resize_2d(radii, 1, 1, 1, 11, false, "test", "radii");
  int ntypes = -1, nsets = -1;
  ASSERT_EQ(
      kvl::rdvdw(write("r.lib", "# sets\n2\nCT1 1.9 1.8\n# comment\nNLONG 1.5 1.4\n\n"), names, radii, ntypes, nsets),
      0)
      << cap.text();
  EXPECT_EQ(ntypes, 2);
  EXPECT_EQ(nsets, 2);
  EXPECT_EQ(names(1).view(), "CT1 ");
  EXPECT_EQ(names(2).view(), "NLON");  // names are 4 characters
  // The first index is the type and the second the set: row `CT1 1.9 1.8` puts 1.8 at (1, 2).
  EXPECT_FLOAT_EQ(radii(1, 2), 1.8f);
  EXPECT_FLOAT_EQ(radii(2, 1), 1.5f);
}

// Starting from one row, the arrays go to 100 and then to 100 * 3 / 2 = 150, which 150 types fill
// exactly. Sixty types need only the first step, so the bound stays at 100 although the count is
// lower.
TEST_F(StructureTest, RadiiArraysGrowByHalvesFromOneHundred) {
  std::string text = "1\n";
  for (int t = 1; t <= 150; ++t) text += "T" + std::to_string(t) + " 1.0\n";
  kvl::array_field<kvl::text<4>, 1> names;
  kvl::array_field<float, 2> radii;
  kvl::resize_1d(names, 1, 1, false, "test", "names");
  kvl::resize_2d(radii, 1, 1, 1, 11, false, "test", "radii");
  int ntypes = 0, nsets = 0;
  ASSERT_EQ(kvl::rdvdw(write("r.lib", text), names, radii, ntypes, nsets), 0);
  EXPECT_EQ(ntypes, 150);
  EXPECT_EQ(names.ubound(), 150);
  EXPECT_EQ(radii.ubound(1), 150);
  // Only the type dimension grows; the set dimension keeps its 11 columns.
  EXPECT_EQ(radii.ubound(2), 11);

  text = "1\n";
  for (int t = 1; t <= 60; ++t) text += "T" + std::to_string(t) + " 1.0\n";
  kvl::array_field<kvl::text<4>, 1> names2;
  kvl::array_field<float, 2> radii2;
  kvl::resize_1d(names2, 1, 1, false, "test", "names");
  kvl::resize_2d(radii2, 1, 1, 1, 11, false, "test", "radii");
  ASSERT_EQ(kvl::rdvdw(write("r.lib", text), names2, radii2, ntypes, nsets), 0);
  EXPECT_EQ(names2.ubound(), 100);
}

// `ntypes` begins at -1 to show that a failed read itself sets it to 0. In the missing-radius case
// the count line promises two sets but the row has one value, so converting the second one fails.
TEST_F(StructureTest, RadiiFileErrorsLeaveNoTypes) {
  const struct {
    const char *name;
    const char *text;
    const char *expected;
  } cases[] = {
      {"twelve sets", "12\nC 1 1 1 1 1 1 1 1 1 1 1 1\n",
       "rdvdw___223E> Fixed limit exceeded or values out of order; value, limit, name:      12      11 MAXMOD"},
      {"missing radius", "2\nC 1.0\n", "dstr_to"},
      {"bad radius", "1\nC x\n", "dstr_to"},
      {"no set count", "C 1.0\n", "dstr_to"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    kvl::array_field<kvl::text<4>, 1> names;
    kvl::array_field<float, 2> radii;
    int ntypes = -1, nsets = 0;
    EXPECT_EQ(kvl::rdvdw(write("r.lib", c.text), names, radii, ntypes, nsets), 1);
    EXPECT_EQ(ntypes, 0);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
  }
  // Eleven sets is the limit itself and passes, while the twelve above fail. The arrays come in
  // without any bounds, so the reader has to size them.
  kvl::array_field<kvl::text<4>, 1> names;
  kvl::array_field<float, 2> radii;
  int ntypes = 0, nsets = 0;
  EXPECT_EQ(kvl::rdvdw(write("r.lib", "11\nC 1 1 1 1 1 1 1 1 1 1 1\n"), names, radii, ntypes, nsets), 0);
  EXPECT_EQ(nsets, 11);
}

// The result is the largest scaled diameter, twice the largest scaled radius: 2 * 0.5 * 2.0 = 2.0.
// With no radii it is -2, which no real diameter can be, so a caller can't take it for a size.
TEST_F(StructureTest, ScaledRadiiAndTheirLargestDiameter) {
  const float radii[] = {1.0f, 2.0f, 1.5f};
  float scaled[3] = {};
  EXPECT_FLOAT_EQ(kvl::scale_radii(radii, 0.5f, scaled), 2.0f);
  EXPECT_FLOAT_EQ(scaled[0], 0.5f);
  EXPECT_FLOAT_EQ(scaled[1], 1.0f);
  EXPECT_FLOAT_EQ(scaled[2], 0.75f);
  EXPECT_FLOAT_EQ(kvl::scale_radii({}, 0.5f, {}), -2.0f);
}

// The count line gives the number of columns after the radius; `first` holds the radius and
// `selected` the column asked for. For O, column 1 gives -0.006.
TEST_F(StructureTest, SolvationColumnIsSelected) {
  const std::string path = write("s.lib", "# radius, then columns\n2\nC 1.7 0.016 0.0072\nO 1.52 -0.006 0.0072\n");
  kvl::solvation_table table;
  ASSERT_EQ(kvl::rdsolv(path, 10, 1, table), 0) << cap.text();
  ASSERT_EQ(table.names.size(), 2u);
  EXPECT_EQ(table.names[1], "O");
  EXPECT_FLOAT_EQ(table.first[1], 1.52f);
  EXPECT_FLOAT_EQ(table.selected[1], -0.006f);
  ASSERT_EQ(kvl::rdsolv(path, 10, 2, table), 0);
  EXPECT_FLOAT_EQ(table.selected[0], 0.0072f);

  // Valid columns are 1 and 2 here. The table was filled by the calls above, so its empty names
  // show that a failed read also drops earlier contents.
  for (int column : {0, 3}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::rdsolv(path, 10, column, table), 1);
    EXPECT_TRUE(cap.contains("rdsolv__229E>")) << cap.text();
    EXPECT_TRUE(table.names.empty());
  }
  cap.lines.clear();
  // The second argument caps the number of types: two rows against a limit of 1 are refused.
  EXPECT_EQ(kvl::rdsolv(path, 1, 1, table), 1);
  EXPECT_TRUE(cap.contains("value, limit, name:       2       1 MAXATMTYP")) << cap.text();
  EXPECT_TRUE(table.names.empty());
}

// Radii come first because they fill the type names and `natmtyp`, which serve as the reference
// for the name check and as the limit for the solvation read.
TEST_F(StructureTest, ShippedSolvationFileMatchesTheAtomTypes) {
  auto libs = kvl::new_libraries();
  int nsets = 0;
  ASSERT_EQ(kvl::rdvdw(KVL_SOURCE_DIR "/kvllib/radii.lib", libs->chmatm, libs->vdwcnt, libs->natmtyp, nsets), 0);
  kvl::solvation_table table;
  const std::string path = KVL_SOURCE_DIR "/kvllib/solv.lib";
  ASSERT_EQ(kvl::rdsolv(path, libs->natmtyp, 1, table), 0) << cap.text();
  EXPECT_EQ(kvl::check_atom_types_names(table.names, *libs, path), 0) << cap.text();
  // Atom-type names in another order or of another count are refused.
  std::swap(table.names[0], table.names[1]);
  EXPECT_EQ(kvl::check_atom_types_names(table.names, *libs, path), 1);
  EXPECT_TRUE(cap.contains("check_a_630E>")) << cap.text();
  // Dropping the last name changes the count, which has its own message, 628, apart from the 630
  // for a name out of place.
  table.names.pop_back();
  EXPECT_EQ(kvl::check_atom_types_names(table.names, *libs, path), 1);
  EXPECT_TRUE(cap.contains("check_a_628E>")) << cap.text();
}

// Two residues (SER 1-3, ALA 4-5) of a model.
kvl::coordinates two_residues() {
  kvl::coordinates cd;
  cd.natm = 5;
  kvl::resize_1d(cd.iresatm, 1, 5, false, "test", "iresatm");
  kvl::resize_1d(cd.atmnam, 1, 5, false, "test", "atmnam");
  kvl::resize_1d(cd.iatmr1, 1, 2, false, "test", "iatmr1");
  // These C arrays count from 0 and the model's from 1, hence `a - 1` below.
  const char *names[] = {"N", "CB", "OG", "N", "O"};
  const int residue[] = {1, 1, 1, 2, 2};
  for (int a = 1; a <= 5; ++a) {
    cd.atmnam(a).assign(names[a - 1]);
    cd.iresatm(a) = residue[a - 1];
  }
  // First atom of each residue; it must agree with `iresatm`, where residue 2 starts at atom 4.
  cd.iatmr1(1) = 1;
  cd.iatmr1(2) = 4;
  return cd;
}

// Lines give residue, class, role, atom and sometimes a further atom. Results follow atom order,
// not file order: the line for SER N stands after the one for OG, yet atom 1 comes first. OG is
// both donor and acceptor, the `OTHER` line adds nothing, and the N of ALA is no donor because no
// line names it.
TEST_F(StructureTest, HydrogenBondClassesInAtomOrder) {
  const std::string path = write("hb.lib",
                                 "# classes\n"
                                 "SER OG DONOR    OG  HG\n"
                                 "\n"
                                 "SER OG ACCEPTOR OG  CB\n"
                                 "SER MN DONOR    N\n"
                                 "ALA MO ACCEPTOR O   C\n"
                                 "ALA XX OTHER    O\n");
  kvl::coordinates cd = two_residues();
  const std::string resnames[] = {"SER", "ALA"};
  kvl::hbond_classes hb;
  ASSERT_EQ(kvl::rdhbond(path, cd, 2, resnames, hb), 0) << cap.text();
  EXPECT_EQ(hb.donors, (std::vector<int>{1, 3}));
  EXPECT_EQ(hb.donor_class, (std::vector<std::string>{"MN", "OG"}));
  EXPECT_EQ(hb.acceptors, (std::vector<int>{3, 5}));
  // Partners run parallel to `acceptors`: OG pairs with CB, atom 2, and 0 stands for a partner the
  // residue lacks.
  EXPECT_EQ(hb.partners, (std::vector<int>{2, 0}));  // ALA has no C here
  EXPECT_EQ(hb.acceptor_class, (std::vector<std::string>{"OG", "MO"}));
  EXPECT_EQ(kvl::rdhbond(scratch_.dir() + "/absent", cd, 2, resnames, hb), 1);
}

TEST_F(StructureTest, ShippedHydrogenBondFileKeepsItsColumns) {
  kvl::coordinates cd = two_residues();
  const std::string resnames[] = {"SER", "ALA"};
  kvl::hbond_classes hb;
  ASSERT_EQ(kvl::rdhbond(KVL_SOURCE_DIR "/kvllib/hbonds.lib", cd, 2, resnames, hb), 0) << cap.text();
  // Atom 4, the N of ALA, is a donor here, unlike with the short file above.
  EXPECT_EQ(hb.donors, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(hb.acceptors, (std::vector<int>{3, 5}));
  EXPECT_EQ(hb.partners, (std::vector<int>{2, 0}));
  EXPECT_EQ(hb.acceptor_class, (std::vector<std::string>{"SO", "MO"}));
}

}  // namespace
