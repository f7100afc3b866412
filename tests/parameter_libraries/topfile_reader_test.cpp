/*
 * Feeds small topology texts to the reader and checks the residues, patches, flags and messages
 * that come out of it. Tests start from typed_libraries(), pass text through read_topology_text()
 * and then look at libs->topology, which successive reads of the same object share. Status 0
 * covers reads with warnings as well as clean ones, so message numbers are checked beside the
 * status. What a read leaves behind matters too: the first one clears the library, later ones add
 * to it, and a failed first read leaves it not present.
 */
#include <gtest/gtest.h>

#include <string>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/topfile_fixture.h"

namespace {

using kvltest::TopologyTest;

// Several lines are here for one particular check: the charge "x" of CB is not a number, PATC
// overrides the DEFA patch for ALA alone, the DELE IC and DELE DONO lines must pass without a
// failure, and RESI SER stands after END, where it must not be read.
const std::string kSmall = R"(* a small topology
*
MASS     1 C      12.011 C
MASS     3 CT1    12.011 C
MASS     9 N      14.007 N
DEFA FIRS NTER LAST CTER
AUTO ANGLES DIHEDRALS

RESIDUE ALA    0.10000   ! total charge
ATOM N    N     -0.30
ATOM CA   CT1    0.07
ATOM C    C      0.51  ! carbonyl
ATOM O    O     -0.51
ATOM CB   CT3    x
BOND N CA CA C C O CA CB C +N
THETA N CA C
ANGLE CA C +N
DIHEDRAL N CA C +N
IMPH C CA +N O
IC -C   CA   *N   H      1.3 120.0 180.0 120.0 1.0
BUILD N CA C +N 1.45 110
PATC FIRS NONE

RESI GLY 0.0
ATOM N    N     -0.30
ATOM CA   CT2   -0.02

PRES CTER -1.00
ATOM OXT  OC    -0.67
ATOM 1:C  CC     0.34
DELE ATOM H
DELE BOND C O O CA
DELE IMPR C CA +N O
DELE IC  C CA +N O
DELE DONO O
END
RESI SER 0.0
)";

TEST_F(TopologyTest, ReadsResiduesPatchesAndTheirRecords) {
  auto libs = typed_libraries();
  kvl::topology &top = libs->topology;
  ASSERT_EQ(read_topology_text(*libs, kSmall), 0) << cap.text();
  EXPECT_TRUE(kvl::topology_present(top));
  EXPECT_TRUE(top.auto_angles);
  EXPECT_TRUE(top.auto_dihedrals);
  EXPECT_FLOAT_EQ(top.amrt(3), 12.011f);
  EXPECT_EQ(top.element(9).view(), "N ");

  const int ala = kvl::restyp_from_chmnam(*libs, "ALA");
  const int gly = kvl::restyp_from_chmnam(*libs, "GLY");
  const int ser = kvl::restyp_from_chmnam(*libs, "SER");
  // GLY is the last residue before END, and nrestop matches its type number.
  EXPECT_EQ(top.nrestop, gly);
  const kvl::restyp &a = top.restyp(ala);
  EXPECT_TRUE(a.defined);
  EXPECT_FLOAT_EQ(a.totcharge, 0.1f);
  ASSERT_EQ(a.natm, 5);
  EXPECT_EQ(a.atiuprt(3).trimmed(), "C");
  EXPECT_EQ(a.atresrt(5).trimmed(), "CT3");
  EXPECT_FLOAT_EQ(a.charge(3), 0.51f);
  EXPECT_FLOAT_EQ(a.charge(5), 0.0f);  // not a number
  // The ten names of the BOND line are taken in pairs, N CA, CA C, C O, CA CB and C +N, so bond 5
  // is C to +N. The first index of bndrt picks the atom within the pair, the second the bond.
  ASSERT_EQ(a.nbnd, 5);
  EXPECT_EQ(a.bndrt(1, 5).trimmed(), "C");
  EXPECT_EQ(a.bndrt(2, 5).trimmed(), "+N");
  EXPECT_EQ(a.nang, 2);  // THETA and ANGLE
  EXPECT_EQ(a.ndih, 1);
  EXPECT_EQ(a.nimp, 1);  // IMPH
  ASSERT_EQ(a.nic, 2);   // IC and BUILD
  EXPECT_EQ(a.icart(3, 1).trimmed(), "*N");
  EXPECT_FLOAT_EQ(a.ricrt(5, 1), 1.0f);
  // The BUILD line gives only two numbers, 1.45 and 110, so value 2 is 110 and value 3 was never
  // supplied.
  EXPECT_FLOAT_EQ(a.ricrt(2, 2), 110.0f);
  EXPECT_FLOAT_EQ(a.ricrt(3, 2), 0.0f);  // absent values stay 0
  // The default patches, with the first overridden for ALA only.
  EXPECT_EQ(a.patch_first.trimmed(), "NONE");
  EXPECT_EQ(a.patch_last.trimmed(), "CTER");
  EXPECT_EQ(top.restyp(gly).patch_first.trimmed(), "NTER");
  EXPECT_EQ(kvl::strvec_getf(kvl::global_name_list(), a.iname), "ALA");
  // Reading stopped at END.
  EXPECT_FALSE(top.restyp(ser).defined);

  // RESI and PRES blocks are counted apart: CTER becomes patch 1 and is found under that number in
  // patch_names.
  ASSERT_EQ(top.npatchtyp, 1);
  EXPECT_EQ(kvl::strvec_find(*top.patch_names.get(), "CTER"), 1);
  const kvl::patchtyp &p = top.patchtyp(1);
  EXPECT_TRUE(p.res.defined);
  EXPECT_FLOAT_EQ(p.res.totcharge, -1.0f);
  EXPECT_EQ(p.res.atiuprt(2).trimmed(), "1:C");
  ASSERT_EQ(p.ndelart, 1);
  EXPECT_EQ(kvl::strvec_getf(kvl::global_name_list(), p.delart(1)), "H");
  // DELE BOND C O O CA holds two pairs, C O and O CA, so the second atom of the second pair is CA.
  EXPECT_EQ(p.ndelbnd, 2);
  EXPECT_EQ(p.delbnd(2, 2).trimmed(), "CA");
  EXPECT_EQ(p.ndelimp, 1);
  EXPECT_EQ(p.ndelang + p.ndeldih, 0);
  // Unknown keyword lines, IC and DONO deletions are not failures.
  EXPECT_FALSE(logged(238)) << cap.text();
}

