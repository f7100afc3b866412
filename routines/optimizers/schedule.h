// Optimisation schedules: the step check, schedule files (written and read)
// and sections of the schedule library.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// 0 when 1 <= current <= nsteps. Otherwise message 451 and current becomes
// nsteps; with no steps also message 452 and status 1.
int check_schedule_step(int32_t &current, int nsteps, std::string_view routine);

// Given residue span values pass through; -999 takes the current step's.
int schedule_update(schedule &s, const int32_t span[2], int32_t &first, int32_t &second);
int schedule_check(schedule &s);
// The optimiser code of the current step (after the step check; 0 when the
// schedule has no steps).
int schedule_optimizer(schedule &s, int &status);

// Rows of the scaling factors in use (at most nphys).
int write_schedule(std::string_view path, const schedule &s, int nphys);
int read_schedule_file(std::string_view path, schedule &s, int nphys, std::span<const float> scale);
// The step lines after the dash line, into s (steps read so far kept on failure).
int rdsch_io(FileHandle *fh, int32_t &nsteps, schedule &s, int nphys);
int read_schedule_section(std::string_view path, int section, schedule &s, int nphys, int nres,
                          std::span<const float> scale);

}  // namespace kvl
