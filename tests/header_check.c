/* The public header must compile as plain C, and a caller that names the
 * record fields as the record descriptions do must compile against it. */
#include <korvanel.h>
#include <stddef.h>

_Static_assert(offsetof(kvl_sequence_db, file) == offsetof(kvl_sequence_db, hdf_file), "sequence_db file");
_Static_assert(offsetof(kvl_sequence_db_window, nseq) == offsetof(kvl_sequence_db_window, nchn), "window nseq");
_Static_assert(offsetof(kvl_sequence_db_window, maxseq) == offsetof(kvl_sequence_db_window, maxchn), "window maxseq");
_Static_assert(offsetof(kvl_sequence_db_window, first) == offsetof(kvl_sequence_db_window, ichn1), "window first");
_Static_assert(offsetof(kvl_profile, profile_file) == offsetof(kvl_profile, filename), "profile file");
_Static_assert(offsetof(kvl_energy_data, dynamic_atom_class) == offsetof(kvl_energy_data, dynamic_atom_group),
               "energy_data atom class term");
_Static_assert(offsetof(kvl_energy_data, group_max_distance) == offsetof(kvl_energy_data, pair_term_range),
               "energy_data pair term reach");

int kvl_header_check_c(void) { return 0; }

/* Reads every renamed field by its described name. */
long kvl_header_check_names(const kvl_sequence_db *db, const kvl_sequence_db_window *w, const kvl_profile *prf,
                            const kvl_energy_data *ed) {
  return (db->file != NULL) + w->nseq + w->maxseq + w->first + (prf->profile_file != NULL) + ed->dynamic_atom_class +
         (long)ed->group_max_distance;
}
