// Topology generation from alignment entries and the construction of
// segments, on small topology libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "model_queries/model_accessors.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/model_topology.h"
#include "topology/segments.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;

const std::string kHeader = R"(MASS 1 C 12.011 C
MASS 3 CT1 12.011 C
MASS 4 CT2 12.011 C
MASS 5 CT3 12.011 C
MASS 9 N 14.007 N
MASS 15 NL 14.007 N
MASS 16 O 15.999 O
MASS 17 OC 15.999 O
MASS 19 OW 15.999 O
MASS 24 H 1.008 H
)";

// Alanine with its amide hydrogen, explicit terms, no automatic ones.
const std::string kAlanine = R"(RESI ALA 0.0
ATOM N N -0.47
ATOM H H 0.31
ATOM CA CT1 0.07
ATOM C C 0.51
ATOM O O -0.51
ATOM CB CT3 0.09
BOND N H N CA CA C C O CA CB C +N
ANGL H N CA  N CA C  CA C O  N CA CB  CA C +N
DIHE N CA C +N
IMPR N -C CA H   C CA +N O
IC N CA C +N 1.45 110 120 116 1.33
IC H N CA C 1.0 119 0 110 1.52
IC -C N CA C 1.33 121 -60 110 1.52
)";

const std::string kTermini = R"(PRES NTER 1.00
ATOM N NL -0.3
ATOM HT1 H 0.33
ATOM HT2 H 0.33
ATOM HT3 H 0.33
DELE ATOM H
BOND N HT1 N HT2 N HT3
PRES CTER -1.00
ATOM C CC 0.34
ATOM O OC -0.67
ATOM OXT OC -0.67
BOND C OXT
)";

int warnings_of(const kvltest::LogCapture &cap, const std::string &head) {
  int n = 0;
  for (const std::string &l : cap.lines) n += l.find(head) != std::string::npos;
  return n;
}

TEST_F(ModelTopologyTest, SegmentTermsInEntryOrderAndMissingAtomsWarned) {
  auto libs = topology_from(kHeader + "DEFA FIRS NONE LAST NONE\n" + kAlanine);
  auto aln = alignment_of(*libs, entry("t", "AAA*"), {"t"});
  kvl_log_set(1, 1);  // notes
  auto mdl = generated(*libs, *aln);
  // The count note of the segment.
  char counts[100];
  std::snprintf(counts, sizeof counts, "%14s%8d %8d %6d %6d %6d %9d %9d", "", 1, 3, 18, 17, 14, 2, 4);
  EXPECT_TRUE(
      cap.contains("\ngenseg______> segment topology constructed from sequence and RTF:\n"
                   "              segments residues  atoms  bonds angles dihedrals impropers:\n" +
                   std::string(counts)))
      << cap.text();
  const kvl::model_topology &t = mdl->model_topology;
  ASSERT_EQ(mdl->cd.natm, 18);
  EXPECT_EQ(mdl->seq.nseg, 1);
  EXPECT_EQ(mdl->cd.iatmr1(2), 7);
  EXPECT_EQ(mdl->cd.resnum(3).view(), "   3 ");
  EXPECT_FLOAT_EQ(mdl->charge(2), 0.31f);
  EXPECT_EQ(mdl->cd.element(2).view(), "H ");
  EXPECT_EQ(mdl->iatttyp(3), kvl::atom_type_index(*libs, "CT1"));
  // Bonds residue by residue; the last residue's bond to "+N" is dropped.
  ASSERT_EQ(t.nbnd, 17);
  EXPECT_EQ(kvltest::term_labels(*mdl, t.iatb, 2, t.nbnd)[5], (std::vector<std::string>{"1:C", "2:N"}));
  EXPECT_EQ(t.nang, 14);
  EXPECT_EQ(t.ndih, 2);
  EXPECT_EQ(t.nimp, 4);  // the improper to "-C" of residue 1 and the last plane are dropped
  // Partner lists match the bonds.
  EXPECT_EQ(t.natc(3), 3);  // CA: N, C, CB
  EXPECT_EQ(t.natc(4), 3);  // C: CA, O, +N
  // The improper to "-C" of the first residue, the angle and dihedral to
  // "+N" of the last one are warned about, the last peptide bond and plane
  // are not.
  EXPECT_EQ(warnings_of(cap, "getf_______W> RTF restraint not found in the atoms list:"), 3) << cap.text();
  EXPECT_TRUE(cap.contains("              atom names           : N     -C    CA    H")) << cap.text();
  EXPECT_TRUE(cap.contains("              atom indices         :     1     0     3     2")) << cap.text();
  EXPECT_TRUE(cap.contains("              residue type, indices:     1     1")) << cap.text();
  // IC entries whose atoms exist: the "-C" line of residue 1 keeps its CA-C bond.
  ASSERT_EQ(mdl->ic.count, 9);
  const kvl::ic_entry &first = mdl->ic.get(1);
  EXPECT_EQ(first.iatm[3], 7);
  EXPECT_FLOAT_EQ(first.value[0], 1.45f);  // bond I-J
  EXPECT_FLOAT_EQ(first.value[1], 1.33f);  // bond K-L
  EXPECT_FLOAT_EQ(first.value[2], 120.0f);
  EXPECT_FLOAT_EQ(first.value[3], 110.0f);
  EXPECT_FLOAT_EQ(first.value[4], 116.0f);
  EXPECT_EQ(mdl->ic.get(3).iatm[0], 0);  // "-C" of residue 1
  EXPECT_FALSE(mdl->ic.get(3).improper);
}

