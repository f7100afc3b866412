/*
 * Builds a profile iteratively from a sequence database. Each iteration derives an integer score
 * matrix from the current rows, scores the chains with it when statistics are on, turns the raw
 * scores into z-scores and E-values, and adds the chains that pass the cutoff as rows, which then
 * shape the next matrix. The database window is read on the calling thread, while scoring, text
 * formatting and alignment run on stripe threads over data copied out of it. The loop ends at the
 * iteration limit, on a failure, or when an iteration adds nothing.
 */
#include "profiles/profile_build.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "align_methods/dp_core.h"
#include "parameter_libraries/residue_matrices.h"
#include "profiles/profile_files.h"
#include "profiles/profile_search.h"
#include "profiles/pssm.h"
#include "profiles/score_statistics.h"
#include "profiles/sequence_db_read.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/run_info.h"
#include "runtime/stripes.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr const char *kBuild = "build_profile";
constexpr const char *kIteration = "profile_iteration";
constexpr int kMatrixTypes = 21;
constexpr int kRowGrowth = 200;
constexpr float kZLower = -4.0f, kZWidth = 0.1f;
// With the check setting on, exceeding either limit ends the iteration before any chain is added.
constexpr double kCheckD = 0.7, kCheckChi = 0.5;

// The phases of one iteration.
struct iteration_timers {
  Timer matrix{}, collection{}, kernel{}, statistics{}, adding{}, overall{};
  iteration_timers() {
    for (Timer *t : {&matrix, &collection, &kernel, &statistics, &adding, &overall}) timer_init(*t);
  }
};

// Work storage shared by the iterations of one build.
struct build_work {
  build_work(sequence_db &d, profile &p, const profile_build_settings &s, const libraries &l)
      : db(d), prf(p), set(s), libs(l) {}
  // Held by reference, so the caller's objects must outlive the work record.
  sequence_db &db;
  profile &prf;
  const profile_build_settings &set;
  const libraries &libs;
  integer_scale scale;
  // The profile's two gap penalties and its matrix offset, converted by integer_scale::to_int so
  // that they are in the same units as the integer matrix.
  int32_t g1 = 0, g2 = 0, o = 0;
  float lambda = 0.0f;
  // Rows with a higher number were added by this build; report_kept_rows counts from there.
  int rows_at_start = 0;
  int longest = 0;
  std::vector<float> raw;  // raw score per chain
  std::vector<int> lengths;
  sequence_db_window *w = nullptr;
  FileHandle *scores = nullptr, *report = nullptr;
  // Overwritten by each fetch_chain call, so a caller that needs the columns for longer has to
  // copy them.
  std::vector<int32_t> codes;      // residue columns of the current chain
  residue_column_table columns{};  // of every stored residue byte
  // Trace storage of the alignments run on the stripe threads.
  std::mutex lock;
  // Guarded by lock. A task takes a record from here or makes one, and returns it when done, so
  // there are no more records than tasks that ran at the same time.
  std::vector<std::unique_ptr<local_trace_work>> spare;
};

// A chain to be added: what the window held for it and its traced alignment.
struct chain_hit {
  // Chain number in the database, counted from 1; it is stored in the row's iprofile, which ties
  // the row to its chain.
  int index = 0;
  double evalue = 0.0;
  std::vector<int32_t> codes;  // residue columns
  std::vector<int32_t> types;  // residue types as stored
  std::string field, code, prottyp;
  int status = 0, score = 0, npairs = 0;
  array_field<int32_t, 2> ialn;
};

// Gives 0 for a zero divisor, so a phase that was not timed prints a rate of 0.
double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

