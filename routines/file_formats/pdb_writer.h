// The PDB writer: a coordinate set with its sequence (and, for a model, its
// remarks and disulfide records) as ATOM/HETATM records with TER records
// between chains; a template structure; and the copy of a PDB file with its
// coordinates transformed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/sequence.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"

namespace kvl {

// "EXPDTA    THEORETICAL MODEL, KORVANEL ", the short version, a blank and
// the local date and time: the first line of every PDB-style file.
std::string expdta_line();
// "HEADER    THEORETICAL MODEL" with today's date in columns 51-59
// (DD-MMM-YY): the record that PDB files begin with.
std::string header_line();

// A serial of 100000 or more in 5 characters: base-36 digits of n + 16696160
// (upper case) below 43770016, of n - 26973856 (lower case) below 87440032,
// "*****" from there on.
std::string hybrid36_serial(long long n);
// Columns 7-11 of an atom or TER record: decimal below 100000, else hybrid-36.
std::string pdb_serial(long long n);

// Columns 13-16 of an atom record: the left-adjusted name from column 13
// when it has 4 characters, for a hydrogen named from a digit 1-3, or with a
// two-letter element; otherwise a blank and its first three characters.
std::string pdb_atom_name_field(std::string_view name, std::string_view element);

// Per chain, the residue after which its TER record goes (-1: none): the
// last residue that is not a HETATM residue.
std::vector<int> ter_residues(const sequence &seq, const libraries &libs);
// With a model whose topology holds bonds, a chain of several residues ends
// at its last residue bonded to its predecessor; otherwise ter_residues.
// Indexed by chain (element 0 unused).
std::vector<int> ter_table(const sequence &seq, const libraries &libs, const model *mdl);
// True when a TER record follows the l-th atom of the order (1-based) for a
// chain whose TER entry is `ter`.
bool ter_due(const coordinates &cd, std::span<const int> order, size_t l, int ter);

// The PDB layout holds a chain name of one character (column 22): status 1
// (ValueError under `routine`, naming the chain and `format` and pointing
// to mmCIF) when the chain of an atom of `order`, or of a disulfide of
// `mdl`, has a longer name; writers check before writing anything.
int check_pdb_chain_names(const coordinates &cd, const sequence &seq, std::span<const int> order, const model *mdl,
                          std::string_view format, std::string_view routine);

// True when a coordinate fits the 8.3 columns of an atom record, as
// "%8.3f" prints it in 8 characters (-999.999 to 9999.999 after rounding;
// never NaN or infinite).
bool fits_pdb_column(double v);

// Writes the atoms of `order` (1-based atom indices, each within the
// coordinate set) in that order. `mdl` (may be null) adds its remarks,
// SSBOND and CONECT records; `extra` is one more remark line. A TER record
// ends each chain (ter_table) and stands between two residues that readers
// would take for one (same chain, number and name); `no_ter` writes none.
// Returns the
// status: the file layer's error when the first line cannot be written;
// 1 (ValueError, nothing written) when a written chain's name has more than
// the one character that the PDB layout holds.
int wrpdb(FileHandle *fh, const coordinates &cd, const sequence &seq, std::span<const int> order, bool no_ter,
          std::string_view extra, const libraries &libs, const model *mdl);
// All atoms of a template structure, in atom order, with TER records.
int wrpdb_structure(FileHandle *fh, const coordinates &cd, const sequence &seq, const libraries &libs);
// Copies a PDB file, replacing the coordinates of its ATOM/HETATM records
// by rotation * p + translation; every other record is kept. Returns the
// status.
int wrpdb3(std::string_view input, std::string_view output, const Mat3 &rotation, const Vec3 &translation);

// One SSBOND record per disulfide bond of the model.
void write_ssbond(FileHandle *fh, const model &mdl);
// One CONECT record per disulfide bond whose two SG atoms were written
// (`serial_for_ind` holds each written atom's serial, 0 for the others).
void write_conect(FileHandle *fh, const model &mdl, std::span<const int> serial_for_ind);

}  // namespace kvl
