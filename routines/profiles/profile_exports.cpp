// Exports of the profile family: sequence accessors, profile files, score
// tables, the profile search and the score statistics.
#include <glib.h>
#include <korvanel/kvl_profile.h>

#include <string>
#include <vector>

#include "objects/handles.h"
#include "profiles/profile_files.h"
#include "profiles/profile_search.h"
#include "profiles/pssm.h"
#include "profiles/score_statistics.h"
#include "runtime/export_checks.h"
#include "runtime/file_handle.h"
#include "runtime/glib_memory.h"
#include "runtime/optvar.h"

using namespace kvl;

namespace {

// Entries of a square residue-residue matrix. The exports receive no length for rr_matrix, so the
// caller must supply at least this many values.
constexpr size_t kMatrixValues = kPssmColumns * kPssmColumns;

// Views a caller's table as npos rows of kPssmColumns values. The length comes from the profile
// and not from the caller, so the buffer must have been allocated for the profile's present npos.
std::span<int16_t> table_span(int16_t *table, const profile &p) {
  return {table, static_cast<size_t>(p.npos) * kPssmColumns};
}

}  // namespace

KVL_API void kvl_profile_grow(kvl_profile *prf) {
  if (objects_given({prf}, "kvl_profile_grow")) amaxprofile(rec(prf));
}

// Sequences count from 0 outside and from 1 inside, so seq 0 reads code(1), and with 5 sequences
// seq 5 becomes 6 and is refused. A missing profile or an index out of range returns null.
KVL_API char *kvl_profile_code_get(kvl_profile *prf, int seq) {
  if (!objects_given({prf}, "kvl_profile_code_get") ||
      profile_sequence_valid(rec(prf), seq + 1, "kvl_profile_code_get") != 0)
    return nullptr;
  return new_field_string(rec(prf).code(seq + 1).view());
}

// The index range and the length of the code are checked in kvl_profile_code_set_f, which makes a
// second check here needless.
KVL_API void kvl_profile_code_set(kvl_profile *prf, int seq, const char *code, int *status) {
  if (!objects_given({prf}, "kvl_profile_code_set")) return set_status(status, 1);
  set_status(status, kvl_profile_code_set_f(rec(prf), seq + 1, text_arg(code)));
}

KVL_API char *kvl_profile_prottyp_get(kvl_profile *prf, int seq) {
  if (!objects_given({prf}, "kvl_profile_prottyp_get") ||
      profile_sequence_valid(rec(prf), seq + 1, "kvl_profile_prottyp_get") != 0)
    return nullptr;
  return new_field_string(rec(prf).prottyp(seq + 1).view());
}

// With no status argument, a bad index is only reported through profile_sequence_valid, and the
// profile stays unchanged.
KVL_API void kvl_profile_prottyp_set(kvl_profile *prf, int seq, const char *prottyp) {
  if (!objects_given({prf}, "kvl_profile_prottyp_set") ||
      profile_sequence_valid(rec(prf), seq + 1, "kvl_profile_prottyp_set") != 0)
    return;
  // The field holds one character, so "PX" is stored as "P". Taking substr(0, 1) of an empty text
  // is valid and gives an empty text.
  const std::string_view t = text_arg(prottyp);
  rec(prf).prottyp(seq + 1).assign(t.substr(0, 1));
}

KVL_API void kvl_profile_read_text(kvl_profile *prf, kvl_libraries *libs, kvl_file *fh, int *status) {
  if (!objects_given({prf, libs, fh}, "kvl_profile_read_text")) return set_status(status, 1);
  const int st = read_profile_text(fh, rec(prf), rec(libs));
  // The name is taken over only after a successful read, so a failed one leaves the previous
  // filename in place.
  if (st == 0) rec(prf).filename.set(file_name(fh));
  set_status(status, st);
}

KVL_API void kvl_profile_write_text(kvl_profile *prf, kvl_libraries *libs, kvl_file *fh, int *status) {
  if (!objects_given({prf, libs, fh}, "kvl_profile_write_text")) return set_status(status, 1);
  int st = write_profile_text(fh, rec(prf), settings_of(rec(prf)), rec(libs));
  // write_profile_text does not look at the outcome of its single line writes. The handle is asked
  // once at the end, and an error found there turns a status of 0 into 1.
  if (file_check_errors(fh) != 0) st = 1;
  set_status(status, st);
}

