// The TOP commands, text units and cross-reference file through the
// public header.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Drives the kvl_top_* calls against real files in a scratch directory and checks the status
// argument, the last error code and the bytes left on disk. All tests but ExpandAlignmentForModels
// run on the TopUnits fixture, which starts the libraries, owns the directory and remembers units
// opened through its open() so that TearDown can close them. Tests that need a structure load
// their own model from kFixture. Text lists reach the library as one blank-padded block built by
// packed(), with the width passed separately. The constants here are the values compared with the
// last error code.
constexpr int kIndexError = 6, kValueError = 7, kIoError = 1, kEofError = 3;

// Chains A (residues 1, 2, 3) and B (1, 2A), 18 atoms without hydrogens.
constexpr const char *kFixture = KVL_SOURCE_DIR "/tests/structure_files/data/writer_fixture.pdb";

// Atom numbers 1..n.
std::vector<int> atom_numbers(int n) {
  // The calls take atom numbers from one, while the vector is indexed from zero: n = 3 gives 1, 2,
  // 3.
  std::vector<int> all(static_cast<size_t>(n));
  for (int a = 0; a < n; ++a) all[static_cast<size_t>(a)] = a + 1;
  return all;
}

// Fixed-width texts stored one after the other.
std::string packed(const std::vector<std::string> &texts, size_t width) {
  // A longer text is cut to the width and a shorter one padded with blanks, so text k starts at k
  // * width. packed({"!5", "2:A"}, 5) gives "!5   2:A  ". The block has no separators, so the
  // width given to the library must equal the one used here.
  std::string out;
  for (const std::string &t : texts) {
    std::string f = t.substr(0, width);
    f.resize(width, ' ');
    out += f;
  }
  return out;
}

// gtest builds a new fixture object for each test, so the directory and the unit list start empty.
// Units are known to the library by number alone, so one left open would outlast the object.
class TopUnits : public ::testing::Test {
 protected:
  void SetUp() override { libs_ = kvltest::started_libraries(); }
  void TearDown() override {
    // Units the test closed itself are still in the list; closing them again merely fails, and the
    // result is ignored. This runs before tmp_ is destroyed, so files are closed before their
    // directory is removed.
    for (int unit : opened_) kvl_top_close(unit);
    // The repeated closes above can leave an error behind; it must not reach the next test.
    kvl_error_clear();
    if (libs_) kvl_libraries_free(libs_);
  }
  // Returns the status of the open. The line count is handed out only when asked for, and stays -1
  // if the call does not set it.
  int open(int unit, const std::string &name, const char *status_words, const char *access, int *nlines = nullptr) {
    int status = -1, count = -1;
    kvl_top_open(unit, name.c_str(), "", status_words, access, &count, &status);
    if (nlines) *nlines = count;
    // Only a successful open is recorded. A unit reopened after a close is listed twice, which
    // TearDown tolerates.
    if (status == 0) opened_.push_back(unit);
    return status;
  }
  kvl_libraries *libs_ = nullptr;
  std::vector<int> opened_;
  kvltest::TempDir tmp_;
};

TEST_F(TopUnits, OnlyUnits30To89Open) {
  // Both sides of each limit, 29/30 and 89/90, and a negative number.
  const struct {
    int unit;
    int status;
  } cases[] = {{29, 1}, {30, 0}, {89, 0}, {90, 1}, {-1, 1}};
  for (const auto &c : cases) {
    kvl_error_clear();
    // Each unit gets its own file name (29 gives u30, -1 gives u0), because NEW refuses a file
    // that already exists.
    const std::string name = tmp_.path("u" + std::to_string(c.unit + 1));
    EXPECT_EQ(open(c.unit, name, "NEW", "WRITE"), c.status) << c.unit;
    // -1 is the code when no error is set, hence the clear at the top of the loop.
    EXPECT_EQ(kvltest::last_error_code(), c.status ? kIndexError : -1) << c.unit;
    // A refused unit must be rejected before the file is created.
    EXPECT_EQ(std::filesystem::exists(name), c.status == 0) << c.unit;
  }
  // Read and write refuse them as well.
  char *line = nullptr;
  int status = -1;
  kvl_top_read(90, &line, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), kIndexError);
  kvl_top_write(29, "A", 1, &status, 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvl_top_close(29), 1);
  EXPECT_EQ(kvltest::last_error_code(), kIndexError);
}

