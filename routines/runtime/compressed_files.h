// Transparent compression: compressed inputs are read through a decompressed
// temporary copy, outputs named with a compression extension are written to
// a temporary copy that is compressed into place when the file is closed.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Result of preparing an (already expanded) path for opening.
struct PreparedPath {
  std::string path;        // what to open: the path itself or a temporary copy
  bool temp_copy = false;  // `path` is a temporary copy
  int fd = -1;             // the temporary copy, held open (read/write); -1 otherwise
};

// Prepares `path` for `mode`: for a compressed input the decompressed copy is
// made (and held open in out.fd), stopped with an error naming the file
// before it would leave its folder almost full (see spool_input); for a
// compressed output an empty copy is made. Returns the status (failures
// reported).
int file_prep(std::string_view path, std::string_view mode, PreparedPath &out);
// The same with the copy closed, for callers that open the path by name.
std::string file_prep_path(std::string_view path, std::string_view mode, bool &temp_copy, int &status);

// After the opened path was closed: removes a temporary read copy, or
// compresses a temporary write copy into the target named by the given path
// (which replaces the old target only once complete) and removes the copy;
// a write copy of an uncompressed target (file_open_replacing) is renamed
// onto it.
// Returns the status; a failed compression keeps the old target, and the
// copy is removed whatever happens.
int file_unprep(std::string_view given_path, std::string_view opened_path, std::string_view mode, bool temp_copy);

// After a temporary write copy was closed: compresses it into `target` (a
// resolved path with a compression extension) or renames it onto `target`;
// the copy is removed whatever happens. Returns the status.
int finish_write_copy(const std::string &target, const std::string &opened);

// Creates an empty private file exclusively, named after the base name of
// `stem` with the writer's mark, in "KORVANEL_TMPDIR", the system's
// temporary directory or the current directory; it is held open in fd
// (read and write) and registered as a partial file. Returns the status
// (a failure reported).
int make_temp_copy(const std::string &stem, std::string &name, int &fd);

// A copy of input that cannot be re-read (a pipe, read from the descriptor
// `from`) in an unnamed private file: created in the temporary-copy
// directories, named after the base name of `path` and removed from its
// directory at once, so it goes when closed. The copy stops, with an error
// naming `path`, before it would leave its folder almost full (a tenth of
// the file system free, or 1 GiB), as the decompressed copies of
// compressed input do. Returns the descriptor, rewound, or -1 after a
// reported failure.
int spool_input(int from, std::string_view path);

// True when the file exists as named or with a compression extension appended.
// Creates nothing.
bool file_exists_z(std::string_view path);

// The compression extensions in search order.
inline constexpr const char *kCompressionExtensions[] = {".Z", ".gz", ".bz2", ".7z", ".xz"};

}  // namespace kvl
