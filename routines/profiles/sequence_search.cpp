/*
 * Ranks every chain of a sequence database against one target sequence. A shared search state
 * gathers the matrix, the target's residues and the aligner's options, and must be set up before
 * anything is scored. The chains are then scored by one of three routes, optionally compared with
 * their neighbours and shuffled, and finally sorted, reported and followed to their relatives. The
 * per-chain results sit in vectors that the state reaches through a pointer, so each stage reads
 * what the earlier ones left there.
 */
#include "profiles/sequence_search.h"

#include <algorithm>
#include <memory>

#include "alignments/alignment_checks.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/search_internal.h"
#include "profiles/sequence_db_read.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

using namespace seqsearch;

namespace {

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
  // Gaps are dropped here, so target.n counts residues and not alignment positions; a row of gaps
  // alone ends with message 366.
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
  // At least 1, so the chain buffers keep a nonzero size even if the longest chain has no
  // residues.
  st.longest = std::max(longest_sequence_db_chain(st.db), 1);
  st.chain.types.resize(static_cast<size_t>(st.longest));
  st.chain.matrix.resize(st.chain.types.size());
  // Sized once for the longest chain: 120 target residues and a longest chain of 500 take 60000
  // cells.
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
  // Assigned and not just resized, so values left in a caller's struct from an earlier search are
  // overwritten.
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
  // Runs before the shuffles because SIGNI3 can decide which chains are shuffled at all.
  if (status == 0 && args.neighbour_statistics) status = neighbour_pass(st);
  // A list length of 20 on 7 chains lists 7; a negative one lists none.
  const int listed = std::max(0, std::min(args.list_length, db.nchn));
  if (status == 0 && args.randomizations > 1)
    status = args.chain_streams ? shuffle_streams(st, fast.get(), threaded, listed)
             : fast             ? shuffle_on_lanes(st, *fast)
                                : shuffle_in_order(st);
  if (status != 0) return 1;
  log_no_spread(st);

  // Five or fewer shuffles are not used for ranking: the order then comes from SIGNI2.
  const int selector = args.randomizations > 5 ? 1 : 2;
  const std::vector<float> &key = selector == 1 ? v.signi : v.signi2;
  std::vector<int> perm;
  if (sortlist(listed, selector, {v.signi, v.signi2, v.pid, v.score, st.lengths}, perm) != 0) return 1;
  // The score-only pass leaves no alignments, so they are made now, for the listed chains alone,
  // once the ranking is known.
  if (fast && listed > 0 && align_listed(st, perm, listed) != 0) return 1;
  if (write_report(st, st.target_code, perm, listed, v) != 0) return 1;
  // Only the first `listed` places of the permutation are in rank order.
  if (ranking != nullptr) ranking->assign(perm.begin(), perm.begin() + listed);
  if (related_sequences(st, aln, io, st.target_code, key, perm, listed, st.own) != 0) return 1;
  return 0;
}

}  // namespace kvl
