// Fixtures of the density tests: maps read through the file layer and
// small MRC files built byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "density/density_maps.h"
#include "density/support/mrc_bytes.h"
#include "objects/density.h"
#include "runtime/file_handle.h"
#include "support/capi.h"

namespace kvltest {

// A 4x4x4 XPLOR map with cell 8 A: value 1 except -2 at (1,1,1) and 3 at (2,3,4).
inline constexpr const char *kSmallMap = KVL_SOURCE_DIR "/tests/density/data/small4.xplor";

inline void start_library() {
  int status = -1;
  kvl_start(&status);
  ASSERT_EQ(status, 0);
}

// Reads a map file with the given settings; the reader's status.
inline int read_map(kvl::density &den, const std::string &path, kvl::density_read_args args) {
  kvl::FileHandle *fh = kvl::file_open(path, args.format == "XPLOR" ? "r" : "rb");
  if (!fh) return 1;
  const int st = kvl::read_density(den, fh, args);
  int flag = 0;
  kvl::file_close(fh, flag);
  return st;
}

inline kvl::density_read_args map_args(const char *format, float voxel = 0.0f, const char *filter = "NONE") {
  kvl::density_read_args a;
  a.format = format;
  a.voxel_size = voxel;
  a.resolution = 3.0f;
  a.filter_type = filter;
  return a;
}

// Value of grid point (ix, iy, iz), 1-based.
inline float at(const kvl::density &den, int ix, int iy, int iz) {
  return den.grid.data()[kvl::grid_offset(den, ix, iy, iz)];
}

// An empty map of n^3 points (nz points on z when given) with origin 0
// (grid point k at (k - 1) voxels).
inline std::unique_ptr<kvl::density> cube_map(int n, int density_type = kvl::DENSITY_GAUSS, float resolution = 3.0f,
                                              float voxel = 1.0f, int nz = 0) {
  auto den = kvl::new_density();
  den->nx = den->ny = n;
  den->nz = nz > 0 ? nz : n;
  kvl::resize_3d(den->grid, 1, den->nz, 1, n, 1, n, false, "test", "grid");
  den->voxel_size = voxel;
  den->resolution = resolution;
  den->density_type = density_type;
  den->ccf_type = kvl::CCF_FULL;
  return den;
}

}  // namespace kvltest
