#include "profiles/sequence_db_fasta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "objects/array_field.h"
#include "profiles/sequence_db_read.h"
#include "profiles_fixture.h"
#include "runtime/log.h"

namespace {

using kvltest::SequenceDbTest;

// Everything a read leaves behind: status, log, error and the stored chains.
struct read_result {
  int status = -1;
  std::vector<std::string> log;
  int error = 0;
  std::string message;
  int nchn = 0;
  int64_t nres = 0;
  std::vector<std::string> codes, prottyps;
  std::vector<float> resol;
  std::vector<std::vector<uint8_t>> residues;
  bool operator==(const read_result &) const = default;
};

struct window_case {
  bool clean;
  int minlen, maxlen;
};

class FastaDbTest : public SequenceDbTest {
 protected:
  void TearDown() override {
    kvl::testing::fasta_db_general_reader(false);
    SequenceDbTest::TearDown();
  }
  read_result read_with(bool general, const std::string &path, const window_case &c) {
    kvl::testing::fasta_db_general_reader(general);
    cap.lines.clear();
    kvl::error_clear();
    read_result r;
    r.status = read(path, "FASTA", "ALL", c.clean, c.minlen, c.maxlen);
    kvl::testing::fasta_db_general_reader(false);
    r.log = cap.lines;
    r.error = kvl::error_present() ? kvl::error_code() : 0;
    r.message = kvl::error_present() ? kvl::error_message() : "";
    r.nchn = db->nchn;
    r.nres = db->nres;
    const kvl::sequence_db_window *w = db->window;
    for (int i = 1; w && i <= db->nchn; ++i) {
      r.codes.emplace_back(w->codep(i).view());
      r.prottyps.emplace_back(w->prottyp(i).view());
      r.resol.push_back(w->resol(i));
      const int64_t start = w->iseq(i);
      r.residues.emplace_back(&w->seq(start), &w->seq(start) + db->nseqdb(i));
    }
    return r;
  }
  // What the reader in file order makes of the file: 0, 1 or irregular.
  int in_order_status(const std::string &path) {
    kvl::FileHandle *fh = nullptr, *list = nullptr;
    EXPECT_EQ(kvl::open_sequence_db_text("ALL", path, fh, list), 0);
    int st = kvl::build_sequence_db_codes(fh, list, true, *db);
    if (st == 0) st = kvl::read_fasta_db_in_order(fh, *db, *db->window, false, 0, 100000000, *libs);
    int closed = st;
    kvl::close_sequence_db_text(fh, list, closed);
    kvl::close_sequence_db(*db);
    kvl::error_clear();
    return st;
  }
};

std::string repeated(std::string_view unit, size_t length) {
  std::string s;
  s.reserve(length);
  while (s.size() < length) s += unit.substr(0, std::min(unit.size(), length - s.size()));
  return s;
}

// The reader in file order gives what the entry reader of alignments gives:
// the same chains, log, warnings and errors, over the fixtures and the
// corners of the format; files only the entry reader handles go to it.
TEST_F(FastaDbTest, ReadsAsTheEntryReaderDoes) {
  const std::string long_line = repeated("ACDEFGHIKLMNPQRSTVWYacdexB-.", 1500001);
  struct file_case {
    const char *name;
    std::string text;
    bool in_order;  // read in file order, not handed to the entry reader
  } cases[] = {
      {"words, blank line ends an entry", ">first some words\nACDE\nFG\n\nXYZ\n>second\nKLM\n", true},
      {"soft-masked and unknown letters", ">a\nacdeFGH\nACJBZOU1\n>b\nmkv\n", true},
      {"final and inner stars", ">a\nACD*\nEF*\nG*H\n>b\nAC  *  \n", true},
      {"tabs and blanks", ">a\tx\nAC\tDE\t\nA C  D   \n \tKL\n", true},
      {"line ends of other systems", ">a\r\nACD\r\nEF\r>b\rGH", true},
      {"comment lines", "junk\n>a\nAC\nC; comment\nDE\n>b\nR;xx\nC;\n", true},
      {"duplicate codes", ">x\nAC\n>x\nDE\n>x\nFG\n", true},
      {"empty code", ">\nAC\n> \nDE\n", true},
      {"gaps only", ">a\n--..\n>b\nA\n", true},
      {"no line end at the end", ">a\nACDEF", true},
      {"odd bytes", std::string(">a\nAC\0DE\xff\x7f\n>b\nK\n", 16), true},
      {"lines at the piece size", ">a\n" + repeated("ACD", 4096) + "\n" + repeated("EF", 4097) + "\n", true},
      {"long line with blanks and a star", ">long\n" + long_line + "   *   \n>next\nAC\n", true},
      {"a line that starts with 4096 blanks", ">a\nAC\n" + std::string(4096, ' ') + "DE\nFG\n", true},
      {"a line that starts with 4095 blanks", ">a\nAC\n" + std::string(4095, ' ') + "DE\nFG\n", true},
      {"an empty entry", ">a\n>b\nAC\n", false},
      {"an empty entry after a code taken", ">a\nAC\n>a\n>b\nDE\n", false},
      {"a sequence from its atom file", ">a\n--\n*AC\n", false},
      {"a code of the instruction", ">ALL\nACD\n>b\nEF\n", false},
      {"a code cut to 40 characters", ">" + std::string(45, 'c') + "\nACD\n", false},
      {"white space the list keeps", ">\fabc\nAC\n", false},
  };
  const window_case windows[] = {{false, 0, 10000}, {true, 0, 10000}, {false, 2, 4}, {true, 1, 3}, {false, 0, 5000000}};
  for (const file_case &f : cases) {
    SCOPED_TRACE(f.name);
    const std::string path = write("case.fasta", f.text);
    EXPECT_EQ(in_order_status(path), f.in_order ? 0 : kvl::kFastaDbIrregular) << cap.text();
    for (const window_case &c : windows) {
      SCOPED_TRACE(testing::Message() << c.clean << " " << c.minlen << ".." << c.maxlen);
      const read_result general = read_with(true, path, c);
      const read_result streamed = read_with(false, path, c);
      EXPECT_EQ(general.status, streamed.status);
      EXPECT_EQ(general.log, streamed.log);
      EXPECT_EQ(general.message, streamed.message);
      EXPECT_TRUE(general == streamed);
    }
  }
  // The project's FASTA files.
  for (const char *file : {"/tests/fuzz/corpus/fasta/trypsin.fasta", "/tests/fuzz/corpus/fasta/two.fasta",
                           "/tests/align_methods/data/chains.fasta"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string(KVL_SOURCE_DIR) + file;
    EXPECT_EQ(in_order_status(path), 0) << cap.text();
    for (const window_case &c : windows) {
      const read_result general = read_with(true, path, c);
      EXPECT_EQ(general.status, 0) << cap.text();
      EXPECT_TRUE(general == read_with(false, path, c));
    }
  }
}

}  // namespace
