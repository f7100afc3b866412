#include "alignments/alignment_read.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"
#include "alignments/pir_format.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::expect_consistent;

std::string entry(const std::string &code, const std::string &seq, const std::string &header = "sequence:::::::::") {
  return ">P1;" + code + "\n" + header + "\n" + seq + "\n";
}

TEST_F(AlignmentTest, EntriesLandInTheSlotsOfTheRequestedCodes) {
  const std::string file = "C; a comment line\n" + entry("2def", "ACDE-\nFG*") + "R; another\n" +
                           entry("1abc", "GGG*") + entry("other", "WWW*");
  ASSERT_EQ(read(file, {"1abc", "2def"}), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(code(1), "1abc");
  EXPECT_EQ(code(2), "2def");
  EXPECT_EQ(row(1), "GGG----");
  EXPECT_EQ(row(2), "ACDE-FG");
  EXPECT_EQ(aln->naln, 7);
  EXPECT_TRUE(aln->alnseq(1).entry_read);
  // The read ends once both codes are read: the file is not at its end.
  EXPECT_EQ(eof, 0);
  ASSERT_EQ(aln->ncomment, 2);
  EXPECT_EQ(aln->comment(1).trimmed(), "C; a comment line");
  EXPECT_EQ(aln->comment(2).trimmed(), "R; another");
  expect_consistent(*aln);
  EXPECT_EQ(aln->seq(2).irestyp(5), kvl::restyp_from_code(*libs, 'F'));
}

TEST_F(AlignmentTest, SequenceSplitOverLinesReadsLikeOneLine) {
  ASSERT_EQ(read(entry("a", "AC\nDE\n*") + entry("b", "ACDE*"), {"a", "b"}), 0);
  EXPECT_EQ(row(1), row(2));
  EXPECT_EQ(aln->seq(1).nres, 4);
}

TEST_F(AlignmentTest, RepeatedAndMissingCodes) {
  const std::string file = entry("a", "AAA*") + entry("b", "CC*");
  // A code requested twice: both slots from one file entry; the read goes
  // on to the end of the file.
  ASSERT_EQ(read(file, {"a", "a"}), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(row(1), "AAA");
  EXPECT_EQ(row(2), "AAA");
  EXPECT_EQ(code(2), "a");
  EXPECT_EQ(eof, 1);

  auto other = kvl::new_alignment();
  EXPECT_EQ(read(file, {"b", "zz"}, "PIR", false, other.get()), 1);
  EXPECT_TRUE(logged(373));
  EXPECT_TRUE(cap.contains("zz"));
}

// Two entries taken with one code: whichever comes first would be used by
// its code, so the read is refused, naming the code and both lines.
TEST_F(AlignmentTest, EntriesSharingACodeAreRefused) {
  const std::string twice = entry("1trn", "AAA*") + entry("2abc", "CC*") + entry("1trn", "DDD*");
  struct Case {
    std::string file;
    std::vector<std::string> codes;
    const char *format;
    const char *lines;  // the two entry lines named
  } cases[] = {
      {twice, {"all"}, "PIR", "lines 1 and 7"},
      // The read ends at the last code requested; the entries after it still count.
      {twice, {"1trn", "2abc"}, "PIR", "lines 1 and 7"},
      {twice, {"2abc", "1trn"}, "PIR", "lines 1 and 7"},
      {">1trn\nAAA\n>2abc\nCC\n>1trn\nDDD\n", {"all"}, "FASTA", "lines 1 and 5"},
      {">1trn\nAAA\n>2abc\nCC\n>1trn\nDDD\n", {"1trn"}, "FASTA", "lines 1 and 5"},
  };
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    cap.lines.clear();
    EXPECT_EQ(read(c.file, c.codes, c.format, false, a.get()), 1) << c.file;
    EXPECT_TRUE(cap.contains("1trn")) << cap.text();
    EXPECT_TRUE(cap.contains(c.lines)) << cap.text();
  }
  // An unrequested code may repeat; the file position after a read that
  // stopped early is where it was.
  const std::string other = entry("1trn", "AAA*") + entry("x", "CC*") + entry("x", "DDD*");
  ASSERT_EQ(read(other, {"1trn"}), 0) << cap.text();
  EXPECT_EQ(eof, 0);
  // Entries without a code are found by none.
  auto blank = kvl::new_alignment();
  ASSERT_EQ(read(">\nAC\n>\nDE\n", {"all"}, "FASTA", false, blank.get()), 0) << cap.text();
  EXPECT_EQ(blank->nseq, 2);
  // An entry read after the entries present may not take one of their codes.
  ASSERT_EQ(read(entry("1trn", "WWW*"), {"1trn", "all"}), 1);
  EXPECT_TRUE(cap.contains("alignment entry 1, already present")) << cap.text();
}

TEST_F(AlignmentTest, AllTakesEveryEntryInFileOrder) {
  const std::string file = entry("x", "AA*") + entry("y", "CCC*") + entry("z", "D*");
  for (const char *word : {"all", "ALL", "All"}) {
    auto a = kvl::new_alignment();
    ASSERT_EQ(read(file, {word}, "PIR", false, a.get()), 0) << word;
    ASSERT_EQ(a->nseq, 3) << word;
    EXPECT_EQ(a->alnseq(1).code.view(), "x");
    EXPECT_EQ(a->alnseq(3).code.view(), "z");
    EXPECT_EQ(a->naln, 3);
  }
}

TEST_F(AlignmentTest, LaterReadsAppendAfterTheEntriesPresent) {
  ASSERT_EQ(read(entry("a", "AA*") + entry("b", "CC*") + entry("c", "DD*"), {"a", "b", "c"}), 0);
  ASSERT_EQ(read(entry("a", "WWWWW*") + entry("d", "EEEE*"), {"a", "b", "c", "d"}), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 4);
  EXPECT_EQ(code(4), "d");
  // Only "d" was looked for; the other codes belong to the entries present.
  EXPECT_EQ(row(1), "AA--");
  EXPECT_EQ(row(4), "EEEE");
  expect_consistent(*aln);
}

TEST_F(AlignmentTest, HeaderFieldsAreStoredAsTheLayoutSays) {
  const std::string header = " structureX : 1abc.pdb :  10 : A :20  :B: a name : a source : 2.5 A:x";
  // The range is given, so the atom file is not needed.
  ASSERT_EQ(read(entry("s", "AC*", header), {"s"}), 0) << cap.text();
  const kvl::sequence &seq = aln->seq(1);
  EXPECT_EQ(seq.prottyp.view(), "structureX");
  EXPECT_EQ(aln->alnseq(1).atom_file.view(), "1abc.pdb");
  EXPECT_EQ(seq.rng_resnum[0].view(), "10   ");
  EXPECT_EQ(seq.rng_chain[0].trimmed(), "A");
  EXPECT_EQ(seq.rng_resnum[1].view(), "20   ");
  EXPECT_EQ(seq.rng_chain[1].trimmed(), "B");
  EXPECT_EQ(seq.name.view(), "a name");
  EXPECT_EQ(seq.source.view(), "a source");
  EXPECT_FLOAT_EQ(seq.resol, 2.5f);
  EXPECT_FLOAT_EQ(seq.rfactor, -1.0f);
}

// Chain fields hold whole chain names (mmCIF author chains have several
// characters); a blank chain is still written as one blank.
TEST_F(AlignmentTest, ChainFieldsHoldWholeChainNames) {
  const std::string text = entry("s", "AC*", "structureX:ab.cif:FIRST: AB :+2:L50 ::::") +
                           entry("t", "AC*", "structureX:ab.cif:FIRST:ABCD:LAST:::::") +
                           entry("u", "AC*", "sequence:u:1:A:2:::::");
  ASSERT_EQ(read(text, {"s", "t", "u"}), 0) << cap.text();
  EXPECT_EQ(aln->seq(1).rng_chain[0].trimmed(), "AB");
  EXPECT_EQ(aln->seq(1).rng_chain[1].trimmed(), "L50");
  EXPECT_EQ(aln->seq(2).rng_chain[0].trimmed(), "ABCD");
  const std::string out = written();
  EXPECT_NE(out.find("\nstructureX:ab.cif:FIRST:AB:+2   :L50:::-1.00:-1.00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nstructureX:ab.cif:FIRST:ABCD:LAST : :::-1.00:-1.00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsequence:u:1    :A:2    : :::-1.00:-1.00\n"), std::string::npos) << out;

  // A name longer than a segment id is refused, not cut.
  auto a = kvl::new_alignment();
  kvl::error_clear();
  EXPECT_EQ(read(entry("v", "AC*", "structureX:ab.cif:FIRST:" + std::string(21, 'C') + ":LAST:::::"), {"v"}, "PIR",
                 false, a.get()),
            1);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
  // The message names the entry, the line and the file.
  EXPECT_NE(kvl::error_message().find("Chain name longer than 20 characters in the PIR header of v (line 2 of " +
                                      scratch.path("in-")),
            std::string::npos)
      << kvl::error_message();
}

TEST_F(AlignmentTest, ResolutionFields) {
  struct Case {
    const char *field;
    float value;
  } cases[] = {{"2.5 A", 2.5f}, {"", -1.0f}, {"abc", -1.0f}, {" 1.75", 1.75f}, {"-1.00", -1.0f}, {"3e1x", 30.0f}};
  for (const Case &c : cases) {
    kvl::sequence seq;
    kvl::alnsequence hdr;
    const std::string line = std::string("sequence::::::::") + c.field + ":";
    ASSERT_EQ(kvl::parse_pir_comment_line(seq, hdr, line, "c"), 0) << line;
    EXPECT_FLOAT_EQ(seq.resol, c.value) << c.field;
  }
}

TEST_F(AlignmentTest, HeaderWithoutTenFieldsIsAFileFormatError) {
  for (const char *header : {"sequence::::::::", "sequence::::::::::"}) {
    auto a = kvl::new_alignment();
    kvl::error_clear();
    EXPECT_EQ(read(entry("a", "AA*", header), {"a"}, "PIR", false, a.get()), 1);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
    EXPECT_NE(kvl::error_message().find(header), std::string::npos);
  }
  EXPECT_TRUE(cap.contains("This line actually contains 9 fields."));
  EXPECT_TRUE(cap.contains("This line actually contains 11 fields."));
}

TEST_F(AlignmentTest, ProteinTypeWithoutSequenceOrStructureIsWarned) {
  ASSERT_EQ(read(entry("a", "AA*", "peptide:::::::::"), {"a"}), 0);
  EXPECT_TRUE(cap.contains("does not contain 'sequence' or 'structure'"));
}

TEST_F(AlignmentTest, StructureEntryNeedsAnAtomFile) {
  EXPECT_EQ(read(entry("a", "AA*", "structureX:::::::::"), {"a"}), 1);
  EXPECT_TRUE(logged(372));
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
}

TEST_F(AlignmentTest, TruncatedFiles) {
  EXPECT_EQ(read(">P1;a\nsequence:::::::::\nACD\n", {"a"}), 1);
  EXPECT_TRUE(logged(672));
  EXPECT_EQ(kvl::error_code(), kvl::EOFError);
  auto a = kvl::new_alignment();
  EXPECT_EQ(read(">P1;a\n", {"a"}, "PIR", false, a.get()), 1);
  EXPECT_TRUE(logged(261));
}

TEST_F(AlignmentTest, ChainBreaksBecomeSegments) {
  struct Case {
    const char *seq;
    int nseg;
    int ends[3];
  } cases[] = {
      {"ACD/EFG", 2, {3, 6}}, {"/ACD", 1, {3}}, {"ACD//EFG", 2, {3, 6}}, {"ACD/", 1, {3}}, {"A/C/D", 3, {1, 2, 3}}};
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    ASSERT_EQ(read(entry("e", std::string(c.seq) + "*", "sequence:::X::::::"), {"e"}, "PIR", false, a.get()), 0)
        << c.seq;
    const kvl::sequence &seq = a->seq(1);
    ASSERT_EQ(seq.nseg, c.nseg) << c.seq;
    int first = 1;
    for (int s = 1; s <= c.nseg; ++s) {
      EXPECT_EQ(seq.iress1(s), first) << c.seq;
      EXPECT_EQ(seq.iress2(s), c.ends[s - 1]) << c.seq;
      first = c.ends[s - 1] + 1;
    }
    EXPECT_EQ(seq.segid(1).trimmed(), "X");
    EXPECT_EQ(row(1, a.get()).find('/'), std::string::npos) << c.seq;
  }
}

