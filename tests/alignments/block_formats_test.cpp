// The PAP and LUMISEQ block layouts, the PSS reader and the PRAXON writer,
// and the round trip of every layout for the repository's alignments.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "alignment_fixture.h"
#include "runtime/log.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::pir_entry;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A residue-only sequence of n positions.
std::string residues(size_t n) {
  std::string s;
  for (size_t k = 0; k < n; ++k) s.push_back("ACDEFGHIKLMNPQRSTVWY"[k % 20]);
  return s;
}

TEST_F(AlignmentTest, PapBlocksFollowTheCodeFieldWidth) {
  struct Case {
    std::string code;
    size_t positions;
    std::string format;
    size_t field, per_block, separators;
  } cases[] = {
      {"abcdefgh", 136, "PAP", 10, 68, 1},         // two full blocks, one empty line between
      {"abcdefgh", 136, "LUMISEQ", 10, 68, 2},     // two empty lines
      {"abcdefghijkl", 100, "PAP", 14, 64, 1},     // a 12-character code
      {"a", 10, "PAP", 10, 68, 1},                 // one short block
      {std::string(77, 'c'), 2, "PAP", 79, 1, 1},  // a code field past the line: one position per block
  };
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    const std::string seq = residues(c.positions);
    ASSERT_EQ(read(pir_entry(c.code, seq) + pir_entry("x", seq), {c.code, "x"}, "PIR", false, a.get()), 0)
        << cap.text();
    const std::vector<std::string> lines = lines_of(written(c.format, nullptr, a.get()));
    std::vector<std::string> expected;
    for (size_t s = 0; s < c.positions; s += c.per_block) {
      if (s > 0) expected.insert(expected.end(), c.separators, "");
      for (const std::string &code : {c.code, std::string("x")}) {
        std::string line = code;
        line.resize(c.field, ' ');
        if (c.format == "LUMISEQ") line[c.field - 2] = ':';
        expected.push_back(line + seq.substr(s, c.per_block));
      }
    }
    EXPECT_EQ(lines, expected) << c.code << " " << c.format;
  }
}

TEST_F(AlignmentTest, PapFeatureRows) {
  ASSERT_EQ(read(pir_entry("a", residues(70)) + pir_entry("b", residues(70)), {"a", "b"}), 0);
  aln->caln(2, 2).c[0] = 'W';  // position 2 no longer conserved
  aln->caln(3, 1).c[0] = '-';  // nor position 3 (a gap)
  aln->caln(3, 2).c[0] = '-';
  for (int p = 1; p <= 70; ++p) {
    aln->alnacc(p) = 0.05f;
    for (int k = 1; k <= 4; ++k) aln->prof(p, k) = 0.05f;
  }
  aln->prof(1, 1) = 1.0f;  // helix 9
  aln->prof(4, 2) = 0.5f;  // strand 4
  const std::vector<std::string> lines =
      lines_of(written("PAP", nullptr, nullptr, "INDICES ACCURACY CONSERVATION HELIX BETA ACCESSIBILITY STRAIGHTNESS"));
  ASSERT_EQ(lines.size(), 19u);
  // Block 1: index row, entries, the feature rows in table order.
  std::string index = " _aln.pos" + std::string(9, ' ') + "10";
  for (int n = 20; n <= 60; n += 10) index += std::string(8, ' ') + std::to_string(n);
  EXPECT_EQ(lines[0], index);
  EXPECT_EQ(lines[3], " _accurac " + std::string(68, '0'));
  EXPECT_EQ(lines[4], " _consrvd *  " + std::string(65, '*'));
  EXPECT_EQ(lines[5], " _helix   9");  // 0.05 shows no digit 0
  EXPECT_EQ(lines[6], " _beta       4");
  EXPECT_EQ(lines[7], " _buried  " + std::string(68, '0'));
  EXPECT_EQ(lines[8], " _straigt " + std::string(68, '0'));
  // Block 2 starts at 69: "70" stands in columns 11-12, over the label.
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], " _aln.p   70");
  // LUMISEQ has no feature rows.
  EXPECT_EQ(lines_of(written("LUMISEQ", nullptr, nullptr, "INDICES CONSERVATION GAPS")).size(), 6u);
  int status = 0;
  written("PAP", &status, nullptr, "HELIX COLOUR");
  EXPECT_EQ(status, 1);
}

