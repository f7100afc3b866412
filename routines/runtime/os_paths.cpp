/*
 * Checks and splits path names and asks the system about files and folders. Joining and splitting
 * work on the text alone, without touching the disk; the system queries turn a failure into a
 * status, an empty string or a fallback folder. Only the encoding check and the removal report
 * errors, and the functions share no state.
 */
#include "runtime/os_paths.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/log.h"

namespace kvl {

int check_path_encoding(std::string_view path) {
  // The length is passed because a view need not end in a NUL; a NUL inside the path makes it
  // invalid.
  if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return 0;
  std::string p(path);
  report_errorf("check_path_encoding", UnicodeError, "Path is not a valid UTF8 string: %s", p.c_str());
  return 1;
}

bool path_exists(const std::string &path) {
  GStatBuf st;
  return g_stat(path.c_str(), &st) == 0;
}

int remove_path(const std::string &path, std::string_view shown, std::string_view routine) {
  if (g_remove(path.c_str()) == 0) return 0;
  // Saved at once, since the calls below may change errno.
  int err = errno;
  std::string s(shown);
  report_errorf(routine, KorvanelError, "Cannot delete file %s: %s", s.c_str(), g_strerror(err));
  return 1;
}

std::string join_dir(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string dir_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  size_t end = slash;
  while (end > 0 && path[end] == '/') --end;
  // For "a//b" end stops at 0 and gives "a"; for "/b" the slash itself is kept.
  return std::string(path.substr(0, end + 1));
}

std::string base_name(std::string_view path) {
  if (path.empty()) return ".";
  size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return "/";
  const size_t slash = path.rfind('/', last);
  const size_t first = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(first, last + 1 - first));
}

std::string current_dir() {
  const char *pwd = std::getenv("PWD");
  struct stat named {
  }, here{};
  // PWD may be stale, so it must match "." in device and inode.
  if (pwd && pwd[0] == '/' && stat(pwd, &named) == 0 && stat(".", &here) == 0 && named.st_dev == here.st_dev &&
      named.st_ino == here.st_ino)
    return pwd;
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.data()));
      return buffer;
    }
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

std::string read_link(const std::string &path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long target without an error, so a full buffer may be incomplete and is
    // retried at twice the size.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string temp_dir() {
  if (const char *dir = std::getenv("TMPDIR"); dir && *dir) return dir;
  return "/tmp";
}

bool read_small_file(const char *path, std::string &text) {
  text.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[4096];
  bool ok = true;
  try {
    for (;;) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      text.append(block, static_cast<size_t>(n));
    }
  } catch (...) {
    // append can run out of memory; the descriptor is closed before the exception goes on.
    close(fd);
    throw;
  }
  close(fd);
  return ok;
}

}  // namespace kvl
