// Operating-system side of file names: encoding check, existence, removal.
// These take paths whose markers are already expanded.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Paths are UTF-8: reports an invalid one (code 12, under
// check_path_encoding) and returns 1; 0 when valid.
int check_path_encoding(std::string_view path);

// True when the system can report the path's status (a file or directory).
bool path_exists(const std::string &path);

// Removes a file; reports a failure under `routine` with code 13 naming
// `shown` (the path as the caller wrote it). Returns the status.
int remove_path(const std::string &path, std::string_view shown, std::string_view routine);

// Joins a directory and a name with "/", adding none when the directory is
// empty or already ends with "/".
std::string join_dir(std::string_view dir, std::string_view name);

// The folder part and the last component of a path, as g_path_get_dirname
// and g_path_get_basename give them ("." for a name without a folder; "/"
// for the root), made with the library's own allocator.
std::string dir_name(std::string_view path);
std::string base_name(std::string_view path);
// The current folder ($PWD when it names the same folder; "/" when it
// cannot be read), as g_get_current_dir gives it.
std::string current_dir();
// The target of a symbolic link; empty when `path` is none.
std::string read_link(const std::string &path);
// The system's folder for temporary files: $TMPDIR, or /tmp.
std::string temp_dir();
// The whole contents of a small file (a file of /proc); false when it
// cannot be read.
bool read_small_file(const char *path, std::string &text);

}  // namespace kvl
