#include "runtime/file_handle.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "runtime/compressed_files.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/output_file.h"
#include "runtime/output_flush.h"
#include "runtime/partial_files.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"
#include "runtime/write_target.h"

namespace kvl {

namespace {

constexpr const char *kPlainTextAdvice =
    "Korvanel will probably be unable to read it correctly. To correct this, save it in plain text format (also "
    "termed \"ANSI encoding\" on Windows systems).";

int check_mode(std::string_view mode) {
  if (mode == "r" || mode == "w" || mode == "rb" || mode == "wb") return 0;
  std::string m(mode);
  report_errorf("check_mode", ValueError, "Invalid file mode '%s': must be 'r' or 'w' (optionally with a 'b' suffix)",
                m.c_str());
  return 1;
}

// Warns about text files saved in formats the readers cannot handle.
void sniff_format(FileHandle &fh) {
  unsigned char head[1024];
  size_t n = std::fread(head, 1, sizeof head, fh.file);
  std::clearerr(fh.file);
  std::fsetpos(fh.file, &fh.fpos);
  const char *path = fh.opened_path.c_str();
  if (n >= 1 && (head[0] == 0xFF || head[0] == 0xFE))
    report_warningf("check_for_unicode", "This file (%s) appears to be in Unicode format; %s", path, kPlainTextAdvice);
  static const unsigned char kOffice[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n >= 8 && std::memcmp(head, kOffice, 8) == 0)
    report_warningf("check_for_msoffice", "This file (%s) appears to be in Microsoft Office format; %s", path,
                    kPlainTextAdvice);
  if (n >= 5 && std::memcmp(head, "{\\rtf", 5) == 0)
    report_warningf("check_for_rtf", "This file (%s) appears to be in Rich Text Format; %s", path, kPlainTextAdvice);
}

// Opens the path to read as a system file in binary mode; reports a failure.
// A partial file is opened through the descriptor held since its creation.
std::FILE *open_system_file(PartialPath &opened, std::string_view mode) {
  const char *sys_mode = mode.starts_with('r') ? "rb" : "wb";
  std::FILE *f = opened.fd >= 0 ? fdopen(opened.fd, sys_mode) : g_fopen(opened.path.c_str(), sys_mode);
  int err = errno;
  if (f) {
    opened.fd = -1;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fclose(f);
      f = nullptr;
      err = EISDIR;
    }
  }
  if (!f) report_errorf("openf", IOError, "Cannot open file %s: %s", opened.path.c_str(), g_strerror(err));
  return f;
}

// Input that cannot be re-read (a pipe, a FIFO, a terminal) is copied whole
// into an unnamed partial file, which the handle reads instead: the
// format sniff, stepping back and saved positions then work as on a file.
// Returns the file to use (the old one closed; `f` is always the file
// open), or null after a report.
std::FILE *copy_unseekable(std::FILE *&f, const std::string &path) {
  if (lseek(fileno(f), 0, SEEK_CUR) >= 0 || errno != ESPIPE) return f;
  const int fd = spool_input(fileno(f), path);
  std::fclose(std::exchange(f, nullptr));
  if (fd < 0) return nullptr;
  f = fdopen(fd, "w+b");
  if (!f) {
    const int err = errno;
    close(fd);
    report_errorf("openf", IOError, "Cannot open file %s: %s", path.c_str(), g_strerror(err));
  }
  return f;
}

// The file a message names: for output through a partial file, the file the
// caller named.
std::string shown_path(const FileHandle &fh) {
  return fh.partial && !fh.mode.starts_with('r') && fh.given_path ? *fh.given_path : fh.opened_path;
}

// Removes the partial file made for an open that then failed.
void discard_partial(PartialPath &opened) {
  if (opened.fd >= 0) close(opened.fd);
  if (opened.partial) partial_remove(opened.path);
}

// The output side of open_path: a partial file (output_file.h), or for a
// compressed target a partial file in the temporary folder that is
// compressed into place at close; `in_place`: an uncompressed target
// itself. The system file, or null after a report.
std::FILE *open_output(FileHandle &fh, const std::string &expanded, std::string_view mode, bool in_place) {
  WriteTarget target;
  if (resolve_write_target(expanded, expanded, "openf", target) != 0) return nullptr;
  OutputFile out;
  if (target.in_place || (in_place && !compressed_name(target.path))) {
    out.target = out.path = target.path;
    out.fd = open_in_place(target.path);
    if (out.fd < 0) {
      report_errorf("openf", IOError, "Cannot open file %s: %s", expanded.c_str(), g_strerror(errno));
      return nullptr;
    }
  } else if (compressed_name(target.path)) {
    if (check_replaceable(target.path, expanded, "openf") != 0) return nullptr;
    PartialPath opened;
    if (file_prep(target.path, mode, opened) != 0) return nullptr;
    if (check_path_encoding(opened.path) != 0) {
      discard_partial(opened);
      return nullptr;
    }
    try {
      out.target = target.path;
      out.path = opened.path;
    } catch (...) {
      discard_partial(opened);
      throw;
    }
    out.fd = opened.fd;
    out.partial = true;
  } else if (output_open_target(target, expanded, "openf", out) != 0) {
    return nullptr;
  }
  try {
    fh.opened_path = out.path;
    fh.target_path = out.target;
  } catch (...) {
    // (the partial file goes with the failure)
    output_discard(out);
    throw;
  }
  fh.partial = out.partial;
  fh.new_mode = out.new_mode;
  std::FILE *f = fdopen(out.fd, "wb");
  if (!f) {
    const int err = errno;
    output_discard(out);
    report_errorf("openf", IOError, "Cannot open file %s: %s", expanded.c_str(), g_strerror(err));
  }
  return f;
}

}  // namespace

