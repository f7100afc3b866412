#include "profiles/sequence_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "align_methods/global_score.h"
#include "align_methods/identity_score.h"
#include "align_methods/linear_gap_dp.h"
#include "align_methods/local_score.h"
#include "alignments/alignment_checks.h"
#include "alignments/alignment_read.h"
#include "alignments/pap_format.h"
#include "alignments/pir_format.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_filter.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/stripes.h"
#include "runtime/text.h"

namespace kvl {

namespace {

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
            int nb, float &score, dp_failure *held = nullptr) {
    pair_scores.resize(std::max(pair_scores.size(), static_cast<size_t>(na) * static_cast<size_t>(nb)));
    float best_gain = -1e30f;
    for (int k = 0; k < nb; ++k) {
      const float *column = rr.data() + static_cast<size_t>(b[static_cast<size_t>(k)] - 1) * kMatrixTypes;
      float *out = pair_scores.data() + static_cast<size_t>(k) * na;
      for (int j = 0; j < na; ++j) {
        out[j] = column[a[static_cast<size_t>(j)] - 1];
        best_gain = std::max(best_gain, -opt.sign * (out[j] + opt.matrix_offset));
      }
    }
    if (opt.local && !(best_gain > 0.0f)) {
      score = 0.0f;
      length = 0;
      return 0;
    }
    dp_options o = opt;
    o.held = held;
    return align_lingp(score_view{pair_scores.data(), na}, na, nb, o, score, map, 1, 2, length, work);
  }
  // Identical residue pairs along the alignment.
  int identical(std::span<const int> types1, std::span<const int> types2) {
    col1.resize(static_cast<size_t>(length));
    col2.resize(col1.size());
    for (int p = 1; p <= length; ++p) {
      col1[static_cast<size_t>(p - 1)] = map(p, 1);
      col2[static_cast<size_t>(p - 1)] = map(p, 2);
    }
    return nident_map(col1, col2, types1, types2, length);
  }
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

  int fetch(int i, int window_size, std::string *code = nullptr) {
    int status = 0;
    const int pos = get_sequence_db_chain(i, db, w, window_size, status);
    if (status != 0) return status;
    chain.n = db.nseqdb(i);
    const int64_t first = w.iseq(pos) - w.iseq(1) + 1;
    for (int j = 0; j < chain.n; ++j) {
      chain.types[static_cast<size_t>(j)] = w.seq(first + j);
      chain.matrix[static_cast<size_t>(j)] = matrix_residue_type(w.seq(first + j), libs);
    }
    if (code != nullptr) code->assign(w.codep(pos).view());
    return 0;
  }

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
  int read_chain(int i) {
    if (fetch(i, args.window_size, &code) != 0) return 1;
    if (own == 0 && rtrim(code) == rtrim(target_code)) own = i;
    lengths[static_cast<size_t>(i - 1)] = chain.n;
    return 0;
  }
  // The identities of chain c (0-based index) of n residues.
  void set_identities(size_t c, int nid, int n) {
    v->nid[c] = nid;
    const int lo = std::max(1, std::min(target.n, n)), hi = std::max(1, std::max(target.n, n));
    const float by_shorter = 100.0f * static_cast<float>(nid) / static_cast<float>(lo);
    const float by_longer = 100.0f * static_cast<float>(nid) / static_cast<float>(hi);
    v->pid[c] = shorter ? by_longer : by_shorter;
    v->other_pid[c] = shorter ? by_shorter : by_longer;
  }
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

  static std::unique_ptr<fast_scores> make(const search_state &st, int longest, bool identities) {
    const dp_options &o = st.opt;
    if ((o.local && o.overhang > 0) || o.n_subopt != 0) return nullptr;
    auto f = std::make_unique<fast_scores>();
    f->kind = st.kind;
    f->global = !o.local;
    f->overhang = o.overhang;
    f->off_diagonal = o.off_diagonal;
    f->st = &st;
    const float sg = o.sign;
    // The global aligner adds no matrix offset.
    const float offset = o.local ? o.matrix_offset : 0.0f;
    auto integral = [](float x) { return std::isfinite(x) && x == std::nearbyint(x) && std::fabs(x) <= 1048576.0f; };
    const float go = -sg * o.opening, ge = -sg * o.extension;
    if (!integral(go) || !integral(ge) || go >= 0.0f || ge > 0.0f) return nullptr;
    f->go = static_cast<int32_t>(go);
    f->ge = static_cast<int32_t>(ge);
    double largest = std::fabs(go) + std::fabs(ge);
    f->gains.resize(static_cast<size_t>(kMatrixTypes) * kMatrixTypes);
    for (int a = 1; a <= kMatrixTypes; ++a)
      for (int b = 1; b <= kMatrixTypes; ++b) {
        const float g = -sg * (st.rr[static_cast<size_t>(b - 1) * kMatrixTypes + static_cast<size_t>(a - 1)] + offset);
        if (!integral(g)) return nullptr;
        f->gains[static_cast<size_t>(a - 1) * kMatrixTypes + static_cast<size_t>(b - 1)] = static_cast<int32_t>(g);
        largest = std::max(largest, 2.0 * std::fabs(static_cast<double>(g)));
      }
    // Every score and gap state of a local pair is bounded by its steps;
    // the global kernel checks each pair.
    if (!f->global && largest * (static_cast<double>(std::min(st.target.n, longest)) + 2.0) >= 16777216.0)
      return nullptr;
    f->target = f->kernel(st.target.matrix);
    if (!f->target) return nullptr;
    if (identities && !f->make_counts()) return nullptr;
    return f;
  }
  bool make_counts() {
    const residue_row &t = st->target;
    int top = 0;
    for (const int r : t.types) top = std::max(top, r);
    class_of.assign(static_cast<size_t>(top) + 1, 0xff);
    int n = 0;
    for (const int r : t.types)
      if (r >= 0 && class_of[static_cast<size_t>(r)] == 0xff)
        class_of[static_cast<size_t>(r)] = static_cast<uint8_t>(n++);
    if (n + 1 > identity_score_kernel::kMaxClasses) return false;
    other = static_cast<uint8_t>(n);
    for (uint8_t &c : class_of)
      if (c == 0xff) c = other;
    std::vector<uint8_t> q(static_cast<size_t>(t.n)), qc(q.size());
    for (size_t k = 0; k < q.size(); ++k) {
      q[k] = static_cast<uint8_t>(t.matrix[k] - 1);
      qc[k] = identity_class(t.types[k]);
    }
    counts = identity_score_kernel::make(gains, kMatrixTypes, q, qc, n + 1, go, ge, !global, overhang, off_diagonal);
    return counts != nullptr;
  }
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
                                                                dp_failure &held) const {
    if (const auto r = counts->score(letters, classes)) return r;
    std::vector<int> a(static_cast<size_t>(st->target.n)), b(letters.size());
    for (size_t k = 0; k < a.size(); ++k) a[k] = st->target.matrix[k];
    for (size_t k = 0; k < b.size(); ++k) b[k] = letters[k] - 'A' + 1;
    pair_work work;
    float s = 0.0f;
    if (work.align(st->rr, st->opt, a, static_cast<int>(a.size()), b, static_cast<int>(b.size()), s, &held) != 0)
      return std::nullopt;
    std::vector<int> qc(a.size()), dc(classes.begin(), classes.end());
    for (size_t k = 0; k < qc.size(); ++k) qc[k] = identity_class(st->target.types[k]);
    return identity_score_kernel::result{std::llround(-kind * s), work.identical(qc, dc)};
  }
  std::unique_ptr<lane_kernel> kernel(std::span<const int> matrix_types) const {
    std::vector<uint8_t> q(matrix_types.size());
    for (size_t k = 0; k < q.size(); ++k) q[k] = static_cast<uint8_t>(matrix_types[k] - 1);
    auto k = std::make_unique<lane_kernel>();
    k->owner = this;
    if (global)
      k->global = global_score_kernel::square(gains, kMatrixTypes, q, go, ge, overhang, off_diagonal);
    else
      k->local = local_score_kernel::square(gains, kMatrixTypes, q, go, ge);
    if (!k->local && !k->global) return nullptr;
    return k;
  }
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
  std::optional<int64_t> aligned_gain(std::span<const uint8_t> query, std::string_view letters,
                                      dp_failure &held) const {
    std::vector<int> a(query.size()), b(letters.size());
    for (size_t k = 0; k < a.size(); ++k) a[k] = query[k] + 1;
    for (size_t k = 0; k < b.size(); ++k) b[k] = letters[k] - 'A' + 1;
    pair_work work;
    float s = 0.0f;
    if (work.align(st->rr, st->opt, a, static_cast<int>(a.size()), b, static_cast<int>(b.size()), s, &held) != 0)
      return std::nullopt;
    return static_cast<int64_t>(std::llround(-kind * s));
  }
};

