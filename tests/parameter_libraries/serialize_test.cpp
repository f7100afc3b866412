// The random-number state of a libraries object saved as a block of 158
// little-endian words and restored into another object.
#include <cstring>

#include "objects/libraries.h"
#include "parameter_libraries/libraries_serialization.h"
#include "runtime/random.h"
#include "structure_files/structure_fixture.h"

namespace kvltest {
namespace {

// save and restore open and close the file themselves and hand back the 1 or 0 of the library
// call, so a test can check that result apart from the status word.
class Serialize : public StructureTest {
 protected:
  // The status is looked at only after the close, and with a non-fatal check, so the return value
  // still reaches the caller's ASSERT.
  int save(const kvl::libraries &libs, const std::string &path) {
    kvl::FileHandle *fh = kvl::file_open(path, "wb");
    int status = 0;
    const int ok = kvl::serialize_libraries(fh, libs, status);
    kvl::file_close(fh, status);
    EXPECT_EQ(status, 0);
    return ok;
  }
  int restore(kvl::libraries &libs, const std::string &path, int &status) {
    kvl::FileHandle *fh = kvl::file_open(path, "rb");
    const int ok = kvl::unserialize_libraries(fh, libs, status);
    // The close gets a flag of its own, so status still holds what unserialize_libraries put
    // there.
    int flag = 0;
    kvl::file_close(fh, flag);
    return ok;
  }
};

TEST_F(Serialize, RestoredStateGivesTheSameNextDeviates) {
  auto first = kvl::new_libraries();
  kvl::random_seed_set(first->rand, -12345);
  // 77 draws, more than the 55 entries of the table, move the generator well away from its freshly
  // seeded state before it is saved.
  for (int k = 0; k < 77; ++k) kvl::random_uniform(first->rand);
  first->aux.word[0] = 7;
  first->aux.word[1] = -8;
  for (int k = 0; k < 97; ++k) first->aux.table[k] = 1000 + k;
  const std::string path = scratch_.path("state.bin");
  ASSERT_EQ(save(*first, path), 1);

  auto second = kvl::new_libraries();
  // Starting from -1 means the 0 expected below must have been written by the restore.
  int status = -1;
  ASSERT_EQ(restore(*second, path, status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::memcmp(&first->rand, &second->rand, sizeof first->rand), 0);
  EXPECT_EQ(std::memcmp(&first->aux, &second->aux, sizeof first->aux), 0);
  // Both generators advance in step, so the first mismatch ends the test. The Gaussian deviates
  // are then compared from the state reached after these 200 draws.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(kvl::random_uniform(first->rand), kvl::random_uniform(second->rand)) << k;
  EXPECT_EQ(kvl::random_gauss(first->rand), kvl::random_gauss(second->rand));
}

TEST_F(Serialize, BlockIsLittleEndianWordsInFieldOrder) {
  auto libs = kvl::new_libraries();
  libs->rand.seed = 0x01020304;
  libs->rand.index1 = 5;
  libs->rand.index2 = 26;
  libs->rand.initialised = 1;
  // Entry k holds k * 1000, so a value tells its place: table[54] = 54000 must appear at word 4 +
  // 54 = 58, after the four scalar words.
  for (int k = 0; k < 55; ++k) libs->rand.table[static_cast<size_t>(k)] = k * 1000;
  libs->aux.word[0] = -2;
  libs->aux.word[1] = 3;
  libs->aux.table[96] = 0x7f000001;
  const std::string path = scratch_.path("layout.bin");
  ASSERT_EQ(save(*libs, path), 1);
  std::string bytes;
  {
    gchar *data = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &data, &length, nullptr));
    bytes.assign(data, length);
    g_free(data);
  }
  // The words add up as 4 scalars + 55 table entries + 2 aux words + 97 aux table entries = 158,
  // or 632 bytes. The last aux entry, table[96], is therefore word 61 + 96 = 157.
  ASSERT_EQ(bytes.size(), 4u * kvl::kSerializedRandomWords);
  // Building the value from single bytes makes the check independent of the byte order of the
  // host. The shifts are done unsigned, since the top byte of -2 is 0xff and reaches the sign bit.
  auto word = [&](size_t k) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + 4 * k);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  };
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x04);  // least significant byte first
  EXPECT_EQ(word(0), 0x01020304);
  EXPECT_EQ(word(1), 5);
  EXPECT_EQ(word(2), 26);
  EXPECT_EQ(word(3), 1);
  EXPECT_EQ(word(4), 0);
  EXPECT_EQ(word(58), 54000);
  EXPECT_EQ(word(59), -2);
  EXPECT_EQ(word(60), 3);
  EXPECT_EQ(word(157), 0x7f000001);
}

TEST_F(Serialize, ShortBlockFailsAndKeepsTheWordsReadBefore) {
  auto libs = kvl::new_libraries();
  libs->rand.seed = 11;
  libs->rand.index1 = 12;
  libs->rand.index2 = 13;
  libs->rand.initialised = 1;
  const std::string full = scratch_.path("full.bin");
  ASSERT_EQ(save(*libs, full), 1);
  gchar *data = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(full.c_str(), &data, &length, nullptr));
  // 40 bytes hold ten words: the four scalars and the first six table entries. The file ends in
  // the middle of the table.
  const std::string cut = scratch_.write("cut.bin", std::string(data, 4 * 10));
  g_free(data);

  auto other = kvl::new_libraries();
  int status = 0;
  EXPECT_EQ(restore(*other, cut, status), 0);
  EXPECT_EQ(status, 1);
  // The failed restore does not roll back: the scalars read before the end of the file stay in the
  // object.
  EXPECT_EQ(other->rand.seed, 11);
  EXPECT_EQ(other->rand.index2, 13);
  EXPECT_EQ(other->rand.initialised, 1);
  EXPECT_TRUE(cap.contains("Unexpected end of file")) << cap.text();
}

}  // namespace
}  // namespace kvltest
