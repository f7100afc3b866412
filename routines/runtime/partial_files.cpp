#include "runtime/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "runtime/os_paths.h"
#include "runtime/path_expansion.h"

namespace kvl {

namespace {

// The registry is read by the signal handler, so it holds its paths in
// fixed slots of chunks that are linked as they are needed and never freed,
// and it is guarded by a spin lock that its holder takes with the
// termination signals blocked: the handler (which takes it too) never waits
// for its own thread, and nothing under it allocates or waits.
constexpr int kChunkSlots = 64;
// What a slot registers: a file, a folder removed with its contents, or a
// process that is sent SIGTERM.
enum class Kind : unsigned char { File, Folder, Process };
struct Slot {
  bool used = false;
  Kind kind = Kind::File;
  pid_t owner = 0;
  // The registered process (Kind::Process).
  pid_t target = 0;
  // A descriptor of the file holding its lock, or -1. Set once, without
  // the lock, by the thread that made the file (the slot is its own until
  // it unregisters it), as it opens it (a fork waits for both); read and
  // cleared under the lock. For a process, a descriptor of it (pidfd), set
  // before the slot is taken.
  std::atomic<int> lock_fd{-1};
  char path[PATH_MAX];
};
struct Chunk {
  Slot slots[kChunkSlots];
  std::atomic<Chunk *> next{nullptr};
};
Chunk g_first;
// Slots in use; under the lock. Walks stop when they have seen them all,
// so that a forked child does not touch the pages of unused slots.
int g_used_slots = 0;
std::atomic<bool> g_busy{false};

constexpr int kSignals[] = {SIGTERM, SIGHUP};

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signum : kSignals) sigaddset(&set, signum);
  return set;
}

// Takes the registry's lock (async-signal-safe); `old` receives the signal
// mask to restore.
void registry_acquire(sigset_t &old) {
  const sigset_t block = termination_signals();
  pthread_sigmask(SIG_BLOCK, &block, &old);
  while (g_busy.exchange(true, std::memory_order_acquire)) sched_yield();
}

