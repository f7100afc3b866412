/*
 * Reads a binary MRC map into a density's grid and writes a grid out as one. read_mrc takes the
 * header first, which settles byte order, size, origin and voxel size, and then the values that
 * follow it on the same handle, so the two steps cannot change places. The file stores x fastest
 * and the grid z fastest, and both directions reorder the values. The writer uses the host's byte
 * order and records it in the machine stamp.
 */
#include "density/mrc_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "density/density_maps.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Header words used here (0-based).
enum : int {
  // A word's byte offset is four times its index, so W_ORIGIN starts at byte 196. The cell, angle,
  // axis and origin entries name the first of three consecutive words.
  W_NX = 0,
  W_MODE = 3,
  W_CELL = 10,
  W_ANGLES = 13,
  W_AXES = 16,
  W_NSYMBT = 23,
  W_ORIGIN = 49,
  W_MAP = 52,
  W_STAMP = 53,
  W_NLABELS = 55,
  W_LABELS = 56,
};

struct mrc_header {
  // Kept as raw bytes and copied in and out with memcpy, which needs no alignment. word and real
  // interpret the bytes in host order, so on a file of the other order they make sense only after
  // read_mrc_header has swapped them.
  unsigned char bytes[kMrcHeaderBytes];
  int32_t word(int w) const {
    int32_t v;
    std::memcpy(&v, bytes + 4 * w, 4);
    return v;
  }
  float real(int w) const {
    float v;
    std::memcpy(&v, bytes + 4 * w, 4);
    return v;
  }
  void set(int w, int32_t v) { std::memcpy(bytes + 4 * w, &v, 4); }
  void set_real(int w, float v) { std::memcpy(bytes + 4 * w, &v, 4); }
};

// True when the file's words are big-endian: by the machine stamp when it
// names an order, else by the two high bytes of nx.
bool file_is_big_endian(const mrc_header &h) {
  const unsigned char s0 = h.bytes[4 * W_STAMP];
  if (s0 == 0x44 || s0 == 0x41) return false;
  if (s0 == 0x11) return true;
  // A big-endian nx of 200 is stored as 00 00 00 C8, a little-endian one as C8 00 00 00. Two
  // leading zero bytes therefore mean big-endian for nx from 1 to 65535. The test needs the bytes
  // as they came from the file, before any swap.
  return h.bytes[0] == 0 && h.bytes[1] == 0;
}

int read_block(FileHandle *fh, void *buffer, int64_t n) {
  int error = 0;
  return file_read_buffer(fh, buffer, static_cast<size_t>(n), error) ? 0 : 1;
}

