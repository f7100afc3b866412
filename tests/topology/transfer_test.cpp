// Coordinate transfer from templates: the rules of copying and averaging on
// small templates, the report files of the clustering mode, and initial
// models of trypsin built from real templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "file_formats/model_read.h"
#include "icbuild_fixture.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/partial_files.h"
#include "support/capi.h"
#include "topology/ic_build.h"
#include "topology/transfer.h"

namespace {

using kvltest::BuildingTest;
using kvltest::TempDir;

// Both directories join the template search path in SetUp; the first also holds the experimental
// 1TRN_A structure, the second the trypsin alignment.
const std::string kTopologyData = KVL_SOURCE_DIR "/tests/topology/data";
const std::string kAlignmentData = KVL_SOURCE_DIR "/tests/alignments/data";

// A PDB ATOM line.
std::string atom_line(int serial, const std::string &name, const std::string &res, int resnum, double x, double y,
                      double z, double occ = 1.0, double b = 20.0) {
  // The fixed widths put the atom name at offset 12, the residue name at 17 and x at 30, offsets
  // that add_x and the edit callbacks rely on. A line takes 67 characters with its newline, so 96
  // is enough.
  char line[96];
  // Names shorter than four characters start one column later, as PDB files have it: "CA" becomes
  // " CA ", and a callback has to compare with " CB ", not "CB".
  std::snprintf(line, sizeof line, "ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f%6.2f%6.2f\n", serial,
                name.size() < 4 ? (" " + name).c_str() : name.c_str(), res.c_str(), resnum, x, y, z, occ, b);
  return line;
}

// Runs transfers on templates written to the scratch directory or taken from the test data. The
// helpers leave the alignment in aln and the model in mdl, and the template accessors read aln, so
// a test that builds its own alignment must store it there.
class TransferTest : public BuildingTest {
 protected:
  void SetUp() override {
    BuildingTest::SetUp();
    const std::string dirs = scratch_.dir() + "\n" + kTopologyData + "\n" + kAlignmentData;
    // The scratch directory is listed first, then the two data directories; io takes over the
    // vector that g_strsplit allocated.
    io->atom_files_directory.reset(g_strsplit(dirs.c_str(), "\n", -1));
    libs = shipped_force_field();
  }

  // A three-residue template "tmpl" (ALA GLY SER) whose last residue has
  // OT1 in place of O.
  void write_template() {
    std::string pdb;
    int s = 0;
    auto add = [&](const std::string &n, const std::string &r, int k, double x, double y, double z, double occ,
                   double b) { pdb += atom_line(++s, n, r, k, x, y, z, occ, b); };
    // The B-factors run from 10 to 24 without repeating, so a value taken from the wrong atom
    // shows up.
    add("N", "ALA", 1, 0.0, 0.0, 0.0, 1.0, 10.0);
    // The only occupancy that isn't 1, which lets the tests tell a copied occupancy from a default
    // one.
    add("CA", "ALA", 1, 1.46, 0.0, 0.0, 0.5, 11.0);
    add("C", "ALA", 1, 2.0, 1.4, 0.0, 1.0, 12.0);
    add("O", "ALA", 1, 1.3, 2.4, 0.0, 1.0, 13.0);
    add("CB", "ALA", 1, 2.0, -0.8, 1.2, 1.0, 14.0);
    add("N", "GLY", 2, 3.3, 1.6, 0.0, 1.0, 15.0);
    add("CA", "GLY", 2, 3.9, 2.9, 0.0, 1.0, 16.0);
    add("C", "GLY", 2, 5.4, 2.9, 0.0, 1.0, 17.0);
    add("O", "GLY", 2, 6.0, 1.8, 0.0, 1.0, 18.0);
    add("N", "SER", 3, 6.0, 4.1, 0.0, 1.0, 19.0);
    add("CA", "SER", 3, 7.4, 4.2, 0.0, 1.0, 20.0);
    add("C", "SER", 3, 8.0, 5.6, 0.0, 1.0, 21.0);
    add("OT1", "SER", 3, 7.3, 6.6, 0.0, 1.0, 22.0);
    add("CB", "SER", 3, 8.0, 3.4, 1.2, 1.0, 23.0);
    add("OG", "SER", 3, 9.4, 3.4, 1.2, 1.0, 24.0);
    write("tmpl.pdb", pdb + "END\n");
  }