std::unique_ptr<lane_kernel> lane_kernel::with_query(std::span<const uint8_t> query) const {
  auto k = std::make_unique<lane_kernel>();
  k->owner = owner;
  if (global) k->global = global->with_query(query);
  if (local) k->local = local->with_query(query);
  if (!k->local && !k->global) return nullptr;
  return k;
}

std::optional<int64_t> lane_kernel::score(std::string_view letters, dp_failure &held) const {
  if (local) return local->score(letters);
  if (const std::optional<int64_t> gain = global->score(letters)) return gain;
  return owner->aligned_gain(global->query(), letters, held);
}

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
  int report(search_state &st, const char *what) const {
    if (count == 0) return 0;
    std::string code;
    if (st.fetch(first, 1, &code) != 0) return 1;
    const std::string c(rtrim(code));
    const std::string note =
        count == 1 ? sformat(" (%schain %s, number %d)", what, c.c_str(), first)
                   : sformat(" (%schain %s, number %d, the first of %d chains)", what, c.c_str(), first, count);
    if (why.message > 0) {
      // The aligner's own message, as it writes it, with the note.
      const std::string line = compose_message(why.message, "align_lingp", {.I = {why.value}}) + note;
      error_setf(message_entry(why.message).code, line);
      if (msg_on(why.message)) logerr_str(line);
    } else {
      report_errorf(kRoutine, KorvanelError, "The score-only pass could not be made%s", note.c_str());
    }
    return 1;
  }
};

// Scores texts[k] for k = 0..n-1 with score(k) on the stripe threads; the
// results land by index, so they do not depend on the thread count.
template <class Score>
void score_batch(int n, Score score) {
  const int stripes = std::min(n, 256);
  if (stripes < 1) return;
  run_stripes(stripes, [&](int s) {
    for (int k = s; k < n; k += stripes) score(k);
  });
}

std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }

// The pairwise alignment of the target and the current chain in the PAP
// layout, to the log.
void log_pairwise(search_state &st, std::string_view target_code, std::string_view chain_code) {
  auto pair = new_alignment();
  pair->nseq = 2;
  amaxalignment(*pair);
  pair->alnseq(1).code.set(rtrim(target_code));
  pair->alnseq(2).code.set(rtrim(chain_code));
  const char gap = code_from_restyp(st.libs, st.libs.igaptyp);
  std::string rows[2];
  for (int p = 1; p <= st.length; ++p) {
    const int r1 = st.map(p, 1), r2 = st.map(p, 2);
    rows[0] += r1 > 0 ? code_from_restyp(st.libs, st.target.types[static_cast<size_t>(r1 - 1)]) : gap;
    rows[1] += r2 > 0 ? code_from_restyp(st.libs, st.chain.types[static_cast<size_t>(r2 - 1)]) : gap;
  }
  const std::string_view views[2] = {rows[0], rows[1]};
  block_columns columns;
  columns.rows = views;
  columns.npos = st.length;
  wrpap(nullptr, true, *pair, columns, false, 0, st.args.alignment_features, false, st.libs);
  pair->nseq = 0;
  free_alignment(pair.release());
}

// SIGNI2 and SIGNI3 of chain j from the 20 chains around it; a key whose
// neighbours do not spread keeps its unset value.
void neighbour_statistics(int j, int nchn, sequence_search_values &v) {
  int lo = j - kNeighbourRange, hi = j + kNeighbourRange;
  if (lo < 1) {
    lo = 1;
    hi = 2 * kNeighbourRange + 1;
  } else if (hi > nchn) {
    hi = nchn;
    lo = nchn - 2 * kNeighbourRange;
  }
  auto zscore = [&](const std::vector<float> &x, float &out) {
    double sum = 0.0, sum2 = 0.0;
    for (int k = lo; k <= hi; ++k) {
      if (k == j) continue;
      sum += x[static_cast<size_t>(k - 1)];
    }
    const double mean = sum / (2 * kNeighbourRange);
    for (int k = lo; k <= hi; ++k) {
      if (k == j) continue;
      const double d = x[static_cast<size_t>(k - 1)] - mean;
      sum2 += d * d;
    }
    const double s = std::sqrt(sum2 / (2 * kNeighbourRange - 1));
    if (s >= 1e-15) out = static_cast<float>((x[static_cast<size_t>(j - 1)] - mean) / s);
  };
  zscore(v.pid, v.signi2[static_cast<size_t>(j - 1)]);
  zscore(v.score, v.signi3[static_cast<size_t>(j - 1)]);
}

std::string table_row(int k, std::string_view target_code, std::string_view chain_code, int len1, int len2, int c,
                      const sequence_search_values &v) {
  const size_t i = static_cast<size_t>(c - 1);
  const std::string t(target_code), ch(chain_code);
  return sformat("%4d %-10.10s %-7.7s%5d%5d%4d%6.1f%6.1f%9.0f%7.1f%7.1f%7.1f", k, t.c_str(), ch.c_str(), len1, len2,
                 v.nid[i], v.other_pid[i], v.pid[i], v.score[i], v.signi[i], v.signi2[i], v.signi3[i]);
}

