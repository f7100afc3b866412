/*
 * Scores a query profile against a list of profiles, aligns the hits and reports them.
 * profile_profile_scan turns the query into a score table; in a full scan, scan_pass gives a local
 * alignment score per database record, and process_scores turns the scores into z-scores and
 * E-values. Listed profiles within the E-value cutoff are then read, scored by column_scores,
 * aligned by swaln_prfprf_full and merged with the query. The pass repeats the arithmetic of
 * column_scores and score_prfprf in a striped layout, so a change to the scoring in one place must
 * be made in the other too.
 */
#include "profiles/profile_scan.h"

#include <time.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "profiles/ialn_traceback.h"
#include "profiles/profile_files.h"
#include "profiles/profile_search.h"
#include "profiles/pssm.h"
#include "profiles/pssmdb.h"
#include "profiles/score_statistics.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/run_info.h"
#include "runtime/stripes.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr const char *kScan = "profile_profile_scan";
// The order matters: the place of a word in this list is the number that profile_profile_scan
// switches on, with CCMAT as 1.
constexpr const char *kScoreTypes = "CCMAT SEQPRF CONS_BY_MAXPSSM CONS_BY_MAXFREQ CONS_BY_MAXSUBS";
// Both lengths of a traced alignment must stay below this, so 29999 positions is the longest; the
// trace cells are int16_t, which ends at 32767.
constexpr int kRunLimit = 30000;
constexpr float kCcScale = 250.0f;
// Range and bin width of the z-score histogram; the bin count in process_scores follows from these
// three.
constexpr float kZLower = -4.0f, kZUpper = 8.0f, kZWidth = 0.1f;
constexpr size_t kScoreLineWidth = 500;

// Lets the scan loop leave by break or return at any step without leaking a profile, since
// free_profile runs when the pointer goes out of scope.
struct profile_deleter {
  void operator()(profile *p) const { free_profile(p); }
};
using profile_ptr = std::unique_ptr<profile, profile_deleter>;

// Index of a 1-based cell (i, j) with the query position running fastest: with npos1 = 5, cell (2,
// 3) is 2 * 5 + 1 = 11. The product is taken in 64 bits because two long profiles can exceed the
// int range.
int64_t cell(int npos1, int i, int j) { return static_cast<int64_t>(j - 1) * npos1 + (i - 1); }

// The table points into the vector without owning it, so the vector must outlive the table and
// must not be resized meanwhile.
score_table table_of(const std::vector<int16_t> &t, int npos) { return {t.data(), npos, npos, kPssmColumns}; }

// The rows of a table centred on their means over the 20 standard columns,
// and their sums of squares.
void centred_rows(const score_table &t, std::vector<float> &rows, std::vector<float> &norms) {
  rows.assign(static_cast<size_t>(t.npos) * kStandardResidues, 0.0f);
  norms.assign(static_cast<size_t>(t.npos), 0.0f);
  for (int j = 1; j <= t.npos; ++j) {
    float mean = 0.0f;
    for (int c = 1; c <= kStandardResidues; ++c) mean += static_cast<float>(t(j, c));
    // Dividing by the column count here leaves a row of equal scores with differences of 0 and a
    // sum of squares of 0, which the correlation code takes as its sign of a row without spread.
    mean /= kStandardResidues;
    float ss = 0.0f;
    for (int c = 1; c <= kStandardResidues; ++c) {
      const float d = static_cast<float>(t(j, c)) - mean;
      rows[static_cast<size_t>(j - 1) * kStandardResidues + static_cast<size_t>(c - 1)] = d;
      ss += d * d;
    }
    norms[static_cast<size_t>(j - 1)] = ss;
  }
}

// Pearson correlations of every query row with every hit row over the 20
// standard columns; a row without spread correlates 0 with everything.
void correlations(const score_table &q, const score_table &h, std::vector<float> &r) {
  std::vector<float> qa, qn, ha, hn;
  centred_rows(q, qa, qn);
  centred_rows(h, ha, hn);
  r.assign(static_cast<size_t>(q.npos) * static_cast<size_t>(h.npos), 0.0f);
  for (int j = 1; j <= h.npos; ++j) {
    const float *b = &ha[static_cast<size_t>(j - 1) * kStandardResidues];
    for (int i = 1; i <= q.npos; ++i) {
      // The test is written as a negation so that a NaN is skipped along with 0; the cell then
      // keeps the 0 that assign gave it.
      const float denominator = std::sqrt(qn[static_cast<size_t>(i - 1)] * hn[static_cast<size_t>(j - 1)]);
      if (!(denominator > 0.0f) || !std::isfinite(denominator)) continue;
      const float *a = &qa[static_cast<size_t>(i - 1) * kStandardResidues];
      float sum = 0.0f;
      for (int c = 0; c < kStandardResidues; ++c) sum += a[c] * b[c];
      r[static_cast<size_t>(cell(q.npos, i, j))] = sum / denominator;
    }
  }
}

// Fortran-like real fields: "%w.df".
std::string fixed(double x, int width, int decimals) { return sformat("%*.*f", width, decimals, x); }

// Pads with blanks to 40 characters and cuts longer names there, which keeps the columns of the
// reports aligned. The copy supplies the terminating null that a string_view need not have.
std::string padded_name(std::string_view name) { return sformat("%-40.40s", std::string(name).c_str()); }