void registry_release(const sigset_t &old) {
  g_busy.store(false, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

struct RegistryLock {
  sigset_t old;
  RegistryLock() { registry_acquire(old); }
  ~RegistryLock() { registry_release(old); }
  RegistryLock(const RegistryLock &) = delete;
  RegistryLock &operator=(const RegistryLock &) = delete;
};

// Calls `f` on every slot in use; under the lock.
template <class F>
void each_used_slot(F f) {
  int left = g_used_slots;
  for (Chunk *chunk = &g_first; chunk && left > 0; chunk = chunk->next.load(std::memory_order_acquire))
    for (Slot &slot : chunk->slots) {
      if (left == 0) break;
      if (slot.used) {
        --left;
        f(slot);
      }
    }
}

// This process's slot of `path` (or of process `target`) of that kind, or
// null; under the lock.
Slot *own_slot(const std::string &path, Kind kind = Kind::File, pid_t target = 0) {
  const pid_t self = getpid();
  Slot *found = nullptr;
  each_used_slot([&](Slot &slot) {
    if (!found && slot.owner == self && slot.kind == kind && slot.target == target && path == slot.path) found = &slot;
  });
  return found;
}

void free_slot(Slot &slot) {
  if (const int fd = slot.lock_fd.exchange(-1); fd >= 0) close(fd);
  slot.path[0] = '\0';
  slot.owner = 0;
  slot.target = 0;
  slot.kind = Kind::File;
  slot.used = false;
  --g_used_slots;
}

// A free slot, or null when all are taken; under the lock.
Slot *free_slot_of_registry() {
  for (Chunk *chunk = &g_first; chunk; chunk = chunk->next.load(std::memory_order_acquire))
    for (Slot &slot : chunk->slots)
      if (!slot.used) return &slot;
  return nullptr;
}

// Links one more chunk (outside the lock); false when memory is short.
bool add_chunk() {
  Chunk *fresh = new (std::nothrow) Chunk;
  if (!fresh) return false;
  Chunk *chunk = &g_first;
  for (;;) {
    Chunk *next = nullptr;
    if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) return true;
    chunk = next;
  }
}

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

// Puts the handler in place of a default disposition; under the lock.
void install_handler() {
  for (int signum : kSignals) {
    struct sigaction current {};
    if (sigaction(signum, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = on_signal;
    ours.sa_mask = termination_signals();
    ours.sa_flags = SA_RESTART;
    sigaction(signum, &ours, nullptr);
  }
}

// `path` made absolute against the current folder, so that a later change
// of folder leaves it naming the same file. 0, or -1 with errno set.
int absolute_path(const std::string &path, std::string &out) {
  if (path.starts_with('/')) {
    out = path;
    return 0;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return -1;
  out = cwd;
  if (out.back() != '/') out.push_back('/');
  if (path != ".") out.append(path.starts_with("./") ? path.substr(2) : path);
  return 0;
}

// Errors of a file system that takes no open file description lock.
bool locks_unsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// Registers the absolute path `full` (shorter than PATH_MAX; "" for a
// process) for `owner`, as a `kind` (the process `target` with its
// descriptor `fd`, or -1): the slot, or null with errno set.
Slot *take_slot(const std::string &full, pid_t owner, Kind kind = Kind::File, pid_t target = 0, int fd = -1) {
  for (;;) {
    {
      const RegistryLock lock;
      if (Slot *slot = free_slot_of_registry()) {
        std::memcpy(slot->path, full.c_str(), full.size() + 1);
        slot->owner = owner;
        slot->kind = kind;
        slot->target = target;
        slot->lock_fd = fd;
        slot->used = true;
        ++g_used_slots;
        install_handler();
        return slot;
      }
    }
    if (!add_chunk()) {
      errno = ENOMEM;
      return nullptr;
    }
  }
}

// Held while a lock descriptor is opened and set on its slot, and by a
// fork: a child never gets a lock descriptor that is on no slot, which it
// could not close. (A plain mutex: a forked child can release it.)
std::mutex g_lock_opening;

// A descriptor of its own (O_WRONLY, as a write lock needs) of the file
// `path` that the writer just made, open in `fd`, set on `slot`; -1 with
// errno set. A file made without its owner's write bit (under a umask such
// as 0222) gets it for the moment of the open.
int open_lock(const std::string &path, int fd, Slot *slot, const struct stat &made) {
  const std::lock_guard<std::mutex> opening(g_lock_opening);
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int held = open(path.c_str(), flags);
  if (held < 0 && errno == EACCES && (made.st_mode & S_IWUSR) == 0 && made.st_uid == geteuid() &&
      fchmod(fd, (made.st_mode & 07777) | S_IWUSR) == 0) {
    held = open(path.c_str(), flags);
    const int err = errno;
    (void)fchmod(fd, made.st_mode & 07777);
    errno = err;
  }
  if (held >= 0) slot->lock_fd.store(held);
  return held;
}

// Locks the registered file `path`, open in `fd`, until its registration
// ends, through an open file description of its own: a forked child that
// keeps a copy of `fd` then holds no lock. 0 (also on a file system without
// such locks), or -1 with errno set. `slot` is the file's registration;
// `made` receives the file's status.
int hold_lock(const std::string &path, int fd, Slot *slot, struct stat &made) {
  if (fstat(fd, &made) != 0) return -1;
  const int held = open_lock(path, fd, slot, made);
  if (held < 0) return -1;
  // The lock descriptor leaves its slot (closed) on any failure.
  const auto drop = [slot](int err) {
    if (const int fd_held = slot->lock_fd.exchange(-1); fd_held >= 0) close(fd_held);
    errno = err;
    return -1;
  };
  struct stat opened;
  if (fstat(held, &opened) != 0 || made.st_dev != opened.st_dev || made.st_ino != opened.st_ino)
    return drop(EEXIST);  // (another file took the name)
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  int err = 0;
  // A sweep holds the lock of a file it looks at for a moment.
  for (int attempt = 0; attempt < 200; ++attempt) {
    err = fcntl(held, F_OFD_SETLK, &whole) == 0 ? 0 : errno;
    if (err != EAGAIN && err != EACCES && err != EINTR) break;
    usleep(1000);
  }
  if (err != 0) {
    drop(err);
    if (locks_unsupported(err)) return 0;
    errno = err;
    return -1;
  }
  return 0;
}

std::mutex g_identity_lock;
std::mutex g_cleared_lock;
std::set<std::string> g_cleared;

// A fork takes every lock of this file so that the child finds none held
// by a thread that it does not have; the child forgets its parent's
// registrations and closes their lock descriptors, which would keep the
// parent's files locked after the parent is gone.
sigset_t g_fork_mask;

void before_fork() {
  g_lock_opening.lock();
  g_identity_lock.lock();
  g_cleared_lock.lock();
  registry_acquire(g_fork_mask);
}

void after_fork_in_parent() {
  registry_release(g_fork_mask);
  g_cleared_lock.unlock();
  g_identity_lock.unlock();
  g_lock_opening.unlock();
}

void after_fork_in_child() {
  each_used_slot([](Slot &slot) { free_slot(slot); });
  registry_release(g_fork_mask);
  g_cleared_lock.unlock();
  g_identity_lock.unlock();
  g_lock_opening.unlock();
}

[[maybe_unused]] const int g_fork_handlers = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

// ---- the writer's identity ----

constexpr std::string_view kMark = ".kvl";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kHostLength = 8, kRandomLength = 6, kStartDigits = 13;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string first_line(const char *path) {
  std::string text;
  if (!read_small_file(path, text)) return {};
  const std::string_view all(text.c_str());
  return std::string(all.substr(0, all.find('\n')));
}

// Fields 3 on of /proc/PID/stat (after the command's closing parenthesis),
// or "" when unreadable.
std::string stat_fields(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const std::string text = first_line(path);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 > text.size() ? std::string() : text.substr(close + 2);
}

// Field `n` (from 3) of the fields of stat_fields.
std::string_view stat_field(std::string_view fields, int n) {
  for (int k = 3; k < n; ++k) {
    const size_t space = fields.find(' ');
    if (space == std::string_view::npos) return {};
    fields.remove_prefix(space + 1);
  }
  return fields.substr(0, fields.find(' '));
}

unsigned long long parse_start(std::string_view digits) {
  unsigned long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

struct Self {
  pid_t pid = 0;
  unsigned long long start = 0;
  // /proc shows this process's PID namespace.
  bool own_proc = false;
  // The host token, known when the boot and the PID namespace were read.
  std::string host;
  bool known = false;
};

Self read_self() {
  Self me;
  me.pid = getpid();
  // /proc of an ancestor namespace numbers this process otherwise.
  const std::string own = first_line("/proc/self/stat");
  const size_t close = own.rfind(')');
  me.own_proc = close != std::string::npos && close + 2 <= own.size() && own.starts_with(std::to_string(me.pid) + " (");
  if (me.own_proc) me.start = parse_start(stat_field(std::string_view(own).substr(close + 2), 22));
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string boot = first_line("/proc/sys/kernel/random/boot_id");
  char ns[128] = {};
  const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  me.known = !boot.empty() && n > 0;
  // FNV-1a of the three, folded to 32 bits.
  std::uint64_t h = 1469598103934665603ull;
  for (std::string_view part : {std::string_view(host), std::string_view(boot), std::string_view(ns)}) {
    for (char c : part) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;
  }
  char token[kHostLength + 1];
  std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>((h >> 32) ^ h));
  me.host = token;
  return me;
}

// This process's identity (read again in a forked child).
Self self_identity() {
  static Self cached;
  const std::lock_guard<std::mutex> guard(g_identity_lock);
  if (cached.pid != getpid()) cached = read_self();
  return cached;
}

std::string base36(unsigned long long v) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  } while (v);
  return out;
}

// The writer's mark of a partial file's name "[.]BASE.kvlPID-START-HOST-XXXXXX.tmp".
struct Mark {
  long pid = 0;
  unsigned long long start = 0;
  std::string_view host;
};

// The `count` dash-separated fields of `text` (the last one taking the
// rest); false when it has another number of them.
bool split_fields(std::string_view text, std::string_view *fields, int count) {
  for (int k = 0; k < count; ++k) {
    const size_t dash = text.find('-');
    if ((dash == std::string_view::npos) != (k == count - 1)) return false;
    fields[k] = text.substr(0, dash);
    if (k < count - 1) text.remove_prefix(dash + 1);
  }
  return true;
}

// The fields PID, START and HOST of a writer's mark.
bool parse_writer(std::string_view pid, std::string_view start, std::string_view host, Mark &m) {
  if (pid.empty() || pid.size() > 9 || pid[0] == '0' || start.empty() || start.size() > kStartDigits ||
      host.size() != kHostLength)
    return false;
  for (char c : pid)
    if (c < '0' || c > '9') return false;
  for (char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  m.pid = 0;
  for (char c : pid) m.pid = m.pid * 10 + (c - '0');
  m.start = 0;
  for (char c : start) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    m.start = m.start * 36 + static_cast<unsigned>(digit);
  }
  m.host = host;
  return true;
}

bool parse_mark(std::string_view name, Mark &m) {
  if (!name.ends_with(kSuffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  const size_t at = stem.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view fields[4];
  if (!split_fields(stem.substr(at + kMark.size()), fields, 4) || fields[3].size() != kRandomLength) return false;
  for (char c : fields[3])
    if (!g_ascii_isalnum(c)) return false;
  return parse_writer(fields[0], fields[1], fields[2], m);
}

// What a sweep knows of the process of a number in this PID namespace.
struct Writer {
  bool gone = false;
  unsigned long long start = 0;  // 0: unknown
};

Writer writer_state(long pid, const Self &me) {
  Writer w;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    w.gone = true;
    return w;
  }
  // /proc of another namespace would tell of another process.
  if (!me.own_proc) return w;
  const std::string fields = stat_fields(pid);
  if (fields.empty()) return w;
  const std::string_view state = stat_field(fields, 3);
  // A zombie or dead task has left its files.
  w.gone = state == "Z" || state == "X";
  w.start = parse_start(stat_field(fields, 22));
  return w;
}

// Whether the writer of mark `m`, of this machine, whose number is in
// the state `w`, is gone: a live number is still its writer's unless both
// start times are known and differ.
bool writer_ended(const Mark &m, const Writer &w) {
  return w.gone || (m.start != 0 && w.start != 0 && w.start != m.start);
}

enum class Lock { Free, Held, Unknown };

// Whether someone holds the lock of the file `name` that fstatat found as `st`.
Lock lock_of(int dfd, const char *name, const struct stat &st) {
  const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Lock::Unknown;
  Lock found = Lock::Held;
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0)
      found = Lock::Free;
    else if (errno != EAGAIN && errno != EACCES)
      found = Lock::Unknown;
  }
  close(fd);
  return found;
}

// The file-name part of `base`; "file" for none.
std::string_view file_base(std::string_view base) {
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  return base.empty() || base == "." || base == ".." ? std::string_view("file") : base;
}

}  // namespace