TEST_F(TopUnits, WriteJoinsTrimmedTextsIntoOneLine) {
  ASSERT_EQ(open(31, tmp_.path("out.txt"), "NEW", "WRITE"), 0);
  int status = -1;
  // The block is " A B   C ", three texts of width 3. Blanks around each are dropped and one blank
  // joins them, giving "A B C".
  const std::string lines = packed({" A ", "B", " C"}, 3);
  kvl_top_write(31, lines.c_str(), 3, &status, 3);
  ASSERT_EQ(status, 0);
  // A null list is accepted with a count of zero and writes an empty line, the second line of the
  // expected file.
  kvl_top_write(31, nullptr, 0, &status, 3);
  ASSERT_EQ(status, 0);
  // More texts than one line holds continue on the next.
  std::vector<std::string> many(1000, "x");
  // With width 1 the thousand characters count as a thousand separate texts.
  const std::string long_list = packed(many, 1);
  kvl_top_write(31, long_list.c_str(), 1000, &status, 1);
  ASSERT_EQ(status, 0);
  // Closing comes before the file is read back, so that buffered output has reached it.
  ASSERT_EQ(kvl_top_close(31), 0);
  std::string x999;
  // 999 texts with 998 blanks between them fill the first line; the thousandth goes alone on the
  // next.
  for (int k = 0; k < 999; ++k) x999 += k ? " x" : "x";
  EXPECT_EQ(tmp_.read("out.txt"), "A B C\n\n" + x999 + "\nx\n");
}

TEST_F(TopUnits, ReadCountsLinesAndCutsThemTo150) {
  const std::string long_line(150, 'a');
  // The first line has 200 characters. The 50 b's past the limit are dropped, not returned by the
  // next read, which gives "short".
  tmp_.write("in.txt", long_line + std::string(50, 'b') + "\nshort   \n");
  tmp_.write("empty.txt", "");
  int nlines = -1;
  ASSERT_EQ(open(40, tmp_.path("empty.txt"), "OLD", "READ", &nlines), 0);
  EXPECT_EQ(nlines, 0);
  // An empty access text opens for reading, as the reads below show.
  ASSERT_EQ(open(41, tmp_.path("in.txt"), "OLD", "", &nlines), 0);
  EXPECT_EQ(nlines, 2);
  char *line = nullptr;
  int status = -1;
  kvl_top_read(41, &line, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(kvltest::take(line), long_line);
  kvl_top_read(41, &line, &status);
  ASSERT_EQ(status, 0);
  // Trailing blanks of the stored line are dropped.
  EXPECT_EQ(kvltest::take(line), "short");
  // Past the last line: an orderly failure.
  kvl_top_read(41, &line, &status);
  EXPECT_EQ(status, 1);
  // The pointer is reset on failure, so the text of the previous read is not seen again.
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(kvltest::last_error_code(), kEofError);
}

TEST_F(TopUnits, StatusWordsNeverTruncateAFileOpenedForReading) {
  const std::string kept = tmp_.write("kept.txt", "one\ntwo\n");
  // The file exists in every case, so NEW fails with an I/O error for either access, while
  // unsupported words or combinations give a value error.
  const struct {
    const char *status_words, *access;
    int code;
  } refused[] = {
      {"REPLACE", "READ", kValueError},  // only a write may replace a file
      {"NEW", "READ", kIoError},        {"NEW", "WRITE", kIoError},     {"OLD", "READ WRITE", kValueError},
      {"SCRATCH", "READ", kValueError}, {"OLD", "APPEND", kValueError},
  };
  for (const auto &c : refused) {
    kvl_error_clear();
    EXPECT_EQ(open(50, kept, c.status_words, c.access), 1) << c.status_words << "/" << c.access;
    EXPECT_EQ(kvltest::last_error_code(), c.code) << c.status_words << "/" << c.access;
    // Compared after each attempt, so a truncation is traced to the words that caused it.
    EXPECT_EQ(tmp_.read("kept.txt"), "one\ntwo\n");
  }
  int nlines = -1;
  // The same number opens now, so none of the refused attempts kept unit 50 occupied.
  ASSERT_EQ(open(50, kept, "UNKNOWN", "READ", &nlines), 0);
  EXPECT_EQ(nlines, 2);
  EXPECT_EQ(kvl_top_close(50), 0);
  EXPECT_EQ(tmp_.read("kept.txt"), "one\ntwo\n");
  // A missing file with OLD; a missing file is not created for reading.
  EXPECT_EQ(open(51, tmp_.path("absent.txt"), "OLD", "WRITE"), 1);
  EXPECT_EQ(open(51, tmp_.path("absent.txt"), "UNKNOWN", "READ"), 1);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path("absent.txt")));
  // A pipe or shell text is a file name like any other.
  const std::string pipe = "| touch " + tmp_.path("ran");
  EXPECT_EQ(open(52, pipe, "UNKNOWN", "READ"), 1);
  // The file would exist only if the name had been run as a command.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path("ran")));
  // A write replaces the file only when asked to write.
  ASSERT_EQ(open(53, kept, "REPLACE", "WRITE", &nlines), 0);
  EXPECT_EQ(nlines, 0);
  EXPECT_EQ(kvl_top_close(53), 0);
  EXPECT_EQ(tmp_.read("kept.txt"), "");
}

