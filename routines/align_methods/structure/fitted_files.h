// Superposed template structures written to coordinate files of their own,
// named after each entry's atom file with a changed extension.
#pragma once

#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

struct fitted_file_settings {
  std::string old_extension;  // replaced at the end of an atom-file name
  std::string new_extension = ".fit";
  bool current_directory = false;  // else next to each located source file
  bool whole_pdb = false;          // rewrite the whole source file, moved
  float half_distance = 3.5f;      // whole files: the fit's cutoff is twice it
  bool fit = true;
  std::string fit_atoms = "CA";
};

// The two extensions of a buffer of two fields of `length` characters each,
// trailing blanks cut.
void split_fit_file_extension(const char *buffer, int length, fitted_file_settings &s);

// Refuses (status 1, reported under `routine`) a new file name that is the
// atom file of any entry.
int check_fitted_name(const alignment &aln, const std::string &name, std::string_view routine);

// Writes every entry's structure and points its atom-file name at the new
// file. A new file is never written over any entry's source file: such a
// name fails before anything is written. Returns the status; on failure
// the entries keep their names.
int write_fitted_structures(alignment &aln, const io_data &io, libraries &libs, const fitted_file_settings &s);

}  // namespace kvl
