// Schedule files, library sections and the step check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer_fixture.h"
#include "optimizers/schedule.h"
#include "runtime/file_handle.h"

namespace {

using kvltest::OptimizerTest;

// Exercises the optimisation schedule: writing its steps as text, reading a whole file or one
// section of a library, filling in missing span values, and repairing the current step number. The
// fixture works on the schedule inside a model with three types. Text given to read() goes to a
// file first, so the parser runs on real file input. Messages collect in cap, where tests look for
// the reason of a failure beside the return code.
class ScheduleTest : public OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    mdl = model_with_types(3);
  }
  kvl::schedule &sched() { return mdl->schedule; }
  // Fills step i but leaves nsteps alone, so a test with several steps sets nsteps itself. Steps
  // and types count from 1 in scaln(type, step), while the other two arrays count from 0:
  // set_step(2, 3, 10, {0.5, 1, 0.125}) puts 3 in optimizer[1] and 0.125 in scaln(3, 2).
  void set_step(int i, int code, int span, std::vector<float> f) {
    sched().optimizer[i - 1] = code;
    sched().residue_span_range[i - 1][0] = 0;
    sched().residue_span_range[i - 1][1] = span;
    for (int t = 1; t <= static_cast<int>(f.size()); ++t) sched().scaln(t, i) = f[static_cast<size_t>(t - 1)];
  }
  int read(const std::string &text, int nphys = 3, std::vector<float> scale = {1, 1, 1}) {
    return kvl::read_schedule_file(write("s.sch", text), sched(), nphys, scale);
  }
  std::vector<float> factors(int i, int nphys = 3) {
    std::vector<float> f;
    for (int t = 1; t <= nphys; ++t) f.push_back(sched().scaln(t, i));
    return f;
  }
  std::unique_ptr<kvl::model> mdl;
  const std::string head = "# MTH NRNG     1     2     3\n-----------------------------\n";
};

TEST_F(ScheduleTest, WrittenLayout) {
  // nsteps is not set here, yet one row is expected: the model's schedule has to come with a
  // single step.
  set_step(1, 1, 2, {1.0f, 0.5f, 0.0f});
  ASSERT_EQ(kvl::write_schedule(path("w.sch"), sched(), 3), 0) << cap.text();
  const std::string text = slurp(path("w.sch"));
  EXPECT_EQ(text, head + " 1  1    2  1.000 0.500 0.000\n");
  // The 29 columns are 10 up to the end of the span, one blank, and 6 for each of the three
  // factors.
  EXPECT_EQ(std::string(" 1  1    2  1.000 0.500 0.000").size(), 29u);
}

TEST_F(ScheduleTest, WrittenAndReadBackIsEqual) {
  sched().nsteps = 4;
  // The factors in this test have at most three decimals, which is what the written format holds,
  // so nothing is lost on the way through the file.
  set_step(1, 1, 2, {0.1f, 0.25f, 0.0f});
  set_step(2, 3, 10, {0.5f, 1.0f, 0.125f});
  set_step(3, 1, 100, {1.0f, 2.0f, 0.75f});
  set_step(4, 1, 9999, {1.0f, 1.0f, 1.0f});
  ASSERT_EQ(kvl::write_schedule(path("w.sch"), sched(), 3), 0);

  auto other = kvl::new_model();
  ASSERT_EQ(kvl::read_schedule_file(path("w.sch"), other->schedule, 3, std::vector<float>{1, 1, 1}), 0) << cap.text();
  ASSERT_EQ(other->schedule.nsteps, 4);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(other->schedule.optimizer[i - 1], sched().optimizer[i - 1]);
    EXPECT_EQ(other->schedule.residue_span_range[i - 1][0], 0);
    EXPECT_EQ(other->schedule.residue_span_range[i - 1][1], sched().residue_span_range[i - 1][1]);
    for (int t = 1; t <= 3; ++t) EXPECT_FLOAT_EQ(other->schedule.scaln(t, i), sched().scaln(t, i)) << i << t;
  }
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
}