// The report, the table of the listed chains and the data file.
int write_report(search_state &st, std::string_view target_code, const std::vector<int> &perm, int n,
                 const sequence_search_values &v) {
  const sequence_search_args &a = st.args;
  FileHandle *fh = nullptr;
  if (!a.data_file.empty()) {
    if (file_exists(a.data_file))
      report_warningf(kRoutine, "Replacing the existing file %s", std::string(a.data_file).c_str());
    if (int status = file_openf(fh, a.data_file, "w"); status != 0) return status;
  }
  logout_str(
      "\\n\\n\\nSearching a list of chains for similarity with a given sequence:\\n\\n   Target sequence       : " +
      trimmed(target_code));
  std::string head = sformat("   Number of test chains : %8d", st.db.nchn);
  head += "\\n   Residue-residue metric: " + std::string(rtrim(ltrim_blanks(a.rr_file)));
  head += sformat("\\n   Gap penalties U, V    : %8.2f%8.2f", a.gap_opening, a.gap_extension);
  head += sformat("\\n   Randomizations        : %8d", a.randomizations);
  head += sformat("\\n   +/- range for sig2&3  : %8d", kNeighbourRange);
  head += sformat("\\n   SIGNIF_CUTOFF         : %8.2f%8.2f", a.signif_cutoff[0], a.signif_cutoff[1]);
  head += sformat("\\n   Top chains are listed : %8d", a.list_length);
  head += "\\n   (see the corresponding $ZOZEZEDOVI/kvllib/seqfilt_*.grp \\n    file for more related PDB codes)\\n\\n";
  logout_str(head);
  logout_str(sformat("RELATED_SEQUENCES\\n\\n%4s %s %7s%5s%5s%4s%6s%6s%9s%7s%7s%7s\\n", "#", "CODE_1    ", "CODE_2",
                     "LEN1", "LEN2", "NID", "%ID", "%ID", "SCORE", "SIGNI", "SIGNI2", "SIGNI3") +
             std::string(80, '-'));
  int status = 0;
  std::string code;
  for (int k = 1; k <= n; ++k) {
    const int c = perm[static_cast<size_t>(k - 1)];
    if ((status = st.fetch(c, 1, &code)) != 0) break;
    const std::string row = table_row(k, target_code, code, st.target.n, st.chain.n, c, v);
    logout_str(row);
    if (fh != nullptr) write_line(fh, rtrim(row));
  }
  if (fh != nullptr) file_closef(fh, status);
  if (status == 0) logout_str("\\n\\n");
  return status;
}

// Without a group file there are no relatives to read. The target's key is
// that of its own chain (`own`, 0 when the database has no chain of the
// target's code, then the best-ranked key).
int related_sequences(search_state &st, alignment &aln, const io_data &io, std::string_view target_code,
                      std::span<const float> key, const std::vector<int> &perm, int n, int own) {
  const sequence_search_args &a = st.args;
  int status = 0;
  if (n < 1 || a.group_file.empty()) return 0;
  const float ref = key[static_cast<size_t>((own > 0 ? own : perm.front()) - 1)];
  std::vector<std::string> codes{std::string(rtrim(target_code))};
  std::string code;
  for (int k = 1; k <= n; ++k) {
    const int c = perm[static_cast<size_t>(k - 1)];
    const float value = key[static_cast<size_t>(c - 1)];
    if (!(value > a.signif_cutoff[0] && ref - value < a.signif_cutoff[1])) continue;
    if ((status = st.fetch(c, 1, &code)) != 0) return status;
    if ((status = addgrp(code, codes, aln, io, a.group_file, a.related_file, st.libs)) != 0) return status;
  }
  if (aln.nseq > 1) {
    aln_update_seqs(aln, st.libs);
    aln_chain_segments(aln, 1, aln.nseq);
  }
  return 0;
}

// The swaps of a shuffle of n residues (1.5 per residue).
int shuffle_swaps(int n) { return n < 1 ? 0 : static_cast<int>(static_cast<float>(n) / 100.0f * 150.0f); }

// The positions (0-based) a shuffle of n residues swaps, drawn as
// shuffle_residues draws them, appended to `out`.
void draw_shuffle(int n, RandomState &state, std::vector<int32_t> &out) {
  for (int s = 0, swaps = shuffle_swaps(n); s < swaps; ++s) {
    out.push_back(random_int(state, 1, n) - 1);
    out.push_back(random_int(state, 1, n) - 1);
  }
}

// Applies drawn swaps to a row; returns the draws after them.
template <class T>
const int32_t *apply_shuffle(std::span<T> row, const int32_t *draws) {
  for (int s = 0, swaps = shuffle_swaps(static_cast<int>(row.size())); s < swaps; ++s, draws += 2)
    std::swap(row[static_cast<size_t>(draws[0])], row[static_cast<size_t>(draws[1])]);
  return draws;
}

}  // namespace

void shuffle_residues(std::span<int> row, RandomState &state) {
  const int n = static_cast<int>(row.size());
  for (int s = 0, swaps = shuffle_swaps(n); s < swaps; ++s) {
    const int p = random_int(state, 1, n), q = random_int(state, 1, n);
    std::swap(row[static_cast<size_t>(p - 1)], row[static_cast<size_t>(q - 1)]);
  }
}

int sortlist(int n, int selector, const sortlist_keys &keys, std::vector<int> &perm) {
  const size_t count = keys.score.size();
  perm.resize(count);
  for (size_t i = 0; i < count; ++i) perm[i] = static_cast<int>(i) + 1;
  auto key = [&](int entry) -> float {
    const size_t i = static_cast<size_t>(entry - 1);
    switch (selector) {
      case 1: return keys.signi[i];
      case 2: return keys.signi2[i];
      case 3: return keys.pid[i];
      case 4: return keys.score[i];
      default: return static_cast<float>(keys.length[i]);
    }
  };
  if (selector < 1 || selector > 5) {
    wrtmsg(235, "sortlist", {.I = {selector}});
    return 1;
  }
  const size_t places = std::min(count, static_cast<size_t>(std::max(n, 0)));
  for (size_t c = 0; c < places; ++c) {
    size_t best = c;
    for (size_t k = c + 1; k < count; ++k)
      if (key(perm[k]) > key(perm[best])) best = k;
    std::swap(perm[c], perm[best]);
  }
  return 0;
}