TEST_F(TopologyTest, LeftoverNamesAreDroppedWithAWarning) {
  auto libs = typed_libraries();
  // Five names make two bonds, N CA and CA C, and leave CB without a partner. The line has six
  // words with its keyword, the number the warning must carry.
  ASSERT_EQ(read_topology_text(*libs, "RESI ALA 0\nATOM N N 0\nBOND N CA CA C CB\n"), 0);
  const kvl::restyp &a = libs->topology.restyp(1);
  EXPECT_EQ(a.nbnd, 2);
  EXPECT_TRUE(cap.contains(kvl::compose_message(244, "rdrtline", {.I = {6}}))) << cap.text();
}

TEST_F(TopologyTest, FirstReadClearsLaterReadsAdd) {
  auto libs = typed_libraries();
  kvl::topology &top = libs->topology;
  ASSERT_EQ(read_topology_text(*libs, "* title only\nEND\n"), 0);
  EXPECT_TRUE(kvl::topology_present(top));
  // No residue was read, yet nrestop is 1. The submodel is 3 because no line sets it.
  EXPECT_EQ(top.nrestop, 1);
  EXPECT_EQ(top.nread, 1);
  EXPECT_EQ(top.submodel, 3);

  ASSERT_EQ(read_topology_text(*libs, "RESI ALA 0\nATOM N N 0\nPRES NTER 1\nATOM N NL 0\n"), 0);
  ASSERT_EQ(read_topology_text(*libs, "PRES CTER 1\nRESI GLY 0\nATOM N N 0\n"), 0);
  // The third read brought only CTER and GLY, so the atom of ALA and the patch NTER must have
  // survived from the second one.
  EXPECT_EQ(top.restyp(1).natm, 1);
  EXPECT_EQ(top.npatchtyp, 2);

  // The same residue again, and a patch named like an earlier one.
  cap.lines.clear();
  // A residue that is already defined is refused, even when it was defined by an earlier read. The
  // log was emptied just before, so the message has to come from this call.
  EXPECT_EQ(read_topology_text(*libs, "RESI ALA 0\n"), 1);
  EXPECT_TRUE(cap.contains("read_to_241E>")) << cap.text();
  EXPECT_EQ(read_topology_text(*libs, "PRES NTER 0\n"), 1);
  // The refused patch is not counted.
  EXPECT_EQ(top.npatchtyp, 2);

  kvl::topology_clear(top, *libs);
  EXPECT_FALSE(kvl::topology_present(top));
  // After a clear nrestop covers all residue types, unlike the 1 left by a read that found no
  // residue.
  EXPECT_EQ(top.nrestop, libs->nrestyp);
  EXPECT_EQ(top.npatchtyp, 0);
  EXPECT_EQ(top.restyp(1).natm, 0);
  EXPECT_FALSE(top.restyp(1).defined);
  // After clearing, the next read adds to the empty library.
  ASSERT_EQ(read_topology_text(*libs, "RESI ALA 0\nATOM CA CT1 0\nPRES CTER 0\n"), 0);
  EXPECT_TRUE(kvl::topology_present(top));
  EXPECT_EQ(top.restyp(1).natm, 1);
  EXPECT_EQ(top.npatchtyp, 1);
  // One read after topology_clear brings nread to 2, while the first read of a new object gave 1.
  // The counter thus tells a cleared library from one never read.
  EXPECT_EQ(top.nread, 2);
}