TEST_F(ModelTopologyTest, AutomaticAnglesAndDihedralsFollowTheBondGraph) {
  auto libs = topology_from(kHeader + "AUTO ANGLES DIHE\nDEFA FIRS NTER LAST CTER\n" + kAlanine + kTermini);
  auto aln = alignment_of(*libs, entry("t", "AAAA/AA*"), {"t"});
  auto mdl = generated(*libs, *aln);
  ASSERT_EQ(mdl->seq.nseg, 2);
  EXPECT_EQ(mdl->seq.segid(1).trimmed(), "A");
  EXPECT_EQ(mdl->seq.segid(2).trimmed(), "B");
  auto [angles, dihedrals] = kvltest::bond_graph_terms(*mdl);
  const kvl::model_topology &t = mdl->model_topology;
  EXPECT_EQ(static_cast<size_t>(t.nang), angles.size());
  EXPECT_EQ(static_cast<size_t>(t.ndih), dihedrals.size());
  std::set<std::vector<int>> listed;
  for (int k = 1; k <= t.nang; ++k) {
    std::vector<int> a = {t.iata(1, k), t.iata(2, k), t.iata(3, k)};
    std::vector<int> r(a.rbegin(), a.rend());
    EXPECT_TRUE(listed.insert(std::min(a, r)).second) << "angle listed twice";
  }
  // Both chain ends of both segments are patched; the chains are not joined.
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 1),
            (std::vector<std::string>{"N", "HT1", "HT2", "HT3", "CA", "C", "O", "CB"}));
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 5),
            (std::vector<std::string>{"N", "HT1", "HT2", "HT3", "CA", "C", "O", "CB"}));
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 6).back(), "OXT");
  EXPECT_EQ(t.natc(1), 4);  // N: HT1, HT2, HT3 and CA
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 4).back(), "OXT");
  EXPECT_FALSE(kvl::residues_bonded(*mdl, 4, 5));
  EXPECT_TRUE(kvl::residues_bonded(*mdl, 5, 6));
  // The counts add up: 4 x 6 + 2 x 6 atoms, +2 per N-terminus, +1 per C-terminus.
  EXPECT_EQ(mdl->cd.natm, 36 + 4 + 2);
  double charge = 0;
  for (int a = 1; a <= mdl->cd.natm; ++a) charge += mdl->charge(a);
  // Each N-terminus adds 0.85 (N -0.47 to -0.3, H 0.31 out, 3 x 0.33 in),
  // each C-terminus -1.
  EXPECT_NEAR(charge, 2 * (0.85 - 1.0), 1e-4);
}

