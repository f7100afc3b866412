// Exports of the sequence-database family.
#include <glib.h>
#include <korvanel/kvl_profile.h>

#include <string>

#include "objects/handles.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_db_write.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"

using namespace kvl;

// C entry points that check the handles they are given, unwrap them with rec and pass the work on
// to the sequence-database routines. A refused handle ends the call before any of that work, with
// status 1 where the function has a status and otherwise with a null or zero result. Chains,
// positions and residues count from 0 for the caller and from 1 inside, so they are shifted by one
// on the way in, and a returned position is shifted back.
KVL_API void kvl_sequence_db_close(kvl_sequence_db *db, int *status) {
  if (!objects_given({db}, "kvl_sequence_db_close")) return set_status(status, 1);
  set_status(status, close_sequence_db(rec(db)));
}

// A null io is accepted and passed on as null; only db must be given.
KVL_API void kvl_sequence_db_io_set(kvl_sequence_db *db, const kvl_io_data *io, int *status) {
  if (!objects_given({db}, "kvl_sequence_db_io_set")) return set_status(status, 1);
  set_sequence_db_io(rec(db), io ? &rec(io) : nullptr);
  set_status(status, 0);
}

// Only the lowest bit of clean counts, so 1 and 3 turn cleaning on while 0 and 2 leave it off.
KVL_API void kvl_sequence_db_read(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                  const char *seq_database_file, const char *seq_database_format, int clean, int minlen,
                                  int maxlen, int *status) {
  if (!objects_given({db, libs}, "kvl_sequence_db_read")) return set_status(status, 1);
  set_status(status, read_sequence_db(text_arg(chains_list), text_arg(seq_database_file), text_arg(seq_database_format),
                                      rec(db), clean & 1, minlen, maxlen, rec(libs), rec(db).io));
}

// Chain 4 of the caller is looked up as chain 5, and a window position of 2 comes back as 1, ready
// for the getters below. A failure returns -1, which no valid position can equal.
KVL_API int kvl_sequence_db_chain_get(int chain, kvl_sequence_db *db, kvl_sequence_db_window *window, int window_size,
                                      int *status) {
  if (!objects_given({db, window}, "kvl_sequence_db_chain_get")) {
    set_status(status, 1);
    return -1;
  }
  int st = 0;
  const int pos = get_sequence_db_chain(chain + 1, rec(db), rec(window), window_size, st);
  set_status(status, st);
  return st == 0 ? pos - 1 : -1;
}

// There is no status here, so a null result stands for both a refused window and a failed lookup.
KVL_API char *kvl_sequence_db_code_get(kvl_sequence_db_window *window, int position) {
  std::string code;
  if (!objects_given({window}, "kvl_sequence_db_code_get") || sequence_db_code(rec(window), position + 1, code) != 0)
    return nullptr;
  return new_field_string(code);
}

KVL_API char *kvl_sequence_db_prottyp_get(kvl_sequence_db_window *window, int position) {
  std::string prottyp;
  if (!objects_given({window}, "kvl_sequence_db_prottyp_get") ||
      sequence_db_prottyp(rec(window), position + 1, prottyp) != 0)
    return nullptr;
  return glib_strdup(prottyp);
}

// The result stays 0 if the window is refused, and the lookup's own status is not passed on. The
// residue is widened before 1 is added, so that the largest int does not overflow.
KVL_API int kvl_sequence_db_restype_get(kvl_sequence_db_window *window, int position, int residue) {
  int type = 0;
  if (objects_given({window}, "kvl_sequence_db_restype_get"))
    sequence_db_restype(rec(window), position + 1, int64_t{residue} + 1, type);
  return type;
}

KVL_API void kvl_sequence_db_restypes_get(kvl_sequence_db_window *window, int position, int first, int n, int *types,
                                          int *status) {
  constexpr std::string_view routine = "kvl_sequence_db_restypes_get";
  // The tests run from left to right, so the count is checked before types is looked at. With n =
  // 0 nothing is to be stored and types may be null.
  if (!objects_given({window}, routine) || !counts_valid(routine, {n}) || (n > 0 && !objects_given({types}, routine)))
    return set_status(status, 1);
  set_status(status, sequence_db_restypes(rec(window), position + 1, int64_t{first} + 1, n, types));
}

KVL_API void kvl_sequence_db_write(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                   const char *seq_database_file, const char *seq_database_format, int window_size,
                                   int *status) {
  if (!objects_given({db, libs}, "kvl_sequence_db_write")) return set_status(status, 1);
  set_status(status, write_sequence_db(text_arg(chains_list), text_arg(seq_database_file),
                                       text_arg(seq_database_format), rec(db), window_size, rec(libs)));
}

// The caller passes no window, unlike in the getters; the chains go to outfile, and cleaning again
// follows the lowest bit of clean.
KVL_API void kvl_sequence_db_convert(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                     const char *seq_database_file, const char *seq_database_format,
                                     const char *outfile, int clean, int minlen, int maxlen, int *status) {
  if (!objects_given({db, libs}, "kvl_sequence_db_convert")) return set_status(status, 1);
  set_status(status,
             convert_sequence_db(text_arg(chains_list), text_arg(seq_database_file), text_arg(seq_database_format),
                                 text_arg(outfile), rec(db), clean & 1, minlen, maxlen, rec(libs), rec(db).io));
}