int read_mrc_header(density &den, FileHandle *fh, mrc_header &h, int em_map_size, bool read_origin, bool &swapped) {
  constexpr std::string_view routine = "read_mrc_header";
  // An unknown size comes back as -1 and skips this check; a short file then shows up as a failed
  // read.
  if (const int64_t size = bytes_left(fh); size >= 0 && size < kMrcHeaderBytes) {
    report_errorf(routine, FileFormatError, "MRC file %s is too short for its header: %lld bytes of %d",
                  file_name(fh).c_str(), static_cast<long long>(size), static_cast<int>(kMrcHeaderBytes));
    return 1;
  }
  if (read_block(fh, h.bytes, kMrcHeaderBytes) != 0) return 1;
  swapped = file_is_big_endian(h) != host_is_big_endian();
  if (swapped) {
    unsigned char stamp[4];
    // Swapping stops at the labels because they are text. The stamp is a byte pattern rather than
    // a number, so it is put back as it was read.
    std::memcpy(stamp, h.bytes + 4 * W_STAMP, 4);
    swap_words(h.bytes, W_LABELS);
    std::memcpy(h.bytes + 4 * W_STAMP, stamp, 4);
  }
  const int mode = h.word(W_MODE);
  if (mode != 0 && mode != 2) {
    report_errorf("read_mrc_data", FileFormatError,
                  "Can only read MRC files in 8 bit (mode 0) or 32 bit (mode 2); MRC file %s: this file is mode %d",
                  file_name(fh).c_str(), mode);
    return 1;
  }
  // Stores the sizes in the density, from where the byte count and the voxel lengths below take
  // them.
  if (check_map_size(h.word(0), h.word(1), h.word(2), den, em_map_size, routine, file_name(fh)) != 0) return 1;
  const int nsymbt = h.word(W_NSYMBT);
  const std::string_view data_routine = mode == 0 ? "read_mrc8_data" : "read_mrc32_data";
  if (nsymbt > kMaxSymmetryBytes) {
    report_errorf(data_routine, FileFormatError, "Unusually large nsymbt in MRC header (%d) of MRC file %s", nsymbt,
                  file_name(fh).c_str());
    return 1;
  }
  // The symmetry records' byte count places the values: a negative one
  // leaves nothing sure of the file's layout.
  if (nsymbt < 0) {
    report_errorf(routine, FileFormatError, "Negative nsymbt (%d) in the header of MRC file %s", nsymbt,
                  file_name(fh).c_str());
    return 1;
  }
  // Counted in 64 bits from the end of the header, where the handle now stands. A 100 x 100 x 100
  // map in mode 2 with 80 bytes of symmetry records needs 4,000,080 bytes.
  const int64_t need = int64_t{den.nx} * den.ny * den.nz * (mode == 0 ? 1 : 4) + int64_t{nsymbt};
  const int64_t left = bytes_left(fh);
  if (left >= 0 && left < need) {
    report_errorf(routine, FileFormatError,
                  "MRC file %s is too short for its header: %lld bytes of symmetry records and values needed, "
                  "%lld present",
                  file_name(fh).c_str(), static_cast<long long>(need), static_cast<long long>(left));
    return 1;
  }
  const float file_origin[3] = {h.real(W_ORIGIN), h.real(W_ORIGIN + 1), h.real(W_ORIGIN + 2)};
  check_origin(file_origin, den, routine, read_origin);
  // Noted before check_voxel_size, which may fill in the voxel size and so hide that none was
  // given.
  const bool from_header = den.voxel_size == 0.0f;
  check_voxel_size(h.real(W_CELL) / static_cast<float>(den.nx), h.real(W_CELL + 1) / static_cast<float>(den.ny),
                   h.real(W_CELL + 2) / static_cast<float>(den.nz), den, routine);
  const double cell[3] = {h.real(W_CELL), h.real(W_CELL + 1), h.real(W_CELL + 2)};
  if (!usable_voxel_size(den, fh, routine, cell, from_header)) return 1;
  const int axes[3] = {h.word(W_AXES), h.word(W_AXES + 1), h.word(W_AXES + 2)};
  // Each of the axes 1, 2, 3 once: any other order places no value.
  bool seen[4] = {false, false, false, false};
  for (const int a : axes) {
    // Rejects a repeated or out-of-range axis, such as (1,1,3). An order like (3,2,1) passes with
    // the warning below, and read_mrc_data still stores columns as x, rows as y and sections as z.
    if (a < 1 || a > 3 || seen[a]) {
      report_errorf(routine, FileFormatError,
                    "MRC file %s: column, row, section axes (%d,%d,%d) are no order of the axes 1, 2 and 3",
                    file_name(fh).c_str(), axes[0], axes[1], axes[2]);
      return 1;
    }
    seen[a] = true;
  }
  if (axes[0] != 1 || axes[1] != 2 || axes[2] != 3)
    report_warningf(routine,
                    "Non-standard MRC file: column, row, section indices are not (1,2,3) but are (%d,%d,%d). "
                    "Resulting density data may be incorrectly oriented.",
                    h.word(W_AXES), h.word(W_AXES + 1), h.word(W_AXES + 2));
  return 0;
}