TEST_F(ModelTopologyTest, OneResidueSegmentTakesBothPatches) {
  auto libs = shipped_topology();
  auto aln = alignment_of(*libs, entry("t", "A*"), {"t"});
  auto mdl = generated(*libs, *aln);
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 1), (std::vector<std::string>{"N", "CA", "C", "O", "CB", "OXT"}));
  EXPECT_EQ(kvltest::trimmed(libs->chmatm(mdl->iatttyp(1)).view()), "NL");
  EXPECT_EQ(kvltest::trimmed(libs->chmatm(mdl->iatttyp(3)).view()), "CC");
  double charge = 0;
  for (int a = 1; a <= mdl->cd.natm; ++a) charge += mdl->charge(a);
  EXPECT_NEAR(charge, 0.0, 1e-5);
}

TEST_F(ModelTopologyTest, UnbondedResiduesGetNoChainEndPatches) {
  const std::string waters = "RESI HOH 0.0\nATOM O OW 0.0\n";
  auto libs = topology_from(kHeader + "DEFA FIRS NTER LAST CTER\n" + waters + "PATC FIRS NONE LAST NONE\n" + kTermini);
  auto aln = alignment_of(*libs, entry("t", "www*"), {"t"});
  auto mdl = generated(*libs, *aln);
  EXPECT_EQ(mdl->cd.natm, 3);
  EXPECT_EQ(mdl->model_topology.nbnd, 0);
  EXPECT_FALSE(cap.contains("W>")) << cap.text();

  // With default patches, a segment of unbonded residues still gets none.
  auto libs2 = topology_from(kHeader + "DEFA FIRS CTER LAST CTER\n" + waters + kTermini);
  auto aln2 = alignment_of(*libs2, entry("t", "ww*"), {"t"});
  auto mdl2 = generated(*libs2, *aln2);
  EXPECT_EQ(mdl2->cd.natm, 2);
}

TEST_F(ModelTopologyTest, PeptideBondToAHetatmResidueNeedsACarbonAlpha) {
  // MSE's CA has the element of calcium, SEP's is a carbon.
  auto libs = topology_from(kHeader + "MASS 21 SE 40.08 CA\nDEFA FIRS NONE LAST NONE\n" + kAlanine +
                            "RESI MSE 0\nATOM N N 0\nATOM CA SE 0\nBOND N CA\nRESI SEP 0\nATOM N N 0\nATOM CA CT1 0\n"
                            "BOND N CA\n");
  auto aln = alignment_of(*libs, entry("t", "AmAs*"), {"t"});
  auto mdl = generated(*libs, *aln);
  EXPECT_FALSE(kvl::residues_bonded(*mdl, 1, 2));
  EXPECT_TRUE(kvl::residues_bonded(*mdl, 3, 4));
  EXPECT_EQ(warnings_of(cap, "getf_______W> Skipping RTF peptide bond restraint to a HETATM (MSE)"), 2) << cap.text();
  EXPECT_TRUE(cap.contains("              that does not appear to be a modified amino acid")) << cap.text();
}

