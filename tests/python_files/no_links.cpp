// A folder without hard links, as vfat and many SMB mounts are, for a child
// process (LD_PRELOAD): link() and linkat() fail with EPERM.
#include <cerrno>

extern "C" __attribute__((visibility("default"))) int link(const char *, const char *) {
  errno = EPERM;
  return -1;
}

extern "C" __attribute__((visibility("default"))) int linkat(int, const char *, int, const char *, int) {
  errno = EPERM;
  return -1;
}