// CPU seconds of the calling thread.
double thread_seconds() {
  // The clock belongs to the calling thread, so two readings may be subtracted only when both were
  // taken on the same thread.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Scores of the query against every database record (score-only
// alignment), with the CPU times of the two steps. Records are dealt to
// stripes (record r to stripe r % n) that run on the stripe threads; each
// score lands at its record, and the step times add the threads' CPU.
void get_scores_pssmdb(const score_table &query, const pssmdbobj &db, bool ccmat, int g1, int g2, int s,
                       std::vector<float> &score, std::vector<int> &prflen) {
  Timer total{};
  timer_init(total);
  timer_start(total);
  // At most 256 stripes: with 600 records, stripe 0 takes records 1, 257 and 513, and the last
  // stripe takes 256 and 512. An empty database still gives one stripe, which finds nothing to do.
  const int nstripes = db.npssm < 2 ? 1 : std::min(db.npssm, 256);
  // One slot per stripe, written by that stripe alone, so the times need no lock; they are added
  // up after run_stripes has returned.
  std::vector<double> columns(static_cast<size_t>(nstripes), 0.0), aligning(columns.size(), 0.0);
  const scan_pass pass(query, ccmat, g1, g2, s);
  // Work storage goes from stripe to stripe rather than being made anew.
  std::mutex lock;
  // The lock guards this pool alone and is held just for taking out or putting back an entry. The
  // scoring runs outside it, on storage that one stripe owns at a time.
  std::vector<std::unique_ptr<scan_pass::work>> spare;
  run_stripes(nstripes, [&](int stripe) {
    std::unique_ptr<scan_pass::work> w;
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (!spare.empty()) {
        w = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!w) w = std::make_unique<scan_pass::work>();
    // Storage from the pool still carries the time of the stripe that used it before, so the
    // counter starts again at 0.
    w->column_seconds = 0.0;
    std::vector<score_table> hits;
    std::vector<int> records;
    for (int r = stripe + 1; r <= db.npssm; r += nstripes) {
      const pssm &rec = db.ipssm(r);
      // The length is stored even for an empty record; its score is then left at the value the
      // caller put there.
      prflen[static_cast<size_t>(r - 1)] = rec.npos;
      if (rec.npos < 1 || query.npos < 1) continue;
      // A view of the record's own matrix, not a copy, so the database must stay unchanged until
      // the pass has scored it.
      hits.push_back({rec.wmat.data(), rec.npos, rec.wmat.extent(1), kStandardResidues});
      records.push_back(r);
    }
    // values[k] belongs to records[k]. The two lists leave out empty records, so k is not the
    // record number and the scores have to be sent back through records.
    std::vector<int64_t> values(hits.size(), 0);
    const double t0 = thread_seconds();
    pass.score(hits, values, *w);
    for (size_t k = 0; k < records.size(); ++k)
      score[static_cast<size_t>(records[k] - 1)] = static_cast<float>(values[k]);
    columns[static_cast<size_t>(stripe)] = w->column_seconds;
    aligning[static_cast<size_t>(stripe)] = thread_seconds() - t0 - w->column_seconds;
    const std::lock_guard<std::mutex> hold(lock);
    spare.push_back(std::move(w));
  });
  timer_stop(total);
  double column_total = 0.0, aligning_total = 0.0;
  for (int k = 0; k < nstripes; ++k) {
    column_total += columns[static_cast<size_t>(k)];
    aligning_total += aligning[static_cast<size_t>(k)];
  }
  logout_str(sformat("TIME__> Full Scan [sec]: %12.6f", timer_total(total)));
  logout_str(sformat("TIME__> CC Matrix [sec]: %12.6f", column_total));
  logout_str(sformat("TIME__> Aln Score [sec]: %12.6f", aligning_total));
}

// Length fit, z-scores, E-values and the checks of the z distribution.
int process_scores(const std::vector<float> &score, const std::vector<int> &prflen, std::vector<double> &zscore,
                   std::vector<double> &e_value) {
  constexpr const char *kRoutine = "process_scores";
  float a = 0.0f, b = 0.0f, sigma = 0.0f;
  // The order is fixed: the fit of score against length gives a, b and sigma, these give the
  // z-scores, and the z-scores give the E-values. A failed step ends the routine with 1 before the
  // later results are filled.
  if (regress_param(score, prflen, a, b, sigma) != 0) return 1;
  if (get_zscores(score, prflen, a, b, sigma, zscore) != 0) return 1;
  get_evalues(zscore, e_value);
  // The range holds (8 + 4) / 0.1 + 1 = 121 bins. Rounding to nearest is needed because 0.1 has no
  // exact float form, and truncation could lose the last bin.
  const int nbins = nearest_int((kZUpper - kZLower) / kZWidth + 1.0f);
  std::vector<float> centres, observed, expected;
  get_zhist(zscore, kZLower, kZWidth, nbins, centres, observed);
  get_zdistr(centres, expected);
  const float chi = hist_distance(observed, expected);
  // The test gets a copy, so that zscore keeps its record order for the score file and for the
  // cutoff in the scan.
  std::vector<double> sorted = zscore;
  double d = 0.0, probability = 0.0;
  if (ks_evd_test(sorted, d, probability) != 0) return 1;
  const int n = static_cast<int>(score.size());
  wrtmsg(660, kRoutine, {.I = {1, nbins, n}, .R = {double{chi}, d}});
  if (loglevel_on(1) > 0) {
    logout_str("\\nHISTOGRAM OF Z-SCORES:\\n");
    logout_str("[z-score, observed freq, expected freq]\\n");
    for (int k = 0; k < nbins; ++k)
      logout_str(sformat("Z:  %10.5f%10.5f%10.5f", static_cast<double>(centres[static_cast<size_t>(k)]),
                         static_cast<double>(observed[static_cast<size_t>(k)]),
                         static_cast<double>(expected[static_cast<size_t>(k)])));
  }
  return 0;
}

int write_score_file(std::string_view path, const std::vector<std::string> &names, const std::vector<float> &score,
                     const std::vector<int> &prflen, const std::vector<double> &zscore,
                     const std::vector<double> &e_value) {
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "w") != 0) return 1;
  for (size_t i = 0; i < names.size(); ++i) {
    const int len = prflen[i];
    // The natural logarithm of the length is printed with two decimals, so 100 positions give
    // 4.61; a length of 0 prints 0.00 instead of taking the logarithm of 0.
    std::string line = ">SCORE: " + sformat("%8d", static_cast<int>(i + 1)) + "  " + padded_name(basenamef(names[i])) +
                       sformat("%8d", len) + fixed(len > 0 ? std::log(static_cast<float>(len)) : 0.0, 10, 2) +
                       fixed(score[i], 10, 2) + fixed(zscore[i], 10, 4) + "  " + evalue_g10(e_value[i]);
    // Short lines are filled with blanks to a fixed width of 500; a longer line is kept whole and
    // not cut.
    if (line.size() < kScoreLineWidth) line.resize(kScoreLineWidth, ' ');
    write_line(fh, line);
  }
  // The state of the handle is read before it is closed, so that a failed write reaches the caller
  // as the returned status.
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

// Checks a hit alignment's cells for the 32-bit range and the trace limit.
int check_alignment_range(std::span<const int16_t> cc, int npos1, int npos2, int g1, int g2, int s) {
  constexpr const char *kRoutine = "swaln_prfprf_full";
  if (npos1 >= kRunLimit || npos2 >= kRunLimit) {
    report_errorf(kRoutine, ValueError, "Alignments of %d and %d positions exceed the trace limit of %d", npos1, npos2,
                  kRunLimit - 1);
    return 1;
  }
  double top = 0.0;
  // The largest column score in size once the offset is added, taken in double so that neither the
  // sum nor the absolute value can overflow.
  for (int16_t v : cc) top = std::max(top, std::abs(static_cast<double>(v) + s));
  // A bound on how much one step of the recursion can change a score: opening a gap, extending it
  // and the best match together. With g1 = -500, g2 = -50 and top = 1000 it is 550 + 50 + 1000 =
  // 1600.
  const double step = std::abs(static_cast<double>(g1) + g2) + std::abs(static_cast<double>(g2)) + top;
  // The bound for a whole path. Lengths 100 and 200 with a step of 1600 give 301 * 1600 + 30000 =
  // 511600, far below the 32-bit maximum, so they pass.
  if ((static_cast<double>(npos1) + npos2 + 1) * step + kRunLimit >= double{std::numeric_limits<int32_t>::max()}) {
    report_errorf(kRoutine, OverflowError,
                  "Scores of %d and %d positions with gaps %d, %d and offset %d exceed "
                  "the integer range",
                  npos1, npos2, g1, g2, s);
    return 1;
  }
  return 0;
}