int addgrp(std::string_view code, std::vector<std::string> &codes, alignment &aln, const io_data &io,
           std::string_view group_file, std::string_view related_file, libraries &libs) {
  constexpr std::string_view routine = "addgrp";
  constexpr size_t kLineWidth = 16384;
  FileHandle *grp = nullptr;
  if (int status = file_openf(grp, group_file, "r"); status != 0) return status;
  const std::string_view wanted = rtrim(code);
  std::string line, members;
  bool found = false;
  int status = 0;
  for (;;) {
    bool eof = false;
    if ((status = dstr_readlinef(grp, line, eof)) != 0 || eof) break;
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || rtrim(ltrim_blanks(std::string_view(line).substr(0, colon))) != wanted) continue;
    found = true;
    members = line.substr(colon + 1);
    break;
  }
  file_closef(grp, status);
  if (status != 0) return status;
  if (!found) {
    wrtmsg(371, routine);
    return 0;
  }
  wrtmsg(370, routine);
  std::vector<std::string> words;
  if ((status = split_words_quoted(members, words, 80, 150)) != 0) return status;
  // A member read once is not asked for again.
  const size_t before = codes.size();
  for (const std::string &w : words)
    if (std::find(codes.begin(), codes.end(), w) == codes.end()) codes.push_back(w);
  if (codes.size() == before) return 0;
  const int wanted_count = static_cast<int>(codes.size());
  if (aln.maxseq < wanted_count + 10) {
    aln.maxseq = wanted_count + 10;
    amaxalignment(aln);
  }
  const int first = aln.nseq + 1;
  FileHandle *pir = nullptr;
  if ((status = file_openf(pir, related_file, "r")) != 0) return status;
  int eof = 0;
  status = rdpir(pir, aln, codes, "@", io, eof, false, libs);
  file_closef(pir, status);
  if (status != 0) return status;
  for (int e = first; e <= aln.nseq; ++e) {
    if (aln.alnseq(e).entry_read) continue;
    const std::string missing = codes[static_cast<size_t>(e - 1)], file(related_file);
    aln.nseq = first - 1;
    codes.resize(static_cast<size_t>(aln.nseq));
    report_errorf(routine, ValueError, "Sequence %s of the group file not found in %s", missing.c_str(), file.c_str());
    return 1;
  }
  return 0;
}