TEST_F(AlignmentTest, GapRemovalDropsPositionsWithoutResidues) {
  ASSERT_EQ(read(entry("a", "A--C-D*") + entry("b", "--E-F- *"), {"a", "b"}, "PIR", true), 0);
  EXPECT_EQ(row(1), "A-C-D");
  EXPECT_EQ(row(2), "-E-F-");
  EXPECT_EQ(aln->naln, 5);
  expect_consistent(*aln);
}

TEST_F(AlignmentTest, ResidueCodeCheck) {
  // Codes beyond the twenty standard residues are noted.
  kvl::log_switch_set(1, 1);
  ASSERT_EQ(read(entry("a", "AXC*"), {"a"}), 0);
  EXPECT_TRUE(
      cap.contains("374_> Residue code beyond the 20 standard types; position, entry, code:       2       1 X"));
  // The fixed-position entry may hold any characters; others may not.
  auto a = kvl::new_alignment();
  EXPECT_EQ(read(entry("_fix_pos", "1234*") + entry("b", "ACDE*"), {"_fix_pos", "b"}, "PIR", false, a.get()), 0)
      << cap.text();
  auto b = kvl::new_alignment();
  EXPECT_EQ(read(entry("c", "12*"), {"c"}, "PIR", false, b.get()), 1);
  EXPECT_TRUE(logged(375));
  // A blank before the final "*" is a position, and no residue code.
  auto c = kvl::new_alignment();
  EXPECT_EQ(read(entry("d", "ACD *"), {"d"}, "PIR", false, c.get()), 1);
  EXPECT_TRUE(cap.contains("code, file:       4       1")) << cap.text();
  // The refused read leaves the alignment as it was.
  EXPECT_EQ(c->nseq, 0);
  EXPECT_EQ(c->naln, 0);
}

