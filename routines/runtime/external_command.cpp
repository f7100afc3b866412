#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/output_file.h"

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

int run_program(const std::vector<std::string> &argv, int out_fd) {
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
  gboolean started = g_spawn_sync(nullptr, args.data(), nullptr, flags, out_fd >= 0 ? redirect_stdout : nullptr,
                                  GINT_TO_POINTER(out_fd), nullptr, &errors, &wait_status, &err);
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

int run_program_into(const std::vector<std::string> &argv, const std::function<int(std::string_view)> &take) {
  std::string text = command_text(argv);
  if (argv.empty()) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", EINVAL, text.c_str());
    return 1;
  }
  std::vector<char *> args = spawn_args(argv);
  std::fflush(stdout);
  GError *err = nullptr;
  GPid pid = 0;
  gint out = -1, errors = -1;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid, nullptr, &out, &errors,
                                &err)) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", spawn_errno(err), text.c_str());
    if (err) g_error_free(err);
    return 1;
  }
  // Larger pieces where the system allows.
  (void)fcntl(out, F_SETPIPE_SZ, 1 << 20);
  constexpr size_t kKeptWords = 65536;  // the end of the error output
  std::string words;
  std::vector<char> buffer(size_t{1} << 20);
  std::array<pollfd, 2> ends{{{out, POLLIN, 0}, {errors, POLLIN, 0}}};
  int stopped = 0;
  int lost = 0;  // a failed look at or read of the pipes: the error number
  for (int left = 2; left > 0 && stopped == 0 && lost == 0;) {
    if (poll(ends.data(), ends.size(), -1) < 0) {
      if (errno != EINTR) lost = errno;
      continue;
    }
    for (size_t e = 0; e < ends.size() && stopped == 0 && lost == 0; ++e) {
      if (ends[e].fd < 0 || ends[e].revents == 0) continue;
      const ssize_t n = read(ends[e].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        lost = errno;
      } else if (n == 0) {
        close(ends[e].fd);
        ends[e].fd = -1;
        --left;
      } else if (e == 0) {
        stopped = take(std::string_view(buffer.data(), static_cast<size_t>(n)));
      } else {
        words.append(buffer.data(), static_cast<size_t>(n));
        if (words.size() > 2 * kKeptWords) words.erase(0, words.size() - kKeptWords);
      }
    }
  }
  if (stopped != 0 || lost != 0) kill(pid, SIGKILL);
  for (const pollfd &end : ends)
    if (end.fd >= 0) close(end.fd);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {}
  g_spawn_close_pid(pid);
  const std::string said = last_words(words);
  if (stopped != 0) return stopped;
  if (lost != 0) {
    report_errorf(kRoutine, IOError, "Could not read the output of the system command %s: %s", text.c_str(),
                  g_strerror(lost));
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