std::string trimmed_line(std::string line) {
  // For a line of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole line
  // is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void log_line(const std::string &line) { logout_str(trimmed_line(line)); }

std::string code_field(const sequence_db_window &w, int pos) {
  std::string code(w.codep(pos).view());
  // Pads or cuts to exactly 20 characters, which keeps the columns after the code aligned.
  code.resize(20, ' ');
  return code;
}

// Fetches chain i into the window and its residue columns into work.codes;
// the window position or 0 after a failure.
int fetch_chain(build_work &work, int i, int &status) {
  const int pos = get_sequence_db_chain(i, work.db, *work.w, work.set.window_size, status);
  if (status != 0) return 0;
  profile_chain_codes(*work.w, pos, work.db.nseqdb(i), work.columns, work.codes);
  return pos;
}

void write_report(build_work &work, std::span<const int16_t> pssm, int npos, int t) {
  FileHandle *fh = work.report;
  write_line(fh, "PSSM USED FOR ITERATION: " + format_int(t, 6));
  write_line(fh, sformat("(%d rows and 20 columns)", npos));
  write_line(fh, "Order of residues: ACDEFGHIKLMNPQRSTVWY");
  // 16-bit scores fit the 6 columns of a field; positions are widened
  // beyond them as "%6d" does.
  std::string text;
  for (int j = 1; j <= npos; ++j) {
    if (j <= 999999) {
      append_int(text, j, 6);
    } else {
      text += sformat("%6d", j);
    }
    for (int c = 1; c <= kStandardResidues; ++c)
      append_int(text, pssm[static_cast<size_t>(table_index(npos, j, c))], 6);
    text += '\n';
  }
  write_cstr(fh, text);
  write_line(fh, "");
}

// Scores every chain with the matrix into work.raw. Returns the status.
int collect_scores(build_work &work, std::span<const int16_t> pssm, int npos, iteration_timers &tm) {
  const int n = work.db.nchn;
  profile_search_kernel kernel;
  if (kernel.set_matrix(pssm, npos, work.g1, work.g2, work.o) != 0) return 1;
  // A progress line about every tenth of the database, but at least 10 chains apart: n = 1000 logs
  // chains 1, 101, 201 and so on.
  const int step = std::max(10, static_cast<int>(std::lround(0.1 * n)));
  timer_start(tm.collection);
  // It is 1 when the first progress line is logged, so the time per residue has a nonzero divisor
  // from the start.
  int64_t start = 1;  // of the chain in the database's residues
  // Runs of chains are fetched here and scored on the stripe threads.
  constexpr int kRun = 4096;
  // One slot per chain of a run. The slots are reused by the following runs, so their storage is
  // allocated mostly once.
  std::vector<std::vector<int32_t>> run(static_cast<size_t>(std::min(n, kRun)));
  for (int first = 1; first <= n; first += kRun) {
    const int last = std::min(n, first + kRun - 1), count = last - first + 1;
    for (int i = first; i <= last; ++i) {
      int status = 0;
      const int pos = get_sequence_db_chain(i, work.db, *work.w, work.set.window_size, status);
      if (status != 0) return status;
      std::vector<int32_t> &codes = run[static_cast<size_t>(i - first)];
      profile_chain_codes(*work.w, pos, work.db.nseqdb(i), work.columns, codes);
      // Checked here, where a failure can still be returned; the scoring tasks below hand back
      // only a score.
      if (kernel.check(static_cast<int>(codes.size())) != 0) return 1;
    }
    timer_start(tm.kernel);
    // Stripe s takes every stripes-th chain: with 64 stripes, stripe 3 scores offsets 3, 67, 131
    // and so on. Each task writes its own elements of raw, so no lock is needed.
    const int stripes = std::min(count, 64);
    run_stripes(stripes, [&](int s) {
      for (int k = s; k < count; k += stripes)
        work.raw[static_cast<size_t>(first - 1 + k)] =
            static_cast<float>(kernel.score_checked(run[static_cast<size_t>(k)]));
    });
    timer_stop(tm.kernel);
    for (int i = first; i <= last; ++i) {
      if ((i - 1) % step == 0) {
        const double sec = timer_total(tm.overall);
        log_line(sformat("profile_iteration_> processing sequence: %7d%7d%7d%14.7f%14.7f%14.7f%6ld", i, npos,
                         work.prf.nseq, sec, sec / i, sec / static_cast<double>(start),
                         std::lround(i / std::max(sec, 1.0))));
      }
      // Advanced after the log line, so that line counts the residues of the chains before i.
      start += work.db.nseqdb(i);
    }
  }
  timer_stop(tm.collection);
  return 0;
}

void write_score_lines(build_work &work, int t, std::span<const double> z, std::span<const double> e, int &status) {
  // Runs of chains: their codes taken here, the lines of a block of chains
  // made into one text on a stripe thread, the texts written in order.
  const int n = work.db.nchn;
  // A full run makes 4096 / 256 = 16 texts. The texts are built in parallel but written by block
  // number, which keeps the lines in database order.
  constexpr int kRun = 4096, kBlock = 256;
  std::vector<std::string> fields(static_cast<size_t>(std::min(n, kRun)));
  std::vector<std::string> texts(static_cast<size_t>((kRun + kBlock - 1) / kBlock));
  for (int first = 1; first <= n && status == 0; first += kRun) {
    const int last = std::min(n, first + kRun - 1);
    int count = 0;
    for (int i = first; i <= last; ++i, ++count) {
      const int pos = get_sequence_db_chain(i, work.db, *work.w, work.set.window_size, status);
      // count then holds the number of chains fetched before the failure; their lines are still
      // written below, and the outer loop ends afterwards.
      if (status != 0) break;
      fields[static_cast<size_t>(i - first)] = code_field(*work.w, pos);
    }
    // Rounded up, so a partial block gets its own text: 600 chains make blocks of 256, 256 and 88.
    const int blocks = (count + kBlock - 1) / kBlock;
    run_stripes(blocks, [&](int b) {
      std::string &text = texts[static_cast<size_t>(b)];
      text.clear();
      for (int c = b * kBlock; c < std::min(count, (b + 1) * kBlock); ++c) {
        const int i = first + c, len = work.db.nseqdb(i);
        // k indexes the per-chain arrays from 0, while i counts chains from 1. start marks where
        // this line begins within the text of the block.
        const size_t k = static_cast<size_t>(i - 1), start = text.size();
        text += ">SCORE: ";
        append_int(text, t, 8);
        text += "  ";
        text += fields[static_cast<size_t>(c)];
        append_int(text, len, 8);
        append_fixed(text, std::log(static_cast<double>(len)), 10, 2);
        append_fixed(text, work.raw[k], 10, 2);
        append_fixed(text, z[k], 10, 4);
        text += "  ";
        append_general(text, e[k], 10, 4);
        // Trailing blanks are cut back to start at most, which leaves the earlier lines of the
        // block intact.
        size_t end = text.size();
        while (end > start && text[end - 1] == ' ') --end;
        text.resize(end);
        text += '\n';
      }
    });
    for (int b = 0; b < blocks; ++b) write_cstr(work.scores, texts[static_cast<size_t>(b)]);
  }
}

// Percentage of profile rows added by earlier iterations that still pass the cutoff.
void report_kept_rows(const build_work &work, int t, std::span<const double> e) {
  const profile &prf = work.prf;
  int kept = 0;
  for (int r = work.rows_at_start + 1; r <= prf.nseq; ++r) {
    const int i = prf.iprofile(r);
    // The range test comes first because iprofile is used as an index into e; a row without a
    // chain in this database is not counted as kept.
    if (i >= 1 && i <= work.db.nchn && e[static_cast<size_t>(i - 1)] <= work.set.evalue_cutoff) ++kept;
  }
  // The percentage is taken of all rows, the starting ones included: 30 kept rows in a profile of
  // 50 give 60.
  wrtmsg(658, kIteration, {.I = {t}, .R = {static_cast<float>(ratio(100.0 * kept, prf.nseq))}});
}

// Sequence capacity for one more row, positions for `positions`.
void reserve_row(profile &prf, int positions) {
  // Growing by kRowGrowth at a time avoids a new allocation for each row, and the max covers a
  // larger jump. With maxpos 300, a request for 300 positions raises it to 500, so there is at
  // least one position to spare.
  bool grow = false;
  if (prf.nseq >= prf.maxseq) {
    prf.maxseq = std::max(prf.maxseq + kRowGrowth, prf.nseq + 1);
    grow = true;
  }
  if (positions >= prf.maxpos) {
    prf.maxpos = std::max(prf.maxpos + kRowGrowth, positions + 1);
    grow = true;
  }
  if (grow) alloc_profile(prf);
}

// Copies chain i from the window into `hit`. Returns the status.
int fetch_hit(build_work &work, int i, double evalue, chain_hit &hit) {
  int status = 0;
  const int pos = fetch_chain(work, i, status);
  if (status != 0) return status;
  hit.index = i;
  hit.evalue = evalue;
  // Copied because work.codes and the window are reused by the next fetch, while the hits of a run
  // are aligned together later.
  hit.codes.assign(work.codes.begin(), work.codes.end());
  const int len = static_cast<int>(work.codes.size());
  hit.types.resize(static_cast<size_t>(len));
  // Offset of the chain's residues within the window's seq, measured from the window's first slot.
  // k then counts from 1, so the first residue is at base + 1.
  const int64_t base = work.w->iseq(pos) - work.w->iseq(1);
  // The stored byte is read as signed whatever the platform's char is, so 0xFF gives -1.
  for (int k = 1; k <= len; ++k) hit.types[static_cast<size_t>(k - 1)] = static_cast<int8_t>(work.w->seq(base + k));
  hit.field = code_field(*work.w, pos);
  hit.code.assign(work.w->codep(pos).view());
  hit.prottyp.assign(work.w->prottyp(pos).view());
  return 0;
}

// Aligns the hits on the stripe threads; each hit keeps its own outcome.
void align_hits(build_work &work, std::span<chain_hit> hits, std::span<const int16_t> pssm, int npos0) {
  const int count = static_cast<int>(hits.size());
  if (count < 1) return;
  run_stripes(count, [&](int k) {
    std::unique_ptr<local_trace_work> trace;
    {
      // The lock covers only taking and returning the storage; the alignment itself runs outside
      // it, so tasks do not wait for each other's alignments.
      const std::lock_guard<std::mutex> hold(work.lock);
      if (!work.spare.empty()) {
        trace = std::move(work.spare.back());
        work.spare.pop_back();
      }
    }
    if (!trace) trace = std::make_unique<local_trace_work>();
    chain_hit &hit = hits[static_cast<size_t>(k)];
    // The status is stored in the hit instead of being acted on here, since tasks finish in no
    // fixed order; add_chain deals with it in database order.
    hit.status = align_lingp_prof5_quiet(pssm, hit.codes, npos0, static_cast<int>(hit.codes.size()), work.g1, work.g2,
                                         work.o, *trace, hit.score, hit.ialn, hit.npairs);
    const std::lock_guard<std::mutex> hold(work.lock);
    work.spare.push_back(std::move(trace));
  });
}

// Adds an aligned hit as a new row. Returns the status.
int add_chain(build_work &work, chain_hit &hit, int t, std::span<const int16_t> pssm, int npos0, int &npos) {
  profile &prf = work.prf;
  const libraries &libs = work.libs;
  const int len = static_cast<int>(hit.codes.size());
  // A failed alignment runs again here for its message.
  if (hit.status != 0 && align_lingp_prof5(pssm, hit.codes, npos0, len, work.g1, work.g2, hit.score, hit.ialn,
                                           hit.npairs, work.o, true) != 0)
    return 1;
  const int i = hit.index, score = hit.score;
  array_field<int32_t, 2> &ialn = hit.ialn;
  int &npairs = hit.npairs;
  // Room is made before the row is taken. In insert mode the hit can lengthen the profile, so one
  // further position is reserved for each gap that count_ialn_gaps finds.
  reserve_row(prf, npos + (work.set.insert ? count_ialn_gaps(ialn, npairs) : 0));
  const int row = ++prf.nseq;
  if (work.set.insert) {
    add_hit_to_profile_gaps(prf, npos, row, hit.types, ialn, npairs, libs);
  } else {
    add_hit_to_profile(prf, row, npos, hit.types, ialn, npairs, libs);
  }
  int identical = 0, equivalent = 0;
  float identity = 0.0f;
  // Runs after the hit is in the profile, because it compares the stored row and needs npos as it
  // stands after any insertion.
  hit_identity(prf, row, npos, ialn, npairs, libs, identical, equivalent, identity);
  prf.iprofile(row) = i;
  prf.code(row).assign(hit.code);
  prf.prottyp(row).assign(hit.prottyp);
  prf.iter(row) = t;
  // Column 1 of the pair list holds profile positions and column 2 chain residues; the first and
  // last pairs give the ranges. An empty alignment has neither pair, so its ranges are 0.
  prf.i1res(row) = npairs > 0 ? ialn(1, 1) : 0;
  prf.i2res(row) = npairs > 0 ? ialn(npairs, 1) : 0;
  prf.j1res(row) = npairs > 0 ? ialn(1, 2) : 0;
  prf.j2res(row) = npairs > 0 ? ialn(npairs, 2) : 0;
  prf.neqv(row) = equivalent;
  prf.fid(row) = identity;
  prf.nres(row) = len;
  prf.evalue(row) = hit.evalue;
  std::string line = "> " + hit.field;
  for (int v : {t, i, score, len, npos}) line += format_int(v, 8);
  line += format_fixed(identity, 8, 2) + "  " + format_general(hit.evalue, 10, 2) + "  ";
  for (int v : {prf.nseq, equivalent, prf.i1res(row), prf.i2res(row), prf.j1res(row), prf.j2res(row)})
    line += format_int(v, 6);
  log_line(line);
  return 0;
}

void report_timings(iteration_timers &tm, int n) {
  const double overall = timer_total(tm.overall), collection = timer_total(tm.collection);
  const double kernel = timer_total(tm.kernel);
  auto line = [](const char *label, double value) { log_line(sformat("profile_iteration__> %s%12.6f", label, value)); };
  line("Weight Matrix           [sec]: ", timer_total(tm.matrix));
  line("Score Collection        [sec]: ", collection);
  line("Score Collection/Seq    [sec]: ", ratio(collection, n));
  line("DP Steps per sec    [ali/sec]: ", ratio(n, kernel));
  line("Statistics              [sec]: ", timer_total(tm.statistics));
  line("Add to profile          [sec]: ", timer_total(tm.adding));
  line("Overall performance    [/seq]: ", overall / std::max(n, 1));
  line("Overall performance [seq/sec]: ", ratio(n, overall));
}

// One iteration; `added` gets the number of rows added. Returns the status.
int profile_iteration(build_work &work, int t, int &added) {
  added = 0;
  profile &prf = work.prf;
  const int n = work.db.nchn;
  iteration_timers tm;
  timer_start(tm.overall);
  timer_start(tm.matrix);
  // The matrix and all alignments of this iteration refer to these npos0 positions, while npos
  // below may grow as hits with insertions are added.
  const int npos0 = prf.npos;
  // The max keeps the table from being empty when there are no positions.
  std::vector<int16_t> pssm(static_cast<size_t>(std::max(npos0, 1)) * kPssmColumns, 0);
  if (int st = get_pssm(pssm, npos0, prf, rr_scores{work.scale.matrix}, work.o, work.lambda, work.set.weights_type,
                        work.libs);
      st != 0)
    return st;
  timer_stop(tm.matrix);
  if (work.set.write_report) write_report(work, pssm, npos0, t);

  // Without statistics these zeros stay, so the rows added then record an E-value of 0.
  std::vector<double> e(static_cast<size_t>(n), 0.0);
  if (work.set.statistics) {
    if (int st = collect_scores(work, pssm, npos0, tm); st != 0) return st;
    timer_start(tm.statistics);
    float a = 0.0f, b = 0.0f, sigma = 0.0f;
    if (regress_param(work.raw, work.lengths, a, b, sigma) != 0) return 1;
    std::vector<double> z(static_cast<size_t>(n), 0.0);
    if (get_zscores(work.raw, work.lengths, a, b, sigma, z) != 0) return 1;
    get_evalues(z, e);
    timer_stop(tm.statistics);
    if (work.set.write_scores) {
      int st = 0;
      write_score_lines(work, t, z, e, st);
      if (st != 0) return st;
    }
    // 12.0 / 0.1 + 1 gives 121 bins; rounding keeps a quotient slightly below 120 from losing one.
    const int nbins = static_cast<int>(std::lround(12.0 / 0.1 + 1.0));
    std::vector<float> x, y1, y2;
    get_zhist(z, kZLower, kZWidth, nbins, x, y1);
    get_zdistr(x, y2);
    const float chi = hist_distance(y1, y2);
    double d = 0.0, probability = 1.0;
    std::vector<double> sorted = z;
    if (ks_evd_test(sorted, d, probability) != 0) return 1;
    wrtmsg(660, kIteration, {.I = {t, nbins, n}, .R = {chi, static_cast<float>(d)}});
    log_line("\\nHISTOGRAM OF Z-SCORES:\\n");
    for (int k = 0; k < nbins; ++k)
      log_line(sformat("Z:  %8d%10.5f%10.5f%10.5f", t, x[static_cast<size_t>(k)], y1[static_cast<size_t>(k)],
                       y2[static_cast<size_t>(k)]));
    // In the first iteration no rows have been added by this build yet, so there is nothing to
    // compare.
    if (t >= 2) report_kept_rows(work, t, e);
    if (work.set.check && (d > kCheckD || chi > kCheckChi)) {
      wrtmsg(659, kIteration, {.R = {static_cast<float>(d)}});
      // Status 0 with added still 0 makes build_profile end its loop normally, keeping the rows of
      // the earlier iterations.
      return 0;
    }
  }
  log_line(sformat("\\nHITS FOUND IN ITERATION: %5d\\n", t));

  timer_start(tm.adding);
  // The chains to add, in database order. A chain stands in the profile
  // once, whether or not statistics run.
  std::vector<int> chosen;
  // in_profile sees the rows as they were before this iteration adds any. Each chain number is
  // visited once, so none can be chosen twice. Without statistics the cutoff is skipped and every
  // chain not yet in the profile is chosen.
  for (int i = 1; i <= n; ++i) {
    const double evalue = e[static_cast<size_t>(i - 1)];
    if ((work.set.statistics && evalue > work.set.evalue_cutoff) || in_profile(prf, prf.nseq, i)) continue;
    chosen.push_back(i);
  }
  // Runs of them are fetched here, aligned on the stripe threads and added
  // in order.
  constexpr size_t kRun = 256;
  std::vector<chain_hit> hits(std::min(kRun, chosen.size()));
  int npos = npos0, status = 0;
  for (size_t first = 0; first < chosen.size() && status == 0; first += kRun) {
    const size_t count = std::min(kRun, chosen.size() - first);
    size_t fetched = 0;
    int fetch_status = 0;
    // When a fetch fails, the hits fetched before it are still aligned and added; the fetch status
    // is taken over only after that, and only if no addition failed first.
    for (; fetched < count; ++fetched) {
      const int i = chosen[first + fetched];
      fetch_status = fetch_hit(work, i, e[static_cast<size_t>(i - 1)], hits[fetched]);
      if (fetch_status != 0) break;
    }
    // Limited to the fetched hits, since the slots behind them may still hold chains of the
    // previous run.
    align_hits(work, std::span<chain_hit>(hits).first(fetched), pssm, npos0);
    // Added one at a time on this thread: each addition changes the row count and possibly npos,
    // which the next one builds on.
    for (size_t k = 0; k < fetched && status == 0; ++k) {
      status = add_chain(work, hits[k], t, pssm, npos0, npos);
      if (status == 0) ++added;
    }
    if (status == 0) status = fetch_status;
  }
  timer_stop(tm.adding);
  // Also after a failed addition: the rows added so far keep a consistent
  // length and no insertion markers.
  prf.npos = npos;
  fill_profile_gaps(prf, prf.nseq, npos, work.libs);
  if (status != 0) return status;
  timer_stop(tm.overall);
  log_line("");
  report_timings(tm, n);
  return 0;
}

}  // namespace

