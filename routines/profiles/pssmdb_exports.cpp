// Exports of PSSM databases and the profile-profile scan.
#include <korvanel/kvl_profile.h>

#include "objects/handles.h"
#include "profiles/profile_scan.h"
#include "profiles/pssmdb.h"
#include "runtime/export_checks.h"

using namespace kvl;

KVL_API void kvl_pssmdb_make(kvl_libraries *libs, const char *profile_list_file, const char *profile_format,
                             const char *rr_file, float matrix_offset, float lambda, const char *outfile,
                             const char *pssm_weights_type, int *status) {
  if (!objects_given({libs}, "kvl_pssmdb_make")) return set_status(status, 1);
  set_status(status, make_pssmdb(rec(libs), text_arg(profile_list_file), text_arg(profile_format), text_arg(rr_file),
                                 matrix_offset, lambda, text_arg(outfile), text_arg(pssm_weights_type)));
}

KVL_API void kvl_pssmdbobj_read(kvl_pssmdbobj *pssmdb, const char *filename, const char *format, int *status) {
  if (!objects_given({pssmdb}, "kvl_pssmdbobj_read")) return set_status(status, 1);
  set_status(status, read_pssmdb(rec(pssmdb), text_arg(filename), text_arg(format)));
}

KVL_API void kvl_profile_scan(kvl_profile *prf, kvl_pssmdbobj *pssmdb, kvl_libraries *libs,
                              const char *profile_list_file, float matrix_offset, const char *profile_format,
                              const char *rr_file, const float gap_penalties_1d[2], float lambda, float evalue_cutoff,
                              const char *aln_prefix, int full_scan, int write_hit_profiles, int write_score_file,
                              const char *score_file, const char *pssm_weights_type, int write_summary,
                              const char *summary_file, float score_offset, const char *score_type, int *status) {
  if (!objects_given({prf, pssmdb, libs, gap_penalties_1d}, "kvl_profile_scan")) return set_status(status, 1);
  profile_scan_args a;
  a.list_file = text_arg(profile_list_file);
  a.matrix_offset = matrix_offset;
  a.profile_format = text_arg(profile_format);
  a.rr_file = text_arg(rr_file);
  a.gap_penalties[0] = gap_penalties_1d[0];
  a.gap_penalties[1] = gap_penalties_1d[1];
  a.lambda = lambda;
  a.evalue_cutoff = evalue_cutoff;
  a.aln_prefix = text_arg(aln_prefix);
  a.full_scan = (full_scan & 1) != 0;
  a.write_hit_profiles = (write_hit_profiles & 1) != 0;
  a.write_score_file = (write_score_file & 1) != 0;
  a.score_file = text_arg(score_file);
  a.weights_type = text_arg(pssm_weights_type);
  a.write_summary = (write_summary & 1) != 0;
  a.summary_file = text_arg(summary_file);
  a.score_offset = score_offset;
  a.score_type = text_arg(score_type);
  set_status(status, profile_profile_scan(rec(prf), rec(pssmdb), rec(libs), a));
}