TEST_F(TopUnits, UnitsAreCheckedOnUseAndClose) {
  char *line = nullptr;
  int status = -1;
  // Not open: message 553 for read, write and close.
  kvl_top_read(60, &line, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), kIoError);
  // Close is expected to give the same code as the read, so the old error has to go first for the
  // check to mean anything.
  kvl_error_clear();
  EXPECT_EQ(kvl_top_close(60), 1);
  EXPECT_EQ(kvltest::last_error_code(), kIoError);
  // A unit is used as it was opened, and opened once.
  tmp_.write("r.txt", "x\n");
  ASSERT_EQ(open(61, tmp_.path("r.txt"), "OLD", "READ"), 0);
  ASSERT_EQ(open(62, tmp_.path("w.txt"), "NEW", "WRITE"), 0);
  kvl_top_write(61, "A", 1, &status, 1);
  EXPECT_EQ(status, 1);
  kvl_top_read(62, &line, &status);
  EXPECT_EQ(status, 1);
  // The refused second open leaves the first intact: the close that follows still succeeds.
  EXPECT_EQ(open(61, tmp_.path("r.txt"), "OLD", "READ"), 1);
  EXPECT_EQ(kvl_top_close(61), 0);
  EXPECT_EQ(kvl_top_close(61), 1);
  // Closing frees the number for another open.
  EXPECT_EQ(open(61, tmp_.path("r.txt"), "OLD", "READ"), 0);
}

TEST_F(TopUnits, TrajectoryUnitsAreNotTextUnits) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  const int natm = m.mdl->cd.natm;
  const std::vector<int> all = atom_numbers(natm);
  int unit = 0, status = -1;
  // The trajectory writer chooses the unit and returns it; 15 lies below the 30 to 89 range of
  // text units.
  kvl_traj_write_header(m.mdl, tmp_.path("t.dcd").c_str(), 0, all.data(), natm, &unit, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(unit, 15);
  EXPECT_EQ(kvl_top_close(unit), 1);
  // Writing a set still works, which shows that the refused text close left the trajectory open.
  EXPECT_EQ(kvl_traj_write_set(m.mdl, all.data(), natm, unit), 0);
  EXPECT_EQ(kvl_traj_close(unit), 0);
}

