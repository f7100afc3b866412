// Files that exist only while something is written: temporary copies and
// outputs not yet renamed onto their targets. Registered ones are removed by
// SIGTERM and SIGHUP; ones that a killed process left are removed by a later
// process, which knows them by name.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kvl {

// Registers `path` until partial_unregister: a termination signal removes
// it meanwhile. The handler is put in place of a default disposition only
// (a handler or an ignored signal set by someone else is left alone); it
// removes every registered file, then ends the process as the signal says.
void partial_register(const std::string &path);
void partial_unregister(const std::string &path);
// Removes a registered file and ends its registration.
void partial_remove(const std::string &path);
// Renames a registered file onto `target` and ends its registration;
// returns rename's result (errno set on failure, the file kept registered).
int partial_rename(const std::string &path, const std::string &target);
// Removes every registered file (async-signal-safe).
void partial_remove_all();

// Creates a new, empty file exclusively in `dir` ("" for the current
// folder), named after `base` with the writer's mark: "[.]BASE.kvlPID-XXXXXX.tmp"
// (hidden with a leading dot when `hidden`), and registers it. Returns the
// descriptor (opened with `flags`, O_CREAT|O_EXCL added) and the name, or -1
// with errno set. The folder's partial files of processes gone are removed
// first (once per folder and process).
int make_partial_file(std::string_view dir, std::string_view base, bool hidden, int flags, mode_t mode,
                      std::string &name);

// Removes, from `dir`, this account's partial files (named as above) whose
// writing process no longer runs; done once per folder and process.
void clear_stale_partials(const std::string &dir);
// The same for the folders of temporary copies ("KORVANEL_TMPDIR", the
// system's temporary folder).
void clear_stale_temporaries();

}  // namespace kvl
