// Option words checked against the allowed words and the multiplicity.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/optvar.h"
#include "support/log_capture.h"

namespace {

// Checks how the text of an option is matched against a list of allowed words under two flags,
// several and none, and how the filled record answers queries afterwards. The fixture loads this
// small catalogue before each of its tests and captures the log, so a refusal is judged by its
// return code and by the message written. The death tests do without the fixture and match the
// stderr of a child process instead.
constexpr const char *kCatalogue = R"(
661 ValueError "No allowed words for option@S1"
662 ValueError "Invalid value@S1 for option@S2, which takes@S3 of:@S4"
663 ValueError "Option@S1 takes@S2 of:@S3"
)";

class OptvarTest : public ::testing::Test {
 protected:
  void SetUp() override { kvltest::load_catalogue(kCatalogue); }
  kvltest::LogCapture cap;
};

TEST(OptvarMultiplicity, TextOfTheTwoFlags) {
  // The flags come in the order several, none, as in read_optvar. The returned phrase also fills
  // @S3 of message 662 and @S2 of 663.
  EXPECT_EQ(kvl::optvar_multiplicity(false, false), "one");
  EXPECT_EQ(kvl::optvar_multiplicity(false, true), "none or one");
  EXPECT_EQ(kvl::optvar_multiplicity(true, false), "one or more");
  EXPECT_EQ(kvl::optvar_multiplicity(true, true), "none, one or more");
}

TEST_F(OptvarTest, AcceptsAndRefusesPerMultiplicity) {
  struct Case {
    const char *value;
    bool several, none;
    int ierr;
    int message;               // numbered message written, 0 for none
    int index;                 // single-valued records only
    std::vector<bool> chosen;  // PDB, MMCIF, GRASP after success
  } cases[] = {
      // "one"
      {"pdb", false, false, 0, 0, 1, {true, false, false}},
      {"  Grasp  ", false, false, 0, 0, 3, {false, false, true}},
      {"PDB GRASP", false, false, 1, 662, 0, {}},
      {"PDB PDB", false, false, 1, 662, 0, {}},
      {"", false, false, 1, 663, 0, {}},
      {"PDBX", false, false, 1, 662, 0, {}},
      {"PD", false, false, 1, 662, 0, {}},
      {"ALL", false, false, 1, 662, 0, {}},
      // "none or one"
      {"", false, true, 0, 0, 0, {false, false, false}},
      {"mmcif", false, true, 0, 0, 2, {false, true, false}},
      {"MMCIF PDB", false, true, 1, 662, 0, {}},
      {"all", false, true, 1, 662, 0, {}},
      // "one or more"
      {"PDB GRASP", true, false, 0, 0, 0, {true, false, true}},
      {"GRASP\tPDB", true, false, 0, 0, 0, {true, false, true}},
      {"PDB PDB", true, false, 0, 0, 0, {true, false, false}},
      {"PDB XYZ", true, false, 1, 662, 0, {}},
      {"", true, false, 1, 663, 0, {}},
      {"ALL", true, false, 0, 0, 0, {true, true, true}},
      {"ALL PDB", true, false, 1, 662, 0, {}},
      // "none, one or more"
      {"", true, true, 0, 0, 0, {false, false, false}},
      {"all", true, true, 0, 0, 0, {true, true, true}},
      {"mmcif grasp", true, true, 0, 0, 0, {false, true, true}},
      {"GRASPX", true, true, 1, 662, 0, {}},
  };
  // A repeated word is refused where one is wanted, yet counts once where several are: "PDB PDB"
  // then chooses PDB alone. "ALL" chooses the whole list only when it is the sole word and several
  // are allowed.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("value '") + c.value + "' several " + std::to_string(c.several) + " none " +
                 std::to_string(c.none));
    cap.lines.clear();
    kvl::optvar var;
    var.index = 99;  // a stale index from an earlier use never survives
    EXPECT_EQ(kvl::read_optvar("PDB MMCIF GRASP", c.value, var, "OUTPUT", c.several, c.none), c.ierr);
    if (c.message == 0) {
      EXPECT_TRUE(cap.lines.empty()) << cap.text();
    } else {
      // Fatal, since the next line reads the first element; a failure here also skips the
      // remaining rows.
      ASSERT_EQ(cap.lines.size(), 1u);
      // The prefix is 14 characters long with a three-digit number: 8 for "read_op_", 3 for the
      // number, 3 for "E> ".
      EXPECT_EQ(cap.lines[0].substr(0, 14), "read_op_" + std::to_string(c.message) + "E> ");
    }
    // Refused rows have an empty chosen list, so indexing it below would run out of range.
    if (c.ierr != 0) continue;
    EXPECT_EQ(var.single, !c.several);
    // optvar_index asserts a single-valued record. It counts from 1, and 0 means that no word was
    // chosen.
    if (var.single) {
      EXPECT_EQ(kvl::optvar_index(var), c.index);
    }
    const char *words[] = {"PDB", "MMCIF", "GRASP"};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(kvl::optvar_test(var, words[k]), c.chosen[k]) << words[k];
  }
}