namespace {

// Scores of every chain on SIMD lanes, in batches read on this thread and
// scored on the stripe threads; the identities are counted along the path
// where the neighbour statistics need them, else they wait for the listed
// chains. Chains that cannot be scored fail the search once all are done.
int score_chains_on_lanes(search_state &st, const fast_scores &fast) {
  sequence_search_values &v = *st.v;
  const int nchn = st.db.nchn;
  constexpr int kBatch = 65536;
  std::string letters;
  std::vector<uint8_t> classes;
  std::vector<size_t> starts;
  std::vector<std::optional<int64_t>> gains;
  std::vector<int> nid;
  std::vector<dp_failure> why;
  chain_failures failures;
  for (int first = 1; first <= nchn; first += kBatch) {
    const int last = std::min(nchn, first + kBatch - 1);
    letters.clear();
    classes.clear();
    starts.assign(1, 0);
    for (int i = first; i <= last; ++i) {
      if (st.read_chain(i) != 0) return 1;
      const size_t n = static_cast<size_t>(st.chain.n);
      fast_scores::append_letters(letters, std::span<const int>(st.chain.matrix.data(), n));
      if (fast.counts) fast_scores::append_classes(classes, fast, std::span<const int>(st.chain.types.data(), n));
      starts.push_back(letters.size());
    }
    const int n = last - first + 1;
    gains.assign(static_cast<size_t>(n), std::nullopt);
    nid.assign(static_cast<size_t>(n), 0);
    why.assign(static_cast<size_t>(n), dp_failure{});
    score_batch(n, [&](int k) {
      const size_t a = starts[static_cast<size_t>(k)], b = starts[static_cast<size_t>(k) + 1];
      const std::string_view chain = std::string_view(letters).substr(a, b - a);
      dp_failure &held = why[static_cast<size_t>(k)];
      if (!fast.counts) {
        gains[static_cast<size_t>(k)] = fast.target->score(chain, held);
      } else if (const auto r =
                     fast.count_identities(chain, std::span<const uint8_t>(classes).subspan(a, b - a), held)) {
        gains[static_cast<size_t>(k)] = r->score;
        nid[static_cast<size_t>(k)] = r->identities;
      }
    });
    for (int k = 0; k < n; ++k) {
      const size_t c = static_cast<size_t>(first - 1 + k);
      const std::optional<int64_t> gain = gains[static_cast<size_t>(k)];
      if (!gain) {
        failures.add(first + k, why[static_cast<size_t>(k)]);
        continue;
      }
      v.score[c] = fast.score(*gain);
      st.no_alignment[c] = fast.empty(*gain);
      if (fast.counts) {
        st.set_identities(c, st.no_alignment[c] ? 0 : nid[static_cast<size_t>(k)], st.lengths[c]);
        continue;
      }
      // An empty alignment has no identities; the others are not known
      // until the chain is aligned.
      v.nid[c] = st.no_alignment[c] ? 0 : -1;
      v.pid[c] = v.other_pid[c] = st.no_alignment[c] ? 0.0f : -1.0f;
    }
  }
  return failures.report(st, "");
}

// Every chain aligned in full (the identities feed the neighbour
// statistics): runs of chains are read here and aligned on the stripe
// threads, each result, or the aligner's failure, landing at its chain.
// Chains the aligner failed on fail the search once all are done.
int align_chains_threaded(search_state &st) {
  const int nchn = st.db.nchn;
  constexpr int kRun = 1024;
  std::vector<std::vector<int>> types(kRun), matrix(kRun);
  std::vector<float> scores(kRun, 0.0f);
  std::vector<int> nid(kRun, 0), status(kRun, 0);
  std::vector<dp_failure> why(kRun);
  chain_failures failures;
  std::vector<uint8_t> aligned(kRun, 0);
  // Aligner storage goes from stripe to stripe rather than being made anew.
  std::mutex lock;
  std::vector<std::unique_ptr<pair_work>> spare;
  for (int first = 1; first <= nchn; first += kRun) {
    const int last = std::min(nchn, first + kRun - 1), run = last - first + 1;
    for (int i = first; i <= last; ++i) {
      if (st.read_chain(i) != 0) return 1;
      const size_t k = static_cast<size_t>(i - first);
      types[k].assign(st.chain.types.begin(), st.chain.types.begin() + st.chain.n);
      matrix[k].assign(st.chain.matrix.begin(), st.chain.matrix.begin() + st.chain.n);
    }
    const int stripes = std::min(run, 64);
    run_stripes(stripes, [&](int s) {
      std::unique_ptr<pair_work> work;
      {
        const std::lock_guard<std::mutex> hold(lock);
        if (!spare.empty()) {
          work = std::move(spare.back());
          spare.pop_back();
        }
      }
      if (!work) work = std::make_unique<pair_work>();
      for (int k = s; k < run; k += stripes) {
        const size_t at = static_cast<size_t>(k);
        const std::vector<int> &m = matrix[at];
        scores[at] = 0.0f;
        status[at] = work->align(st.rr, st.opt, st.target.matrix, st.target.n, m, static_cast<int>(m.size()),
                                 scores[at], &why[at]);
        if (status[at] != 0) continue;
        aligned[at] = work->length > 0;
        nid[at] = work->identical(st.target.types, types[at]);
      }
      const std::lock_guard<std::mutex> hold(lock);
      spare.push_back(std::move(work));
    });
    for (int k = 0; k < run; ++k) {
      const size_t at = static_cast<size_t>(k), c = static_cast<size_t>(first - 1 + k);
      if (status[at] != 0) {
        failures.add(first + k, why[at]);
        continue;
      }
      st.v->score[c] = scores[at];
      st.no_alignment[c] = !aligned[at];
      st.set_identities(c, nid[at], static_cast<int>(types[at].size()));
    }
  }
  return failures.report(st, "");
}

// Every chain aligned in full on this thread, in database order, with the
// per-chain log where asked for.
int align_chains_in_order(search_state &st) {
  sequence_search_values &v = *st.v;
  for (int i = 1; i <= st.db.nchn; ++i) {
    if (st.read_chain(i) != 0) return 1;
    const size_t c = static_cast<size_t>(i - 1);
    float score = 0.0f;
    if (st.align(st.target.matrix, st.target.n, st.chain.matrix, st.chain.n, score) != 0) return 1;
    v.score[c] = score;
    st.no_alignment[c] = !st.aligned();
    st.set_identities(c, st.identical(), st.chain.n);
    if (st.long_log) {
      const std::string t(st.target_code), ch(st.code);
      logout_str(sformat("\\n\\nseqsearc_> %4d  %-6.6s %-6.6s%5d%5d%5d%8.2f%8.2f%11.2f\\n", i, t.c_str(), ch.c_str(),
                         st.target.n, st.chain.n, v.nid[c], v.other_pid[c], v.pid[c], score));
      log_pairwise(st, st.target_code, st.code);
    }
  }
  return 0;
}

// Mean and spread of shuffle scores (divisor n - 1), summed in order.
void shuffle_moments(std::span<const float> scores, double &mean, double &sd) {
  const int n = static_cast<int>(scores.size());
  double sum = 0.0, sum2 = 0.0;
  for (const float r : scores) {
    sum += r;
    sum2 += static_cast<double>(r) * r;
  }
  mean = sum / n;
  sd = std::sqrt(std::max(0.0, n * (sum2 / n - mean * mean) / (n - 1)));
}

void log_shuffle_scores(const search_state &st, std::span<const float> scores, const std::string &code) {
  const std::string t(st.target_code);
  for (size_t s = 0; s < scores.size(); ++s)
    logout_str(sformat("seqsearc_> randomization score: %-40.40s %-40.40s%6d %10.5f", t.c_str(), code.c_str(),
                       static_cast<int>(s) + 1, scores[s]));
}

// Whether a spread of shuffle scores can divide (as `divide` tests).
bool spreads(double sd) { return std::fabs(sd) >= 1e-15; }

// The shuffle significance of chain c from its n shuffle scores;
// kNoSignificance (counted) when they do not spread.
void shuffle_significance(search_state &st, size_t c, std::span<const float> scores, const std::string &code,
                          bool log_scores) {
  if (log_scores) log_shuffle_scores(st, scores, code);
  double mean = 0.0, spread = 0.0;
  shuffle_moments(scores, mean, spread);
  st.v->shuffles[c] = static_cast<int>(scores.size());
  if (!spreads(spread)) {
    st.v->signi[c] = kNoSignificance;
    ++st.no_spread;
    return;
  }
  st.v->signi[c] = -st.kind * (st.v->score[c] - static_cast<float>(mean)) / static_cast<float>(spread);
}

// One line for all the chains whose shuffles did not spread.
void log_no_spread(const search_state &st) {
  if (st.no_spread > 0)
    report_warningf(kRoutine,
                    "The shuffles of %d chain(s) all scored alike (no spread): they get no significance "
                    "(SIGNI %.1f, below every ranked chain)",
                    st.no_spread, static_cast<double>(kNoSignificance));
}

// Whether chain c is shuffled.
bool shuffled(const search_state &st, size_t c) {
  if (st.args.neighbour_statistics && !(st.v->signi3[c] > st.args.randomization_cutoff)) return false;
  // Shuffles keep the pair scores, so no shuffle aligns either.
  return !(st.args.local && st.no_alignment[c]);
}

// Shuffles aligned in full on this thread, chain by chain.
int shuffle_in_order(search_state &st) {
  const int n = st.args.randomizations;
  std::vector<float> scores;
  for (int i = 1; i <= st.db.nchn; ++i) {
    const size_t c = static_cast<size_t>(i - 1);
    if (!shuffled(st, c)) continue;
    if (st.fetch(i, st.args.window_size, &st.code) != 0) return 1;
    scores.clear();
    for (int s = 1; s <= n; ++s) {
      st.shuffled_target.assign(st.target.matrix.begin(), st.target.matrix.end());
      st.shuffled_chain.assign(st.chain.matrix.begin(), st.chain.matrix.begin() + st.chain.n);
      shuffle_residues(st.shuffled_target, st.libs.rand);
      shuffle_residues(st.shuffled_chain, st.libs.rand);
      float r = 0.0f;
      if (st.align(st.shuffled_target, st.target.n, st.shuffled_chain, st.chain.n, r) != 0) return 1;
      scores.push_back(r);
      if (st.very_long) {
        const std::string t(st.target_code);
        logout_str(
            sformat("seqsearc_> randomization score: %-40.40s %-40.40s%6d %10.5f", t.c_str(), st.code.c_str(), s, r));
      }
    }
    shuffle_significance(st, c, scores, st.code, false);
  }
  return 0;
}

// Shuffles scored on SIMD lanes. The swaps are drawn chain by chain on this
// thread, in the order of the plain loop; the shuffled rows are then made
// and scored on the stripe threads, a run of chains at a time, each
// failure kept at its shuffle and reported once all are done.
int shuffle_on_lanes(search_state &st, const fast_scores &fast) {
  const int n = st.args.randomizations;
  struct shuffled_chain {
    size_t c;
    std::string code;
    size_t residues;  // its first residue in `chains`
    int length;
  };
  std::vector<shuffled_chain> run;
  std::vector<uint8_t> chains;     // the run's chains, 0-based matrix types
  std::vector<int32_t> draws;      // the swaps of every shuffle
  std::vector<size_t> draw_start;  // per shuffle: its first draw
  std::vector<float> scores;
  std::vector<uint8_t> unscored;
  std::vector<dp_failure> why;
  chain_failures failures;
  std::vector<uint8_t> target(static_cast<size_t>(st.target.n));
  for (size_t p = 0; p < target.size(); ++p) target[p] = static_cast<uint8_t>(st.target.matrix[p] - 1);
  auto finish_run = [&]() {
    scores.assign(draw_start.size(), 0.0f);
    unscored.assign(draw_start.size(), 0);
    why.assign(draw_start.size(), dp_failure{});
    score_batch(static_cast<int>(draw_start.size()), [&](int k) {
      const shuffled_chain &sc = run[static_cast<size_t>(k / n)];
      std::vector<uint8_t> t(target);
      const int32_t *d = apply_shuffle(std::span<uint8_t>(t), draws.data() + draw_start[static_cast<size_t>(k)]);
      std::string letters(static_cast<size_t>(sc.length), ' ');
      for (int p = 0; p < sc.length; ++p)
        letters[static_cast<size_t>(p)] = local_score_kernel::letter(chains[sc.residues + static_cast<size_t>(p)]);
      apply_shuffle(std::span<char>(letters), d);
      const auto kernel = fast.target->with_query(t);
      const std::optional<int64_t> gain = kernel ? kernel->score(letters, why[static_cast<size_t>(k)]) : std::nullopt;
      if (gain)
        scores[static_cast<size_t>(k)] = fast.score(*gain);
      else
        unscored[static_cast<size_t>(k)] = 1;
    });
    for (size_t r = 0; r < run.size(); ++r) {
      const shuffled_chain &sc = run[r];
      const size_t at = r * static_cast<size_t>(n);
      const auto bad = std::find(unscored.begin() + static_cast<std::ptrdiff_t>(at),
                                 unscored.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(n)), 1);
      if (bad != unscored.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(n))) {
        failures.add(static_cast<int>(sc.c) + 1, why[static_cast<size_t>(bad - unscored.begin())]);
        continue;
      }
      shuffle_significance(st, sc.c, std::span<const float>(scores.data() + at, static_cast<size_t>(n)), sc.code,
                           st.very_long);
    }
    run.clear();
    chains.clear();
    draws.clear();
    draw_start.clear();
  };
  constexpr size_t kShuffleRun = 2048;
  for (int i = 1; i <= st.db.nchn; ++i) {
    const size_t c = static_cast<size_t>(i - 1);
    if (!shuffled(st, c)) continue;
    if (st.fetch(i, st.args.window_size, &st.code) != 0) return 1;
    run.push_back({c, st.code, chains.size(), st.chain.n});
    for (int p = 0; p < st.chain.n; ++p)
      chains.push_back(static_cast<uint8_t>(st.chain.matrix[static_cast<size_t>(p)] - 1));
    for (int s = 1; s <= n; ++s) {
      draw_start.push_back(draws.size());
      draw_shuffle(st.target.n, st.libs.rand, draws);
      draw_shuffle(st.chain.n, st.libs.rand, draws);
    }
    if (draw_start.size() >= kShuffleRun) finish_run();
  }
  finish_run();
  return failures.report(st, "a shuffle of ");
}

