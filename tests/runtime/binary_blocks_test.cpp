/*
 * Checks that numeric blocks land in files as little-endian bytes whatever the host flags say, and
 * that the swap helpers reverse the bytes within each value. A test writes or plants a file in a
 * temporary folder, closes it, then compares the raw bytes or reads the block back. The byte order
 * flags are shared by the whole process, so the fixture probes them again before and after each
 * test, which leaves a test free to overwrite them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "file_test_support.h"
#include "runtime/binary_blocks.h"
#include "runtime/file_handle.h"
#include "support/log_capture.h"

namespace {

using kvl::FileHandle;

class BinaryBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { kvl::byte_order_init(); }
  void TearDown() override { kvl::byte_order_init(); }
  FileHandle *open(const std::string &name, const char *mode) { return kvl::file_open(tmp.path(name), mode); }
  void close(FileHandle *fh) {
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0);
  }
  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
};

TEST_F(BinaryBlocksTest, HostProbeOnLittleEndian) {
  const kvl::ByteOrder &b = kvl::byte_order();
  EXPECT_EQ(b.int4, 1);
  EXPECT_EQ(b.real4, 1);
  EXPECT_EQ(b.real8, 1);
}

TEST_F(BinaryBlocksTest, FileOrderIsLittleEndian) {
  const int32_t ints[] = {1, -2, 0x01020304};
  // The values are picked so that their bytes differ: this float is 0x4B7F0102 and the double
  // below is 0x433FFF0102030405, so a wrong order cannot pass unseen.
  const float floats[] = {16711938.0f};
  const double doubles[] = {9006104071832581.0};
  FileHandle *fh = open("b.bin", "wb");
  int status = 0;
  EXPECT_EQ(kvl::write_int_block(fh, ints, status), 1);
  EXPECT_EQ(kvl::write_float_block(fh, floats, status), 1);
  EXPECT_EQ(kvl::write_double_block(fh, doubles, status), 1);
  // An empty block succeeds and adds no bytes: the file stays at 12 + 4 + 8 = 24.
  EXPECT_EQ(kvl::write_int_block(fh, {}, status), 1);
  close(fh);
  // The length is given because the text holds zero bytes, where a plain C string would end.
  const std::string expected(
      "\x01\x00\x00\x00\xFE\xFF\xFF\xFF\x04\x03\x02\x01"
      "\x02\x01\x7F\x4B"
      "\x05\x04\x03\x02\x01\xFF\x3F\x43",
      24);
  EXPECT_EQ(tmp.read("b.bin"), expected);

  fh = open("b.bin", "rb");
  int32_t ri[3];
  float rf[1];
  double rd[1];
  EXPECT_EQ(kvl::read_int_block(fh, ri, status), 1);
  EXPECT_EQ(kvl::read_float_block(fh, rf, status), 1);
  EXPECT_EQ(kvl::read_double_block(fh, rd, status), 1);
  EXPECT_EQ(kvl::read_int_block(fh, {}, status), 1);
  EXPECT_EQ(std::memcmp(ri, ints, sizeof ints), 0);
  EXPECT_EQ(rf[0], floats[0]);
  EXPECT_EQ(rd[0], doubles[0]);
  close(fh);
}

TEST_F(BinaryBlocksTest, BigEndianFlagsSwapBothWays) {
  // Zero flags declare a host of the other order, so the write reverses each value and the read
  // reverses it back.
  kvl::byte_order() = kvl::ByteOrder{0, 0, 0};
  const int32_t ints[] = {1};
  FileHandle *fh = open("s.bin", "wb");
  int status = 0;
  EXPECT_EQ(kvl::write_int_block(fh, ints, status), 1);
  close(fh);
  EXPECT_EQ(tmp.read("s.bin"), std::string("\x00\x00\x00\x01", 4));  // this host's bytes, reversed
  fh = open("s.bin", "rb");
  int32_t back[1] = {0};
  EXPECT_EQ(kvl::read_int_block(fh, back, status), 1);
  EXPECT_EQ(back[0], 1);
  close(fh);
}

TEST_F(BinaryBlocksTest, ShortFileFailsTheRead) {
  // Five bytes hold one whole integer and a quarter of the second, while the read asks for 2 * 4 =
  // 8.
  tmp.write("short.bin", std::string("\x01\x00\x00\x00\x02", 5));
  FileHandle *fh = open("short.bin", "rb");
  int32_t v[2];
  int status = 0;
  EXPECT_EQ(kvl::read_int_block(fh, v, status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cap.lines.back(), "kvl_file_r_E> Unexpected end of file while trying to read buffer of size 8\n");
  close(fh);
}

TEST_F(BinaryBlocksTest, Swaps) {
  const uint32_t words[] = {0x01020304u, 0xA0B0C0D0u};
  auto copy = kvl::swap4_copy(words, 2);
  uint32_t swapped[2];
  std::memcpy(swapped, copy.data(), sizeof swapped);
  EXPECT_EQ(swapped[0], 0x04030201u);
  EXPECT_EQ(swapped[1], 0xD0C0B0A0u);
  // Swapping twice restores the words; the source array still has its first value because
  // swap4_copy works on a copy.
  kvl::swap4(swapped, 2);
  EXPECT_EQ(swapped[0], words[0]);
  uint64_t big = 0x0102030405060708ull;
  kvl::swap8(&big, 1);
  EXPECT_EQ(big, 0x0807060504030201ull);
  EXPECT_TRUE(kvl::swap8_copy(nullptr, 0).empty());
}

}  // namespace