TEST_F(ModelTopologyTest, SegmentFailures) {
  // An atom with six bonded partners.
  auto libs = topology_from(kHeader +
                            "RESI GLY 0\nATOM N N 0\nATOM CA CT2 0\nATOM C C 0\nATOM O O 0\n"
                            "BOND CA N CA C CA O CA N CA C CA O\n");
  auto aln = alignment_of(*libs, entry("t", "G*"), {"t"});
  int status = 0;
  auto mdl = generated(*libs, *aln, 0, true, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("mkbnds__471E>")) << cap.text();

  // A residue type below 1.
  cap.lines.clear();
  auto libs2 = topology_from(kHeader + kAlanine);
  auto model2 = kvl::new_model();
  auto empty = kvl::new_alignment();
  const int types[] = {1, 0};
  EXPECT_EQ(kvl::genseg(false, {}, 1, 0, *model2, libs2->topology, types, *empty, *libs2), 1);
  EXPECT_TRUE(cap.contains("mktop___260E>")) << cap.text();
  // The failed segment leaves no residue counted.
  EXPECT_EQ(model2->seq.nres, 0);
  EXPECT_EQ(model2->seq.nseg, 0);

  // Residues whose storage cannot be had are not counted either.
  auto model3 = kvl::new_model();
  const std::vector<int> many(400, kvl::restyp_from_chmnam(*libs2, "ALA"));
  ASSERT_LT(model3->seq.maxres, 400);
  kvl::testing::fail_allocation_after(0);
  EXPECT_THROW(kvl::genseg(false, {}, 1, 0, *model3, libs2->topology, many, *empty, *libs2), std::bad_alloc);
  kvl::testing::fail_allocation_after(-1);
  EXPECT_EQ(model3->seq.nres, 0);
  EXPECT_EQ(model3->seq.nseg, 0);
  EXPECT_EQ(model3->cd.natm, 0);
  if (model3->seq.irestyp.allocated()) {
    EXPECT_LE(model3->seq.maxres, model3->seq.irestyp.extent());
  }
}

TEST_F(ModelTopologyTest, ResidueNumbersBeyondFourDigits) {
  auto libs = topology_from(kHeader + "RESI GLY 0\nATOM CA CT2 0\n");
  auto mdl = kvl::new_model();
  auto empty = kvl::new_alignment();
  const std::vector<int> types(10000, kvl::restyp_from_chmnam(*libs, "GLY"));
  ASSERT_EQ(kvl::genseg(false, {}, 1, 0, *mdl, libs->topology, types, *empty, *libs), 0) << cap.text();
  EXPECT_EQ(mdl->cd.resnum(9999).view(), "9999 ");
  EXPECT_EQ(mdl->cd.resnum(10000).view(), "10000");
}

