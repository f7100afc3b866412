#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/output_file.h"

namespace kvl {

namespace {

constexpr const char *kRoutine = "kvl_system";

struct ChildSetup {
  int out_fd;
  int64_t file_limit;
};

// Runs in the child just before exec: its standard output becomes out_fd,
// and a file limit makes a write past it fail (EFBIG) instead of ending
// the program by SIGXFSZ.
void child_setup(gpointer data) {
  const auto *setup = static_cast<const ChildSetup *>(data);
  if (setup->out_fd >= 0 && setup->out_fd != STDOUT_FILENO) dup2(setup->out_fd, STDOUT_FILENO);
  if (setup->file_limit < 0) return;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(setup->file_limit)) {
    limit.rlim_cur = static_cast<rlim_t>(setup->file_limit);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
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

namespace {

// The argument vector of a program for spawning (pointers into argv).
std::vector<char *> spawn_args(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const auto &word : argv) args.push_back(const_cast<char *>(word.c_str()));
  args.push_back(nullptr);
  return args;
}

// A program's error output goes on to the library's own; its last line
// names the cause of a failure.
std::string last_words(std::string_view all) {
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.remove_suffix(1);
  if (!all.empty()) std::fprintf(stderr, "%s\n", std::string(all).c_str());
  return std::string(all.substr(all.rfind('\n') == std::string_view::npos ? 0 : all.rfind('\n') + 1).substr(0, 300));
}

// The status of a program that ended with wait_status, a failure reported.
int program_end(const std::string &text, gint wait_status, std::string said) {
  int code = 0;
  if (WIFEXITED(wait_status))
    code = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    code = 128 + WTERMSIG(wait_status);
  if (WIFSIGNALED(wait_status) && said.empty()) said = g_strsignal(WTERMSIG(wait_status));
  if (code != 0) {
    if (said.empty())
      report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", code, text.c_str());
    else
      report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s (%s)", code, text.c_str(),
                    said.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int run_program(const std::vector<std::string> &argv, int out_fd, int64_t file_limit) {
  std::string text = command_text(argv);
  if (argv.empty()) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", EINVAL, text.c_str());
    return 1;
  }
  std::vector<char *> args = spawn_args(argv);

  std::fflush(stdout);
  GError *err = nullptr;
  gint wait_status = 0;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
  gchar *errors = nullptr;
  ChildSetup setup{out_fd, file_limit};
  const bool set_up = out_fd >= 0 || file_limit >= 0;
  gboolean started = g_spawn_sync(nullptr, args.data(), nullptr, flags, set_up ? child_setup : nullptr, &setup, nullptr,
                                  &errors, &wait_status, &err);
  std::string said;
  if (errors) {
    said = last_words(errors);
    g_free(errors);
  }
  if (!started) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", spawn_errno(err), text.c_str());
    if (err) g_error_free(err);
    return 1;
  }
  return program_end(text, wait_status, said);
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

  if (out.empty()) return run_program(argv, -1);
  OutputFile file;
  if (output_open(out, out, kRoutine, file) != 0) return 1;
  if (run_program(argv, file.fd) != 0) {
    output_discard(file);
    return 1;
  }
  return output_commit(file, out, kRoutine);
}

}  // namespace kvl
