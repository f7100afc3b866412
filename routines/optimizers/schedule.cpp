/*
 * Keeps the current step of a schedule within range, writes schedules to text files and reads them
 * back, from a file of their own or from a numbered section of a library. Both path readers leave
 * the step lines to rdsch_io and multiply the factors by the caller's scale once reading has
 * succeeded. Steps and restraint types count from 1 in scaln, while optimizer and
 * residue_span_range are indexed from 0. The step check may change current_step, so even the query
 * functions need a schedule they can modify.
 */
#include "optimizers/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
constexpr int kNotGiven = -999;
constexpr int kNoLimit = 9999;

// Rows of the factor array the schedule can take.
bool rows_fit(const schedule &s, int nphys, std::string_view routine) {
  if (nphys <= static_cast<int>(s.scaln.extent(1))) return true;
  report_errorf(routine, IndexError, "The schedule holds %d physical restraint types, not %d",
                static_cast<int>(s.scaln.extent(1)), nphys);
  return false;
}

int32_t nint(double v) { return static_cast<int32_t>(std::lround(v)); }

// Steps in use, never beyond the step arrays (the count is open to callers).
int steps_in_use(const schedule &s) { return std::min(s.nsteps, kScheduleSteps); }

bool is_end_marker(const std::string &line) { return rtrim(line) == "#"; }

// Multiplies in place, so a second call would apply the factors twice. Types past the end of scale
// keep their factor: nphys 5 with 3 scales changes rows 1 to 3.
void scale_steps(schedule &s, int nphys, std::span<const float> scale) {
  const int n = std::min(nphys, static_cast<int>(scale.size()));
  for (int i = 1; i <= steps_in_use(s); ++i)
    for (int t = 1; t <= n; ++t) s.scaln(t, i) *= scale[static_cast<size_t>(t - 1)];
}
}  // namespace

int check_schedule_step(int32_t &current, int nsteps, std::string_view routine) {
  if (current >= 1 && current <= nsteps) return 0;
  wrtmsg(451, routine, {.I = {current}});
  // Step 7 of 5 becomes 5 and is accepted after the message; with nsteps 0 it becomes 0 and the
  // status is 1.
  current = nsteps;
  if (nsteps < 1) {
    wrtmsg(452, routine);
    return 1;
  }
  return 0;
}

int schedule_update(schedule &s, const int32_t span[2], int32_t &first, int32_t &second) {
  first = span[0];
  second = span[1];
  // With both values given the step is never looked at, so an empty schedule is no error.
  // Otherwise only the -999 side is replaced: {2, -999} at a step with span {0, 10} gives {2, 10}.
  if (first != kNotGiven && second != kNotGiven) return 0;
  if (check_schedule_step(s.current_step, steps_in_use(s), "update_schedule") != 0) return 1;
  const int i = s.current_step - 1;
  if (first == kNotGiven) first = s.residue_span_range[i][0];
  if (second == kNotGiven) second = s.residue_span_range[i][1];
  return 0;
}

int schedule_check(schedule &s) { return check_schedule_step(s.current_step, steps_in_use(s), "check_schedule_f"); }

int schedule_optimizer(schedule &s, int &status) {
  status = check_schedule_step(s.current_step, steps_in_use(s), "kvl_schedule_optimizer_get");
  if (status != 0) return 0;
  return s.optimizer[s.current_step - 1];
}

int write_schedule(std::string_view path, const schedule &s, int nphys) {
  // Tested before the open, so a refused schedule leaves an existing file as it was.
  if (!rows_fit(s, nphys, "write_schedule")) return 1;
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "w"); st != 0) return st;
  std::string line = "# MTH NRNG";
  char buf[32];
  for (int t = 1; t <= nphys; ++t) {
    std::snprintf(buf, sizeof buf, "%6d", t);
    line += buf;
  }
  write_line(fh, line);
  // rdsch_io finds the steps by the leading dash of this line. Its length is that of a row: 2 + 3
  // + 5 columns, a blank and 6 per type, so 29 for three types.
  write_line(fh, std::string(static_cast<size_t>(6 * nphys + 11), '-'));
  for (int i = 1; i <= s.nsteps && i <= kScheduleSteps; ++i) {
    line = format_int(i, 2) + format_int(s.optimizer[i - 1], 3) + format_int(s.residue_span_range[i - 1][1], 5);
    line = std::string(rtrim(line));
    line += ' ';
    for (int t = 1; t <= nphys; ++t) {
      std::snprintf(buf, sizeof buf, "%6.3f", static_cast<double>(s.scaln(t, i)));
      line += buf;
    }
    write_line(fh, line);
  }
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

