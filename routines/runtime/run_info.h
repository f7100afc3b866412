// Run information: versions, banner, job name, times and CPU timers.
#pragma once

namespace kvl {

// Records the start time and starts the run's CPU timer.
void start_clock();
// Writes the starting and closing times (note) and the total CPU time (output).
void stop_clock();

}  // namespace kvl