TEST_F(AlignmentTest, FastaEntries) {
  // No final line end; "*" at a line end is dropped; entries end at ">",
  // an empty line or "C;".
  const std::string file = ">one desc\nMKV*\nLLE\n\n>two\nGG\nC; c\n>three\nWW";
  ASSERT_EQ(read(file, {"all"}, "FASTA"), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 3);
  EXPECT_EQ(code(1), "one");
  EXPECT_EQ(row(1), "MKVLLE");
  EXPECT_EQ(row(2), "GG----");
  EXPECT_EQ(row(3), "WW----");
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(aln->seq(1).prottyp.view(), "sequence");
  EXPECT_EQ(aln->alnseq(1).atom_file.view(), "");
  EXPECT_EQ(aln->seq(1).rng_resnum[0].view(), "     ");
  EXPECT_FLOAT_EQ(aln->seq(1).resol, -1.0f);
  EXPECT_EQ(aln->ncomment, 1);
}

// A long entry after a short one is stored for the entry slots the read
// made; the slots grow with the entries, not thirty ahead of them.
TEST_F(AlignmentTest, EntrySlotsGrowWithTheEntriesRead) {
  const std::string longer(500, 'A');
  for (const char *format : {"FASTA", "PIR"}) {
    kvl::alignment_clear(*aln);
    const std::string file =
        std::string(format) == "PIR" ? entry("s", "AC*") + entry("l", longer + "*") : ">s\nAC\n>l\n" + longer + "\n";
    ASSERT_EQ(read(file, {"all"}, format), 0) << cap.text();
    ASSERT_EQ(aln->nseq, 2) << format;
    EXPECT_LE(aln->maxseq, 2) << format;
    EXPECT_LE(aln->caln.extent(2), 2) << format;
    EXPECT_EQ(row(1), "AC" + std::string(498, '-')) << format;
    EXPECT_EQ(row(2), longer) << format;
  }
}