namespace {

// Registers the absolute form of `path` as this process's, of `kind`.
int register_path(const std::string &path, Kind kind) {
  if (path.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::string full;
  if (path.size() >= PATH_MAX || absolute_path(path, full) != 0 || full.size() >= PATH_MAX) {
    if (path.size() >= PATH_MAX || full.size() >= PATH_MAX) errno = ENAMETOOLONG;
    return -1;
  }
  return take_slot(full, getpid(), kind) ? 0 : -1;
}

}  // namespace

int partial_register(const std::string &path) { return register_path(path, Kind::File); }

namespace {

void unregister_absolute(const std::string &full) {
  const RegistryLock lock;
  if (Slot *slot = own_slot(full)) free_slot(*slot);
}

}  // namespace

void partial_unregister(const std::string &path) {
  std::string full;
  if (path.empty() || absolute_path(path, full) != 0) return;
  unregister_absolute(full);
}

void partial_remove(const std::string &path) {
  if (path.empty()) return;
  unlink(path.c_str());
  partial_unregister(path);
}

int partial_rename(const std::string &path, const std::string &target) {
  // The name is made absolute first: nothing that can fail follows the rename.
  std::string full;
  const bool named = !path.empty() && absolute_path(path, full) == 0;
  if (rename(path.c_str(), target.c_str()) != 0) return -1;
  if (named) unregister_absolute(full);
  return 0;
}

namespace {

// Removes what the open folder `dfd` holds, sub-folders down to kMaxDepth
// levels with their contents, without allocating (a signal handler's
// work): entries are read again until a pass removes none, as a removal
// may move the others. Links are removed, never followed.
constexpr int kMaxDepth = 24;

void empty_folder(int dfd, int depth) {
  alignas(8) char entries[1024];
  for (int pass = 0; pass < 16; ++pass) {
    bool removed = false;
    if (lseek(dfd, 0, SEEK_SET) != 0) return;
    for (ssize_t n; (n = getdents64(dfd, entries, sizeof entries)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        unsigned short length = 0;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char *name = entries + at + 19;
        at += length;
        if (length == 0) return;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (unlinkat(dfd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if ((errno != EISDIR && errno != EPERM) || depth >= kMaxDepth) continue;
        const int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (sub >= 0) {
          empty_folder(sub, depth + 1);
          close(sub);
        }
        if (unlinkat(dfd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

void remove_folder(const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  empty_folder(fd, 0);
  close(fd);
  rmdir(path);
}

// Sends SIGTERM to a registered process: through its descriptor, which no
// later process of the same number answers, where there is one.
void end_process(const Slot &slot) {
  if (const int fd = slot.lock_fd.load(); fd >= 0) {
    syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    return;
  }
  if (slot.target > 0) kill(slot.target, SIGTERM);
}

}  // namespace

void partial_remove_all() {
  const pid_t self = getpid();
  sigset_t old;
  registry_acquire(old);
  // The processes first: they write in the folders no more.
  each_used_slot([self](Slot &slot) {
    if (slot.owner == self && slot.kind == Kind::Process) end_process(slot);
  });
  each_used_slot([self](Slot &slot) {
    if (slot.owner == self && slot.kind == Kind::File) unlink(slot.path);
  });
  each_used_slot([self](Slot &slot) {
    if (slot.owner == self && slot.kind == Kind::Folder) remove_folder(slot.path);
  });
  registry_release(old);
}

int partial_register_folder(const std::string &path) { return register_path(path, Kind::Folder); }

void partial_unregister_folder(const std::string &path) {
  std::string full;
  if (path.empty() || absolute_path(path, full) != 0) return;
  const RegistryLock lock;
  if (Slot *slot = own_slot(full, Kind::Folder)) free_slot(*slot);
}

int partial_register_process(pid_t pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno != ENOSYS) return -1;
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // (never one of the standard descriptors, which a caller may close)
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (moved < 0) return -1;
    fd = moved;
  } else if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (take_slot(std::string(), getpid(), Kind::Process, pid, fd)) return 0;
  const int err = errno;
  if (fd >= 0) close(fd);
  errno = err;
  return -1;
}

void partial_unregister_process(pid_t pid) {
  const RegistryLock lock;
  if (Slot *slot = own_slot(std::string(), Kind::Process, pid)) free_slot(*slot);
}

namespace {

std::string mark_text(long pid, unsigned long long start, const std::string &host) {
  return std::to_string(pid) + "-" + base36(start) + "-" + host;
}

std::string partial_mark(const Self &me) { return mark_text(static_cast<long>(me.pid), me.start, me.host); }

}  // namespace

std::string partial_mark(long pid, unsigned long long start) { return mark_text(pid, start, self_identity().host); }

std::string partial_mark() { return partial_mark(self_identity()); }

unsigned long long process_start(long pid) { return writer_state(pid, self_identity()).start; }

bool partial_writer_gone(std::string_view mark) {
  std::string_view fields[3];
  Mark m;
  if (!split_fields(mark, fields, 3) || !parse_writer(fields[0], fields[1], fields[2], m)) return false;
  const Self me = self_identity();
  if (!me.known || m.host != me.host) return false;
  if (m.pid == static_cast<long>(me.pid) && m.start == me.start) return false;
  return writer_ended(m, writer_state(m.pid, me));
}

void sweep_partials(const std::string &dir) {
  struct Closer {
    void operator()(DIR *d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, Closer> open_dir(opendir(dir.empty() ? "." : dir.c_str()));
  DIR *d = open_dir.get();
  if (!d) return;
  const Self me = self_identity();
  const uid_t uid = geteuid();
  const std::time_t now = std::time(nullptr);
  const int dfd = dirfd(d);
  // Each process is read once, however many files name it.
  std::unordered_map<long, Writer> writers;
  while (const struct dirent *e = readdir(d)) {
    Mark m;
    if (!parse_mark(e->d_name, m)) continue;
    const bool here = me.known && m.host == me.host;
    if (here) {
      if (m.pid == static_cast<long>(me.pid) && m.start == me.start) continue;
      auto it = writers.find(m.pid);
      if (it == writers.end()) it = writers.emplace(m.pid, writer_state(m.pid, me)).first;
      if (!writer_ended(m, it->second)) continue;
    }
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) continue;
    if (!here && now - st.st_mtime < kForeignPartialAge) continue;
    // Only a file whose lock could be taken is provably abandoned.
    if (lock_of(dfd, e->d_name, st) != Lock::Free) continue;
    unlinkat(dfd, e->d_name, 0);
  }
}

void clear_stale_partials(const std::string &dir) {
  const std::string folder = dir.empty() ? "." : dir;
  {
    const std::lock_guard<std::mutex> lock(g_cleared_lock);
    if (!g_cleared.insert(folder).second) return;
  }
  sweep_partials(folder);
}

void clear_stale_temporaries() {
  if (std::string env = getenvf("KORVANEL_TMPDIR"); !env.empty()) clear_stale_partials(env);
  clear_stale_partials(temp_dir());
}

int make_partial_file(std::string_view dir, std::string_view base, bool hidden, int flags, mode_t mode,
                      std::string &name, struct stat *made) {
  // An absolute folder: the name stays the file's after a change of folder.
  std::string folder;
  if (absolute_path(dir.empty() ? std::string(".") : std::string(dir), folder) != 0) return -1;
  clear_stale_partials(folder);
  std::string stem = folder;
  if (stem.back() != '/') stem.push_back('/');
  if (hidden) stem.push_back('.');
  stem.append(file_base(base));
  stem.append(kMark);
  const Self me = self_identity();
  stem.append(partial_mark(me));
  stem.push_back('-');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem;
    unsigned char bytes[kRandomLength] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      for (unsigned char &b : bytes) b = static_cast<unsigned char>(g_random_int());
    for (unsigned char b : bytes) candidate.push_back(kLetters[b % (sizeof kLetters - 1)]);
    candidate.append(kSuffix);
    // Registered first: a signal at any point finds it.
    if (candidate.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    Slot *slot = take_slot(candidate, me.pid);
    if (!slot) return -1;
    const int fd = open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat status;
      if (hold_lock(candidate, fd, slot, status) == 0) {
        if (made) *made = status;
        name = std::move(candidate);  // (no allocation once the file exists)
        return fd;
      }
      // A file that a sweep could take for abandoned is not handed out.
      const int err = errno;
      close(fd);
      partial_remove(candidate);
      errno = err;
      return -1;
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
