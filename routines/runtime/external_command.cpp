#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "runtime/log.h"

namespace kvl {

namespace {

constexpr const char *kRoutine = "kvl_system";

// Runs in the child just before exec: its standard output becomes out_fd.
void redirect_stdout(gpointer data) {
  int fd = GPOINTER_TO_INT(data);
  if (fd >= 0 && fd != STDOUT_FILENO) dup2(fd, STDOUT_FILENO);
}

// A system error number for a start failure, for the report.
int spawn_errno(const GError *err) {
  if (!err || err->domain != G_SPAWN_ERROR) return EINVAL;
  switch (err->code) {
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    default: return EINVAL;
  }
}

struct GStrvDeleter {
  void operator()(gchar **v) const { g_strfreev(v); }
};

}  // namespace

std::string command_text(const std::vector<std::string> &argv) {
  std::string text;
  for (const auto &word : argv) {
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  return text;
}

int run_program(const std::vector<std::string> &argv, int out_fd) {
  std::string text = command_text(argv);
  if (argv.empty()) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", EINVAL, text.c_str());
    return 1;
  }
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const auto &word : argv) args.push_back(const_cast<char *>(word.c_str()));
  args.push_back(nullptr);

  std::fflush(stdout);
  GError *err = nullptr;
  gint wait_status = 0;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
  gboolean started = g_spawn_sync(nullptr, args.data(), nullptr, flags, out_fd >= 0 ? redirect_stdout : nullptr,
                                  GINT_TO_POINTER(out_fd), nullptr, nullptr, &wait_status, &err);
  if (!started) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", spawn_errno(err),
                  text.c_str());
    if (err) g_error_free(err);
    return 1;
  }
  int code = 0;
  if (WIFEXITED(wait_status))
    code = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    code = 128 + WTERMSIG(wait_status);
  if (code != 0) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", code, text.c_str());
    return 1;
  }
  return 0;
}

int system_command(std::string_view command_line, std::string_view output_path) {
  std::string line(command_line);
  std::string out(output_path);
  gint argc = 0;
  gchar **parsed = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &parsed, nullptr)) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", EINVAL, line.c_str());
    return 1;
  }
  std::unique_ptr<gchar *, GStrvDeleter> owner(parsed);
  std::vector<std::string> argv(parsed, parsed + argc);

  int fd = -1;
  if (!out.empty()) {
    fd = g_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      report_errorf(kRoutine, KorvanelError, "Could not create file %s: %d", out.c_str(), errno);
      return 1;
    }
  }
  int status = run_program(argv, fd);
  if (fd >= 0) {
    if (close(fd) != 0 && status == 0) {
      report_errorf(kRoutine, KorvanelError, "Could not create file %s: %d", out.c_str(), errno);
      status = 1;
    }
    if (status != 0) g_remove(out.c_str());
  }
  return status;
}

}  // namespace kvl
