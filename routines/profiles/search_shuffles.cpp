// The shuffle significance of a sequence search: shuffles in order, on the
// lanes, or drawn per chain from generators of their own in screened rounds.
#include "profiles/search_internal.h"

#include <algorithm>
#include <cmath>

#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace {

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

namespace seqsearch {

namespace {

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

// Whether chain c is shuffled.
bool shuffled(const search_state &st, size_t c) {
  if (st.args.neighbour_statistics && !(st.v->signi3[c] > st.args.randomization_cutoff)) return false;
  // Shuffles keep the pair scores, so no shuffle aligns either.
  return !(st.args.local && st.no_alignment[c]);
}

}  // namespace

// One line for all the chains whose shuffles did not spread.
void log_no_spread(const search_state &st) {
  if (st.no_spread > 0)
    report_warningf(kRoutine,
                    "The shuffles of %d chain(s) all scored alike (no spread): they get no significance "
                    "(SIGNI %.1f, below every ranked chain)",
                    st.no_spread, static_cast<double>(kNoSignificance));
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

namespace {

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

}  // namespace

int shuffle_streams(search_state &st, const fast_scores *fast, bool threaded, int listed) {
  return chain_stream_shuffles(st, fast, threaded).run(listed);
}

}  // namespace seqsearch

}  // namespace kvl