int rdsch_io(FileHandle *fh, int32_t &nsteps, schedule &s, int nphys) {
  if (!rows_fit(s, nphys, "rdsch_io")) return 1;
  std::string line;
  bool eof = false;
  for (;;) {
    if (int st = dstr_readlinef(fh, line, eof); st != 0) return st;
    if (eof) {
      wrtmsg(221, "rdsch_io");
      return 1;
    }
    if (!line.empty() && line[0] == '-') break;
  }
  nsteps = 0;
  for (;;) {
    if (dstr_readlinef(fh, line, eof) != 0 || eof || is_end_marker(line)) return 0;
    if (nsteps + 1 > kScheduleSteps) {
      wrtmsg(223, "rdsch_io", {.I = {nsteps + 1, kScheduleSteps}, .S = {"MAXSCH"}});
      return 1;
    }
    ++nsteps;
    // Plain numbers up to the first word that is not one, at most nphys + 3.
    std::vector<double> numbers;
    for (const auto &word : split_words(line)) {
      if (static_cast<int>(numbers.size()) >= nphys + 3) break;
      double v = 0.0;
      if (read_real_str(word, v) != 0) break;
      numbers.push_back(v);
    }
    const int c = static_cast<int>(numbers.size());
    const int i = nsteps;
    if (c < 3) {
      // Without a code and a span the step cannot be used.
      report_errorf("rdsch_io", FileFormatError,
                    "A schedule step needs its number, optimiser code and residue span; step: %d", i);
      --nsteps;
      return 1;
    }
    s.optimizer[i - 1] = nint(numbers[1]);
    s.residue_span_range[i - 1][0] = 0;
    s.residue_span_range[i - 1][1] = nint(numbers[2]);
    // The step number, code and span come first and are skipped. With nphys 4, the line "1 3 5 1.0
    // 0.5" has c = 5: types 1 and 2 get 1.0 and 0.5, and types 3 and 4 get 1.0 below, after
    // message 222.
    for (int t = 1; t <= c - 3; ++t) s.scaln(t, i) = static_cast<float>(numbers[static_cast<size_t>(t + 2)]);
    if (c - 3 < nphys) {
      wrtmsg(222, "rdsch_io", {.I = {i}});
      for (int t = c - 2; t <= nphys; ++t) s.scaln(t, i) = 1.0f;
    }
  }
}

int read_schedule_file(std::string_view path, schedule &s, int nphys, std::span<const float> scale) {
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "r"); st != 0) return st;
  int32_t n = 0;
  int status = rdsch_io(fh, n, s, nphys);
  // Set on failure as well, so nsteps counts just the steps that were stored.
  s.nsteps = n;
  if (status == 0) scale_steps(s, nphys, scale);
  file_closef(fh, status);
  return status;
}

int read_schedule_section(std::string_view path, int section, schedule &s, int nphys, int nres,
                          std::span<const float> scale) {
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "r"); st != 0) return st;
  std::string line;
  bool eof = false;
  int status = 0;
  int found = 0;
  int k = 0;
  // Runs until the wanted heading has been read, so k ends up with the K of that section and not
  // of an earlier one; "#SCHEDULE 12" gives 12.
  while (found < section) {
    status = dstr_readlinef(fh, line, eof);
    if (status != 0 || eof) break;
    if (line.compare(0, 9, "#SCHEDULE") != 0) continue;
    ++found;
    // K in columns 11-12; anything else there counts as 0.
    if (read_nint_str(line.size() > 10 ? std::string_view(line).substr(10, 2) : std::string_view(), k) != 0) k = 0;
  }
  if (status == 0 && found < section) {
    report_errorf("read_schedule_section", EOFError, "The schedule library holds %d sections, not %d: %s", found,
                  section, std::string(path).c_str());
    status = 1;
  }
  int32_t r = 0;
  if (status == 0) {
    status = rdsch_io(fh, r, s, nphys);
    int32_t kept = r;
    for (int i = 1; i <= r; ++i) {
      const int span = s.residue_span_range[i - 1][1];
      // The first step whose span exceeds nres is the last one kept: with nres 100, spans 5, 50,
      // 200 and 300 keep three steps. A span of 9999 does not end the list.
      if (span > nres && span != kNoLimit) {
        kept = i;
        break;
      }
    }
    s.nsteps = kept;
  }
  file_closef(fh, status);
  if (status != 0) return status;
  if (k >= 1 && nphys >= 1) {
    // The section's factors as read, so that moved steps never feed later moves.
    std::vector<float> section_factors;
    for (int i = 1; i <= r; ++i)
      for (int t = 1; t <= nphys; ++t) section_factors.push_back(s.scaln(t, i));
    for (int j = 1; j <= k; ++j) {
      // The last K steps read hand their factors to the last K kept: with 10 read, 6 kept and K 3,
      // steps 8, 9 and 10 go to 4, 5 and 6. Steps 1 and 2 keep their own factors.
      const int target = s.nsteps - j + 1;
      const int source = r - j + 1;
      if (target <= 2 || source < 1) continue;
      for (int t = 1; t <= nphys; ++t)
        s.scaln(t, target) = section_factors[static_cast<size_t>((source - 1) * nphys + t - 1)];
    }
  }
  // Scaling has to follow the moves: a moved factor may come from a step beyond nsteps, which
  // scale_steps does not reach.
  scale_steps(s, nphys, scale);
  return 0;
}

}  // namespace kvl
