// A file system without POSIX access lists, for a child process
// (LD_PRELOAD): setting one fails with EOPNOTSUPP; other attributes are set
// as the system sets them.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

bool access_list(const char *name) { return std::strncmp(name, "system.posix_acl_", 17) == 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsetxattr(int fd, const char *name, const void *value,
                                                                size_t size, int flags) {
  if (access_list(name)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

extern "C" __attribute__((visibility("default"))) int setxattr(const char *path, const char *name, const void *value,
                                                               size_t size, int flags) {
  if (access_list(name)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_setxattr, path, name, value, size, flags));
}