// A chain's own key: its code (trailing blanks dropped) and its residue
// types, so that its shuffles do not depend on its place in the database.
uint64_t chain_key(std::string_view code, std::span<const int> types) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  auto add = [&h](uint8_t byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  for (const char ch : rtrim(code)) add(static_cast<uint8_t>(ch));
  add(0);
  for (const int t : types)
    for (int b = 0; b < 4; ++b) add(static_cast<uint8_t>(static_cast<uint32_t>(t) >> (8 * b)));
  return h;
}

// The generator of shuffle s (1-based) of the chain of key `key` in a
// search whose draw from the libraries' generator was `base`.
RandomState shuffle_stream(int base, uint64_t key, int s) {
  auto mix = [](uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  const uint64_t h = mix(mix(mix(static_cast<uint64_t>(base)) ^ key) ^ static_cast<uint32_t>(s));
  RandomState r;
  r.seed = -static_cast<int32_t>(1 + h % 161803397ULL);
  return r;
}

// Shuffles drawn per chain and shuffle from their own generators, scored
// on the stripe threads (on lanes, or by the aligner where `threaded`,
// else on this thread), in rounds: see sequence_search in the header for
// which chains get how many.
class chain_stream_shuffles {
 public:
  chain_stream_shuffles(search_state &st, const fast_scores *fast, bool threaded)
      : st_(st),
        fast_(fast),
        threaded_(threaded),
        n_(st.args.randomizations),
        scores_(static_cast<size_t>(st.db.nchn) * static_cast<size_t>(n_), 0.0f),
        done_(static_cast<size_t>(st.db.nchn), 0),
        queued_(done_.size(), 0) {}

  int run(int listed) {
    const int n = n_;
    int first = st_.args.screen_randomizations;
    if (first < 0 || first == 1) {
      report_errorf(kRoutine, ValueError, "A screen of %d shuffles per chain cannot spread; give 0 or 2 and more",
                    first);
      return 1;
    }
    if (first == 0 || first > n) first = n;
    base_ = random_int(st_.libs.rand, 1, 999999999);
    logout_str(
        sformat("seqsearc_> Shuffle seed: %d (drawn from the random number generator; each chain's shuffles "
                "are seeded from it, the chain's code and residues and the shuffle number)",
                base_));
    std::vector<size_t> alive;
    for (size_t c = 0; c < done_.size(); ++c)
      if (shuffled(st_, c)) alive.push_back(c);
    if (extend(alive, first) != 0) return 1;
    int count = first;
    if (count < n) {
      // The target's own chain and, every round, the most promising chains
      // in full: they raise the bar.
      std::vector<size_t> best;
      if (st_.own > 0 && shuffled(st_, static_cast<size_t>(st_.own - 1)))
        best.push_back(static_cast<size_t>(st_.own - 1));
      while (count < n) {
        promising(alive, count, listed, best);
        if (extend(best, n) != 0) return 1;
        best.clear();
        const float bar = bar_of_full(listed);
        const float margin = 3.5f / std::sqrt(static_cast<float>(count));
        std::vector<size_t> kept;
        for (const size_t c : alive) {
          if (done_[c] >= n) continue;
          float zc = 0.0f;
          if (spread_z(c, count, &zc) && (1.0f + margin) * std::max(zc, 0.0f) + margin < bar) continue;
          kept.push_back(c);
        }
        count = std::min(2 * count, n);
        if (extend(kept, count) != 0) return 1;
        alive = std::move(kept);
      }
    }
    return finish();
  }

 private:
  search_state &st_;
  const fast_scores *fast_;
  bool threaded_;
  int n_;
  int base_ = 0;
  std::vector<float> scores_;    // chain c's shuffles at c * n
  std::vector<int> done_;        // shuffles scored per chain
  std::vector<uint8_t> queued_;  // chains in the run being gathered

  std::span<const float> scores(size_t c, int count) const {
    return {scores_.data() + c * static_cast<size_t>(n_), static_cast<size_t>(count)};
  }
  // The SIGNI of chain c's first `count` shuffles; false when they do not
  // spread.
  bool spread_z(size_t c, int count, float *z) const {
    double mean = 0.0, sd = 0.0;
    shuffle_moments(scores(c, count), mean, sd);
    if (!spreads(sd)) return false;
    if (z != nullptr) *z = -st_.kind * (st_.v->score[c] - static_cast<float>(mean)) / static_cast<float>(sd);
    return true;
  }
  float signi_at(size_t c, int count) const {
    float z = 0.0f;
    return spread_z(c, count, &z) ? z : kNoSignificance;
  }
  // Appends the `listed` chains of `alive` not yet shuffled in full whose
  // score stands highest above their `count` shuffles' mean, in units of
  // their spread or of the median spread, whichever is larger (a few
  // shuffles of a short chain often hardly spread).
  void promising(const std::vector<size_t> &alive, int count, int listed, std::vector<size_t> &out) const {
    std::vector<size_t> open;
    std::vector<double> mean, spread;
    for (const size_t c : alive) {
      if (done_[c] >= n_) continue;
      double m = 0.0, sd = 0.0;
      shuffle_moments(scores(c, count), m, sd);
      open.push_back(c);
      mean.push_back(m);
      spread.push_back(sd);
    }
    if (open.empty() || listed <= 0) return;
    std::vector<double> sorted(spread);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double floor = std::max(sorted[sorted.size() / 2], 1e-6);
    std::vector<double> key(open.size());
    for (size_t a = 0; a < open.size(); ++a)
      key[a] = -st_.kind * (st_.v->score[open[a]] - mean[a]) / std::max(spread[a], floor);
    std::vector<size_t> order(open.size());
    for (size_t a = 0; a < order.size(); ++a) order[a] = a;
    const size_t top = std::min(order.size(), static_cast<size_t>(listed));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](size_t x, size_t y) { return key[x] > key[y] || (key[x] == key[y] && x < y); });
    for (size_t a = 0; a < top; ++a) out.push_back(open[order[a]]);
  }
  // The listed-th largest SIGNI of the chains shuffled in full.
  float bar_of_full(int listed) const {
    if (listed <= 0) return 3e38f;
    std::vector<float> full;
    for (size_t c = 0; c < done_.size(); ++c)
      if (float z = 0.0f; done_[c] >= n_) full.push_back(spread_z(c, n_, &z) ? z : kNoSignificance);
    if (full.size() < static_cast<size_t>(listed)) return -3e38f;
    std::nth_element(full.begin(), full.begin() + (listed - 1), full.end(), std::greater<float>());
    return full[static_cast<size_t>(listed - 1)];
  }

  // Scores shuffles done+1 .. count of the given chains, a run of chains
  // at a time. A chain named twice is scored once: each slot of scores_ is
  // one job's.
  int extend(const std::vector<size_t> &chains, int count) {
    struct job {
      size_t chain;  // in the run
      int shuffle;
    };
    std::vector<size_t> run;
    std::vector<uint64_t> keys;
    std::vector<std::vector<int>> rows;
    std::vector<job> jobs;
    std::vector<uint8_t> failed;
    std::vector<dp_failure> why;
    std::string code;
    auto score_run = [&]() {
      const int njobs = static_cast<int>(jobs.size());
      failed.assign(jobs.size(), 0);
      why.assign(jobs.size(), dp_failure{});
      auto score = [&](int k, pair_work *work) {
        const job &j = jobs[static_cast<size_t>(k)];
        const size_t c = run[j.chain];
        RandomState r = shuffle_stream(base_, keys[j.chain], j.shuffle);
        std::vector<int> t(st_.target.matrix.begin(), st_.target.matrix.begin() + st_.target.n);
        std::vector<int> ch(rows[j.chain]);
        shuffle_residues(t, r);
        shuffle_residues(ch, r);
        float &out = scores_[c * static_cast<size_t>(n_) + static_cast<size_t>(j.shuffle - 1)];
        if (fast_ != nullptr) {
          std::vector<uint8_t> q(t.size());
          for (size_t p = 0; p < q.size(); ++p) q[p] = static_cast<uint8_t>(t[p] - 1);
          const auto kernel = fast_->target->with_query(q);
          const std::optional<int64_t> gain =
              kernel ? kernel->score(fast_scores::letters(ch), why[static_cast<size_t>(k)]) : std::nullopt;
          if (gain)
            out = fast_->score(*gain);
          else
            failed[static_cast<size_t>(k)] = 1;
        } else if (work->align(st_.rr, st_.opt, t, st_.target.n, ch, static_cast<int>(ch.size()), out,
                               &why[static_cast<size_t>(k)]) != 0) {
          failed[static_cast<size_t>(k)] = 1;
        }
      };
      if (fast_ != nullptr || threaded_) {
        const int stripes = std::min(njobs, 256);
        if (stripes > 0)
          run_stripes(stripes, [&](int s) {
            std::unique_ptr<pair_work> work = fast_ != nullptr ? nullptr : std::make_unique<pair_work>();
            for (int k = s; k < njobs; k += stripes) score(k, work.get());
          });
      } else {
        for (int k = 0; k < njobs; ++k) score(k, &st_.pair);
      }
      // One failure per chain, however many of its shuffles failed.
      chain_failures failures;
      std::vector<uint8_t> counted(run.size(), 0);
      for (size_t k = 0; k < jobs.size(); ++k)
        if (failed[k] && !counted[jobs[k].chain]) {
          counted[jobs[k].chain] = 1;
          failures.add(static_cast<int>(run[jobs[k].chain]) + 1, why[k]);
        }
      if (failures.count > 0) return failures.report(st_, "a shuffle of ");
      for (const size_t c : run) {
        done_[c] = std::max(done_[c], count);
        queued_[c] = 0;
      }
      run.clear();
      keys.clear();
      rows.clear();
      jobs.clear();
      return 0;
    };
    constexpr size_t kRun = 4096;
    for (const size_t c : chains) {
      if (done_[c] >= count || queued_[c]) continue;
      if (st_.fetch(static_cast<int>(c) + 1, st_.args.window_size, &code) != 0) return 1;
      queued_[c] = 1;
      run.push_back(c);
      keys.push_back(chain_key(code, std::span<const int>(st_.chain.types.data(), static_cast<size_t>(st_.chain.n))));
      rows.emplace_back(st_.chain.matrix.begin(), st_.chain.matrix.begin() + st_.chain.n);
      for (int s = done_[c] + 1; s <= count; ++s) jobs.push_back({run.size() - 1, s});
      if (jobs.size() >= kRun && score_run() != 0) return 1;
    }
    return score_run();
  }

  // SIGNI of every shuffled chain from the shuffles it got, with the
  // scores in the log where asked for.
  int finish() {
    int full = 0, fewer = 0, least = n_, most = 0;
    long long total = 0;
    for (size_t c = 0; c < done_.size(); ++c) {
      const int count = done_[c];
      if (count == 0) continue;
      total += count;
      if (count < n_) {
        st_.v->signi[c] = signi_at(c, count);
        if (st_.v->signi[c] == kNoSignificance) ++st_.no_spread;
        st_.v->shuffles[c] = count;
        ++fewer;
        least = std::min(least, count);
        most = std::max(most, count);
        if (st_.very_long && fetch_code(c) != 0) return 1;
        if (st_.very_long) log_shuffle_scores(st_, scores(c, count), st_.code);
        continue;
      }
      ++full;
      if (st_.very_long && fetch_code(c) != 0) return 1;
      shuffle_significance(st_, c, scores(c, count), st_.code, st_.very_long);
    }
    if (fewer > 0)
      logout_str(
          sformat("seqsearc_> Randomizations: %d for each of %d chains that could enter the list; "
                  "%d to %d for the other %d, whose SIGNI (below every listed one) comes from those; "
                  "%lld in all",
                  n_, full, least, most, fewer, total));
    return 0;
  }
  int fetch_code(size_t c) { return st_.fetch(static_cast<int>(c) + 1, st_.args.window_size, &st_.code); }
};

