#include "runtime/os_paths.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "runtime/log.h"

namespace kvl {

int check_path_encoding(std::string_view path) {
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

}  // namespace kvl
