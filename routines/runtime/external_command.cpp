#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/output_file.h"

namespace kvl {

namespace {

constexpr const char *kRoutine = "kvl_system";

// A descriptor of `fd` numbered above the standard ones (closed on exec),
// so that the child's own 1 and 2 never overwrite it; -1 when none can be
// made.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

struct GStrvDeleter {
  void operator()(gchar **v) const { g_strfreev(v); }
};

// The program's path as g_find_program_in_path finds it (a name with a
// slash as given, made absolute; otherwise the first executable file of that
// name in $PATH, an empty entry being the current folder), made with the
// library's allocator; empty when there is none.
std::string program_in_path(const std::string &name) {
  auto runnable = [](const std::string &path) {
    struct stat st;
    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  };
  auto absolute = [](const std::string &path) { return path.front() == '/' ? path : current_dir() + "/" + path; };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return runnable(name) ? absolute(name) : std::string();
  const char *env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin:.";
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string candidate = end == start ? name : path.substr(start, end - start) + "/" + name;
    if (runnable(candidate)) return absolute(candidate);
    start = end + 1;
  }
  return {};
}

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

// Starts the program at `path` (posix_spawn), its standard output on
// `out` (kept when -1) and its error output on `err`, SIGXFSZ blocked when
// `no_sigxfsz`. 0 with `pid` set, or the error number.
int spawn(const std::string &path, char *const *argv, int out, int err, bool no_sigxfsz, pid_t &pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (const int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
  if (const int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  // (the program's caught signals go back to their defaults at exec)
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  if (no_sigxfsz) sigaddset(&mask, SIGXFSZ);
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &mask);
  if (e == 0 && out >= 0) e = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // The caller's other descriptors do not reach the program.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (e == 0) {
    std::fflush(stdout);
    e = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    if (e != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

}  // namespace

int run_program(const std::vector<std::string> &argv, int out_fd, int64_t file_limit) {
  std::string text = command_text(argv);
  if (argv.empty()) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", EINVAL, text.c_str());
    return 1;
  }
  const std::string path = program_in_path(argv[0]);
  if (path.empty()) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", ENOENT, text.c_str());
    return 1;
  }
  std::vector<char *> args = spawn_args(argv);

  // The program's error output comes back through a pipe. posix_spawn
  // starts it from a clone that shares this process's memory until the
  // program replaces it (nothing of a large process is copied): every
  // caught signal is back to its default there, the caller's signal mask is
  // kept, and the caller's descriptors above 2 are closed.
  int errors[2] = {-1, -1};
  int start_error = 0;
  if (pipe2(errors, O_CLOEXEC) != 0) start_error = errno;
  if (start_error == 0) {
    errors[0] = above_standard(errors[0]);
    errors[1] = above_standard(errors[1]);
  }
  const int out = out_fd >= 0 ? fcntl(out_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
  pid_t pid = -1;
  if (start_error == 0 && (errors[0] < 0 || errors[1] < 0 || (out_fd >= 0 && out < 0)))
    start_error = errno != 0 ? errno : EMFILE;
  if (start_error == 0) start_error = spawn(path, args.data(), out, errors[1], file_limit >= 0, pid);
  // A file limit makes a write past it fail (EFBIG; SIGXFSZ is blocked in
  // the program) instead of ending the program. It is set as the program
  // starts (posix_spawn has no step for limits), and a file found past it
  // at the end fails the run all the same.
  if (pid > 0 && file_limit >= 0) {
    struct rlimit limit {};
    int set = prlimit(pid, RLIMIT_FSIZE, nullptr, &limit);
    if (set == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(file_limit))) {
      limit.rlim_cur = static_cast<rlim_t>(file_limit);
      set = prlimit(pid, RLIMIT_FSIZE, &limit, nullptr);
    }
    if (set != 0) {
      start_error = errno;
      kill(pid, SIGKILL);
    }
  }
  if (out >= 0) close(out);
  if (errors[1] >= 0) close(errors[1]);

  std::string said;
  bool out_of_memory = false;
  if (errors[0] >= 0) {
    if (pid > 0) {
      // The whole error output is read, kept or (short of memory) dropped,
      // so that the program ends as it would and is waited for below.
      char chunk[4096];
      const auto read_chunk = [&] {
        ssize_t n;
        while ((n = read(errors[0], chunk, sizeof chunk)) < 0 && errno == EINTR) {}
        return n;
      };
      try {
        std::string all;
        for (ssize_t n; (n = read_chunk()) > 0;) all.append(chunk, static_cast<size_t>(n));
        said = last_words(all);
      } catch (const std::bad_alloc &) {
        out_of_memory = true;
        while (read_chunk() > 0) {}
      }
    }
    close(errors[0]);
  }
  int wait_status = 0;
  if (pid > 0)
    while (waitpid(pid, &wait_status, 0) < 0) {
      // A status that cannot be had (SIGCHLD ignored) is no success.
      if (errno != EINTR) {
        if (start_error == 0) start_error = errno;
        break;
      }
    }
  if (start_error == 0 && pid > 0 && file_limit >= 0 && out_fd >= 0) {
    struct stat st;
    if (fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > file_limit) {
      (void)ftruncate(out_fd, file_limit);
      start_error = EFBIG;
    }
  }
  if (start_error != 0) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", start_error, text.c_str());
    return 1;
  }
  if (out_of_memory) {
    report_errorf(kRoutine, MemoryError, "Out of memory while reading the error output of: %s", text.c_str());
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
