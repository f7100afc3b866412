#include "runtime/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "runtime/path_expansion.h"

namespace kvl {

namespace {

// The registry is read by the signal handler, so it holds its paths in
// fixed slots: a slot is filled while `state` is 1 and read while it is 2.
constexpr int kSlots = 256;
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];

constexpr int kSignals[] = {SIGTERM, SIGHUP};
std::mutex g_install;

void on_signal(int signum) {
  const int saved = errno;
  partial_remove_all();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signum, &dfl, nullptr);
  errno = saved;
  // Delivered when the handler returns (the signal is blocked until then).
  raise(signum);
}

void install_handler() {
  const std::lock_guard<std::mutex> lock(g_install);
  for (int signum : kSignals) {
    struct sigaction current {};
    if (sigaction(signum, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = on_signal;
    sigemptyset(&ours.sa_mask);
    for (int other : kSignals) sigaddset(&ours.sa_mask, other);
    ours.sa_flags = SA_RESTART;
    sigaction(signum, &ours, nullptr);
  }
}

constexpr std::string_view kMark = ".kvl";
constexpr std::string_view kSuffix = ".tmp";

// The process number of a partial file's name "[.]BASE.kvlPID-XXXXXX.tmp",
// or 0 when the name is not one.
long writer_of(std::string_view name) {
  if (name.size() < kSuffix.size() + 7 || !name.ends_with(kSuffix)) return 0;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem[stem.size() - 7] != '-') return 0;
  stem.remove_suffix(7);
  const size_t mark = stem.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view digits = stem.substr(mark + kMark.size());
  if (digits.empty() || digits.size() > 9) return 0;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// True when a process of that number runs on this machine (a zombie does
// not).
bool running(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  gchar *text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) return true;
  const char *close = std::strrchr(text, ')');
  const bool zombie = close && close[1] == ' ' && close[2] == 'Z';
  g_free(text);
  return !zombie;
}

std::mutex g_cleared_lock;
std::set<std::string> g_cleared;

}  // namespace

void partial_register(const std::string &path) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (Slot &slot : g_slots) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    install_handler();
    return;
  }
}

void partial_unregister(const std::string &path) {
  for (Slot &slot : g_slots) {
    if (slot.state.load() != 2 || path != slot.path) continue;
    int expected = 2;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      slot.path[0] = '\0';
      slot.state.store(0);
      return;
    }
  }
}

void partial_remove(const std::string &path) {
  if (path.empty()) return;
  unlink(path.c_str());
  partial_unregister(path);
}

int partial_rename(const std::string &path, const std::string &target) {
  if (rename(path.c_str(), target.c_str()) != 0) return -1;
  partial_unregister(path);
  return 0;
}

void partial_remove_all() {
  for (Slot &slot : g_slots)
    if (slot.state.load() == 2) unlink(slot.path);
}

void clear_stale_partials(const std::string &dir) {
  const std::string folder = dir.empty() ? "." : dir;
  {
    const std::lock_guard<std::mutex> lock(g_cleared_lock);
    if (!g_cleared.insert(folder).second) return;
  }
  DIR *d = opendir(folder.c_str());
  if (!d) return;
  const uid_t me = geteuid();
  const long self = static_cast<long>(getpid());
  const int dfd = dirfd(d);
  while (const struct dirent *e = readdir(d)) {
    const long pid = writer_of(e->d_name);
    if (pid <= 0 || pid == self) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (!running(pid)) unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
}

void clear_stale_temporaries() {
  if (std::string env = getenvf("KORVANEL_TMPDIR"); !env.empty()) clear_stale_partials(env);
  clear_stale_partials(g_get_tmp_dir());
}

int make_partial_file(std::string_view dir, std::string_view base, bool hidden, int flags, mode_t mode,
                      std::string &name) {
  const std::string folder(dir);
  clear_stale_partials(folder);
  std::string stem = folder;
  if (!stem.empty() && stem.back() != '/') stem.push_back('/');
  if (hidden) stem.push_back('.');
  stem.append(base);
  stem.append(kMark);
  stem.append(std::to_string(static_cast<long>(getpid())));
  stem.push_back('-');
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem;
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      for (unsigned char &b : bytes) b = static_cast<unsigned char>(g_random_int());
    for (unsigned char b : bytes) candidate.push_back(kLetters[b % (sizeof kLetters - 1)]);
    candidate.append(kSuffix);
    // Registered first: a signal at any point finds it.
    partial_register(candidate);
    const int fd = open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    const int err = errno;
    partial_unregister(candidate);
    errno = err;
    if (err != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace kvl
