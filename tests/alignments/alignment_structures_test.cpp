// Alignments with real template structures: ranges found in the atom files,
// sequences taken from them, template reading and the structure checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "alignment_fixture.h"
#include "alignments/alignment_checks.h"
#include "alignments/alignment_ops.h"
#include "alignments/template_structures.h"
#include "file_formats/coordinate_sequences.h"
#include "objects/array_field.h"
#include "runtime/file_search.h"
#include "runtime/log.h"
#include "runtime/support/failing_new.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::TempDir;

const std::string kData = KVL_SOURCE_DIR "/tests/alignments/data";

class TemplateTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    search_in(kData);
  }
  void search_in(const std::string &dir) {
    const char *dirs[] = {dir.c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
  }
  static std::string trypsin() { return TempDir::read_file(kData + "/trypsin.ali"); }
  // The residue codes of entry e in order.
  std::string residues(int e, const kvl::alignment &a) const {
    std::string s;
    for (int p = 1; p <= a.naln; ++p)
      if (a.ialn(p, e) > 0) s.push_back(a.caln(p, e).c[0]);
    return s;
  }
  // The codes of the atom file's residues over the entry's range.
  std::string file_residues(int e, kvl::alignment &a) {
    std::string path;
    EXPECT_EQ(kvl::pdb_filenamef(kvl::string_list(io->atom_files_directory.get()), a.alnseq(e).atom_file.view(), path),
              0);
    kvl::coordinate_sequence read;
    EXPECT_EQ(kvl::rdseq_coord_file(path, a, read, kvl::range_of(a.seq(e)), *io, *libs), 0) << cap.text();
    return std::string(read.code.begin() + 1, read.code.begin() + 1 + read.nres);
  }
};

TEST_F(TemplateTest, RangesFoundInTheAtomFilesSurviveARoundTrip) {
  ASSERT_EQ(read(trypsin(), {"all"}), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 3);
  const std::string first = written("PIR");
  // The range fields now name the first residue, its chain, "+" and the
  // residue count, and the chain of the last residue.
  EXPECT_TRUE(std::regex_search(first, std::regex("\nstructureX:1TAB_E:16   :E:\\+223 :E:::-1.00:-1.00\n")));
  EXPECT_TRUE(std::regex_search(first, std::regex("\nstructureX:1CHO_E:\\d+ *:E:\\+\\d+ *:E:::-1.00:-1.00\n")));
  EXPECT_EQ(first.find(":.:"), std::string::npos);

  auto again = kvl::new_alignment();
  ASSERT_EQ(read(first, {"all"}, "PIR", false, again.get()), 0) << cap.text();
  for (int e = 1; e <= 2; ++e) {
    const std::string codes = residues(e, *again);
    EXPECT_GT(codes.size(), 200u);
    EXPECT_EQ(codes, file_residues(e, *again)) << "entry " << e;
    EXPECT_EQ(codes, residues(e, *aln));
  }
  EXPECT_EQ(written("PIR", nullptr, again.get()), first);

  // The templates read and check without complaint.
  ASSERT_EQ(kvl::read_templates(*again, 2, *io, *libs), 0) << cap.text();
  for (int e = 1; e <= 2; ++e) {
    EXPECT_TRUE(again->struc(e).loaded);
    EXPECT_GT(again->struc(e).cd.natm, 1500);
    EXPECT_EQ(again->seq(e).segid(1).trimmed(), "E");
    EXPECT_EQ(again->alnseq(e).found_atom_file.view(),
              kData + "/" + std::string(again->alnseq(e).atom_file.view()) + ".pdb");
  }
}