// ---- the database pass ----

constexpr int32_t kPadding = -(int32_t{1} << 29);  // the striped kernel's padding
// Upper bound on the score growth score_group accepts for the striped kernel, whose table cells
// are 32 bits wide; records above it go to the 64-bit recursion.
constexpr int64_t kStripedLimit = int64_t{1} << 30;

// One hit row b (norm hn) against the query rows at places 0..places-1
// (rows c-major, `places` per column): r = sum / sqrt(qn hn) with the sum
// taken in column order, 0 where the root is not positive and finite; the
// same operations as the scalar loop, one place per lane.
void correlate4(const float *rows, const float *norms, int places, const float *b, float hn, float *out) {
#if defined(__x86_64__)
  // The loop reads and writes four places at a time, so places must be a multiple of 4; the
  // constructor of scan_pass sees to that by rounding the query up to whole segments.
  const __m128 vh = _mm_set1_ps(hn), zero = _mm_setzero_ps(), top = _mm_set1_ps(FLT_MAX);
  for (int t = 0; t < places; t += 4) {
    __m128 acc = zero;
    for (int c = 0; c < kStandardResidues; ++c)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(rows + static_cast<size_t>(c) * places + t), _mm_set1_ps(b[c])));
    const __m128 den = _mm_sqrt_ps(_mm_mul_ps(_mm_loadu_ps(norms + t), vh));
    // Both comparisons are false for a NaN, and the mask then clears the lane. A row without
    // spread divides 0 by 0, and this is what turns the resulting NaN into 0.
    const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(den, zero), _mm_cmple_ps(den, top));
    _mm_storeu_ps(out + t, _mm_and_ps(ok, _mm_div_ps(acc, den)));
  }
#else
  for (int t = 0; t < places; ++t) {
    const float den = std::sqrt(norms[t] * hn);
    float sum = 0.0f;
    for (int c = 0; c < kStandardResidues; ++c) sum += rows[static_cast<size_t>(c) * places + t] * b[c];
    out[t] = den > 0.0f && den <= FLT_MAX ? sum / den : 0.0f;
  }
#endif
}

// Column scores from correlations: the nearest integer (halves away from
// 0) of 250 (r - mu) / sigma, clamped to 16 bits, 0 where not finite, plus s.
void scaled4(const float *r, size_t n, float mu, float sigma, int32_t s, int32_t *out) {
#if defined(__x86_64__)
  const __m128 vmu = _mm_set1_ps(mu), vsig = _mm_set1_ps(sigma), scale = _mm_set1_ps(kCcScale);
  const __m128 top = _mm_set1_ps(FLT_MAX), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  // Converting a float outside the int range gives a meaningless integer, so x is first brought
  // within 40000 either way. That is beyond the 16-bit range, so such values still end at -32768
  // or 32767.
  const __m128 far_lo = _mm_set1_ps(-40000.0f), far_hi = _mm_set1_ps(40000.0f), half = _mm_set1_ps(0.5f);
  const __m128 mhalf = _mm_set1_ps(-0.5f), one = _mm_set1_ps(1.0f), sign = _mm_set1_ps(-0.0f);
  const __m128i vs = _mm_set1_epi32(s);
  for (size_t k = 0; k < n; k += 4) {
    const __m128 x = _mm_div_ps(_mm_mul_ps(scale, _mm_sub_ps(_mm_loadu_ps(r + k), vmu)), vsig);
    // Clearing the sign bit gives the absolute value; infinities and NaNs fail the comparison, and
    // their lanes become 0 after the rounding.
    const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(sign, x), top);
    const __m128 xc = _mm_min_ps(_mm_max_ps(x, far_lo), far_hi);
    // Rounds by truncating and looking at the remainder: 2.5 gives 2 with 0.5 left and becomes 3,
    // and -2.5 becomes -3. Adding 0.5 before truncating would be wrong for floats just below a
    // half, where the sum itself rounds up to 1.
    const __m128 tf = _mm_cvtepi32_ps(_mm_cvttps_epi32(xc));
    const __m128 frac = _mm_sub_ps(xc, tf);
    __m128 v = _mm_add_ps(tf, _mm_and_ps(_mm_cmpge_ps(frac, half), one));
    v = _mm_sub_ps(v, _mm_and_ps(_mm_cmple_ps(frac, mhalf), one));
    v = _mm_and_ps(finite, _mm_min_ps(_mm_max_ps(v, lo), hi));
    // The offset is added in 32 bits after the clamp, so the sum may lie outside the 16-bit range;
    // column_scores leaves the offset out of its cells for the same reason.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_add_epi32(_mm_cvttps_epi32(v), vs));
  }
#else
  for (size_t k = 0; k < n; ++k) out[k] = clamp_score16(nearest_int(kCcScale * (r[k] - mu) / sigma)) + s;
#endif
}

#if defined(__x86_64__)
// correlate4 with eight lanes, so places must be a multiple of 8. The caller enters it only when
// lanes_ is 8, as the instructions need AVX2. Product and sum stay separate steps, as a fused
// multiply-add would round differently and break the agreement with the other paths.
__attribute__((target("avx2"))) void correlate8(const float *rows, const float *norms, int places, const float *b,
                                                float hn, float *out) {
  const __m256 vh = _mm256_set1_ps(hn), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(FLT_MAX);
  for (int t = 0; t < places; t += 8) {
    __m256 acc = zero;
    for (int c = 0; c < kStandardResidues; ++c)
      acc = _mm256_add_ps(
          acc, _mm256_mul_ps(_mm256_loadu_ps(rows + static_cast<size_t>(c) * places + t), _mm256_set1_ps(b[c])));
    const __m256 den = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_loadu_ps(norms + t), vh));
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(den, zero, _CMP_GT_OQ), _mm256_cmp_ps(den, top, _CMP_LE_OQ));
    _mm256_storeu_ps(out + t, _mm256_and_ps(ok, _mm256_div_ps(acc, den)));
  }
}

