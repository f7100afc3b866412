/* Korvanel: the exported C interface of libkorvanel11.
 *
 * Conventions shared by every export:
 *  - strings are NUL-terminated UTF-8; returned strings are new GLib copies
 *    (release with g_free) unless the export says the library owns them;
 *  - indices are 0-based; "none" is returned as -1;
 *  - logicals are 32-bit integers read by their lowest bit, returned as -1/0;
 *  - most exports end with an int status out-parameter: 0 success, non-zero
 *    failure (the last error, kvl_error_get, holds the details);
 *  - returned integer and real arrays are new GLib copies (NULL when empty).
 */
#ifndef KORVANEL_H
#define KORVANEL_H

/* The headers in the order of the library's layers. */
/* clang-format off */
#include <korvanel/kvl_base.h>
#include <korvanel/kvl_log.h>
#include <korvanel/kvl_start.h>
#include <korvanel/kvl_runinfo.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_numerics.h>
#include <korvanel/kvl_hdf5.h>
#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_record_views.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_residues.h>
#include <korvanel/kvl_datalibs.h>
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_features.h>
#include <korvanel/kvl_potentials.h>
#include <korvanel/kvl_objective.h>
#include <korvanel/kvl_energy_reports.h>
#include <korvanel/kvl_optimizers.h>
#include <korvanel/kvl_state.h>
#include <korvanel/kvl_schedules.h>
#include <korvanel/kvl_profile.h>
#include <korvanel/kvl_sequence_search.h>
#include <korvanel/kvl_models.h>
#include <korvanel/kvl_alignments.h>
#include <korvanel/kvl_align_methods.h>
#include <korvanel/kvl_structure_alignment.h>
#include <korvanel/kvl_comparison.h>
#include <korvanel/kvl_restraints.h>
#include <korvanel/kvl_mdt.h>
#include <korvanel/kvl_structures.h>
#include <korvanel/kvl_topology.h>
#include <korvanel/kvl_properties.h>
#include <korvanel/kvl_volume.h>
#include <korvanel/kvl_building.h>
#include <korvanel/kvl_selections.h>
#include <korvanel/kvl_completion.h>
#include <korvanel/kvl_editing.h>
#include <korvanel/kvl_top.h>
#include <korvanel/kvl_assessment.h>
#include <korvanel/kvl_trealn.h>
/* clang-format on */

#endif
