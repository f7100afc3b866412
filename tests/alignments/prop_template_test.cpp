// Template data: accessibility, neighbours, dihedrals, secondary structure
// and straightness of the templates of an alignment, kept while the entry
// and the calculation parameters stay the same, and the getdata report.
#include "alignments/alignment_read.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "file_formats/coordinate_reader.h"
#include "objects/alignment.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/dihedrals.h"
#include "structure_properties/neighbours.h"

namespace kvltest {
namespace {

const std::string kAlignments = KVL_SOURCE_DIR "/tests/alignments/data";

class TemplateData : public PropTest {
 protected:
  void SetUp() override {
    PropTest::SetUp();
    kvl::log_switch_set(1, 1);  // notes (message 643)
    const char *dirs[] = {kAlignments.c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    aln = read_alignment(file_text(kAlignments + "/trypsin.ali"));
    ASSERT_TRUE(aln);
    ASSERT_EQ(aln->nseq, 3);
  }
  std::unique_ptr<kvl::alignment> read_alignment(const std::string &text) {
    auto a = kvl::new_alignment();
    kvl::FileHandle *fh = kvl::file_open(write("in.ali", text), "r");
    int eof = 0;
    const std::vector<std::string> codes = {"all"};
    const int status = kvl::read_alignment_file(fh, codes, {}, *a, *io, false, "PIR", eof, *libs, false);
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(status, 0) << cap.text();
    return a;
  }
  int read_templates() { return kvl::read_templates(*aln, aln->nseq, *io, *libs); }
  // Number of numbered message `number` lines in the log.
  int count(int number) const {
    int n = 0;
    const std::string tag = "_" + std::to_string(number);
    for (const std::string &l : cap.lines) n += l.find(tag) != std::string::npos;
    return n;
  }
  std::unique_ptr<kvl::alignment> aln;
};

TEST_F(TemplateData, GetdataFillsEveryTemplateAndReports) {
  kvl::template_requests req;
  req.read = req.accessibility = req.neighbours = req.dihedrals = true;
  int with = -1;
  cap.lines.clear();
  // Entry 3 is the target, a sequence.
  ASSERT_EQ(kvl::getdata(req, with, 3, *aln, 6.0f, 0, 1, 8, *io, *libs), 0) << cap.text();
  EXPECT_EQ(with, 2);
  EXPECT_EQ(count(643), 2);
  EXPECT_EQ(count(288), 1);
  EXPECT_TRUE(cap.contains("getdata_289_> ")) << cap.text();
  for (int e = 1; e <= 2; ++e) {
    SCOPED_TRACE(e);
    const kvl::structure &s = aln->struc(e);
    const kvl::sequence &seq = aln->seq(e);
    ASSERT_TRUE(s.loaded);
    for (int slot = 2; slot <= 4; ++slot) EXPECT_FALSE(kvl::templ_prop_stale(slot, e, *aln)) << slot;
    // Against the same computations on the model read from the same file.
    auto m = kvl::new_model();
    ASSERT_EQ(read(std::string(aln->alnseq(e).found_atom_file.view()), m.get()), 0);
    ASSERT_EQ(m->seq.nres, seq.nres);
    kvl::neighbour_lists nb;
    ASSERT_EQ(kvl::neighs(m->cd, m->seq.nres, 6.0f, 0, 50, nb), 0);
    kvl::dihedral_table table;
    ASSERT_EQ(kvl::dihedrals_table(m->cd, m->seq, 9, true, true, table, *libs), 0);
    double side_percent = 0.0;
    for (int r = 1; r <= seq.nres; ++r) {
      EXPECT_EQ(s.neigh(r), nb.count[static_cast<size_t>(r - 1)]) << r;
      EXPECT_EQ(s.ineigh(1, r), nb.lists[static_cast<size_t>(r - 1)].front()) << r;
      for (int k = 1; k <= 9; ++k) EXPECT_EQ(s.dih(r, k), table.at(r, k)) << r << " " << k;
      side_percent += s.acc(r);
    }
    // Total side-chain percentages of a protein average some tens of per cent.
    EXPECT_GT(side_percent / seq.nres, 10.0);
    EXPECT_LT(side_percent / seq.nres, 80.0);
    double atoms = 0.0;
    for (int a = 1; a <= s.cd.natm; ++a) atoms += s.cd.atmacc(a);
    EXPECT_GT(atoms, 2000.0);
  }
}

TEST_F(TemplateData, OtherParametersAreNotAnsweredFromTheCache) {
  ASSERT_EQ(read_templates(), 0);
  kvl::structure &s = aln->struc(1);
  // Accessibility: contact, then accessible surface, then contact again.
  ASSERT_EQ(kvl::mkapsa(*aln, 1, 1, 1, *libs), 0);
  const float contact = s.acc(10);
  ASSERT_EQ(kvl::mkapsa(*aln, 1, 1, 2, *libs), 0);
  const float surface = s.acc(10);
  EXPECT_GT(surface, 2.0f * contact);
  // Unchanged parameters and entry: the values are not computed again (a
  // moved atom does not change them until the entry changes).
  const float x = s.cd.x(1);
  s.cd.x(1) += 50.0f;
  ASSERT_EQ(kvl::mkapsa(*aln, 1, 1, 2, *libs), 0);
  EXPECT_EQ(s.acc(10), surface);
  s.cd.x(1) = x;
  // Another value of the record is another parameter.
  ASSERT_EQ(kvl::mkapsa(*aln, 1, 2, 2, *libs), 0);
  EXPECT_NE(s.acc(10), surface);

  // Neighbours at two contact distances.
  ASSERT_EQ(kvl::neighs_templates(*aln, 1, 6.0f, 0), 0);
  const int wide = s.neigh(50);
  ASSERT_EQ(kvl::neighs_templates(*aln, 1, 3.0f, 0), 0);
  EXPECT_LT(s.neigh(50), wide);

  // Dihedral columns.
  ASSERT_EQ(kvl::dihclass_templates(*aln, 1, 3, *libs), 0);
  EXPECT_EQ(s.dih(10, 4), kvl::kUndefined);
  ASSERT_EQ(kvl::dihclass_templates(*aln, 1, 9, *libs), 0);
  EXPECT_NE(s.dih(10, 4), kvl::kUndefined);

  // A changed residue range makes every slot stale.
  ASSERT_EQ(kvl::ss_templates(*aln, 1, *libs, 1), 0);
  ASSERT_EQ(kvl::straightness_templates(*aln, 1), 0);
  for (int slot = 2; slot <= 6; ++slot)
    EXPECT_TRUE(kvl::template_slot_current(*aln, 1, slot, slot == 6 ? "" : "?") ||
                !kvl::templ_prop_stale(slot, 1, *aln));
  aln->seq(1).rng_resnum[1].assign("  200");
  for (int slot = 2; slot <= 6; ++slot) EXPECT_TRUE(kvl::templ_prop_stale(slot, 1, *aln)) << slot;
}

TEST_F(TemplateData, SlotsAreValidOnlyOnceTheValuesAreComplete) {
  ASSERT_EQ(read_templates(), 0);
  ASSERT_EQ(kvl::neighs_templates(*aln, 3, 6.0f, 0), 0);
  for (int e = 1; e <= 2; ++e) EXPECT_FALSE(kvl::templ_prop_stale(3, e, *aln));
  EXPECT_TRUE(kvl::templ_prop_stale(3, 3, *aln));  // no structure
  // A failing computation leaves the slot invalid, not valid with old values.
  EXPECT_EQ(kvl::neighs_templates(*aln, 3, 6.0f, 1), 1);
  EXPECT_TRUE(logged(294));
  EXPECT_TRUE(kvl::templ_prop_stale(3, 1, *aln));
  // Straightness of coincident CA atoms fails the same way.
  kvl::structure &s = aln->struc(2);
  for (int a = 1; a <= s.cd.natm; ++a) s.cd.x(a) = s.cd.y(a) = s.cd.z(a) = 1.0f;
  EXPECT_EQ(kvl::straightness_templates(*aln, 3), 1);
  EXPECT_FALSE(kvl::templ_prop_stale(6, 1, *aln));
  EXPECT_TRUE(kvl::templ_prop_stale(6, 2, *aln));
  // Out-of-range settings are refused.
  EXPECT_EQ(kvl::mkapsa(*aln, 3, 11, 1, *libs), 1);
  EXPECT_EQ(kvl::mkapsa(*aln, 3, 8, 3, *libs), 1);
}

TEST_F(TemplateData, EntriesWithoutStructureAreCountedAsAsked) {
  std::string text = file_text(kAlignments + "/trypsin.ali");
  // The first entry becomes a sequence.
  const size_t at = text.find("structureX:1TAB_E");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string("structureX").size(), "sequence");
  aln = read_alignment(text);
  kvl::template_requests req;
  req.neighbours = true;
  int with = 0;
  cap.lines.clear();
  // Only neighbours asked: every entry counts.
  ASSERT_EQ(kvl::getdata(req, with, 3, *aln, 6.0f, 0, 1, 8, *io, *libs), 0);
  EXPECT_EQ(with, 3);
  EXPECT_EQ(count(643), 3);
  // Read as well: the sequence entries are reported without structure.
  req.read = true;
  cap.lines.clear();
  ASSERT_EQ(kvl::getdata(req, with, 3, *aln, 6.0f, 0, 1, 8, *io, *libs), 0);
  EXPECT_EQ(with, 1);
  EXPECT_EQ(count(643), 1);
  EXPECT_EQ(count(288), 2);
  EXPECT_TRUE(cap.contains("structure:       3       1")) << cap.text();
}

// A template whose branch atoms are named the other way round is named in
// the report, by its code and atom file, with the residue as the file
// numbers it.
TEST_F(TemplateData, DihedralReportsNameTheTemplateAndItsResidue) {
  ASSERT_EQ(read_templates(), 0);
  kvl::structure &s = aln->struc(1);
  const kvl::sequence &seq = aln->seq(1);
  int thr = 0;
  for (int r = 1; r <= seq.nres && thr == 0; ++r)
    if (kvl::get_chmres(*libs, seq.irestyp(r)).starts_with("THR")) thr = r;
  ASSERT_GT(thr, 0);
  int og1 = 0, cg2 = 0;
  for (int a = 1; a <= s.cd.natm; ++a) {
    if (s.cd.iresatm(a) != thr) continue;
    if (kvl::field_equal(s.cd.atmnam(a).view(), "OG1")) og1 = a;
    if (kvl::field_equal(s.cd.atmnam(a).view(), "CG2")) cg2 = a;
  }
  ASSERT_GT(og1 * cg2, 0);
  std::swap(s.cd.x(og1), s.cd.x(cg2));
  std::swap(s.cd.y(og1), s.cd.y(cg2));
  std::swap(s.cd.z(og1), s.cd.z(cg2));
  cap.lines.clear();
  ASSERT_EQ(kvl::dihclass_templates(*aln, 1, 9, *libs), 0);
  std::string line;
  for (const std::string &l : cap.lines)
    if (l.find("_639W>") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty()) << cap.text();
  const std::string number(kvl::trim_blanks(s.cd.resnum(thr).view()));
  std::string chain;
  for (int g = 1; g <= seq.nseg; ++g)
    if (seq.iress1(g) <= thr && thr <= seq.iress2(g)) chain = std::string(kvl::rtrim(seq.segid(g).view()));
  // The file as it lies on disk (the data's files are compressed).
  EXPECT_NE(line.find("Chi1 THR " + number + ":" + chain + " " + std::string(aln->alnseq(1).code.view()) +
                      " (atom file " + std::string(aln->alnseq(1).found_atom_file.view()) + ".gz)"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace kvltest
