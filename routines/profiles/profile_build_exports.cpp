// Exports of profile building and of the conversion between profiles and
// alignments.
#include <korvanel/kvl_profile.h>

#include "objects/handles.h"
#include "profiles/profile_alignment.h"
#include "profiles/profile_build.h"
#include "runtime/export_checks.h"

using namespace kvl;

// Starts a build from the caller's handles. The switches and cutoffs travel in s, while gap
// penalties, matrix offset, matrix file and iteration count go as separate arguments, because
// kvl_profile_build_f stores build settings in the profile before it runs. gap_penalties must
// point to two floats. A missing object gives status 1 and leaves the profile as it was.
KVL_API void kvl_profile_build(kvl_profile *prf, kvl_sequence_db *db, kvl_libraries *libs, const float *gap_penalties,
                               float matrix_offset, const char *rr_file, int n_iterations, float evalue_cutoff,
                               float lambda, int check, int score_file_flag, const char *score_file, int insert,
                               int statistics, const char *weights_type, int report_flag, const char *report_file,
                               int window_size, int *status) {
  if (!objects_given({prf, db, libs, gap_penalties}, "kvl_profile_build")) return set_status(status, 1);
  profile_build_settings s;
  s.evalue_cutoff = evalue_cutoff;
  s.lambda = lambda;
  // Only the lowest bit of an integer flag counts: 1 and 3 switch it on, 0 and 2 leave it off. The
  // other flags below follow the same rule.
  s.check = (check & 1) != 0;
  s.write_scores = (score_file_flag & 1) != 0;
  s.score_file = text_arg(score_file);
  s.insert = (insert & 1) != 0;
  s.statistics = (statistics & 1) != 0;
  s.weights_type = text_arg(weights_type);
  s.write_report = (report_flag & 1) != 0;
  s.report_file = text_arg(report_file);
  s.window_size = window_size;
  set_status(status, kvl_profile_build_f(rec(prf), rec(db), rec(libs), gap_penalties, matrix_offset, text_arg(rr_file),
                                         n_iterations, s));
}

// A missing object gives status 1 before any conversion; otherwise the caller gets the status of
// aln_to_prof unchanged.
KVL_API void kvl_profile_from_aln(kvl_alignment *aln, kvl_profile *prf, kvl_libraries *libs, int *status) {
  if (!objects_given({aln, prf, libs}, "kvl_profile_from_aln")) return set_status(status, 1);
  set_status(status, aln_to_prof(rec(aln), rec(prf), rec(libs)));
}

// There is no status argument, so with a missing object the call returns without converting.
KVL_API void kvl_profile_to_aln(kvl_profile *prf, kvl_alignment *aln, kvl_libraries *libs) {
  if (objects_given({prf, aln, libs}, "kvl_profile_to_aln")) profile_to_aln(rec(prf), rec(aln), rec(libs));
}
