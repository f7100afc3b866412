// Transparent compression: compressed inputs are read through a decompressed
// partial file, outputs named with a compression extension are written to a
// partial file that is compressed into place when the file is closed.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Result of preparing an (already expanded) path for opening.
struct PartialPath {
  std::string path;      // what to open: the path itself or a partial file
  bool partial = false;  // `path` is a partial file
  int fd = -1;           // the partial file, held open (read/write); -1 otherwise
};

// Prepares `path` for `mode`: for a compressed input the decompressed partial
// file is made (and held open in out.fd), stopped with an error naming the file
// before it would leave its folder almost full (see spool_input); for a
// compressed output an empty copy is made, after refusing a target that this
// process could not write and a folder where it could make no file. Returns the status (failures
// reported).
int file_prep(std::string_view path, std::string_view mode, PartialPath &out);
// The same with the copy closed, for callers that open the path by name.
std::string file_prep_path(std::string_view path, std::string_view mode, bool &partial, int &status);

// After the opened path was closed: removes a partial file of an input, or
// finishes one of an output (finish_write_copy) for the target named by the
// given path.
// Returns the status; a failed compression keeps the old target, and the
// partial file is removed whatever happens.
int file_unprep(std::string_view given_path, std::string_view opened_path, std::string_view mode, bool partial);

// After a partial file of an output was closed: compresses it into
// `target` (a resolved path with a compression extension) or renames it
// onto `target` (`synced`: its data already flushed to disk); the partial
// file is removed whatever happens, and one that is gone is an error naming
// `shown`. `attributes_given`: the partial file of an uncompressed target
// already has the target's owner, group and mode. Returns the status.
int finish_write_copy(const std::string &target, const std::string &opened, const std::string &shown,
                      bool synced = false, bool attributes_given = false);

// Creates an empty private file exclusively, named after the base name of
// `stem` with the writer's mark, in "KORVANEL_TMPDIR", the system's
// temporary directory or the current directory (absolute); it is held open
// in fd (read and write) and registered as a partial file. Returns the
// status; a failure is reported as "No partial file for SHOWN (or STEM)
// could be made in FOLDERS: TEXT", naming each folder tried.
int make_partial_copy(const std::string &stem, std::string &name, int &fd, std::string_view shown = {});

// A copy of input that cannot be re-read (a pipe, read from the descriptor
// `from`) in an unnamed private file: created in the folders of
// make_partial_copy, named after the base name of `path` and removed from its
// directory at once, so it goes when closed. The copy stops, with an error
// naming `path`, before it would leave its folder almost full (a tenth of
// the file system free, or 1 GiB), as the decompressed partial
// files of compressed input do. Returns the descriptor, rewound, or -1 after a
// reported failure.
int spool_input(int from, std::string_view path);

// True when the file exists as named or with a compression extension appended.
// Creates nothing.
bool file_exists_z(std::string_view path);

// The compression extensions in search order.
inline constexpr const char *kCompressionExtensions[] = {".Z", ".gz", ".bz2", ".7z", ".xz"};

}  // namespace kvl