TEST_F(TemplateTest, ATemplateThatDiffersFromItsEntryFails) {
  ASSERT_EQ(read(trypsin(), {"all"}), 0) << cap.text();
  std::string text = written("PIR");
  // The seventh residue of bovine trypsin (C) becomes W.
  const size_t seq_start = text.find("\n", text.find("structureX:1TAB_E")) + 1;
  size_t k = seq_start, seen = 0;
  for (; seen < 7; ++k)
    if (text[k] != '-') ++seen;
  ASSERT_EQ(text[k - 1], 'C');
  text[k - 1] = 'W';
  auto changed = kvl::new_alignment();
  ASSERT_EQ(read(text, {"all"}, "PIR", false, changed.get()), 0) << cap.text();
  for (int errors_on : {1, 0}) {
    kvl::log_switch_set(3, errors_on);
    kvl::error_clear();
    EXPECT_EQ(kvl::read_template_structure(*changed, 1, *io, *libs), 1);
    EXPECT_FALSE(changed->struc(1).loaded);
    EXPECT_EQ(kvl::error_code(), kvl::SequenceMismatchError);
  }
  EXPECT_TRUE(logged(291));
  EXPECT_TRUE(cap.contains("     x  (mismatch at alignment position      7)"));
  EXPECT_TRUE(cap.contains("Alignment    VGGYTWGANTVPYQ"));
  EXPECT_TRUE(cap.contains("PDB          VGGYTCGANTVPYQ"));
  EXPECT_TRUE(cap.contains("Match        ***** ********"));
  EXPECT_TRUE(cap.contains("(W, TRP) does not match pdb\n  residue type    2 (C, CYS),"));
  EXPECT_TRUE(cap.contains("pdb residue number \"22\", chain \"E\""));
  EXPECT_TRUE(logged(288, 'W'));
  // The other template is unaffected.
  EXPECT_EQ(kvl::read_template_structure(*changed, 2, *io, *libs), 0);
}

TEST_F(TemplateTest, SequenceNotFoundInTheAtomFile) {
  const std::string file = ">P1;t\nstructureX:1TAB_E:.:.:.:.::::\nIVGGYTCGANWWWWW*\n";
  EXPECT_EQ(read(file, {"t"}), 1);
  EXPECT_TRUE(logged(648));
  EXPECT_TRUE(
      cap.contains("\nAlignment sequence:\nIVGGYTCGANWWWWW\nPDB sequence matching range provided in alignment:\n"
                   "IVGGYTCGANTVPYQ"));
  // A chain that is not in the file leaves nothing to match.
  auto other = kvl::new_alignment();
  EXPECT_EQ(read(">P1;t\nstructureX:1TAB_E:.:Q:.:.::::\nIVGG*\n", {"t"}, "PIR", false, other.get()), 1);
  EXPECT_TRUE(cap.contains("(none - usually because your chain ID did not match)"));
}

TEST_F(TemplateTest, SequenceTakenFromTheAtomFile) {
  const std::string file = ">P1;t\nstructureX:1TAB_E:FIRST:@:END:::::\n* the rest is ignored\n" +
                           std::string(">P1;s\nsequence:1TAB_E:20:E:30:E::::\n*\n");
  ASSERT_EQ(read(file, {"t", "s"}), 0) << cap.text();
  EXPECT_EQ(residues(1, *aln), file_residues(1, *aln));
  EXPECT_EQ(residues(1, *aln).substr(0, 10), "IVGGYTCGAN");
  EXPECT_EQ(residues(2, *aln), "YTCGANTVPYQ");
  EXPECT_EQ(aln->naln, static_cast<int>(residues(1, *aln).size()));
  kvltest::expect_consistent(*aln);
  // An entry that names no atom file is refused with its line; one whose
  // atom file is not found fails the search.
  io->atom_files_directory.reset();
  auto other = kvl::new_alignment();
  EXPECT_EQ(read(">P1;x\nsequence:::::::::\n*\n", {"x"}, "PIR", false, other.get()), 1);
  EXPECT_TRUE(cap.contains("The sequence of entry x at line 3 of ")) << cap.text();
  EXPECT_TRUE(cap.contains("but the entry names no atom file")) << cap.text();
  auto third = kvl::new_alignment();
  EXPECT_EQ(read(">P1;x\nsequence:nosuch::::::::\n*\n", {"x"}, "PIR", false, third.get()), 1);
  EXPECT_TRUE(cap.contains("Filename for PDB code not found")) << cap.text();
}

