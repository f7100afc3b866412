// Test helper: runs a writer in a child process whose files cannot grow past
// a given size, as on a full disk (writes past it fail with EFBIG).
#pragma once

#include <glib.h>
#include <korvanel.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kvltest {

struct LimitedRun {
  int status = -1;      // what the writer returned; -1 when the child died
  std::string message;  // the library's last error message in the child
};

// Runs `writer` (returning a status) with files limited to `limit` bytes.
template <class Writer>
LimitedRun run_with_file_limit(rlim_t limit, Writer &&writer) {
  int fds[2];
  LimitedRun out;
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    kvl_error_clear();
    const int st = writer();
    GError *e = kvl_error_get();
    const std::string text = e && e->message ? e->message : "";
    if (e) g_error_free(e);
    ssize_t done = write(fds[1], text.data(), text.size());
    (void)done;
    close(fds[1]);
    _exit(st == 0 ? 0 : 1);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) out.message.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
  return out;
}

}  // namespace kvltest