TEST_F(TopUnits, SwitchTraceReplacesAFileOnlyWhenAsked) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  std::filesystem::create_directories(tmp_.path("sub"));
  int status = -1;
  kvl_top_switch_trace(m.mdl, "a.trace", (tmp_.dir() + "/sub").c_str(), 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(tmp_.path("sub/a.trace")));
  // A directory ending in the separator gets no second one.
  kvl_top_switch_trace(m.mdl, "b.trace", (tmp_.dir() + "/sub/").c_str(), 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(tmp_.path("sub/b.trace")));
  tmp_.write("old.trace", "earlier run\n");
  // With an empty directory argument the name is used as a full path. The flag after it is 0, so
  // an existing file is refused; 1 replaces it.
  kvl_top_switch_trace(m.mdl, tmp_.path("old.trace").c_str(), "", 0, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), kIoError);
  EXPECT_EQ(tmp_.read("old.trace"), "earlier run\n");
  kvl_top_switch_trace(m.mdl, tmp_.path("old.trace").c_str(), "", 1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tmp_.read("old.trace"), "");
}

// ---- error and stop ----

void to_stderr(void *, const char *text) { std::fprintf(stderr, "%s\n", text); }

using TopDeathTest = TopUnits;

// gtest runs suites named *DeathTest before the others; the alias gives that name to the same
// fixture.
TEST_F(TopDeathTest, ErrorStopsAtTheThreshold) {
  // EXPECT_EXIT matches its pattern against the child's standard error, so log lines have to be
  // sent there.
  kvl_log_function_set(to_stderr, nullptr, nullptr);
  kvl_top_error(1, 2);  // below the threshold: returns
  kvl_top_error(0, 1);
  // Equal values already stop the process: 2 >= 2 exits with code 1, while 1 against 2 returned
  // above.
  EXPECT_EXIT(kvl_top_error(2, 2), ::testing::ExitedWithCode(1),
              "top_error__E> ERROR_STATUS >= STOP_ON_ERROR:        2       2");
  EXPECT_EXIT(kvl_top_error(5, 1), ::testing::ExitedWithCode(1), "ERROR_STATUS >= STOP_ON_ERROR:        5       1");
  kvl_log_function_set(nullptr, nullptr, nullptr);
}

TEST_F(TopDeathTest, StopEndsNormallyWithTheFinishReport) {
  // The log function is set inside the statement, so only the child process is affected and
  // nothing needs restoring. The pattern spans line breaks because the report takes several lines.
  EXPECT_EXIT(
      {
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl_top_stop();
      },
      ::testing::ExitedWithCode(0), "Stop requested(.|\n)*Total CPU time");
}

// ---- commands ----

TEST_F(TopUnits, OptimizeRefusesUnknownMethodsBeforeRunning) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  kvl_energy_data *ed = kvl_energy_data_new();
  // Kept to show that a refused method leaves the coordinates unmoved.
  const float x0 = kvl_float1_get(&m.mdl->cd.x, 0);
  const int atoms[2] = {1, 2}, natoms = 2, flag = 1, trace = 0, equil = 10, maxit = 10, span[2] = {0, 99999};
  const float t = 300.0f, step = 1.0f, shift = 0.01f, cap = 0.39f;
  for (int method : {2, 0, 4}) {
    int status = -1;
    float result = -1.0f;
    kvl_error_clear();
    kvl_top_optimize(m.mdl, ed, m.libs, atoms, &natoms, &method, &flag, &t, &step, &shift, &cap, &trace, &equil, &maxit,
                     span, "FINAL", "NO_REPORT", &result, &status);
    EXPECT_EQ(status, 1) << method;
    EXPECT_EQ(kvltest::last_error_code(), kValueError);
    // The caller owns the returned error and frees it below.
    GError *e = kvl_error_get();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->message).find("optimisation method code"), std::string::npos) << e->message;
    g_error_free(e);
  }
  EXPECT_EQ(kvl_float1_get(&m.mdl->cd.x, 0), x0);
  kvl_energy_data_free(ed);
}

