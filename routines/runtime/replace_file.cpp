/*
 * Replaces a file by renaming a finished temporary onto it. begin creates the temporary and keeps
 * only its name, then commit renames it or discard deletes it; a non-empty temp_ marks a
 * replacement in progress.
 */
#include "runtime/replace_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/log.h"

namespace kvl {

// lstat does not follow links, so a symbolic link is refused: a rename would replace the link
// itself, not the file it points to.
bool replaceable_target(const std::string &target) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

int replacement_file::begin(std::string_view target, std::string_view routine) {
  // A second begin drops the temporary of an uncommitted first one.
  discard();
  const std::string t(target);
  gchar *dir = g_path_get_dirname(t.c_str());
  gchar *base = g_path_get_basename(t.c_str());
  // The temporary shares the target's folder because rename cannot cross file systems.
  std::string tmpl = std::string(dir) + G_DIR_SEPARATOR_S + "." + base + ".XXXXXX";
  g_free(dir);
  g_free(base);
  const int fd = g_mkstemp_full(tmpl.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (!routine.empty()) report_errorf(routine, IOError, "Cannot open file %s: %s", t.c_str(), g_strerror(err));
    return 1;
  }
  // A new file is made with the usual permissions; a replaced one keeps its own.
  struct stat old;
  if (stat(t.c_str(), &old) == 0) (void)fchmod(fd, old.st_mode & 07777);
  close(fd);
  target_ = t;
  temp_ = tmpl;
  return 0;
}

int replacement_file::commit(std::string_view routine) {
  if (temp_.empty()) return 1;
  if (g_rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    report_errorf(routine, IOError, "Cannot replace file %s: %s", target_.c_str(), g_strerror(err));
    discard();
    return 1;
  }
  temp_.clear();
  return 0;
}

void replacement_file::discard() {
  if (!temp_.empty()) g_remove(temp_.c_str());
  temp_.clear();
}

}  // namespace kvl
