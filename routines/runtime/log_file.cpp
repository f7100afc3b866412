#include "runtime/log_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/log.h"
#include "runtime/write_target.h"

namespace kvl {

namespace {

// What a file that is no log is, for the refusal.
const char *kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

int refuse(std::string_view routine, const std::string &path, mode_t mode) {
  if (S_ISDIR(mode))
    report_errorf(routine, IOError, "Cannot open logfile %s: %s", path.c_str(), g_strerror(EISDIR));
  else
    report_errorf(routine, IOError, "Cannot open logfile %s: it is %s, not a regular file", path.c_str(),
                  kind_of(mode));
  return -1;
}

}  // namespace

int open_log_file(const std::string &path, std::string_view routine) {
  WriteTarget target;
  if (resolve_write_target(path, path, routine, target) != 0) return -1;
  // A pipe or device is never opened (an open alone may act on a device).
  struct stat st;
  if (target.in_place && stat(target.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return refuse(routine, path, st.st_mode);
  const int fd = open(target.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_errorf(routine, IOError, "Cannot open logfile %s: %s", path.c_str(), g_strerror(errno));
    return -1;
  }
  // What was opened is looked at, not the name: it may have changed since.
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    report_errorf(routine, IOError, "Cannot open logfile %s: %s", path.c_str(), g_strerror(err));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(routine, path, st.st_mode);
  }
  if (const char *why = shared_regular_refusal(target.path, st)) {
    close(fd);
    report_errorf(routine, IOError, "Cannot open logfile %s: %s", path.c_str(), why);
    return -1;
  }
  if (const int flags = fcntl(fd, F_GETFL); flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace kvl
