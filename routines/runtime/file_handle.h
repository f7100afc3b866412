// File handles: a real file opened by path, or a stream whose bytes and lines
// come from caller-supplied callbacks. Reads and writes are in line_io.h.
#pragma once

#include <korvanel/kvl_files.h>

#include <sys/types.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// The handle record (opaque at the interface as kvl_file).
struct kvl_file {
  std::FILE *file = nullptr;  // real files only
  kvl_file_read_buffer_fn read_buffer = nullptr;
  kvl_file_read_line_fn read_line = nullptr;
  kvl_file_write_fn write = nullptr;
  kvl_file_close_fn close = nullptr;
  void *user_data = nullptr;
  std::fpos_t fpos{};                     // real files: start of the last line or piece read
  std::optional<std::string> given_path;  // as the caller gave it; none for streams
  std::string opened_path;                // the expanded path or its partial file
  std::string target_path;                // output: the file written (links resolved)
  std::string mode;
  int pending_error = 0;  // first failed write: system error number; -1 already reported
  int failed_write = 0;   // a write failed (its number, or EIO): the output is not whole
  int line_number = 0;
  int truncation_warnings = 0;
  bool line_continues = false;  // the last fixed-width read stopped inside a line
  bool truncated = false;       // the last fixed-width read cut its line
  bool partial = false;         // opened_path is a partial file
  mode_t new_mode = 0;          // output: the mode a new target gets (output_file.h); 0: not known
  std::string line_cache;       // streams: the current line, for fixed-width pieces
  size_t last_line_start = 0;
  size_t prev_last_line_start = 0;
  std::string stream_pending;  // streams: text after the first line end of a callback's line
  // Line state before the last fixed-width read, for stepping back on real files.
  int prev_line_number = 0;
  bool prev_line_continues = false;

  bool is_stream() const { return file == nullptr; }
};

namespace kvl {

using FileHandle = ::kvl_file;

// How file_open takes a name and writes an output.
struct OpenOptions {
  // "$(...)" markers and "~" expanded; false for a name built from data (a
  // chain id, an entry code), taken as it stands.
  bool markers = true;
  // Output written straight into its target: files that are read while they
  // are written or kept in part after a failure (logs, text units).
  bool in_place = false;
};

// The one way to open a file by name: path in mode "r", "w", "rb" or "wb";
// null after a reported failure. Compressed files are read and written
// through partial files (compressed_files.h). Every output goes through
// output_file.h: links resolved and refused as write_target.h says, devices
// and pipes written in place, a regular file written to a partial file
// beside it that replaces it when the handle is closed without error (and
// is removed otherwise); an existing file this process could not open for
// writing is refused. Only where the folder refuses new files (or with
// `in_place`) is the target itself written, truncated at the open.
FileHandle *file_open(std::string_view path, std::string_view mode, OpenOptions options = {});
// The same for fixed-width names (trailing blanks dropped) into `fh` (null
// on failure); returns the status.
int file_openf(FileHandle *&fh, std::string_view path, std::string_view mode, OpenOptions options = {});
// A handle over caller callbacks; never fails.
FileHandle *file_open_stream(kvl_file_read_buffer_fn read_buffer, kvl_file_read_line_fn read_line,
                             kvl_file_write_fn write, kvl_file_close_fn close, void *user_data);
// Closes and frees the handle. `flag` is 0 on entry unless the caller already
// failed (then pending errors are not reported and no compression is done);
// on return it is non-zero when anything failed.
void file_close(FileHandle *fh, int &flag);
// Reports and clears a pending write error; returns 1 when there was one.
// An output written through a partial file then never replaces its target:
// its close fails (unless the errors are cleared).
int file_check_errors(FileHandle *fh);
// Drops a pending error, and the record of failed writes, without a report.
void file_clear_errors(FileHandle *fh);
// Deletes a file (path expanded); status 0 on success.
int file_delete(std::string_view path);
// True when the file (path expanded) exists.
bool file_exists(std::string_view path);

// Forms for readers and writers that keep the handle in a variable.
// file_check_errors as a status.
int check_errorsf(FileHandle *fh);
// Closes `fh` (if any) keeping a status already set, then empties it.
void file_closef(FileHandle *&fh, int &status);
inline bool file_isopen(const FileHandle *fh) { return fh != nullptr; }

// Closes the handle kept in `fh` (as a failed close: an output never
// replaces its target, a partial file goes) when the scope is left by an
// exception, such as a failed allocation; a normal end closes it itself.
class close_on_unwind {
 public:
  explicit close_on_unwind(FileHandle *&fh) : fh_(fh), unwinding_(std::uncaught_exceptions()) {}
  ~close_on_unwind();
  close_on_unwind(const close_on_unwind &) = delete;
  close_on_unwind &operator=(const close_on_unwind &) = delete;

 private:
  FileHandle *&fh_;
  int unwinding_;
};
// The path as the caller gave it ("" for streams and no handle).
std::string file_name(const FileHandle *fh);
int line_numberf(const FileHandle *fh);

// Reports a missing handle under `routine`; true when fh is usable.
bool handle_given(const FileHandle *fh, std::string_view routine);

}  // namespace kvl
