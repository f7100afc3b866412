// Exports of the GA341 model assessment.
#include <korvanel/kvl_assessment.h>

#include "analysis/ga341.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"

using namespace kvl;

// Runs the assessment into a local result and copies it out only when the status is 0, so after a
// failure the caller's floats keep their old values. The handles are checked before rec() turns
// them into references.
KVL_API void kvl_assess_ga341(kvl_model *mdl, kvl_libraries *libs, float *ga341, float *compactness,
                              float *e_native_pair, float *e_native_surf, float *e_native_comb, float *z_pair,
                              float *z_surf, float *z_comb, int *status) {
  if (!objects_given({mdl, libs}, "kvl_assess_ga341")) return set_status(status, 1);
  ga341_result r;
  const int st = kvl_assess_ga341_f(rec(mdl), rec(libs), r);
  if (st == 0) {
    const std::pair<float *, float> out[] = {{ga341, r.score},
                                             {compactness, r.compactness},
                                             {e_native_pair, r.pair_energy},
                                             {e_native_surf, r.surface_energy},
                                             {e_native_comb, r.combined_energy},
                                             {z_pair, r.z_pair},
                                             {z_surf, r.z_surface},
                                             {z_comb, r.z_combined}};
    // Each place may be null on its own, so a caller can ask for the score alone and pass null for
    // the other seven.
    for (const auto &[place, value] : out)
      if (place) *place = value;
  }
  set_status(status, st);
}

// An empty method name returns status 0 before the handles are looked at and leaves score
// unwritten; a non-empty name needs both objects.
KVL_API void kvl_assess_model(kvl_model *mdl, kvl_libraries *libs, const char *assess_method, float *score,
                              int *status) {
  set_status(status, 0);
  const std::string_view method = text_arg(assess_method);
  if (method.empty()) return;
  if (!objects_given({mdl, libs}, "kvl_assess_model")) return set_status(status, 1);
  set_status(status, kvl_assess_model_f(rec(mdl), rec(libs), method, score));
}
