// What reaches the disk before a partial output is renamed onto its target,
// as the environment variable KORVANEL_FLUSH asks:
//   "full" (the default, also when unset or empty): the data of a partial
//     file that replaces an existing file are flushed (fdatasync) before
//     the rename, so a power cut leaves the old content or the new, never
//     neither; a new file is not flushed (it has no old content to lose:
//     after a power cut it may be missing, empty or short);
//   "batched": a partial file that replaces an existing file has its data
//     written out to the disk (sync_file_range, waiting, with no flush of
//     the disk's cache) before the rename, which the file system's next
//     commit puts on disk behind them (ext4, XFS, Btrfs flush the disk's
//     cache before they commit); every file system written to is flushed
//     once (syncfs) when the process ends;
//   "off": nothing is flushed.
// The variable is read once, when the library starts (or at the first
// write, before it): a value it does not take fails the start, and every
// write after it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace kvl {

// What a look at a target found (lstat): its status, or the error.
struct TargetLook {
  bool valid = false;  // looked at
  int error = 0;       // lstat's errno, 0 when found
  struct stat status {};
};

enum class FlushStep {
  None,      // nothing before the rename
  Writeout,  // the data written out to the disk, the disk's cache not flushed
  Data,      // the data flushed to disk
};

// Reads KORVANEL_FLUSH (once for the process): 0, or 1 after an error
// under `routine` for a value it does not take.
int check_flush_setting(std::string_view routine);

// The step KORVANEL_FLUSH asks of a partial output before its rename onto
// `target` (a resolved path): whether the target exists decides. Under
// "batched" the target's file system is noted for the flush at the
// process's end. Returns 0, or 1 after an error under `routine` for a value
// it does not take (nothing else done). `look`, when given, receives what
// a look at the target found (not valid when none was needed).
int flush_step(const std::string &target, std::string_view routine, FlushStep &step, TargetLook *look = nullptr);

// Takes `step` on the open file `fd`: 0 or the error number. Devices,
// pipes and file systems without the call count as done.
int flush_output(int fd, FlushStep step);

// Flushes now the file systems noted by "batched" outputs (syncfs), as the
// process's end does.
void flush_batched_outputs();

}  // namespace kvl
