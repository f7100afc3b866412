// Exports of PSSM databases and the profile-profile scan.
#include <korvanel/kvl_profile.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/handles.h"
#include "profiles/profile_scan.h"
#include "profiles/pssmdb.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"

using namespace kvl;

// Refuses a missing library handle with status 1 before rec() is applied to it. The outcome of the
// build reaches the caller only through status.
KVL_API void kvl_pssmdb_make(kvl_libraries *libs, const char *profile_list_file, const char *profile_format,
                             const char *rr_file, float matrix_offset, float lambda, const char *outfile,
                             const char *pssm_weights_type, int *status) {
  if (!objects_given({libs}, "kvl_pssmdb_make")) return set_status(status, 1);
  set_status(status, make_pssmdb(rec(libs), text_arg(profile_list_file), text_arg(profile_format), text_arg(rr_file),
                                 matrix_offset, lambda, text_arg(outfile), text_arg(pssm_weights_type)));
}

// Replaces the contents of an existing database object; the caller keeps the handle whatever the
// status says.
KVL_API void kvl_pssmdbobj_read(kvl_pssmdbobj *pssmdb, const char *filename, const char *format, int *status) {
  if (!objects_given({pssmdb}, "kvl_pssmdbobj_read")) return set_status(status, 1);
  set_status(status, read_pssmdb(rec(pssmdb), text_arg(filename), text_arg(format)));
}

namespace {

// Both scan exports pass their arguments through here, so defaults and flags cannot drift apart
// between them. Many neighbours have the same type, so a swapped pair in a call would still
// compile; keep the order equal in all three places.
profile_scan_args scan_arguments(const char *profile_list_file, float matrix_offset, const char *profile_format,
                                 const char *rr_file, const float gap_penalties_1d[2], float lambda,
                                 float evalue_cutoff, const char *aln_prefix, int full_scan, int write_hit_profiles,
                                 int write_score_file, const char *score_file, const char *pssm_weights_type,
                                 int write_summary, const char *summary_file, float score_offset,
                                 const char *score_type) {
  profile_scan_args a;
  a.list_file = text_arg(profile_list_file);
  a.matrix_offset = matrix_offset;
  a.profile_format = text_arg(profile_format);
  a.rr_file = text_arg(rr_file);
  // The [2] in the signature is not enforced by the language, as the parameter is a plain pointer.
  // The caller must supply two floats and must have checked the pointer for null.
  a.gap_penalties[0] = gap_penalties_1d[0];
  a.gap_penalties[1] = gap_penalties_1d[1];
  a.lambda = lambda;
  a.evalue_cutoff = evalue_cutoff;
  a.aln_prefix = text_arg(aln_prefix);
  // Only the lowest bit of a flag counts: 1, 3 and -1 switch it on, 0 and 2 leave it off. The
  // other flags below are read the same way.
  a.full_scan = (full_scan & 1) != 0;
  a.write_hit_profiles = (write_hit_profiles & 1) != 0;
  a.write_score_file = (write_score_file & 1) != 0;
  a.score_file = text_arg(score_file);
  a.weights_type = text_arg(pssm_weights_type);
  a.write_summary = (write_summary & 1) != 0;
  a.summary_file = text_arg(summary_file);
  a.score_offset = score_offset;
  a.score_type = text_arg(score_type);
  return a;
}

}  // namespace

KVL_API void kvl_profile_scan(kvl_profile *prf, kvl_pssmdbobj *pssmdb, kvl_libraries *libs,
                              const char *profile_list_file, float matrix_offset, const char *profile_format,
                              const char *rr_file, const float gap_penalties_1d[2], float lambda, float evalue_cutoff,
                              const char *aln_prefix, int full_scan, int write_hit_profiles, int write_score_file,
                              const char *score_file, const char *pssm_weights_type, int write_summary,
                              const char *summary_file, float score_offset, const char *score_type, int *status) {
  // The gap penalties are checked along with the handles because scan_arguments reads both
  // elements without a test of its own.
  if (!objects_given({prf, pssmdb, libs, gap_penalties_1d}, "kvl_profile_scan")) return set_status(status, 1);
  const profile_scan_args a =
      scan_arguments(profile_list_file, matrix_offset, profile_format, rr_file, gap_penalties_1d, lambda, evalue_cutoff,
                     aln_prefix, full_scan, write_hit_profiles, write_score_file, score_file, pssm_weights_type,
                     write_summary, summary_file, score_offset, score_type);
  set_status(status, profile_profile_scan(rec(prf), rec(pssmdb), rec(libs), a));
}