TEST_F(TopUnits, ScheduleScaleOfTheWrongLengthFailsBeforeAnyFile) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  // The length is wrong and the file is absent too, so the error code tells which check came
  // first.
  const std::vector<float> scale(3, 1.0f);
  int status = -1;
  kvl_top_read_schedule(m.mdl, tmp_.path("absent.sch").c_str(), scale.data(), 3, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), kValueError);  // not the missing file
}

TEST_F(TopUnits, ModelsWriteAndReadBack) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  int status = -1;
  kvl_top_write_model2(m.mdl, m.libs, tmp_.path("copy.pdb").c_str(), "PDB", 0, &status);
  ASSERT_EQ(status, 0);
  kvl_model *again = kvl_model_new(nullptr);
  const char *dirs[] = {tmp_.dir().c_str(), nullptr};
  g_strfreev(m.io->atom_files_directory);
  // The strings in dirs belong to this test, so the vector is replaced by a deep copy after the
  // old one is freed.
  m.io->atom_files_directory = g_strdupv(const_cast<char **>(dirs));
  const std::string ids = packed({"FIRST:@", "LAST:"}, 8);
  // The bare name is found through the directory set above. The final 8 is the width of each text
  // in ids.
  kvl_top_read_model2(again, m.io, m.libs, "copy.pdb", "PDB", ids.c_str(), &status, 8);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(again->cd.natm, m.mdl->cd.natm);
  EXPECT_EQ(again->seq.nres, m.mdl->seq.nres);
  kvl_top_read_model2(again, m.io, m.libs, "absent.pdb", "PDB", ids.c_str(), &status, 8);
  EXPECT_EQ(status, 1);
  kvl_model_free(again);
}

TEST_F(TopUnits, PickAtomsSelectsASegment) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  const int natm = m.mdl->cd.natm;
  const std::vector<int> all = atom_numbers(natm);
  const int loops[5] = {0, 0, 0, 999999, 0}, unused = 0, list = 0;
  const float sphere[5] = {-1e32f, 1e32f, 0.0f, 0.0f, 0.0f};
  const std::string range = packed({"2:A", "3:A"}, 6), centre = packed({"", ""}, 6);
  int *selected = nullptr, nselected = -1, status = -1;
  // The two widths after the status belong to the range and centre blocks.
  kvl_top_pick_atoms(m.mdl, nullptr, m.libs, all.data(), &natm, &selected, &nselected, &unused, &list, loops, 0.0f,
                     sphere, "SEGMENT", "ALL", "INITIALIZE", "CA", "ALL", "ATOM", range.c_str(), centre.c_str(),
                     &status, 6, 6);
  ASSERT_EQ(status, 0);
  // Asserted, since the loop below indexes two elements.
  ASSERT_EQ(nselected, 2);
  // The CA atoms of residues 2 and 3.
  for (int k = 0; k < 2; ++k) {
    // Selected atoms are numbered from one, the accessors index from zero.
    const int a = selected[k] - 1;
    EXPECT_EQ(kvl_int1_get(&m.mdl->cd.iresatm, a), k + 2);
    EXPECT_EQ(kvltest::take(kvl_coordinates_atmnam_get(&m.mdl->cd, a)), "CA");
  }
  // The list belongs to the caller and must be freed before the next call overwrites the pointer.
  g_free(selected);
  // An atom outside the model is refused.
  const int bad = natm + 1, one = 1;
  kvl_top_pick_atoms(m.mdl, nullptr, m.libs, &bad, &one, &selected, &nselected, &unused, &list, loops, 0.0f, sphere,
                     "SEGMENT", "ALL", "INITIALIZE", "CA", "ALL", "ATOM", range.c_str(), centre.c_str(), &status, 6, 6);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(selected, nullptr);
}

