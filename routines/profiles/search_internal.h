// The parts of a sequence search (sequence_search.cpp): its state, the
// score-only pass on SIMD lanes, the scoring strategies, the shuffles and
// the report. Internal to those files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align_methods/global_score.h"
#include "align_methods/identity_score.h"
#include "align_methods/linear_gap_dp.h"
#include "align_methods/local_score.h"
#include "parameter_libraries/residue_matrices.h"
#include "profiles/sequence_filter.h"
#include "profiles/sequence_search.h"
#include "runtime/stripes.h"

namespace kvl::seqsearch {

constexpr std::string_view kRoutine = "sequence_search";
constexpr int kNeighbourRange = 10;
constexpr float kUnset = -999.0f;
// SIGNI of a chain whose shuffles all score alike: no significance, below
// every chain ranked by one.
constexpr float kNoSignificance = -999.0f;

// One residue row: the types as stored (identities) and as matrix rows.
struct residue_row {
  std::vector<int> types, matrix;
  int n = 0;
};

// Work storage of one pairwise alignment.
struct pair_work {
  std::vector<float> pair_scores;  // target positions x chain positions
  lingp_work work;
  dp_map map;
  std::vector<int> col1, col2;
  int length = 0;

  // Aligns two matrix rows with the 21 x 21 matrix rr; the map rows hold
  // the alignment. A local alignment without any pair that scores above 0
  // is empty, with score 0. With `held` (on the stripe threads) a failure
  // lands there unreported.
  int align(const std::vector<float> &rr, const dp_options &opt, std::span<const int> a, int na, std::span<const int> b,
            int nb, float &score, dp_failure *held = nullptr);
  // Identical residue pairs along the alignment.
  int identical(std::span<const int> types1, std::span<const int> types2);
};

// State of one search: the matrix, the target, the chain being compared and
// the work storage of the aligner, sized once for the longest chain.
struct search_state {
  search_state(const sequence_db &d, const sequence_search_args &a, libraries &l, sequence_db_window &win)
      : db(d), args(a), libs(l), w(win), rr(static_cast<size_t>(kMatrixTypes) * kMatrixTypes) {}
  const sequence_db &db;
  const sequence_search_args &args;
  libraries &libs;
  sequence_db_window &w;
  std::vector<float> rr;  // 21 x 21
  float kind = kSimilarityMatrix;
  residue_row target, chain;
  std::vector<int> shuffled_target, shuffled_chain;
  pair_work pair;
  dp_options opt;
  dp_map &map = pair.map;
  int &length = pair.length;

  int fetch(int i, int window_size, std::string *code = nullptr);

  int align(std::span<const int> a, int na, std::span<const int> b, int nb, float &score) {
    return pair.align(rr, opt, a, na, b, nb, score);
  }
  bool aligned() const { return pair.length > 0; }
  int identical() { return pair.identical(target.types, chain.types); }

  // Per chain (0-based, database order): the values, lengths and whether
  // the alignment is empty; the target's own chain (1-based, 0 if none).
  sequence_search_values *v = nullptr;
  std::vector<int> lengths;
  std::vector<uint8_t> no_alignment;
  int own = 0;
  std::string target_code, code;
  int no_spread = 0;  // chains whose shuffles all scored alike
  bool shorter = false, long_log = false, very_long = false;
  int longest = 1;

  // Reads chain i for the scoring passes and notes its length and code.
  int read_chain(int i);
  // The identities of chain c (0-based index) of n residues.
  void set_identities(size_t c, int nid, int n);
};

struct fast_scores;

// One query's score-only pass: local alignment on parasail's lanes, global
// on the striped global kernel; a pair the global lanes cannot score is
// aligned in full.
struct lane_kernel {
  const fast_scores *owner = nullptr;
  std::unique_ptr<local_score_kernel> local;
  std::unique_ptr<global_score_kernel> global;
  std::unique_ptr<lane_kernel> with_query(std::span<const uint8_t> query) const;
  // The best gain against a chain given as letters; none when the full
  // aligner fails, with the failure in `held` (nothing reported: this runs
  // on the stripe threads).
  std::optional<int64_t> score(std::string_view letters, dp_failure &held) const;
};

// The score-only pass on SIMD lanes. It stands in for the aligner where the
// aligner's score is an exact integer sum: integral gains and gaps that
// open at a cost, a local alignment without overhang (with sums that stay
// well inside the single-precision integers) or a global one. With
// `identities`, the target's pass also counts the identities along the
// aligner's path (each residue type of the target a class of its own).
struct fast_scores {
  std::vector<int32_t> gains;  // target type x chain type, 0-based
  int32_t go = 0, ge = 0;
  float kind = kSimilarityMatrix;
  bool global = false;
  int overhang = 0, off_diagonal = 0;
  const search_state *st = nullptr;
  std::unique_ptr<lane_kernel> target;
  std::unique_ptr<identity_score_kernel> counts;
  std::vector<uint8_t> class_of;  // per residue type; `other` for types the target lacks
  uint8_t other = 0;