TEST_F(AlignmentTest, PapConservation) {
  struct Case {
    std::vector<std::string> rows;
    bool restricted;
    int count;
    std::string marks;
  } cases[] = {
      {{"ACDE", "ACDF"}, false, 0, "***"},
      {{"A-DE", "A-DE"}, false, 0, "* **"},                 // a shared gap is not conserved
      {{"ACDE"}, false, 0, ""},                             // one entry: nothing
      {{"ACDE", "ACKE", "AWDE", "ACKE"}, true, 2, "* **"},  // 1 = 3 and 2 = 4
      {{"ACDE", "WWWW"}, true, 0, "****"},                  // count below 1: every position
      {{"ACDE", "ACDE", "ACDE"}, true, 2, ""},              // no second set of two
  };
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    std::string file;
    std::vector<std::string> codes;
    for (size_t k = 0; k < c.rows.size(); ++k) {
      codes.push_back("e" + std::to_string(k + 1));
      file += pir_entry(codes.back(), c.rows[k]);
    }
    ASSERT_EQ(read(file, codes, "PIR", false, a.get()), 0);
    const std::vector<std::string> lines =
        lines_of(written("PAP", nullptr, a.get(), "CONSERVATION", c.count, c.restricted));
    EXPECT_EQ(lines.back(), c.marks.empty() ? " _consrvd" : " _consrvd " + c.marks) << c.rows[0];
  }
}

TEST_F(AlignmentTest, PapGapSummary) {
  auto a = kvl::new_alignment();
  ASSERT_EQ(read(pir_entry("a", "ACD--EF") + pir_entry("b", "A-CDE-F"), {"a", "b"}, "PIR", false, a.get()), 0);
  // The summary reads only the characters: those of "ABC--DE" and "A-BCD-E".
  for (int e = 1; e <= 2; ++e)
    for (int p = 1; p <= 7; ++p) a->caln(p, e).c[0] = (e == 1 ? "ABC--DE" : "A-BCD-E")[p - 1];
  const std::vector<std::string> lines = lines_of(written("PAP", nullptr, a.get(), "GAPS"));
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", " #LENGTH SEQ.1 :     5", " #LENGTH SEQ.2 :     5",
                                            " #GAP1 (i1,len):     3    2", " #GAP2 (i1,len):     1    1",
                                            " #GAP2 (i1,len):     4    1"}));
  EXPECT_FALSE(logged(315, '_'));
  // One entry: a note, and the summary of the entry there is.
  auto one = kvl::new_alignment();
  ASSERT_EQ(read(pir_entry("a", "-AC"), {"a"}, "PIR", false, one.get()), 0);
  kvl::log_switch_set(1, 1);  // notes
  const std::vector<std::string> single = lines_of(written("PAP", nullptr, one.get(), "GAPS"));
  EXPECT_TRUE(cap.contains("315_> ")) << cap.text();
  EXPECT_EQ(std::vector<std::string>(single.end() - 3, single.end()),
            (std::vector<std::string>{"", " #LENGTH SEQ.1 :     2", " #GAP1 (i1,len):     0    1"}));
}

TEST_F(AlignmentTest, BlockFilesReadBack) {
  const std::string file = pir_entry("1abc", residues(100) + "--") + pir_entry("2xyz", "--" + residues(100));
  ASSERT_EQ(read(file, {"1abc", "2xyz"}), 0);
  for (const char *format : {"PAP", "LUMISEQ"}) {
    const std::string text = written(format);
    // All entries in file order.
    auto a = kvl::new_alignment();
    ASSERT_EQ(read(text, {"all"}, format, false, a.get()), 0) << format << cap.text();
    ASSERT_EQ(a->nseq, 2);
    EXPECT_EQ(a->naln, 102);
    EXPECT_EQ(row(1, a.get()), row(1));
    EXPECT_EQ(row(2, a.get()), row(2));
    kvltest::expect_consistent(*a);
    EXPECT_EQ(std::string(a->alnseq(1).code.view()), std::string(format) == "PAP" ? "1abc" : "1abc    :");
    // Header defaults; atom files from the list or the code.
    EXPECT_EQ(std::string(a->seq(1).prottyp.view()), "structureX");
    EXPECT_EQ(std::string(a->seq(1).rng_resnum[0].view()), "FIRST");
    // Requested codes in the order of the request (LUMISEQ codes keep their ":").
    if (std::string(format) == "PAP") {
      auto b = kvl::new_alignment();
      const std::string path = write("req.pap", text);
      kvl::FileHandle *fh = kvl::file_open(path, "r");
      const std::vector<std::string> codes{"2xyz", "1abc"}, files{"two.pdb", ""};
      ASSERT_EQ(kvl::read_alignment_file(fh, codes, files, *b, *io, false, "PAP", eof, *libs, false), 0);
      int flag = 0;
      kvl::file_close(fh, flag);
      EXPECT_EQ(row(1, b.get()), row(2));
      EXPECT_EQ(std::string(b->alnseq(1).atom_file.view()), "two.pdb");
      EXPECT_EQ(std::string(b->alnseq(2).atom_file.view()), "1abc");
    } else {
      auto b = kvl::new_alignment();
      EXPECT_EQ(read(text, {"1abc"}, format, false, b.get()), 1);
      EXPECT_TRUE(logged(373));
    }
  }
}