// Runs the same scan as kvl_profile_scan and also hands back the hits: an array of records and one
// block with all their names. Both are GLib copies that pass to the caller.
KVL_API void kvl_profile_scan_measured(kvl_profile *prf, kvl_pssmdbobj *pssmdb, kvl_libraries *libs,
                                       const char *profile_list_file, float matrix_offset, const char *profile_format,
                                       const char *rr_file, const float gap_penalties_1d[2], float lambda,
                                       float evalue_cutoff, const char *aln_prefix, int full_scan,
                                       int write_hit_profiles, int write_score_file, const char *score_file,
                                       const char *pssm_weights_type, int write_summary, const char *summary_file,
                                       float score_offset, const char *score_type, kvl_scan_hit **hits, int *n_hits,
                                       char **names, int *names_length, int *status) {
  // The four output pointers are required as well, since they are written right after this test.
  // On refusal they are left untouched and only status is set.
  if (!objects_given({prf, pssmdb, libs, gap_penalties_1d, hits, n_hits, names, names_length},
                     "kvl_profile_scan_measured"))
    return set_status(status, 1);
  *hits = nullptr;
  *n_hits = 0;
  *names = nullptr;
  *names_length = 0;
  const profile_scan_args a =
      scan_arguments(profile_list_file, matrix_offset, profile_format, rr_file, gap_penalties_1d, lambda, evalue_cutoff,
                     aln_prefix, full_scan, write_hit_profiles, write_score_file, score_file, pssm_weights_type,
                     write_summary, summary_file, score_offset, score_type);
  std::vector<scan_hit> found;
  // The extra argument collects the hits; without it the scan is called just as in the plain
  // export.
  const int st = profile_profile_scan(rec(prf), rec(pssmdb), rec(libs), a, &found);
  // After a failed scan the outputs stay null and 0 even if some hits had been collected. A status
  // of 0 with n_hits 0 means that nothing was found.
  if (st == 0 && !found.empty()) {
    std::vector<kvl_scan_hit> out(found.size());
    std::string text;
    for (size_t k = 0; k < found.size(); ++k) {
      const scan_hit &h = found[k];
      // Filled by position, so the values must follow the field order of kvl_scan_hit; a reordered
      // struct could compile and still mix up the numbers.
      out[k] = kvl_scan_hit{h.profile,  h.query_length, h.query_first, h.query_last, h.hit_length, h.hit_first,
                            h.hit_last, h.equivalent,   h.score,       h.fid,        h.zscore,     h.evalue};
      // Each hit adds three strings in this order, each closed by a zero byte, so string j (from
      // 0) of hit k is number 3k + j. An empty name still adds its zero byte: "a", "bc" and ""
      // take 2 + 3 + 1 = 6 bytes, all counted in names_length.
      for (const std::string *name : {&h.query_name, &h.hit_name, &h.alignment_file}) {
        text += *name;
        text += '\0';
      }
    }
    // The guard owns the first copy while the second is made, so an exception in between frees it.
    // The caller takes ownership at release().
    std::unique_ptr<kvl_scan_hit, decltype(&g_free)> hit_copy(glib_copy(out.data(), out.size()), g_free);
    *names = static_cast<char *>(glib_memdup(text.data(), text.size()));
    *hits = hit_copy.release();
    *n_hits = static_cast<int>(out.size());
    *names_length = static_cast<int>(text.size());
  }
  set_status(status, st);
}
