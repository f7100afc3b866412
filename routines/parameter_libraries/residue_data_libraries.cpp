/*
 * Both readers fill a libraries record from text files. rdresgrp stores the lines between
 * BEGIN_GROUP and END_GROUP as members of a grouping, and rdsstruc reads the numeric block after
 * an ENTRY: line. Both set their count to zero before opening the file, pass over lines outside a
 * block and stop with status 1 at the first failure, so what was stored until then stays in the
 * record. A file without a single block is an error too. rdresgrp works within fixed limits, while
 * rdsstruc grows the record before storing an entry.
 */
#include "parameter_libraries/residue_data_libraries.h"

#include <algorithm>
#include <string>
#include <vector>

#include "parameter_libraries/library_files.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
constexpr size_t kGroupLine = 256;
constexpr size_t kMemberLine = 64;
constexpr size_t kSsLine = 80;

// A line shorter than head yields a shorter substr, so it compares unequal instead of being read
// past its end.
bool begins_with(std::string_view line, std::string_view head) { return line.substr(0, head.size()) == head; }
}  // namespace

int rdresgrp(std::string_view path, libraries &libs) {
  constexpr std::string_view routine = "rdresgrp";
  libs.ngroupings = 0;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  bool eof = false;
  bool inside = false;
  for (;;) {
    if (file.fixed_line(line, kGroupLine, &eof) != 0) return 1;
    if (eof) break;
    if (!inside) {
      if (!begins_with(line, "BEGIN_GROUP")) continue;
      if (libs.ngroupings + 1 > kResidueGroupings) {
        report_limit(routine, libs.ngroupings + 1, kResidueGroupings, "MRESGRP");
        return 1;
      }
      ++libs.ngroupings;
      // Members are appended by this count, so a count left from an earlier load has to go first.
      libs.nresgrp[libs.ngroupings - 1] = 0;
      inside = true;
      continue;
    }
    // Inside a group only END_GROUP is recognised; another line, even one that begins with
    // BEGIN_GROUP, is counted as a member.
    if (begins_with(line, "END_GROUP")) {
      inside = false;
      continue;
    }
    int &count = libs.nresgrp[libs.ngroupings - 1];
    if (count + 1 > kResidueGroups) {
      report_limit(routine, count + 1, kResidueGroups, "MRESCLS");
      return 1;
    }
    ++count;
    // File order sets the numbering: the first member line becomes group 1, which is the number
    // residue_group_of_code returns for its codes.
    libs.resgrp[libs.ngroupings - 1][count - 1].assign(std::string_view(line).substr(0, kMemberLine));
  }
  if (libs.ngroupings == 0) {
    const std::string name = file.name();
    report_errorf(routine, FileFormatError, "No BEGIN_GROUP ... END_GROUP grouping in file %s (up to line %d)",
                  name.c_str(), file.line_number());
    return 1;
  }
  wrtmsg(266, routine, {.I = {libs.ngroupings}});
  return 0;
}

int rdsstruc(std::string_view path, libraries &libs) {
  constexpr std::string_view routine = "rdsstruc";
  libs.nsslib = 0;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  bool eof = false;
  for (;;) {
    if (file.fixed_line(line, kSsLine, &eof) != 0) return 1;
    if (eof) break;
    if (!begins_with(line, "ENTRY:")) continue;
    int type = 0;
    int nres = 0;
    double cut[kSsCutoffs] = {};
    bool ok = parse_int_field(line.substr(6, 3), type) && parse_int_field(line.substr(9, 3), nres) && nres >= 0;
    // Cutoff c takes five characters from offset 12 + 5c, so c = 1 starts at 17; the loop ends at
    // the first bad field.
    for (int c = 0; ok && c < kSsCutoffs; ++c) ok = parse_fixed_field(line.substr(12 + 5 * c, 5), 2, cut[c]);
    if (!ok) {
      report_number(routine, file);
      return 1;
    }
    const int k = ++libs.nsslib;
    if (libs.nsslib > libs.maxsslib) {
      // Doubling keeps growths rare, and the floor of 5 covers a capacity of zero: 0 becomes 5,
      // and the sixth entry then makes it 10.
      libs.maxsslib = std::max({2 * libs.maxsslib, 5, libs.nsslib});
      amaxlibraries(libs);
    }
    if (nres > libs.maxnresss) {
      libs.maxnresss = std::max({2 * libs.maxnresss, 5, nres});
      amaxlibraries(libs);
    }
    libs.itypss(k) = type;
    libs.nresss(k) = nres;
    for (int c = 0; c < kSsCutoffs; ++c) libs.sscut(c + 1, k) = static_cast<float>(cut[c]);
    std::vector<double> row(static_cast<size_t>(nres));
    for (int i = 1; i <= nres; ++i) {
      if (file.fixed_line(line, kSsLine) != 0) return 1;
      if (read_reals_str(line, row) != 0) {
        report_number(routine, file);
        return 1;
      }
      for (int j = 1; j <= nres; ++j) libs.dstss(i, j, k) = static_cast<float>(row[static_cast<size_t>(j - 1)]);
    }
  }
  if (libs.nsslib == 0) {
    const std::string name = file.name();
    report_errorf(routine, FileFormatError, "No ENTRY: record in file %s (up to line %d)", name.c_str(),
                  file.line_number());
    return 1;
  }
  return 0;
}

}  // namespace kvl