// The steps of scaled4 in the same order with eight lanes, so both widths give equal scores; n
// must be a multiple of 8. A change to the rounding or the clamps belongs in both functions and in
// the scalar tail of scaled_correlations.
__attribute__((target("avx2"))) void scaled8(const float *r, size_t n, float mu, float sigma, int32_t s, int32_t *out) {
  const __m256 vmu = _mm256_set1_ps(mu), vsig = _mm256_set1_ps(sigma), scale = _mm256_set1_ps(kCcScale);
  const __m256 top = _mm256_set1_ps(FLT_MAX), lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
  const __m256 far_lo = _mm256_set1_ps(-40000.0f), far_hi = _mm256_set1_ps(40000.0f), half = _mm256_set1_ps(0.5f);
  const __m256 mhalf = _mm256_set1_ps(-0.5f), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const __m256i vs = _mm256_set1_epi32(s);
  for (size_t k = 0; k < n; k += 8) {
    const __m256 x = _mm256_div_ps(_mm256_mul_ps(scale, _mm256_sub_ps(_mm256_loadu_ps(r + k), vmu)), vsig);
    const __m256 finite = _mm256_cmp_ps(_mm256_andnot_ps(sign, x), top, _CMP_LE_OQ);
    const __m256 xc = _mm256_min_ps(_mm256_max_ps(x, far_lo), far_hi);
    const __m256 tf = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(xc));
    const __m256 frac = _mm256_sub_ps(xc, tf);
    __m256 v = _mm256_add_ps(tf, _mm256_and_ps(_mm256_cmp_ps(frac, half, _CMP_GE_OQ), one));
    v = _mm256_sub_ps(v, _mm256_and_ps(_mm256_cmp_ps(frac, mhalf, _CMP_LE_OQ), one));
    v = _mm256_and_ps(finite, _mm256_min_ps(_mm256_max_ps(v, lo), hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), _mm256_add_epi32(_mm256_cvttps_epi32(v), vs));
  }
}
#endif

}  // namespace

// Handles whole blocks of eight cells with vectors and the rest one by one: 21 cells are split
// into 16 and 5. Eight suits both widths, since it is also a multiple of 4. The shorter of the two
// spans sets the number of cells.
void scaled_correlations(std::span<const float> r, float mu, float sigma, int32_t s, std::span<int32_t> out,
                         bool wide) {
  const size_t n = std::min(r.size(), out.size()), whole = n / 8 * 8;
#if defined(__x86_64__)
  if (wide && striped_lanes() == 8)
    scaled8(r.data(), whole, mu, sigma, s, out.data());
  else
#endif
    scaled4(r.data(), whole, mu, sigma, s, out.data());
  // With mu = 0.1 and sigma = 0.25 a correlation of 0.6 becomes 250 * 0.5 / 0.25 = 500, to which s
  // is added.
  for (size_t k = whole; k < n; ++k) out[k] = clamp_score16(nearest_int(kCcScale * (r[k] - mu) / sigma)) + s;
}

// Prepares what depends on the query alone, once for all hits. The plain recursion in score_group
// still reads the query table later, so the cells behind it must stay alive as long as the pass is
// used.
scan_pass::scan_pass(const score_table &query, bool ccmat, int g1, int g2, int s, bool wide)
    : query_(query), ccmat_(ccmat), g1_(g1), g2_(g2), s_(s) {
  const int n1 = std::max(query.npos, 0);
  lanes_ = wide ? striped_lanes() : 4;
  // Rounds up to whole segments: 10 positions in 4 lanes need 3 segments and so 12 places, two of
  // which are padding.
  segments_ = (n1 + lanes_ - 1) / lanes_;
  const size_t places = static_cast<size_t>(segments_) * static_cast<size_t>(lanes_);
  at_.resize(static_cast<size_t>(n1));
  consensus_.assign(static_cast<size_t>(n1), 0);
  for (int i = 0; i < n1; ++i) {
    // The striped layout puts neighbouring positions into the same lane of successive segments.
    // With 3 segments of 4 lanes, positions 0, 1 and 2 go to places 0, 4 and 8, position 3 starts
    // the next lane at place 1, and position 9 lands at place 3.
    at_[static_cast<size_t>(i)] = (i % segments_) * lanes_ + i / segments_;
    consensus_[static_cast<size_t>(i)] = consensus_column(query, i + 1);
  }
  if (!ccmat) return;
  std::vector<float> rows, norms;
  centred_rows(query, rows, norms);
  // Stored by residue column and then by place, so that correlate4 and correlate8 load several
  // query positions at once. Padding places keep a norm of 0 and therefore correlate 0.
  rows_.assign(places * kStandardResidues, 0.0f);
  norms_.assign(places, 0.0f);
  for (int i = 0; i < n1; ++i) {
    const size_t t = static_cast<size_t>(at_[static_cast<size_t>(i)]);
    norms_[t] = norms[static_cast<size_t>(i)];
    for (size_t c = 0; c < kStandardResidues; ++c)
      rows_[c * places + t] = rows[static_cast<size_t>(i) * kStandardResidues + c];
  }
}

namespace {

// Sums of the four records' correlations in the order of their cc cells
// (query position fastest), one running sum per record side by side; a
// record past its last column reads `pad`, whose values add nothing (-0
// to the sums; mu to the squares, which then add +0 to a sum of squares).
static_assert(scan_pass::kGroup == 4, "the lockstep sums keep four records");

// Runs twice per group: without kSquares it gives the sums for the means, with it the squared
// differences from those means. Going through `at` visits query positions in their natural order;
// floating-point sums depend on the order, and another one could make the result differ from
// column_scores.
template <bool kSquares>
void lockstep_sums(const std::array<const float *, scan_pass::kGroup> &r,
                   const std::array<const float *, scan_pass::kGroup> &pad,
                   const std::array<int, scan_pass::kGroup> &n2, const std::array<float, scan_pass::kGroup> &mu,
                   const std::vector<int> &at, size_t places, std::array<double, scan_pass::kGroup> &out) {
  // Slots that take no part have a length of 0, so they read their pad throughout and their null
  // record pointers are never used.
  const int longest = *std::max_element(n2.begin(), n2.end());
  const int n1 = static_cast<int>(at.size());
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const double m0 = mu[0], m1 = mu[1], m2 = mu[2], m3 = mu[3];
  for (int j = 0; j < longest; ++j) {
    const size_t off = static_cast<size_t>(j) * places;
    // A pad is a single column that is read again for each j past the end of a record, so it is
    // not moved on by the offset.
    const float *c0 = j < n2[0] ? r[0] + off : pad[0], *c1 = j < n2[1] ? r[1] + off : pad[1];
    const float *c2 = j < n2[2] ? r[2] + off : pad[2], *c3 = j < n2[3] ? r[3] + off : pad[3];
    for (int i = 0; i < n1; ++i) {
      const int t = at[static_cast<size_t>(i)];
      if constexpr (kSquares) {
        const double d0 = double{c0[t]} - m0, d1 = double{c1[t]} - m1, d2 = double{c2[t]} - m2, d3 = double{c3[t]} - m3;
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
      } else {
        s0 += c0[t];
        s1 += c1[t];
        s2 += c2[t];
        s3 += c3[t];
      }
    }
  }
  out = {s0, s1, s2, s3};
}

}  // namespace

