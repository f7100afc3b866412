/*
 * Moves bytes and text lines through a FileHandle, which is either a real FILE or a caller's
 * stream reached through callbacks. Line reads on a FILE take whole runs straight from the stdio
 * buffer where they can; on a stream, raw text waits in stream_pending until a line end turns up,
 * and readlinef deals out the line held in line_cache piece by piece. The handle carries what
 * successive calls share: line number, continuation flag, start of the last piece and first
 * remembered failure. unreadlinef relies on the state left by the readlinef call just before it.
 */
#include "runtime/line_io.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr int kMaxTruncationWarnings = 5;
// Bytes file_read_contents asks for at a time; the piece lives on the stack.
constexpr size_t kContentsPiece = 2048;

// Remembers the first write or positioning failure of a real file.
void remember_error(FileHandle &fh, int err) {
  // Zero in pending_error means no failure, so an errno of 0 is stored as EIO. Later failures do
  // not replace the first.
  if (fh.pending_error == 0) fh.pending_error = err != 0 ? err : EIO;
}

const char *shown_name(const FileHandle &fh) { return fh.given_path ? fh.given_path->c_str() : "(filehandle)"; }

// A line or text longer than the memory left: its buffer goes first, then
// the failure is reported as a MemoryError naming the file.
bool out_of_memory(const FileHandle &fh, std::string &text, size_t size) {
  // Swapping with an empty temporary gives the memory back, where clear() would keep the capacity;
  // the report below needs some of it for its own strings.
  std::string().swap(text);
  // file_read_line does not count lines itself, so the number can still be 0 here.
  const std::string where = fh.line_number > 0 ? sformat("line %d", fh.line_number) : std::string("a line");
  report_errorf("dstr_readline", MemoryError,
                "Out of memory while reading %s: %s holds more than the %zu bytes read of it", shown_name(fh),
                where.c_str(), size);
  return false;
}

// Stream handles: the next line of the caller's stream. A callback line may
// hold several lines (or CR line ends); the text after the first line end is
// kept for the next call.
bool stream_next_line_unguarded(FileHandle &fh, std::string &line, bool &eof) {
  line.clear();
  eof = false;
  std::unique_ptr<GString, void (*)(GString *)> chunk(nullptr, [](GString *s) { g_string_free(s, TRUE); });
  for (;;) {
    // Pending text is searched before the callback is asked, so a chunk of several lines is used
    // up first. A chunk "ab\ncd\n" serves two calls.
    size_t end = fh.stream_pending.find_first_of("\r\n");
    if (end != std::string::npos) {
      line.assign(fh.stream_pending, 0, end);
      // CR LF is one line end: in "ab\r\ncd" the CR is at 2 and skip is 2, which leaves "cd".
      size_t skip =
          (fh.stream_pending[end] == '\r' && end + 1 < fh.stream_pending.size() && fh.stream_pending[end + 1] == '\n')
              ? 2
              : 1;
      fh.stream_pending.erase(0, end + skip);
      break;
    }
    // Without a line callback only the leftover text can be given out. If there is some, it comes
    // back as an unterminated line with eof false, and the next call reports the end.
    if (!fh.read_line) {
      eof = fh.stream_pending.empty();
      line.swap(fh.stream_pending);
      fh.stream_pending.clear();
      break;
    }
    // Allocated on first need and reused on later rounds; the unique_ptr frees it on each way out,
    // also when the append below throws.
    if (!chunk) chunk.reset(glib_string_new(128));
    g_string_truncate(chunk.get(), 0);
    int error = 0;
    fh.read_line(fh.user_data, chunk.get(), &error);
    // The callback's failure is passed up without a message from here.
    if (error != 0) return false;
    if (chunk->len == 0) {
      // End of data: an unterminated last line, or nothing left.
      eof = fh.stream_pending.empty();
      line.swap(fh.stream_pending);
      fh.stream_pending.clear();
      break;
    }
    // Appended by length, so zero bytes in the text are kept. If there is still no line end, the
    // loop asks again, which lets one line arrive in several chunks.
    fh.stream_pending.append(chunk->str, chunk->len);
  }
  return true;
}

