// The one recipe of every output opened by name: a partial file beside the
// target, private to the writer (mode 0600) while it is written (for a new
// target it is made with a new file's mode, which it notes, and made private
// before anything is written to it: the umask is then never read); once whole
// (flushed as output_flush.h says), it takes the owner, group, mode and
// extended attributes of the file it replaces (a new file's mode where there
// is none) and is renamed onto the target. Renaming gives the name a new
// file: other hard links of the old file keep the old content.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "runtime/output_flush.h"
#include "runtime/write_target.h"

namespace kvl {

struct OutputFile {
  std::string target;             // the file written: links resolved
  std::string path;               // what is written: the partial file, or the target when in place
  int fd = -1;                    // open for writing; -1 once closed
  bool partial = false;           // `path` is a partial file that replaces `target` at output_commit
  mode_t new_mode = 0;            // the mode a new file gets here (0666 less the umask); 0: not known
  bool attributes_given = false;  // the partial file has the target's owner, group, mode and attributes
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
// `exists`, when given, tells whether the target is there.
int check_replaceable(const std::string &target, std::string_view shown, std::string_view routine,
                      bool *exists = nullptr);

// Gives the whole partial file open in `fd` what the file at `like` has:
// its owner where the writer may give it (root), else its group where the
// writer may give it (where it cannot, the group has no more than others
// had), its mode, and its extended attributes as `cp --preserve=xattr`
// carries them: those the writer may not set are left, but an access
// control list not carried is an error (attributes bound to the old content,
// file capabilities and integrity records, are never carried). An old
// owner that the writer cannot make the new file's owner keeps its rights
// (the old mode's owner bits) through an entry of its own in the POSIX
// access list, whose mask takes them in without giving anyone else more;
// where no list can be set, the mode must already give them (through
// others' bits, or the group's to a member), else the negated error number
// is returned. A missing `like` gives the mode of a new file: `new_mode`
// when known (not 0), else 0666 less the umask; an unknown umask leaves the
// file private. `look`: what a look at `like` just found (a link found there
// is looked at again). Returns 0 or the error number.
int give_target_attributes(int fd, const std::string &like, mode_t new_mode, const TargetLook *look = nullptr);

// The error of a partial output that could not take its target's
// attributes (give_target_attributes' error `err`; a negative one refuses
// the replacement for the old owner's sake), under `routine`.
void report_attributes(std::string_view routine, std::string_view shown, int err);

// make_partial_file (partial_files.h) with `base` shortened, at a character
// boundary, as far as the folder's limit on names needs.
int make_partial_fitting(const std::string &dir, const std::string &base, bool hidden, int flags, mode_t mode,
                         std::string &name, struct stat *made = nullptr);

// Puts a partial output in place: its data flushed as KORVANEL_FLUSH asks
// (output_flush.h; `synced`: the caller already did), the owner, group, mode
// and extended attributes of the target (as it is now) given to it, then
// renamed onto the target (the folder is not flushed: a rename lost to a
// power cut leaves the old file whole). A partial file that is gone is an
// error naming the target. The descriptor is closed. In place outputs are
// only closed. Returns the status (failures reported under `routine`); a
// failed commit removes the partial file.
int output_commit(OutputFile &out, std::string_view shown, std::string_view routine, bool synced = false);

// Puts a partial output beside its target under a new name of its own
// ("TARGET.XXXXXX", which no sweep takes for a partial file; it takes the
// target's owner, group, mode and attributes), as output_commit does, for a
// target that must not be replaced; the name in `kept`. Returns the status
// (failures reported under `routine`).
int output_commit_apart(OutputFile &out, std::string &kept, std::string_view routine);

// Closes and removes a partial output (an in-place one is only closed).
void output_discard(OutputFile &out);

}  // namespace kvl