TEST_F(OptvarTest, MessagesCarryTheirValues) {
  kvl::optvar var;
  EXPECT_EQ(kvl::read_optvar("PDB MMCIF GRASP", "pdb xyz", var, "OUTPUT", true, false), 1);
  // The message quotes the whole value in capitals, not just the word that failed.
  EXPECT_EQ(cap.lines.at(0),
            "read_op_662E> Invalid value PDB XYZ for option OUTPUT, which takes one or more of: PDB MMCIF GRASP");
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  // A value of blanks counts as missing, hence 663 and not 662.
  EXPECT_EQ(kvl::read_optvar("PDB MMCIF", "  ", var, "FORMAT", false, false), 1);
  // The capture is not cleared between these calls, so each refusal adds one line and the order of
  // the calls fixes the indices.
  EXPECT_EQ(cap.lines.at(1), "read_op_663E> Option FORMAT takes one of: PDB MMCIF");
  EXPECT_EQ(kvl::read_optvar("   ", "PDB", var, "FORMAT", false, false), 1);
  EXPECT_EQ(cap.lines.at(2), "read_op_661E> No allowed words for option FORMAT");
  EXPECT_EQ(kvl::read_optvar("   ", "", var, "FORMAT", false, false), 1);
  EXPECT_EQ(cap.lines.at(3).substr(0, 14), "read_op_663E> ") << "a missing value is reported first";
}

TEST_F(OptvarTest, SingleAllowedWordAndCaseOfTheList) {
  kvl::optvar var;
  // With one allowed word, "ALL" names exactly one choice and passes even where several are
  // refused; the same value fails against three words.
  EXPECT_EQ(kvl::read_optvar("report", "ALL", var, "OUTPUT", false, false), 0);
  EXPECT_EQ(kvl::optvar_index(var), 1);
  EXPECT_TRUE(kvl::optvar_test(var, "REPORT"));
  // 26 letters and 6 pairs make 32 words, with FF the last.
  EXPECT_EQ(kvl::read_optvar("a b c d e f g h i j k l m n o p q r s t u v w x y z aa bb cc dd ee ff", "FF", var, "MANY",
                             false, false),
            0);
  EXPECT_EQ(kvl::optvar_index(var), 32) << "lists beyond 30 words work";
}

TEST(OptvarDeath, MisuseIsAnInternalError) {
  // Called inside the death-test statement, so the log function is replaced in the child only.
  auto to_stderr = [] {
    kvl_log_function_set([](void *, const char *t) { std::fputs(t, stderr), std::fputc('\n', stderr); }, nullptr,
                         nullptr);
  };
  auto test_unknown = [&] {
    to_stderr();
    kvl::optvar var;
    kvl::read_optvar("PDB MMCIF", "PDB", var, "X", false, false);
    // GRASP is not in the list given to read_optvar, so asking for it ends the process rather than
    // returning false.
    kvl::optvar_test(var, "GRASP");
  };
  auto index_of_multi = [&] {
    to_stderr();
    kvl::optvar var;
    // Only one word is chosen, but the several flag alone makes the record multi-valued.
    kvl::read_optvar("PDB MMCIF", "PDB", var, "X", true, false);
    kvl::optvar_index(var);
  };
  // The (.|\n)* part lets the closing text stand on a later line than the assertion.
  EXPECT_EXIT(test_unknown(), ::testing::ExitedWithCode(1), "assertion indexw.*failed(.|\n)*ABNORMAL TERMINATION");
  EXPECT_EXIT(index_of_multi(), ::testing::ExitedWithCode(1), "assertion var.single failed");
}

}  // namespace