void scan_pass::fill_table(const score_table &hit, const float *r, float mu, float sigma, work &w) const {
  const int n1 = query_.npos, n2 = hit.npos;
  const size_t places = static_cast<size_t>(segments_) * static_cast<size_t>(lanes_);
  const size_t cells = places * static_cast<size_t>(n2);
  // The storage is kept from hit to hit and may hold old scores, so both branches below must write
  // the whole table, padding included.
  w.table.resize(cells);
  if (!ccmat_) {
    // Padding goes in first here, and the loop then overwrites the places that hold a query
    // position.
    std::fill(w.table.begin(), w.table.end(), kPadding);
    for (int j = 1; j <= n2; ++j) {
      int32_t *col = w.table.data() + static_cast<size_t>(j - 1) * places;
      for (int i = 0; i < n1; ++i) {
        // Each query position is scored by the hit's value for the query's consensus residue; 0
        // means there is none, and the cell then holds just the offset.
        const int k = consensus_[static_cast<size_t>(i)];
        col[at_[static_cast<size_t>(i)]] = (k == 0 ? 0 : hit(j, k)) + s_;
      }
    }
    return;
  }
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) {
    std::fill(w.table.begin(), w.table.end(), s_);  // no spread: every score 0
  } else {
    scaled_correlations(std::span<const float>(r, cells), mu, sigma, s_, std::span<int32_t>(w.table.data(), cells),
                        lanes_ == 8);
  }
  // This has to follow the scaling, which also writes the padding places. The strongly negative
  // value keeps them from adding to an alignment: with 10 positions in 12 places, these are places
  // 7 and 11.
  for (int i = n1; i < segments_ * lanes_; ++i) {
    const size_t t = static_cast<size_t>((i % segments_) * lanes_ + i / segments_);
    for (int j = 0; j < n2; ++j) w.table[static_cast<size_t>(j) * places + t] = kPadding;
  }
}

// Takes the hits four at a time, so 10 hits make groups of 4, 4 and 2. `out` needs at least as
// many entries as `hits`.
void scan_pass::score(std::span<const score_table> hits, std::span<int64_t> out, work &w) const {
  for (size_t first = 0; first < hits.size(); first += kGroup) {
    const size_t count = std::min<size_t>(kGroup, hits.size() - first);
    score_group(hits.subspan(first, count), out.subspan(first, count), w);
  }
}

// A group of one; score_group treats the other three slots as switched off.
int64_t scan_pass::score(const score_table &hit, work &w) const {
  int64_t value = 0;
  score_group(std::span<const score_table>(&hit, 1), std::span<int64_t>(&value, 1), w);
  return value;
}

// Works in three steps: choose the kernel for each record, take the correlations with their mean
// and spread for the whole group, then fill the table and run the kernel record by record. `w` is
// overwritten throughout, so two threads must not share it.
void scan_pass::score_group(std::span<const score_table> hits, std::span<int64_t> out, work &w) const {
  const int n1 = query_.npos;
  const size_t places = static_cast<size_t>(segments_) * static_cast<size_t>(lanes_);
  const double t0 = thread_seconds();
  // Records the striped kernel takes; the others get the plain recursion.
  std::array<bool, kGroup> striped{};
  for (size_t q = 0; q < hits.size(); ++q) {
    const int n2 = hits[q].npos;
    out[q] = 0;
    if (n1 < 1 || n2 < 1) continue;
    // 32768 is the largest size of a 16-bit column score, so this bounds one step without looking
    // at the cells, which do not exist yet.
    const double step = std::abs(static_cast<double>(g1_) + g2_) + std::abs(static_cast<double>(g2_)) + 32768.0 +
                        std::abs(static_cast<double>(s_));
    // With g1 = -500, g2 = -50 and s = 0 the step is 33368, so the two lengths may add up to
    // 32177. Positive gap values also lead to the plain recursion.
    striped[q] = g1_ <= 0 && g2_ <= 0 && (static_cast<double>(n1) + n2 + 1) * step < static_cast<double>(kStripedLimit);
    if (!striped[q]) {
      column_scores(query_, hits[q], ccmat_, w.cc);
      out[q] = score_prfprf(w.cc, n1, hits[q].npos, g1_, g2_, s_);
    }
  }
  std::array<float, kGroup> mu{}, sigma{};
  if (ccmat_) {
    std::array<const float *, kGroup> r{}, zero{}, mean{};
    std::array<int, kGroup> n2{};
    // Sized once before the loop, because pointers into it are kept for all four slots and a later
    // resize could leave them dangling.
    w.pads.resize(kGroup * (places + 1));
    for (int q = 0; q < kGroup; ++q) {
      auto &rq = w.r[static_cast<size_t>(q)];
      const bool on = static_cast<size_t>(q) < hits.size() && striped[static_cast<size_t>(q)];
      n2[static_cast<size_t>(q)] = on ? hits[static_cast<size_t>(q)].npos : 0;
      float *pad = w.pads.data() + static_cast<size_t>(q) * (places + 1);
      std::fill(pad, pad + places + 1, -0.0f);
      zero[static_cast<size_t>(q)] = mean[static_cast<size_t>(q)] = pad;
      if (!on) continue;
      const score_table &hit = hits[static_cast<size_t>(q)];
      centred_rows(hit, w.hit_rows, w.hit_norms);
      // The correlations fill whole columns of places, padding included; the sums later skip the
      // padding because they go through at_.
      rq.resize(places * static_cast<size_t>(hit.npos));
      for (int j = 0; j < hit.npos; ++j) {
        const float *b = w.hit_rows.data() + static_cast<size_t>(j) * kStandardResidues;
        float *col = rq.data() + static_cast<size_t>(j) * places;
#if defined(__x86_64__)
        if (lanes_ == 8) {
          correlate8(rows_.data(), norms_.data(), static_cast<int>(places), b, w.hit_norms[static_cast<size_t>(j)],
                     col);
          continue;
        }
#endif
        correlate4(rows_.data(), norms_.data(), static_cast<int>(places), b, w.hit_norms[static_cast<size_t>(j)], col);
      }
      r[static_cast<size_t>(q)] = rq.data();
    }
    // Mean and spread of each record's cells, as column_scores takes them.
    std::array<double, kGroup> sums{}, squares{};
    // The means must come first, as the second pass takes its differences from them. The -0 pads
    // are finished with after this call, so their storage is refilled with the means below.
    lockstep_sums<false>(r, zero, n2, mu, at_, places, sums);
    for (int q = 0; q < kGroup; ++q) {
      const double count = static_cast<double>(n1) * static_cast<double>(n2[static_cast<size_t>(q)]);
      // Rounded to float before the squares are taken, exactly as in column_scores; keeping the
      // double here would shift sigma slightly and could change rounded scores. A slot that is off
      // has a count of 0 and keeps a mean of 0.
      if (count > 0.0) mu[static_cast<size_t>(q)] = static_cast<float>(sums[static_cast<size_t>(q)] / count);
      float *pad = w.pads.data() + static_cast<size_t>(q) * (places + 1) + 1;
      std::fill(pad, pad + places, mu[static_cast<size_t>(q)]);
      mean[static_cast<size_t>(q)] = pad;
    }
    lockstep_sums<true>(r, mean, n2, mu, at_, places, squares);
    for (int q = 0; q < kGroup; ++q) {
      const double count = static_cast<double>(n1) * static_cast<double>(n2[static_cast<size_t>(q)]);
      // The sample deviation, divided by count - 1. A single cell has no spread and gets 0, which
      // fill_table answers with scores of 0 plus the offset.
      sigma[static_cast<size_t>(q)] =
          count > 1.0 ? static_cast<float>(std::sqrt(squares[static_cast<size_t>(q)] / (count - 1.0))) : 0.0f;
    }
  }
  for (size_t q = 0; q < hits.size(); ++q) {
    if (!striped[q]) continue;
    const double t1 = thread_seconds();
    fill_table(hits[q], ccmat_ ? w.r[q].data() : nullptr, mu[q], sigma[q], w);
    const int n2 = hits[q].npos;
    w.rows.resize(3 * places);
    // The kernel takes a list of column numbers, here simply 1, 2, 3 and so on. The list only
    // grows, so entries made for an earlier, longer hit remain valid and a prefix of them is
    // passed.
    if (w.columns.size() < static_cast<size_t>(n2)) {
      const size_t had = w.columns.size();
      w.columns.resize(static_cast<size_t>(n2));
      for (size_t k = had; k < w.columns.size(); ++k) w.columns[k] = static_cast<int32_t>(k + 1);
    }
    const double t2 = thread_seconds();
    w.column_seconds += t2 - t1;
    // The offset is already in the table, so the kernel gets just the gap values; score_prfprf
    // needs s because its cells lack it.
    out[q] = striped_table_score(std::span<const int32_t>(w.columns.data(), static_cast<size_t>(n2)), w.table.data(),
                                 w.rows.data(), segments_, lanes_, g1_, g2_);
    w.column_seconds -= thread_seconds() - t2;
  }
  w.column_seconds += thread_seconds() - t0;
}