TEST_F(TemplateTest, TemplateIsReadOnceUntilInvalidated) {
  // A private copy of the atom file that can be taken away.
  TempDir dir;
  std::filesystem::copy_file(kData + "/1TAB_E.pdb.gz", dir.path("1TAB_E.pdb.gz"));
  search_in(dir.dir());
  ASSERT_EQ(read(">P1;t\nstructureX:1TAB_E:FIRST:@:+5:E::::\nIVGGY*\n", {"t"}), 0) << cap.text();
  ASSERT_EQ(kvl::alnstructure_read(*aln, 1, *io, *libs), 0) << cap.text();
  EXPECT_TRUE(aln->struc(1).loaded);
  EXPECT_EQ(aln->struc(1).cd.natm, 35);
  const int stamp = aln->struc(1).cd.stamp;
  std::filesystem::remove(dir.path("1TAB_E.pdb.gz"));
  EXPECT_EQ(kvl::alnstructure_read(*aln, 1, *io, *libs), 0);
  EXPECT_EQ(aln->struc(1).cd.stamp, stamp);
  kvl::alnstructure_invalidate(*aln, 1);
  EXPECT_EQ(kvl::alnstructure_read(*aln, 1, *io, *libs), 1);
  EXPECT_FALSE(aln->struc(1).loaded);
}

// Descriptors of this process open on files of `dir`.
int descriptors_into(const std::string &dir) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with(dir + "/")) ++n;
  }
  return n;
}

TEST_F(TemplateTest, AFailedAllocationReadingACompressedTemplateLeavesNoCopy) {
  // Each allocation of the read of a .pdb.gz template fails in turn (the
  // records' own, then the arrays'): the read fails, and its decompressed
  // copy is closed and removed.
  TempDir copies;
  ASSERT_EQ(setenv("KORVANEL_TMPDIR", copies.dir().c_str(), 1), 0);
  ASSERT_EQ(read(">P1;t\nstructureX:1TAB_E:FIRST:@:+5:E::::\nIVGGY*\n", {"t"}), 0) << cap.text();
  for (const bool arrays : {false, true}) {
    int failures = 0;
    for (int n = 1; n < 100000; ++n) {
      SCOPED_TRACE((arrays ? "array allocation " : "allocation ") + std::to_string(n));
      kvl::alnstructure_invalidate(*aln, 1);
      if (arrays)
        kvl::testing::fail_allocation_after(n - 1);
      else
        kvltest::t_countdown = n;
      try {
        kvl::alnstructure_read(*aln, 1, *io, *libs);
      } catch (const std::bad_alloc &) {
        // (the failure of the export that made the call)
      }
      const bool reached = arrays ? !kvl::testing::allocation_failure_pending() : kvltest::t_countdown == 0;
      kvltest::t_countdown = 0;
      kvl::testing::fail_allocation_after(-1);
      EXPECT_EQ(descriptors_into(copies.dir()), 0);
      EXPECT_EQ(copies.list(), std::vector<std::string>{});
      if (!reached) {
        EXPECT_TRUE(aln->struc(1).loaded) << cap.text();
        break;
      }
      ++failures;
    }
    EXPECT_GT(failures, 0);
  }
  unsetenv("KORVANEL_TMPDIR");
}

TEST_F(TemplateTest, AtomFileNamesReachNoShell) {
  // Atom files named like shell commands are found and read as names;
  // the compressed file goes to the decompressor as one argument.
  TempDir dir;
  kvltest::ChdirGuard here(dir.dir());
  const std::string names[] = {"a;touch PWNED1", "`touch PWNED2`", "-x |touch PWNED3", "b&&touch PWNED4"};
  std::string file;
  std::vector<std::string> codes;
  for (size_t k = 0; k < std::size(names); ++k) {
    std::filesystem::copy_file(kData + "/1TAB_E.pdb.gz", dir.path(names[k] + ".pdb.gz"));
    codes.push_back("t" + std::to_string(k));
    file += ">P1;" + codes.back() + "\nstructureX:" + names[k] + ":.:.:.:.::::\nIVGGYTCGAN*\n";
  }
  search_in(dir.dir());
  ASSERT_EQ(read(file, codes), 0) << cap.text();
  ASSERT_EQ(kvl::read_templates(*aln, aln->nseq, *io, *libs), 0) << cap.text();
  for (int e = 1; e <= aln->nseq; ++e) EXPECT_TRUE(aln->struc(e).loaded);
  for (const char *made : {"PWNED1", "PWNED2", "PWNED3", "PWNED4"})
    EXPECT_FALSE(std::filesystem::exists(dir.path(made))) << made;
}

