// align3d and malign3d on trypsin and rigid copies of it, the framework,
// the table of conserved regions and the fitted-structure files.
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "align_methods/structure/align3d.h"
#include "align_methods/structure/framework.h"
#include "align_methods/structure/malign3d.h"
#include "runtime/edit_format.h"
#include "structure_fixture.h"
#include "support/file_limit.h"

namespace kvltest {
namespace {

// Superposes and aligns copies of one structure moved by known rotations and shifts, so the right
// answer is known: equal residue numbers in each pair and a CA deviation near zero. A test writes
// copies with moved_copy, reads entries naming them into the fixture's alignment, adjusts args or
// file settings, runs the command or the routines beneath it, and checks the alignment, the
// captured messages by number, and files in the scratch directory. The framework is kept in an
// entry past nseq. Coordinates must be read before fit atoms are looked up or fitted files written
// directly.
class Align3dTest : public StructureAlignmentTest {
 protected:
  void SetUp() override {
    StructureAlignmentTest::SetUp();
    args.dp.gap_opening = 0.0f;
    args.dp.gap_extension = 1.75f;
    args.fit_atoms = "CA";
    args.output = "LONG";
  }
  int align3d() { return kvl::align3d(*aln, *io, *libs, args); }
  kvl::align3d_args args;
};

// A rotated, moved copy misregistered by three residues comes back to the
// identity alignment and superposes exactly.
TEST_F(Align3dTest, RecoversIdentityOfMisregisteredRotatedCopy) {
  moved_copy("rot", 40.0f, {5.0f, -3.0f, 7.0f});
  const std::string seq = trypsin_sequence();
  // Residue 1 of a starts opposite residue 4 of b, so each starting pair is three residues off.
  ASSERT_EQ(read(structure_entry("a", "1TRN_A", "---" + seq) + structure_entry("b", "rot", seq + "---"), {"a", "b"}), 0)
      << cap.text();
  ASSERT_EQ(align3d(), 0) << cap.text();
  int pairs = 0;
  // Positions and entries count from 1, and a value of 0 or less in ialn is a gap.
  for (int p = 1; p <= aln->naln; ++p)
    if (aln->ialn(p, 1) > 0 && aln->ialn(p, 2) > 0) {
      EXPECT_EQ(aln->ialn(p, 1), aln->ialn(p, 2)) << "position " << p;
      ++pairs;
    }
  // The loop alone would pass with few pairs or none; this count demands that the whole sequence
  // is paired.
  EXPECT_EQ(pairs, static_cast<int>(seq.size()));
  EXPECT_LT(aligned_ca_rms(*aln), 0.01);
  const size_t cycles = messages(318).size();
  EXPECT_GE(cycles, 3u);
  EXPECT_LE(cycles, 30u);
  // The number is right-aligned in nine columns, so for 223 pairs both patterns are the same text.
  EXPECT_TRUE(cap.contains("     Numb of aligned residues         :       223\n") ||
              cap.contains("     Numb of aligned residues         : " + kvl::format_int(pairs, 9)))
      << cap.text();
  // The framework of the reported run: entry 3, beyond the entry count.
  EXPECT_EQ(aln->nseq, 2);
  // The capacity has grown to hold the framework while nseq still counts the two real entries.
  ASSERT_GE(aln->maxseq, 3);
  EXPECT_EQ(aln->seq(3).nres, pairs);
  EXPECT_TRUE(cap.contains("# Sequence alignment of the structurally conserved regions")) << cap.text();
}

// Three refusals, each with its own message: nothing read yet (587), three entries instead of two
// (319), and an overhang as large as the band's off-diagonal (316).
TEST_F(Align3dTest, ArgumentErrors) {
  EXPECT_EQ(align3d(), 1);
  EXPECT_TRUE(logged(587)) << cap.text();
  moved_copy("rot", 10.0f, {1.0f, 0.0f, 0.0f});
  const std::string seq = trypsin_sequence();
  ASSERT_EQ(
      read(structure_entry("a", "1TRN_A", seq) + structure_entry("b", "rot", seq) + structure_entry("c", "rot", seq),
           {"a", "b", "c"}),
      0);
  EXPECT_EQ(align3d(), 1);
  EXPECT_TRUE(logged(319)) << cap.text();
  auto two = kvl::new_alignment();
  ASSERT_EQ(
      read(structure_entry("a", "1TRN_A", seq) + structure_entry("b", "rot", seq), {"a", "b"}, "PIR", false, two.get()),
      0);
  // align3d() works on aln, so the two-entry alignment replaces the one with three entries;
  // otherwise the entry count would still be wrong when the band is tested.
  aln = std::move(two);
  args.dp.off_diagonal = args.dp.overhang = 5;
  EXPECT_EQ(align3d(), 1);
  EXPECT_TRUE(logged(316)) << cap.text();
}

// A start with fewer than three paired residues cannot be superposed.
TEST_F(Align3dTest, TooFewStartingPairsFail) {
  moved_copy("rot", 10.0f, {1.0f, 0.0f, 0.0f});
  const std::string seq = trypsin_sequence();
  // Leaves an overlap of two: with 10 residues there are 8 gaps, a fills positions 1 to 10 and b
  // starts at 9, so only positions 9 and 10 hold pairs.
  const std::string gaps(seq.size() - 2, '-');
  ASSERT_EQ(read(structure_entry("a", "1TRN_A", seq + gaps) + structure_entry("b", "rot", gaps + seq), {"a", "b"}), 0)
      << cap.text();
  EXPECT_EQ(align3d(), 1);
  EXPECT_TRUE(logged(296)) << cap.text();
}

// Without realignment the alignment stays and the gapless starts are skipped.
TEST_F(Align3dTest, WithoutAlignmentOnlyTheSuperpositionChanges) {
  moved_copy("rot", 25.0f, {0.0f, 4.0f, 0.0f});
  const std::string seq = trypsin_sequence();
  ASSERT_EQ(read(structure_entry("a", "1TRN_A", seq) + structure_entry("b", "rot", seq), {"a", "b"}), 0);
  args.do_alignment = false;
  // Asked for on purpose although do_alignment is off: the absence of message 322 shows that the
  // starts did not run.
  args.gapless_starts = true;
  ASSERT_EQ(align3d(), 0) << cap.text();
  EXPECT_TRUE(logged(320, '_')) << cap.text();
  EXPECT_TRUE(messages(322).empty());
  // The row equals the bare sequence, so no gap was put in.
  EXPECT_EQ(row(2), seq);
  EXPECT_LT(aligned_ca_rms(*aln), 0.01);
}

// With the gapless starts and OUTPUT SHORT only the final run is reported;
// each start reports its count.
TEST_F(Align3dTest, GaplessStartsReportOnlyTheFinalRun) {
  moved_copy("rot", 60.0f, {0.0f, 0.0f, 9.0f});
  const std::string seq = trypsin_sequence();
  // The given alignment is five residues off: residue 6 of a stands opposite residue 1 of b.
  ASSERT_EQ(
      read(structure_entry("a", "1TRN_A", seq + "-----") + structure_entry("b", "rot", "-----" + seq), {"a", "b"}), 0);
  args.gapless_starts = true;
  args.output = "SHORT";
  ASSERT_EQ(align3d(), 0) << cap.text();
  for (int number : {322, 323, 324}) EXPECT_EQ(messages(number).size(), 1u) << number;
  size_t reports = 0;
  // The comparison adds 1 for a line holding the report's title and 0 for others.
  for (const std::string &l : cap.lines)
    reports += l.find("Least-squares dynamic programming alignment") != std::string::npos;
  EXPECT_EQ(reports, 1u);
  EXPECT_LT(aligned_ca_rms(*aln), 0.01);
}

// Holds the arguments and the copied sequence for malign3d tests. Unlike Align3dTest it leaves
// fit_atoms at its default. FittedFilesTest inherits the set-up and three_copies.
class Malign3dTest : public StructureAlignmentTest {
 protected:
  void SetUp() override {
    StructureAlignmentTest::SetUp();
    args.dp.gap_opening = 0.0f;
    args.dp.gap_extension = 1.75f;
    args.output = "SHORT";
  }
  int malign3d() { return kvl::malign3d(*aln, *io, *libs, args); }
  // Three rigid copies in the scratch directory, the last misregistered.
  void three_copies(int shift = 0) {
    // Angle and shift are zero, so this copy stays in the original frame and the other two are
    // moved relative to it.
    moved_copy("c0", 0.0f, {0.0f, 0.0f, 0.0f});
    moved_copy("c1", 35.0f, {3.0f, 1.0f, -2.0f});
    moved_copy("c2", -50.0f, {-6.0f, 2.0f, 4.0f});
    seq = trypsin_sequence();
    // A shift of 3 puts three gaps after c0 and c1 and three before c2, so c2 starts three
    // residues off; a shift of 0 leaves three equal rows without gaps.
    const std::string pad(static_cast<size_t>(shift), '-');
    ASSERT_EQ(read(structure_entry("c0", "c0", seq + pad) + structure_entry("c1", "c1", seq + pad) +
                       structure_entry("c2", "c2", pad + seq),
                   {"c0", "c1", "c2"}),
              0)
        << cap.text();
  }
  kvl::malign3d_args args;
  std::string seq;
};

// Starts with the third copy misaligned, so the cycles must repair the alignment as well as the
// superposition.
TEST_F(Malign3dTest, RigidCopiesConvergeOnTheFramework) {
  three_copies(3);
  ASSERT_EQ(malign3d(), 0) << cap.text();
  const std::vector<std::string> cycles = messages(330);
  ASSERT_FALSE(cycles.empty()) << cap.text();
  EXPECT_GE(cycles.size(), 3u);
  // The text after the last blank of a cycle's message is its number; in the final cycle it must
  // have dropped below 1.0e-5.
  EXPECT_LT(std::stod(cycles.back().substr(cycles.back().find_last_of(' '))), 1.0e-5) << cycles.back();
  EXPECT_EQ(aln->nseq, 3);
  ASSERT_GE(aln->maxseq, 4);
  // Entry 4 is the framework, and it has exactly one residue for each residue of the sequence.
  EXPECT_EQ(aln->seq(4).nres, static_cast<int>(seq.size()));
  for (int p = 1; p <= aln->naln; ++p) {
    // Gaps are compared too, so a position left with a gap in just one row would fail.
    EXPECT_EQ(aln->ialn(p, 1), aln->ialn(p, 2));
    EXPECT_EQ(aln->ialn(p, 1), aln->ialn(p, 3));
  }
  EXPECT_LT(aligned_ca_rms(*aln, 1, 2), 0.01);
  EXPECT_LT(aligned_ca_rms(*aln, 1, 3), 0.01);
  EXPECT_TRUE(cap.contains("     Numb of residues in framework     : " +
                           kvl::format_int(static_cast<long long>(seq.size()), 9)))
      << cap.text();
  EXPECT_EQ(messages(332).size(), 1u);
}

// With realignment off there is nothing to iterate, so message 330 appears once and the unshifted
// rows stay as they were read.
TEST_F(Malign3dTest, WithoutAlignmentOneCycleLeavesTheAlignment) {
  three_copies();
  args.do_alignment = false;
  ASSERT_EQ(malign3d(), 0) << cap.text();
  EXPECT_EQ(messages(330).size(), 1u);
  EXPECT_EQ(row(3), seq);
  EXPECT_LT(aligned_ca_rms(*aln, 1, 3), 0.01);
}

// A single entry is a warning with status 0, and maxseq stays 1 because no framework is added. The
// bad band is an error with status 1 even for that one entry.
TEST_F(Malign3dTest, OneEntryAndBadBandChangeNothing) {
  moved_copy("c0", 0.0f, {0.0f, 0.0f, 0.0f});
  const std::string seq1 = trypsin_sequence();
  ASSERT_EQ(read(structure_entry("c0", "c0", seq1), {"c0"}), 0);
  EXPECT_EQ(malign3d(), 0);
  EXPECT_TRUE(logged(327, 'W')) << cap.text();
  EXPECT_EQ(aln->maxseq, 1);
  args.dp.overhang = args.dp.off_diagonal;
  EXPECT_EQ(malign3d(), 1);
  EXPECT_TRUE(logged(316)) << cap.text();
}

// The framework entry is added beyond the capacity instead of failing; a
// residue without coordinates takes its neighbours' midpoint, the one
// neighbour at a chain end, or the origin.
TEST_F(StructureAlignmentTest, FrameworkGrowsAndFillsGaps) {
  moved_copy("c0", 0.0f, {0.0f, 0.0f, 0.0f});
  moved_copy("c1", 20.0f, {1.0f, 2.0f, 3.0f});
  const std::string seq = trypsin_sequence();
  ASSERT_EQ(read(structure_entry("c0", "c0", seq) + structure_entry("c1", "c1", seq), {"c0", "c1"}), 0);
  ASSERT_EQ(kvl::read_templates(*aln, 2, *io, *libs), 0) << cap.text();
  std::vector<std::vector<int>> fit;
  ASSERT_EQ(kvl::find_fit_atoms(*aln, 2, "CA", fit), 0);
  // Cuts the capacity to the two entries in use, so entry f = 3 does not exist yet and mkfrw has
  // to add it.
  aln->maxseq = aln->nseq;
  kvl::alloc_alignment(*aln);
  const int f = aln->maxseq + 1;
  // Residue 1 and residue 10 lose their fit atoms in both entries.
  for (auto &atoms : fit) atoms[0] = atoms[9] = 0;
  kvl::mkfrw(f, *aln, 2, kvl::frw_test::every_entry, fit);
  ASSERT_EQ(aln->maxseq, f);
  EXPECT_EQ(aln->nseq, 2);
  // Taken only after mkfrw, because entry f does not exist before that call.
  const kvl::coordinates &frw = aln->struc(f).cd, &c0 = aln->struc(1).cd, &c1 = aln->struc(2).cd;
  ASSERT_EQ(aln->seq(f).nres, static_cast<int>(seq.size()));
  // fit counts residues from 0 and the framework from 1, so index 4 belongs to residue 5, one that
  // kept its fit atoms.
  const int a = fit[0][4], b = fit[1][4];
  EXPECT_NEAR(frw.x(5), 0.5 * (c0.x(a) + c1.x(b)), 1e-4);
  // Residue 10 lost its atoms but 9 and 11 did not, so it lies halfway between them.
  EXPECT_NEAR(frw.x(10), 0.5 * (frw.x(9) + frw.x(11)), 1e-4);
  EXPECT_NEAR(frw.z(10), 0.5 * (frw.z(9) + frw.z(11)), 1e-4);
  // Residue 1 has a neighbour on one side only and takes its coordinates unchanged, hence the
  // exact comparison.
  EXPECT_EQ(frw.x(1), frw.x(2));
  // One message for each filled residue, 1 and 10.
  EXPECT_EQ(messages(326).size(), 2u);
  // No entry with coordinates at all: every residue at the origin.
  for (auto &atoms : fit) std::fill(atoms.begin(), atoms.end(), 0);
  kvl::mkfrw(f, *aln, 2, kvl::frw_test::every_entry, fit);
  // frw still refers to entry f, which the second mkfrw call has filled again.
  EXPECT_EQ(frw.x(7), 0.0f);
  EXPECT_FALSE(messages(325).empty());
}

TEST_F(StructureAlignmentTest, ConservedRegionTable) {
  moved_copy("c0", 0.0f, {0.0f, 0.0f, 0.0f});
  // Both entries take the same four residues, 16 to 19 of chain A, from the same file, so the
  // deviations in the table must be exactly 0.000.
  const std::string head = "structureX:c0:16:A:19:A::::\nIVGG*\n";
  ASSERT_EQ(read(">P1;longcode1\n" + head + ">P1;b\n" + head, {"longcode1", "b"}), 0) << cap.text();
  ASSERT_EQ(kvl::read_templates(*aln, 2, *io, *libs), 0) << cap.text();
  std::vector<std::vector<int>> fit;
  ASSERT_EQ(kvl::find_fit_atoms(*aln, 2, "CA", fit), 0);
  kvl::mkfrw(3, *aln, 2, kvl::frw_test::every_entry, fit);
  // Drops the messages of the steps before, so the line indices below count from the start of the
  // table.
  cap.lines.clear();
  kvl::write_scr_table(*aln, 2, 3, fit);
  ASSERT_GE(cap.lines.size(), 7u) << cap.text();
  // Codes are cut to six characters: longcode1 is shown as longco.
  EXPECT_EQ(cap.lines[4], "#  N av ds st dv   longco      b");
  EXPECT_EQ(cap.lines[5], "# " + std::string(31, '='));
  EXPECT_EQ(cap.lines[6].substr(0, 19), "   1 0.000 0.000 * ");
  EXPECT_EQ(cap.lines.back(), cap.lines[5]) << cap.text();
}

// Adds no members; it gives the file-writing tests a suite of their own on the malign3d set-up.
class FittedFilesTest : public Malign3dTest {};

TEST_F(FittedFilesTest, WrittenNextToTheSourcesAndReadBack) {
  three_copies();
  args.write_fit = true;
  // The new extension takes the place of the old one: c0.pdb leads to c0.fit beside it.
  args.files.old_extension = ".pdb";
  args.files.new_extension = ".fit";
  ASSERT_EQ(malign3d(), 0) << cap.text();
  for (const char *name : {"c0", "c1", "c2"})
    EXPECT_TRUE(std::filesystem::exists(scratch.path(std::string(name) + ".fit")));
  // The entry now names the written file by its full path, so a later read finds the fitted
  // coordinates.
  EXPECT_EQ(aln->alnseq(2).atom_file.view(), scratch.path("c1.fit"));
  const float x = aln->struc(2).cd.x(1);
  // x is kept by value first; with the structure released, the coordinate compared below has to
  // come from the new file. The tolerance allows for the three decimals of a PDB file.
  kvl::dealloc_structure(aln->struc(2));
  ASSERT_EQ(kvl::read_templates(*aln, 3, *io, *libs), 0) << cap.text();
  EXPECT_TRUE(aln->alnseq(2).found_atom_file.view().ends_with("c1.fit"));
  EXPECT_NEAR(aln->struc(2).cd.x(1), x, 1e-3);
}

TEST_F(FittedFilesTest, WholeFilesAreRewrittenMoved) {
  three_copies();
  kvl::fitted_file_settings files;
  files.old_extension = ".pdb";
  files.new_extension = ".whole";
  files.whole_pdb = true;
  // write_fit is not set here, so the run only moves the structures, and the files are written by
  // the direct call that follows.
  ASSERT_EQ(malign3d(), 0) << cap.text();
  ASSERT_EQ(kvl::write_fitted_structures(*aln, *io, *libs, files), 0) << cap.text();
  const std::string text = scratch.read("c2.whole");
  EXPECT_EQ(text.rfind("HEADER", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("\nEXPDTA    THEORETICAL MODEL, KORVANEL"), std::string::npos);
  const size_t first = text.find("\nATOM  ");
  ASSERT_NE(first, std::string::npos);
  // first is the newline before the record, so + 1 reaches its start and + 30 the x coordinate,
  // which fills eight columns in a PDB file.
  const float x = std::stof(text.substr(first + 1 + 30, 8));
  EXPECT_NEAR(x, aln->struc(3).cd.x(1), 2e-3);
}

// A source file that no longer holds the template's atoms fails with
// message 530 and leaves the names alone.
TEST_F(FittedFilesTest, WholeFileWithOtherAtomsFails) {
  three_copies();
  // Read before the file is changed, so the alignment holds the CB atom that the file is about to
  // lose.
  ASSERT_EQ(kvl::read_templates(*aln, 3, *io, *libs), 0) << cap.text();
  std::string text = scratch.read("c1.pdb");
  const size_t cb = text.find(" CB ");
  ASSERT_NE(cb, std::string::npos);
  const size_t start = text.rfind('\n', cb) + 1;
  // Removes the whole line with its newline: a line from 100 to a newline at 180 is 180 + 1 - 100
  // = 81 characters.
  text.erase(start, text.find('\n', cb) + 1 - start);
  scratch.write("c1.pdb", text);
  kvl::fitted_file_settings files;
  files.old_extension = ".pdb";
  files.new_extension = ".whole";
  files.whole_pdb = true;
  EXPECT_EQ(kvl::write_fitted_structures(*aln, *io, *libs, files), 1);
  EXPECT_TRUE(logged(530)) << cap.text();
  // Still the name as it was read, not a path to a new file.
  EXPECT_EQ(aln->alnseq(2).atom_file.view(), "c1");
}

// A name already ending in the new extension is its own source: it fails
// before anything is written, in both modes, and the sources stay intact.
TEST_F(FittedFilesTest, NeverWrittenOverASourceFile) {
  three_copies();
  // Gives each copy a twin whose name already ends in the new extension, so the output name for
  // c1.fit is c1.fit itself.
  for (const char *name : {"c0", "c1", "c2"})
    std::filesystem::copy_file(scratch.path(std::string(name) + ".pdb"), scratch.path(std::string(name) + ".fit"));
  auto fitted = kvl::new_alignment();
  ASSERT_EQ(read(structure_entry("c0", "c0.fit", seq) + structure_entry("c1", "c1.fit", seq), {"c0", "c1"}, "PIR",
                 false, fitted.get()),
            0);
  ASSERT_EQ(kvl::read_templates(*fitted, 2, *io, *libs), 0) << cap.text();
  const std::string before = scratch.read("c1.fit");
  for (bool whole : {false, true}) {
    kvl::fitted_file_settings files;
    files.old_extension = ".pdb";
    files.new_extension = ".fit";
    files.whole_pdb = whole;
    // Cleared in each pass, so the second mode cannot pass on the first mode's message.
    cap.lines.clear();
    EXPECT_EQ(kvl::write_fitted_structures(*fitted, *io, *libs, files), 1) << whole;
    EXPECT_TRUE(cap.contains("would overwrite the atom file")) << cap.text();
    EXPECT_EQ(scratch.read("c1.fit"), before);
    EXPECT_EQ(fitted->alnseq(1).atom_file.view(), "c0.fit");
  }
}

// Fitted files that cannot be written whole (the files may not grow past
// 2000 bytes, as on a full disk) keep the files they would replace.
TEST_F(FittedFilesTest, FailedWritesKeepTheOldFiles) {
  three_copies();
  ASSERT_EQ(malign3d(), 0) << cap.text();
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole files" : "template atoms");
    // Written anew for each mode, so both start with old files in place under the output names.
    for (const char *name : {"c0.fit", "c1.fit", "c2.fit"}) scratch.write(name, "kept\n");
    // Listed after the old files are written and before the limited run, so a partial or temporary
    // file left behind would show up in the comparison at the end.
    const std::vector<std::string> files = scratch.list();
    kvl::fitted_file_settings settings;
    settings.old_extension = ".pdb";
    settings.new_extension = ".fit";
    settings.whole_pdb = whole;
    const kvltest::LimitedRun run =
        kvltest::run_with_file_limit(2000, [&] { return kvl::write_fitted_structures(*aln, *io, *libs, settings); });
    EXPECT_EQ(run.status, 1);
    // The system's own text for exceeding the size limit, which shows that the write failed for
    // this reason and not for another.
    EXPECT_NE(run.message.find("File too large"), std::string::npos) << run.message;
    for (const char *name : {"c0.fit", "c1.fit", "c2.fit"}) EXPECT_EQ(scratch.read(name), "kept\n") << name;
    EXPECT_EQ(scratch.list(), files);
  }
}

}  // namespace
}  // namespace kvltest
