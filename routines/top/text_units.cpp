/*
 * Gives scripts numbered text files that are opened on a path, read or written a record at a time,
 * and closed. The open handle stays in the runtime's unit table between calls, and each later call
 * finds it again by number, so the open must come first. The handle's mode then decides whether
 * reads or writes are accepted. The trace file stands apart: its handle belongs to the model and
 * is swapped here.
 */
#include "top/text_units.h"

#include <algorithm>

#include "runtime/install_paths.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace kvl {

namespace {

bool top_unit_valid(int unit, std::string_view routine) {
  if (unit >= kFirstTopUnit && unit <= kLastTopUnit) return true;
  wrtmsg(554, routine, {.I = {unit}});
  return false;
}

// The unit's handle when it is a valid open unit, null after a report.
FileHandle *open_unit(int unit, std::string_view routine) {
  if (!top_unit_valid(unit, routine)) return nullptr;
  FileHandle *fh = unit_handle(unit);
  if (!fh) wrtmsg(553, routine, {.I = {unit}});
  return fh;
}

// An all-blank string returns early as an empty view, because substr from npos would throw.
std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : rtrim(s.substr(first));
}

bool reading(const FileHandle *fh) { return fh->mode.starts_with('r'); }

// Every word of the list must be one of the allowed ones.
bool words_known(std::string_view list, std::initializer_list<std::string_view> allowed, std::string_view what) {
  // Words are tested singly, so a blank list passes; openf5 then takes READ access and applies no
  // status condition.
  for (const std::string &w : split_words(list)) {
    if (std::none_of(allowed.begin(), allowed.end(), [&](std::string_view a) { return word_in_list(a, w); })) {
      report_errorf("openf5", ValueError, "Unknown %.*s word: %s", static_cast<int>(what.size()), what.data(),
                    w.c_str());
      return false;
    }
  }
  return true;
}

int count_lines(FileHandle *fh, int &nlines) {
  nlines = 0;
  std::string line;
  bool eof = false;
  while (file_read_line(fh, line, eof) && !eof) ++nlines;
  rewindf(fh);
  return 0;
}

}  // namespace

int openf5(int unit, std::string_view path, std::string_view status_words, std::string_view access,
           std::string_view routine) {
  wrtmsg(224, "openf5", {.I = {unit}, .S = {path}});
  if (!words_known(status_words, {"OLD", "NEW", "UNKNOWN", "REPLACE"}, "open status") ||
      !words_known(access, {"READ", "WRITE"}, "open access"))
    return 1;
  const bool write = word_in_list(access, "WRITE");
  if (write && word_in_list(access, "READ")) {
    report_error("openf5", ValueError, "A unit is opened for READ or for WRITE, not both");
    return 1;
  }
  if (!write && word_in_list(status_words, "REPLACE")) {
    report_error("openf5", ValueError, "Status REPLACE needs WRITE access");
    return 1;
  }
  // This and the other refusals come before the open, since opening for writing could already
  // empty an existing file.
  if (unit_is_open(unit)) {
    report_errorf(std::string(routine), IOError, "Unit %d is already open", unit);
    return 1;
  }
  const bool exists = file_exists(path);
  if (!exists && word_in_list(status_words, "OLD")) {
    wrtmsg(225, "openf5");
    return 1;
  }
  if (exists && word_in_list(status_words, "NEW")) {
    wrtmsg(226, "openf5");
    return 1;
  }
  FileHandle *fh = write ? file_open(path, "w", {.in_place = true}) : file_open(path, "r");
  // A handle that opened but could not be attached is in no unit, so nothing else would close it.
  if (!fh || !unit_attach(unit, fh)) {
    if (fh) {
      int flag = 1;
      file_close(fh, flag);
    }
    wrtmsg(228, "openf5", {.S = {path}});
    return 1;
  }
  return 0;
}

int kvl_top_open_f(int unit, std::string_view name, std::string_view directory, std::string_view status_words,
                   std::string_view access, int &nlines) {
  constexpr std::string_view kRoutine = "kvl_top_open_f";
  nlines = 0;
  if (!top_unit_valid(unit, kRoutine)) return 1;
  const std::string path = join_path(directory, name);
  if (openf5(unit, path, status_words, access, kRoutine) != 0) return 1;
  FileHandle *fh = unit_handle(unit);
  // Only a READ unit is counted; a WRITE unit reports 0 lines.
  return reading(fh) ? count_lines(fh, nlines) : 0;
}

int kvl_top_read_f(int unit, std::string &line) {
  constexpr std::string_view kRoutine = "kvl_top_read_f";
  line.clear();
  FileHandle *fh = open_unit(unit, kRoutine);
  if (!fh) return 1;
  if (!reading(fh)) {
    report_errorf(std::string(kRoutine), IOError, "Unit %d is open for writing", unit);
    return 1;
  }
  bool eof = false;
  std::string text;
  if (!file_read_line(fh, text, eof)) return 1;
  if (eof) {
    wrtmsg(261, kRoutine, {.S = {file_name(fh)}});
    return 1;
  }
  // The excess is dropped, not kept for the next call: a 200-character line gives its first 150,
  // and the next read takes the following line.
  if (text.size() > kTopLineWidth) text.resize(kTopLineWidth);
  line = fstr_to_cstr(text);
  return 0;
}

int kvl_top_write_f(int unit, std::span<const std::string> items) {
  constexpr std::string_view kRoutine = "kvl_top_write_f";
  FileHandle *fh = open_unit(unit, kRoutine);
  if (!fh) return 1;
  if (reading(fh)) {
    report_errorf(std::string(kRoutine), IOError, "Unit %d is open for reading", unit);
    return 1;
  }
  size_t k = 0;
  // The body runs at least once, so an empty list still writes one blank record. With 1000 items
  // the first record takes 999 and the second takes the last one.
  do {
    std::string record;
    for (size_t n = 0; n < kTopItemsPerRecord && k < items.size(); ++n, ++k) {
      record += trimmed(items[k]);
      record += ' ';
    }
    write_line(fh, rtrim(record));
  } while (k < items.size());
  return check_errorsf(fh);
}

int kvl_top_close_f(int unit) {
  constexpr std::string_view kRoutine = "kvl_top_close_f";
  if (!open_unit(unit, kRoutine)) return 1;
  int flag = 0;
  // The unit gives up its handle before the close, so the number no longer refers to a handle that
  // is being closed.
  file_close(unit_detach(unit), flag);
  return flag != 0 ? 1 : 0;
}

int kvl_top_switch_trace_f(model &mdl, std::string_view name, std::string_view directory, bool replace) {
  constexpr std::string_view kRoutine = "kvl_top_switch_trace_f";
  // The model lets go of the old handle before it is closed. If the close fails or the new path is
  // refused, the model is left with no trace file, not with a closed one.
  if (void *old = mdl.trace_file.release()) {
    int flag = 0;
    file_close(static_cast<FileHandle *>(old), flag);
    if (flag != 0) return 1;
  }
  const std::string path = join_path(directory, name);
  if (!replace && file_exists(path)) {
    report_errorf(std::string(kRoutine), IOError, "Trace file %s exists; it is replaced only on request", path.c_str());
    return 1;
  }
  FileHandle *fh = file_open(path, "w", {.in_place = true});
  if (!fh) return 1;
  mdl.trace_file.set(fh);
  return 0;
}

}  // namespace kvl
