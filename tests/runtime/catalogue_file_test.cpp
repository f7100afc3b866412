// The installed message catalogue: it reads cleanly and its entries carry
// the types and error codes that the writing operations rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/messages.h"
#include "support/log_capture.h"

namespace {

constexpr const char *kCatalogue = KVL_SOURCE_DIR "/kvllib/messages.lib";

class CatalogueFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvl::rdmsg(kCatalogue), 0) << "the catalogue must read without errors"; }
  kvltest::LogCapture cap;
};

TEST_F(CatalogueFileTest, ReadsWithoutErrorOrWarning) {
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  EXPECT_FALSE(kvl::error_present()) << kvl::error_message();
}

struct Expected {
  int number;
  int type;
  int code;
};

// Output, note and warning levels as the writing operations describe them,
// and the error kinds that become the code of the last error.
TEST_F(CatalogueFileTest, SpotEntriesHaveTheirTypeAndCode) {
  const std::vector<Expected> cases = {
      {224, kvl::LOG_OUTPUT, 0},  // file opened by openf5
      {578, kvl::LOG_NOTE, 0},    // library started
      {315, kvl::LOG_NOTE, 0},    // gap summary with other than two entries
      {317, kvl::LOG_NOTE, 0},    // 3D gap penalties note
      {320, kvl::LOG_NOTE, 0},
      {325, kvl::LOG_NOTE, 0},
      {326, kvl::LOG_NOTE, 0},
      {328, kvl::LOG_NOTE, 0},
      {330, kvl::LOG_NOTE, 0},
      {374, kvl::LOG_NOTE, 0},     // residue code above 20: note only
      {204, kvl::LOG_WARNING, 0},  // small soft-sphere radius
      {285, kvl::LOG_WARNING, 0},  // atom missing from some residues
      {386, kvl::LOG_WARNING, 0},
      {393, kvl::LOG_WARNING, 0},
      {446, kvl::LOG_WARNING, 0},
      {449, kvl::LOG_WARNING, 0},  // no atoms selected
      {649, kvl::LOG_WARNING, 0},  // duplicated chain id is not an error
      {213, kvl::LOG_ERROR, kvl::ZeroDivisionError},
      {215, kvl::LOG_ERROR, kvl::MemoryError},
      {225, kvl::LOG_ERROR, kvl::IOError},
      {261, kvl::LOG_ERROR, kvl::EOFError},
      {214, kvl::LOG_ERROR, kvl::IndexError},
      {662, kvl::LOG_ERROR, kvl::ValueError},
      {273, kvl::LOG_ERROR, kvl::FileFormatError},
      {531, kvl::LOG_ERROR, kvl::OverflowError},
      {657, kvl::LOG_ERROR, kvl::StatisticsError},
      {291, kvl::LOG_ERROR, kvl::SequenceMismatchError},
      {576, kvl::LOG_ERROR, kvl::KorvanelError},
      {595, kvl::LOG_ERROR, kvl::ValueError},
      {647, kvl::LOG_ERROR, kvl::ValueError},
  };
  for (const Expected &c : cases) {
    kvl::MessageEntry e = kvl::message_entry(c.number);
    EXPECT_EQ(e.type, c.type) << "message " << c.number;
    EXPECT_EQ(e.code, c.code) << "message " << c.number;
    EXPECT_GT(e.length, 0) << "message " << c.number;
  }
}

// Numbers that the library writes with no further text of their own.
TEST_F(CatalogueFileTest, MessagesOfTheRuntimeAreDefined) {
  for (int n : {212, 213, 215, 223, 253, 261, 296, 376, 410, 576, 578, 661, 662, 663})
    EXPECT_NE(kvl::message_entry(n).type, 0) << "message " << n;
}

TEST_F(CatalogueFileTest, OutputMessageComposesPrefixTextAndValues) {
  EXPECT_EQ(kvl::compose_message(224, "openf", {.I = {31}, .S = {"model.pdb   "}}),
            "openf___224_> Open unit, file:      31 model.pdb");
  EXPECT_EQ(
      kvl::compose_message(223, "gennam2", {.I = {12, 5}, .S = {"LEN(FNAME)"}}),
      "gennam2_223E> Fixed limit exceeded or values out of order; value, limit, name:      12       5 LEN(FNAME)");
}

// Lists of names or numbers go as one array value, with no text value
// placeholder left over to pad the line.
TEST_F(CatalogueFileTest, ListMessagesTakeArrays) {
  EXPECT_EQ(kvl::compose_message(442, "add_restraint", {.s = {{"CA:1:A", "CB:2:A"}}}),
            "add_res_442E> Atom id not found; atom ids: CA:1:A CB:2:A");
  EXPECT_EQ(kvl::compose_message(265, "wghnorm", {.I = {3}, .R = {0.9}, .r = {{0.5, 0.4}}}),
            "wghnorm_265E> Weights do not sum to 1; residue type, sum, weights:       3       0.9000"
            "       0.5000       0.4000");
  EXPECT_EQ(kvl::compose_message(263, "rdrdih", {.I = {5, 3}, .s = {{"Phi", "Psi"}}}),
            "rdrdih__263_> Dihedral types per residue, classes per dihedral (largest):       5       3\n"
            "Dihedral types: Phi Psi");
}

TEST_F(CatalogueFileTest, ErrorMessageRecordsItsCodeAndContinuesOnIndentedLines) {
  kvl::wrtmsg(215, "alloc_alignment", {.I = {2}, .S = {"seq"}});
  ASSERT_EQ(cap.lines.size(), 2u) << cap.text();
  EXPECT_EQ(cap.lines[0].rfind("alloc_a_215E> Array allocation or release failed;", 0), 0u) << cap.lines[0];
  EXPECT_NE(cap.lines[0].find(" seq       2"), std::string::npos) << cap.lines[0];
  EXPECT_EQ(cap.lines[1].rfind(std::string(14, ' ') + "kind 1:", 0), 0u) << cap.lines[1];
  EXPECT_EQ(kvl::error_code(), kvl::MemoryError);
}

TEST_F(CatalogueFileTest, OptionMessageNamesTheAllowedWords) {
  kvl::wrtmsg(662, "read_optvar", {.S = {"PDB XYZ", "OUTPUT", "one", "PDB GRASP"}});
  ASSERT_EQ(cap.lines.size(), 2u) << cap.text();
  EXPECT_EQ(cap.lines[0], "read_op_662E> Invalid option value: PDB XYZ");
  EXPECT_EQ(cap.lines[1], std::string(14, ' ') + "Option OUTPUT takes one of: PDB GRASP");
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

}  // namespace