TEST_F(ModelTopologyTest, GenerationFailures) {
  auto libs = topology_from(kHeader + kAlanine);
  auto aln = alignment_of(*libs, entry("t", "AA*"), {"t"});
  for (int iseq : {-1, 1}) {
    SCOPED_TRACE(iseq);
    cap.lines.clear();
    int status = 0;
    auto mdl = generated(*libs, *aln, iseq, true, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(cap.contains("generat_214E>")) << cap.text();
    EXPECT_TRUE(cap.contains(std::to_string(iseq))) << cap.text();
    EXPECT_EQ(mdl->cd.natm, 0);
    EXPECT_EQ(mdl->seq.nseg, 0);
  }

  // No topology library.
  auto bare = typed_libraries();
  int status = 0;
  generated(*bare, *aln, 0, true, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("generat_589E>")) << cap.text();

  // A block residue in a one-entry alignment.
  auto unknown = alignment_of(*libs, entry("u", "A.A*"), {"u"});
  auto mdl = generated(*libs, *unknown, 0, true, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("generat_477E>")) << cap.text();
  EXPECT_EQ(mdl->cd.natm, 0);

  // An entry without residues makes no segment.
  auto none = kvl::new_alignment();
  none->nseq = 1;
  none->naln = 1;
  kvl::amaxalignment(*none);
  none->alnseq(1).code.set("nothing");
  auto mdl2 = generated(*libs, *none, 0, true, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("generat_590E>")) << cap.text();
  EXPECT_TRUE(cap.contains("nothing")) << cap.text();
}

TEST_F(ModelTopologyTest, ChainIdsOfManySegments) {
  auto libs = topology_from(kHeader + "RESI GLY 0\nATOM CA CT2 0\n");
  std::string codes;
  for (int s = 0; s < 27; ++s) codes += s ? "/G" : "G";
  auto aln = alignment_of(*libs, entry("t", codes + "*"), {"t"});
  auto mdl = generated(*libs, *aln);
  ASSERT_EQ(mdl->seq.nseg, 27);
  EXPECT_EQ(mdl->seq.segid(26).trimmed(), "Z");
  EXPECT_EQ(mdl->seq.segid(27).trimmed(), "0");

  // Clearing empties the model; pseudo atoms stay after the real atoms.
  mdl->pseudo_atoms.npsd = 2;
  mdl->pseudo_atoms.maxpsd = 2;
  mdl->pseudo_atoms.nindpsd = mdl->pseudo_atoms.maxindpsd = 2;
  kvl::amaxpseudo_atoms(mdl->pseudo_atoms);
  for (int i = 1; i <= 2; ++i) mdl->pseudo_atoms.ipsd(i) = mdl->pseudo_atoms.indpsd(i) = i;
  kvl::clear_model_topology(*mdl);
  EXPECT_EQ(mdl->cd.natm, 0);
  EXPECT_EQ(mdl->cd.natm2, 2);
  EXPECT_EQ(mdl->seq.nres + mdl->seq.nseg + mdl->model_topology.nbnd + mdl->ic.count, 0);
  EXPECT_EQ(mdl->cd.atmnam(1).view(), "PSD ");
}

// Templates for a residue without topology: two structures whose residue
// aligned with the target's X has the atoms C1 C2 and C2 O3.
class TemplateAtomsTest : public ModelTopologyTest {
 protected:
  static std::string pdb(const std::vector<std::pair<std::string, std::vector<std::string>>> &residues) {
    std::string text;
    int serial = 0;
    for (size_t r = 0; r < residues.size(); ++r)
      for (const std::string &name : residues[r].second) {
        char line[100];
        ++serial;
        std::snprintf(line, sizeof line, "ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00           %c\n",
                      serial, name.c_str(), residues[r].first.c_str(), static_cast<int>(r + 1), 1.0 * serial,
                      0.5 * serial, 0.0, name[0]);
        text += line;
      }
    return text + "END\n";
  }
  std::string structure_entry(const std::string &code, const std::string &residues, const std::string &file) {
    return entry(code, residues, "structureX:" + file + ":FIRST:A:LAST:A::::");
  }
  void SetUp() override {
    ModelTopologyTest::SetUp();
    const std::vector<std::string> ala = {"N", "CA", "C", "O", "CB"};
    t1 = write("t1.pdb", pdb({{"ALA", ala}, {"GLY", {"C1", "C2"}}, {"ALA", ala}}));
    t2 = write("t2.pdb", pdb({{"ALA", ala}, {"LEU", {"C2", "O3"}}, {"ALA", ala}}));
    t3 = write("t3.pdb", pdb({{"ALA", ala}, {"ALA", ala}}));
  }
  std::string t1, t2, t3;
};

TEST_F(TemplateAtomsTest, BlockResidueTakesTheTemplatesAtoms) {
  auto libs = topology_from(kHeader + "DEFA FIRS NONE LAST NONE\n" + kAlanine);
  auto aln =
      alignment_of(*libs, structure_entry("t1", "AGA*", t1) + structure_entry("t2", "ALA*", t2) + entry("x", "A.A*"),
                   {"t1", "t2", "x"});
  auto mdl = generated(*libs, *aln, 2);
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 2), (std::vector<std::string>{"C1", "C2", "O3"}));
  const int leu = kvl::restyp_from_chmnam(*libs, "LEU");
  EXPECT_EQ(mdl->seq.irestyp(2), leu);
  EXPECT_EQ(aln->seq(3).irestyp(2), leu);
  const int a = mdl->cd.iatmr1(2);
  EXPECT_EQ(mdl->iatttyp(a), kvl::atom_type_index(*libs, "UNDF"));
  EXPECT_EQ(mdl->cd.element(a + 2).view(), "O ");
  EXPECT_FLOAT_EQ(mdl->charge(a), 0.0f);

  // A second generation appends the entry again; its residue without
  // topology is looked up as residue 2 of the entry, not as model residue 5.
  ASSERT_EQ(kvl::generate_topology_f(*mdl, *aln, *io, *libs, 2, false), 0) << cap.text();
  EXPECT_EQ(mdl->seq.nseg, 2);
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 5), (std::vector<std::string>{"C1", "C2", "O3"}));
}

