// Trajectory files: the DCD records, the frame count, the checks and the
// reported write failures; frames written from a dynamics run's actions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analytic_objectives.h"
#include "cg_md_fixture.h"
#include "optimizers/molecular_dynamics.h"
#include "optimizers/trajectory.h"

namespace {

using kvltest::AnalyticRunTest;

// The unformatted records of a file: each one's bytes.
std::vector<std::string> records_of(const std::string &path) {
  // Each record is a 4-byte length, that many bytes and the same length again, so one of 84 bytes
  // takes 92 in the file. A file that cannot be opened reads as empty and gives no records, which
  // the callers' count checks catch.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    // The sign is tested first, because a negative n cast to size_t would become huge and could
    // wrap the sum. A record cut short adds one "<broken>" entry and ends the reading, since
    // nothing after it can be located.
    if (n < 0 || at + 8 + static_cast<size_t>(n) > bytes.size()) {
      out.push_back("<broken>");
      break;
    }
    int32_t tail = 0;
    std::memcpy(&tail, bytes.data() + at + 4 + n, 4);
    if (tail != n) {
      out.push_back("<broken>");
      break;
    }
    out.push_back(bytes.substr(at + 4, static_cast<size_t>(n)));
    at += 8 + static_cast<size_t>(n);
  }
  return out;
}

// Reads the 32-bit integer at position i, counted from 0, with no bounds check, so i must be below
// size / 4. Callers pass substr(4) of the first record to step over its "CORD" tag.
int32_t word(const std::string &record, size_t i) {
  int32_t v = 0;
  std::memcpy(&v, record.data() + 4 * i, 4);
  return v;
}
float value(const std::string &record, size_t i) {
  float v = 0;
  std::memcpy(&v, record.data() + 4 * i, 4);
  return v;
}

// Gives each test a ten-atom model and closes the trajectory units a test leaves open. Units are
// kept outside the fixture, so one left open would change the unit numbers the next test expects.
class Trajectory : public AnalyticRunTest {
 protected:
  void SetUp() override {
    AnalyticRunTest::SetUp();
    std::vector<double> v;
    // Thirty distinct values from -3.0 to 11.5, three per atom, so a mixed-up atom or axis shows
    // in the comparison.
    for (int j = 0; j < 30; ++j) v.push_back(0.5 * j - 3.0);
    make_model(10, v, kvltest::quadratic);
  }
  void TearDown() override {
    // traj_frames is negative for a unit that is not open, so only open ones are closed. This also
    // covers a test that stopped early at a failed ASSERT.
    for (int u = kvl::kFirstTrajUnit; u <= kvl::kLastTrajUnit; ++u)
      if (kvl::traj_frames(u) >= 0) kvl::traj_close(u);
    AnalyticRunTest::TearDown();
  }
  // Shifts x and z by different amounts and in opposite directions, so that frames differ and the
  // axes cannot be confused: 0.25 adds 0.25 to x and takes 0.5 from z.
  void move(float by) {
    for (int a = 1; a <= 10; ++a) {
      mdl->cd.x(a) += by;
      mdl->cd.z(a) -= 2 * by;
    }
  }
};

TEST_F(Trajectory, RecordsOfAllFreeAndOfSomeFreeAtoms) {
  const struct {
    std::vector<int32_t> free;
    // The index record is expected when fewer than all ten atoms are free. The list {7, 2} is
    // unsorted to show that the records keep the caller's order.
    bool index_record;
  } cases[] = {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false}, {{2, 5, 7}, true}, {{7, 2}, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.free.size());
    const std::string file = path("t.dcd");
    int unit = 0;
    // Taken before any move, because the header call itself writes the first frame. That is also
    // why two later sets give three frames.
    const float first_x = mdl->cd.x(1);
    ASSERT_EQ(kvl::write_traj_header(*mdl, file, 5, c.free, unit), 0) << cap.text();
    EXPECT_EQ(unit, kvl::kFirstTrajUnit);
    std::vector<std::vector<float>> later;
    for (int f = 0; f < 2; ++f) {
      move(0.25f);
      ASSERT_EQ(kvl::write_traj_set(*mdl, c.free, unit), 0) << cap.text();
      std::vector<float> z;
      for (int32_t a : c.free) z.push_back(mdl->cd.z(a));
      later.push_back(z);
    }
    EXPECT_EQ(kvl::traj_frames(unit), 3);
    ASSERT_EQ(kvl::traj_close(unit), 0);
    const std::vector<std::string> r = records_of(file);
    // The tag record, the title and the atom count come first, then the free-atom indices if there
    // are any. Three frames of one record per axis add the other nine.
    const size_t first_frame = c.index_record ? 4 : 3;
    ASSERT_EQ(r.size(), first_frame + 9);
    ASSERT_EQ(r[0].size(), 84u);
    EXPECT_EQ(r[0].substr(0, 4), "CORD");
    const int nfree = static_cast<int>(c.free.size());
    // The 20 words after the tag fill its 84 bytes. Word 1 is the final frame count, word 3 the 5
    // passed to the header call; for {2, 5, 7}, words 8 and 9 are 9 and 7.
    const int32_t expected[20] = {3, 0, 5, 0, 0, 0, 0, 3 * nfree, 10 - nfree, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t w = 0; w < 20; ++w) EXPECT_EQ(word(r[0].substr(4), w), expected[w]) << "word " << w + 1;
    ASSERT_EQ(r[1].size(), 84u);
    EXPECT_EQ(word(r[1], 0), 1);
    // The text has 29 characters and 51 blanks bring it to 80; with the leading line count the
    // record is 84 bytes.
    EXPECT_EQ(r[1].substr(4), std::string("Trajectory output by KORVANEL").append(51, ' '));
    EXPECT_EQ(r[2].size(), 4u);
    EXPECT_EQ(word(r[2], 0), 10);
    if (c.index_record) {
      ASSERT_EQ(r[3].size(), 4 * c.free.size());
      for (size_t i = 0; i < c.free.size(); ++i) EXPECT_EQ(word(r[3], i), c.free[i]);
    }
    // The first frame holds all ten atoms, 4 x 10 = 40 bytes per axis, even when only some are
    // free.
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(r[first_frame + k].size(), 40u);
    EXPECT_FLOAT_EQ(value(r[first_frame], 0), first_x);
    for (size_t f = 0; f < 2; ++f) {
      // Records run x, y, z within a frame, hence the + 2. With an index record, the z of the
      // first later frame is r[4 + 3 + 2] = r[9], and it holds the free atoms only.
      const std::string &zrec = r[first_frame + 3 * (f + 1) + 2];
      ASSERT_EQ(zrec.size(), 4 * c.free.size());
      for (size_t i = 0; i < c.free.size(); ++i) EXPECT_FLOAT_EQ(value(zrec, i), later[f][i]);
    }
  }
}