KVL_API void kvl_profile_read_binary(kvl_profile *prf, kvl_libraries *libs, const char *filename, int *status) {
  if (!objects_given({prf, libs}, "kvl_profile_read_binary")) return set_status(status, 1);
  const int st = read_profile_binary(text_arg(filename), rec(prf), rec(libs));
  // As with the text reader, the profile takes the new filename only when the whole file was read.
  if (st == 0) rec(prf).filename.set(text_arg(filename));
  set_status(status, st);
}

KVL_API void kvl_profile_write_binary(kvl_profile *prf, kvl_libraries *libs, const char *filename, int *status) {
  if (!objects_given({prf, libs}, "kvl_profile_write_binary")) return set_status(status, 1);
  set_status(status, write_profile_binary(text_arg(filename), rec(prf), rec(libs)));
}

// Fills pssm, which the caller must have allocated with npos * kPssmColumns values, from the
// profile and the caller's matrix. The table is written in place; nothing is allocated for the
// caller.
KVL_API void kvl_profile_pssm_get(kvl_profile *prf, kvl_libraries *libs, const int *rr_matrix, int matrix_offset,
                                  float lambda, const char *weights_type, int16_t *pssm, int *status) {
  if (!objects_given({prf, libs, rr_matrix, pssm}, "kvl_profile_pssm_get")) return set_status(status, 1);
  const profile &p = rec(prf);
  set_status(status, get_pssm(table_span(pssm, p), p.npos, p, rr_scores{{rr_matrix, kMatrixValues}}, matrix_offset,
                              lambda, text_arg(weights_type), rec(libs)));
}

KVL_API void kvl_profile_score_table_get(kvl_profile *prf, kvl_libraries *libs, const char *score_type,
                                         const int *rr_matrix, int16_t *table, int *status) {
  if (!objects_given({prf, libs, rr_matrix, table}, "kvl_profile_score_table_get")) return set_status(status, 1);
  optvar opt;
  // The position of the matched word in this list selects the case below, counted from 1: SEQPRF
  // is 1, CONS_BY_MAXFREQ is 2 and CONS_BY_MAXSUBS takes the default branch. Reordering the words
  // would silently change which table is computed. Text that read_optvar refuses gives status 1
  // and leaves the table untouched.
  if (read_optvar("SEQPRF CONS_BY_MAXFREQ CONS_BY_MAXSUBS", text_arg(score_type), opt, "SCORE_TYPE", false, false) != 0)
    return set_status(status, 1);
  const profile &p = rec(prf);
  const rr_scores s{{rr_matrix, kMatrixValues}};
  switch (optvar_index(opt)) {
    case 1: get_seq_pssm(table_span(table, p), p.npos, s, p, rec(libs)); break;
    case 2: get_cons_maxfreq(table_span(table, p), p.npos, p, rec(libs)); break;
    default: get_cons_maxsubs(table_span(table, p), p.npos, p, s, rec(libs)); break;
  }
  set_status(status, 0);
}

// Returns only the score of one chain against the matrix; kvl_profile_search_align also returns
// the aligned pairs. A null pssm is accepted when npos is 0, since the matrix is then an empty
// span.
KVL_API int kvl_profile_search_score(const int16_t *pssm, int npos, const int *codes, int n, int gap_opening,
                                     int gap_extension, int matrix_offset, int *status) {
  int score = 0;
  if (!counts_valid("kvl_profile_search_score", {npos, n}) ||
      (npos > 0 && !objects_given({pssm}, "kvl_profile_search_score"))) {
    set_status(status, 1);
    return 0;
  }
  profile_search_kernel kernel;
  const std::span<const int16_t> matrix(pssm, static_cast<size_t>(npos) * kPssmColumns);
  // The kernel needs its matrix before it can score, so scoring is skipped when set_matrix fails,
  // and that status is the one returned.
  int st = kernel.set_matrix(matrix, npos, gap_opening, gap_extension, matrix_offset);
  if (st == 0) st = kernel.score(as_span(codes, n), score);
  set_status(status, st);
  return score;
}