// The number has at least four digits: prefix "scan" and m = 7 give scan_0007.ali, and 12345 is
// written in full. Trailing blanks of the prefix are dropped first.
std::string scan_alignment_file_name(std::string_view prefix, int m) {
  return std::string(rtrim(prefix)) + sformat("_%04d.ali", m);
}

// Returns the 1-based column of the highest positive score, or 0 when no score is above 0. The
// strict comparison lets the first of equal scores win: 3, 7, 7 with the rest lower gives column
// 2.
int consensus_column(const score_table &query, int i) {
  int best = 0, top = 0;
  for (int c = 1; c <= kStandardResidues; ++c)
    if (query(i, c) > top) {
      top = query(i, c);
      best = c;
    }
  return best;
}

// Fills cc with npos1 * npos2 scores, query position fastest, without the alignment offset. It is
// used for the traced alignments and for records the striped kernel cannot take, so its arithmetic
// has to match fill_table and score_group step for step.
void column_scores(const score_table &query, const score_table &hit, bool ccmat, std::vector<int16_t> &cc) {
  const int n1 = query.npos, n2 = hit.npos;
  // Cells start at 0, and the early returns below rely on this for empty tables and for
  // correlations without spread.
  cc.assign(static_cast<size_t>(std::max(n1, 0)) * static_cast<size_t>(std::max(n2, 0)), 0);
  if (n1 < 1 || n2 < 1) return;
  if (!ccmat) {
    for (int i = 1; i <= n1; ++i) {
      const int k = consensus_column(query, i);
      if (k == 0) continue;  // no consensus residue: scores 0
      for (int j = 1; j <= n2; ++j) cc[static_cast<size_t>(cell(n1, i, j))] = static_cast<int16_t>(hit(j, k));
    }
    return;
  }
  std::vector<float> r;
  correlations(query, hit, r);
  const double count = static_cast<double>(r.size());
  double sum = 0.0;
  for (float v : r) sum += v;
  // Kept as float because score_group rounds its mean in the same way; the squares are then taken
  // around the rounded value.
  const float mu = static_cast<float>(sum / count);
  double squares = 0.0;
  for (float v : r) squares += (double{v} - mu) * (double{v} - mu);
  const float sigma = count > 1.0 ? static_cast<float>(std::sqrt(squares / (count - 1.0))) : 0.0f;
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return;  // no spread: every score 0
  for (size_t k = 0; k < r.size(); ++k) cc[k] = clamp_score16(nearest_int(kCcScale * (r[k] - mu) / sigma));
}

// Local alignment with affine gaps in 64 bits, keeping one row of scores and no trace. The first
// position of a gap costs g1 + g2 and each further one g2, so with -500 and -50 a gap of 3 costs
// -650. Scores do not fall below 0, so an alignment without a positive score returns 0.
int64_t score_prfprf(std::span<const int16_t> cc, int npos1, int npos2, int g1, int g2, int s) {
  if (npos1 < 1 || npos2 < 1) return 0;
  const int64_t go = int64_t{g1} + g2, ge = g2;
  std::vector<int64_t> h(static_cast<size_t>(npos2) + 1, 0), e(static_cast<size_t>(npos2) + 1, 0);
  int64_t best = 0;
  for (int i = 1; i <= npos1; ++i) {
    int64_t f = 0, diag = 0;  // diag: H(i-1, j-1)
    for (int j = 1; j <= npos2; ++j) {
      // h[j] still holds the value of the previous query position here, while h[j - 1] already
      // holds the current one; saving `up` before the overwrite supplies the diagonal of the next
      // column.
      const int64_t up = h[static_cast<size_t>(j)];
      e[static_cast<size_t>(j)] = std::max(up + go, e[static_cast<size_t>(j)] + ge);
      f = std::max(f + ge, h[static_cast<size_t>(j - 1)] + go);
      const int64_t value = std::max(
          {e[static_cast<size_t>(j)], std::max(f, int64_t{0}), diag + cc[static_cast<size_t>(cell(npos1, i, j))] + s});
      diag = up;
      h[static_cast<size_t>(j)] = value;
      best = std::max(best, value);
    }
  }
  return best;
}

