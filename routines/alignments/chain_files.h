// Chain files: one chain of a model as a one-entry PIR or FASTA file named
// after the chain (".chn"), the filter that decides which chains qualify and
// the naming of a chain's atom file and code.
#pragma once

#include <string>
#include <string_view>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/sequence.h"
#include "runtime/file_handle.h"

namespace kvl {

// Limits of the chain filter.
struct chain_limits {
  std::string_view types;   // accepted protein types, blank-separated ("structure": all)
  float resolution = 9.0f;  // X-ray chains: at most this resolution (9.0 or more: any)
  int min_length = 0;
  int max_nonstandard = 0;
  bool drop_ends = false;  // a non-standard residue at either end is left out
  int min_standard = 0;
};

// True when chain `chain` (1-based) qualifies; the residue range it covers
// and its number of standard residues are returned.
bool chain_filter(const sequence &seq, int chain, const chain_limits &limits, int &first, int &last, int &nstandard);
// Atom file name (the model file's base name without its last extension
// and a leading "pdb") and code (atom file name and chain id, with the chain
// index appended once per earlier chain of the same id, message 649).
void get_chain_names_from_file(const sequence &seq, int chain, std::string_view model_file, std::string &atom_file,
                               std::string &code);
// Writes one chain as an entry of format "PIR" or "FASTA". Returns the status.
int write_chain(const sequence &seq, int chain, bool drop_ends, std::string_view atom_file, std::string_view code,
                FileHandle *fh, const coordinates &cd, std::string_view comment, std::string_view format,
                const libraries &libs);
// The file name of a chain's file: the code with ".chn", every "/" made "_"
// so that the file stays in the current directory.
std::string chain_file_name(std::string_view code);
// Writes the file of every qualifying chain in the current directory.
// Returns the status.
int make_chain(const coordinates &cd, const sequence &seq, std::string_view model_file, const chain_limits &limits,
               std::string_view format, const libraries &libs);

// Library sides of the chain exports (chain 1-based): a chain outside the
// sequence is message 214 under the export's name, with status 1 and no
// names, or a false filter result.
bool kvl_chain_filter_f(const sequence &seq, int chain, const chain_limits &limits);
int kvl_chain_atom_file_and_code_f(const sequence &seq, int chain, std::string_view model_file, std::string &atom_file,
                                   std::string &code);
int kvl_chain_write_f(const sequence &seq, const coordinates &cd, int chain, FileHandle *fh, std::string_view atom_file,
                      std::string_view code, std::string_view comment, std::string_view format, bool drop_ends,
                      const libraries &libs);

}  // namespace kvl
