// The one recipe of every output opened by name: a partial file beside the
// target, private to the writer (mode 0600) while it is written; once whole
// (flushed as output_flush.h says), it takes the owner, group and mode of the
// file it replaces (of a new file, where there is none) and is renamed onto
// the target. Renaming gives the name a new file: other hard links of the old
// file keep the old content.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "runtime/write_target.h"

namespace kvl {

struct OutputFile {
  std::string target;    // the file written: links resolved
  std::string path;      // what is written: the partial file, or the target when in place
  int fd = -1;           // open for writing; -1 once closed
  bool partial = false;  // `path` is a partial file that replaces `target` at output_commit
};

// Opens the output for `expanded` (markers expanded) as write_target.h
// resolves it. A device or pipe is opened in place (when `seekable`, one
// that cannot seek is refused: ESPIPE); a regular file that exists but could
// not be opened for writing is refused (an in-place write would be); else a
// new partial file beside it (its name shortened to fit the folder). Only
// where the folder refuses new files is the target written in place, with
// a warning. Failures are reported as "Cannot open file SHOWN: TEXT" under
// `routine`; returns the status.
int output_open(const std::string &expanded, std::string_view shown, std::string_view routine, OutputFile &out,
                bool seekable = false);

// The same for a target already resolved.
int output_open_target(const WriteTarget &target, std::string_view shown, std::string_view routine, OutputFile &out,
                       bool seekable = false);

// The refusal of output_open for an existing regular target that this
// process could not open for writing: 0 when it could (or is missing),
// else 1 after the report.
int check_replaceable(const std::string &target, std::string_view shown, std::string_view routine);

// make_partial_file (partial_files.h) with `base` shortened, at a character
// boundary, as far as the folder's limit on names needs.
int make_partial_fitting(const std::string &dir, const std::string &base, bool hidden, int flags, mode_t mode,
                         std::string &name);

// Puts a partial output in place: its data flushed as KORVANEL_FLUSH asks
// (output_flush.h; `synced`: the caller already did), the owner, group and
// mode of the target (as it is now) given to it, then renamed onto the target
// (the folder is not flushed: a rename lost to a power cut leaves the old
// file whole). A
// partial file that is gone is an error naming the target. The descriptor is
// closed. In place outputs are only closed. Returns the status (failures
// reported under `routine`); a failed commit removes the partial file.
int output_commit(OutputFile &out, std::string_view shown, std::string_view routine, bool synced = false);

// Puts a partial output beside its target under a new name of its own
// ("TARGET.XXXXXX", which no sweep takes for a partial file; it takes the
// target's owner, group and mode), as output_commit does, for a target that must not be replaced; the name in
// `kept`. Returns the status (failures reported under `routine`).
int output_commit_apart(OutputFile &out, std::string &kept, std::string_view routine);

// Flushes a file's data to disk; 0 or the error number. Devices, pipes and
// file systems without the call count as flushed.
int sync_data(int fd);

// Closes and removes a partial output (an in-place one is only closed).
void output_discard(OutputFile &out);

}  // namespace kvl