// ---- cross-reference file ----

TEST_F(TopUnits, CrossReferenceTables) {
  kvltest::LoadedModel m;
  // Residues A 1, 2, 3 and B 1, 2A: indices and PDB numbers differ.
  ASSERT_TRUE(m.load(kFixture));
  ASSERT_EQ(m.mdl->seq.nres, 5);
  const std::string head1 = "Cross-referencing residue numbers in MODEL     : ";
  const std::string row = "INT_RESNUM PDB_RESNUM RESNAM: ";
  const struct {
    // Blank means the first or last residue, "!5" a residue index and "1:B" a PDB number with
    // chain. An end that is not in the model, "99:Z", falls back to the last residue. Length is
    // last - first + 1, so "!4" to "2:A" gives 2 - 4 + 1 = -1 and no rows.
    const char *first, *last;
    std::string expected;  // after line 1
  } cases[] = {
      {"", "",
       "Beginning residue index (int), PDB number (str):      1 1:A\n"
       "Ending    residue index (int), PDB number (str):      5 2A:B\n"
       "Length [residues]                              :      5\n" +
           row + "     1 1:A     CYS\n" + row + "     2 2:A     ALA\n" + row + "     3 3:A     CYS\n" + row +
           "     4 1:B     GLY\n" + row + "     5 2A:B    SER\n"},
      {"!5", "!5",
       "Beginning residue index (int), PDB number (str):      5 2A:B\n"
       "Ending    residue index (int), PDB number (str):      5 2A:B\n"
       "Length [residues]                              :      1\n" +
           row + "     5 2A:B    SER\n"},
      {"1:B", "99:Z",
       "Beginning residue index (int), PDB number (str):      4 1:B\n"
       "Ending    residue index (int), PDB number (str):      5 2A:B\n"
       "Length [residues]                              :      2\n" +
           row + "     4 1:B     GLY\n" + row + "     5 2A:B    SER\n"},
      {"!4", "2:A",
       "Beginning residue index (int), PDB number (str):      4 1:B\n"
       "Ending    residue index (int), PDB number (str):      2 2:A\n"
       "Length [residues]                              :     -1\n"},
  };
  for (const auto &c : cases) {
    // Each case writes to the same path, the longest table first, so rows left over from it would
    // show in the later comparisons.
    const std::string path = tmp_.path("x.xref");
    const std::string ids = packed({c.first, c.last}, 5);
    int status = -1;
    kvl_top_write_pdb_xref(m.mdl, m.libs, path.c_str(), ids.c_str(), &status, 5);
    ASSERT_EQ(status, 0) << c.first;
    EXPECT_EQ(tmp_.read("x.xref"), head1 + path + "\n" + c.expected) << c.first << " " << c.last;
  }
  // A file that cannot be written.
  int status = -1;
  const std::string ids = packed({"", ""}, 1);
  kvl_top_write_pdb_xref(m.mdl, m.libs, tmp_.path("no/such/dir/x").c_str(), ids.c_str(), &status, 1);
  EXPECT_EQ(status, 1);
  // A model without atoms.
  kvl_model *empty = kvl_model_new(nullptr);
  kvl_top_write_pdb_xref(empty, m.libs, tmp_.path("e.xref").c_str(), ids.c_str(), &status, 1);
  EXPECT_EQ(status, 1);
  // The empty model is refused before a file is created.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path("e.xref")));
  kvl_model_free(empty);
}

