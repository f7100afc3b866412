// The state of a sequence search: the pairwise aligner's work storage, the
// chain being compared, and the failures the stripe bodies leave.
#include "profiles/search_internal.h"

#include <algorithm>

#include "profiles/sequence_db_read.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl::seqsearch {

// Aligns one pair of type sequences, copies a chain of the database into the search state, and
// turns identity counts and failures into percentages and messages. pair_work::align leaves its
// path in map and length, which identical reads, so identical must follow an align on the same
// object. read_chain and chain_failures::report both go through search_state::fetch, which
// overwrites chain, so its contents must be used before the next fetch.
int pair_work::align(const std::vector<float> &rr, const dp_options &opt, std::span<const int> a, int na,
                     std::span<const int> b, int nb, float &score, dp_failure *held) {
  pair_scores.resize(std::max(pair_scores.size(), static_cast<size_t>(na) * static_cast<size_t>(nb)));
  float best_gain = -1e30f;
  for (int k = 0; k < nb; ++k) {
    // Types count from 1 and a column belongs to one type of b: type 3 in a against type 2 in b
    // reads rr[kMatrixTypes + 2].
    const float *column = rr.data() + static_cast<size_t>(b[static_cast<size_t>(k)] - 1) * kMatrixTypes;
    float *out = pair_scores.data() + static_cast<size_t>(k) * na;
    for (int j = 0; j < na; ++j) {
      out[j] = column[a[static_cast<size_t>(j)] - 1];
      best_gain = std::max(best_gain, -opt.sign * (out[j] + opt.matrix_offset));
    }
  }
  // A local path needs a pair with positive gain: with sign 1 and offset -3, a score of 2 gains 1
  // and a score of 4 gains -1. Without one, or with an empty sequence, the path is empty and the
  // aligner is not called.
  if (opt.local && !(best_gain > 0.0f)) {
    score = 0.0f;
    length = 0;
    return 0;
  }
  dp_options o = opt;
  o.held = held;
  return align_lingp(score_view{pair_scores.data(), na}, na, nb, o, score, map, 1, 2, length, work);
}

int pair_work::identical(std::span<const int> types1, std::span<const int> types2) {
  col1.resize(static_cast<size_t>(length));
  col2.resize(col1.size());
  for (int p = 1; p <= length; ++p) {
    col1[static_cast<size_t>(p - 1)] = map(p, 1);
    col2[static_cast<size_t>(p - 1)] = map(p, 2);
  }
  return nident_map(col1, col2, types1, types2, length);
}

int search_state::fetch(int i, int window_size, std::string *code) {
  int status = 0;
  const int pos = get_sequence_db_chain(i, db, w, window_size, status);
  if (status != 0) return status;
  chain.n = db.nseqdb(i);
  // iseq counts through the whole database but w.seq from the window's first residue: starts 101
  // and 151 give first = 51.
  const int64_t first = w.iseq(pos) - w.iseq(1) + 1;
  for (int j = 0; j < chain.n; ++j) {
    chain.types[static_cast<size_t>(j)] = w.seq(first + j);
    chain.matrix[static_cast<size_t>(j)] = matrix_residue_type(w.seq(first + j), libs);
  }
  if (code != nullptr) code->assign(w.codep(pos).view());
  return 0;
}

int search_state::read_chain(int i) {
  if (fetch(i, args.window_size, &code) != 0) return 1;
  if (own == 0 && rtrim(code) == rtrim(target_code)) own = i;
  lengths[static_cast<size_t>(i - 1)] = chain.n;
  return 0;
}

void search_state::set_identities(size_t c, int nid, int n) {
  v->nid[c] = nid;
  // Lengths are raised to at least 1 so that an empty chain causes no division by zero. With 30
  // identities, lengths 50 and 120 give 60 percent over the shorter and 25 over the longer.
  const int lo = std::max(1, std::min(target.n, n)), hi = std::max(1, std::max(target.n, n));
  const float by_shorter = 100.0f * static_cast<float>(nid) / static_cast<float>(lo);
  const float by_longer = 100.0f * static_cast<float>(nid) / static_cast<float>(hi);
  v->pid[c] = shorter ? by_longer : by_shorter;
  v->other_pid[c] = shorter ? by_shorter : by_longer;
}

int chain_failures::report(search_state &st, const char *what) const {
  if (count == 0) return 0;
  std::string code;
  // A failure holds the chain's number but not its code, so the first failed chain is fetched
  // again here.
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

}  // namespace kvl::seqsearch