TEST_F(ScheduleTest, ReadingScalesAndIgnoresTheStepNumber) {
  // The row numbered 77 is stored as step 1, by its place in the file. Each factor is multiplied
  // by its type's scale: 1.0 * 2 = 2, 0.5 * 4 = 2 and 0.0 * 1 = 0.
  ASSERT_EQ(read(head + "77  3  12  1.0 0.5 0.0\n", 3, {2.0f, 4.0f, 1.0f}), 0) << cap.text();
  EXPECT_EQ(sched().nsteps, 1);
  EXPECT_EQ(sched().optimizer[0], 3);
  EXPECT_EQ(sched().residue_span_range[0][1], 12);
  EXPECT_EQ(factors(1), (std::vector<float>{2.0f, 2.0f, 0.0f}));
}

TEST_F(ScheduleTest, CodesAndSpansRoundHalfAwayFromZero) {
  // 2.5 becomes 3 and 7.5 becomes 8. The code is the telling value, since rounding halves to even
  // would give 2 for it but also 8 for the span.
  ASSERT_EQ(read(head + "1 2.5 7.5 1 1 1\n#\n2 9 9 9 9 9\n"), 0) << cap.text();
  EXPECT_EQ(sched().nsteps, 1);  // "#" ends the steps
  EXPECT_EQ(sched().optimizer[0], 3);
  EXPECT_EQ(sched().residue_span_range[0][1], 8);
}

TEST_F(ScheduleTest, ShortStepLineFillsWithOne) {
  // Only type 1 has a factor on this line. Types 2 and 3 get 1.0, and the gap is logged but does
  // not fail the read.
  ASSERT_EQ(read(head + "1 1 5 0.5\n"), 0);
  EXPECT_EQ(factors(1), (std::vector<float>{0.5f, 1.0f, 1.0f}));
  EXPECT_TRUE(cap.contains("Too few scaling factors")) << cap.text();
}

TEST_F(ScheduleTest, WordThatIsNotANumberEndsTheLine) {
  // The 0.7 after the bad word is dropped rather than moved to type 2 or 3, so both fall back to
  // 1.0.
  ASSERT_EQ(read(head + "1 1 5 0.5 x 0.7\n"), 0);
  EXPECT_EQ(factors(1), (std::vector<float>{0.5f, 1.0f, 1.0f}));
}

TEST_F(ScheduleTest, StepLineWithoutCodeAndSpanIsAnError) {
  EXPECT_EQ(read(head + "1 1 5 1 1 1\n2 1\n"), 1);
  EXPECT_EQ(sched().nsteps, 1);  // the good step stays
  EXPECT_TRUE(cap.contains("rdsch_io")) << cap.text();
}

TEST_F(ScheduleTest, FiftyFirstStepIsRefused) {
  std::string text = head;
  // One row more than fits. The first 50 are stored before row 51 makes the read fail, so a failed
  // read can still leave steps behind.
  for (int i = 1; i <= 51; ++i) text += std::to_string(i) + " 1 " + std::to_string(i) + " 1 1 1\n";
  EXPECT_EQ(read(text), 1);
  EXPECT_EQ(sched().nsteps, 50);
  EXPECT_TRUE(cap.contains("Fixed limit exceeded")) << cap.text();
  EXPECT_TRUE(cap.contains("51")) << cap.text();
  EXPECT_TRUE(cap.contains("50")) << cap.text();
  EXPECT_TRUE(cap.contains("MAXSCH")) << cap.text();
}

TEST_F(ScheduleTest, MissingDashLine) {
  // Steps begin only after the dash line. Without it the step row is passed over as heading text,
  // and the reader meets the end of the file.
  EXPECT_EQ(read("# MTH NRNG\n1 1 5 1 1 1\n"), 1);
  EXPECT_TRUE(cap.contains("Unexpected end of the schedule file")) << cap.text();
}

TEST_F(ScheduleTest, MissingFile) {
  EXPECT_NE(kvl::read_schedule_file(path("none.sch"), sched(), 3, std::vector<float>{1, 1, 1}), 0);
}

