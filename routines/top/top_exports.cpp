// Exports of the TOP script commands.
#include <korvanel/kvl_top.h>

#include "alignments/alignment_append.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "top/schedule_commands.h"

using namespace kvl;

KVL_API void kvl_top_make_schedule(kvl_model *mdl, int number, const int span[2], const float *scale, int nscale,
                                   int *status) {
  int st = 1;
  if (objects_given({mdl, span}, "kvl_top_make_schedule")) {
    if (nscale > 0 && !scale) {
      report_errorf("kvl_top_make_schedule", ValueError, "Scale factors missing for %d types", nscale);
    } else {
      const std::span<const float> factors(scale, nscale > 0 ? static_cast<size_t>(nscale) : 0);
      st = make_schedule_f(rec(mdl), number, span, factors);
    }
  }
  if (status) *status = st;
}

KVL_API void kvl_top_expand_alignment(kvl_alignment *aln, const int range[5], const char *root,
                                      const char *separator, const char *extension, int *status) {
  if (!objects_given({aln, range}, "kvl_top_expand_alignment")) return set_status(status, 1);
  const model_range r{range[0], range[1], range[2], range[3], range[4]};
  set_status(status, expand_alignment(rec(aln), r, text_arg(root), text_arg(separator), text_arg(extension)));
}