// SIGNI2 and SIGNI3 of every chain that scores above 0.
int neighbour_pass(search_state &st) {
  const int nchn = st.db.nchn;
  for (int j = 1; j <= nchn; ++j) {
    if (!(st.v->score[static_cast<size_t>(j - 1)] > 0.0f)) continue;
    if (nchn < 2 * kNeighbourRange + 1) {
      const int lo = std::max(1, j - kNeighbourRange);
      wrtmsg(369, kRoutine,
             {.I = {lo == 1 ? 1 : nchn - 2 * kNeighbourRange, lo == 1 ? 2 * kNeighbourRange + 1 : nchn}});
      return 1;
    }
    neighbour_statistics(j, nchn, *st.v);
  }
  return 0;
}

// The listed chains aligned in full on the stripe threads, for their
// identities; a failure of the aligner is kept at its chain and reported
// here.
int align_listed(search_state &st, const std::vector<int> &perm, int listed) {
  std::vector<std::vector<int>> types(static_cast<size_t>(listed)), matrix(types.size());
  for (int k = 0; k < listed; ++k) {
    if (st.fetch(perm[static_cast<size_t>(k)], 1) != 0) return 1;
    types[static_cast<size_t>(k)].assign(st.chain.types.begin(), st.chain.types.begin() + st.chain.n);
    matrix[static_cast<size_t>(k)].assign(st.chain.matrix.begin(), st.chain.matrix.begin() + st.chain.n);
  }
  std::vector<int> nid(types.size(), 0), status(types.size(), 0);
  std::vector<dp_failure> why(types.size());
  const int stripes = std::min(listed, 64);
  run_stripes(stripes, [&](int s) {
    pair_work work;
    for (int k = s; k < listed; k += stripes) {
      const size_t at = static_cast<size_t>(k);
      const std::vector<int> &m = matrix[at];
      float score = 0.0f;
      status[at] =
          work.align(st.rr, st.opt, st.target.matrix, st.target.n, m, static_cast<int>(m.size()), score, &why[at]);
      if (status[at] == 0) nid[at] = work.identical(st.target.types, types[at]);
    }
  });
  chain_failures failures;
  for (int k = 0; k < listed; ++k)
    if (status[static_cast<size_t>(k)] != 0) failures.add(perm[static_cast<size_t>(k)], why[static_cast<size_t>(k)]);
  if (failures.report(st, "") != 0) return 1;
  for (int k = 0; k < listed; ++k) {
    const size_t at = static_cast<size_t>(k);
    st.set_identities(static_cast<size_t>(perm[at] - 1), nid[at], static_cast<int>(types[at].size()));
  }
  return 0;
}

