// Reading density maps into a density record, the map filters and the
// XPLOR text map format in both directions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/density.h"
#include "runtime/file_handle.h"

namespace kvl {

// Filter, density and score kinds of a density record.
enum density_filter : int32_t { FILTER_NONE = 0, FILTER_THRESHOLD, FILTER_THRESHOLD2, FILTER_SQUARE, FILTER_LAPLACIAN };
enum density_kind : int32_t { DENSITY_SPHERE = 1, DENSITY_GAUSS, DENSITY_HYBRID, DENSITY_GAUSS_NORM, DENSITY_TRACE };
enum ccf_kind : int32_t { CCF_FULL = 1, CCF_LOCAL = 2 };

// Largest grid accepted from a file header (points).
inline constexpr int64_t kMaxGridPoints = int64_t{1} << 30;

// The filter thresholds of the density module, taken from the density's
// filter values before filtering.
extern double em_thresholds[2];

// Everything the reader needs besides the density and the handle.
struct density_read_args {
  std::string_view format;  // "XPLOR", "MRC" or "CCP4"
  int em_map_size = 0;
  std::string_view filter_type = "NONE";
  float voxel_size = 0.0f;
  float resolution = 0.0f;
  float filter_values[2] = {0.0f, 0.0f};
  std::string_view density_type = "GAUSS";
  float origin[3] = {0.0f, 0.0f, 0.0f};
  bool read_origin = false;
  std::string_view ccf_func_type = "CCF";
};

// Reads a map with its settings, filters it and computes its sum of
// squares. Writes no file. Returns the status.
int read_density(density &den, FileHandle *fh, const density_read_args &args);
int read_xplor(density &den, FileHandle *fh, int em_map_size);

// Bytes after the current position of a regular file; -1 when unknown.
int64_t bytes_left(FileHandle *fh);
// 0 and the sizes stored, or 1 after a report (sizes unchanged).
int check_map_size(int64_t nx, int64_t ny, int64_t nz, density &den, int em_map_size, std::string_view routine,
                   std::string_view file);
void check_voxel_size(float vx, float vy, float vz, density &den, std::string_view routine);
// False, after a report naming the file, when the density's voxel size (given,
// or taken `from_header`'s cell lengths, which must then all be positive) is
// not a positive number.
bool usable_voxel_size(const density &den, FileHandle *fh, std::string_view routine, const double cell[3],
                       bool from_header);

// A box of doubles over offsets -h..h per axis around a centre, z slowest:
// element (dz, dy, dx) at ((dz + hz) * ny + (dy + hy)) * nx + (dx + hx).
struct density_box {
  int hz = 0, hy = 0, hx = 0;
  std::vector<double> v;
  density_box(int hz_, int hy_, int hx_)
      : hz(hz_),
        hy(hy_),
        hx(hx_),
        v(static_cast<size_t>(2 * hz_ + 1) * static_cast<size_t>(2 * hy_ + 1) * static_cast<size_t>(2 * hx_ + 1)) {}
  double &at(int dz, int dy, int dx) {
    return v[(static_cast<size_t>(dz + hz) * static_cast<size_t>(2 * hy + 1) + static_cast<size_t>(dy + hy)) *
                 static_cast<size_t>(2 * hx + 1) +
             static_cast<size_t>(dx + hx)];
  }
};

// Applies the density's filter to the box centred on grid position (cx, cy,
// cz). Bounds mode 0: grid indices 1..size; mode 1: -size/2..size/2-1.
void filter_map(const density &den, int cx, int cy, int cz, density_box &box, int bounds_mode);

// Writes the grid to "<base>.<format>" (format "XPLOR", "MRC" or "CCP4",
// suffix in the caller's case). Returns the status.
int write_density_map(const density &den, std::string_view format, std::string_view base);
// XPLOR text map of a grid stored z fastest (nz, ny, nx).
void write_xplor(FileHandle *fh, std::span<const float> grid, int nx, int ny, int nz);

// Grid element (iz, iy, ix), 1-based, of a z-fastest grid.
inline size_t grid_offset(const density &den, int64_t ix, int64_t iy, int64_t iz) {
  return static_cast<size_t>((iz - 1) + den.nz * ((iy - 1) + den.ny * (ix - 1)));
}

}  // namespace kvl
