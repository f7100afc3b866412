/*
 * Turns a table of pairwise distances into coordinates by centring the squared distances, taking
 * eigenvectors of the result and scaling them by the square roots of their eigenvalues. The text
 * is parsed into rows first and copied into a square matrix only when complete; that matrix is
 * kept unchanged for comparison at the end with distances recomputed from the retained
 * coordinates. The coordinates go to the log, to a file and, if asked for, to the caller, the last
 * only after the file has closed without error.
 */
#include "align_methods/comparison/principal_components.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "align_methods/comparison/report_text.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/linear_algebra.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/token_lines.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "principal_components";
// Eigenvalues at or below this count as zero; distances that fit no Euclidean space also give
// negative ones, whose square root must not be taken.
constexpr double kSmallEigenvalue = 1e-8;

// n x n, column by column, 1-based.
struct square {
  int n = 0;
  std::vector<double> v;
  explicit square(int size) : n(size), v(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0) {}
  // Element (2, 3) of a 4 x 4 matrix is v[1 + 2 * 4] = v[9].
  double &operator()(int i, int j) { return v[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n]; }
};

// Reads the count and the rows; returns the status. Each row is checked to
// hold its values before anything is sized by the count.
int read_matrix(FileHandle *fh, std::vector<std::string> &labels, square &dist) {
  std::string line;
  int count = 0;
  if (dstr_readintsline(fh, line, std::span<int>(&count, 1)) != 0) return 1;
  if (count < 2) {
    report_errorf(kRoutine, ValueError, "At least 2 entries are needed; the file holds %d", count);
    return 1;
  }
  std::vector<std::vector<double>> rows;
  for (int i = 1; i <= count; ++i) {
    if (dstr_readdataline(fh, line) != 0) return 1;
    // The label is the first 10 characters whatever they hold, so it may contain blanks or digits;
    // numbers are looked for from the 11th character on.
    std::string label = line.substr(0, std::min<size_t>(10, line.size()));
    label.resize(10, ' ');
    labels.push_back(label);
    std::vector<double> row;
    size_t k = std::min<size_t>(10, line.size());
    // Reading stops at count values, so further text on the line is ignored; a short line leaves
    // the loop early and is reported below.
    while (static_cast<int>(row.size()) < count) {
      while (k < line.size() && static_cast<unsigned char>(line[k]) <= ' ') ++k;
      if (k >= line.size()) break;
      const size_t end = line.find_first_of(" \t", k);
      const std::string word = line.substr(k, end == std::string::npos ? std::string::npos : end - k);
      k = end == std::string::npos ? line.size() : end;
      char *stop = nullptr;
      const double v = std::strtod(word.c_str(), &stop);
      // The whole word must be a finite number: 1.5x leaves text over, and nan or inf parse but
      // are refused.
      if (stop != word.c_str() + word.size() || !std::isfinite(v)) {
        report_errorf(kRoutine, FileFormatError, "Could not read %s at row %d of %s", word.c_str(), i,
                      file_name(fh).c_str());
        return 1;
      }
      row.push_back(v);
    }
    if (static_cast<int>(row.size()) < count) {
      report_errorf(kRoutine, FileFormatError, "Row %d of %s holds %zu of %d distances", i, file_name(fh).c_str(),
                    row.size(), count);
      return 1;
    }
    rows.push_back(std::move(row));
  }
  dist = square(count);
  for (int i = 1; i <= count; ++i)
    for (int j = 1; j <= count; ++j) dist(i, j) = rows[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)];
  return 0;
}

// Logs a header of column numbers and one line per row; lines longer than
// the report buffer are logged whole.
void log_block(const square &m) {
  // Four blanks cover the row number's width and 8 per heading matches the values, which keeps the
  // columns lined up.
  std::string head(4, ' ');
  for (int j = 1; j <= m.n; ++j) append_int(head, j, 8);
  logout_str(rtrim(head));
  for (int i = 1; i <= m.n; ++i) {
    std::string line = format_int(i, 4);
    for (int j = 1; j <= m.n; ++j) append_fixed(line, m(i, j), 8, 3);
    logout_str(rtrim(line));
  }
}

}  // namespace

