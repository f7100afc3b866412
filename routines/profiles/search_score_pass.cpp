// The score-only pass of a sequence search on SIMD lanes: the target's
// kernels, and the full aligner for pairs the lanes decline.
#include "profiles/search_internal.h"

#include <cmath>

namespace kvl::seqsearch {

// Replaces the floating-point aligner by integer kernels where scores allow it. make() checks the
// options and the matrix, converts them to whole-number gains and builds the target's kernel; a
// null result tells the caller to use the full aligner. The target must already be loaded. Gains
// are scores with the sign turned so that larger is better, and -kind turns them back. Kernels for
// other queries come from with_query() or kernel(). A pair that the global or identity lanes
// decline goes through pair_work instead. The kernels point to their fast_scores, and that to the
// search state, so both must outlive them.
std::unique_ptr<fast_scores> fast_scores::make(const search_state &st, int longest, bool identities) {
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
  // The limit is 2 to the 20th, so an accepted value converts to int32_t exactly. A penalty of 2.5
  // or an infinite one makes the whole pass decline.
  auto integral = [](float x) { return std::isfinite(x) && x == std::nearbyint(x) && std::fabs(x) <= 1048576.0f; };
  // With sign 1, an opening penalty of 3 becomes -3 and is accepted, while 0 is declined. An
  // extension penalty of 0 is fine.
  const float go = -sg * o.opening, ge = -sg * o.extension;
  if (!integral(go) || !integral(ge) || go >= 0.0f || ge > 0.0f) return nullptr;
  f->go = static_cast<int32_t>(go);
  f->ge = static_cast<int32_t>(ge);
  // Bounds what one step can add. If it is 1000 and the shorter sequence has 200 residues, 1000 x
  // 202 = 202000 stays below 2 to the 24th, up to which a float holds every integer, so both ways
  // of adding up agree.
  double largest = std::fabs(go) + std::fabs(ge);
  f->gains.resize(static_cast<size_t>(kMatrixTypes) * kMatrixTypes);
  for (int a = 1; a <= kMatrixTypes; ++a)
    for (int b = 1; b <= kMatrixTypes; ++b) {
      // The indices swap roles: rr has the chain type b as its row, gains the target type a. For a
      // = 2 and b = 5, element 85 of rr goes to element 25 of gains.
      const float g = -sg * (st.rr[static_cast<size_t>(b - 1) * kMatrixTypes + static_cast<size_t>(a - 1)] + offset);
      if (!integral(g)) return nullptr;
      f->gains[static_cast<size_t>(a - 1) * kMatrixTypes + static_cast<size_t>(b - 1)] = static_cast<int32_t>(g);
      largest = std::max(largest, 2.0 * std::fabs(static_cast<double>(g)));
    }
  // Every score and gap state of a local pair is bounded by its steps;
  // the global kernel checks each pair.
  if (!f->global && largest * (static_cast<double>(std::min(st.target.n, longest)) + 2.0) >= 16777216.0) return nullptr;
  // kernel() reads the gains, the penalties and the global settings from f, so it can only be
  // called once they are all set.
  f->target = f->kernel(st.target.matrix);
  if (!f->target) return nullptr;
  if (identities && !f->make_counts()) return nullptr;
  return f;
}

// Numbers the residue types of the target in order of appearance and gives one further class to
// types it lacks. Types 7, 3, 7 give class 0 to 7 and class 1 to 3, and other becomes 2, which
// makes three classes. Too many classes for the kernel is a refusal, not an error.
bool fast_scores::make_counts() {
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

// Needs the kernel from make_counts(), so make() must have been asked for identities.
std::optional<identity_score_kernel::result> fast_scores::count_identities(std::string_view letters,
                                                                           std::span<const uint8_t> classes,
                                                                           dp_failure &held) const {
  if (const auto r = counts->score(letters, classes)) return r;
  std::vector<int> a(static_cast<size_t>(st->target.n)), b(letters.size());
  for (size_t k = 0; k < a.size(); ++k) a[k] = st->target.matrix[k];
  for (size_t k = 0; k < b.size(); ++k) b[k] = letters[k] - 'A' + 1;
  // Work storage of its own, because several stripe threads may be here at once and the one in the
  // search state is shared.
  pair_work work;
  float s = 0.0f;
  if (work.align(st->rr, st->opt, a, static_cast<int>(a.size()), b, static_cast<int>(b.size()), s, &held) != 0)
    return std::nullopt;
  // Identities are counted on classes rather than on types, since the chain is known here only by
  // its classes.
  std::vector<int> qc(a.size()), dc(classes.begin(), classes.end());
  for (size_t k = 0; k < qc.size(); ++k) qc[k] = identity_class(st->target.types[k]);
  return identity_score_kernel::result{std::llround(-kind * s), work.identical(qc, dc)};
}

// Builds one of the two kernels, depending on the alignment mode, and returns null if its maker
// gives none. Matrix types count from 1 and the kernels from 0.
std::unique_ptr<lane_kernel> fast_scores::kernel(std::span<const int> matrix_types) const {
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

// Undoes both encodings before aligning: query value 0 becomes type 1, and the letter C becomes
// type 3. Rounding brings the float score back to a whole gain.
std::optional<int64_t> fast_scores::aligned_gain(std::span<const uint8_t> query, std::string_view letters,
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

// Keeps the scoring and the owner and changes only the query, so the gains are not converted
// again.
std::unique_ptr<lane_kernel> lane_kernel::with_query(std::span<const uint8_t> query) const {
  auto k = std::make_unique<lane_kernel>();
  k->owner = owner;
  if (global) k->global = global->with_query(query);
  if (local) k->local = local->with_query(query);
  if (!k->local && !k->global) return nullptr;
  return k;
}

// A local score is final, while a global kernel may decline a pair. The fallback then aligns this
// kernel's own query, which need not be the target's row.
std::optional<int64_t> lane_kernel::score(std::string_view letters, dp_failure &held) const {
  if (local) return local->score(letters);
  if (const std::optional<int64_t> gain = global->score(letters)) return gain;
  return owner->aligned_gain(global->query(), letters, held);
}

}  // namespace kvl::seqsearch