  // The range FIRST:A to LAST:A matches the chain A that atom_line writes.
  static std::string template_entry(const std::string &code, const std::string &file, const std::string &residues) {
    return entry(code, residues, "structureX:" + file + ":FIRST:A:LAST:A::::");
  }
  // The PDB text with `edit` applied to each ATOM line (false drops it).
  static std::string edit_atoms(const std::string &pdb, const std::function<bool(std::string &)> &edit) {
    std::string out;
    // The text must end with a newline, because p moves on to e + 1 after each line.
    for (size_t p = 0; p < pdb.size();) {
      const size_t e = pdb.find('\n', p);
      std::string line = pdb.substr(p, e - p);
      p = e + 1;
      // The callback sees ATOM lines only; others, such as END, pass through unchanged.
      if (line.rfind("ATOM", 0) == 0 && !edit(line)) continue;
      out += line + "\n";
    }
    return out;
  }
  static void add_x(std::string &line, double dx) {
    // Eight characters and the terminator. The new number must fit the same eight columns, or the
    // fields after it would shift: "   1.460" moved by 1 becomes "   2.460".
    char x[9];
    std::snprintf(x, sizeof x, "%8.3f", std::stod(line.substr(30, 8)) + dx);
    line.replace(30, 8, x);
  }

  // Generates the model of the last entry, then transfers; the status.
  int transfer(const std::string &text, const std::vector<std::string> &codes, float cutoff = 0.0f,
               const std::string &method = "", const std::string &reports = {}) {
    aln = alignment_of(*libs, text, codes);
    // The model index counts from 0 while aln->seq counts from 1, so nseq - 1 is the last entry.
    // The target must therefore come last in the text and in the codes.
    mdl = generated(*libs, *aln, aln->nseq - 1);
    return kvl::transfer_xyz(cutoff, method, *aln, *mdl, *io, *libs, reports);
  }
  // An alignment of entries of a PIR file, gaps removed.
  std::unique_ptr<kvl::alignment> file_alignment(const std::string &path, const std::vector<std::string> &codes) {
    std::unique_ptr<kvl::alignment> a = kvl::new_alignment();
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_NE(fh, nullptr);
    int eof = 0;
    EXPECT_EQ(kvl::read_alignment_file(fh, codes, {}, *a, *io, true, "PIR", eof, *libs, false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return a;
  }
  // Residues and atoms count from 1; a result of 0 means that the residue has no atom of that
  // name.
  int atom(const kvl::model &m, int r, const char *name) const {
    return kvl::find_atom_in_residue(m.cd, m.seq.nres, r, name);
  }
  // The reference points into aln, so it must not be kept once a test replaces the alignment.
  const kvl::coordinates &template_cd(int t) const { return aln->struc(t).cd; }
  int template_atom(int t, int r, const char *name) const {
    return kvl::find_atom_in_residue(template_cd(t), aln->seq(t).nres, r, name);
  }
  // The experimental structure of a chain as a model.
  std::unique_ptr<kvl::model> experimental(const std::string &path) {
    std::unique_ptr<kvl::model> m = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr);
    EXPECT_EQ(kvl::kvl_model_read2_f(*m, *io, *libs, fh, "PDB", "FIRST:@", "LAST:@", false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return m;
  }

  // Declared before aln and mdl and so destroyed after them.
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::model> mdl;
};

TEST_F(TransferTest, OneTemplateGivesItsAtomsValuesToTheSameNames) {
  write_template();
  ASSERT_EQ(transfer(template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*"), {"tmpl", "target"}), 0)
      << cap.text();
  for (const char *name : {"N", "CA", "C", "O", "CB"}) {
    const int a = atom(*mdl, 1, name), t = template_atom(1, 1, name);
    // Exact equality is intended: with a single template the value must arrive unchanged, with no
    // rounding from averaging.
    EXPECT_EQ(mdl->cd.x(a), template_cd(1).x(t)) << name;
    EXPECT_EQ(mdl->cd.z(a), template_cd(1).z(t)) << name;
    EXPECT_EQ(mdl->cd.biso(a), template_cd(1).biso(t)) << name;
    EXPECT_EQ(mdl->cd.occ(a), template_cd(1).occ(t)) << name;
  }
  // The template's last residue has OT1 in place of O: the model's O takes it.
  EXPECT_EQ(mdl->cd.x(atom(*mdl, 3, "O")), template_cd(1).x(template_atom(1, 3, "OT1")));
  // OXT is in no template.
  const int oxt = atom(*mdl, 3, "OXT");
  EXPECT_FALSE(kvl::is_defined(mdl->cd.x(oxt)));
  EXPECT_EQ(mdl->cd.biso(oxt), 0.0f);
  EXPECT_FLOAT_EQ(mdl->seq_id, 100.0f);
  // The template has 5 + 4 + 6 = 15 atoms. All of them find a place in the model, whose sixteenth
  // atom, OXT, stays undefined.
  EXPECT_TRUE(cap.contains("Templates, atoms transferred, atoms undefined:       1      15       1")) << cap.text();
}

TEST_F(TransferTest, ChangedResiduesKeepTheSharedNamesAndGapsLeaveAtomsUndefined) {
  write_template();
  // Residue 2 (GLY) becomes CYS; the model's residue 3 is an insertion.
  const std::string text = template_entry("tmpl", "tmpl", "AG-S*") + entry("target", "ACAS*");
  ASSERT_EQ(transfer(text, {"tmpl", "target"}), 0) << cap.text();
  // CYS and GLY share the backbone names, so these four are copied although the residue type
  // changed.
  for (const char *name : {"N", "CA", "C", "O"}) EXPECT_TRUE(kvl::is_defined(mdl->cd.x(atom(*mdl, 2, name)))) << name;
  for (const char *name : {"CB", "SG"}) EXPECT_FALSE(kvl::is_defined(mdl->cd.x(atom(*mdl, 2, name)))) << name;
  const int first = mdl->cd.iatmr1(3), last = kvl::res_last_atom(mdl->cd, mdl->seq.nres, 3);
  // A value that neither the template nor a default would give; the second transfer must clear the
  // coordinates around it and leave it alone.
  mdl->cd.occ(first) = 0.25f;
  ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0);
  for (int a = first; a <= last; ++a) {
    EXPECT_FALSE(kvl::is_defined(mdl->cd.x(a)));
    // Compares with the stored marker itself, where is_defined above only gives a yes or no.
    EXPECT_EQ(mdl->cd.y(a), -999.0f);
    EXPECT_EQ(mdl->cd.biso(a), 0.0f);
  }
  EXPECT_EQ(mdl->cd.occ(first), 0.25f);  // undefined atoms keep their occupancy
  EXPECT_EQ(count_messages(404), 0);     // an unaligned residue is not reported
  // A and S match while G against C does not, which gives 2 of 3. The inserted residue is not
  // counted, or the divisor would be the target's 4.
  EXPECT_NEAR(mdl->seq_id, 100.0 * 2 / 3, 1e-4);
}

TEST_F(TransferTest, AResidueWithoutSharedNamesIsReported) {
  write_template();
  ASSERT_EQ(transfer(template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*"), {"tmpl", "target"}), 0);
  // Rename the model's atoms of residue 2 so that the template offers none.
  for (int a = mdl->cd.iatmr1(2); a <= kvl::res_last_atom(mdl->cd, mdl->seq.nres, 2); ++a)
    mdl->cd.atmnam(a).assign("ZZ" + std::to_string(a % 10));
  // The report names a residue by number and segment, so this makes the expected text "2:B".
  mdl->seq.segid(1).assign("B");
  // Drops the messages of the first transfer, so that the count below covers the second one alone.
  cap.lines.clear();
  ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0);
  // Residue 2 is still aligned but shares no name with its template, unlike a residue opposite a
  // gap. Residues 1 and 3 keep their names and add no message.
  EXPECT_EQ(count_messages(404), 1);
  EXPECT_TRUE(cap.contains("   2:B")) << cap.text();
}

TEST_F(TransferTest, TheLastModelResidueTakesOForOt1) {
  write_template();
  std::string pdb = TempDir::read_file(scratch_.path("tmpl.pdb"));
  // Padded to the length of "OT1", so the columns after the name stay in place.
  pdb.replace(pdb.find("OT1"), 3, "O  ");
  write("tmpl.pdb", pdb);
  // The steps of transfer() are written out because the model's atom has to be renamed between
  // generation and transfer.
  aln = alignment_of(*libs, template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*"), {"tmpl", "target"});
  mdl = generated(*libs, *aln, 1);
  const int oxt = atom(*mdl, 3, "OXT");
  // The model now has both O and OT1 in its last residue, while the template offers O alone.
  mdl->cd.atmnam(oxt).assign("OT1");
  ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0) << cap.text();
  EXPECT_EQ(mdl->cd.x(oxt), template_cd(1).x(template_atom(1, 3, "O")));
}

TEST_F(TransferTest, TwoTemplatesAreAveragedWhereBothOfferTheAtom) {
  write_template();
  std::string pdb = TempDir::read_file(scratch_.path("tmpl.pdb"));
  write("tmpl2.pdb", pdb);
  // The second template moved by 1 A along x; its residue 1 is a GLY.
  write("tmpl2.pdb", edit_atoms(pdb, [](std::string &line) {
          // Comes before the residue test, so every atom is shifted and not only those of residue
          // 1.
          add_x(line, 1.0);
          if (line.substr(17, 3) != "ALA") return true;
          line.replace(17, 3, "GLY");
          // Returning false drops the line: a GLY has no CB, which leaves the first template as
          // the only source of that atom.
          return line.substr(12, 4) != " CB ";
        }));
  const std::string text =
      template_entry("t1", "tmpl", "AGS*") + template_entry("t2", "tmpl2", "GGS*") + entry("target", "AGS*");
  ASSERT_EQ(transfer(text, {"t1", "t2", "target"}), 0) << cap.text();
  const int ca = atom(*mdl, 1, "CA"), cb = atom(*mdl, 1, "CB");
  // The mean of 1.46 and 2.46 is 1.96, half of the shift above the first template.
  EXPECT_FLOAT_EQ(mdl->cd.x(ca), template_cd(1).x(template_atom(1, 1, "CA")) + 0.5f);
  // Both templates have 0.5 here, so a sum would give 1 and a mean gives 0.5.
  EXPECT_FLOAT_EQ(mdl->cd.occ(ca), 0.5f);
  EXPECT_FLOAT_EQ(mdl->cd.x(cb), template_cd(1).x(template_atom(1, 1, "CB")));  // not diluted
  // The identity is that of the best template and not a mean: the first matches 3 of 3 residues,
  // the second only 2 of 3.
  EXPECT_FLOAT_EQ(mdl->seq_id, 100.0f);
}

TEST_F(TransferTest, FailuresBeforeAnyCoordinateChanges) {
  write_template();
  // Fewer than two entries.
  EXPECT_EQ(transfer(entry("target", "AGS*"), {"target"}), 1);
  // Message 336 reports that there is no template beside the target.
  EXPECT_EQ(count_messages(336), 1);
  // Residue counts of model and entry differ.
  ASSERT_EQ(transfer(template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*"), {"tmpl", "target"}), 0);
  // Four residues against the three of the alignment's last entry, which the transfer must refuse.
  auto longer = generated(*libs, *alignment_of(*libs, entry("x", "AGSA*"), {"x"}));
  const float x1 = longer->cd.x(1);
  EXPECT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *longer, *io, *libs), 1);
  EXPECT_EQ(count_messages(507), 1);
  // The refusal comes before the coordinates are reset, so the old value is still there.
  EXPECT_EQ(longer->cd.x(1), x1);
}

TEST_F(TransferTest, DifferentResidueTypesAreReportedAndTransferred) {
  write_template();
  ASSERT_EQ(transfer(template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*"), {"tmpl", "target"}), 0);
  // Has the right length but differs from the target AGS at residues 2 and 3, hence two messages
  // 508 below.
  auto other = generated(*libs, *alignment_of(*libs, entry("x", "AAC*"), {"x"}));
  cap.lines.clear();
  ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *other, *io, *libs), 0);
  EXPECT_EQ(count_messages(508), 2);
  // Names decide what is copied, not types: the model's ALA takes its CA from the template's GLY.
  EXPECT_TRUE(kvl::is_defined(other->cd.x(atom(*other, 2, "CA"))));
}

TEST_F(TransferTest, SequenceIdentityOfEntriesWithoutResidues) {
  write_template();
  ASSERT_EQ(transfer(template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGC*"), {"tmpl", "target"}), 0);
  // A and G match and S against C does not: 2 of 3 residues.
  EXPECT_NEAR(kvl::best_template_seq_id(*aln), 200.0 / 3, 1e-4);
  // An entry without residues must give an identity of 0 rather than a division by zero. The
  // template is emptied first, then restored so that the target can be tested alone.
  aln->seq(1).nres = 0;
  EXPECT_EQ(kvl::best_template_seq_id(*aln), 0.0f);
  aln->seq(1).nres = 3;
  aln->seq(2).nres = 0;
  EXPECT_EQ(kvl::best_template_seq_id(*aln), 0.0f);
}

TEST_F(TransferTest, ClusteringChecksComeBeforeAnyChange) {
  write_template();
  kvl_log_set(KVL_LOG_NOTES, 1);
  const std::string text = template_entry("tmpl", "tmpl", "AGS*") + entry("target", "AGS*");
  // The model has OXT, the template not: the atom counts differ.
  aln = alignment_of(*libs, text, {"tmpl", "target"});
  mdl = generated(*libs, *aln, 1);
  const float x1 = mdl->cd.x(1);
  // A cut-off above 0 turns on clustering, which demands equal atom counts in model and template;
  // a plain transfer accepts the extra OXT.
  EXPECT_EQ(kvl::transfer_xyz(2.0f, "RMSD", *aln, *mdl, *io, *libs, scratch_.dir()), 1);
  EXPECT_EQ(count_messages(505), 1);
  EXPECT_EQ(count_messages(337), 1);
  // The check must come before the old coordinates are cleared.
  EXPECT_EQ(mdl->cd.x(1), x1);
  // Equal counts: the method word is checked; a refused word leaves no
  // report behind.
  mdl = generated(*libs, *alignment_of(*libs, entry("x", "AGS*"), {"x"}), 0, false);
  // Generated without OXT, the model has the template's 15 atoms. This makes sure that the refusal
  // below is due to the method word and not to the counts.
  ASSERT_EQ(mdl->cd.natm, template_cd(1).natm);
  EXPECT_EQ(kvl::transfer_xyz(2.0f, "CENTROID", *aln, *mdl, *io, *libs, scratch_.dir()), 1);
  EXPECT_TRUE(cap.contains("CLUSTER_METHOD") || cap.contains("CENTROID")) << cap.text();
  // Searching for ".dat" anywhere in the name also catches a report left under a longer, temporary
  // name.
  for (const auto &f : std::filesystem::directory_iterator(scratch_.dir()))
    EXPECT_EQ(f.path().filename().string().find(".dat"), std::string::npos) << f.path();
  cap.lines.clear();
  // The method word is accepted in lower case too.
  EXPECT_EQ(kvl::transfer_xyz(2.0f, "maximal_distance", *aln, *mdl, *io, *libs, scratch_.dir()), 0) << cap.text();
  // A cut-off of 0 does not look at the method.
  EXPECT_EQ(kvl::transfer_xyz(0.0f, "CENTROID", *aln, *mdl, *io, *libs), 0) << cap.text();
  // The messages were cleared before the last two transfers, so just one of the two gives message
  // 506.
  EXPECT_EQ(count_messages(506), 1);
}

// Three templates, the third with residue 3 moved 3 A: below a cut of 1 A
// residues 1 and 2 form one cluster of all three, residue 3 two clusters,
// and only the larger one gives the model its coordinates.
TEST_F(TransferTest, ClusteringKeepsTheLargestClusterOfEachResidue) {
  write_template();
  const std::string pdb = TempDir::read_file(scratch_.path("tmpl.pdb"));
  write("tmpl2.pdb", pdb);
  // Only SER is moved, so the third template still agrees with the others in residues 1 and 2.
  write("tmpl3.pdb", edit_atoms(pdb, [](std::string &line) {
          if (line.substr(17, 3) == "SER") add_x(line, 3.0);
          return true;
        }));
  const std::string text = template_entry("t1", "tmpl", "AGS*") + template_entry("t2", "tmpl2", "AGS*") +
                           template_entry("t3", "tmpl3", "AGS*") + entry("target", "AGS*");
  aln = alignment_of(*libs, text, {"t1", "t2", "t3", "target"});
  // Generated without OXT, because clustering needs the same number of atoms as in the templates.
  mdl = generated(*libs, *alignment_of(*libs, entry("x", "AGS*"), {"x"}), 0, false);
  const std::string dir = scratch_.dir() + "/reports";
  // The directory must exist beforehand, as opening reports in a missing one fails.
  std::filesystem::create_directories(dir);
  ASSERT_EQ(kvl::transfer_xyz(1.0f, "RMSD", *aln, *mdl, *io, *libs, dir), 0) << cap.text();
  const int og = atom(*mdl, 3, "OG"), ca1 = atom(*mdl, 1, "CA");
  // Two templates have OG at 9.4 and the third at 12.4. With the third left out the mean stays
  // 9.4.
  EXPECT_FLOAT_EQ(mdl->cd.x(og), template_cd(1).x(template_atom(1, 3, "OG")));
  EXPECT_FLOAT_EQ(mdl->cd.x(ca1), template_cd(1).x(template_atom(1, 1, "CA")));
  // Each line gives the residue, its number of clusters and the size of the largest one: residue 3
  // has two clusters, the larger with 2 templates.
  EXPECT_EQ(TempDir::read_file(dir + "/nmemb.dat"), "    1    1    3\n    2    1    3\n    3    2    2\n");
  // One line for each residue and template that supplied it; template 3 is absent from residue 3.
  EXPECT_EQ(TempDir::read_file(dir + "/occupancy.dat"),
            "    1    1\n    1    2\n    1    3\n    2    1\n    2    2\n    2    3\n    3    1\n    3    2\n");
  EXPECT_TRUE(cap.contains("           Template -1, occupancy:    3     2")) << cap.text();
  // The maximal distance gives the same clusters here; without clustering
  // the moved template shifts the mean by 1 A.
  ASSERT_EQ(kvl::transfer_xyz(1.0f, "MAXIMAL_DISTANCE", *aln, *mdl, *io, *libs, dir), 0) << cap.text();
  EXPECT_FLOAT_EQ(mdl->cd.x(og), template_cd(1).x(template_atom(1, 3, "OG")));
  ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0);
  // With all three templates the mean is (9.4 + 9.4 + 12.4) / 3 = 10.4, 1 A above the first.
  EXPECT_FLOAT_EQ(mdl->cd.x(og), template_cd(1).x(template_atom(1, 3, "OG")) + 1.0f);
}

// Tests the report writer by itself, with no transfer: it opens both files, takes one call per
// residue and publishes them on commit.
class TransferReportsTest : public BuildingTest {
 protected:
  // The seed marks which run wrote a file: 1 gives the template numbers 1, 1, 2 in occupancy.dat
  // and 7 gives 7, 7, 8. nmemb.dat is the same for each seed.
  static void write_run(kvl::transfer_reports &r, int seed) {
    const int one[1] = {seed};
    const int two[2] = {seed, seed + 1};
    // The arguments are the residue, its number of clusters and the templates of the chosen one,
    // whose count becomes the third column of nmemb.dat.
    r.residue(1, 1, one);
    r.residue(2, 2, two);
  }
};

TEST_F(TransferReportsTest, LinesInFiveColumnsUnderTheirNames) {
  kvl::transfer_reports r;
  ASSERT_EQ(r.open(scratch_.dir()), 0);
  write_run(r, 1);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(TempDir::read_file(scratch_.path("nmemb.dat")), "    1    1    1\n    2    2    2\n");
  EXPECT_EQ(TempDir::read_file(scratch_.path("occupancy.dat")), "    1    1\n    2    1\n    2    2\n");
  // A later run replaces them.
  kvl::transfer_reports again;
  ASSERT_EQ(again.open(scratch_.dir()), 0);
  write_run(again, 7);
  ASSERT_EQ(again.commit(), 0);
  EXPECT_EQ(TempDir::read_file(scratch_.path("occupancy.dat")), "    1    7\n    2    7\n    2    8\n");
  // A default-constructed iterator marks the end. Two entries mean that neither run left a
  // temporary file beside the final ones.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.dir()), {}), 2);
}

TEST_F(TransferReportsTest, RunsInParallelKeepEachTheirOwnReports) {
  kvl::transfer_reports first, second;
  ASSERT_EQ(first.open(scratch_.dir()), 0);
  // Both runs are open before either commits, so their unfinished files must have different names
  // within one process.
  ASSERT_EQ(second.open(scratch_.dir()), 0);
  write_run(first, 1);
  write_run(second, 5);
  // The run opened second commits first and so gets the plain names.
  ASSERT_EQ(second.commit(), 0);
  // Finding the names taken is not a failure: the status stays 0, and a message tells that the
  // reports of this run lie elsewhere.
  ASSERT_EQ(first.commit(), 0);
  EXPECT_TRUE(cap.contains("written by another run")) << cap.text();
  EXPECT_EQ(TempDir::read_file(scratch_.path("occupancy.dat")), "    1    5\n    2    5\n    2    6\n");
  // The first run's reports are whole under their own names.
  int found = 0;
  for (const auto &f : std::filesystem::directory_iterator(scratch_.dir())) {
    const std::string name = f.path().filename().string();
    // The dot at the end of the prefix leaves out occupancy.dat itself, which belongs to the other
    // run.
    if (name.rfind("occupancy.dat.", 0) == 0) {
      EXPECT_EQ(TempDir::read_file(f.path().string()), "    1    1\n    2    1\n    2    2\n");
      ++found;
    }
  }
  // Only the first run keeps a suffixed file; the second's was moved to its final name.
  EXPECT_EQ(found, 1);
}

TEST_F(TransferReportsTest, AbandonedOrFailedRunsLeaveNothing) {
  {
    // The inner block ends without a commit, so the destructor has to remove both unfinished
    // files.
    kvl::transfer_reports r;
    ASSERT_EQ(r.open(scratch_.dir()), 0);
    write_run(r, 1);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.dir()), {}), 0);
  kvl::transfer_reports r;
  // Missing directories are not created; opening fails with an I/O error.
  EXPECT_EQ(r.open(scratch_.path("missing/dir")), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_IO);
  // The current directory when none is given.
  EXPECT_EQ(r.nmemb_path(), scratch_.path("missing/dir") + "/nmemb.dat");
  // An empty directory name means the current one, so the test moves into the scratch directory to
  // keep the reports there.
  kvltest::ChdirGuard here(scratch_.dir());
  // The same object can be opened again after a failed open.
  ASSERT_EQ(r.open(""), 0);
  EXPECT_EQ(r.occupancy_path(), "occupancy.dat");
  ASSERT_EQ(r.commit(), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch_.path("nmemb.dat")));
}

TEST_F(TransferReportsTest, ReportsInTheWritingAreMarkedPartialFiles) {
  kvl::transfer_reports r;
  ASSERT_EQ(r.open(scratch_.dir()), 0);
  write_run(r, 1);
  // Unfinished files carry the process number in their names, which ties each of them to the
  // process that is writing it.
  const std::string mark = ".kvl" + std::to_string(static_cast<long>(getpid())) + "-";
  int marked = 0;
  for (const auto &f : std::filesystem::directory_iterator(scratch_.dir()))
    marked += f.path().filename().string().find(mark) != std::string::npos;
  // One for each of the two reports.
  EXPECT_EQ(marked, 2);
  // What a termination signal's handler removes: both, and nothing is left.
  kvl::partial_remove_all();
  // r is still open at this point, so its destructor later runs with its files already gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.dir()), {}), 0);
}

// ---- trypsin ----

class TrypsinTest : public TransferTest {
 protected:
  // model_trypsin first sums squared distances in the two rms fields and turns them into root mean
  // squares at the end; pairs is the number of positions summed.
  struct Result {
    double model_rms = 0.0, template_rms = 0.0;
    int pairs = 0;
  };
  // Models 1TRN_A from the templates of the alignment; checks that every
  // atom is placed and that every built atom lies at its internal-
  // coordinate bond length; returns the CA deviations from the real
  // structure over the aligned positions (the first template's).
  Result model_trypsin(std::unique_ptr<kvl::alignment> a) {
    // Stored in the fixture because template_cd and template_atom read aln.
    aln = std::move(a);
    const int n = aln->nseq;
    mdl = generated(*libs, *aln, n - 1);
    EXPECT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0) << cap.text();
    // Must be taken before the building, since afterwards a built atom can't be told from a copied
    // one.
    const std::vector<int> built = kvltest::undefined_atoms(*mdl);
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(kvl::model_build_ic(*mdl, *libs, false), 0) << cap.text();
    EXPECT_EQ(kvltest::undefined_atoms(*mdl), std::vector<int>());
    // Looks only at the built atoms; copied ones keep the template's geometry, which need not
    // match the library's bond lengths.
    EXPECT_EQ(kvltest::badly_placed(*mdl, built, 0.01), std::vector<std::string>());
    for (int a : built) EXPECT_EQ(mdl->cd.occ(a), 1.0f);

    auto real = experimental(kTopologyData + "/1TRN_A.pdb.gz");
    // The model and the real structure are the same chain, so one residue number serves for both
    // in the loop below.
    EXPECT_EQ(real->seq.nres, mdl->seq.nres);
    Result r;
    for (int p = 1; p <= aln->naln; ++p) {
      const int t = aln->ialn(p, 1), m = aln->ialn(p, n);
      // A 0 marks a gap. Inserted residues have no template atom to compare with and are left out
      // of both sums.
      if (t == 0 || m == 0) continue;
      const int ma = atom(*mdl, m, "CA"), ra = atom(*real, m, "CA"), ta = template_atom(1, t, "CA");
      auto sq = [](double dx, double dy, double dz) { return dx * dx + dy * dy + dz * dz; };
      // The coordinates are compared as they stand, with no superposition, so the template and the
      // real structure must lie in the same frame.
      r.model_rms += sq(mdl->cd.x(ma) - real->cd.x(ra), mdl->cd.y(ma) - real->cd.y(ra), mdl->cd.z(ma) - real->cd.z(ra));
      const kvl::coordinates &tc = template_cd(1);
      r.template_rms += sq(tc.x(ta) - real->cd.x(ra), tc.y(ta) - real->cd.y(ra), tc.z(ta) - real->cd.z(ra));
      ++r.pairs;
    }
    r.model_rms = std::sqrt(r.model_rms / r.pairs);
    r.template_rms = std::sqrt(r.template_rms / r.pairs);
    return r;
  }
};

TEST_F(TrypsinTest, AnIdenticalTemplateIsCopiedExactly) {
  // 1TRN_A on itself: the target is the template's own sequence.
  auto one = file_alignment(kAlignmentData + "/trypsin.ali", {"1trn"});
  std::string residues;
  // Goes by residue and not by position: invaln gives the position of residue r and caln the
  // letter there, which yields the sequence without gaps.
  for (int r = 1; r <= one->seq(1).nres; ++r) residues += one->caln(one->invaln(r, 1), 1).view();
  const std::string text =
      entry("1trn_a", residues + "*", "structureX:1TRN_A:.:.:.:.::::") + entry("target", residues + "*");
  ASSERT_EQ(transfer(text, {"1trn_a", "target"}), 0) << cap.text();
  EXPECT_FLOAT_EQ(mdl->seq_id, 100.0f);
  // Recorded before the building, so its keys are exactly the atoms that came from the template.
  std::map<int, std::array<float, 3>> copied;
  for (int a = 1; a <= mdl->cd.natm; ++a)
    if (kvl::is_defined(mdl->cd.x(a))) copied[a] = {mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)};
  ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, false), 0) << cap.text();
  EXPECT_EQ(kvltest::undefined_atoms(*mdl), std::vector<int>());
  int checked = 0;
  for (int r = 1; r <= mdl->seq.nres; ++r)
    for (int a = mdl->cd.iatmr1(r); a <= kvl::res_last_atom(mdl->cd, mdl->seq.nres, r); ++a) {
      const int t = template_atom(1, r, std::string(mdl->cd.atmnam(a).trimmed()).c_str());
      // An atom the template doesn't have was built, so there is nothing to compare it with.
      if (t == 0) continue;
      ASSERT_TRUE(copied.count(a));
      // Building the missing atoms must not move the copied ones.
      EXPECT_NEAR(mdl->cd.x(a), template_cd(1).x(t), 0.001);
      EXPECT_NEAR(mdl->cd.y(a), template_cd(1).y(t), 0.001);
      EXPECT_NEAR(mdl->cd.z(a), template_cd(1).z(t), 0.001);
      ++checked;
    }
  // Together the two counts show that each template atom reached the model and that nothing else
  // was marked as copied.
  EXPECT_EQ(checked, template_cd(1).natm);
  EXPECT_EQ(static_cast<int>(copied.size()), checked);
}

