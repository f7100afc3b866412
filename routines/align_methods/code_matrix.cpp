// Code-labelled matrices and the identity table.
#include "align_methods/code_matrix.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "alignments/alignment_checks.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/transfer.h"

namespace kvl {

namespace {

// Turns a 1-based element (i, j) into its column-major offset. With n = 3, element (2, 3) lies at
// 1 + 2 * 3 = 7. The product is widened to 64 bits before multiplying, so a large n does not
// overflow int.
int64_t cell(int n, int i, int j) { return (i - 1) + static_cast<int64_t>(j - 1) * n; }

// The code cut or blank-padded to `width` characters.
std::string fixed_code(const alignment &labels, int e, size_t width) {
  // Position 0 is valid even for an empty code, so substr cannot throw here; an empty code becomes
  // all blanks.
  std::string c(labels.alnseq(e).code.view().substr(0, width));
  c.resize(width, ' ');
  return c;
}

// The nine blanks cover the 8-character row code and the space after it in log_matrix. Codes are
// trimmed and then right-aligned, so each ends above the last digit of its column.
std::string log_header(const alignment &labels) {
  std::string line(9, ' ');
  for (int e = 1; e <= labels.nseq; ++e) line += sformat("%8s", std::string(rtrim(fixed_code(labels, e, 8))).c_str());
  return line;
}

// `format` must give 8 characters per value, or the columns drift away from those of log_header.
template <class T, class Cell>
void log_matrix(const alignment &labels, std::span<const T> m, Cell format) {
  const int n = labels.nseq;
  logout_str(log_header(labels));
  for (int i = 1; i <= n; ++i) {
    std::string line = fixed_code(labels, i, 8) + " ";
    for (int j = 1; j <= n; ++j) line += format(m[cell(n, i, j)]);
    logout_str(line);
  }
}

// `code` receives the 1-based entry number and returns the line's label. `format` is applied to a
// T, so its conversion must suit that type. The file stays open; closing it is left to the caller.
template <class T, class Cell>
void write_matrix(FileHandle *fh, const alignment &labels, std::span<const T> m, Cell code, const char *format) {
  const int n = labels.nseq;
  write_line(fh, sformat("%4d", n));
  for (int i = 1; i <= n; ++i) {
    std::string line = code(i);
    for (int j = 1; j <= n; ++j) line += sformat(format, m[cell(n, i, j)]);
    write_line(fh, line);
  }
}

// The cast truncates toward zero, so adding half with the sign of x rounds ties outward: 2.5 gives
// 3 and -2.5 gives -3.
int round_half_away(double x) { return static_cast<int>(x + (x < 0.0 ? -0.5 : 0.5)); }

}  // namespace

// Needs room for n * n values. Each pair is counted once, and the two triangles then hold
// different quantities, so the table is not symmetric.
void identity_table(const alignment &aln, std::span<int32_t> matrix) {
  const int n = aln.nseq;
  for (int i = 1; i <= n; ++i) {
    matrix[cell(n, i, i)] = aln.seq(i).nres;
    for (int j = i + 1; j <= n; ++j) {
      const int same = nident_pair(aln, i, j);
      const int shorter = std::min(aln.seq(i).nres, aln.seq(j).nres);
      matrix[cell(n, i, j)] = same;
      // With 45 identical residues and lengths 60 and 80 this is 100 * 45 / 60 = 75. The test on
      // the shorter length avoids a division by zero.
      matrix[cell(n, j, i)] = shorter > 0 ? round_half_away(100.0f * static_cast<float>(same) / shorter) : 0;
    }
  }
}

std::string identity_label(const alignment &aln, int e) {
  std::string label(aln.alnseq(e).code.view().substr(0, 6));
  label.resize(6, ' ');
  // The label is 6 + 1 + 3 = 10 characters, just the width write_code_matrix_int gives a code. A
  // resolution of -1.0 prints as 1.0, and 12.5 as 9.9.
  return label + "@" + sformat("%3.1f", std::min(std::fabs(aln.seq(e).resol), 9.9f));
}

void log_code_matrix_int(const alignment &labels, std::span<const int32_t> m) {
  log_matrix(labels, m, [](int32_t v) { return sformat("%8d", v); });
}

void log_code_matrix_real(const alignment &labels, std::span<const float> m) {
  log_matrix(labels, m, [](float v) { return sformat("%8.3f", v); });
}

// Has its own loop because the format depends on the triangle. No space follows the row code here,
// so the header starts with 8 blanks instead of 9.
void log_code_matrix_split(const alignment &labels, std::span<const float> m) {
  const int n = labels.nseq;
  std::string header(8, ' ');
  for (int e = 1; e <= n; ++e) header += fixed_code(labels, e, 8);
  logout_str(header);
  for (int i = 1; i <= n; ++i) {
    std::string line = fixed_code(labels, i, 8);
    for (int j = 1; j <= n; ++j) {
      const float v = m[cell(n, i, j)];
      // The diagonal falls to the real format, as only j < i is rounded.
      line += j < i ? sformat("%8d", round_half_away(v)) : sformat("%8.3f", v);
    }
    logout_str(line);
  }
}

void write_code_matrix_int(FileHandle *fh, const alignment &labels, std::span<const int32_t> m) {
  write_matrix(
      fh, labels, m, [&](int e) { return fixed_code(labels, e, 10); }, "%4d");
}

void write_code_matrix_real(FileHandle *fh, const alignment &labels, std::span<const float> m) {
  write_matrix(
      fh, labels, m, [&](int e) { return fixed_code(labels, e, 10); }, "%8.2f");
}

int save_code_matrix(std::string_view path, const alignment &labels, std::span<float> m) {
  const int n = labels.nseq;
  // This changes the caller's matrix, and does so before the file is opened, so m is symmetric
  // even when the open fails.
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) m[cell(n, j, i)] = m[cell(n, i, j)];
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "w") != 0) return 1;
  auto code = [&](int e) {
    // Trailing blanks are removed first, otherwise they would count toward the 10 columns and
    // spoil the right alignment.
    const std::string c(rtrim(labels.alnseq(e).code.view().substr(0, 40)));
    return sformat("%10s", c.c_str());
  };
  write_matrix(fh, labels, std::span<const float>(m), code, "%10.4f");
  int status = 0;
  file_closef(fh, status);
  return status;
}

