#include "runtime/output_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "runtime/log.h"
#include "runtime/path_expansion.h"
#include "runtime/write_target.h"

namespace kvl {

namespace {

enum class Level { Full, Batched, Off };

// One open folder of every file system a "batched" output went to, by
// device; flushed and closed at the process's end.
std::mutex g_batch_lock;
std::map<dev_t, int> g_batch;
bool g_at_exit = false;

void flush_at_exit() { flush_batched_outputs(); }

void note_batched(const std::string &target) {
  const std::string dir = dirname_of(target);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return;
  const std::lock_guard<std::mutex> lock(g_batch_lock);
  if (g_batch.count(st.st_dev) != 0) return;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  g_batch.emplace(st.st_dev, fd);
  if (!g_at_exit) g_at_exit = std::atexit(flush_at_exit) == 0;
}

// KORVANEL_FLUSH as read once: a Level, or kUnknown for a value it does
// not take (kept with the value, for the error of each write).
constexpr int kUnknown = -1;
int g_level = kUnknown;
std::once_flag g_read_once;
std::string g_value;

int read_level() {
  std::call_once(g_read_once, [] {
    g_value = getenvf("KORVANEL_FLUSH");
    int level = kUnknown;
    if (g_value.empty() || g_value == "full") {
      level = static_cast<int>(Level::Full);
    } else if (g_value == "batched") {
      level = static_cast<int>(Level::Batched);
    } else if (g_value == "off") {
      level = static_cast<int>(Level::Off);
    }
    g_level = level;
  });
  return g_level;
}

int report_unknown(std::string_view routine) {
  report_errorf(routine, ValueError, "KORVANEL_FLUSH is '%s': it takes full, batched or off", g_value.c_str());
  return 1;
}

}  // namespace

int check_flush_setting(std::string_view routine) { return read_level() == kUnknown ? report_unknown(routine) : 0; }

int flush_step(const std::string &target, std::string_view routine, FlushStep &step, TargetLook *look) {
  step = FlushStep::None;
  const int read = read_level();
  if (read == kUnknown) return report_unknown(routine);
  const auto level = static_cast<Level>(read);
  if (level == Level::Off) return 0;
  if (level == Level::Batched) note_batched(target);
  // A new file has no old content to lose; an error other than a missing
  // file counts as one that is there.
  struct stat st;
  const int error = lstat(target.c_str(), &st) == 0 ? 0 : errno;
  if (look) *look = TargetLook{true, error, st};
  if (error == ENOENT) return 0;
  step = level == Level::Full ? FlushStep::Data : FlushStep::Writeout;
  return 0;
}

int flush_output(int fd, FlushStep step) {
  int done = 0;
  if (step == FlushStep::Data) {
    done = fdatasync(fd);
  } else if (step == FlushStep::Writeout) {
    done = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  if (done == 0 || errno == EINVAL || errno == EROFS || errno == ESPIPE) return 0;
  return errno;
}

void flush_batched_outputs() {
  const std::lock_guard<std::mutex> lock(g_batch_lock);
  for (const auto &[dev, fd] : g_batch) {
    (void)syncfs(fd);
    close(fd);
  }
  g_batch.clear();
}

}  // namespace kvl
