// Square matrices labelled by the codes of an alignment's entries: their log
// and file layouts, and the identity-table command that writes one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "runtime/file_handle.h"

namespace kvl {

// Matrices are n x n (n = the labelling alignment's entry count), column by
// column: element (i, j), 1-based, at (i-1) + (j-1) n.

// The identity table of the alignment's entries: residue counts on the
// diagonal, identical residues above it, percentage identity (of the shorter
// entry; 0 when an entry has no residues) below it.
void identity_table(const alignment &aln, std::span<int32_t> matrix);

// The identity-table label of an entry: the code cut or padded to 6, "@" and
// the resolution's magnitude, at most 9.9, with one decimal.
std::string identity_label(const alignment &aln, int e);

// Log layouts, one record per line.
void log_code_matrix_int(const alignment &labels, std::span<const int32_t> m);
void log_code_matrix_real(const alignment &labels, std::span<const float> m);
// Lower triangle as rounded counts, the rest as reals.
void log_code_matrix_split(const alignment &labels, std::span<const float> m);

// File bodies for an open file: the count, then one line per entry with its
// code cut or padded to 10 characters.
void write_code_matrix_int(FileHandle *fh, const alignment &labels, std::span<const int32_t> m);
void write_code_matrix_real(FileHandle *fh, const alignment &labels, std::span<const float> m);
// Symmetrises m from its upper triangle and writes it to a new file with the
// codes right-aligned in 10 columns (longer codes whole); returns the status.
int save_code_matrix(std::string_view path, const alignment &labels, std::span<float> m);

// The identity-table command: logs the table and writes the identity
// distances (100 - percentage identity) to matrix_file; returns the status.
int id_table_f(const alignment &aln, std::string_view matrix_file);
int id_table(const alignment &aln, std::string_view matrix_file, std::span<int32_t> neqvid);

}  // namespace kvl
