// Residues of an alignment entry's atom file: locating the file and reading
// the one-letter codes, residue numbers and chains of a residue range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Residues read from an atom file: one code, residue number and chain each.
struct file_sequence {
  std::string codes;
  std::vector<std::string> resnums;
  std::vector<std::string> chains;  // trimmed; empty for a blank chain
  std::string format;               // "PDB" or "MMCIF"
  int nres() const { return static_cast<int>(codes.size()); }
};

// The residues of the range of the atom file at `path`.
int read_file_sequence(std::string_view path, alignment &aln, const io_data &io, libraries &libs,
                       const text<5> (&resnum)[2], const chain_text (&chain)[2], file_sequence &out);

// The located atom file of an entry (the search reports a failure).
int locate_atom_file(const alignment &aln, int slot, const io_data &io, std::string &path);

}  // namespace kvl
