// Profile-profile scan: a query profile against every profile of a list,
// optionally scored first against a PSSM database of the same profiles with
// z-scores and E-values; accepted profiles are aligned with the query by a
// local alignment of profile columns and merged with it into hit profiles.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/array_field.h"
#include "objects/libraries.h"
#include "objects/profile.h"

namespace kvl {

struct profile_scan_args {
  std::string_view list_file;
  float matrix_offset = 0.0f;
  std::string_view profile_format;
  std::string_view rr_file;
  float gap_penalties[2] = {0.0f, 0.0f};
  float lambda = 0.0f;
  float evalue_cutoff = 0.0f;
  std::string_view aln_prefix;
  bool full_scan = false;
  bool write_hit_profiles = false;
  bool write_score_file = false;
  std::string_view score_file;
  std::string_view weights_type;
  bool write_summary = false;
  std::string_view summary_file;
  float score_offset = 0.0f;
  std::string_view score_type;
};

// One aligned profile of a scan, the figures of its line in the summary.
struct scan_hit {
  int profile = 0;  // 1-based position in the list
  std::string query_name, hit_name, alignment_file;
  int query_length = 0, query_first = 0, query_last = 0;
  int hit_length = 0, hit_first = 0, hit_last = 0;
  int equivalent = 0, score = 0;
  float fid = 0.0f;
  double zscore = 0.0, evalue = 0.0;
};

// The scan; the query keeps the gap penalties, offset and matrix file of
// the arguments. `hits` (may be null) receives the aligned profiles in list
// order. Returns the status.
int profile_profile_scan(profile &query, const pssmdbobj &db, const libraries &libs, const profile_scan_args &args,
                         std::vector<scan_hit> *hits = nullptr);

// A score table of npos positions, position index fastest, `stride` values
// per column; columns beyond `ncols` read 0.
struct score_table {
  const int16_t *data = nullptr;
  int npos = 0;
  int64_t stride = 0;
  int ncols = 0;
  int operator()(int j, int c) const {
    return c >= 1 && c <= ncols ? data[static_cast<int64_t>(c - 1) * stride + (j - 1)] : 0;
  }
};

// Column of the largest positive value among 1..20 of query row i (the
// first of equal maxima); 0 when no value is positive.
int consensus_column(const score_table &query, int i);

// Column-column scores cc (npos1 x npos2, query index fastest): CCMAT
// z-scaled correlations (250 per standard deviation; rows without spread
// and matrices without spread give 0), else the hit's value in each query
// row's consensus column (0 for a row without one).
void column_scores(const score_table &query, const score_table &hit, bool ccmat, std::vector<int16_t> &cc);

// Best local score of cc + s with gaps g1, g2 (one row of state).
int64_t score_prfprf(std::span<const int16_t> cc, int npos1, int npos2, int g1, int g2, int s);

// CCMAT column scores from correlations r with mean mu and spread sigma
// (positive, finite), plus s: the nearest integer to 250 (r - mu) / sigma
// (halves away from 0), clamped to 16 bits, 0 where it is not finite, as
// column_scores makes them; in SIMD lanes (8 where the processor has them
// and `wide` is set, else 4).
void scaled_correlations(std::span<const float> r, float mu, float sigma, int32_t s, std::span<int32_t> out,
                         bool wide = true);

// The score-only pass over a database: built once for the query, it gives
// each hit the score of score_prfprf over column_scores (equal values)
// without making cc: the query's columns are laid out once in the striped
// order of the kernel, each hit's column scores go straight into the
// kernel's table, and the recursion runs in SIMD lanes where its scores
// stay inside 32 bits. Once built it is only read; each thread scores
// with work storage of its own.
class scan_pass {
 public:
  // Records scored side by side (their mean and spread sums interleaved).
  static constexpr int kGroup = 4;
  struct work {
    std::vector<float> hit_rows, hit_norms, pads;
    std::array<std::vector<float>, kGroup> r;
    std::vector<int32_t> table, rows, columns;
    std::vector<int16_t> cc;
    double column_seconds = 0.0;  // CPU seconds of the column scores
  };
  // 8 lanes where the processor has them, unless `wide` is false, else 4.
  scan_pass(const score_table &query, bool ccmat, int g1, int g2, int s, bool wide = true);
  int64_t score(const score_table &hit, work &w) const;
  // The scores of several records, out[k] for hits[k].
  void score(std::span<const score_table> hits, std::span<int64_t> out, work &w) const;

 private:
  void score_group(std::span<const score_table> hits, std::span<int64_t> out, work &w) const;
  void fill_table(const score_table &hit, const float *r, float mu, float sigma, work &w) const;
  score_table query_;
  bool ccmat_ = true;
  int g1_ = 0, g2_ = 0, s_ = 0;
  int lanes_ = 4, segments_ = 0;
  std::vector<int> at_;         // striped place of each query position
  std::vector<int> consensus_;  // per query position (0: none)
  std::vector<float> rows_;     // centred query rows by column, striped places fastest
  std::vector<float> norms_;    // per striped place (0 for padding)
};

// Local alignment with a trace over cc + s: score and pair list (query
// position, hit position; 0 = gap). No positive cell is message 251 with s;
// returns the status.
int swaln_prfprf_full(std::span<const int16_t> cc, int npos1, int npos2, int g1, int g2, int s, int &score,
                      array_field<int32_t, 2> &ialn, int &npairs);

// The hit profile: query rows then hit rows over the query's unaligned
// ends and the aligned pairs.
void merge_aligned_profiles(const profile &query, const profile &hit, const array_field<int32_t, 2> &ialn, int npairs,
                            const libraries &libs, profile &merged);

// The file of hit m: the prefix, "_", m in at least 4 digits and ".ali",
// never cut, so that no two hits share a file.
std::string scan_alignment_file_name(std::string_view prefix, int m);

// E-values in the general notation of width 10 with 4 significant digits.
std::string evalue_g10(double x);

}  // namespace kvl