int id_table_f(const alignment &aln, std::string_view matrix_file) {
  if (int status = chk_aln_defined(aln, "id_table_f"); status != 0) return status;
  // Scratch space only: the distances id_table leaves in it are dropped on return.
  std::vector<int32_t> neqvid(static_cast<size_t>(aln.nseq) * static_cast<size_t>(aln.nseq), 0);
  return id_table(aln, matrix_file, neqvid);
}

// neqvid needs nseq * nseq elements. It holds the identity table only until the log is written; on
// return it holds the distances, even when the file could not be opened.
int id_table(const alignment &aln, std::string_view matrix_file, std::span<int32_t> neqvid) {
  if (int status = chk_aln_defined(aln, "id_table"); status != 0) return status;
  const int n = aln.nseq;
  // A temporary alignment that carries just the labels, so the shared log and file writers print
  // code and resolution in place of the plain codes.
  std::unique_ptr<alignment> labels = new_alignment();
  labels->nseq = n;
  if (labels->maxseq < n) amaxalignment(*labels);
  for (int e = 1; e <= n; ++e) labels->alnseq(e).code.set(rtrim(identity_label(aln, e)));

  identity_table(aln, neqvid);
  logout_str(
      "\\nSequence identity comparison (ID_TABLE):\\n\\n   Diagonal       ... number of residues;\\n"
      "   Upper triangle ... number of identical residues;\\n"
      "   Lower triangle ... % sequence identity, id/min(length).\\n");
  log_code_matrix_int(*labels, neqvid);

  // Done after logging because it overwrites the table. The percentage is read from the lower
  // triangle before either element is assigned: 75 becomes 25 on both sides. A pair with an empty
  // entry had 0 and gets distance 100.
  for (int i = 1; i <= n; ++i) {
    neqvid[cell(n, i, i)] = 0;
    for (int j = i + 1; j <= n; ++j) neqvid[cell(n, i, j)] = neqvid[cell(n, j, i)] = 100 - neqvid[cell(n, j, i)];
  }
  FileHandle *fh = nullptr;
  int status = file_openf(fh, matrix_file, "w");
  if (status == 0) {
    write_code_matrix_int(fh, *labels, neqvid);
    file_closef(fh, status);
  }
  return status;
}

}  // namespace kvl