  static std::unique_ptr<fast_scores> make(const search_state &st, int longest, bool identities);
  bool make_counts();
  uint8_t identity_class(int type) const {
    return type >= 0 && static_cast<size_t>(type) < class_of.size() ? class_of[static_cast<size_t>(type)] : other;
  }
  static void append_classes(std::vector<uint8_t> &out, const fast_scores &f, std::span<const int> types) {
    for (const int t : types) out.push_back(f.identity_class(t));
  }
  // The target's gain against a chain and the identities along the path,
  // from the lanes or else the full aligner; none when the aligner fails,
  // with the failure in `held`.
  std::optional<identity_score_kernel::result> count_identities(std::string_view letters,
                                                                std::span<const uint8_t> classes,
                                                                dp_failure &held) const;
  std::unique_ptr<lane_kernel> kernel(std::span<const int> matrix_types) const;
  static void append_letters(std::string &out, std::span<const int> matrix_types) {
    for (const int t : matrix_types) out.push_back(local_score_kernel::letter(t - 1));
  }
  static std::string letters(std::span<const int> matrix_types) {
    std::string out;
    append_letters(out, matrix_types);
    return out;
  }
  // The aligner's score for a best gain; 0 when nothing aligns locally.
  float score(int64_t gain) const {
    if (global) return -kind * static_cast<float>(gain);
    return gain > 0 ? -kind * static_cast<float>(gain) : 0.0f;
  }
  // Whether a pass of this gain aligns nothing.
  bool empty(int64_t gain) const { return !global && gain <= 0; }
  // The full aligner's gain for a pair the lanes cannot score; none when it
  // fails, with the failure in `held`.
  std::optional<int64_t> aligned_gain(std::span<const uint8_t> query, std::string_view letters, dp_failure &held) const;
};

// Chains whose pair (or a shuffle of it) the stripe bodies could not
// score: each body keeps its failure at its chain and the calling thread
// reports them here, once, as the full aligner would report the first
// (its message, naming that chain and how many failed).
struct chain_failures {
  int count = 0;
  int first = 0;   // 1-based, the first in database order
  dp_failure why;  // message 0: the score-only pass gave nothing

  void add(int chain, const dp_failure &w) {
    if (count++ == 0 || chain < first) {
      first = chain;
      why = w;
    }
  }
  // Reports the failures (status 1), or returns 0 when there are none.
  int report(search_state &st, const char *what) const;
};

// Calls score(k) for k = 0..n-1 on the stripe threads, stripe s taking
// k = s, s + stripes, ...; the order of the calls depends on the thread
// count, so score(k) writes only what belongs to index k.
template <class Score>
void score_batch(int n, Score score) {
  const int stripes = std::min(n, 256);
  if (stripes < 1) return;
  run_stripes(stripes, [&](int s) {
    for (int k = s; k < n; k += stripes) score(k);
  });
}

// The scoring strategies (search_scoring.cpp): every chain scored on the
// lanes, aligned on the stripe threads or aligned in order; the neighbour
// statistics; the listed chains aligned for their identities.
int score_chains_on_lanes(search_state &st, const fast_scores &fast);
int align_chains_threaded(search_state &st);
int align_chains_in_order(search_state &st);
int neighbour_pass(search_state &st);
int align_listed(search_state &st, const std::vector<int> &perm, int listed);

// The shuffles (search_shuffles.cpp): on this thread, on the lanes, or
// drawn per chain (`streams`) in screened rounds.
int shuffle_in_order(search_state &st);
int shuffle_on_lanes(search_state &st, const fast_scores &fast);
int shuffle_streams(search_state &st, const fast_scores *fast, bool threaded, int listed);
void log_no_spread(const search_state &st);

// The report (search_report.cpp).
void log_pairwise(search_state &st, std::string_view target_code, std::string_view chain_code);
int write_report(search_state &st, std::string_view target_code, const std::vector<int> &perm, int n,
                 const sequence_search_values &v);
int related_sequences(search_state &st, alignment &aln, const io_data &io, std::string_view target_code,
                      std::span<const float> key, const std::vector<int> &perm, int n, int own);

}  // namespace kvl::seqsearch