TEST_F(ScheduleTest, UpdateTakesTheCurrentStepForMissingValues) {
  sched().nsteps = 3;
  sched().current_step = 2;
  sched().residue_span_range[1][0] = 4;
  sched().residue_span_range[1][1] = 40;
  int32_t a = 0, b = 0;
  // -999 marks a missing value. The start of the range is therefore taken from current step 2,
  // held in row 1 of the array (4), while the given end 7 is used as it is.
  const int32_t given[2] = {-999, 7};
  EXPECT_EQ(kvl::schedule_update(sched(), given, a, b), 0);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 7);
  const int32_t both[2] = {1, 2};
  sched().current_step = 9;  // not looked at when both are given
  EXPECT_EQ(kvl::schedule_update(sched(), both, a, b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(sched().current_step, 9);
}

TEST_F(ScheduleTest, CheckRepairsOrFails) {
  sched().nsteps = 4;
  // A step number outside 1 to nsteps is moved to the last step and logged, and the check still
  // returns 0.
  sched().current_step = 0;
  EXPECT_EQ(kvl::schedule_check(sched()), 0);
  EXPECT_EQ(sched().current_step, 4);
  EXPECT_TRUE(cap.contains("check_s_451")) << cap.text();
  EXPECT_TRUE(cap.contains("Schedule step out of range")) << cap.text();

  sched().current_step = 5;  // past the last step
  EXPECT_EQ(kvl::schedule_check(sched()), 0);
  EXPECT_EQ(sched().current_step, 4);

  sched().nsteps = 60;  // a count beyond the step arrays
  // 55 lies within the claimed 60 steps but beyond the arrays, so the upper bound has to be the
  // smaller of nsteps and the array size.
  sched().current_step = 55;
  EXPECT_EQ(kvl::schedule_check(sched()), 0);
  EXPECT_EQ(sched().current_step, kvl::kScheduleSteps);

  cap.lines.clear();
  sched().nsteps = 0;
  sched().current_step = 1;
  // With no steps there is nothing to move the current step to, so this case fails instead of
  // being repaired.
  EXPECT_EQ(kvl::schedule_check(sched()), 1);
  EXPECT_TRUE(cap.contains("Schedule has no steps")) << cap.text();
  int status = 0;
  EXPECT_EQ(kvl::schedule_optimizer(sched(), status), 0);
  EXPECT_EQ(status, 1);
}

// A library of two sections with six and four steps; factors of step i
// of section 1 are (i, i/10, 0).
std::string library(int k) {
  // k is the number on the first section's heading, padded to two columns. In the tests below it
  // sets how many closing steps take the section's final factors. Sections are picked by their
  // position in the file, not by this number.
  std::string text = "# comments\n#SCHEDULE " + std::string(k < 10 ? " " : "") + std::to_string(k) + "\n";
  text += "# MTH NRNG     1     2     3\n-----------------------------\n";
  const int spans[6] = {1, 2, 4, 8, 16, 9999};
  for (int i = 1; i <= 6; ++i)
    text += std::to_string(i) + " 1 " + std::to_string(spans[i - 1]) + " " + std::to_string(i) + " " +
            std::to_string(i / 10.0) + " 0\n";
  // The lone "#" ends the steps of the first section. The second has spans 2, 4, 8 and 9999 and
  // heading number 0, so its factors are never replaced.
  text += "#\n#SCHEDULE  0\nheader\n---\n1 3 2 1 1 1\n2 3 4 1 1 1\n3 3 8 1 1 1\n4 3 9999 1 1 1\n";
  return text;
}

TEST_F(ScheduleTest, SectionCutAtTheFirstSpanBeyondTheModel) {
  const std::string lib = write("lib", library(0));
  const std::vector<float> one{1, 1, 1};
  ASSERT_EQ(kvl::read_schedule_section(lib, 2, sched(), 3, 5, one), 0) << cap.text();
  EXPECT_EQ(sched().nsteps, 3);  // spans 2, 4, 8: the step with 8 is the last
  EXPECT_EQ(sched().optimizer[2], 3);
  ASSERT_EQ(kvl::read_schedule_section(lib, 2, sched(), 3, 10000, one), 0);
  EXPECT_EQ(sched().nsteps, 4);  // 9999 never cuts
}

TEST_F(ScheduleTest, LastStepsTakeTheSectionsFinalFactors) {
  const std::vector<float> one{1, 1, 1};
  // K = 1, cut after step 3 of 6 (model of 3 residues: span 4 is the first beyond it).
  ASSERT_EQ(kvl::read_schedule_section(write("k1", library(1)), 1, sched(), 3, 3, one), 0) << cap.text();
  ASSERT_EQ(sched().nsteps, 3);
  // Since step i carries (i, i/10, 0), the values 6 and 0.6 show that step 3 received the factors
  // of step 6, which the cut had removed.
  EXPECT_EQ(factors(3), (std::vector<float>{6.0f, 0.6f, 0.0f}));
  EXPECT_EQ(factors(2), (std::vector<float>{2.0f, 0.2f, 0.0f}));
  EXPECT_EQ(sched().residue_span_range[2][1], 4);  // spans stay

  // Cut after step 2: targets at or below step 2 never change.
  ASSERT_EQ(kvl::read_schedule_section(write("k1b", library(1)), 1, sched(), 3, 1, one), 0);
  // Span 2 is the first beyond one residue. Step 2 would be the target for K = 1, yet it keeps its
  // own 2 and 0.2.
  ASSERT_EQ(sched().nsteps, 2);
  EXPECT_EQ(factors(2), (std::vector<float>{2.0f, 0.2f, 0.0f}));

  // K = 2, cut after step 4: steps 4 and 3 take the factors of steps 6 and 5
  // as read, not as already moved.
  ASSERT_EQ(kvl::read_schedule_section(write("k2", library(2)), 1, sched(), 3, 5, std::vector<float>{2, 1, 1}), 0);
  // Span 8 is the first beyond 5 residues, hence four steps. Type 1 has scale 2, so step 4 gets 6
  // * 2 = 12 and step 3 gets 5 * 2 = 10, each scaled once.
  ASSERT_EQ(sched().nsteps, 4);
  EXPECT_EQ(factors(4), (std::vector<float>{12.0f, 0.6f, 0.0f}));
  EXPECT_EQ(factors(3), (std::vector<float>{10.0f, 0.5f, 0.0f}));
}

TEST_F(ScheduleTest, MissingSectionIsReported) {
  EXPECT_EQ(kvl::read_schedule_section(write("lib", library(0)), 3, sched(), 3, 5, std::vector<float>{1, 1, 1}), 1);
  EXPECT_TRUE(cap.contains("read_sched")) << cap.text();
}

TEST_F(ScheduleTest, ShippedLibrary) {
  // A separate model with 39 types, because the library is read with 39 factors per step and the
  // fixture's model has three.
  auto m = model_with_types(39);
  const std::string lib = KVL_SOURCE_DIR "/kvllib/sched.lib";
  const std::vector<float> one(39, 1.0f);
  struct Case {
    int section, nres, steps;
  };
  // All cases reuse one schedule, so a shorter result such as 10 steps after 38 also shows that
  // each read replaces the step count.
  for (const Case c : {Case{1, 100000, 38}, Case{2, 100000, 10}, Case{1, 30, 16}, Case{2, 30, 5}}) {
    kvl::schedule &s = m->schedule;
    ASSERT_EQ(kvl::read_schedule_section(lib, c.section, s, 39, c.nres, one), 0) << cap.text();
    EXPECT_EQ(s.nsteps, c.steps) << c.section << " " << c.nres;
    // The schedule ends with full stereochemistry and soft sphere, without Lennard-Jones.
    for (int t : {1, 2, 3, 4, 5, 9, 39}) EXPECT_FLOAT_EQ(s.scaln(t, s.nsteps), 1.0f) << t;
    EXPECT_FLOAT_EQ(s.scaln(6, s.nsteps), 0.0f);
    // Spans grow and stereochemistry never falls from step to step.
    for (int i = 2; i <= s.nsteps; ++i) {
      // Steps count from 1 here, so step i is row i - 1 and its predecessor row i - 2. Strictly
      // growing spans are what make the first span beyond the model a sound place to cut.
      EXPECT_GT(s.residue_span_range[i - 1][1], s.residue_span_range[i - 2][1]);
      EXPECT_GE(s.scaln(1, i), s.scaln(1, i - 1));
      EXPECT_EQ(s.optimizer[i - 1], 1);
    }
  }
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
}

}  // namespace