TEST_F(TrypsinTest, HumanTrypsinFromBovineTrypsin) {
  const Result r = model_trypsin(file_alignment(kAlignmentData + "/trypsin.ali", {"1tab_e", "1trn"}));
  EXPECT_NEAR(mdl->seq_id, 75.3, 0.1);
  // Guards against a deviation computed from a few positions only.
  EXPECT_GT(r.pairs, 220);
  // The model's CA atoms at aligned positions are copies of the template's, so both deviations
  // from the real structure must agree closely.
  EXPECT_NEAR(r.model_rms, r.template_rms, 0.05) << r.model_rms << " " << r.template_rms;
  std::printf("1TRN_A from 1TAB_E: CA RMS model %.3f, template %.3f over %d positions\n", r.model_rms, r.template_rms,
              r.pairs);
}

TEST_F(TrypsinTest, HumanTrypsinFromChymotrypsinWithInsertions) {
  const Result r = model_trypsin(file_alignment(kAlignmentData + "/trypsin.ali", {"1cho_e", "1trn"}));
  // Below half identity, many side chains share only part of their names and more atoms have to be
  // built than with the bovine template.
  EXPECT_LT(mdl->seq_id, 50.0);
  // Inserted residues are skipped in the sums, so even here the two deviations must agree.
  EXPECT_NEAR(r.model_rms, r.template_rms, 0.05) << r.model_rms << " " << r.template_rms;
  std::printf("1TRN_A from 1CHO_E: CA RMS model %.3f, template %.3f over %d positions\n", r.model_rms, r.template_rms,
              r.pairs);
}

}  // namespace
