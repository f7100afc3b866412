// The scoring strategies of a sequence search (on the lanes, the aligner
// on the stripe threads, the aligner in order with the per-chain log), the
// neighbour statistics and the identities of the listed chains.
#include "profiles/search_internal.h"

#include <cmath>
#include <mutex>

#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl::seqsearch {

namespace {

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

}  // namespace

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

}  // namespace kvl::seqsearch
