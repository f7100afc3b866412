/*
 * Moves arrays of 4- and 8-byte numbers between memory and files that hold them little-endian. The
 * typed functions fetch the host's flag for their kind of number, probing first while a flag is
 * undetermined, and pass it with the word size to one shared reader or writer. On a big-endian
 * host each word is reversed, in a copy before writing and in place after reading.
 */
#include "runtime/binary_blocks.h"

#include <algorithm>
#include <cstring>

#include "runtime/line_io.h"

namespace kvl {

namespace {

// Compares a value's bytes in memory with its big- and little-endian patterns.
template <class T>
int probe(T value, const unsigned char (&big)[sizeof(T)]) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  unsigned char little[sizeof(T)];
  // Reversing the big-endian pattern gives the little-endian one, so one table per type is enough.
  std::reverse_copy(big, big + sizeof(T), little);
  if (std::memcmp(bytes, big, sizeof(T)) == 0) return 0;
  if (std::memcmp(bytes, little, sizeof(T)) == 0) return 1;
  return 2;
}

const ByteOrder &known_byte_order() {
  ByteOrder &b = byte_order();
  // A single undetermined flag makes all three be probed again, which overwrites flags set by
  // hand.
  if (b.real8 == 2 || b.real4 == 2 || b.int4 == 2) byte_order_init();
  return b;
}

void swap_words(void *data, size_t n, size_t size) {
  auto *p = static_cast<unsigned char *>(data);
  // Bytes turn round inside each word while the words keep their places: with size 4, bytes 0-3
  // are reversed, then bytes 4-7.
  for (size_t k = 0; k < n; ++k) std::reverse(p + k * size, p + (k + 1) * size);
}

std::vector<std::byte> swapped_copy(const void *data, size_t n, size_t size) {
  std::vector<std::byte> copy(n * size);
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n > 0) std::memcpy(copy.data(), data, n * size);
  swap_words(copy.data(), n, size);
  return copy;
}

int write_block(FileHandle *fh, const void *data, size_t n, size_t size, int flag, int &status) {
  if (flag == 1) return file_write_buffer(fh, data, n * size, status) ? 1 : 0;
  std::vector<std::byte> copy = swapped_copy(data, n, size);
  return file_write_buffer(fh, copy.data(), copy.size(), status) ? 1 : 0;
}

int read_block(FileHandle *fh, void *data, size_t n, size_t size, int flag, int &status) {
  if (!file_read_buffer(fh, data, n * size, status)) return 0;
  // The swap waits for a successful read; after a failure the buffer is left unreversed.
  if (flag == 0) swap_words(data, n, size);
  return 1;
}

}  // namespace

ByteOrder &byte_order() {
  static ByteOrder b;
  return b;
}

void byte_order_init() {
  static const unsigned char kReal8[8] = {0x43, 0x3F, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
  static const unsigned char kReal4[4] = {0x4B, 0x7F, 0x01, 0x02};
  static const unsigned char kInt4[4] = {0x13, 0x08, 0x22, 0x0C};
  ByteOrder &b = byte_order();
  b.real8 = probe(9006104071832581.0, kReal8);
  b.real4 = probe(16711938.0f, kReal4);
  // 319300108 is 0x1308220C: a little-endian host holds 0C 22 08 13, fails the first comparison in
  // probe, matches the second and gets 1.
  b.int4 = probe(int32_t{319300108}, kInt4);
}

int write_int_block(FileHandle *fh, std::span<const int32_t> values, int &status) {
  return write_block(fh, values.data(), values.size(), 4, known_byte_order().int4, status);
}
int write_float_block(FileHandle *fh, std::span<const float> values, int &status) {
  return write_block(fh, values.data(), values.size(), 4, known_byte_order().real4, status);
}
int write_double_block(FileHandle *fh, std::span<const double> values, int &status) {
  return write_block(fh, values.data(), values.size(), 8, known_byte_order().real8, status);
}
int read_int_block(FileHandle *fh, std::span<int32_t> values, int &status) {
  return read_block(fh, values.data(), values.size(), 4, known_byte_order().int4, status);
}
int read_float_block(FileHandle *fh, std::span<float> values, int &status) {
  return read_block(fh, values.data(), values.size(), 4, known_byte_order().real4, status);
}
int read_double_block(FileHandle *fh, std::span<double> values, int &status) {
  return read_block(fh, values.data(), values.size(), 8, known_byte_order().real8, status);
}

std::vector<std::byte> swap4_copy(const void *data, size_t n) { return swapped_copy(data, n, 4); }
std::vector<std::byte> swap8_copy(const void *data, size_t n) { return swapped_copy(data, n, 8); }
void swap4(void *data, size_t n) { swap_words(data, n, 4); }
void swap8(void *data, size_t n) { swap_words(data, n, 8); }

}  // namespace kvl
