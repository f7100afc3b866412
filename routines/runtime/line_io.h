// Reading and writing through file handles: byte buffers, whole lines, fixed-
// width lines, data lines (skipping "#" comments) and formatted writes. Lines
// end at LF, CR or CR LF. Read failures are reported at once; write failures
// are remembered in the handle and reported by file_check_errors or close.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

// ---- byte buffers (true on success) ----

// Up to n bytes; error set after a reported read failure.
size_t read_from_file(FileHandle *fh, void *buffer, size_t n, int &error);
// Exactly n bytes, or failure ("Unexpected end of file ...").
bool file_read_buffer(FileHandle *fh, void *buffer, size_t n, int &error);
bool file_write_buffer(FileHandle *fh, const void *bytes, size_t n, int &error);
// The rest of the file; nothing is kept after an error.
bool file_read_contents(FileHandle *fh, std::string &text);

// ---- lines ----

// One line without its line end; eof set when no line is left.
bool file_read_line(FileHandle *fh, std::string &line, bool &eof);
// Counts the line, then file_read_line; returns the status.
int dstr_readlinef(FileHandle *fh, std::string &line, bool &eof);
// Reads into a blank-padded field of fixed width. With whole_line the rest of
// a longer line is skipped (with a bounded number of warnings); without it
// the next call continues the same line. Returns the status.
int readlinef(FileHandle *fh, std::span<char> field, bool whole_line, bool &eof);
// readlinef without the padding: `length` characters of the field are the
// piece read, the rest is left as it was.
int readlinef_text(FileHandle *fh, std::span<char> field, bool whole_line, bool &eof, size_t &length);
// Steps back over the piece last read by readlinef (one step only).
int unreadlinef(FileHandle *fh);

// A saved position of a real file.
struct SavedPosition {
  std::fpos_t pos;
};
// Null (and error 1) for stream handles.
std::unique_ptr<SavedPosition> getposf(FileHandle *fh, int &error);
// Returns to a saved position and releases it.
void setposf(FileHandle *fh, std::unique_ptr<SavedPosition> &pos);
// Real files: back to the start with the line count reset.
void rewindf(FileHandle *fh);

// The next line not starting with "#". Without an eof argument, running out
// of lines is an error (message 261).
int dstr_readdataline(FileHandle *fh, std::string &line, bool *eof = nullptr);
int readdatalinef(FileHandle *fh, std::span<char> field, bool *eof = nullptr);

// ---- writes (failures are remembered in the handle) ----

void write_cstr(FileHandle *fh, std::string_view text);
// The first n characters of text.
void write_strf(FileHandle *fh, std::string_view text, size_t n);
void write_newlinef(FileHandle *fh);
// The text as given, then "\n".
void write_line(FileHandle *fh, std::string_view text);
// Bit 0 of flags set: the text goes to the log at output level instead.
void write_line_or_log(FileHandle *fh, int flags, std::string_view text);
// A printf format (a literal of the library) applied to one string, or to
// each value in turn with nothing between them.
void write_fmt_strf(FileHandle *fh, const char *format, std::string_view value);
void write_fmt_intsf(FileHandle *fh, const char *format, std::span<const int> values);
void write_fmt_floatsf(FileHandle *fh, const char *format, std::span<const float> values);

}  // namespace kvl