// A target residue of a type without topology other than the block
// residue (X unknown, U selenocysteine) keeps its type: it takes atoms only
// from template residues of that type, and with none the generation is
// refused before any atom is made, naming the entry, residue and code.
TEST_F(TemplateAtomsTest, OtherTypesWithoutTopologyKeepTheirType) {
  auto libs = topology_from(kHeader + "DEFA FIRS NONE LAST NONE\n" + kAlanine);
  const std::string unk =
      write("unk.pdb",
            pdb({{"ALA", {"N", "CA", "C", "O", "CB"}}, {"UNK", {"C1", "C2"}}, {"ALA", {"N", "CA", "C", "O", "CB"}}}));
  for (const char *code : {"X", "U"}) {
    SCOPED_TRACE(code);
    cap.lines.clear();
    const std::string target = std::string("A") + code + "A*";
    auto aln = alignment_of(
        *libs, structure_entry("t1", "AGA*", t1) + structure_entry("t2", "ALA*", t2) + entry("tgt", target),
        {"t1", "t2", "tgt"});
    int status = 0;
    auto mdl = generated(*libs, *aln, 2, false, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(mdl->cd.natm, 0);
    EXPECT_EQ(mdl->seq.nres, 0);
    const std::string error = kvl::error_message();
    EXPECT_NE(error.find("Residue 2 of alignment entry tgt (alignment position 2)"), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("code ") + code), std::string::npos) << error;
    EXPECT_EQ(aln->seq(3).irestyp(2), kvl::restyp_from_code(*libs, code[0]));
  }

  // A template residue of its own type gives its atoms; the type stays.
  cap.lines.clear();
  auto aln =
      alignment_of(*libs, structure_entry("t1", "AGA*", t1) + structure_entry("u", "AXA*", unk) + entry("tgt", "AXA*"),
                   {"t1", "u", "tgt"});
  auto mdl = generated(*libs, *aln, 2);
  EXPECT_EQ(kvltest::residue_atoms(*mdl, 2), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(mdl->seq.irestyp(2), kvl::restyp_from_code(*libs, 'X'));
}

TEST_F(TemplateAtomsTest, TemplatesAreReadOnlyWhenNeeded) {
  auto libs = topology_from(kHeader + kAlanine);
  // Every residue has topology: the missing atom file is never opened.
  auto aln =
      alignment_of(*libs, entry("m", "AA*", "structureX:missing.pdb:1:A:2:A::::") + entry("x", "AA*"), {"m", "x"});
  generated(*libs, *aln, 1);

  // Aligned to gaps in every template: no atoms for the residue, named
  // with its position and code.
  auto gaps = alignment_of(*libs, structure_entry("t3", "A-A*", t3) + entry("x", "A.A*"), {"t3", "x"});
  int status = 0;
  generated(*libs, *gaps, 1, false, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("addblka_631E>")) << cap.text();
  EXPECT_TRUE(cap.contains("templates, residue, alignment position, code, entry:")) << cap.text();
  EXPECT_TRUE(cap.contains("2 . x")) << cap.text();
}

}  // namespace