TEST_F(TemplateTest, ChangedRangeReloadsTheTemplate) {
  ASSERT_EQ(read(">P1;t\nstructureX:1TAB_E:FIRST:@:+5:E::::\nIVGGY*\n", {"t"}), 0);
  ASSERT_EQ(kvl::read_templates(*aln, 1, *io, *libs), 0);
  EXPECT_EQ(aln->struc(1).cd.natm, 35);
  EXPECT_FALSE(kvl::templ_prop_stale(kvl::CACHE_STRUCTURE, 1, *aln));
  // The same entry read again keeps its template.
  ASSERT_EQ(kvl::read_template_structure(*aln, 1, *io, *libs), 0);
  EXPECT_EQ(aln->struc(1).cd.natm, 35);
  // A longer range with the sequence to match.
  aln->seq(1).rng_resnum[1].assign("+4");
  EXPECT_TRUE(kvl::templ_prop_stale(kvl::CACHE_STRUCTURE, 1, *aln));
  EXPECT_EQ(kvl::read_template_structure(*aln, 1, *io, *libs), 1);  // four residues against five
  EXPECT_TRUE(logged(290));
}

TEST_F(TemplateTest, TemplateFromAnOpenFile) {
  ASSERT_EQ(read(">P1;t\nstructureX:1TAB_E:FIRST:@:+5:E::::\nIVGGY*\n", {"t"}), 0);
  kvl::FileHandle *fh = kvl::file_open(kData + "/1TAB_E.pdb.gz", "r");
  ASSERT_NE(fh, nullptr);
  EXPECT_EQ(kvl::alnstructure_read_pdb(fh, *aln, 1, *io, *libs), 0) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_TRUE(aln->struc(1).loaded);
  EXPECT_FALSE(aln->struc(1).search_atom_file);
  EXPECT_EQ(aln->struc(1).cd.natm, 35);
}

TEST_F(TemplateTest, SequenceStructureCheck) {
  ASSERT_EQ(read(trypsin(), {"all"}), 0) << cap.text();
  int count = -1;
  ASSERT_EQ(kvl::check_alignment_seqstruc(*aln, *io, *libs, 1000.0f, count), 0) << cap.text();
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(cap.contains("Implied intrachain target CA(i)-CA(i+1) distances longer than ****"));
  cap.lines.clear();
  ASSERT_EQ(kvl::check_alignment_seqstruc(*aln, *io, *libs, 4.5f, count), 0);
  EXPECT_TRUE(
      cap.contains("Checking the sequence-structure alignment. \n\nImplied intrachain target "
                   "CA(i)-CA(i+1) distances longer than  4.5 angstroms:\n\nALN_POS  TMPL  RID1  RID2  "
                   "NAM1  NAM2     DIST\n" +
                   std::string(46, '-')));
  // Every row names a template, two residues of it further apart than the cutoff.
  const std::regex row(R"(^ {0,6}\d+ +[12] +\S+ +\S+ +[A-Z] +[A-Z] +(\d+\.\d{3})$)");
  int rows = 0;
  for (const std::string &line : cap.lines) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    ++rows;
    EXPECT_GT(std::stod(m[1]), 4.5) << line;
  }
  EXPECT_EQ(rows, count);
  EXPECT_GT(count, 0);
  EXPECT_TRUE(cap.contains("END OF TABLE"));
}

