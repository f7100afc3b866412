// Shared elements of the dynamic-programming aligners: the score-matrix view,
// the options, the position map and its growth, the suboptimal-pass record.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/array_field.h"
#include "runtime/file_handle.h"
#include "runtime/messages.h"

namespace kvl {

// A column-major real matrix owned by the caller: element (i, j), 1-based, at
// (i-1) + (j-1) ld.
struct score_view {
  const float *data = nullptr;
  int64_t ld = 0;
  float operator()(int i, int j) const { return data[(i - 1) + static_cast<int64_t>(j - 1) * ld]; }
};

// The aligned-position map: rows of (row-object position, column-object
// position) in columns c1 and c2, 0 for a gap.
using dp_map = array_field<int32_t, 2>;

// Options shared by the linear-gap and variable-gap aligners.
// A failure of the aligner kept for its caller rather than reported: the
// number of its message and the message's one value (0 when none).
struct dp_failure {
  int message = 0;
  int value = 0;
};

struct dp_options {
  float opening = 0.0f;    // added to a score per gap (negative with similarities)
  float extension = 0.0f;  // added per gap position
  int off_diagonal = 100000;
  float sign = -1.0f;  // -1 similarities (larger is better), +1 distances
  int overhang = 0;
  bool local = false;
  float matrix_offset = 0.0f;
  int n_subopt = 0;
  float subopt_offset = 0.0f;
  std::span<const int> row_breaks{};  // ascending segment ends of the row object
  std::span<const int> col_breaks{};
  float break_bonus = 0.0f;
  bool traceback = true;
  // Where set, a failure lands here and nothing is written to the log or
  // the last error (aligners run on the stripe threads).
  dp_failure *held = nullptr;
};

// Reports a failure of the aligner under `routine`, or keeps it in
// opt.held.
void dp_fail(const dp_options &opt, int message, std::string_view routine, int value);

inline constexpr float kBadScore = 1.0e7f;     // times the sign: an excluded cell
inline constexpr float kBadGain = -kBadScore;  // the same as a gain (-sign x value)
inline constexpr int kLocalStart = -99999;     // trace code of a local-alignment reset

// Grows the first dimension of `a` to needed + 30 rows when its upper bound
// is below `needed`, keeping the second dimension and the contents (two
// columns when unallocated). `ubound` receives the (new) upper bound.
void expand_ialn(array_field<int32_t, 2> &a, int64_t needed, int64_t *ubound = nullptr);

// Positions 1..n where both maps hold a residue of the same type.
int nident_map(std::span<const int> map1, std::span<const int> map2, std::span<const int> types1,
               std::span<const int> types2, int n);

// Band half-width of the diagonal band (single precision, as used by both
// aligners) and the band bounds of row i: cells j <= lo and j >= hi lie
// outside.
float band_half_width(int off_diagonal, int l1, int l2);
void band_bounds(int i, int l1, int l2, float w, int &lo, int &hi);

// Flags 0..n of the positions that are among the list's entries.
std::vector<uint8_t> break_flags(std::span<const int> list, int n);

// An alignment path: (row position, column position) per new position.
using dp_path = std::vector<std::array<int, 2>>;

// Writes the path into map rows 1..n (columns c1, c2), growing the map as
// needed.
void store_path(const dp_path &path, dp_map &map, int c1, int c2);

// The record of suboptimal passes: log lines and the pass file.
class subopt_record {
 public:
  subopt_record(std::string_view routine, std::string_view file_name);
  ~subopt_record();
  subopt_record(const subopt_record &) = delete;
  subopt_record &operator=(const subopt_record &) = delete;

  // Records pass p of the path: `offsets(i, j)` is what earlier passes
  // added at pair (i, j) and `add(i, j)` adds the offset for the next pass.
  // Returns the status (a pass without an aligned pair, or a file that
  // cannot be opened, fails with its report).
  template <class Offsets, class Add>
  int record(int p, const dp_path &path, float score, float subopt_offset, Offsets offsets, Add add) {
    int first = 0, last = 0, neqv = 0, nonzero = 0;
    float sum = 0.0f;
    for (int k = 1; k <= static_cast<int>(path.size()); ++k) {
      const int i = path[k - 1][0], j = path[k - 1][1];
      if (i <= 0 || j <= 0) continue;
      if (first == 0) first = k;
      last = k;
      ++neqv;
      const float x = offsets(i, j);
      sum += x;
      if (x >= 1.2e-6f || x <= -1.2e-6f) ++nonzero;
      add(i, j);
    }
    return write(p, path, first, last, neqv, nonzero, sum, score, subopt_offset);
  }
  // Closes the file; returns the status.
  int close();

 private:
  int write(int p, const dp_path &path, int first, int last, int neqv, int nonzero, float sum, float score,
            float subopt_offset);
  std::string routine_;
  std::string file_name_;
  FileHandle *fh_ = nullptr;
};

// End cell of a pass and its gain (-sign x score); `found` false when a
// local alignment has no positive cell.
struct dp_end {
  int i = 0, j = 0;
  float gain = kBadGain;
  bool found = false;
};

// The passes 0..n_subopt shared by both recursions: `fill()` runs one pass
// and returns its end, `trace(end, path)` walks back, `gain(i, j)` is the
// working gain of pair (i, j) and `start(i, j)` its value before any pass.
// Writes score, map and length only on success; returns the status.
template <class Fill, class Trace, class Gain, class Start>
int dp_passes(std::string_view routine, std::string_view subopt_file, const dp_options &opt, Fill fill, Trace trace,
              Gain gain, Start start, float &score, dp_map &map, int c1, int c2, int &length) {
  const float sg = opt.sign;
  subopt_record subopt(routine, subopt_file);
  dp_path path;
  float result = 0.0f;
  const bool traced = opt.traceback || opt.n_subopt > 0;
  for (int p = 0; p <= opt.n_subopt; ++p) {
    const dp_end end = fill();
    if (opt.local && !end.found) {
      dp_fail(opt, 251, routine, static_cast<int>(std::lround(opt.matrix_offset)));
      return 1;
    }
    if (!opt.local && end.gain <= 0.5f * kBadGain) {
      dp_fail(opt, 254, routine, opt.off_diagonal);
      return 1;
    }
    result = -sg * end.gain;
    if (traced) trace(end, path);
    if (opt.n_subopt > 0) {
      auto offsets = [&](int i, int j) { return -sg * (gain(i, j) - start(i, j)); };
      auto add = [&](int i, int j) { gain(i, j) += -sg * opt.subopt_offset; };
      if (subopt.record(p, path, result, opt.subopt_offset, offsets, add) != 0) return 1;
    }
  }
  if (opt.n_subopt > 0 && subopt.close() != 0) return 1;
  score = result;
  if (traced) {
    store_path(path, map, c1, c2);
    length = static_cast<int>(path.size());
  }
  return 0;
}

}  // namespace kvl