// Turns a failed allocation into an ordinary false return with a report, so callers have one kind
// of failure to handle.
bool stream_next_line(FileHandle &fh, std::string &line, bool &eof) {
  try {
    return stream_next_line_unguarded(fh, line, eof);
  } catch (const std::bad_alloc &) {
    return out_of_memory(fh, line, line.size());
  }
}

// The flag is set on each call, but output is bounded: counts 0 to 4 print a warning, count 5
// prints the closing notice, and from 6 on nothing is printed.
void truncation_warning(FileHandle &fh, size_t width) {
  fh.truncated = true;
  if (fh.truncation_warnings < kMaxTruncationWarnings)
    report_warningf("readlinef",
                    "File: %s, Line: %d\n              Korvanel will only read the first %d characters of this line.",
                    shown_name(fh), fh.line_number, static_cast<int>(width));
  else if (fh.truncation_warnings == kMaxTruncationWarnings)
    report_warningf(
        "readlinef",
        "File: %s, Line: %d\n              No more warnings will be printed for truncated lines in this file.",
        shown_name(fh), fh.line_number);
  // The count stops at 6, so it cannot overflow however many lines are cut.
  if (fh.truncation_warnings <= kMaxTruncationWarnings) ++fh.truncation_warnings;
}

// The bytes a real file's read buffer holds before the next line end (or
// up to the buffer's end), not yet taken. glibc's FILE only; elsewhere
// empty, and lines are read byte by byte.
std::string_view buffered_run(std::FILE *f) {
#if defined(__GLIBC__)
  const char *const p = f->_IO_read_ptr;
  // An empty run sends the caller to getc_unlocked, which refills the buffer; the next pass then
  // finds a run again.
  if (p >= f->_IO_read_end) return {};
  const size_t n = static_cast<size_t>(f->_IO_read_end - p);
  const void *lf = std::memchr(p, '\n', n);
  // CR is searched only in front of the LF, so the run ends at whichever comes first: for
  // "ab\rcd\n" the LF gives 5 and the CR cuts it to 2.
  size_t run = lf ? static_cast<size_t>(static_cast<const char *>(lf) - p) : n;
  if (const void *cr = std::memchr(p, '\r', run)) run = static_cast<size_t>(static_cast<const char *>(cr) - p);
  // The view points into the FILE's own buffer. It must be copied before the next read, which may
  // refill that buffer.
  return {p, run};
#else
  (void)f;
  return {};
#endif
}

// Takes n bytes of a run from the buffer, as getc would one by one.
void take_buffered(std::FILE *f, size_t n) {
#if defined(__GLIBC__)
  // n must not exceed the run just returned, or the read pointer would pass the end of the
  // buffered bytes.
  f->_IO_read_ptr += n;
#else
  (void)f;
  (void)n;
#endif
}

// Consumes a line end at the current position of a real file, if there is
// one; true when it did.
bool take_line_end(std::FILE *f) {
  int c = getc_unlocked(f);
  if (c == '\n') return true;
  if (c == '\r') {
    int d = getc_unlocked(f);
    // One byte of lookahead decides whether an LF belongs to the CR. Any other byte goes back, and
    // one pushed-back byte is what the C library guarantees.
    if (d != '\n' && d != EOF) ungetc(d, f);
    return true;
  }
  if (c != EOF) ungetc(c, f);
  return false;
}