bool handle_given(const FileHandle *fh, std::string_view routine) {
  if (fh) return true;
  report_error(routine, ValueError, "No open file handle");
  return false;
}

namespace {

FileHandle *open_path(std::string_view path, std::string_view mode, OpenOptions options) {
  if (check_mode(mode) != 0) return nullptr;
  auto fh = std::make_unique<FileHandle>();
  fh->given_path = std::string(path);
  fh->mode = std::string(mode);
  std::string expanded(path);
  if (options.markers && file_expand_checked(path, expanded, "openf") != 0) return nullptr;
  if (check_path_encoding(path) != 0) return nullptr;
  std::FILE *f = nullptr;
  if (!mode.starts_with('r')) {
    if (check_path_encoding(expanded) != 0) return nullptr;
    f = open_output(*fh, expanded, mode, options.in_place);
    if (!f) return nullptr;
  } else {
    // A failed allocation on the way closes the file and removes its
    // partial file before it goes on.
    PartialPath opened;
    if (file_prep(expanded, mode, opened) != 0) return nullptr;
    try {
      if (check_path_encoding(opened.path) != 0) {
        discard_partial(opened);
        return nullptr;
      }
      f = open_system_file(opened, mode);
      if (f) copy_unseekable(f, opened.path);
      if (!f) {
        discard_partial(opened);
        return nullptr;
      }
      fh->opened_path = opened.path;
      fh->partial = opened.partial;
    } catch (...) {
      if (f) std::fclose(f);
      discard_partial(opened);
      throw;
    }
  }
  fh->file = f;
  fh->user_data = f;
  std::fgetpos(f, &fh->fpos);
  FileHandle *opened = fh.release();
  close_on_unwind closer(opened);
  lognote_str("openf___224_> Open           " + *opened->given_path);
  if (mode == "r") sniff_format(*opened);
  return std::exchange(opened, nullptr);
}

}  // namespace

FileHandle *file_open(std::string_view path, std::string_view mode, OpenOptions options) {
  return open_path(path, mode, options);
}

int file_openf(FileHandle *&fh, std::string_view path, std::string_view mode, OpenOptions options) {
  fh = file_open(rtrim(path), rtrim(mode), options);
  return fh ? 0 : 1;
}

FileHandle *file_open_stream(kvl_file_read_buffer_fn read_buffer, kvl_file_read_line_fn read_line,
                             kvl_file_write_fn write, kvl_file_close_fn close, void *user_data) {
  auto fh = std::make_unique<FileHandle>();
  fh->read_buffer = read_buffer;
  fh->read_line = read_line;
  fh->write = write;
  fh->close = close;
  fh->user_data = user_data;
  return fh.release();
}

int file_check_errors(FileHandle *fh) {
  if (!handle_given(fh, "kvl_file_check_errors")) return 1;
  // Buffered output reaches the disk here, so that a full disk shows now.
  if (fh->file && !fh->mode.starts_with('r')) {
    errno = 0;
    if (std::fflush(fh->file) != 0 && fh->pending_error == 0) fh->pending_error = errno != 0 ? errno : EIO;
  }
  if (fh->pending_error == 0) return 0;
  if (fh->failed_write == 0) fh->failed_write = fh->pending_error > 0 ? fh->pending_error : EIO;
  if (fh->pending_error != -1)
    report_errorf("kvl_file_check_errors", IOError, "File %s encountered an error: %s", shown_path(*fh).c_str(),
                  g_strerror(fh->pending_error));
  fh->pending_error = 0;
  return 1;
}

// The caller has dealt with the failed writes (cut the file back, say).
void file_clear_errors(FileHandle *fh) {
  if (fh) fh->pending_error = fh->failed_write = 0;
}

namespace {

void close_handle(FileHandle *fh, int &flag);

}  // namespace

