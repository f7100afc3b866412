/*
 * Gathers what a run reports about itself: version, compile date, CPU time, host, job name and the
 * header text that joins them. One process-wide record, kept without a lock, holds the start time,
 * run timer, header flag and job name. start_clock sets the first two, time_mark reports them and
 * stop_clock reports and clears them; outside that span the reports show an empty start time and
 * zero CPU time. Timers add up differences between readings of the process's CPU time, so time
 * spent waiting does not count.
 */
#include "runtime/run_info.h"

#include <glib.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr const char *kShortVersion = "9.22";
constexpr const char *kReleaseStamp = "2019/06/19, r11413";
constexpr const char *kExeType = "x86_64-linux";
constexpr size_t kMaxHostName = 23;

struct RunState {
  std::optional<std::string> start_time;
  std::optional<Timer> run_timer;
  int header_written = 0;
  // Owned copy, released with g_free; null when no job name is set.
  char *jobname = nullptr;
};

RunState &state() {
  static RunState s;
  return s;
}

void snapshot(Timer &t) {
  std::uint64_t kernel = 0, user = 0;
  if (process_times(kernel, user)) {
    t.kernel_snapshot = kernel;
    t.user_snapshot = user;
  }
}

// Adds the CPU time used since the last snapshot, then moves the snapshot so that it is not
// counted twice. When the times cannot be read nothing is added and the snapshot stays, so the
// next good reading catches up.
void accumulate(Timer &t) {
  std::uint64_t kernel = 0, user = 0;
  double elapsed = 0.0;
  if (process_times(kernel, user)) {
    std::uint64_t ticks = (kernel - t.kernel_snapshot) + (user - t.user_snapshot);
    // A tick is 100 ns: 25000000 ticks make 2.5 seconds.
    elapsed = static_cast<double>(ticks) * 1e-7;
    t.kernel_snapshot = kernel;
    t.user_snapshot = user;
  }
  t.incremental += elapsed;
  t.total += elapsed;
}

// Pads on the left only, rounding down: 10 characters in a width of 80 get 35 blanks. Text as wide
// as the field or wider is returned unchanged.
std::string centred(std::string_view text, size_t width = 80) {
  size_t pad = text.size() < width ? (width - text.size()) / 2 : 0;
  return std::string(pad, ' ') + std::string(text);
}

// Value of the first "key : value" line of /proc/cpuinfo text whose key is exactly `key`.
std::optional<int> cpuinfo_int(std::string_view cpuinfo, std::string_view key) {
  size_t pos = 0;
  while (pos < cpuinfo.size()) {
    size_t end = cpuinfo.find('\n', pos);
    if (end == std::string_view::npos) end = cpuinfo.size();
    std::string_view line = cpuinfo.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // The whole key is compared, so "model" does not stop at the "model name" line.
    if (name != key) continue;
    std::string value(line.substr(colon + 1));
    char *stop = nullptr;
    long v = std::strtol(value.c_str(), &stop, 10);
    // No digits after the colon means no value, rather than the 0 that strtol returns.
    if (stop == value.c_str()) return std::nullopt;
    return static_cast<int>(v);
  }
  return std::nullopt;
}

}  // namespace

std::string_view short_version() { return kShortVersion; }
std::string long_version() { return sformat("KORVANEL %s, %s", kShortVersion, kReleaseStamp); }
// The date and time this file was compiled (the compiler's local time, or
// SOURCE_DATE_EPOCH for a reproducible build), as YYYY/MM/DD HH:MM:SS.
const char *build_date() {
  // Built once at the first call and kept in a static, so the returned pointer stays valid
  // afterwards.
  static const std::string date = [] {
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string_view day = __DATE__;  // "Mmm dd yyyy", the day padded with a blank
    // "Jun" is found at 15, and 15 / 3 + 1 gives month 6.
    const size_t month = kMonths.find(day.substr(0, 3)) / 3 + 1;
    std::string dd(day.substr(4, 2));
    if (dd[0] == ' ') dd[0] = '0';
    return sformat("%s/%02zu/%s %s", std::string(day.substr(7, 4)).c_str(), month, dd.c_str(), __TIME__);
  }();
  return date.c_str();
}
const char *exe_type() { return kExeType; }

std::string current_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char date[81] = "";
  char time[81] = "";
  if (localtime_r(&now, &local)) {
    // strftime leaves the buffer's contents undefined when it returns 0, so the text is emptied
    // again.
    if (std::strftime(date, sizeof date, "%Y/%m/%d", &local) == 0) date[0] = '\0';
    if (std::strftime(time, sizeof time, " %H:%M:%S", &local) == 0) time[0] = '\0';
  }
  return std::string(date) + time;
}

// Gives system and user time in 100 ns ticks: 2 s and 500000 us become 20000000 + 5000000 =
// 25000000. RUSAGE_SELF covers all threads of the process but not its children. The outputs are
// untouched on failure.
bool process_times(std::uint64_t &kernel, std::uint64_t &user) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  auto ticks = [](const timeval &tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 10000000u + static_cast<std::uint64_t>(tv.tv_usec) * 10u;
  };
  kernel = ticks(usage.ru_stime);
  user = ticks(usage.ru_utime);
  return true;
}

void timer_init(Timer &t) { t = Timer{}; }

// Starting a running timer only zeroes the incremental time. The snapshot is not moved, so the
// total loses nothing.
void timer_start(Timer &t) {
  if (t.running) {
    t.incremental = 0.0;
    return;
  }
  t.running = 1;
  snapshot(t);
}

