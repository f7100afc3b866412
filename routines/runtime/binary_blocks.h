// Binary blocks of numbers stored little-endian in files, whatever the byte
// order of the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/file_handle.h"

namespace kvl {

// Host byte order per kind of number: 0 big-endian, 1 little-endian,
// 2 not determined.
struct ByteOrder {
  int real8 = 2;
  int real4 = 2;
  int int4 = 2;
};

// Probes the host byte order (once, at start-up; the blocks probe on first
// use when it was not done).
void byte_order_init();
// The process-wide flags (tests may set them).
ByteOrder &byte_order();

// Write n numbers; return 1 when written, 0 on failure (status set).
int write_int_block(FileHandle *fh, std::span<const int32_t> values, int &status);
int write_float_block(FileHandle *fh, std::span<const float> values, int &status);
int write_double_block(FileHandle *fh, std::span<const double> values, int &status);
// Read values.size() numbers; return 1 when all were read, else 0.
int read_int_block(FileHandle *fh, std::span<int32_t> values, int &status);
int read_float_block(FileHandle *fh, std::span<float> values, int &status);
int read_double_block(FileHandle *fh, std::span<double> values, int &status);

// Byte-reversal of n 4-byte or 8-byte words: a reversed copy, or in place.
std::vector<std::byte> swap4_copy(const void *data, size_t n);
std::vector<std::byte> swap8_copy(const void *data, size_t n);
void swap4(void *data, size_t n);
void swap8(void *data, size_t n);

}  // namespace kvl
