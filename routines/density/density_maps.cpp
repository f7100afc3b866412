/*
 * Moves density maps between files and memory and applies the density filters. read_density
 * resolves the option words, lets read_xplor or read_mrc fill the grid, refuses values that are
 * not finite, filters the grid and then sums its squares; that order matters, because the sum must
 * describe the filtered map. The header checks run before the grid is allocated and set the
 * dimensions it is sized with. filter_map takes its limits from the process-wide em_thresholds, so
 * a caller has to load them first. write_density_map goes the other way, writing XPLOR text here
 * and leaving the other formats to write_mrc.
 */
#include "density/density_maps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "density/model_density.h"
#include "density/mrc_files.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

// Lower limit, then upper cap. filter_grid overwrites both when it filters a map, and
// em_grid_search reloads them from its density.
double em_thresholds[2] = {0.0, 0.0};

namespace {

// One fixed-width numeric field (blank reads as 0); false when it is not a number.
bool field_number(const std::string &line, size_t start, size_t width, double &value) {
  // A field cut off by the end of the line keeps what is there; one that starts beyond the end is
  // empty and reads as 0. Callers that must tell a missing value from a zero ask blank_field
  // first.
  const std::string_view field = start < line.size() ? std::string_view(line).substr(start, width) : std::string_view();
  size_t b = field.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    value = 0.0;
    return true;
  }
  const size_t e = field.find_last_not_of(' ');
  return parse_decimal(field.substr(b, e - b + 1), value, false);
}

bool blank_field(const std::string &line, size_t start, size_t width) {
  return start >= line.size() ||
         std::string_view(line).substr(start, width).find_first_not_of(' ') == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view() : rtrim(s.substr(b));
}

// Reads one line; a missing line is a file-format error.
int xplor_line(FileHandle *fh, std::string &line) {
  bool eof = false;
  if (dstr_readlinef(fh, line, eof) != 0) return 1;
  if (eof) {
    report_errorf("read_xplor", FileFormatError, "Unexpected end of XPLOR map file %s at line %d",
                  file_name(fh).c_str(), line_numberf(fh));
    return 1;
  }
  return 0;
}

// Returns the error status itself, so that the reader can report and leave in one statement.
int bad_field(FileHandle *fh) {
  report_errorf("read_xplor", FileFormatError, "Malformed number in XPLOR map file %s at line %d",
                file_name(fh).c_str(), line_numberf(fh));
  return 1;
}

// Normalised exponent form in 12 characters: 0.ddddd, "E", sign, two digits.
std::string xplor_real(double v) {
  // Zero has no leading digit to normalise, and values that are not finite are written as zero as
  // well.
  if (v == 0.0 || !std::isfinite(v)) return " 0.00000E+00";
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.4E", std::fabs(v));  // d.ddddE+xx
  // printf puts one digit before the point; moving the point in front of it raises the exponent by
  // one. 1234.5 prints as 1.2345E+03 and becomes 0.12345E+04; 0.05 prints as 5.0000E-02 and
  // becomes 0.50000E-01.
  const int exponent = std::atoi(digits + 7) + 1;
  return sformat("%c0.%c%.4sE%c%02d", v < 0 ? '-' : ' ', digits[0], digits + 2, exponent < 0 ? '-' : '+',
                 std::abs(exponent));
}

// THRESHOLD, THRESHOLD2 and SQUARE of one value.
double filtered(int type, double v) {
  switch (type) {
    case FILTER_THRESHOLD: return v < em_thresholds[0] ? 0.0 : v;
    // With limits 0.2 and 0.8, 0.1 becomes 0, 0.5 stays and 0.9 becomes 0.8. FILTER_THRESHOLD has
    // no cap and would keep the 0.9.
    case FILTER_THRESHOLD2: return v < em_thresholds[0] ? 0.0 : (v > em_thresholds[1] ? em_thresholds[1] : v);
    case FILTER_SQUARE: return v * v;
    default: return v;
  }
}

}  // namespace