// The incremental time survives a stop and is handed out by the next timer_mark; a repeated stop
// adds nothing.
void timer_stop(Timer &t) {
  if (!t.running) return;
  accumulate(t);
  t.running = 0;
}

// Returns the time since the previous mark and the total, and works on a running or stopped timer.
// Marks at 2 s and 5 s of CPU time give 2 and 2, then 3 and 5.
void timer_mark(Timer &t, double &incremental, double &total) {
  if (t.running) accumulate(t);
  incremental = t.incremental;
  total = t.total;
  t.incremental = 0.0;
}

// Reading the total goes through timer_mark, so it also resets the incremental time.
double timer_total(Timer &t) {
  double incremental = 0.0, total = 0.0;
  timer_mark(t, incremental, total);
  return total;
}

// A second call starts afresh, with a new start time and a zeroed timer.
void start_clock() {
  RunState &s = state();
  s.start_time = current_time();
  s.run_timer.emplace();
  timer_init(*s.run_timer);
  timer_start(*s.run_timer);
}

std::string start_time() { return state().start_time.value_or(""); }

void stop_clock() {
  RunState &s = state();
  std::string now = current_time();
  double incremental = 0.0, total = 0.0;
  if (s.run_timer) timer_mark(*s.run_timer, incremental, total);
  lognote_str(
      sformat("Starting time                                            : %s\n"
              "Closing time                                             : %s",
              start_time().c_str(), now.c_str()));
  logout_str(sformat("Total CPU time [seconds]                                 : %10.2f", total));
  // Cleared last, since the report above still reads the start time.
  s.start_time.reset();
  s.run_timer.reset();
}

// Each call uses up the incremental time, so the next one reports only what was spent in between.
void time_mark() {
  RunState &s = state();
  double incremental = 0.0, total = 0.0;
  if (s.run_timer) timer_mark(*s.run_timer, incremental, total);
  logout_str(sformat("time_mark___> Total, incremental CPU time [sec]: %10.2f %10.2f\n", total, incremental));
  logout_str(
      sformat("time_mark___> Starting, current date and time  : %s  %s", start_time().c_str(), current_time().c_str()));
}

// All three numbers are needed; if one is missing the result is "unknown". The full text ends with
// its own newline, so header_text shows a blank line after it.
std::string processor_description(std::string_view cpuinfo) {
  auto family = cpuinfo_int(cpuinfo, "cpu family");
  auto model = cpuinfo_int(cpuinfo, "model");
  auto stepping = cpuinfo_int(cpuinfo, "stepping");
  if (!family || !model || !stepping) return "unknown";
  return sformat("x86 Family %d Model %d Stepping %d\n", *family, *model, *stepping);
}

std::string system_description() {
  std::string os = "unknown";
  utsname u{};
  if (uname(&u) == 0) os = std::string(u.sysname) + " " + u.release;

  std::string host = "unknown";
  char name[256] = "";
  // The last byte of the zeroed buffer is withheld from gethostname, so the name stays terminated
  // even if it is cut short.
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    host = name;
    if (host.size() > kMaxHostName) host.resize(kMaxHostName);
  }

  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // This goes by the processors online now, not by how the kernel was built; a failed sysconf
  // returns -1 and reads as "uni".
  const char *kernel = processors >= 2 ? "SMP" : "uni";

  std::string processor = "unknown";
  if (std::string cpuinfo; read_small_file("/proc/cpuinfo", cpuinfo)) processor = processor_description(cpuinfo);
  return sformat("%s, %s, %s, %s", os.c_str(), host.c_str(), kernel, processor.c_str());
}

// Call start_clock first, or the job starting time comes out empty. The text is only built here;
// the header_written flag is neither read nor set.
std::string header_text() {
  std::string h;
  h += "\n";
  h += std::string(25, ' ') + long_version() + "\n";
  h += "\n";
  h += std::string(5, ' ') + "PROTEIN STRUCTURE MODELLING BY SATISFACTION OF SPATIAL RESTRAINTS\n";
  h += "\n\n";
  h += centred("Copyright(c) 2019 The Korvanel Developers") + "\n";
  h += centred("All Rights Reserved") + "\n";
  h += centred("Written by the Korvanel development team") + "\n";
  h += centred("Korvanel Project, Laboratory of Structural Modelling") + "\n";
  h += "\n\n";
  h += sformat("Kind, OS, HostName, Kernel, Processor: %d, %s\n", 4, system_description().c_str());
  h += sformat("Date and time of compilation         : %s\n", build_date());
  h += sformat("KORVANEL executable type             : %s\n", kExeType);
  h += sformat("Job starting time (YY/MM/DD HH:MM:SS): %s\n", start_time().c_str());
  return h;
}

int header_written() { return state().header_written; }
void header_written_set(int flag) { state().header_written = flag; }

void jobname_set(const char *name) {
  RunState &s = state();
  // The copy is made before the old name is freed, so passing the pointer that jobname() returned
  // works.
  char *copy = name ? glib_strdup(name) : nullptr;
  g_free(s.jobname);
  s.jobname = copy;
}

// The pointer belongs to the run record and is valid until the next jobname_set.
const char *jobname() { return state().jobname; }
const char *jobname_or_stdin() { return state().jobname ? state().jobname : "(stdin)"; }

}  // namespace kvl