// Aligns with a trace and returns 0 with the score and the path, whose valid rows in ialn are 1 to
// npairs. It returns 1, with score and npairs at 0, when the range check fails or no cell scores
// above 0.
int swaln_prfprf_full(std::span<const int16_t> cc, int npos1, int npos2, int g1, int g2, int s, int &score,
                      array_field<int32_t, 2> &ialn, int &npairs) {
  constexpr const char *kRoutine = "swaln_prfprf_full";
  score = 0;
  npairs = 0;
  // Comes before the fill, because the trace and the scores there use narrower integers than
  // score_prfprf does.
  if (check_alignment_range(cc, npos1, npos2, g1, g2, s) != 0) return 1;
  const auto match = [&](int i, int j) { return cc[static_cast<size_t>(cell(npos1, i, j))] + s; };
  std::vector<int16_t> trace;
  int best_i = 0, best_j = 0;
  const int32_t best = fill_local_trace(npos1, npos2, g1 + g2, g2, match, trace, best_i, best_j);
  if (best < 1) {
    wrtmsg(251, kRoutine, {.I = {s}});
    return 1;
  }
  score = best;
  // Each step of the path uses up at least one position of one profile, so the sum of the lengths
  // is enough room for the longest path.
  resize_2d(ialn, 1, npos1 + npos2, 1, 2, false, kRoutine, "ialn");
  traceback_ialn(npos1, npos2, ialn, npairs, trace, best_i, best_j);
  return 0;
}

// Builds a profile with the query rows first and the hit rows below. The query is kept whole,
// while hit positions outside the aligned stretch are left out. npairs must be at least 1, because
// the first and last rows of ialn give the ranges.
void merge_aligned_profiles(const profile &query, const profile &hit, const array_field<int32_t, 2> &ialn, int npairs,
                            const libraries &libs, profile &merged) {
  const int nq = query.nseq, nh = hit.nseq, npos1 = query.npos;
  const int q1 = ialn(1, 1), q2 = ialn(npairs, 1), h1 = ialn(1, 2), h2 = ialn(npairs, 2);
  merged.nseq = nq + nh;
  merged.npos = 0;
  merged.maxseq = std::max(merged.maxseq, nq + nh);
  // Enough for the longest result, as a column holds a query position, a hit position or both. The
  // sizes must be set before alloc_profile.
  merged.maxpos = std::max(merged.maxpos, npos1 + hit.npos);
  alloc_profile(merged);
  int col = 0;
  // Appends one column; position 0 stands for a gap and fills the rows of that profile with the
  // gap type.
  const auto column = [&](int qpos, int hpos) {
    ++col;
    for (int r = 1; r <= nq; ++r) merged.sprofile(col, r) = qpos > 0 ? query.sprofile(qpos, r) : libs.igaptyp;
    for (int r = 1; r <= nh; ++r) merged.sprofile(col, nq + r) = hpos > 0 ? hit.sprofile(hpos, r) : libs.igaptyp;
  };
  // Query positions before the alignment, then the path, then the rest of the query. With 10 query
  // positions, an aligned range of 3 to 8 and 7 pairs this gives 2 + 7 + 2 = 11 columns.
  for (int i = 1; i < q1; ++i) column(i, 0);
  for (int p = 1; p <= npairs; ++p) column(ialn(p, 1), ialn(p, 2));
  for (int i = q2 + 1; i <= npos1; ++i) column(i, 0);
  merged.npos = col;
  for (int r = 1; r <= nq + nh; ++r) {
    const bool q = r <= nq;
    merged.i1res(r) = q ? 0 : q1;
    merged.i2res(r) = q ? 0 : q2;
    merged.j1res(r) = q ? 0 : h1;
    merged.j2res(r) = q ? 0 : h2;
  }
}

// Prints four significant digits in the manner of a Fortran G10.4 field: plain notation with four
// trailing blanks for moderate values, otherwise a mantissa that begins with 0.
std::string evalue_g10(double x) {
  if (!std::isfinite(x)) return sformat("%10s", std::isnan(x) ? "NaN" : (x > 0 ? "Inf" : "-Inf"));
  if (x == 0.0) return " 0.000    ";
  char e[32];
  std::snprintf(e, sizeof e, "%.3E", x);  // d.dddE+xx, rounded to four digits
  // The exponent is read from the rounded text and not computed from x, so 9999.6, which rounds to
  // 1.000E+04, correctly gets exponent form.
  const int exponent = std::atoi(std::strchr(e, 'E') + 1);
  // The decimals shrink as the exponent grows: 0.5 prints as 0.5000, 12.34 keeps two decimals, and
  // 1234 prints as 1234. with its point, which the # flag preserves.
  if (exponent >= -1 && exponent <= 3) return sformat("%#6.*f    ", 3 - exponent, x);
  const bool negative = x < 0.0;
  const char *d = e + (negative ? 1 : 0);
  // Moves the point one digit to the left and raises the exponent to match: 1.234E-05 becomes
  // 0.1234E-04. d[1] is the point itself and is skipped.
  return sformat("%10s",
                 sformat("%s0.%c%c%c%cE%+03d", negative ? "-" : "", d[0], d[2], d[3], d[4], exponent + 1).c_str());
}

