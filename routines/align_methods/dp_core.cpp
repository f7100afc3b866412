/*
 * Helpers shared by the dynamic-programming aligners, for failures, band limits, segment breaks,
 * path storage and the record of suboptimal passes. band_half_width gives the w that band_bounds
 * turns into column limits for a row. dp_passes sends the path of each recorded pass to
 * subopt_record and the last path to store_path, which grows the map through expand_ialn. Pass 0
 * opens the record's file and so must come first, and close has to be called for the file to be
 * kept.
 */
#include "align_methods/dp_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

void dp_fail(const dp_options &opt, int message, std::string_view routine, int value) {
  if (opt.held != nullptr) {
    *opt.held = {message, value};
    return;
  }
  wrtmsg(message, routine, {.I = {value}});
}

void expand_ialn(array_field<int32_t, 2> &a, int64_t needed, int64_t *ubound) {
  if (!a.allocated()) {
    // The 30 spare rows let slightly longer paths fit without another resize: 100 needed rows
    // allocate 130.
    a.resize({bounds{1, needed + 30}, bounds{1, 2}}, false, "expand_ialn", "ialn");
  } else if (a.ubound(1) < needed) {
    a.resize({bounds{a.lbound(1), needed + 30}, bounds{a.lbound(2), a.ubound(2)}}, true, "expand_ialn", "ialn");
  }
  if (ubound) *ubound = a.ubound(1);
}

int nident_map(std::span<const int> map1, std::span<const int> map2, std::span<const int> types1,
               std::span<const int> types2, int n) {
  int count = 0;
  for (int p = 0; p < n; ++p) {
    const int r1 = map1[p], r2 = map2[p];
    if (r1 != 0 && r2 != 0 && types1[r1 - 1] == types2[r2 - 1]) ++count;
  }
  return count;
}

// The result is a fraction of the matrix side, not a number of cells. With both lengths 99 and
// off_diagonal 10 it is about 0.1; for row 50 band_bounds then gives limits of about 40 and 60.
float band_half_width(int off_diagonal, int l1, int l2) {
  const float a = static_cast<float>(l1 + 1), b = static_cast<float>(l2 + 1);
  return (static_cast<float>(off_diagonal) / 1.4142135f) * (a / b + b / a) / std::sqrt(a * a + b * b);
}

void band_bounds(int i, int l1, int l2, float w, int &lo, int &hi) {
  const float a = static_cast<float>(l1 + 1), b = static_cast<float>(l2 + 1);
  const float x = static_cast<float>(i) / a;
  // Clamped before the conversion: a wide band reaches far beyond the matrix.
  const float limit = 2.0f * b + 2.0f;
  lo = static_cast<int>(std::clamp((x - w) * b, -limit, limit));
  hi = static_cast<int>(std::clamp((x + w) * b, -limit, limit));
}

std::vector<uint8_t> break_flags(std::span<const int> list, int n) {
  // Covers 0 to n + 1, so a break just past the last position has a flag too; entries beyond that
  // are dropped.
  std::vector<uint8_t> flags(static_cast<size_t>(n) + 2, 0);
  for (int v : list)
    if (v >= 0 && v <= n + 1) flags[v] = 1;
  return flags;
}

void store_path(const dp_path &path, dp_map &map, int c1, int c2) {
  const int n = static_cast<int>(path.size());
  expand_ialn(map, n);
  for (int k = 1; k <= n; ++k) {
    map(k, c1) = path[k - 1][0];
    map(k, c2) = path[k - 1][1];
  }
}

subopt_record::subopt_record(std::string_view routine, std::string_view file_name)
    : routine_(routine), file_name_(file_name) {}

// A record left without close() was cut short by a failure (reported
// already): its file is discarded and an existing one kept.
subopt_record::~subopt_record() {
  int status = 1;
  file_closef(fh_, status);
}

int subopt_record::close() {
  int status = 0;
  file_closef(fh_, status);
  return status;
}

int subopt_record::write(int p, const dp_path &path, int first, int last, int neqv, int nonzero, float sum, float score,
                         float subopt_offset) {
  if (neqv == 0) {
    wrtmsg(287, routine_, {.I = {p}});
    return 1;
  }
  if (p == 0) {
    if (file_openf(fh_, file_name_, "w") != 0) return 1;
    logout_str("\\n   i   i1   i2 naln neqv      oscore      score       sneqvN sneqv1\\n" + std::string(67, '-') +
               "\\n");
  }
  std::string values;
  for (int v : {p, first, last, last - first + 1, neqv}) {
    append_int(values, v, 4);
    values += ' ';
  }
  // Taking sum away gives the score without the offsets of earlier passes. The third value counts
  // those offsets with repeats: with an offset of 2, three pairs used once before and one used
  // twice sum to 10 and give 5, while nonzero is 4.
  for (float v : {score - sum, score, sum / subopt_offset + 0.0f}) {  // + 0: no "-0.0"
    append_fixed(values, v, 11, 1);
    values += ' ';
  }
  append_int(values, nonzero, 6);
  logout_str(values + "\\n");
  std::string line = "ALIGNMENT: " + values;
  line.erase(line.find_last_not_of(' ') + 1);
  write_line(fh_, line);
  for (int col : {0, 1}) {
    std::string seq = col == 0 ? "SEQ1: " : "SEQ2: ";
    char buf[16];
    for (int k = first; k <= last; ++k) {
      std::snprintf(buf, sizeof buf, "%5d", path[k - 1][col]);
      seq += buf;
    }
    write_line(fh_, seq);
  }
  return check_errorsf(fh_);
}

}  // namespace kvl
