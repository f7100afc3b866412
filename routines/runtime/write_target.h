// Where a write to a named file goes: links resolved as the system would,
// refusing what the system's guard of shared sticky folders refuses, and
// devices and pipes opened in place without waiting for a reader.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace kvl {

struct WriteTarget {
  std::string path;       // the file written: links resolved (the path itself when in place)
  bool in_place = false;  // a device, a pipe or a name under /dev or /proc: written as it is
  bool missing = false;   // nothing was at `path` when it was resolved
};

// Resolves `expanded` (markers expanded) for writing. Refused, with an
// error "Cannot open file SHOWN: TEXT" under `routine` and status 1: a
// symbolic link on the path that belongs to another account than the
// writer's and the folder's in a folder writable by all with the sticky
// bit; a pipe or device of such an account in such a folder; a link to an
// existing file that could not be opened for writing.
int resolve_write_target(const std::string &expanded, std::string_view shown, std::string_view routine,
                         WriteTarget &out);

// Opens an in-place target for writing (created when missing, truncated
// when a regular file); a pipe without a reader fails at once (ENXIO)
// instead of waiting. The descriptor, or -1 with errno set.
int open_in_place(const std::string &path);

// Why a regular file `st` at `path` may not be written in place by a
// program that creates it when missing, as the system's guard of shared
// sticky folders (protected_regular) refuses to open it so: in a folder
// writable by all with the sticky bit, it belongs to another account than
// the writer's and the folder's, or it has more than one name (a hard link
// may lead anywhere). Null when it may.
const char *shared_regular_refusal(const std::string &path, const struct stat &st);

// Whether the sticky bit of the folder of `path` keeps this account from
// replacing or removing the file there (another account's, in a folder
// that is not this account's either).
bool sticky_keeps(const std::string &path);

// The folder part of `path` ("." for a bare name).
std::string dirname_of(const std::string &path);

// True when `path` ends with one of the compression extensions.
bool compressed_name(std::string_view path);

}  // namespace kvl