// Reads the matrix and the target into the state; sets the aligner's
// options and the per-chain storage.
int prepare(search_state &st, alignment &aln, sequence_search_values &v) {
  const sequence_search_args &args = st.args;
  if (rdrrwght(args.rr_file, rr_matrix{st.rr.data(), kMatrixTypes}, st.kind, st.libs) != 0) return 1;
  if (aln.maxseq < 2) {
    aln.maxseq = 2;
    amaxalignment(aln);
  }
  const char gap = code_from_restyp(st.libs, st.libs.igaptyp);
  for (int p = 1; p <= aln.naln; ++p) {
    const char c = aln.caln(p, 1).c[0];
    if (c == gap) continue;
    const int t = restyp_from_code(st.libs, c);
    st.target.types.push_back(t);
    st.target.matrix.push_back(matrix_residue_type(t, st.libs));
  }
  st.target.n = static_cast<int>(st.target.types.size());
  if (st.target.n == 0) {
    wrtmsg(366, kRoutine);
    return 1;
  }
  st.target_code.assign(aln.alnseq(1).code.view());
  st.longest = std::max(longest_sequence_db_chain(st.db), 1);
  st.chain.types.resize(static_cast<size_t>(st.longest));
  st.chain.matrix.resize(st.chain.types.size());
  st.pair.pair_scores.resize(static_cast<size_t>(st.target.n) * static_cast<size_t>(st.longest));
  st.opt.opening = args.gap_opening;
  st.opt.extension = args.gap_extension;
  st.opt.off_diagonal = args.off_diagonal;
  st.opt.sign = st.kind;
  st.opt.overhang = args.overhang;
  st.opt.local = args.local;
  st.opt.matrix_offset = args.matrix_offset;
  st.shorter = word_in_list(args.identity_words, "SHORTER");
  st.long_log = word_in_list(args.output_words, "LONG");
  st.very_long = word_in_list(args.output_words, "VERY_LONG");
  const size_t count = static_cast<size_t>(st.db.nchn);
  st.v = &v;
  v.score.assign(count, 0.0f);
  v.pid.assign(count, 0.0f);
  v.other_pid.assign(count, 0.0f);
  v.nid.assign(count, 0);
  v.signi.assign(count, 0.0f);
  v.signi2.assign(count, kUnset);
  v.signi3.assign(count, kUnset);
  v.shuffles.assign(count, 0);
  st.lengths.assign(count, 0);
  st.no_alignment.assign(count, 0);
  return 0;
}

}  // namespace

int sequence_search(const sequence_db &db, alignment &aln, const io_data &io, libraries &libs,
                    const sequence_search_args &args, sequence_db_window &w, std::vector<int> *ranking,
                    sequence_search_values *values) {
  if (chk_aln_defined(aln, kRoutine) != 0) return 1;
  if (aln.nseq != 1) {
    wrtmsg(677, kRoutine);
    return 1;
  }
  if (args.overhang < 0) {
    report_errorf(kRoutine, ValueError, "An overhang of %d residues: overhangs cannot be negative", args.overhang);
    return 1;
  }
  search_state st(db, args, libs, w);
  sequence_search_values local_values;
  sequence_search_values &v = values != nullptr ? *values : local_values;
  if (prepare(st, aln, v) != 0) return 1;

  // The score-only pass serves unless every chain's alignment is needed
  // for the per-chain log; the neighbour statistics take the identities
  // counted along the path.
  const bool lanes = !st.long_log && !args.plain_scores && (!args.local || simd_library_usable(kRoutine));
  const std::unique_ptr<fast_scores> fast =
      lanes ? fast_scores::make(st, st.longest, args.neighbour_statistics) : nullptr;
  const bool threaded =
      !st.long_log && !args.plain_scores && st.opt.n_subopt >= 0 && !(args.local && args.overhang > 0);
  int status = fast       ? score_chains_on_lanes(st, *fast)
               : threaded ? align_chains_threaded(st)
                          : align_chains_in_order(st);
  if (status == 0 && args.neighbour_statistics) status = neighbour_pass(st);
  const int listed = std::max(0, std::min(args.list_length, db.nchn));
  if (status == 0 && args.randomizations > 1)
    status = args.chain_streams ? chain_stream_shuffles(st, fast.get(), threaded).run(listed)
             : fast             ? shuffle_on_lanes(st, *fast)
                                : shuffle_in_order(st);
  if (status != 0) return 1;
  log_no_spread(st);

  const int selector = args.randomizations > 5 ? 1 : 2;
  const std::vector<float> &key = selector == 1 ? v.signi : v.signi2;
  std::vector<int> perm;
  if (sortlist(listed, selector, {v.signi, v.signi2, v.pid, v.score, st.lengths}, perm) != 0) return 1;
  if (fast && listed > 0 && align_listed(st, perm, listed) != 0) return 1;
  if (write_report(st, st.target_code, perm, listed, v) != 0) return 1;
  if (ranking != nullptr) ranking->assign(perm.begin(), perm.begin() + listed);
  if (related_sequences(st, aln, io, st.target_code, key, perm, listed, st.own) != 0) return 1;
  return 0;
}

}  // namespace kvl
