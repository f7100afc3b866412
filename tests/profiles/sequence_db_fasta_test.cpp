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

// Clears the seconds of every object modification time message (type 0x12,
// 8 bytes, version 1) of an HDF5 file: two files written in different
// seconds then compare equal.
void without_times(std::string &bytes) {
  static constexpr char kHead[] = {0x12, 0, 8, 0};
  static constexpr char kVersion[] = {1, 0, 0, 0};
  for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, kHead, 4) != 0 || bytes.compare(at + 5, 3, std::string(3, '\0')) != 0 ||
        bytes.compare(at + 8, 4, kVersion, 4) != 0)
      continue;
    bytes.replace(at + 12, 4, 4, '\0');
    at += 15;
  }
}

struct window_case {
  bool clean;
  int minlen, maxlen;
};

const window_case kWindows[] = {{false, 0, 10000}, {true, 0, 10000}, {false, 2, 4}, {true, 1, 3}, {false, 0, 5000000}};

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
  // Everything a conversion leaves behind: status, log, error and the bytes
  // of the database written.
  struct convert_result {
    int status = -1;
    std::vector<std::string> log;
    std::string message;
    std::string bytes;
    bool operator==(const convert_result &) const = default;
  };
  convert_result convert_with(bool general, const std::string &path, const window_case &c) {
    const std::string out = scratch.path("converted.hdf5");
    std::filesystem::remove(out);
    kvl::testing::fasta_db_general_reader(general);
    cap.lines.clear();
    kvl::error_clear();
    // Every level, the progress notes too; the notes on memory are left out
    // (the general path notes the alignment it reads through).
    int switches[5];
    for (int i = 0; i < 5; ++i) {
      switches[i] = kvl::log_switch(i);
      kvl::log_switch_set(i, 1);
    }
    convert_result r;
    r.status = convert(path, out, "FASTA", "ALL", c.clean, c.minlen, c.maxlen);
    for (int i = 0; i < 5; ++i) kvl::log_switch_set(i, switches[i]);
    kvl::testing::fasta_db_general_reader(false);
    for (const std::string &line : cap.lines)
      if (line.find("Dynamically allocated memory") == std::string::npos) r.log.push_back(line);
    r.message = kvl::error_present() ? kvl::error_message() : "";
    std::ifstream in(out, std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    without_times(r.bytes);
    return r;
  }
  // The general path and the path in file order over every window, by
  // run(general, path, window); `succeeds`: the general path must succeed.
  template <class Run>
  void expect_paths_agree(const std::string &path, const Run &run, bool succeeds) {
    for (const window_case &c : kWindows) {
      SCOPED_TRACE(testing::Message() << c.clean << " " << c.minlen << ".." << c.maxlen);
      const auto general = run(true, path, c);
      const auto streamed = run(false, path, c);
      if (succeeds) {
        EXPECT_EQ(general.status, 0) << cap.text();
      }
      EXPECT_EQ(general.status, streamed.status);
      EXPECT_EQ(general.log, streamed.log);
      EXPECT_EQ(general.message, streamed.message);
      EXPECT_TRUE(general == streamed);
    }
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

struct file_case {
  const char *name;
  std::string text;
  bool in_order;  // read in file order, not handed to the entry reader
};

// The corners of the format, each read in file order or not.
std::vector<file_case> file_cases() {
  const std::string long_line = repeated("ACDEFGHIKLMNPQRSTVWYacdexB-.", 1500001);
  std::string many_entries;
  for (int i = 0; i < 130; ++i) many_entries += ">e" + std::to_string(i) + "\n" + repeated("KLMacxB", 1 + i % 9) + "\n";
  return {
      {"words, a blank line inside an entry", ">first some words\nACDE\nFG\n\nXYZ\n>second\nKLM\n", true},
      {"blank lines, then a comment", ">a\nAC\n\n  \nDE\n\nR;note\nKL\n>b\nFG\n\n", true},
      {"soft-masked and unknown letters", ">a\nacdeFGH\nACJBZOU1\n>b\nmkv\n", true},
      {"final and inner stars", ">a\nACD*\nEF*\nG*H\n>b\nAC  *  \n", true},
      {"tabs and blanks", ">a\tx\nAC\tDE\t\nA C  D   \n \tKL\n", true},
      {"line ends of other systems", ">a\r\nACD\r\nEF\r>b\rGH", true},
      {"comment lines", "junk\n>a\nAC\nC; comment\nDE\n>b\nR;xx\nC;\n", true},
      {"duplicate codes", ">x\nAC\n>x\nDE\n>x\nFG\n", true},
      {"empty code", ">\nAC\n> \nDE\n", true},
      {"gaps only", ">a\n--..\n>b\nA\n", true},
      {"no line end at the end", ">a\nACDEF", true},
      {"odd bytes",
       ">a\nAC\xff"
       "DE\xfe\x80\n>b\nK\n",
       true},
      {"lines at the piece size", ">a\n" + repeated("ACD", 4096) + "\n" + repeated("EF", 4097) + "\n", true},
      {"long line with blanks and a star", ">long\n" + long_line + "   *   \n>next\nAC\n", true},
      {"a line that starts with 4096 blanks", ">a\nAC\n" + std::string(4096, ' ') + "DE\nFG\n", true},
      {"a line that starts with 4095 blanks", ">a\nAC\n" + std::string(4095, ' ') + "DE\nFG\n", true},
      {"an empty entry", ">a\n>b\nAC\n", false},
      {"an empty entry after a code taken", ">a\nAC\n>a\n>b\nDE\n", false},
      {"a sequence from its atom file", ">a\n--\n*AC\n", false},
      {"a code of the instruction", ">ALL\nACD\n>b\nEF\n", false},
      {"a code cut to 40 characters", ">" + std::string(45, 'c') + "\nACD\n", true},
      {"white space the list keeps", ">\fabc\nAC\n", false},
      {"an empty entry after progress notes", many_entries + ">z\n>y\nAC\n", false},
  };
}

// The project's FASTA files.
const char *const kFastaFiles[] = {"/tests/fuzz/corpus/fasta/trypsin.fasta", "/tests/fuzz/corpus/fasta/two.fasta",
                                   "/tests/align_methods/data/chains.fasta"};

// The reader in file order gives what the entry reader of alignments gives:
// the same chains, log, warnings and errors, over the fixtures and the
// corners of the format; files only the entry reader handles go to it.
TEST_F(FastaDbTest, ReadsAsTheEntryReaderDoes) {
  const auto run = [this](bool general, const std::string &path, const window_case &c) {
    return read_with(general, path, c);
  };
  for (const file_case &f : file_cases()) {
    SCOPED_TRACE(f.name);
    const std::string path = write("case.fasta", f.text);
    EXPECT_EQ(in_order_status(path), f.in_order ? 0 : kvl::kFastaDbIrregular) << cap.text();
    expect_paths_agree(path, run, false);
  }
  for (const char *file : kFastaFiles) {
    SCOPED_TRACE(file);
    const std::string path = std::string(KVL_SOURCE_DIR) + file;
    EXPECT_EQ(in_order_status(path), 0) << cap.text();
    expect_paths_agree(path, run, true);
  }
}

// A conversion in file order writes the database the entry reader writes,
// byte for byte, with the same log, warnings and errors; where the entry
// reader must take the file, the conversion starts over.
TEST_F(FastaDbTest, ConvertsAsTheEntryReaderDoes) {
  const auto run = [this](bool general, const std::string &path, const window_case &c) {
    return convert_with(general, path, c);
  };
  for (const file_case &f : file_cases()) {
    SCOPED_TRACE(f.name);
    expect_paths_agree(write("case.fasta", f.text), run, false);
  }
  for (const char *file : kFastaFiles) {
    SCOPED_TRACE(file);
    expect_paths_agree(std::string(KVL_SOURCE_DIR) + file, run, true);
  }
}

}  // namespace