// `stored` counts the bytes put in the field, `counted` those seen of the line. With width 4 and
// the line "abcdef", whole_line stores "abcd", counts 6 and warns. Without it "abcd" comes back
// with line_continues set, and the next call gives "ef" under the same line number.
int readlinef_file(FileHandle &fh, std::span<char> field, bool whole_line, bool &eof, size_t &length) {
  std::FILE *f = fh.file;
  // Number, flag and position are saved before a byte is taken, since unreadlinef puts back
  // exactly these.
  fh.prev_line_number = fh.line_number;
  fh.prev_line_continues = fh.line_continues;
  if (std::fgetpos(f, &fh.fpos) != 0) {
    report_errorf("readlinef", IOError, "Unable to get file position: %s", g_strerror(errno));
    return 1;
  }
  if (!fh.line_continues) ++fh.line_number;
  const size_t width = field.size();
  size_t stored = 0;
  size_t counted = 0;
  bool line_end = false;
  bool at_eof = false;
  for (;;) {
    // For width 4 and the line "abcd" the LF is taken now; left in place, it would give the caller
    // an extra empty piece.
    if (counted >= width && !whole_line) {
      // The field is full: a line end right here still ends this line.
      line_end = take_line_end(f);
      break;
    }
    if (stored < width) {
      const std::string_view run = buffered_run(f);
      // A run may be longer than the room left in the field; the surplus stays in the FILE's
      // buffer for later reads.
      const size_t n = std::min(run.size(), width - stored);
      if (n > 0) {
        std::memcpy(field.data() + stored, run.data(), n);
        take_buffered(f, n);
        stored += n;
        counted += n;
        continue;
      }
    }
    int c = getc_unlocked(f);
    if (c == EOF) {
      at_eof = true;
      break;
    }
    if (c == '\n') {
      line_end = true;
      break;
    }
    if (c == '\r') {
      int d = getc_unlocked(f);
      if (d != '\n' && d != EOF) ungetc(d, f);
      line_end = true;
      break;
    }
    // Bytes come this way when nothing was buffered, and also past the width, where whole_line
    // counts them without storing.
    if (stored < width) field[stored++] = static_cast<char>(c);
    ++counted;
  }
  length = stored;
  fh.truncated = false;
  fh.line_continues = false;
  // getc_unlocked returns EOF for the end and for a failure alike; ferror tells them apart.
  if (at_eof && std::ferror(f)) {
    report_errorf("readlinef", IOError, "Error encountered on file read: %s", g_strerror(errno));
    return 1;
  }
  // The end is reported only when no byte came before it, so a last line without a line end is
  // still delivered.
  if (at_eof && counted == 0) {
    eof = true;
  } else if (line_end) {
    if (counted > width) truncation_warning(fh, width);
  } else {
    // Also reached by an unterminated last line. The following call, which finds the end, then
    // does not count another line.
    fh.line_continues = true;
  }
  return 0;
}

int readlinef_stream(FileHandle &fh, std::span<char> field, bool whole_line, bool &eof, size_t &length) {
  // last_line_start is the offset of the next piece in line_cache, and a new line is fetched only
  // once it reaches the end. With width 4 and "abcdef" read in pieces, it goes 0, 4, 6.
  if (fh.last_line_start >= fh.line_cache.size()) {
    fh.line_cache.clear();
    if (!stream_next_line(fh, fh.line_cache, eof)) return 1;
    ++fh.line_number;
    fh.last_line_start = fh.prev_last_line_start = 0;
  }
  fh.truncated = false;
  fh.line_continues = false;
  const size_t width = field.size();
  size_t rest = fh.line_cache.size() - fh.last_line_start;
  size_t n = rest < width ? rest : width;
  std::memcpy(field.data(), fh.line_cache.data() + fh.last_line_start, n);
  length = n;
  // Kept before the offset moves, so that unreadlinef can hand out the same piece again.
  fh.prev_last_line_start = fh.last_line_start;
  fh.last_line_start += n;
  // A rest equal to the width is a complete line: neither a warning nor a continuation.
  if (rest > width) {
    if (whole_line) {
      // Moving the offset to the end drops the rest, so the next call fetches a new line.
      fh.last_line_start = fh.line_cache.size();
      truncation_warning(fh, width);
    } else {
      fh.line_continues = true;
    }
  }
  return 0;
}

}  // namespace