// Returns 0 or the status of the step that failed. A failure inside the hit loop ends the scan,
// while files already written and entries already added to `hits` remain.
int profile_profile_scan(profile &query, const pssmdbobj &db, const libraries &libs, const profile_scan_args &a,
                         std::vector<scan_hit> *hits) {
  optvar opt;
  if (read_optvar(kScoreTypes, a.score_type, opt, "SCORE_TYPE", false, false) != 0) return 1;
  const int score_type = optvar_index(opt);
  const bool ccmat = score_type == 1;
  // The settings are stored in the caller's query and stay there after the return; settings_of
  // reads them back for the header of each hit profile.
  query.gap_penalties_1d[0] = a.gap_penalties[0];
  query.gap_penalties_1d[1] = a.gap_penalties[1];
  query.matrix_offset = a.matrix_offset;
  query.rr_file.set(a.rr_file);
  std::vector<int32_t> rr;
  if (const int st = read_rr_scores(a.rr_file, libs, rr); st != 0) return st;
  const rr_scores s{rr};
  const int g1 = nearest_int(query.gap_penalties_1d[0]), g2 = nearest_int(query.gap_penalties_1d[1]);
  // Two different offsets: `o` goes into building the score tables, while `offset` is added to
  // each column score during alignment.
  const int o = nearest_int(query.matrix_offset), offset = nearest_int(a.score_offset);
  const int npos1 = query.npos;
  std::vector<int16_t> pps1(static_cast<size_t>(npos1) * kPssmColumns, 0);
  // Types 1 and 3 share the default table. For types 2 to 5 the scan then uses just the consensus
  // residue that consensus_column finds in each row, whichever routine filled it.
  switch (score_type) {
    case 2: get_seq_pssm(pps1, npos1, s, query, libs); break;
    case 4: get_cons_maxfreq(pps1, npos1, query, libs); break;
    case 5: get_cons_maxsubs(pps1, npos1, query, s, libs); break;
    default:
      if (const int st = get_pssm(pps1, npos1, query, s, o, a.lambda, a.weights_type, libs); st != 0) return st;
      break;
  }
  const score_table qtable = table_of(pps1, npos1);
  std::vector<std::string> names;
  if (read_profile_list(a.list_file, names) != 0) return 1;
  const size_t n = names.size();
  std::vector<float> score(std::max<size_t>(n, 1), 0.0f);
  std::vector<int> prflen(std::max<size_t>(n, 1), 0);
  // Without a full scan these stay 0, and the reports show zero z-scores and E-values for each
  // listed profile.
  std::vector<double> zscore(std::max<size_t>(n, 1), 0.0), e_value(std::max<size_t>(n, 1), 0.0);

  if (a.full_scan) {
    if (db.npssm < 1) {
      wrtmsg(687, kScan);
      return 1;
    }
    // Scores and names are matched by position, record k with name k, so both the count and the
    // names are checked before any scoring.
    if (static_cast<size_t>(db.npssm) != n) {
      wrtmsg(674, kScan, {.I = {db.npssm, static_cast<int>(n)}});
      return 1;
    }
    if (check_pssmdb_names(db, names, kScan) != 0) return 1;
    get_scores_pssmdb(qtable, db, ccmat, g1, g2, offset, score, prflen);
    score.resize(n);
    prflen.resize(n);
    zscore.resize(n);
    e_value.resize(n);
    if (process_scores(score, prflen, zscore, e_value) != 0) return 1;
    if (a.write_score_file && write_score_file(a.score_file, names, score, prflen, zscore, e_value) != 0) return 1;
  }

  FileHandle *summary = nullptr;
  if (a.write_summary && file_openf(summary, a.summary_file, "w") != 0) return 1;
  const std::string query_name = query.filename.is_null() ? std::string() : basenamef(query.filename.view());
  // m numbers the hits that pass the cutoff and names their files, while i is the place in the
  // list: if just entries 3 and 8 pass, their files end in _0001.ali and _0002.ali.
  int status = 0, m = 0;
  std::vector<int16_t> pps2, cc;
  array_field<int32_t, 2> ialn;
  for (size_t k = 0; k < n && status == 0; ++k) {
    const int i = static_cast<int>(k + 1);
    // An E-value equal to the cutoff is kept. Without a full scan the cutoff is not applied, and
    // all listed profiles are aligned.
    if (a.full_scan && static_cast<double>(a.evalue_cutoff) < e_value[k]) continue;
    ++m;
    profile_ptr hit(new_profile().release());
    // Failures leave the loop by break and not by return, so that the summary file is still closed
    // at the end.
    if ((status = read_profile_file(names[k], *hit, a.profile_format, libs)) != 0) break;
    const int npos2 = hit->npos;
    pps2.assign(static_cast<size_t>(npos2) * kPssmColumns, 0);
    // The hit gets this table whatever the score type is; the type changes only how the query's
    // table is built and how columns are compared.
    if ((status = get_pssm(pps2, npos2, *hit, s, o, a.lambda, a.weights_type, libs)) != 0) break;
    column_scores(qtable, table_of(pps2, npos2), ccmat, cc);
    int aln_score = 0, npairs = 0;
    if ((status = swaln_prfprf_full(cc, npos1, npos2, g1, g2, offset, aln_score, ialn, npairs)) != 0) break;

    profile_ptr merged(new_profile().release());
    merge_aligned_profiles(query, *hit, ialn, npairs, libs, *merged);
    const int nq = query.nseq, nh = hit->nseq;
    int identical = 0, equivalent = 0;
    float fid = 0.0f;
    // Needs the finished merge, since it compares the rows in merged columns, with the hit's rows
    // starting at nq + 1.
    hit_identity(*merged, nq + 1, merged->npos, ialn, npairs, libs, identical, equivalent, fid);
    for (int r = 1; r <= nq; ++r) {
      // Profile number 0 marks the query's rows; the hit's rows below carry their place in the
      // list.
      merged->iprofile(r) = 0;
      merged->code(r) = query.code(r);
      merged->prottyp(r) = query.prottyp(r);
      merged->iter(r) = query.iter(r);
      merged->nres(r) = merged->neqv(r) = 0;
      merged->fid(r) = 0.0f;
      merged->evalue(r) = 0.0;
    }
    for (int r = 1; r <= nh; ++r) {
      const int row = nq + r;
      merged->iprofile(row) = merged->iter(row) = i;
      merged->code(row) = hit->code(r);
      merged->prottyp(row) = hit->prottyp(r);
      merged->nres(row) = 0;
      merged->evalue(row) = e_value[k];
      merged->neqv(row) = equivalent;
      merged->fid(row) = fid;
    }
    const std::string aln_file = scan_alignment_file_name(a.aln_prefix, m);
    const std::string hit_name = basenamef(names[k]);
    // The entry is added before the files are written, so a later write failure can leave a hit
    // listed without its alignment file.
    if (hits) {
      scan_hit h;
      h.profile = i;
      h.query_name = query_name;
      h.hit_name = hit_name;
      h.alignment_file = aln_file;
      h.query_length = npos1;
      h.query_first = ialn(1, 1);
      h.query_last = ialn(npairs, 1);
      h.hit_length = npos2;
      h.hit_first = ialn(1, 2);
      h.hit_last = ialn(npairs, 2);
      h.equivalent = equivalent;
      h.score = aln_score;
      h.fid = fid;
      h.zscore = zscore[k];
      h.evalue = e_value[k];
      hits->push_back(std::move(h));
    }
    logout_str(sformat("> %s %s %8d %10d %8.2f  %10.4f  %s", padded_name(query_name).c_str(),
                       padded_name(hit_name).c_str(), npos2, aln_score, static_cast<double>(fid), zscore[k],
                       evalue_g10(e_value[k]).c_str()));
    if (summary) {
      const std::string first =
          padded_name(query_name) + sformat(" %8d%8d%8d  ", npos1, ialn(1, 1), ialn(npairs, 1)) +
          padded_name(hit_name) + sformat(" %8d%8d%8d  ", npos2, ialn(1, 2), ialn(npairs, 2)) +
          sformat("%8d%12d%8.2f%12.4f", equivalent, aln_score, static_cast<double>(fid), zscore[k]);
      write_line(summary, std::string(rtrim(first)) + "  " + evalue_g10(e_value[k]) + "  " + aln_file);
      if ((status = check_errorsf(summary)) != 0) break;
    }
    if (a.write_hit_profiles) {
      FileHandle *fh = nullptr;
      if ((status = file_openf(fh, aln_file, "w")) != 0) break;
      profile_settings settings = settings_of(query);
      settings.n_prof_iterations = 1;
      // The handle is closed whether or not the write succeeded; a failure then ends the loop
      // through its status condition.
      status = write_profile_text(fh, *merged, settings, libs);
      if (status == 0) status = check_errorsf(fh);
      file_closef(fh, status);
    }
  }
  if (summary) file_closef(summary, status);
  return status;
}

}  // namespace kvl
