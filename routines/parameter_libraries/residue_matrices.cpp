/*
 * Reads residue matrices and per-residue values into storage owned by the caller, placed by
 * residue type and not by position in the file. rdrrwght and rdrrwght_as share read_matrix, which
 * clears the matrix, takes its kind from the header line and then reads the rows; only rdrrwght_as
 * accepts generalized headers, which go on to read_generalized. One-letter codes are resolved
 * through the libraries record, so its residue types must be loaded first. rdresvec follows the
 * same path for a single row of values.
 */
#include "parameter_libraries/residue_matrices.h"

#include <algorithm>
#include <string>
#include <vector>

#include "parameter_libraries/library_files.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {
constexpr size_t kHeaderLength = 1000;
constexpr size_t kLongLine = 16384;
constexpr int kMaxValueCodes = 20;

enum class header_kind { none, similarity, distance, generalized_similarity, generalized_distance };

// The line is taken by value because upcase changes it; the caller keeps its own spelling. Only
// the beginning has to match, so further text may follow the keyword.
header_kind classify_header(std::string line) {
  upcase(line);
  auto begins = [&line](std::string_view head) { return line.compare(0, head.size(), head) == 0; };
  if (begins("#GENERALIZED RESIDUE SIMILARITY")) return header_kind::generalized_similarity;
  if (begins("#GENERALIZED RESIDUE DISTANCE")) return header_kind::generalized_distance;
  if (begins("#SIMILARITY")) return header_kind::similarity;
  if (begins("#DISTANCE")) return header_kind::distance;
  return header_kind::none;
}

// The m reals of one row into `row`.
int read_row(library_file &file, std::vector<float> &row) {
  // A row has to stand on one data line; numbers after the last one needed are not looked at.
  std::string line;
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  for (float &v : row)
    if (dstr_next_float(line, pos, v) != 0) return 1;
  return 0;
}

int read_generalized(library_file &file, std::string_view routine, const rr_matrix &m) {
  std::string line;
  bool eof = false;
  if (file.any_line(line, eof) != 0) return 1;  // the line after the header
  if (eof) {
    wrtmsg(261, routine, {.S = {file.name()}});
    return 1;
  }
  std::vector<std::string> names;
  std::vector<std::string> short_names;
  if (file.data_line(line) != 0) return 1;
  names = split_words(line, 5);
  if (file.data_line(line) != 0) return 1;
  short_names = split_words(line, 2);
  const size_t n = names.size();
  // The long names label the rows and the short names the columns of one square matrix, so both
  // lists must have the same length.
  if (short_names.size() != n) {
    report_limit(routine, static_cast<long long>(short_names.size()), static_cast<long long>(n), "NGENRES");
    return 1;
  }
  std::vector<float> row(n);
  for (size_t i = 0; i < n; ++i) {
    if (read_row(file, row) != 0) return 1;
    const int gi = generalized_residue_index(names[i]);
    for (size_t j = 0; j < n; ++j) {
      const int gj = generalized_residue_index(short_names[j]);
      // A name without a place (index 0) or with one beyond the matrix is passed over without a
      // report, and its cells keep the zeros set by read_matrix.
      if (gi >= 1 && gj >= 1 && gi <= m.n && gj <= m.n) m.at(gi, gj) = row[j];
    }
  }
  return 0;
}

