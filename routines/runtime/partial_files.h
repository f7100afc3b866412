// Files that exist only while something is written: temporary copies and
// outputs not yet renamed onto their targets. Registered ones are removed by
// SIGTERM and SIGHUP in the process that registered them. Ones that a killed
// process left are removed by a later process of the same account on the
// same machine (host, boot and PID namespace), which reads its writer's
// identity in the name and finds that writer gone and the file's lock free;
// the files of writers on other machines or in other containers are left to
// their own kind (or removed when untouched for kForeignPartialAge and
// unlocked).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

namespace kvl {

// Registers `path` until partial_unregister: a termination signal removes
// it meanwhile. A relative path is taken against the current folder now, so
// a later change of folder does not point the handler elsewhere. The
// handler is put in place of a default disposition only (a handler or an
// ignored signal set by someone else is left alone); it removes every file
// that its own process registered, then ends the process as the signal
// says. A forked child starts with no registration (its parent's are
// forgotten and their locks' descriptors closed). The registry may be used
// from any thread; the handler never reads a registration being changed.
// Returns 0, or -1 with errno set: EINVAL for an empty path, ENAMETOOLONG
// for one of PATH_MAX bytes or more (made absolute), ENOMEM, or the error
// of reading the current folder.
int partial_register(const std::string &path);
// Ends this process's registration of `path` (relative paths taken as
// partial_register takes them), closing its lock's descriptor.
void partial_unregister(const std::string &path);
// Removes a registered file and ends its registration.
void partial_remove(const std::string &path);
// Renames a registered file onto `target` and ends its registration;
// returns rename's result (errno set on failure, the file kept registered).
int partial_rename(const std::string &path, const std::string &target);
// Removes every file this process registered, after sending SIGTERM to
// the processes it registered, and then the folders it registered with
// their contents (async-signal-safe; it waits for a change of the registry
// by another thread to end).
void partial_remove_all();

// Registers the folder `path`, which this process made and no one else
// writes in but the processes it registers, until
// partial_unregister_folder: a termination signal removes it with its
// contents (links inside removed, not followed; 24 levels of sub-folders
// at most). Relative paths, return and errors as partial_register's.
int partial_register_folder(const std::string &path);
void partial_unregister_folder(const std::string &path);
// Registers the process `pid` (this process's child, not yet waited for)
// until partial_unregister_process: a termination signal sends it SIGTERM
// before the folders are removed. It is held by a descriptor of its own
// where the kernel gives one, so that a later process given the same
// number is never signalled. Returns 0, or -1 with errno set (EINVAL for a
// number below 1, ESRCH for no such process, EMFILE, ENOMEM).
int partial_register_process(pid_t pid);
void partial_unregister_process(pid_t pid);

// Creates a new, empty file exclusively in `dir` ("" for the current
// folder), named after `base` (its last component; "file" when that is
// empty, "." or "..") with the writer's mark:
// "[.]BASE.kvlPID-START-HOST-XXXXXX.tmp" (hidden with a leading dot when
// `hidden`; see partial_mark), and registers it; the name is absolute (a
// relative `dir` is taken against the current folder). The file is locked
// (an open file description lock) for as long as it is registered; a lock
// that cannot be taken fails the call (the file removed), except on a file
// system that takes no such lock, where the file is made unlocked (and a
// sweep, which cannot check its lock, leaves it). Returns the descriptor
// (opened with `flags`, O_CREAT|O_EXCL added) and the name, or -1 with
// errno set. The folder's partial files of processes gone are removed first
// (once per folder and process). `made`, when given, receives the new
// file's status.
int make_partial_file(std::string_view dir, std::string_view base, bool hidden, int flags, mode_t mode,
                      std::string &name, struct stat *made = nullptr);

// Removes, from `dir`, this account's regular files named as above that
// are provably abandoned: the name's HOST is this machine's (host name,
// boot and PID namespace), its PID runs no more here or runs a process
// started at another time than START, and the file's lock could be taken
// (no one holds it). A file whose lock cannot be checked (it cannot be
// opened, or its file system takes no such lock) is left. Files of another
// HOST (or all, when this machine's identity cannot be read) are left
// unless unmodified for kForeignPartialAge and unlocked. Names of any other
// form are left alone. clear_stale_partials does it once per folder and process,
// sweep_partials each time it is called.
void clear_stale_partials(const std::string &dir);
void sweep_partials(const std::string &dir);
// clear_stale_partials for the folders of temporary copies
// ("KORVANEL_TMPDIR", the system's temporary folder).
void clear_stale_temporaries();

constexpr std::time_t kForeignPartialAge = 7 * 24 * 3600;

// The writer's mark "PID-START-HOST" of a partial file of process `pid`
// started at `start` (clock ticks after boot, 0 when unknown) on this
// machine; partial_mark() is this process's.
std::string partial_mark(long pid, unsigned long long start);
std::string partial_mark();
// The start time of process `pid` as the sweep reads it (0 when unknown).
unsigned long long process_start(long pid);
// Whether the process of a writer's mark "PID-START-HOST" is provably gone,
// as the sweep judges a partial file's writer: the mark is of this machine,
// not this process's, and its process runs no more (or has ended and waits
// to be reaped), or its number is another process's now (both start times
// known and different). False for another machine's mark, a live
// process's, and text of another form.
bool partial_writer_gone(std::string_view mark);

}  // namespace kvl