TEST_F(AlignmentTest, ReadingOneEntryAtATime) {
  struct Case {
    const char *format;
    std::string text;
    int eofs[3];
  } cases[] = {{"FASTA", ">a\nAC\n>b\nDE\n", {0, 1, 1}}, {"PIR", entry("a", "AC*") + entry("b", "DE*"), {0, 0, 1}}};
  for (const Case &c : cases) {
    const std::string path = write(std::string("one.") + c.format, c.text);
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    const char *expected[] = {"a", "b", nullptr};
    for (int call = 0; call < 3; ++call) {
      kvl::alignment_clear(*aln);
      ASSERT_EQ(kvl::read_alignment_one(fh, *aln, *io, *libs, false, c.format, false, eof), 0) << cap.text();
      EXPECT_EQ(eof, c.eofs[call]) << c.format << " call " << call;
      if (expected[call]) {
        ASSERT_EQ(aln->nseq, 1);
        EXPECT_EQ(code(1), expected[call]);
      } else {
        EXPECT_EQ(aln->nseq, 0);
      }
    }
    int flag = 0;
    kvl::file_close(fh, flag);
  }
}

TEST_F(AlignmentTest, ReadingOneEntryAppendsToEntriesPresent) {
  ASSERT_EQ(read(entry("a", "AC*"), {"a"}), 0);
  const std::string path = write("more.ali", entry("b", "DEF*"));
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  ASSERT_EQ(kvl::read_alignment_one(fh, *aln, *io, *libs, false, "PIR", false, eof), 0);
  int flag = 0;
  kvl::file_close(fh, flag);
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(code(1), "a");
  EXPECT_EQ(code(2), "b");
  EXPECT_EQ(row(1), "AC-");
}

