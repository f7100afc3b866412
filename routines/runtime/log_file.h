// A run's log file (kvlrun's SCRIPT.log): written in place, and only ever a
// regular file.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Opens the log file `path` (taken as it stands) for writing: made when
// missing, neither truncated nor replaced (the caller truncates it under its
// own lock). The name is resolved as write_target.h resolves an output
// (another account's link, pipe or device in a shared sticky folder
// refused); the file found is opened without following a link put there
// since and without waiting on a pipe, and only a regular file is taken: a
// pipe, a device, a socket or a folder is refused and never opened. A
// refusal names the file and why, under `routine`. Returns the descriptor
// (closed on exec), or -1 after the report.
int open_log_file(const std::string &path, std::string_view routine);

}  // namespace kvl