TEST_F(AlignmentTest, BlockReadingToleratesCrlf) {
  const std::string pap = "# comment\r\n1abc   ACDEF\r\n2xyz   AC-EF\r\n _consrvd **\r\n\r\n1abc   GH\r\n2xyz   G-\r\n";
  ASSERT_EQ(read(pap, {"all"}, "PAP"), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(row(1), "ACDEFGH");
  EXPECT_EQ(row(2), "AC-EFG-");
  auto lum = kvl::new_alignment();
  ASSERT_EQ(read("1abc  : AC\r\n2xyz  : A-\r\n", {"all"}, "LUMISEQ", false, lum.get()), 0) << cap.text();
  EXPECT_EQ(row(2, lum.get()), "A-");
  EXPECT_EQ(std::string(lum->alnseq(2).code.view()), "2xyz  :");
}

TEST_F(AlignmentTest, BlocksReadAfterEntriesPresent) {
  ASSERT_EQ(read(pir_entry("old", "MKV"), {"old"}), 0);
  // The new entries start at position 1; the codes of the entries present
  // are not looked for.
  ASSERT_EQ(read("old  WWWWW\na    ACDE-\n\nold  W\na    F\n", {"old", "a"}, "PAP"), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(aln->naln, 6);
  EXPECT_EQ(row(1), "MKV---");
  EXPECT_EQ(row(2), "ACDE-F");
  kvltest::expect_consistent(*aln);
}

TEST_F(AlignmentTest, BlockCodesAreCutTo11Characters) {
  ASSERT_EQ(read("abcdefghijklmn  ACD\n   xy           A-D\n", {"all"}, "PAP"), 0) << cap.text();
  EXPECT_EQ(code(1), "abcdefghijk");
  EXPECT_EQ(code(2), "xy");  // leading blanks of the code field removed
  EXPECT_EQ(row(2), "A-D");
}

TEST_F(AlignmentTest, MalformedBlocksLeaveTheAlignment) {
  ASSERT_EQ(read(pir_entry("old", "MKV"), {"old"}), 0);
  struct Case {
    std::string text, format;
    std::vector<std::string> codes;
    int message;
    int warning = 0;
  } cases[] = {
      {"a   ACD\nb   ACDEF\n", "PAP", {"old", "all"}, 379},  // longer than the block's first line
      {"a   ACD\na   ACD\n", "PAP", {"old", "a"}, 379},      // one entry twice in a block
      {"# only comments\n _consrvd\n", "PAP", {"old", "a"}, 381},
      {"abc\n", "PAP", {"old", "a"}, 373, 380},  // no sequence: the code is missing
      {"", "LUMISEQ", {"old", "a"}, 383},
      {"a    ACDE\n", "PAP", {"old", "b"}, 373},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    EXPECT_EQ(read(c.text, c.codes, c.format), 1) << c.text;
    EXPECT_TRUE(logged(c.message)) << c.text << cap.text();
    if (c.warning != 0) {
      EXPECT_TRUE(logged(c.warning, 'W')) << c.text << cap.text();
    }
    ASSERT_EQ(aln->nseq, 1) << c.text;
    EXPECT_EQ(aln->naln, 3) << c.text;
    EXPECT_EQ(row(1), "MKV");
    kvltest::expect_consistent(*aln);
  }
  // A shorter line is padded with gaps; a LUMISEQ file without ":" reads
  // with a code field of one column.
  auto a = kvl::new_alignment();
  ASSERT_EQ(read("a   ACDE\nb   AC\n", {"all"}, "PAP", false, a.get()), 0);
  EXPECT_EQ(row(2, a.get()), "AC--");
  cap.lines.clear();
  auto b = kvl::new_alignment();
  ASSERT_EQ(read("xACD\n", {"all"}, "LUMISEQ", false, b.get()), 0) << cap.text();
  EXPECT_TRUE(logged(382, 'W'));
  EXPECT_EQ(row(1, b.get()), "ACD");
}

TEST_F(AlignmentTest, PssPredictions) {
  struct Case {
    std::string text;
  } cases[] = {
      {"  AA: MKV\nPred: CHH\nConf: 789\n"},
      {" AA: MKV\nPred: CHH\nConf: 789\n"},
      {"\tAA: MK\nPred: CH\nConf: 78\n\n  AA: V\nPred: H\nConf: 9\r\n"},
  };
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    ASSERT_EQ(read(c.text, {"pred"}, "PSS", false, a.get()), 0) << c.text << cap.text();
    ASSERT_EQ(a->nseq, 1);
    ASSERT_EQ(a->naln, 3);
    EXPECT_EQ(row(1, a.get()), "MKV");
    EXPECT_EQ(std::string(a->alnseq(1).code.view()), "pred");
    EXPECT_EQ(std::string(a->seq(1).prottyp.view()), "sequence");
    for (int p = 1; p <= 3; ++p) {
      EXPECT_EQ(a->pred_ss(p, 1).c[0], "CHH"[p - 1]);
      EXPECT_EQ(a->iconf(p, 1), 6 + p);
    }
    kvltest::expect_consistent(*a);
  }
  // The prediction rows of PAP show entry 1's predictions.
  auto a = kvl::new_alignment();
  ASSERT_EQ(read(cases[0].text, {"pred"}, "PSS", false, a.get()), 0);
  const std::vector<std::string> lines = lines_of(written("PAP", nullptr, a.get(), "PRED_SS CONF_SS"));
  EXPECT_EQ(lines, (std::vector<std::string>{"pred      MKV", " _pred_ss CHH", " _conf_ss 789"}));
  // A PSS read without a code for its slot changes nothing.
  EXPECT_EQ(read(cases[0].text, {"pred"}, "PSS", false, a.get()), 1);
  EXPECT_TRUE(logged(373));
  EXPECT_EQ(a->nseq, 1);
}

// A PRAXON line: the position, then up to four entry fields of 18 columns
// from column 8, without outer blanks.
std::string praxon_line(int p, std::vector<std::string> fields) {
  std::string line(80, ' ');
  line.replace(0, 4, kvl::i_str(p, 4));
  for (size_t k = 0; k < fields.size(); ++k) line.replace(7 + 18 * k, fields[k].size(), fields[k]);
  return std::string(kvl::rtrim(kvl::ltrim_blanks(line)));
}

TEST_F(AlignmentTest, PraxonListsResiduesPerPosition) {
  const std::string header10 = "structureX:one:10   :A:+3   :A::: 0.00: 0.00";
  const std::string headerF = "structureX:two:FIRST:B:LAST :B::: 0.00: 0.00";
  const std::string header1 = "sequence::1    : :+3   : ::: 0.00: 0.00";
  std::string file = pir_entry("e1", "ACD", header10) + pir_entry("e2", "A-D", headerF);
  std::vector<std::string> codes{"e1", "e2"};
  for (int k = 3; k <= 5; ++k) {
    codes.push_back("e" + std::to_string(k));
    file += pir_entry(codes.back(), "ACD", header1);
  }
  ASSERT_EQ(read(file, codes), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(written("PRAXON"));
  ASSERT_EQ(lines.size(), 5u + 2 * 3) << written("PRAXON");
  EXPECT_EQ(lines[0], "MOL  one.msf");
  EXPECT_EQ(lines[1], "MOL  two.msf");
  EXPECT_EQ(lines[4], "MOL  .msf");
  EXPECT_TRUE(logged(314, 'W')) << cap.text();  // "FIRST" of entry 2 only
  const std::string log = cap.text();
  EXPECT_EQ(log.find("314W> "), log.rfind("314W> ")) << log;
  // Entries 1-4, then entry 5, per position; a gap shows "*   *".
  EXPECT_EQ(lines[5], praxon_line(1, {"ALA A:10   ", "ALA B:FIRST", "ALA  :1    ", "ALA  :1    "}));
  EXPECT_EQ(lines[6], praxon_line(1, {"ALA  :1    "}));
  EXPECT_EQ(lines[7], praxon_line(2, {"CYS A:11   ", "*   *", "CYS  :2    ", "CYS  :2    "}));
  EXPECT_EQ(lines[9], praxon_line(3, {"ASP A:+3   ", "ASP B:LAST ", "ASP  :+3   ", "ASP  :+3   "}));
  // Three entries: one line per position.
  auto a = kvl::new_alignment();
  ASSERT_EQ(
      read(pir_entry("a", "AC") + pir_entry("b", "AC") + pir_entry("c", "AC"), {"a", "b", "c"}, "PIR", false, a.get()),
      0);
  EXPECT_EQ(lines_of(written("PRAXON", nullptr, a.get())).size(), 3u + 2);
}

// Read, write, read again gives the same alignment for every layout that
// reads and writes, over the repository's alignment files.
TEST_F(AlignmentTest, EveryLayoutRoundTrips) {
  const std::string root = KVL_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> files;
  for (const char *dir :
       {"/examples/data", "/tests/alignments/data", "/tests/fuzz/corpus/pir", "/tests/fuzz/corpus/fasta",
        "/tests/fuzz/corpus/pap", "/tests/fuzz/corpus/lumiseq", "/tests/fuzz/corpus/pss"})
    for (const auto &f : std::filesystem::directory_iterator(root + dir)) {
      const std::string ext = f.path().extension();
      if (ext == ".ali") files.emplace_back(f.path(), "PIR");
      if (ext == ".fasta") files.emplace_back(f.path(), "FASTA");
      if (ext == ".pap") files.emplace_back(f.path(), "PAP");
      if (ext == ".lum") files.emplace_back(f.path(), "LUMISEQ");
      if (ext == ".pss") files.emplace_back(f.path(), "PSS");
    }
  ASSERT_GE(files.size(), 9u);
  io->atom_files_directory.reset(g_strsplit((root + "/tests/alignments/data").c_str(), "\n", -1));
  // An entry line holding a control byte (a FASTA header's 0x01 excepted)
  // is refused: no file written could show its code.
  const auto control_in_entry_line = [](const std::string &text, const std::string &format) {
    if (format != "PIR" && format != "FASTA") return false;
    for (const std::string &line : lines_of(text))
      if (line.starts_with('>'))
        for (const char c : line)
          if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && !(format == "FASTA" && c == 1)) ||
              c == 0x7f)
            return true;
    return false;
  };
  for (const auto &[path, format] : files) {
    auto a = kvl::new_alignment();
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    const bool refused = control_in_entry_line(kvltest::TempDir::read_file(path), format);
    EXPECT_EQ(
        kvl::read_alignment_file(fh, std::vector<std::string>{"all"}, {}, *a, *io, false, format, eof, *libs, false),
        refused ? 1 : 0)
        << path << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    if (refused) {
      EXPECT_TRUE(cap.contains("holds a control byte")) << path << cap.text();
      continue;
    }
    // Codes read from LUMISEQ keep their ":" and blanks, which only the
    // LUMISEQ layout carries.
    const std::vector<std::string> layouts = format == "LUMISEQ"
                                                 ? std::vector<std::string>{"LUMISEQ"}
                                                 : std::vector<std::string>{"PIR", "FASTA", "PAP", "LUMISEQ"};
    for (const std::string &layout : layouts) {
      auto b = kvl::new_alignment();
      const std::string text = written(layout, nullptr, a.get());
      ASSERT_EQ(read(text, {"all"}, layout, false, b.get()), 0) << path << " " << layout << cap.text();
      ASSERT_EQ(b->nseq, a->nseq) << path << " " << layout;
      ASSERT_EQ(b->naln, a->naln) << path << " " << layout;
      for (int e = 1; e <= a->nseq; ++e) {
        EXPECT_EQ(row(e, b.get()), row(e, a.get())) << path << " " << layout;
        EXPECT_EQ(b->seq(e).nseg, a->seq(e).nseg) << path << " " << layout;
        std::string code(b->alnseq(e).code.view());
        if (format == "LUMISEQ") continue;
        if (layout == "LUMISEQ") code = std::string(kvl::rtrim(code.substr(0, code.find(':'))));
        EXPECT_EQ(code, std::string(a->alnseq(e).code.view())) << path << " " << layout;
      }
      kvltest::expect_consistent(*b);
      // Writing the copy again gives the same text.
      EXPECT_EQ(written(layout, nullptr, b.get()), text) << path << " " << layout;
    }
  }
}

}  // namespace