// ---- byte buffers ----

size_t read_from_file(FileHandle *fh, void *buffer, size_t n, int &error) {
  error = 0;
  if (!handle_given(fh, "read_from_file")) {
    error = 1;
    return 0;
  }
  if (n == 0) return 0;
  if (fh->is_stream()) {
    // Text left over from line reads comes first.
    size_t taken = fh->stream_pending.size() < n ? fh->stream_pending.size() : n;
    std::memcpy(buffer, fh->stream_pending.data(), taken);
    fh->stream_pending.erase(0, taken);
    // With no read callback a short count is returned without an error; otherwise the callback is
    // asked once for the n - taken bytes still wanted.
    if (taken == n || !fh->read_buffer) return taken;
    int err = 0;
    size_t got = fh->read_buffer(fh->user_data, static_cast<char *>(buffer) + taken, n - taken, &err);
    if (err != 0) error = 1;
    return taken + got;
  }
  size_t got = std::fread(buffer, 1, n, fh->file);
  // A short count at end of file is not an error here; callers judge it by the count.
  if (got < n && !std::feof(fh->file)) {
    report_errorf("read_from_file", IOError, "Error encountered on file read: %s", g_strerror(errno));
    error = 1;
  }
  return got;
}

bool file_read_buffer(FileHandle *fh, void *buffer, size_t n, int &error) {
  size_t got = read_from_file(fh, buffer, n, error);
  if (error != 0) return false;
  // The end of the file counts as a failure here, unlike in read_from_file. Bytes that did arrive
  // stay in the buffer.
  if (got < n) {
    report_errorf("kvl_file_read_buffer", IOError, "Unexpected end of file while trying to read buffer of size %ld",
                  static_cast<long>(n));
    error = 1;
    return false;
  }
  return true;
}

bool file_write_buffer(FileHandle *fh, const void *bytes, size_t n, int &error) {
  error = 0;
  if (!handle_given(fh, "kvl_file_write_buffer")) {
    error = 1;
    return false;
  }
  if (fh->is_stream()) {
    if (fh->write) fh->write(fh->user_data, bytes, n, &error);
    return error == 0;
  }
  if (n == 0) return true;
  // Cleared so that an old errno is not reported for this write; if fwrite fails without setting
  // it, EIO is shown.
  errno = 0;
  if (std::fwrite(bytes, 1, n, fh->file) != n) {
    report_errorf("kvl_file_write_buffer", IOError, "Error encountered on file write: %s",
                  g_strerror(errno != 0 ? errno : EIO));
    error = 1;
    return false;
  }
  return true;
}

bool file_read_contents(FileHandle *fh, std::string &text) {
  text.clear();
  char piece[kContentsPiece];
  for (;;) {
    int error = 0;
    size_t got = read_from_file(fh, piece, sizeof piece, error);
    if (error != 0) {
      text.clear();
      return false;
    }
    // Only a count of zero ends the loop, because a stream may return fewer bytes than asked for
    // before its end.
    if (got == 0) return true;
    try {
      text.append(piece, got);
    } catch (const std::bad_alloc &) {
      // The size is taken before the swap empties the text, whose memory is released ahead of the
      // report.
      const size_t size = text.size();
      std::string().swap(text);
      report_errorf("file_read_contents", MemoryError, "Out of memory while reading %s: it holds more than %zu bytes",
                    shown_name(*fh), size);
      return false;
    }
  }
}

// ---- lines ----

