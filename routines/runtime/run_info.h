// Run information: versions, banner, job name, times and CPU timers.
#pragma once

#include <korvanel/kvl_runinfo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kvl {

// Constants of the build.
std::string_view short_version();  // "9.22"
std::string long_version();        // "KORVANEL 9.22, <date>, <revision>"
const char *build_date();
const char *exe_type();  // "x86_64-linux"
constexpr int kEditionFlag = 0;

// Local date and time as "yyyy/MM/dd HH:mm:ss".
std::string current_time();

// Process CPU times (user and kernel) in 100-nanosecond units; false when
// they cannot be read.
bool process_times(std::uint64_t &kernel, std::uint64_t &user);

// Timer operations on a caller's timer record.
void timer_init(Timer &t);
void timer_start(Timer &t);
void timer_stop(Timer &t);
void timer_mark(Timer &t, double &incremental, double &total);
// Marks the timer and returns its total seconds.
double timer_total(Timer &t);

// Records the start time and starts the run's CPU timer.
void start_clock();
// Writes the starting and closing times (note) and the total CPU time (output).
void stop_clock();
// Writes the run timer's total and incremental times and the start and current times.
void time_mark();
// Start time of the run ("" before start_clock).
std::string start_time();

// The start-up banner and the one-line system description.
std::string header_text();
std::string system_description();
// The processor description of /proc/cpuinfo text ("unknown" when not x86).
std::string processor_description(std::string_view cpuinfo);

// Header-written flag, set by whoever wrote the banner.
int header_written();
void header_written_set(int flag);

// Job name: nullptr until set.
void jobname_set(const char *name);
const char *jobname();
// The job name, "(stdin)" when none was set.
const char *jobname_or_stdin();

}  // namespace kvl