int skip_mrc_symmetry(FileHandle *fh, const mrc_header &h) {
  const int nsymbt = h.word(W_NSYMBT);
  if (nsymbt <= 0) return 0;
  // The records are read and thrown away, which moves the handle to the first value without a
  // seek. read_mrc_header has already bounded the count.
  std::vector<unsigned char> skip(static_cast<size_t>(nsymbt));
  return read_block(fh, skip.data(), nsymbt);
}

int read_mrc_data(density &den, FileHandle *fh, const mrc_header &h, bool swapped) {
  const int mode = h.word(W_MODE);
  if (skip_mrc_symmetry(fh, h) != 0) return 1;
  const int64_t n = int64_t{den.nx} * den.ny * den.nz;
  // The whole block is read before the grid is resized, so a failed read leaves the former grid in
  // place.
  std::vector<unsigned char> raw(static_cast<size_t>(n * (mode == 0 ? 1 : 4)));
  if (read_block(fh, raw.data(), static_cast<int64_t>(raw.size())) != 0) return 1;
  if (mode == 2 && swapped) swap_words(raw.data(), n);
  resize_3d(den.grid, 1, den.nz, 1, den.ny, 1, den.nx, false, "read_mrc_data", "grid");
  float *grid = den.grid.data();
  int64_t k = 0;
  for (int iz = 1; iz <= den.nz; ++iz)
    for (int iy = 1; iy <= den.ny; ++iy)
      for (int ix = 1; ix <= den.nx; ++ix, ++k) {
        float v;
        if (mode == 0)
          v = static_cast<float>(raw[static_cast<size_t>(k)]);
        else
          std::memcpy(&v, raw.data() + 4 * k, 4);
        // k follows the file's order and grid_offset the grid's. In a map of nx 2, ny 3, nz 4 the
        // second file value belongs to (2,1,1) and goes to offset 0 + 4 x (0 + 3 x 1) = 12.
        grid[grid_offset(den, ix, iy, iz)] = v;
      }
  lognote_str(sformat("MRC file %s read in %s mode: grid %dx%dx%d", file_name(fh).c_str(),
                      mode == 0 ? "8-bit" : "32-bit", den.nx, den.ny, den.nz));
  return 0;
}

}  // namespace

bool host_is_big_endian() {
  // 50 fits in one byte, so the first two bytes are zero exactly when the high bytes come first.
  const int32_t probe = 50;
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  return b[0] == 0 && b[1] == 0;
}

void mrc_machine_stamp(unsigned char stamp[4]) {
  // file_is_big_endian recognises these marks by the first byte.
  const unsigned char mark = host_is_big_endian() ? 0x11 : 0x44;
  stamp[0] = mark;
  stamp[1] = mark;
  stamp[2] = 0;
  stamp[3] = 0;
}

void swap_words(void *buffer, int64_t n) {
  // Reverses n four-byte words in place, whether they hold integers or floats. A second call
  // restores them.
  auto *b = static_cast<unsigned char *>(buffer);
  for (int64_t i = 0; i < n; ++i, b += 4) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
}

bool near_equal(float a, float b) {
  // A NaN on either side compares as unequal, so check_origin then treats the origins as
  // different.
  return std::fabs(static_cast<float>(static_cast<double>(a) - static_cast<double>(b))) < 0.01f;
}

void check_origin(const float f[3], density &den, std::string_view routine, bool read_origin) {
  if (read_origin ||
      (near_equal(f[0], den.origin[0]) && near_equal(f[1], den.origin[1]) && near_equal(f[2], den.origin[2]))) {
    // Within the tolerance of 0.01 the file's values still replace the given ones, so the density
    // ends up with the file's exact origin. Beyond it the given origin stays, unless read_origin
    // asks for the file's.
    std::memcpy(den.origin, f, sizeof den.origin);
    return;
  }
  report_warningf(routine,
                  "Given origin (%.2f,%.2f,%.2f) does not match that in the MRC file (%.2f,%.2f,%.2f). The given "
                  "origin will be used.",
                  den.origin[0], den.origin[1], den.origin[2], f[0], f[1], f[2]);
}