bool file_read_line(FileHandle *fh, std::string &line, bool &eof) {
  eof = false;
  if (!handle_given(fh, "dstr_readline")) return false;
  if (fh->is_stream()) {
    if (!fh->line_cache.empty()) {
      line.swap(fh->line_cache);
      fh->line_cache.clear();
      fh->last_line_start = 0;
      return true;
    }
    return stream_next_line(*fh, line, eof);
  }
  std::FILE *f = fh->file;
  line.clear();
  int c;
  try {
    for (;;) {
      const std::string_view run = buffered_run(f);
      line.append(run);
      take_buffered(f, run.size());
      // The line end, or the first byte after the buffer is refilled.
      if ((c = getc_unlocked(f)) == EOF || c == '\n') break;
      if (c == '\r') {
        int d = getc_unlocked(f);
        if (d != '\n' && d != EOF) ungetc(d, f);
        break;
      }
      line.push_back(static_cast<char>(c));
    }
  } catch (const std::bad_alloc &) {
    // The size is passed by value, so it is the length reached before out_of_memory empties the
    // line.
    return out_of_memory(*fh, line, line.size());
  }
  if (c == EOF && std::ferror(f)) {
    report_errorf("dstr_readline", IOError, "Error encountered on file read: %s", g_strerror(errno));
    return false;
  }
  // A last line without a line end comes back with eof false; the call after it reports the end.
  if (line.empty() && std::feof(f)) eof = true;
  return true;
}

int dstr_readlinef(FileHandle *fh, std::string &line, bool &eof) {
  eof = false;
  if (!handle_given(fh, "dstr_readlinef")) return 1;
  // Counted before the read, so that messages name the line being read. The call that finds the
  // end counts too.
  ++fh->line_number;
  return file_read_line(fh, line, eof) ? 0 : 1;
}

int readlinef_text(FileHandle *fh, std::span<char> field, bool whole_line, bool &eof, size_t &length) {
  eof = false;
  length = 0;
  if (!handle_given(fh, "readlinef")) return 1;
  return fh->is_stream() ? readlinef_stream(*fh, field, whole_line, eof, length)
                         : readlinef_file(*fh, field, whole_line, eof, length);
}

int readlinef(FileHandle *fh, std::span<char> field, bool whole_line, bool &eof) {
  size_t length = 0;
  const int status = readlinef_text(fh, field, whole_line, eof, length);
  // Padding is done on failure and at the end as well, so no characters from an earlier read
  // remain in the field.
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(std::min(length, field.size())), field.end(), ' ');
  return status;
}

int unreadlinef(FileHandle *fh) {
  if (!handle_given(fh, "unreadlinef")) return 1;
  if (fh->is_stream()) {
    // The line is still in line_cache and was counted when fetched, so line_number stays as it is.
    fh->last_line_start = fh->prev_last_line_start;
    return 0;
  }
  // fsetpos also clears the end-of-file flag, so a step back from the end can be read again.
  if (std::fsetpos(fh->file, &fh->fpos) != 0) {
    report_errorf("unreadlinef", IOError, "Cannot set file position: %s", g_strerror(errno));
    return 1;
  }
  // The piece is read again as it was: same line number.
  fh->line_number = fh->prev_line_number;
  fh->line_continues = fh->prev_line_continues;
  return 0;
}

std::unique_ptr<SavedPosition> getposf(FileHandle *fh, int &error) {
  error = 0;
  if (!handle_given(fh, "getposf")) {
    error = 1;
    return nullptr;
  }
  if (fh->is_stream()) {
    report_error("getposf", IOError, "Only supported for filenames or kvlfile.File objects");
    error = 1;
    return nullptr;
  }
  auto pos = std::make_unique<SavedPosition>();
  errno = 0;
  if (std::fgetpos(fh->file, &pos->pos) != 0) remember_error(*fh, errno);
  return pos;
}

void setposf(FileHandle *fh, std::unique_ptr<SavedPosition> &pos) {
  if (fh && !fh->is_stream() && pos) {
    errno = 0;
    if (std::fsetpos(fh->file, &pos->pos) != 0) remember_error(*fh, errno);
  }
  // Released whether or not the position was restored, so a saved position serves once.
  pos.reset();
}

void rewindf(FileHandle *fh) {
  if (!fh || fh->is_stream()) return;
  std::rewind(fh->file);
  fh->line_number = 0;
  fh->line_continues = false;
}

