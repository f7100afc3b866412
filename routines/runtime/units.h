// The process-wide table of numbered units: open file handles known by a
// small number (trajectories 15-29, TOP text units 30-89). The table owns no
// handle; whoever attaches one closes it after detaching it.
#pragma once

#include "runtime/file_handle.h"

namespace kvl {

inline constexpr int kFirstUnit = 1;
inline constexpr int kLastUnit = 99;

// The handle open on the unit, or null (also for numbers outside the table).
FileHandle *unit_handle(int unit);
inline bool unit_is_open(int unit) { return unit_handle(unit) != nullptr; }
// Puts the handle on a free unit; false when the unit is taken or outside
// the table.
bool unit_attach(int unit, FileHandle *fh);
// Takes the handle off the unit and returns it (null when none was open).
FileHandle *unit_detach(int unit);
// The first free unit of first..last, or 0.
int free_unit(int first, int last);

}  // namespace kvl
