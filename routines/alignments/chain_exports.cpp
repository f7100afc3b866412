// Exports of the chain-file family.
#include <glib.h>
#include <korvanel/kvl_structures.h>

#include <string>

#include "alignments/chain_files.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

// Chains are counted from 0 here and from 1 in the library, hence the + 1 in these exports. A
// chain that passes is returned as -1, not 1.
KVL_API int kvl_chain_filter(kvl_sequence *seq, int chain, const char *types, float resolution, int min_length,
                             int max_nonstandard, int drop_ends, int min_standard) {
  chain_limits limits;
  limits.types = field(types);
  limits.resolution = resolution;
  limits.min_length = min_length;
  limits.max_nonstandard = max_nonstandard;
  // The lowest bit alone decides: 1 and -1 mean true, 2 means false.
  limits.drop_ends = (drop_ends & 1) != 0;
  limits.min_standard = min_standard;
  return kvl_chain_filter_f(rec(seq), chain + 1, limits) ? -1 : 0;
}

// Either output pointer may be null if that name is not wanted. On failure, the outputs that were
// given are set to null, so callers can test them without a status.
KVL_API void kvl_chain_atom_file_and_code(kvl_sequence *seq, int chain, const char *model_file, char **atom_file,
                                          char **code) {
  std::string file, name;
  const bool ok = kvl_chain_atom_file_and_code_f(rec(seq), chain + 1, field(model_file), file, name) == 0;
  if (atom_file) *atom_file = ok ? new_field_string(file) : nullptr;
  if (code) *code = ok ? new_field_string(name) : nullptr;
}

// The result comes back through `status`, not as a return value.
KVL_API void kvl_chain_write(kvl_sequence *seq, kvl_coordinates *cd, int chain, kvl_file *fh, const char *atom_file,
                             const char *code, const char *comment, const char *format, int drop_ends,
                             kvl_libraries *libs, int *status) {
  const int st = kvl_chain_write_f(rec(seq), rec(cd), chain + 1, fh, field(atom_file), field(code), field(comment),
                                   field(format), (drop_ends & 1) != 0, rec(libs));
  set_status(status, st);
}
