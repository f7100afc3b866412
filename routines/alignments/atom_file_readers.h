// The coordinate-file readers as the alignment code uses them: the residue
// sequence of a range of an atom file, and the atoms of a range read into a
// template structure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Residues read from an atom file: one code, residue number and chain each.
struct file_sequence {
  std::string codes;
  std::vector<std::string> resnums;  // 5 characters, left-adjusted
  std::string chains;
  std::string format;  // "PDB" or "MMCIF"
  int nres() const { return static_cast<int>(codes.size()); }
};

// The residues of the range of the atom file at `path` (the alignment may
// grow its position capacity). Returns the status.
int read_file_sequence(std::string_view path, alignment &aln, const io_data &io, libraries &libs,
                       const text<5> (&resnum)[2], const text<1> (&chain)[2], file_sequence &out);

// The atoms of the range from an open PDB or mmCIF file into `cd`, the
// residues and segments into `seq`; `format` becomes "pdb" or "mmcif".
// Returns the status (4 when the range holds no atom).
int read_structure_range(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq,
                         const text<5> (&resnum)[2], const text<1> (&chain)[2], libraries &libs, std::string &format);

}  // namespace kvl