TEST_F(Trajectory, SixteenthOpenFindsNoUnit) {
  const std::vector<int32_t> free = {1, 2};
  std::vector<int> units;
  for (int k = 0; k < 15; ++k) {
    int unit = 0;
    ASSERT_EQ(kvl::write_traj_header(*mdl, path("t" + std::to_string(k) + ".dcd"), 1, free, unit), 0);
    units.push_back(unit);
  }
  EXPECT_EQ(units.front(), 15);
  EXPECT_EQ(units.back(), 29);
  // Starts at -1 so that the 0 checked below must have been set by the refused call.
  int unit = -1;
  EXPECT_EQ(kvl::write_traj_header(*mdl, path("x.dcd"), 1, free, unit), 1);
  EXPECT_EQ(unit, 0);
  EXPECT_TRUE(cap.contains("678E>")) << cap.text();
  ASSERT_EQ(kvl::traj_close(20), 0);
  // The unit released in the middle of the range is given out again. The fifteen units still open
  // are closed by TearDown.
  ASSERT_EQ(kvl::write_traj_header(*mdl, path("x.dcd"), 1, free, unit), 0);
  EXPECT_EQ(unit, 20);
}

TEST_F(Trajectory, BadFreeAtomsAndUnitsAreRefused) {
  const struct {
    std::vector<int32_t> free;
    const char *text;
  } cases[] = {{{}, "Number of free atoms"},
               {{0, 3}, "596E>"},
               {{3, 11}, "596E>"},
               {{4, 4}, "listed twice"},
               {std::vector<int32_t>(11, 1), "Number of free atoms"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int unit = -1;
    EXPECT_EQ(kvl::write_traj_header(*mdl, path("bad.dcd"), 1, c.free, unit), 1);
    EXPECT_EQ(unit, 0);
    EXPECT_TRUE(cap.contains(c.text)) << cap.text();
  }
  const std::vector<int32_t> free = {2, 5, 7};
  EXPECT_EQ(kvl::write_traj_set(*mdl, free, 15), 1);  // nothing open
  // Units 3 and 30 lie outside the range 15 to 29.
  EXPECT_EQ(kvl::write_traj_set(*mdl, free, 3), 1);
  EXPECT_EQ(kvl::traj_close(30), 1);
  int unit = 0;
  ASSERT_EQ(kvl::write_traj_header(*mdl, path("ok.dcd"), 1, free, unit), 0);
  EXPECT_EQ(kvl::write_traj_set(*mdl, std::vector<int32_t>{2, 5}, unit), 1);
  EXPECT_TRUE(cap.contains("free atoms differ")) << cap.text();
  // The atom count must stay what it was when the file was opened. It is put back so that only the
  // frame count is tested afterwards.
  mdl->cd.natm = 9;
  EXPECT_EQ(kvl::write_traj_set(*mdl, free, unit), 1);
  mdl->cd.natm = 10;
  EXPECT_EQ(kvl::traj_frames(unit), 1);
  EXPECT_EQ(kvl::traj_close(unit), 0);
  EXPECT_EQ(kvl::traj_close(unit), 1);  // closed already
}

TEST_F(Trajectory, WriteFailuresAreReportedAndLoseNoCountedFrame) {
  const std::vector<int32_t> free = {2, 5, 7};
  int unit = -1;
  // /dev/full can be opened but refuses writes for lack of space, so the failure comes from
  // writing and not from opening.
  EXPECT_EQ(kvl::write_traj_header(*mdl, "/dev/full", 1, free, unit), 1);
  EXPECT_EQ(unit, 0);
  EXPECT_TRUE(cap.contains("Cannot write trajectory file /dev/full")) << cap.text();
  EXPECT_EQ(kvl::traj_frames(kvl::kFirstTrajUnit), -1);  // the unit is free again

  // A file size limit that the third frame crosses.
  const std::string file = path("limited.dcd");
  ASSERT_EQ(kvl::write_traj_header(*mdl, file, 1, free, unit), 0);
  ASSERT_EQ(kvl::write_traj_set(*mdl, free, unit), 0);
  const long size_two = static_cast<long>(std::ifstream(file, std::ios::binary | std::ios::ate).tellg());
  // By default SIGXFSZ ends the process; when it is ignored, the write over the limit fails with
  // an error instead.
  auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered, so an ordinary process can raise it again.
  rlimit small = saved;
  // A frame of three free atoms is three records of 8 + 12 = 20 bytes. The limit lets the x record
  // through and stops at y, which leaves part of a frame behind.
  small.rlim_cur = static_cast<rlim_t>(size_two + 20);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The /dev/full case left the same message text, which would otherwise satisfy the check below.
  cap.lines.clear();
  const int st = kvl::write_traj_set(*mdl, free, unit);
  // Limit and handler are restored before any check, so a failed one cannot leave them changed for
  // later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(cap.contains("Cannot write trajectory file")) << cap.text();
  EXPECT_EQ(kvl::traj_frames(unit), 2);
  ASSERT_EQ(kvl::write_traj_set(*mdl, free, unit), 0);  // room again
  ASSERT_EQ(kvl::traj_close(unit), 0);
  const std::vector<std::string> r = records_of(file);
  ASSERT_EQ(r.size(), 4u + 9u);  // three whole frames, no broken record
  EXPECT_EQ(word(r[0].substr(4), 0), 3);
}

// A dynamics run writes a frame at every step from an action; the frames
// are the coordinates of those steps.
struct FrameWriter {
  kvl::model *mdl = nullptr;
  std::vector<int32_t> free;
  // 0 means that no file has been opened yet; write_frame relies on it to choose between header
  // and set.
  int unit = 0;
  std::vector<std::vector<float>> written;
};
// The first call opens the file, which also writes that frame, and later calls append to it. The x
// values are copied before writing, as the model moves on with the run.
int write_frame(void *data, void *) {
  auto *w = static_cast<FrameWriter *>(data);
  std::vector<float> x;
  for (int32_t a : w->free) x.push_back(w->mdl->cd.x(a));
  w->written.push_back(x);
  if (w->unit == 0) return kvl::write_traj_header(*w->mdl, "md.dcd", 1, w->free, w->unit);
  return kvl::write_traj_set(*w->mdl, w->free, w->unit);
}

TEST_F(Trajectory, DynamicsFramesFromAnAction) {
  kvl::set_physical_restraint_type_count(1);
  auto opt = kvl::new_md_optimizer();
  // The action gets the address of w, so w must outlive the run.
  FrameWriter w{mdl.get(), {2, 5, 7}, 0, {}};
  const std::string file = path("md.dcd");
  kvl::optimizer_action_append(&opt->head, write_frame, nullptr, &w, 1, true, false, "test");
  // The action writes under the file name it was given: run in the scratch folder.
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(file).parent_path());
  kvl::md_settings s;
  s.equilibrate = 100;
  s.returned = "";
  s.temperature = 300.0f;
  s.time_step = 2.0f;
  s.cap_atom_shift = 0.39f;
  s.max_iterations = 6;
  s.initial_velocities = true;
  const int st =
      kvl::md_optimize(s, *mdl, libs->rand, *edat, per_type, atoms, "NO_REPORT", span, names, libs.get(), scale, *opt);
  // Restored before the ASSERT, which returns from the test at once on failure.
  std::filesystem::current_path(here);
  ASSERT_EQ(st, 0) << cap.text();
  ASSERT_EQ(kvl::traj_close(w.unit), 0);
  const std::vector<std::string> r = records_of(file);
  // Six iterations call the action seven times, one more than the number of steps.
  ASSERT_EQ(w.written.size(), 7u);
  ASSERT_EQ(r.size(), 4u + 3u * 7u);
  EXPECT_EQ(word(r[0].substr(4), 0), 7);
  // Position 1 in the full first frame is atom 2, the first free atom.
  EXPECT_FLOAT_EQ(value(r[4], 1), w.written[0][0]);  // all atoms in the first frame
  for (size_t f = 1; f < 7; ++f) {
    const std::string &xrec = r[4 + 3 * f];
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(value(xrec, i), w.written[f][i]) << "frame " << f;
  }
  kvl::free_md_optimizer(opt.release());
}

}  // namespace