TEST_F(AlignmentTest, FormatWords) {
  EXPECT_EQ(read(entry("a", "A*"), {"a"}, "PIR FASTA"), 1);
  EXPECT_EQ(read(entry("a", "A*"), {"a"}, "XYZ"), 1);
  EXPECT_EQ(aln->nseq, 0);
  // A PIR file read as PAP holds no block with the code.
  EXPECT_EQ(read(entry("a", "A*"), {"a"}, "pap"), 1);
  EXPECT_TRUE(logged(373));
  EXPECT_EQ(aln->nseq, 0);
  EXPECT_EQ(read(entry("a", "A*"), {}), 1);
  EXPECT_TRUE(logged(584));
  // Read-one mode takes only PIR and FASTA.
  kvl::FileHandle *fh = kvl::file_open(write("x.ali", ""), "r");
  EXPECT_EQ(kvl::read_alignment_one(fh, *aln, *io, *libs, false, "PSS", false, eof), 1);
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(AlignmentTest, ProteinTypesFilterEntries) {
  const std::string path =
      write("types.ali", entry("a", "AA*") + entry("b", "CC*", "structureX:b.pdb::::::::") + entry("c", "DD*"));
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  int end = 0;
  ASSERT_EQ(kvl::rdpir(fh, *aln, std::vector<std::string>{"all"}, "sequence", *io, end, false, *libs), 0);
  int flag = 0;
  kvl::file_close(fh, flag);
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(code(1), "a");
  EXPECT_EQ(code(2), "c");
}

TEST_F(AlignmentTest, CodeLengthLimitAndComments) {
  const std::string path = write("limit.ali", "C; dropped\n" + entry("abcdefgh", "AA*"));
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  int end = 0;
  kvl::pir_options options;
  options.keep_comments = false;
  options.code_limit = 4;
  ASSERT_EQ(kvl::rdpir(fh, *aln, std::vector<std::string>{"abcd"}, "@", *io, end, false, *libs, options), 0);
  int flag = 0;
  kvl::file_close(fh, flag);
  ASSERT_EQ(aln->nseq, 1);
  EXPECT_EQ(code(1), "abcd");
  EXPECT_EQ(aln->ncomment, 0);
}

TEST_F(AlignmentTest, ReadSummaryNotes) {
  kvl::log_switch_set(1, 1);
  ASSERT_EQ(
      read(entry("averyverylongcode", "AC/DE*", "sequence:atomfile_long_name:::::a name:::"), {"averyverylongcode"}),
      0);
  EXPECT_TRUE(cap.contains("Read the alignment from file       : "));
  EXPECT_TRUE(cap.contains("Total number of alignment positions:     5"));
  EXPECT_TRUE(cap.contains("\n\n  #  Code        #_Res #_Segm PDB_code    Name\n" + std::string(79, '-')));
  EXPECT_TRUE(cap.contains("  1  averyvery       4      2 atomfile_lo a name")) << cap.text();
}

TEST_F(AlignmentTest, ClearKeepsSlotsAndDropsOptionalArrays) {
  ASSERT_EQ(read(entry("a", "ACD*") + entry("b", "EF*"), {"a", "b"}), 0);
  kvl::allocate_aln_predss(*aln);
  EXPECT_TRUE(aln->iconf.allocated());
  kvl::alignment_clear(*aln);
  EXPECT_EQ(aln->nseq, 0);
  EXPECT_EQ(aln->naln, 0);
  EXPECT_EQ(aln->ncomment, 0);
  EXPECT_FALSE(aln->iconf.allocated());
  EXPECT_FALSE(aln->pred_ss.allocated());
  EXPECT_EQ(aln->ialn(1, 1), 0);
  // A later read reuses the slots.
  ASSERT_EQ(read(entry("c", "W*"), {"c"}), 0);
  EXPECT_EQ(row(1), "W");
  expect_consistent(*aln);
}

TEST_F(AlignmentTest, StaleCodesOfUnreadSlotsAreNotCopied) {
  ASSERT_EQ(read(entry("a", "AA*") + entry("b", "CC*") + entry("c", "DD*"), {"a", "b", "c"}), 0);
  kvl::alignment_clear(*aln);
  // Slot 3 still holds code "c" from the earlier read, but is unread now.
  EXPECT_EQ(read(entry("a", "WW*"), {"a", "c", "z"}), 1);
  EXPECT_TRUE(cap.contains("373E> "));
  EXPECT_TRUE(cap.contains(":       2 c"));
}

}  // namespace