int read_mrc(density &den, FileHandle *fh, int em_map_size, bool read_origin) {
  mrc_header h;
  bool swapped = false;
  if (read_mrc_header(den, fh, h, em_map_size, read_origin, swapped) != 0) return 1;
  return read_mrc_data(den, fh, h, swapped);
}

int write_mrc(std::span<const float> grid, std::string_view path, int nx, int ny, int nz, float voxel,
              const float origin[3]) {
  const std::string name(path);
  // Written beside the target and renamed over it once complete.
  FileHandle *fh = file_open(name, "wb");
  if (!fh) return 1;
  // Starts from zeros, so words not set below are 0. That includes nsymbt, which is why the values
  // can follow the header directly.
  mrc_header h{};
  h.set(0, nx);
  h.set(1, ny);
  h.set(2, nz);
  h.set(W_MODE, 2);
  // Words 7 to 9 hold the sampling along the cell. They equal the grid size, so a cell length
  // divided by the size gives back the voxel, as read_mrc_header computes it.
  h.set(7, nx);
  h.set(8, ny);
  h.set(9, nz);
  h.set_real(W_CELL, static_cast<float>(nx) * voxel);
  h.set_real(W_CELL + 1, static_cast<float>(ny) * voxel);
  h.set_real(W_CELL + 2, static_cast<float>(nz) * voxel);
  for (int i = 0; i < 3; ++i) {
    h.set_real(W_ANGLES + i, 90.0f);
    h.set(W_AXES + i, i + 1);
    h.set_real(W_ORIGIN + i, origin[i]);
  }
  std::memcpy(h.bytes + 4 * W_MAP, "MAP ", 4);
  mrc_machine_stamp(h.bytes + 4 * W_STAMP);
  h.set(W_NLABELS, 1);
  std::memcpy(h.bytes + 4 * W_LABELS, "Generated by Kvl-EM", 19);
  // The system's reason when the bytes (flushed to the file) are not all written.
  auto put = [&](const void *bytes, size_t n) -> int {
    int error = 0;
    if (fh->is_stream()) return file_write_buffer(fh, bytes, n, error) ? 0 : EIO;
    // Cleared so that an older error is not reported as this one; EIO stands in when the write
    // falls short without setting errno. Flushing here brings out a failure such as a full disk
    // while it can still be reported.
    errno = 0;
    if (std::fwrite(bytes, 1, n, fh->file) != n || std::fflush(fh->file) != 0) return errno != 0 ? errno : EIO;
    return 0;
  };
  int status = 0;
  if (const int err = put(h.bytes, kMrcHeaderBytes); err != 0) {
    report_errorf("write_mrc_header", IOError, "Error writing MRC header to file %s: %s", name.c_str(),
                  std::strerror(err));
    status = 1;
  } else {
    std::vector<float> values(static_cast<size_t>(int64_t{nx} * ny * nz));
    size_t k = 0;
    for (int64_t iz = 0; iz < nz; ++iz)
      for (int64_t iy = 0; iy < ny; ++iy)
        for (int64_t ix = 0; ix < nx; ++ix) values[k++] = grid[static_cast<size_t>(iz + nz * (iy + ny * ix))];
    if (const int err = put(values.data(), values.size() * sizeof(float)); err != 0) {
      report_errorf("write_mrc_data", IOError, "Error writing MRC data to file %s: %s", name.c_str(),
                    std::strerror(err));
      status = 1;
    } else {
      lognote_str(sformat("MRC file %s written: grid %dx%dx%d", name.c_str(), nx, ny, nz));
    }
  }
  if (status != 0) file_clear_errors(fh);
  // A failed write removes the new file and keeps an existing one.
  int flag = status;
  file_close(fh, flag);
  // file_close may set flag itself, so a close that fails after good writes still returns 1.
  return flag != 0 ? 1 : status;
}

}  // namespace kvl
