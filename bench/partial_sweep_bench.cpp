// The sweep of abandoned partial files that start-up runs on the temporary
// folder, over 50,000 names of live writers (kept): the library's sweep,
// which reads each writer's process once, beside the former sweep, which
// read /proc once per name (kept here as the reference).
// Usage: partial_sweep_bench [names] [writers]
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/partial_files.h"

namespace {

// Compares two sweeps on twin folders filled with equally many names, each name carrying the mark
// of a forked child that sleeps until it is signalled. The children must exist before the folders
// are filled, because their process ids go into the names, and must outlive the rounds, or their
// files would count as abandoned. The rounds alternate between the two sweeps and add up this
// process's own CPU time. The entries left in each folder are counted at the end to show that the
// files of live writers stayed.
double cpu_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// ---- the former sweep: names "[.]BASE.kvlPID-XXXXXX.tmp" ----

long former_writer_of(std::string_view name) {
  constexpr std::string_view kMark = ".kvl", kSuffix = ".tmp";
  // The length test also keeps the index of the dash inside the stem. For
  // ".m7.pdb.kvl4242-000007.tmp" the suffix goes first, then the dash with its six characters,
  // which leaves ".m7.pdb.kvl4242" and the result 4242.
  if (name.size() < kSuffix.size() + 7 || !name.ends_with(kSuffix)) return 0;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem[stem.size() - 7] != '-') return 0;
  stem.remove_suffix(7);
  // The search runs from the right because the base name may itself contain the mark; a mark at
  // position 0 would leave no base name.
  const size_t mark = stem.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view digits = stem.substr(mark + kMark.size());
  // Nine digits at most keep the number below 1,000,000,000, which fits a 32-bit process id.
  if (digits.empty() || digits.size() > 9) return 0;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool former_running(long pid) {
  // Signal 0 delivers nothing and just tests for the process. An error other than ESRCH, such as a
  // missing permission, still means that it exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  gchar *text = nullptr;
  // Without a readable stat entry the writer counts as running, so its file is kept.
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) return true;
  // The command name stands in parentheses and may itself hold a ")", so the state letter is
  // looked for after the last one.
  const char *close = std::strrchr(text, ')');
  const bool zombie = close && close[1] == ' ' && close[2] == 'Z';
  g_free(text);
  return !zombie;
}

void former_sweep(const std::string &folder) {
  DIR *d = opendir(folder.c_str());
  if (!d) return;
  const uid_t me = geteuid();
  const long self = static_cast<long>(getpid());
  const int dfd = dirfd(d);
  while (const struct dirent *e = readdir(d)) {
    const long pid = former_writer_of(e->d_name);
    if (pid <= 0 || pid == self) continue;
    struct stat st;
    // Links are not followed, and just regular files of the effective user can go on to be
    // removed.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (!former_running(pid)) unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
}

void fill(const std::string &folder, const std::vector<std::string> &marks, int names) {
  std::filesystem::create_directories(folder);
  for (int k = 0; k < names; ++k) {
    char random[8];
    // Six digits and the terminating zero fit the 8 bytes; the modulo holds the width, while k in
    // the base name keeps the names distinct.
    std::snprintf(random, sizeof random, "%06d", k % 1000000);
    const std::string name =
        folder + "/.m" + std::to_string(k) + ".pdb.kvl" + marks[k % marks.size()] + "-" + random + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) close(fd);
  }
}

size_t count(const std::string &folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  const int names = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int writers = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<pid_t> live;
  for (int k = 0; k < writers; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      pause();
      // Leaves the child at once, without the exit handlers and stream flushes it inherited from
      // the parent.
      _exit(0);
    }
    live.push_back(pid);
  }
  std::vector<std::string> former_marks, marks;
  for (pid_t pid : live) {
    former_marks.push_back(std::to_string(pid));
    // The library's mark is made from the process id and the start of that process, the former one
    // from the id alone, hence two lists and two folders.
    marks.push_back(kvl::partial_mark(pid, kvl::process_start(pid)));
  }
  gchar *root = g_dir_make_tmp("kvl-sweep-XXXXXX", nullptr);
  const std::string former_dir = std::string(root) + "/former", dir = std::string(root) + "/now";
  fill(former_dir, former_marks, names);
  fill(dir, marks, names);
  constexpr int kRounds = 5;
  double former = 0, now = 0;
  for (int round = 0; round < kRounds; ++round) {
    double t = cpu_seconds();
    former_sweep(former_dir);
    former += cpu_seconds() - t;
    t = cpu_seconds();
    kvl::sweep_partials(dir);
    now += cpu_seconds() - t;
  }
  std::printf("sweep of %d names of %d live writers (CPU s per sweep, %d rounds)\n", names, writers, kRounds);
  std::printf("  former (a /proc read per name): %.4f  (%zu names kept)\n", former / kRounds, count(former_dir));
  std::printf("  library (one read per writer):  %.4f  (%zu names kept)\n", now / kRounds, count(dir));
  std::printf("  ratio former/library: %.1f\n", now > 0 ? former / now : 0.0);
  for (pid_t pid : live) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(root);
  g_free(root);
  return 0;
}
