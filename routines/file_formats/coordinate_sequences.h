// Sequences from coordinate files: one-letter code, residue number and
// chain of every residue in a residue range of the first model, without
// coordinates (PDB and mmCIF).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "file_formats/coordinate_reader.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Residues 1..nres; every array has one slot per alignment position (slot 0
// unused), slots beyond nres hold the gap code.
struct coordinate_sequence {
  int nres = 0;
  std::vector<char> code;
  std::vector<std::string> resnum;  // left-adjusted
  std::vector<std::string> chain;
};

// Opens the file by name, reads it as mmCIF or PDB (by its name) and closes
// it; `format` becomes "MMCIF" or "PDB". Returns the status.
int rdseq_coord_file(std::string_view path, alignment &aln, coordinate_sequence &out, const residue_range &range,
                     const io_data &io, libraries &libs, std::string *format = nullptr);
int rdseqpdb(FileHandle *fh, alignment &aln, coordinate_sequence &out, const residue_range &range, const io_data &io,
             libraries &libs);
int rdseqmmcif(FileHandle *fh, alignment &aln, coordinate_sequence &out, const residue_range &range, const io_data &io,
               libraries &libs);

}  // namespace kvl