// Returns -1 when the remaining size can't be known, as for a stream or anything but a regular
// file; read_xplor then skips its length check. The read position is not moved.
int64_t bytes_left(FileHandle *fh) {
  if (!fh || fh->is_stream()) return -1;
  struct stat st;
  const long pos = std::ftell(fh->file);
  if (pos < 0 || fstat(fileno(fh->file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size) - pos;
}

// Writes the dimensions into den only after every check has passed, so a refused header leaves
// them as they were. An em_map_size of 0 accepts any shape.
int check_map_size(int64_t nx, int64_t ny, int64_t nz, density &den, int em_map_size, std::string_view routine,
                   std::string_view file) {
  const std::string name(file);
  if (em_map_size != 0 && (nx != em_map_size || ny != em_map_size || nz != em_map_size)) {
    report_errorf(routine, KorvanelError,
                  "Density map must be cubic, and of dimension em_map_size (%d): actual dimensions (%lld, %lld, "
                  "%lld) in map file %s",
                  em_map_size, static_cast<long long>(nx), static_cast<long long>(ny), static_cast<long long>(nz),
                  name.c_str());
    return 1;
  }
  if (nx <= 0 || ny <= 0 || nz <= 0) {
    report_errorf(routine, FileFormatError,
                  "Invalid density map dimensions (%lld, %lld, %lld) in map file %s: each must be at least 1",
                  static_cast<long long>(nx), static_cast<long long>(ny), static_cast<long long>(nz), name.c_str());
    return 1;
  }
  // The order matters: single axes are tested before nx * ny, and that before the full product, so
  // each product is formed from factors already within the limit.
  if (nx > kMaxGridPoints || ny > kMaxGridPoints || nz > kMaxGridPoints || nx * ny > kMaxGridPoints ||
      nx * ny * nz > kMaxGridPoints) {
    report_errorf(routine, FileFormatError,
                  "Invalid density map dimensions (%lld, %lld, %lld) in map file %s: a grid of more than %lld points "
                  "is not read",
                  static_cast<long long>(nx), static_cast<long long>(ny), static_cast<long long>(nz), name.c_str(),
                  static_cast<long long>(kMaxGridPoints));
    return 1;
  }
  den.nx = static_cast<int32_t>(nx);
  den.ny = static_cast<int32_t>(ny);
  den.nz = static_cast<int32_t>(nz);
  return 0;
}

// Neither a non-cubic voxel nor a mismatch stops the read; both give warnings.
void check_voxel_size(float vx, float vy, float vz, density &den, std::string_view routine) {
  if (std::fabs(vx - vy) > 1e-6 || std::fabs(vx - vz) > 1e-6)
    report_warningf(routine,
                    "Density calculations will only work correctly with cubic voxels. This density map appears to "
                    "have voxels of size (%f, %f, %f)",
                    vx, vy, vz);
  // A voxel size of 0 means none was given, and the mean of the three header values is used: 2, 2
  // and 2.3 give 2.1. A size that was given wins over the header.
  if (den.voxel_size == 0.0f) {
    den.voxel_size = (vx + vy + vz) / 3.0f;
    lognote_str(sformat("Using voxel size of %f", den.voxel_size));
  } else if (std::fabs(vx - den.voxel_size) > 1e-6) {
    report_warningf(routine,
                    "Given voxel size (%f) does not match that in the density file header (%f). The given voxel "
                    "size will be used.",
                    den.voxel_size, vx);
  }
}

// Call it after check_voxel_size has settled the size. The cell lengths count only when the size
// came from them; with a given size, a header without usable lengths still passes.
bool usable_voxel_size(const density &den, FileHandle *fh, std::string_view routine, const double cell[3],
                       bool from_header) {
  bool ok = std::isfinite(den.voxel_size) && den.voxel_size > 0.0f;
  for (int k = 0; k < 3 && from_header; ++k) ok = ok && std::isfinite(cell[k]) && cell[k] > 0.0;
  if (ok) return true;
  report_errorf(routine, FileFormatError,
                "Density map file %s gives no usable voxel size (cell lengths %g, %g, %g); give the voxel size",
                file_name(fh).c_str(), cell[0], cell[1], cell[2]);
  return false;
}

// Walks the file strictly line by line: titles, grid numbers, cell, axis order, then the sections.
// On failure den may already be partly changed.
int read_xplor(density &den, FileHandle *fh, int em_map_size) {
  logout_str("read_data> Reading electron density of the main map");
  std::string line;
  // A blank line, the title count and that many titles (two when the count is unreadable).
  if (xplor_line(fh, line) != 0 || xplor_line(fh, line) != 0) return 1;
  double titles = 2.0;
  if (!field_number(line, 0, 8, titles) || titles != std::trunc(titles) || titles < 0.0 || titles > 1000.0)
    titles = 2.0;
  for (int i = 0; i < static_cast<int>(titles); ++i)
    if (xplor_line(fh, line) != 0) return 1;
  if (xplor_line(fh, line) != 0) return 1;
  double g[9];
  // Nine whole numbers of 8 characters, three per axis. The point counts are at 0, 3 and 6; the
  // two after each count are parsed but not used.
  for (int i = 0; i < 9; ++i)
    if (!field_number(line, static_cast<size_t>(8 * i), 8, g[i]) || g[i] != std::trunc(g[i])) return bad_field(fh);
  if (xplor_line(fh, line) != 0) return 1;
  double cell[6];
  for (int i = 0; i < 6; ++i)
    if (!field_number(line, static_cast<size_t>(12 * i), 12, cell[i])) return bad_field(fh);
  // The axis order line must be present, but its text is not examined.
  if (xplor_line(fh, line) != 0) return 1;
  // Header checks.
  if (std::fabs(g[0]) > 1e9 || std::fabs(g[3]) > 1e9 || std::fabs(g[6]) > 1e9) return bad_field(fh);
  if (check_map_size(static_cast<int64_t>(g[0]), static_cast<int64_t>(g[3]), static_cast<int64_t>(g[6]), den,
                     em_map_size, "parse_xplor_header", file_name(fh)) != 0)
    return 1;
  const int64_t left = bytes_left(fh), points = int64_t{den.nx} * den.ny * den.nz;
  // Each value takes 12 characters, so a 64-cube of 262144 points needs at least 3145728 bytes. A
  // header that promises more than the file holds is refused before memory is allocated for it.
  if (left >= 0 && left / 12 < points) {
    report_errorf("read_xplor", FileFormatError, "XPLOR map file %s is too short for its grid of %lld points",
                  file_name(fh).c_str(), static_cast<long long>(points));
    return 1;
  }
  // Has to be noted now, because check_voxel_size replaces the 0 that marks a size as not given.
  const bool from_header = den.voxel_size == 0.0f;
  check_voxel_size(static_cast<float>(cell[0] / g[0]), static_cast<float>(cell[1] / g[3]),
                   static_cast<float>(cell[2] / g[6]), den, "parse_xplor_header");
  if (!usable_voxel_size(den, fh, "parse_xplor_header", cell, from_header)) return 1;
  resize_3d(den.grid, 1, den.nz, 1, den.ny, 1, den.nx, false, "read_xplor", "grid");
  float *grid = den.grid.data();
  const int64_t per_section = int64_t{den.nx} * den.ny;
  for (int s = 1; s <= den.nz; ++s) {
    if (xplor_line(fh, line) != 0) return 1;
    double section = 0.0;
    // The bound keeps the conversion to int below in range. The number itself doesn't place the
    // data: sections are stored in the order they arrive.
    if (!field_number(line, 0, 8, section) || !(std::fabs(section) < 2.0e9)) return bad_field(fh);
    if (s == den.nz) lognote_str(sformat("%d", static_cast<int>(section) + 1));
    // Six values to a line, and every section starts on a new line: 25 points take five lines, the
    // last with one value.
    for (int64_t v = 0; v < per_section; v += 6) {
      if (xplor_line(fh, line) != 0) return 1;
      for (int64_t k = v; k < std::min(v + 6, per_section); ++k) {
        double value = 0.0;
        // Tested separately because field_number would turn a blank field into a zero density.
        if (blank_field(line, static_cast<size_t>(12 * (k - v)), 12)) {
          report_errorf("read_xplor", FileFormatError,
                        "Missing value %lld of section %d in XPLOR map file %s at line %d",
                        static_cast<long long>(k + 1), s, file_name(fh).c_str(), line_numberf(fh));
          return 1;
        }
        if (!field_number(line, static_cast<size_t>(12 * (k - v)), 12, value)) return bad_field(fh);
        // x runs fastest within a section. With nx = 5, k = 7 is the point x = 3, y = 2.
        grid[grid_offset(den, k % den.nx + 1, k / den.nx + 1, s)] = static_cast<float>(value);
      }
    }
  }
  return 0;
}

// The box is addressed by offsets from its centre (cx, cy, cz), the map by absolute indices.
// bounds_mode 0 means map indices from 1 to size; any other value means indices centred on zero,
// -32 to 31 for a size of 64.
void filter_map(const density &den, int cx, int cy, int cz, density_box &box, int bounds_mode) {
  const int type = den.filter_type;
  if (type == FILTER_NONE) return;
  // Results go into a second box, because the Laplacian needs the unfiltered values of neighbours
  // already visited.
  density_box t(box.hz, box.hy, box.hx);
  const int size[3] = {den.nz, den.ny, den.nx};
  const int centre[3] = {cz, cy, cx};
  const int half[3] = {box.hz, box.hy, box.hx};
  const bool laplacian = type == FILTER_LAPLACIAN;
  auto inside = [&](int axis, int k) {
    return bounds_mode == 0 ? k >= 1 && k <= size[axis] : k >= -size[axis] / 2 && k <= size[axis] / 2 - 1;
  };
  // Points with a neighbour on every side within the map: 2 to 63, or -31 to 30 when centred, for
  // a size of 64.
  auto interior = [&](int axis, int k) {
    return bounds_mode == 0 ? k >= 2 && k <= size[axis] - 1 : k >= -size[axis] / 2 + 1 && k <= size[axis] / 2 - 2;
  };
  // The Laplacian reads one cell further in each direction, so its loops stay one cell inside the
  // box.
  const int shrink = laplacian ? 1 : 0;
  for (int kz = centre[0] - half[0] + shrink; kz <= centre[0] + half[0] - shrink; ++kz) {
    if (!inside(0, kz)) continue;
    for (int ky = centre[1] - half[1] + shrink; ky <= centre[1] + half[1] - shrink; ++ky) {
      if (!inside(1, ky)) continue;
      for (int kx = centre[2] - half[2] + shrink; kx <= centre[2] + half[2] - shrink; ++kx) {
        if (!inside(2, kx)) continue;
        const int dz = kz - cz, dy = ky - cy, dx = kx - cx;
        const double v = box.at(dz, dy, dx);
        double out = 0.0;
        if (!laplacian) {
          out = filtered(type, v);
        } else if (interior(0, kz) && interior(1, ky) && interior(2, kx)) {
          double neighbours = 0.0;
          for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
              for (int c = -1; c <= 1; ++c)
                if (a != 0 || b != 0 || c != 0) neighbours += box.at(dz + a, dy + b, dx + c);
          // Compares the point with its 26 neighbours. A flat region gives 0; a 2 among ones gives
          // 52 - 26 = 26; a point below its surroundings would turn negative and is set to 0.
          // Points on the map's edge also get 0.
          out = std::max(0.0, 26.0 * v - neighbours);
        }
        t.at(dz, dy, dx) = out;
      }
    }
  }
  // Swaps the storage instead of copying it; both boxes were built with the same half sizes.
  box.v.swap(t.v);
}

namespace {

// Copies the grid into a box centred on zero, filters it there and copies it back. For 64 points
// the offsets -32 to 31 stand for the grid indices 1 to 64, which is why filter_map is called with
// centre 0 and the centred bounds mode.
void filter_grid(density &den) {
  const int hx = den.nx / 2, hy = den.ny / 2, hz = den.nz / 2;
  density_box rho(hz, hy, hx);
  float *grid = den.grid.data();
  for (int i = -hz; i < hz; ++i)
    for (int j = -hy; j < hy; ++j)
      for (int k = -hx; k < hx; ++k) rho.at(i, j, k) = grid[grid_offset(den, k + hx + 1, j + hy + 1, i + hz + 1)];
  // Must precede filter_map, which reads its limits from here rather than from den.
  em_thresholds[0] = den.filter_values(1);
  em_thresholds[1] = den.filter_values(2);
  filter_map(den, 0, 0, 0, rho, 1);
  for (int i = -hz; i < hz; ++i)
    for (int j = -hy; j < hy; ++j)
      for (int k = -hx; k < hx; ++k)
        grid[grid_offset(den, k + hx + 1, j + hy + 1, i + hz + 1)] = static_cast<float>(rho.at(i, j, k));
}

}  // namespace

// The settings are stored in den before the file is read, so after a failure den holds the new
// settings without a usable map.
int read_density(density &den, FileHandle *fh, const density_read_args &args) {
  constexpr std::string_view routine = "read_density";
  if (!handle_given(fh, routine)) return 1;
  optvar format, filter, dtype, ccf;
  if (read_optvar("XPLOR MRC CCP4", args.format, format, "EM_DENSITY_FORMAT", false, false) != 0 ||
      read_optvar("NONE THRESHOLD THRESHOLD2 SQUARE LAPLACIAN", args.filter_type, filter, "FILTER_TYPE", false,
                  false) != 0 ||
      read_optvar("SPHERE GAUSS HYBRID GAUSS_NORM TRACE", args.density_type, dtype, "DENSITY_TYPE", false, false) !=
          0 ||
      read_optvar("CCF LCCF", args.ccf_func_type, ccf, "CCF_FUNC_TYPE", false, false) != 0)
    return 1;
  // Keyword positions count from 1; the filter type is shifted so that NONE becomes 0, while the
  // density and CCF types keep the position.
  den.filter_type = optvar_index(filter) - 1;
  den.density_type = optvar_index(dtype);
  den.ccf_type = optvar_index(ccf);
  den.score = 0.0f;
  resize_1d(den.filter_values, 1, 2, false, routine, "filter_values");
  den.filter_values(1) = args.filter_values[0];
  den.filter_values(2) = args.filter_values[1];
  // A 0 here asks the XPLOR reader to take the size from the header.
  den.voxel_size = args.voxel_size;
  den.resolution = args.resolution;
  std::copy(args.origin, args.origin + 3, den.origin);
  den.map_sum_sq = 0.0f;
  // Scores prepared against the old map (and its normaliser) are void.
  em_forget_density(&den);
  const int st = optvar_test(format, "XPLOR") ? read_xplor(den, fh, args.em_map_size)
                                              : read_mrc(den, fh, args.em_map_size, args.read_origin);
  if (st != 0) return 1;
  // Comes before the filter and the sum: a NaN passes the threshold comparisons unchanged, and a
  // single one would make the sum of squares NaN.
  const int64_t bad =
      std::count_if(den.grid.data(), den.grid.data() + den.grid.count(), [](float v) { return !std::isfinite(v); });
  if (bad > 0) {
    report_errorf(routine, FileFormatError,
                  "Density map file %s holds %lld values (of %lld) that are not finite numbers (NaN or infinity)",
                  file_name(fh).c_str(), static_cast<long long>(bad), static_cast<long long>(den.grid.count()));
    return 1;
  }
  if (den.filter_type != FILTER_NONE) filter_grid(den);
  // Summed in long double, so that small squares are not lost against a large running total; only
  // the result is narrowed to float.
  long double sum = 0.0L;
  for (int iz = 1; iz <= den.nz; ++iz)
    for (int iy = 1; iy <= den.ny; ++iy)
      for (int ix = 1; ix <= den.nx; ++ix) {
        const long double v = den.grid.data()[grid_offset(den, ix, iy, iz)];
        sum += v * v;
      }
  den.map_sum_sq = static_cast<float>(sum);
  logout_str(sformat("CCF    > grid_sqr_sum=%20.2f", static_cast<double>(den.map_sum_sq)));
  return 0;
}

// Produces the layout read_xplor expects, with sections numbered from 0.
void write_xplor(FileHandle *fh, std::span<const float> grid, int nx, int ny, int nz) {
  write_line(fh, "");
  // The title count; it must match the single title line written below, since the reader skips
  // that many lines.
  write_line(fh, sformat("%8d", 1));
  std::string title = file_name(fh);
  if (title.size() > 600) title.resize(600);
  write_line(fh, std::string(rtrim(title)) + " written by Kvl-EM");
  // Point count, first and last index for each axis, with indices from 0.
  write_line(fh, sformat("%8d%8d%8d%8d%8d%8d%8d%8d%8d", nx, 0, nx - 1, ny, 0, ny - 1, nz, 0, nz - 1));
  write_line(fh,
             xplor_real(nx) + xplor_real(ny) + xplor_real(nz) + xplor_real(90.0) + xplor_real(90.0) + xplor_real(90.0));
  write_line(fh, "ZYX");
  const int64_t per_section = int64_t{nx} * ny;
  for (int k = 0; k < nz; ++k) {
    write_line(fh, sformat("%8d", k));
    std::string row;
    for (int64_t v = 0; v < per_section; ++v) {
      const int64_t ix = v % nx, iy = v / nx;
      // In memory z runs fastest, then y, then x, while the file wants x fastest. With nz = 4 and
      // ny = 3, the point x = 1, y = 2, z = 0 is at 0 + 4 * (2 + 3 * 1) = 20.
      row += xplor_real(grid[static_cast<size_t>(k + int64_t{nz} * (iy + int64_t{ny} * ix))]);
      // 72 characters are six values of 12, so this test relies on the fixed width of xplor_real.
      // The end of a section writes out a shorter row.
      if (row.size() == 72 || v == per_section - 1) {
        write_line(fh, row);
        row.clear();
      }
    }
  }
}

int write_density_map(const density &den, std::string_view format, std::string_view base) {
  constexpr std::string_view routine = "write_density_map";
  optvar word;
  if (read_optvar("XPLOR MRC CCP4", format, word, "EM_FILE_FORMAT", false, false) != 0) return 1;
  if (!den.grid.allocated() || den.nx <= 0) {
    report_error(routine, ValueError, "The density holds no map");
    return 1;
  }
  lognote_str("MAP   > Writing EM density map.\\nMAP   > ==============================================");
  // The format word becomes the extension as the caller typed it, without surrounding blanks: base
  // "fit" and format "MRC" give "fit.MRC".
  const std::string path = std::string(rtrim(base)) + "." + std::string(trim(format));
  if (file_exists(path)) report_warningf(routine, "Replacing the existing file %s", path.c_str());
  const std::span<const float> grid(den.grid.data(), static_cast<size_t>(den.grid.count()));
  if (optvar_test(word, "XPLOR")) {
    FileHandle *fh = nullptr;
    if (file_openf(fh, path, "w") != 0) return 1;
    write_xplor(fh, grid, den.nx, den.ny, den.nz);
    int status = 0;
    file_closef(fh, status);
    // write_xplor returns nothing, so the status of the close is the result for this format.
    return status;
  }
  return write_mrc(grid, path, den.nx, den.ny, den.nz, den.voxel_size, den.origin);
}

}  // namespace kvl
