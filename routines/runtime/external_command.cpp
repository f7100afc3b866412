#include "runtime/external_command.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/output_file.h"

namespace kvl {

namespace {

constexpr const char *kRoutine = "kvl_system";

// What the child needs, all made before it starts: it shares the caller's
// memory until it runs the program, so it allocates nothing.
struct Launch {
  const char *path;
  char *const *argv;
  char *const *envp;
  int out_fd;  // its standard output, or -1
  int err_fd;  // its standard error
  int64_t file_limit;
  sigset_t mask;  // its signal mask
  int error;      // why it could not run the program
};

// The kernel's own record of a signal's disposition (x86_64).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// Runs in the child, on a stack of its own, until the program replaces it.
// It makes system calls only, straight to the kernel: no library state
// (the sanitizers' records of handlers included) is changed in the memory
// it shares. The caller's handlers would run on that memory, so every
// caught signal goes back to its default while all are blocked. A file
// limit makes a write past it fail (EFBIG), with SIGXFSZ blocked, instead
// of ending the program.
__attribute__((no_sanitize("address", "thread", "undefined"))) int launch_child(void *data) {
  auto *launch = static_cast<Launch *>(data);
  for (long signum = 1; signum < NSIG; ++signum) {
    KernelSigaction current{};
    if (syscall(SYS_rt_sigaction, signum, nullptr, &current, sizeof current.mask) != 0) continue;
    if (current.handler == SIG_DFL || current.handler == SIG_IGN) continue;
    KernelSigaction fallback{};
    fallback.handler = SIG_DFL;
    syscall(SYS_rt_sigaction, signum, &fallback, nullptr, sizeof fallback.mask);
  }
  long failed = 0;
  if (launch->out_fd >= 0) failed = syscall(SYS_dup2, launch->out_fd, STDOUT_FILENO) < 0;
  if (!failed) failed = syscall(SYS_dup2, launch->err_fd, STDERR_FILENO) < 0;
  if (!failed) {
    // The caller's other descriptors do not reach the program (one by one
    // on a kernel without close_range).
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      struct rlimit open_files {};
      long last = 1024;
      if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY)
        last = static_cast<long>(std::min<rlim_t>(open_files.rlim_cur, 65536));
      for (long fd = 3; fd < last; ++fd) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    }
    if (launch->file_limit >= 0) {
      struct rlimit limit {};
      if (syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, nullptr, &limit) == 0 &&
          (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(launch->file_limit))) {
        limit.rlim_cur = static_cast<rlim_t>(launch->file_limit);
        syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, &limit, nullptr);
      }
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &launch->mask, nullptr, sizeof(uint64_t));
    syscall(SYS_execve, launch->path, launch->argv, launch->envp);
  }
  launch->error = errno;
  syscall(SYS_exit_group, 127);
  return 127;
}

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
  const std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(argv[0].c_str()), g_free);
  if (!found) {
    report_errorf(kRoutine, KorvanelError, "System command failed with code %d: %s", ENOENT, text.c_str());
    return 1;
  }
  const std::string path(found.get());
  std::vector<char *> args = spawn_args(argv);

  // The program's error output comes back through a pipe. It starts from a
  // clone that shares this process's memory until the program replaces it,
  // so nothing of a large process is copied.
  int errors[2] = {-1, -1};
  int start_error = 0;
  if (pipe2(errors, O_CLOEXEC) != 0) start_error = errno;
  if (start_error == 0) {
    errors[0] = above_standard(errors[0]);
    errors[1] = above_standard(errors[1]);
  }
  const int out = out_fd >= 0 ? fcntl(out_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
  constexpr size_t kStack = 64 * 1024;
  void *stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t pid = -1;
  if (start_error == 0 && (errors[0] < 0 || errors[1] < 0 || (out_fd >= 0 && out < 0) || stack == MAP_FAILED))
    start_error = errno != 0 ? errno : EMFILE;
  if (start_error == 0) {
    std::fflush(stdout);
    Launch launch{path.c_str(), args.data(), environ, out, errors[1], file_limit, {}, 0};
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    launch.mask = old;
    if (file_limit >= 0) sigaddset(&launch.mask, SIGXFSZ);
    pid = clone(launch_child, static_cast<char *>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    start_error = pid < 0 ? errno : launch.error;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (stack != MAP_FAILED) munmap(stack, kStack);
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