int dstr_readdataline(FileHandle *fh, std::string &line, bool *eof) {
  bool at_end = false;
  for (;;) {
    if (dstr_readlinef(fh, line, at_end) != 0) return 1;
    // Only a "#" in the first column marks a comment; an empty line is returned as data.
    if (at_end || line.empty() || line[0] != '#') break;
  }
  // With an eof argument the end is a normal result with status 0; without one it gives the
  // message and status 1.
  if (eof) {
    *eof = at_end;
    return 0;
  }
  if (at_end) {
    std::string name = file_name(fh);
    wrtmsg(261, "dstr_readdataline", {.S = {name}});
    return 1;
  }
  return 0;
}

int readdatalinef(FileHandle *fh, std::span<char> field, bool *eof) {
  bool at_end = false;
  for (;;) {
    // whole_line has to be true: otherwise the rest of a long comment line would come back as the
    // next piece and pass for data.
    if (readlinef(fh, field, true, at_end) != 0) return 1;
    if (at_end || field.empty() || field[0] != '#') break;
  }
  if (eof) {
    *eof = at_end;
    return 0;
  }
  if (at_end) {
    std::string name = file_name(fh);
    wrtmsg(261, "readdatalinef", {.S = {name}});
    return 1;
  }
  return 0;
}

// ---- writes ----

void write_cstr(FileHandle *fh, std::string_view text) {
  if (!fh) return;
  if (fh->is_stream()) {
    int error = 0;
    if (fh->write) fh->write(fh->user_data, text.data(), text.size(), &error);
    // The callback's code need not be an errno value, so -1 marks a stream failure.
    if (error != 0 && fh->pending_error == 0) fh->pending_error = -1;
    return;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), fh->file) != text.size()) remember_error(*fh, errno);
}

// substr stops at the end of the text, so n may be larger than its length.
void write_strf(FileHandle *fh, std::string_view text, size_t n) { write_cstr(fh, text.substr(0, n)); }

void write_newlinef(FileHandle *fh) { write_cstr(fh, "\n"); }

void write_line(FileHandle *fh, std::string_view text) {
  write_cstr(fh, text);
  write_cstr(fh, "\n");
}

void write_line_or_log(FileHandle *fh, int flags, std::string_view text) {
  // With bit 0 set the handle is not touched and may be null.
  if (flags & 1)
    logmsg(LOG_OUTPUT, text);
  else
    write_line(fh, text);
}

void write_fmt_strf(FileHandle *fh, const char *format, std::string_view value) {
  if (!fh) return;
  // A string_view need not end in a zero byte, which %s requires, hence the copy.
  std::string v(value);
  if (fh->is_stream()) {
    write_cstr(fh, sformat(format, v.c_str()));
    return;
  }
  errno = 0;
  if (std::fprintf(fh->file, format, v.c_str()) < 0) remember_error(*fh, errno);
}

void write_fmt_intsf(FileHandle *fh, const char *format, std::span<const int> values) {
  if (!fh) return;
  if (fh->is_stream()) {
    // The values are gathered first, so the stream's callback gets a single write.
    std::string text;
    for (int v : values) text += sformat(format, v);
    write_cstr(fh, text);
    return;
  }
  for (int v : values) {
    errno = 0;
    if (std::fprintf(fh->file, format, v) < 0) remember_error(*fh, errno);
  }
}

void write_fmt_floatsf(FileHandle *fh, const char *format, std::span<const float> values) {
  if (!fh) return;
  if (fh->is_stream()) {
    std::string text;
    for (float v : values) text += sformat(format, static_cast<double>(v));
    write_cstr(fh, text);
    return;
  }
  for (float v : values) {
    errno = 0;
    // printf receives a float as a double in any case, so the format is one for double.
    if (std::fprintf(fh->file, format, static_cast<double>(v)) < 0) remember_error(*fh, errno);
  }
}

}  // namespace kvl
