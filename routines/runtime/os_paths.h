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

}  // namespace kvl
