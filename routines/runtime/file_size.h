// How much of an open file is left to read, for readers that check counts
// declared in a header against what the file can hold.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/file_handle.h"

namespace kvl {

// Bytes from the read position to the end of a regular file (a compressed or
// piped input is read from its copy, which is one); -1 when unknown (streams).
int64_t file_bytes_left(const FileHandle *fh);
// Size of the regular file at path; -1 when it is not one or is missing.
int64_t file_size_bytes(const std::string &path);

}  // namespace kvl
