// Output that replaces its target only once it is complete.
#pragma once

#include <string>
#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

// Opens path for writing ("w" or "wb") so that the file appears whole or not
// at all: the output goes to a new file beside it, which replaces it when the
// handle is closed without error and is removed otherwise. Compressed names
// (already written through a copy), links, devices and pipes, and files in a
// folder where no new file can be made, are opened as file_open does.
FileHandle *file_open_replacing(std::string_view path, std::string_view mode);
// The same into `fh`; returns the status.
int file_openf_replacing(FileHandle *&fh, std::string_view path, std::string_view mode);

// A new, empty file beside `target` (an expanded path) that the output is
// written to. commit() moves it onto the target in one step; discard() (or
// the destructor) removes it. A write that fails part way thus leaves an
// existing target as it was and no partial file behind.
class replacement_file {
 public:
  replacement_file() = default;
  replacement_file(const replacement_file &) = delete;
  replacement_file &operator=(const replacement_file &) = delete;
  ~replacement_file() { discard(); }

  // Creates the temporary file (named ".<base name>.XXXXXX" in the target's
  // folder, with an existing target's permissions). Returns the status;
  // a failure is reported under `routine` with the system's reason, unless
  // `routine` is empty.
  int begin(std::string_view target, std::string_view routine);
  // The temporary file, or "" before begin() and after commit/discard.
  const std::string &path() const { return temp_; }
  const std::string &target() const { return target_; }
  // Renames the temporary file onto the target; on failure reports under
  // `routine`, removes the temporary file and returns 1.
  int commit(std::string_view routine);
  void discard();
  // Gives the temporary file over to the caller, who then renames or removes it.
  void release() {
    temp_.clear();
    target_.clear();
  }

 private:
  std::string target_, temp_;
};

// True when output to `target` (an expanded path) can go through a
// replacement file: it does not exist, or is a regular file that is not a
// symbolic link. Devices, pipes and links are written in place.
bool replaceable_target(const std::string &target);

}  // namespace kvl