int32_t integer_scale::to_int(double value) const {
  // The clamp keeps the rounded value within 32 bits, whose upper limit is about 2.1e9; larger
  // values saturate at 1.0e9 instead of overflowing.
  return static_cast<int32_t>(std::lround(std::clamp(to_real(value), -1.0e9, 1.0e9)));
}

int read_integer_scale(std::string_view rr_file, const libraries &libs, integer_scale &out) {
  std::vector<float> m(kMatrixTypes * kMatrixTypes, 0.0f);
  float kind = 0.0f;
  if (int st = rdrrwght(rr_file, rr_matrix{m.data(), kMatrixTypes}, kind, libs); st != 0) return st;
  // Distances become similarities by subtracting them from the largest: with a top of 10, a
  // distance of 10 becomes 0 and a distance of 0 becomes 10.
  if (kind == kDistanceMatrix) {
    const float top = *std::max_element(m.begin(), m.end());
    for (float &v : m) v = top - v;
  }
  const auto [lo, hi] = std::minmax_element(m.begin(), m.end());
  out.min = *lo;
  // Spreads the matrix over 1000 integer steps: values from -4 to 16 give 1000 / 20 = 50 steps per
  // unit. A constant matrix gets 1, which avoids dividing by zero.
  out.scale = *hi > *lo ? 1000.0f / (*hi - *lo) : 1.0f;
  // Types to residue columns: the library's standard residues, the rest 21.
  out.matrix.assign(kPssmColumns * kPssmColumns, 0);
  for (int a = 1; a <= kMatrixTypes; ++a)
    for (int b = 1; b <= kMatrixTypes; ++b) {
      const int ca = standard_index(libs, a), cb = standard_index(libs, b);
      // Pairs with a type outside the standard residues keep the 0 set by assign.
      if (ca > kStandardResidues || cb > kStandardResidues) continue;
      // The first residue's column varies fastest in both tables, so ca = 2, cb = 3 lands at 1 + 2
      // * kPssmColumns.
      out.matrix[static_cast<size_t>((ca - 1) + (cb - 1) * kPssmColumns)] =
          out.to_int(m[static_cast<size_t>((a - 1) + (b - 1) * kMatrixTypes)]);
    }
  return 0;
}

