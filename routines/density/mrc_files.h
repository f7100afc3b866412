// MRC/CCP4 binary density maps: reading into a density record and writing a
// grid, in the host's byte order marked by the machine stamp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "objects/density.h"
#include "runtime/file_handle.h"

namespace kvl {

inline constexpr int kMrcHeaderBytes = 1024;
inline constexpr int kMaxSymmetryBytes = 10000;

bool host_is_big_endian();
// The four stamp bytes of the host's order.
void mrc_machine_stamp(unsigned char stamp[4]);
// Reverses the four bytes of each of n words in place.
void swap_words(void *buffer, int64_t n);
// |a - b| < 0.01 in single precision.
bool near_equal(float a, float b);

// Reads the header checks and the values; returns the status.
int read_mrc(density &den, FileHandle *fh, int em_map_size, bool read_origin);
// Keeps the given origin unless the flag is set or the file's is within 0.01.
void check_origin(const float file_origin[3], density &den, std::string_view routine, bool read_origin);
// Writes a z-fastest grid (nz, ny, nx) as a mode-2 map; returns the status.
int write_mrc(std::span<const float> grid, std::string_view path, int nx, int ny, int nz, float voxel,
              const float origin[3]);

}  // namespace kvl