int read_matrix(std::string_view path, const rr_matrix &m, float &kind, const libraries &libs, std::string_view routine,
                bool long_lines) {
  // Resetting before the open means that a failed open leaves kind 0, which is neither similarity
  // nor distance, and a matrix of zeros instead of earlier contents.
  kind = 0.0f;
  // The size is computed in 64 bits because n squared can pass the range of int: 46341 squared is
  // 2147488281, above 2147483647.
  for (int64_t k = 0; k < static_cast<int64_t>(m.n) * m.n; ++k) m.data[k] = 0.0f;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  bool eof = false;
  if (file.any_line(line, eof) != 0) return 1;
  if (eof && long_lines) {
    wrtmsg(261, routine, {.S = {file.name()}});
    return 1;
  }
  if (!long_lines && line.size() > kHeaderLength) line.resize(kHeaderLength);
  const header_kind header = classify_header(line);
  const bool generalized = header == header_kind::generalized_similarity || header == header_kind::generalized_distance;
  if (header == header_kind::none || (generalized && !long_lines)) {
    upcase(line);
    wrtmsg(267, routine, {.S = {rtrim(line)}});
    return 1;
  }
  kind = (header == header_kind::similarity || header == header_kind::generalized_similarity) ? kSimilarityMatrix
                                                                                              : kDistanceMatrix;
  if (generalized) return read_generalized(file, routine, m);

  if (file.data_line(line) != 0) return 1;
  // Each character left after trimming is one residue code, and their order is that of both rows
  // and columns: "ACD" calls for three rows of three numbers.
  const std::string codes(rtrim(line));
  const int nm = static_cast<int>(codes.size());
  if (nm > m.n) {
    report_limit(routine, nm, m.n, "MRESTYP");
    return 1;
  }
  wrtmsg(268, routine, {.I = {nm}});
  std::vector<int> types(codes.size());
  for (size_t k = 0; k < codes.size(); ++k) {
    types[k] = restyp_from_code(libs, codes[k]);
    if (types[k] == 0) {
      wrtmsg(269, routine, {.S = {std::string(1, codes[k])}});
      return 1;
    }
    // Types are checked against the matrix here because at() does no range check of its own.
    if (types[k] > m.n) {
      report_limit(routine, types[k], m.n, "MRESTYP");
      return 1;
    }
  }
  float lo = 1e32f;
  float hi = -1e32f;
  std::vector<float> row(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    if (read_row(file, row) != 0) return 1;
    for (size_t j = 0; j < codes.size(); ++j) {
      // Positions in the file become residue types: if the first two codes have types 3 and 7, the
      // second number of the first row goes to (3, 7), at offset 2 + 6n.
      m.at(types[i], types[j]) = row[j];
      lo = std::min(lo, row[j]);
      hi = std::max(hi, row[j]);
    }
  }
  const int gap = libs.igaptyp;
  // A file without the gap code gets a gap row and column made from its own extremes: the worst
  // value against other types, the best for gap with gap. With values from -4 to 9, a similarity
  // matrix gets -4 and 9, a distance matrix 9 and -4. Without codes, lo and hi would still be
  // their start values, hence the test on nm.
  if (codes.find(special_residues().gapcode) == std::string::npos && gap >= 1 && gap <= m.n && nm > 0) {
    const bool similarity = kind == kSimilarityMatrix;
    for (int t = 1; t <= m.n; ++t) m.at(gap, t) = m.at(t, gap) = similarity ? lo : hi;
    // This must follow the loop, which also writes the cell (gap, gap).
    m.at(gap, gap) = similarity ? hi : lo;
  }
  return 0;
}
}  // namespace

rr_matrix rrwght_matrix(libraries &libs) {
  // The result is a bare pointer into the record and owns nothing, so take it afresh after
  // anything that moves the storage of rrwght.
  return rr_matrix{&libs.rrwght(1, 1), static_cast<int>(libs.rrwght.extent(1))};
}

int rdrrwght(std::string_view path, const rr_matrix &m, float &kind, const libraries &libs) {
  return read_matrix(path, m, kind, libs, "rdrrwght", false);
}

int rdrrwght_as(std::string_view path, const rr_matrix &m, float &kind, const libraries &libs) {
  return read_matrix(path, m, kind, libs, "rdrrwght_as", true);
}

int generalized_residue_index(std::string_view name) {
  // The table of generalized residue names is empty: no name has a place.
  (void)name;
  return 0;
}

int rdresvec(std::string_view path, std::span<float> values, const libraries &libs) {
  constexpr std::string_view routine = "rdresvec";
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  if (file.data_line(line) != 0) return 1;
  std::string codes;
  int pos = 0;
  dstr_next_word(line, codes, pos);
  if (static_cast<int>(codes.size()) > kMaxValueCodes) {
    report_limit(routine, static_cast<long long>(codes.size()), kMaxValueCodes, "MAXCODES");
    return 1;
  }
  std::vector<int> types(codes.size());
  for (size_t k = 0; k < codes.size(); ++k) {
    types[k] = restyp_from_code(libs, codes[k]);
    if (types[k] == 0) {
      wrtmsg(269, routine, {.S = {std::string(1, codes[k])}});
      return 1;
    }
    if (static_cast<size_t>(types[k]) > values.size()) {
      report_limit(routine, types[k], static_cast<long long>(values.size()), "MRESTYP");
      return 1;
    }
  }
  std::vector<float> row(codes.size());
  if (read_row(file, row) != 0) return 1;
  // Values are stored only after the whole row was read. Types that the file does not name keep
  // what the caller had there, and a repeated code takes its last value.
  for (size_t k = 0; k < codes.size(); ++k) values[static_cast<size_t>(types[k] - 1)] = row[k];
  return 0;
}

}  // namespace kvl