TEST_F(TemplateTest, StructureSuperpositionCheck) {
  ASSERT_EQ(read(trypsin(), {"all"}), 0) << cap.text();
  int count = -1;
  ASSERT_EQ(kvl::check_alignment_structures(*aln, *io, *libs, 3.0f, count), 0) << cap.text();
  EXPECT_TRUE(
      cap.contains("Equivalent CA pairs with distance difference larger than  3.0 angstroms:\n\nALN_POS "
                   "TMPL1 TMPL2  RID1  RID2  NAM1  NAM2     DIST\n" +
                   std::string(52, '-')));
  const std::regex row(R"(^ {0,6}\d+     1     2 +\S+ +\S+ +[A-Z] +[A-Z] +(\d+\.\d{3})$)");
  int rows = 0;
  for (const std::string &line : cap.lines)
    if (std::regex_match(line, row)) ++rows;
  EXPECT_EQ(rows, count);
  // Most equivalent CA atoms of the two proteases superpose within 3 A.
  EXPECT_LT(count, 60);
  EXPECT_TRUE(aln->struc(1).idsta1(1) > 0);

  // One template only: the opening message and nothing else.
  auto pair = kvl::new_alignment();
  cap.lines.clear();
  ASSERT_EQ(read(trypsin(), {"1tab_e", "1trn"}, "PIR", false, pair.get()), 0);
  cap.lines.clear();
  ASSERT_EQ(kvl::check_alignment_structures(*pair, *io, *libs, 3.0f, count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(cap.lines.size(), 1u) << cap.text();
  EXPECT_TRUE(logged(343, '_'));
}

// HETATM records of residues 1..n with names no library knows, the k-th
// name from `first` on.
std::string unknown_residues(int n, int first = 0) {
  const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (int k = 0; k < n; ++k) {
    const int j = first + k;
    const std::string name{digits[j / 1296], digits[(j / 36) % 36], digits[j % 36]};
    text += kvl::sformat("HETATM%5d  C1  %-3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C\n", k + 1, name.c_str(),
                         k + 1, 1.0 * k, 2.0, 3.0);
  }
  return text;
}

TEST_F(TemplateTest, TemplateReadsKeepTheModelReadLimitsOnUnknownNames) {
  io->read_hetatm = true;
  TempDir dir;
  search_in(dir.dir());
  struct template_case {
    const char *name;
    int in_file;   // unknown residues in the atom file
    int in_entry;  // residues of the entry
    int first;     // the first unknown name
    const char *said;
  } cases[] = {
      {"more names than one file may bring", 2100, 2100, 0, "Too many residue names"},
      {"a template that differs from its entry", 4, 3, 3000, ""},
  };
  for (const template_case &c : cases) {
    const std::string file = std::string("t") + std::to_string(c.in_file) + ".pdb";
    dir.write(file, unknown_residues(c.in_file, c.first) + "END\n");
    aln = kvl::new_alignment();
    ASSERT_EQ(read(">P1;t\nstructureX:" + file + ":FIRST:@:END:::::\n" + std::string(c.in_entry, '.') + "*\n", {"t"}),
              0)
        << c.name << cap.text();
    const int types = libs->nrestyp, capacity = libs->maxrestyp;
    cap.lines.clear();
    EXPECT_EQ(kvl::read_template_structure(*aln, 1, *io, *libs), 1) << c.name << cap.text();
    EXPECT_TRUE(cap.contains(c.said)) << c.name << cap.text();
    EXPECT_FALSE(aln->struc(1).loaded) << c.name;
    EXPECT_EQ(libs->nrestyp, types) << c.name << ": a failed read leaves no residue types behind";
    EXPECT_EQ(libs->maxrestyp, capacity) << c.name;
  }
  // A template that reads keeps its types, as a model does.
  dir.write("ok.pdb", unknown_residues(3, 4000) + "END\n");
  aln = kvl::new_alignment();
  ASSERT_EQ(read(">P1;t\nstructureX:ok.pdb:FIRST:@:END:::::\n...*\n", {"t"}), 0) << cap.text();
  const int types = libs->nrestyp;
  EXPECT_EQ(kvl::read_template_structure(*aln, 1, *io, *libs), 0) << cap.text();
  EXPECT_EQ(libs->nrestyp, types + 3);
}

}  // namespace