int build_profile(sequence_db &db, profile &prf, const profile_build_settings &settings, const libraries &libs) {
  // An empty database counts as success: the message is given and the profile stays as it is.
  if (db.nchn < 1) {
    wrtmsg(504, kBuild);
    return 0;
  }
  if (prf.nseq < 1 || prf.npos < 1) {
    report_errorf(kBuild, ValueError, "The profile holds %d sequences of %d positions; a build needs its query",
                  prf.nseq, prf.npos);
    return 1;
  }
  check_profile_residues(prf, libs, kBuild);
  build_work work(db, prf, settings, libs);
  // Has to come before the conversions below, which use the scale and minimum found in the matrix
  // file.
  if (int st = read_integer_scale(settings.rr_file, libs, work.scale); st != 0) return st;
  work.g1 = work.scale.to_int(prf.gap_penalties_1d[0]);
  work.g2 = work.scale.to_int(prf.gap_penalties_1d[1]);
  work.o = work.scale.to_int(prf.matrix_offset);
  work.lambda = static_cast<float>(work.scale.to_real(settings.lambda));
  // Brings the capacities up to what the profile says it holds, with kRowGrowth spare rows, before
  // any row is read or added.
  if (prf.maxpos < prf.npos || prf.maxseq < prf.nseq) {
    prf.maxpos = prf.npos;
    prf.maxseq = prf.nseq + kRowGrowth;
    alloc_profile(prf);
  }
  work.rows_at_start = prf.nseq;
  work.longest = longest_sequence_db_chain(db);
  int status = 0;
  if (settings.write_scores) status = file_openf(work.scores, settings.score_file, "w");
  if (status == 0 && settings.write_report) status = file_openf(work.report, settings.report_file, "w");
  // Without statistics the first iteration already takes in every chain, so asking for more is
  // refused. The status is set rather than returned, because files opened above still have to be
  // closed at the end.
  if (status == 0 && !settings.statistics && prf.n_prof_iterations > 1) {
    wrtmsg(666, kBuild);
    status = 1;
  }
  if (status == 0) {
    work.raw.assign(static_cast<size_t>(db.nchn), 0.0f);
    work.lengths.resize(static_cast<size_t>(db.nchn));
    for (int i = 1; i <= db.nchn; ++i) work.lengths[static_cast<size_t>(i - 1)] = db.nseqdb(i);
    // Room for the longest chain up front, so fetching chains does not reallocate the buffer.
    work.codes.reserve(static_cast<size_t>(std::max(work.longest, 0)));
    work.columns = residue_columns(libs);
    work.w = get_sequence_db_window(&db);
    for (int t = 1; t <= prf.n_prof_iterations; ++t) {
      int added = 0;
      status = profile_iteration(work, t, added);
      if (status != 0 || added == 0) break;
    }
    // Reached after a failed iteration as well, so the window taken above is given back either
    // way.
    release_sequence_db_window(work.w, &db);
  }
  // The max keeps an earlier positive status when the file check itself returns 0.
  if (work.scores) status = std::max(status, check_errorsf(work.scores));
  if (work.report) status = std::max(status, check_errorsf(work.report));
  file_closef(work.scores, status);
  file_closef(work.report, status);
  return status;
}

int kvl_profile_build_f(profile &prf, sequence_db &db, const libraries &libs, const float gap_penalties[2],
                        float matrix_offset, std::string_view rr_file, int n_iterations,
                        profile_build_settings settings) {
  // The parameters go into the profile first, because build_profile reads the penalties, the
  // offset and the iteration count from there.
  prf.matrix_offset = matrix_offset;
  prf.n_prof_iterations = n_iterations;
  prf.gap_penalties_1d[0] = gap_penalties[0];
  prf.gap_penalties_1d[1] = gap_penalties[1];
  prf.rr_file.set(rtrim(rr_file));
  // settings was passed by value, so the caller's copy keeps its own file name.
  settings.rr_file = rr_file;
  return build_profile(db, prf, settings, libs);
}

}  // namespace kvl