int principal_components(FileHandle *matrix, std::string_view coordinates_file, int ndim,
                         principal_coordinates *result) {
  std::vector<std::string> labels;
  square dist(0);
  if (read_matrix(matrix, labels, dist) != 0) return 1;
  const int n = dist.n;
  ndim = std::min(ndim, n);

  // Classical double centring of the squared distances.
  long double s = 0.0L;
  // Only pairs with r > j are summed, so s is half the sum over the full symmetric table, and s /
  // n^2 is half the mean square.
  for (int j = 1; j <= n; ++j)
    for (int r = j + 1; r <= n; ++r) s += static_cast<long double>(dist(r, j)) * dist(r, j);
  std::vector<double> d(static_cast<size_t>(n));
  for (int j = 1; j <= n; ++j) {
    long double row = 0.0L;
    for (int k = 1; k <= n; ++k) row += static_cast<long double>(dist(j, k)) * dist(j, k);
    d[static_cast<size_t>(j - 1)] = static_cast<double>(row / n - s / (static_cast<long double>(n) * n));
  }
  square g(n);
  // For two entries 2 apart, s = 4 and each d = 4/2 - 4/4 = 1, so g has 1 on the diagonal and 0.5
  // * (1 + 1 - 4) = -1 off it; its eigenvalues are 2 and 0.
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= n; ++k)
      g(j, k) = 0.5 * (d[static_cast<size_t>(j - 1)] + d[static_cast<size_t>(k - 1)] - dist(j, k) * dist(j, k));

  std::vector<double> eval(static_cast<size_t>(n));
  square evec(n);
  eigen_sym_sorted<double>(g.v, n, n, eval, evec.v, n);

  // cartes(k, i): coordinate k of entry i.
  std::vector<double> cartes(static_cast<size_t>(ndim) * n, 0.0);
  auto coord = [&](int k, int i) -> double & { return cartes[static_cast<size_t>(k - 1 + (i - 1) * ndim)]; };
  // Taking the first ndim eigenvectors as the main axes relies on the eigenvalues arriving largest
  // first. In the two-entry case sqrt(2) * 0.7071 puts the entries at +1 and -1, again 2 apart.
  for (int k = 1; k <= ndim; ++k) {
    const double e = eval[static_cast<size_t>(k - 1)];
    for (int i = 1; i <= n; ++i) coord(k, i) = e > kSmallEigenvalue ? evec(i, k) * std::sqrt(e) : 0.0;
  }

  std::string report = "\\nprinc___> Principal components clustering\\n";
  report += "\\n          Input distance file    : " + std::string(rtrim(file_name(matrix)));
  report += "\\n          Output coordinates file: " + std::string(strip(coordinates_file));
  report += "\\n          Reduced number of dimensions         : " + format_int(ndim, 6) + "\\n\\n";
  logout_str(report);

  // Negative eigenvalues enter the total too, so the cumulative fraction can pass 1 before it
  // returns: 3, 1, 0, -1 give 1, 1.333, 1.333, 1.
  double total = 0.0;
  for (double e : eval) total += e;
  std::string head = "   #";
  for (const char *h : {"Eigenvalue", "Fract.of variance", "Cumul.fract.var."}) head += sformat("%18s", h);
  logout_str(head);
  double cumul = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double e = eval[static_cast<size_t>(k - 1)];
    cumul += e;
    // All distances 0 leave no variance to share out.
    const double fraction = total != 0.0 ? e / total : 0.0, cumulative = total != 0.0 ? cumul / total : 0.0;
    std::string line = format_int(k, 4);
    for (double v : {e, fraction, cumulative}) append_fixed(line, v, 18, 6);
    logout_str(line);
  }

  logout_str("\\n\\nCartesian coords in the lower dimensional space:");
  FileHandle *out = nullptr;
  if (file_openf(out, coordinates_file, "w") != 0) return 1;
  write_line(out, "#COLUMNS N S N N");
  write_line(out, "#  # LABEL         COORDINATES");
  for (int i = 1; i <= n; ++i) {
    std::string line = format_int(i, 4) + " '" + labels[static_cast<size_t>(i - 1)] + "' ";
    for (int k = 1; k <= ndim; ++k) append_fixed(line, coord(k, i), 10, 4);
    logout_str(line);
    write_line(out, line);
  }
  int status = 0;
  file_closef(out, status);
  if (status != 0) return status;
  // A failed open or close returns earlier, which leaves the caller's result untouched.
  if (result) {
    result->ndim = ndim;
    result->labels = labels;
    result->coordinates.clear();
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= ndim; ++k) result->coordinates.push_back(coord(k, i));
  }

  logout_str("\\n\\nEigenvalue, normalized eigenvectors (columns): ");
  for (int k = 1; k <= n; ++k) {
    std::string line = format_int(k, 4);
    // The eigenvalue belongs to eigenvector k, which is column k of the table, while the rest of
    // this row holds component k of every eigenvector.
    append_fixed(line, eval[static_cast<size_t>(k - 1)], 15, 4);
    for (int j = 1; j <= n; ++j) append_fixed(line, evec(k, j), 8, 4);
    logout_str(rtrim(line));
  }
  logout_str("\\n\\nOriginal distance matrix: ");
  log_block(dist);

  square dcomp(n), diff(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      long double sum = 0.0L;
      for (int k = 1; k <= ndim; ++k) {
        const long double x = static_cast<long double>(coord(k, i)) - coord(k, j);
        sum += x * x;
      }
      dcomp(i, j) = static_cast<double>(std::sqrt(sum));
      // Negative where leaving out dimensions has shortened a distance.
      diff(i, j) = dcomp(i, j) - dist(i, j);
    }
  logout_str("\\nDistance matrix recreated from the lower dim.space:");
  log_block(dcomp);
  logout_str("\\nDifference between the two matrices:");
  log_block(diff);
  return 0;
}

int kvl_principal_components_f(std::string_view matrix_file, std::string_view coordinates_file,
                               principal_coordinates *out) {
  FileHandle *fh = nullptr;
  if (file_openf(fh, matrix_file, "r") != 0) return 1;
  int status = principal_components(fh, coordinates_file, 2, out);
  // The file is closed after a failed run as well, before the status is returned.
  file_closef(fh, status);
  return status;
}

}  // namespace kvl
