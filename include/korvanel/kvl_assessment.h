/* Model assessment: the GA341 score of one chain of a model.
 *
 * The score combines a residue-pair and a residue-surface statistical
 * potential (the tables named by PAIR_LIB and SURF_LIB in libs.lib, see
 * kvl_ga341libs_get), each turned into a Z-score against 200 shuffles of the
 * chain's sequence on the same backbone, with the chain's compactness and the
 * model's sequence identity to its template (the model's seq_id, a
 * percentage). The chain assessed is the first one holding a residue that
 * is not a HETATM type. Errors are reported through the last error
 * (kvl_error_get) and give status 1.
 */
#ifndef KORVANEL_KVL_ASSESSMENT_H
#define KORVANEL_KVL_ASSESSMENT_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* The GA341 score in [0, 1) and its seven components: compactness, native
 * pair, surface and combined energies, and the pair, surface and combined
 * Z-scores. On failure the values are left untouched. */
KVL_API void kvl_assess_ga341(kvl_model *mdl, kvl_libraries *libs, float *ga341, float *compactness,
                              float *e_native_pair, float *e_native_surf, float *e_native_comb, float *z_pair,
                              float *z_surf, float *z_comb, int *status);

/* The score of the method named by assess_method: "GA341" (exactly) runs
 * kvl_assess_ga341 and stores the score; an empty name does nothing
 * (status 0); any other name is a ValueError (status 1). */
KVL_API void kvl_assess_model(kvl_model *mdl, kvl_libraries *libs, const char *assess_method, float *score,
                              int *status);

KVL_END_DECLS

#endif