KVL_API int kvl_profile_search_align(const int16_t *pssm, int npos, const int *codes, int n, int gap_opening,
                                     int gap_extension, int matrix_offset, int **pairs, int *npairs, int *status) {
  // Both outputs are reset before any check, so every failure leaves the caller with a null array
  // and a count of 0 instead of stale values.
  if (pairs) *pairs = nullptr;
  set_status(npairs, 0);
  if (!counts_valid("kvl_profile_search_align", {npos, n}) ||
      (npos > 0 && !objects_given({pssm}, "kvl_profile_search_align"))) {
    set_status(status, 1);
    return 0;
  }
  array_field<int32_t, 2> ialn;
  int score = 0, count = 0;
  const std::span<const int16_t> matrix(pssm, static_cast<size_t>(npos) * kPssmColumns);
  // A null codes pointer gives an empty chain whatever n says, and the length passed on is taken
  // from the chain so that both agree.
  const std::vector<int32_t> chain(codes, codes + (codes ? n : 0));
  const int st = align_lingp_prof5(matrix, chain, npos, static_cast<int>(chain.size()), gap_opening, gap_extension,
                                   score, ialn, count, matrix_offset, true);
  if (st == 0 && pairs && count > 0) {
    // The pairs lie flat, two integers for each, and become 0-based: with 3 pairs the array has 6
    // entries, and a second pair of (5, 7) is stored as 4 and 6 at out[2] and out[3]. The array
    // passes to the caller. When no pair is found, or pairs is null, nothing is allocated and
    // npairs stays 0.
    int *out = static_cast<int *>(glib_alloc0_n(2 * static_cast<size_t>(count), sizeof(int)));
    for (int p = 1; p <= count; ++p) {
      out[2 * (p - 1)] = ialn(p, 1) - 1;
      out[2 * (p - 1) + 1] = ialn(p, 2) - 1;
    }
    *pairs = out;
    set_status(npairs, count);
  }
  set_status(status, st);
  return score;
}

KVL_API void kvl_profile_score_fit(const float *scores, const int *lengths, int n, float *a, float *b, float *sigma,
                                   int *status) {
  // These zeros and the status 1 are what the caller receives when the arguments are refused. Each
  // output pointer may be null.
  float fa = 0.0f, fb = 0.0f, fs = 0.0f;
  int st = 1;
  if (counts_valid("kvl_profile_score_fit", {n}) &&
      (n == 0 || objects_given({scores, lengths}, "kvl_profile_score_fit")))
    st = regress_param(as_span(scores, n), as_span(lengths, n), fa, fb, fs);
  if (a) *a = fa;
  if (b) *b = fb;
  if (sigma) *sigma = fs;
  set_status(status, st);
}

// Here z is output and needs room for n values. Null arrays are accepted only when n is 0.
KVL_API void kvl_profile_zscores(const float *scores, const int *lengths, int n, float a, float b, float sigma,
                                 double *z, int *status) {
  if (!counts_valid("kvl_profile_zscores", {n}) ||
      (n > 0 && !objects_given({scores, lengths, z}, "kvl_profile_zscores")))
    return set_status(status, 1);
  set_status(status, get_zscores(as_span(scores, n), as_span(lengths, n), a, b, sigma,
                                 std::span<double>(z, static_cast<size_t>(n))));
}

// A count of 0 or less, or a null array, makes this a no-op; the evalues array is then not
// written.
KVL_API void kvl_profile_evalues(const double *z, int n, double *evalues) {
  if (n > 0 && z && evalues) get_evalues(as_span(z, n), std::span<double>(evalues, static_cast<size_t>(n)));
}

KVL_API void kvl_profile_zhist(const double *z, int n, float lower, float width, int nbins, float *centres,
                               float *observed, float *expected, float *distance) {
  if (!counts_valid("kvl_profile_zhist", {n, nbins}) || (nbins > 0 && (!centres || !observed || !expected))) return;
  std::vector<float> x, y1, y2;
  // get_zhist must run first, because get_zdistr computes the expected values at the bin centres
  // it returns in x. The results are built in local vectors and then copied, so each caller array
  // must hold nbins values.
  get_zhist(as_span(z, n), lower, width, nbins, x, y1);
  get_zdistr(x, y2);
  std::copy(x.begin(), x.end(), centres);
  std::copy(y1.begin(), y1.end(), observed);
  std::copy(y2.begin(), y2.end(), expected);
  if (distance) *distance = hist_distance(y1, y2);
}

KVL_API void kvl_profile_ks_test(double *z, int n, double *d, double *probability, int *status) {
  // These defaults, distance 0 and probability 1, are handed out with status 1 when the count is
  // invalid.
  double dd = 0.0, q = 1.0;
  int st = 1;
  if (counts_valid("kvl_profile_ks_test", {n}))
    st = ks_evd_test(std::span<double>(z, z ? static_cast<size_t>(n) : 0), dd, q);
  if (d) *d = dd;
  if (probability) *probability = q;
  set_status(status, st);
}