TEST_F(TopologyTest, SubmodelAutoAndCommentLines) {
  struct line_case {
    const char *text;
    int submodel;
    bool angles;
    bool dihedrals;
  };
  // "is 2" lacks the equals sign, so that line is a plain title and the submodel stays 3. Text
  // after "!" is dropped, which keeps DIHE from setting its flag, and an unknown word such as X is
  // skipped while THETA still counts as angles.
  const line_case cases[] = {
      {"* KORVANEL topology.submodel =  2\n", 2, false, false},
      {"* KORVANEL topology.submodel is 2\n", 3, false, false},  // a title
      {"AUTO DIHE\n", 3, false, true},
      {"AUTO ANGL ! DIHE\n", 3, true, false},
      {"AUTO X THETA\n", 3, true, false},
      {"AUTO\n", 3, false, false},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.text);
    auto libs = typed_libraries();
    ASSERT_EQ(read_topology_text(*libs, c.text), 0) << cap.text();
    EXPECT_EQ(libs->topology.submodel, c.submodel);
    EXPECT_EQ(static_cast<bool>(libs->topology.auto_angles), c.angles);
    EXPECT_EQ(static_cast<bool>(libs->topology.auto_dihedrals), c.dihedrals);
  }
}

TEST_F(TopologyTest, FailureRowsGiveTheirMessages) {
  struct failure {
    const char *name;
    std::string text;
    int status;
    const char *expected;  // routine and message prefix
    int atoms;             // atoms of ALA afterwards
  };
  // Rows with status 0 are warnings: the bad line is skipped and reading goes on, so the atom
  // after it is still counted. Rows with status 1 fail the read. IMPH is not accepted after DELE,
  // although it works as a record keyword inside a residue.
  const failure cases[] = {
      {"submodel not an integer", "* KORVANEL topology.submodel = 2.5\n", 1, "read_to_680E>", 0},
      {"unknown keyword", "RESI ALA 0\nFOO bar baz\nATOM N N 0\n", 0, "read_to_238W>", 1},
      {"atom before RESI", "ATOM N N 0\n", 1, "read_to_249E>", 0},
      {"PATC before RESI", "PATC FIRS NONE\n", 1, "read_to_249E>", 0},
      {"MASS word count", "MASS 1 C 12.0\n", 1, "read_to_377E>", 0},
      {"MASS type", "MASS 1 XX 12.0 C\n", 1, "read_to_231E>", 0},
      {"ATOM word count", "RESI ALA 0\nATOM N N\nATOM CA CT1 0\n", 0, "read_to_244W>", 1},
      {"ATOM type", "RESI ALA 0\nATOM N XX 0\nATOM CA CT1 0\n", 1, "read_to_231E>", 1},
      {"RESI word count", "RESI ALA\n", 1, "read_to_252E>", 0},
      {"RESI not a type", "RESI XYZ 0\n", 1, "read_to_240E>", 0},
      {"DELE in a residue", "RESI ALA 0\nDELE ATOM H\n", 1, "read_to_249E>", 0},
      {"DELE word count", "PRES NTER 0\nDELE ATOM\nRESI ALA 0\nATOM N N 0\n", 0, "read_to_244W>", 1},
      {"DELE kind", "PRES NTER 0\nDELE IMPH C CA N O\nRESI ALA 0\nATOM N N 0\n", 0, "read_to_243W>", 1},
  };
  for (const failure &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    // New libraries for each row keep atoms and the present mark from leaking into the next one.
    auto libs = typed_libraries();
    EXPECT_EQ(read_topology_text(*libs, c.text), c.status);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
    EXPECT_EQ(libs->topology.restyp(1).natm, c.atoms);
    // A failed first read leaves the library not present even if some atoms were stored, as in the
    // "ATOM type" row; a warning does not.
    EXPECT_EQ(kvl::topology_present(libs->topology), c.status == 0);
  }
}

TEST_F(TopologyTest, ElementsOfAtomTypes) {
  auto libs = typed_libraries();
  // This accessor counts from 0 while element() counts from 1, so index 0 is element(1). It
  // returns a pointer into the library, and assigning "Cxx" through it keeps the two characters
  // that fit.
  kvl::text<2> *e = kvl::topology_element(libs->topology, 0, "get");
  ASSERT_NE(e, nullptr);
  e->assign("Cxx");
  EXPECT_EQ(libs->topology.element(1).view(), "Cx");
  EXPECT_NE(kvl::topology_element(libs->topology, libs->natmtyp - 1, "get"), nullptr);
  // The bad values are the one just below the range and the one just past it. The upper limit is
  // the extent of the array, not the number of atom types.
  for (int bad : {-1, static_cast<int>(libs->topology.element.extent())}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::topology_element(libs->topology, bad, "kvl_topology_element_get"), nullptr);
    EXPECT_TRUE(cap.contains("kvl_top_214E>")) << cap.text();
  }
}

}  // namespace
