// Output that replaces its target only once it is complete.
#pragma once

#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

// Opens path for writing ("w" or "wb") so that the file appears whole or not
// at all: file_open, which writes every output to a new file beside its
// target that replaces it when the handle is closed without error. Writers
// whose output must never be seen half-written name this form.
FileHandle *file_open_replacing(std::string_view path, std::string_view mode);
// The same into `fh`; returns the status.
int file_openf_replacing(FileHandle *&fh, std::string_view path, std::string_view mode);

}  // namespace kvl