// Uses no units or files, so it does without the fixture and frees its libraries itself.
TEST(TopCapi, ExpandAlignmentForModels) {
  kvl_libraries *libs = kvltest::started_libraries();
  ASSERT_NE(libs, nullptr);
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  int status = -1;
  kvl_alignment_append_sequence(aln, "ACD", libs, &status);
  ASSERT_EQ(status, 0);
  // The range 1 to 2 adds two entries to the one sequence present, giving 3. Positions count from
  // zero, so the last one, _00020001, is found at 2.
  const int range[5] = {1, 2, 1, 1, -1};
  kvl_top_expand_alignment(aln, range, "tgt", "default", ".pdb", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(aln->nseq, 3);
  EXPECT_EQ(kvl_alignment_find_code(aln, "_00020001"), 2);
  // The first range runs backwards, 2 to 1, and must be refused without adding entries.
  const int bad[5] = {2, 1, 1, 1, -1};
  kvl_top_expand_alignment(aln, bad, "tgt", "DEFAULT", ".pdb", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), 7);
  EXPECT_EQ(aln->nseq, 3);
  kvl_top_expand_alignment(aln, nullptr, "tgt", "DEFAULT", ".pdb", &status);
  EXPECT_EQ(status, 1);
  kvl_alignment_free(aln);
  kvl_libraries_free(libs);
}

}  // namespace

// ---- alignment, chain and parameter files ----

TEST_F(TopUnits, AlignmentChainAndParameterFiles) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(kFixture));
  const std::string ali = KVL_SOURCE_DIR "/examples/data/1trn-1tab.ali";
  const char *dirs[] = {KVL_SOURCE_DIR "/examples/data", nullptr};
  g_strfreev(m.io->atom_files_directory);
  m.io->atom_files_directory = g_strdupv(const_cast<char **>(dirs));
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  // The block is "1tab_e1trn  "; the 6 near the end of each call is its width.
  const std::string codes = packed({"1tab_e", "1trn"}, 6);
  int status = -1;
  kvl_top_read_alignment2(aln, m.io, m.libs, codes.c_str(), 2, nullptr, 0, ali.c_str(), 1, "PIR", 0, &status, 6, 1);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(aln->nseq, 2);
  EXPECT_EQ(kvl_alignment_find_code(aln, "1trn"), 1);
  // At least one code; a missing file.
  kvl_top_read_alignment2(aln, m.io, m.libs, codes.c_str(), 0, nullptr, 0, ali.c_str(), 1, "PIR", 0, &status, 6, 1);
  EXPECT_EQ(status, 1);
  kvl_top_read_alignment2(aln, m.io, m.libs, codes.c_str(), 2, nullptr, 0, tmp_.path("no.ali").c_str(), 1, "PIR", 0,
                          &status, 6, 1);
  EXPECT_EQ(status, 1);
  kvl_alignment_free(aln);

  // One chain file per chain of at least 3 residues: chain A only.
  {
    // The chain file lands in the current directory, so the test moves there first. The block ends
    // the guard early, restoring the old directory before the scratch one is listed and later
    // removed.
    kvltest::ChdirGuard here(tmp_.dir());
    // The minimum length of 3 keeps chain A (three residues) and drops B (two). "pdbfix.ent" loses
    // its prefix and extension, giving fixA.chn.
    kvl_make_chains(m.mdl, m.libs, "pdbfix.ent", "structure", 99.0f, 3, 10, 0, 0, "PIR", &status);
    ASSERT_EQ(status, 0);
  }
  // Comparing the whole listing also proves that the failed read of no.ali created nothing.
  EXPECT_EQ(tmp_.list(), std::vector<std::string>{"fixA.chn"});
  kvl_model *empty = kvl_model_new(nullptr);
  kvl_make_chains(empty, m.libs, "x.pdb", "structure", 99.0f, 3, 10, 0, 0, "PIR", &status);
  EXPECT_EQ(status, 1);
  kvl_model_free(empty);

  // (A parameter file is read in the interpreter's tests, with the topology
  // that names its atom types.)
  kvl_group_restraints *gr = kvl_group_restraints_new(nullptr);
  kvl_top_read_parameters(&m.libs->parameters, gr, m.libs, tmp_.path("absent.lib").c_str(), &status);
  EXPECT_EQ(status, 1);
  kvl_group_restraints_free(gr);
}
