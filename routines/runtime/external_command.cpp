#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <pthread.h>
#include <signal.h>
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

// What the program's process does between vfork and exec. It shares the
// caller's memory and runs on the caller's stack until the exec, with every
// signal blocked: only calls that are safe after a fork, and nothing
// written but the report of a failed step.
struct StartStep {
  const char *path;
  char *const *argv;
  int out;               // the program's standard output; -1: kept
  int err;               // its error output
  int report;            // the write end of the pipe that takes a failed step's errno
  const sigset_t *mask;  // its signal mask
  rlim_t file_limit;     // RLIM_INFINITY: none
};

[[noreturn]] void start_failed(const StartStep &s) {
  const int err = errno;
  while (write(s.report, &err, sizeof err) < 0 && errno == EINTR) {}
  _exit(127);
}

// Closes the descriptors from `first` to `last` (inclusive).
int close_from(unsigned first, unsigned last) {
  if (first > last) return 0;
  if (close_range(first, last, 0) == 0) return 0;
  // (a kernel without close_range, or a filter that refuses it, as
  // container filters older than the call do: each descriptor below the
  // limit)
  struct rlimit open_files {};
  if (getrlimit(RLIMIT_NOFILE, &open_files) != 0) return -1;
  const rlim_t end = open_files.rlim_cur == RLIM_INFINITY ? 65536 : open_files.rlim_cur;
  for (rlim_t fd = first; fd < end && fd <= last; ++fd) close(static_cast<int>(fd));
  return 0;
}

[[noreturn]] void start_program(const StartStep &s) {
  // No handler of the caller runs here (the registry's would remove the
  // caller's partial files): every caught signal goes back to its default
  // before any is unblocked.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)
      sigaction(sig, &by_default, nullptr);
  }
  // The limit holds from the program's first instruction.
  // The hard limit too: the program cannot raise it.
  if (s.file_limit != RLIM_INFINITY) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) start_failed(s);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > s.file_limit) limit.rlim_max = s.file_limit;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) start_failed(s);
  }
  if (s.out >= 0 && dup2(s.out, STDOUT_FILENO) < 0) start_failed(s);
  if (dup2(s.err, STDERR_FILENO) < 0) start_failed(s);
  // The caller's other descriptors do not reach the program (the report's
  // goes at the exec).
  const unsigned report = static_cast<unsigned>(s.report);
  if (close_from(STDERR_FILENO + 1, report - 1) != 0 || close_from(report + 1, ~0U) != 0) start_failed(s);
  if (sigprocmask(SIG_SETMASK, s.mask, nullptr) != 0) start_failed(s);
  execve(s.path, s.argv, environ);
  start_failed(s);
}

// Starts the program at `path`, its standard output on `out` (kept when
// -1) and its error output on `err`, under a limit on the size of the files
// it writes (`file_limit` bytes; -1: none) with SIGXFSZ blocked. 0 with
// `pid` set, or the error number of the step that failed.
int spawn(const std::string &path, char *const *argv, int out, int err, int64_t file_limit, pid_t &pid) {
  pid = -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  report[0] = above_standard(report[0]);
  report[1] = above_standard(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int e = errno;
    if (report[0] >= 0) close(report[0]);
    if (report[1] >= 0) close(report[1]);
    return e;
  }
  sigset_t all, caller;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &caller);
  sigset_t mask = caller;
  if (file_limit >= 0) sigaddset(&mask, SIGXFSZ);
  const StartStep step{path.c_str(),
                       argv,
                       out,
                       err,
                       report[1],
                       &mask,
                       file_limit >= 0 ? static_cast<rlim_t>(file_limit) : RLIM_INFINITY};
  std::fflush(stdout);
  const pid_t started = vfork();
  if (started == 0) start_program(step);
  int e = started < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
  close(report[1]);
  if (started > 0) {
    // Nothing to read once the program runs (the exec closed the pipe).
    int failed = 0;
    ssize_t n;
    while ((n = read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {}
    if (n == static_cast<ssize_t>(sizeof failed)) {
      int ended;
      while (waitpid(started, &ended, 0) < 0 && errno == EINTR) {}
      e = failed != 0 ? failed : ECHILD;
    } else {
      pid = started;
    }
  }
  close(report[0]);
  return e;
}

}  // namespace

int run_program(const std::vector<std::string> &argv, int out_fd, int64_t file_limit) {
  std::string text = command_text(argv);
  if (argv.empty()) {
    report_errorf(kRoutine, KorvanelError, "Could not start a program: the command line is empty (%s)",
                  g_strerror(EINVAL));
    return 1;
  }
  const std::string path = program_in_path(argv[0]);
  if (path.empty()) {
    report_errorf(kRoutine, KorvanelError, "Could not start the program of: %s (%s)", text.c_str(), g_strerror(ENOENT));
    return 1;
  }
  std::vector<char *> args = spawn_args(argv);

  // The program's error output comes back through a pipe. It starts, as
  // posix_spawn starts a program, from a vfork: the new process shares this
  // process's memory until the program replaces it, so nothing of a large
  // process is copied and no fork handler runs (ThreadSanitizer, which
  // turns a vfork into a fork, follows it, and the registry's fork handlers
  // then do their part). posix_spawn has no step for the file-size limit,
  // which must hold before the program's first instruction. Every caught
  // signal is back to its default there, the caller's signal mask is kept,
  // and the caller's descriptors above 2 are closed.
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
  // A file limit makes a write past it fail (EFBIG; SIGXFSZ is blocked in
  // the program) instead of ending the program. It is set in the program's
  // process before the exec, and a file found past it at the end fails the
  // run all the same.
  if (start_error == 0) start_error = spawn(path, args.data(), out, errors[1], file_limit, pid);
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
  if (start_error != 0) {
    // (never a status: the program did not run)
    report_errorf(kRoutine, KorvanelError, "Could not start the program of: %s (%s)", text.c_str(),
                  g_strerror(start_error));
    return 1;
  }
  int wait_status = 0;
  int wait_error = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    // A status that cannot be had (SIGCHLD ignored) is no success.
    if (errno != EINTR) {
      wait_error = errno;
      break;
    }
  }
  if (wait_error != 0) {
    report_errorf(kRoutine, KorvanelError, "Could not learn how the program of: %s ended (%s)", text.c_str(),
                  g_strerror(wait_error));
    return 1;
  }
  if (file_limit >= 0 && out_fd >= 0) {
    struct stat st;
    if (fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > file_limit) {
      (void)ftruncate(out_fd, file_limit);
      report_errorf(kRoutine, KorvanelError, "The program of: %s wrote past its limit of %lld bytes (%s)", text.c_str(),
                    static_cast<long long>(file_limit), g_strerror(EFBIG));
      return 1;
    }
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
    report_errorf(kRoutine, KorvanelError, "Could not start the program of: %s (not a command line: %s)", line.c_str(),
                  g_strerror(EINVAL));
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
