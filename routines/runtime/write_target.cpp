#include "runtime/write_target.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "runtime/compressed_files.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"

namespace kvl {

std::string dirname_of(const std::string &path) { return dir_name(path); }

namespace {

std::string absolute(const std::string &path) {
  if (g_path_is_absolute(path.c_str())) return path;
  std::string out = current_dir();
  out.push_back('/');
  out.append(path);
  return out;
}

// True for a folder writable by all with the sticky bit, where the system
// follows a link (and opens a pipe with O_CREAT) only for its owner or the
// folder's owner; `owner` is then the folder's owner.
bool shared_sticky(const std::string &folder, uid_t &owner) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  owner = st.st_uid;
  return (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// True when the object of `st` in `folder` belongs to another account than
// the writer's and the shared sticky folder's.
bool stranger_in_shared(const std::string &folder, const struct stat &st) {
  uid_t owner = 0;
  return shared_sticky(folder, owner) && st.st_uid != geteuid() && st.st_uid != owner;
}

int refuse(std::string_view routine, std::string_view shown, int err, const char *why) {
  const std::string s(shown);
  if (why) report_warningf(routine, "%s: %s", why, s.c_str());
  report_errorf(routine, IOError, "Cannot open file %s: %s", s.c_str(), g_strerror(err));
  return 1;
}

}  // namespace

bool compressed_name(std::string_view path) {
  for (const char *ext : kCompressionExtensions) {
    const std::string_view e(ext);
    if (e.size() < path.size() && path.ends_with(e)) return true;
  }
  return false;
}

int resolve_write_target(const std::string &expanded, std::string_view shown, std::string_view routine,
                         WriteTarget &out) {
  out = WriteTarget{};
  // The components still to walk, last first.
  std::vector<std::string> parts;
  auto push_parts = [&parts](std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> items;
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find('/', start), text.size());
      if (end > start) items.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) parts.push_back(*it);
  };
  push_parts(absolute(expanded));
  std::string resolved(1, '/');
  int links = 0;
  bool linked = false;
  // What the walk last saw at `resolved` (lstat: 0, or its errno), so that
  // the end does not look again.
  struct stat seen {};
  int seen_error = 0;
  bool seen_valid = false;
  while (!parts.empty()) {
    const std::string name = parts.back();
    parts.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      resolved = dirname_of(resolved);
      seen_valid = false;
      continue;
    }
    if (resolved == "/proc" || resolved.starts_with("/proc/")) {
      // The process's own files (/dev/stdout leads to /proc/self/fd/1):
      // their links name open files, not paths; they are written as they are.
      out.path = expanded;
      out.in_place = true;
      return 0;
    }
    std::string candidate = resolved;
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    struct stat st;
    const int looked = lstat(candidate.c_str(), &st);
    if (looked != 0 || !S_ISLNK(st.st_mode)) {
      resolved = candidate;
      seen = st;
      seen_error = looked == 0 ? 0 : errno;
      seen_valid = true;
      continue;
    }
    seen_valid = false;
    if (++links > 40) return refuse(routine, shown, ELOOP, nullptr);
    if (stranger_in_shared(resolved, st))
      return refuse(routine, shown, EACCES,
                    "Refusing to follow a symbolic link of another account in a shared sticky folder");
    linked = true;
    const std::string content = read_link(candidate);
    if (g_path_is_absolute(content.c_str())) resolved.assign(1, '/');
    push_parts(content);
  }
  struct stat st = seen;
  int error = seen_error;
  if (!seen_valid) error = lstat(resolved.c_str(), &st) == 0 ? 0 : errno;
  out.missing = error == ENOENT;
  if (error == 0 && !S_ISREG(st.st_mode)) {
    if (!S_ISDIR(st.st_mode) && stranger_in_shared(dirname_of(resolved), st))
      return refuse(routine, shown, EACCES,
                    "Refusing to write to a pipe or device of another account in a shared sticky folder");
    out.path = resolved;
    out.in_place = true;
    return 0;
  }
  // The file a link leads to is replaced only when the link could be
  // opened for writing: a rename would not meet the checks open() makes.
  if (linked && access(resolved.c_str(), F_OK) == 0) {
    const int fd = open(expanded.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(routine, shown, errno, nullptr);
    close(fd);
  }
  out.path = resolved;
  return 0;
}

const char *shared_regular_refusal(const std::string &path, const struct stat &st) {
  uid_t owner = 0;
  if (!S_ISREG(st.st_mode) || !shared_sticky(dirname_of(path), owner)) return nullptr;
  if (st.st_uid != geteuid() && st.st_uid != owner) return "it belongs to another account in a shared sticky folder";
  if (st.st_nlink > 1) return "it has more than one name (a hard link) in a shared sticky folder";
  return nullptr;
}

bool sticky_keeps(const std::string &path) {
  struct stat folder, file;
  if (stat(dirname_of(path).c_str(), &folder) != 0 || lstat(path.c_str(), &file) != 0) return false;
  const uid_t self = geteuid();
  return (folder.st_mode & S_ISVTX) != 0 && self != 0 && file.st_uid != self && folder.st_uid != self;
}

int open_in_place(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace kvl