void file_close(FileHandle *fh, int &flag) {
  if (!fh) return;
  std::unique_ptr<FileHandle> owner(fh);
  try {
    close_handle(fh, flag);
  } catch (...) {
    // A failed allocation: the file is closed all the same, its partial
    // file or temporary copy removed and the target kept as it was.
    flag = 1;
    if (fh->file) std::fclose(fh->file);
    fh->file = nullptr;
    if (fh->partial) partial_remove(fh->opened_path);
    if (fh->close) fh->close(fh->user_data);
    throw;
  }
}

namespace {

void close_handle(FileHandle *fh, int &flag) {
  if (flag == 0) flag = file_check_errors(fh);
  if (fh->file) {
    const bool output = !fh->mode.starts_with('r');
    // A partial file's data reach the disk, as KORVANEL_FLUSH asks, before
    // it may replace its target.
    FlushStep step = FlushStep::None;
    TargetLook look;
    if (flag == 0 && output && fh->partial && !compressed_name(fh->target_path))
      flag = flush_step(fh->target_path, "kvl_file_close", step, &look);
    if (step != FlushStep::None) {
      errno = 0;
      int err = std::fflush(fh->file) != 0 ? (errno != 0 ? errno : EIO) : flush_output(fileno(fh->file), step);
      if (err != 0) {
        report_errorf("kvl_file_close", IOError, "Cannot write file %s: %s", shown_path(*fh).c_str(), g_strerror(err));
        flag = 1;
      }
    }
    // An uncompressed partial output takes its target's owner, group, mode
    // and attributes through its own descriptor (else the commit opens it
    // again).
    bool attributes_given = false;
    if (flag == 0 && output && fh->partial && !compressed_name(fh->target_path) && std::fflush(fh->file) == 0) {
      if (const int err = give_target_attributes(fileno(fh->file), fh->target_path, fh->new_mode, &look); err != 0) {
        report_attributes("kvl_file_close", shown_path(*fh), err);
        flag = 1;
      }
      attributes_given = true;
    }
    if (std::fclose(fh->file) != 0 && flag == 0) {
      report_errorf("kvl_file_close", IOError, "Cannot close file %s: %s", shown_path(*fh).c_str(), g_strerror(errno));
      flag = 1;
    }
    fh->file = nullptr;
    // A write error reported earlier (and cleared) still leaves the partial
    // file short: it never replaces the target.
    if (flag == 0 && output && fh->partial && fh->failed_write != 0) {
      report_errorf("kvl_file_close", IOError, "File %s encountered an error: %s", shown_path(*fh).c_str(),
                    g_strerror(fh->failed_write));
      flag = 1;
    }
    if (flag == 0 && output && fh->partial)
      flag = finish_write_copy(fh->target_path, fh->opened_path, shown_path(*fh), true, attributes_given);
    else if (flag == 0)
      flag = file_unprep(fh->given_path ? std::string_view(*fh->given_path) : std::string_view(), fh->opened_path,
                         fh->mode, fh->partial);
    else if (fh->partial)
      partial_remove(fh->opened_path);
  }
  if (fh->last_line_start < fh->line_cache.size())
    report_warningf("kvl_file_close", "File: %s, Korvanel read one additional line from this file into its cache.",
                    fh->given_path ? fh->given_path->c_str() : "(filehandle)");
  if (fh->close) {
    kvl_file_close_fn close = std::exchange(fh->close, nullptr);  // (called once)
    close(fh->user_data);
  }
}

}  // namespace

int file_delete(std::string_view path) {
  std::string expanded;
  if (file_expand_checked(path, expanded, "kvl_file_delete") != 0) return 1;
  if (check_path_encoding(expanded) != 0) return 1;
  return remove_path(expanded, path, "kvl_file_delete");
}

bool file_exists(std::string_view path) {
  std::string expanded;
  if (!file_expand_defined(path, expanded)) return false;
  GError *before = last_error_copy();
  bool valid = check_path_encoding(expanded) == 0;
  last_error_replace(before);
  if (before) g_error_free(before);
  return valid && path_exists(expanded);
}

int check_errorsf(FileHandle *fh) { return file_check_errors(fh); }

void file_closef(FileHandle *&fh, int &status) {
  // (emptied first: a close that throws has released the handle)
  file_close(std::exchange(fh, nullptr), status);
}

close_on_unwind::~close_on_unwind() {
  if (!fh_ || std::uncaught_exceptions() <= unwinding_) return;
  int failed = 1;
  try {
    file_closef(fh_, failed);
  } catch (...) {
    // (file_close released everything before it threw)
  }
  fh_ = nullptr;
}

std::string file_name(const FileHandle *fh) { return fh && fh->given_path ? *fh->given_path : std::string(); }

int line_numberf(const FileHandle *fh) { return fh ? fh->line_number : 0; }

}  // namespace kvl
