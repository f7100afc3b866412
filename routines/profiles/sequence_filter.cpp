/*
 * Groups the chains of a sequence database by identity and names one representative for each
 * group. Chains are taken in order: one not yet placed founds a group, and later unplaced chains
 * of similar length are aligned with it locally, on integer scores, and join when identical
 * enough. Candidates are compared with the founder alone, so the order of the database shapes the
 * groups, and two members may be less alike than the cutoff asks. Founders are read through one
 * window and candidates through the other; the groups are written after all chains are placed.
 */
#include "profiles/sequence_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "parameter_libraries/residue_matrices.h"
#include "profiles/ialn_traceback.h"
#include "profiles/sequence_db_read.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "seqfilter";
constexpr int32_t kMinusInfinity = kTraceStop;
// Trace codes hold run lengths below kTraceStop in magnitude.
constexpr int kMaxChainLength = 29999;

// Copies the residues of chain i into row (1..n as elements 0..n-1), as
// matrix types; `n` receives the length. Returns the status.
int fetch_row(int i, const sequence_db &db, sequence_db_window &w, int window_size, std::vector<int32_t> &row, int &n,
              const libraries &libs) {
  int status = 0;
  const int pos = get_sequence_db_chain(i, db, w, window_size, status);
  if (status != 0) return status;
  // The length is looked up by chain number, not by window position. The row is not resized here,
  // so it must already have room for n residues.
  n = db.nseqdb(i);
  // iseq counts residues over the whole database, while seq is indexed from the start of the
  // window. With iseq(1) = 1001 and iseq(pos) = 1251 the chain starts at element 251.
  const int64_t first = w.iseq(pos) - w.iseq(1) + 1;
  for (int j = 0; j < n; ++j) row[static_cast<size_t>(j)] = matrix_residue_type(w.seq(first + j), libs);
  return 0;
}

int fetch_code(int i, const sequence_db &db, sequence_db_window &w, std::string &code, int window_size = 1) {
  int status = 0;
  const int pos = get_sequence_db_chain(i, db, w, window_size, status);
  if (status == 0) code.assign(w.codep(pos).trimmed());
  return status;
}

// The member with the best resolution in (0, 100), the first one on ties.
int representative(const std::vector<int> &members, const sequence_db &db, sequence_db_window &w, int &status) {
  // The first member, which is the founder, stands when no member has a resolution in range.
  int best_member = members.front();
  float best = 100.0f;
  for (int m : members) {
    const int pos = get_sequence_db_chain(m, db, w, 1, status);
    if (status != 0) return 0;
    const float r = w.resol(pos);
    if (r > 0.0f && r < best) {
      best = r;
      best_member = m;
    }
  }
  return best_member;
}

int write_groups(const std::vector<std::vector<int>> &groups, const sequence_db &db, std::string_view group_file,
                 std::string_view representatives_file, sequence_db_window &w1, sequence_db_window &w2,
                 std::vector<std::vector<int>> *written) {
  FileHandle *grp = nullptr, *reps = nullptr;
  int status = file_openf(grp, group_file, "w");
  if (status != 0) return status;
  status = file_openf(reps, representatives_file, "w");
  if (status != 0) {
    // Closing gets a status of its own, so that the one returned is still that of the failed open.
    int ignored = 1;
    file_closef(grp, ignored);
    return status;
  }
  std::string code, rep_code;
  for (const std::vector<int> &members : groups) {
    const int rep = representative(members, db, w1, status);
    if (status != 0 || (status = fetch_code(rep, db, w1, rep_code)) != 0) break;
    // The members listed after the colon include the representative: for members A and B
    // represented by B the line is "B : A B".
    std::string line = rep_code + " :";
    for (int m : members) {
      if ((status = fetch_code(m, db, w2, code)) != 0) break;
      line += ' ';
      line += code;
    }
    // The break above leaves only the member loop; this one ends the writing before an incomplete
    // line goes out.
    if (status != 0) break;
    write_line(grp, line);
    write_line(reps, rep_code);
    if (written) {
      // Here the representative comes first and is not repeated: members 3, 7, 9 represented by 7
      // give 7, 3, 9.
      std::vector<int> group{rep};
      for (int m : members)
        if (m != rep) group.push_back(m);
      written->push_back(std::move(group));
    }
  }
  file_closef(grp, status);
  file_closef(reps, status);
  return status;
}

}  // namespace

// Maps a stored type to one the matrix covers. A type beyond the matrix goes through its standard
// residue, and whatever has none in 1..20, type 0 included, becomes the last matrix type. The
// result thus stays in 1..kMatrixTypes, which the unchecked matrix lookups of the alignment need.
int matrix_residue_type(int t, const libraries &libs) {
  if (t >= 1 && t <= kMatrixTypes) return t;
  const int s = t >= 1 && t <= libs.nrestyp ? libs.stdres(t) : 0;
  return s >= 1 && s <= 20 ? s : kMatrixTypes;
}

int round_half_away(double x) { return static_cast<int>(x >= 0.0 ? x + 0.5 : x - 0.5); }

// One limit serves both as a residue count and as a percentage of the shorter chain, and passing
// either is enough. With limit 30, lengths 100 and 125 pass by count (25), 200 and 250 by
// percentage (25%), while 100 and 130 fail both. An empty chain counts as length 1 in the
// division.
bool seqfilter_lengths_pass(int n1, int n2, int limit) {
  const int d = std::abs(n1 - n2);
  const int m = std::max(1, std::min(n1, n2));
  return d < limit || static_cast<float>(d) / static_cast<float>(m) < static_cast<float>(limit) / 100.0f;
}

// Local alignment with affine gaps, keeping two score columns but the whole trace. Residue types
// in a and b must lie in 1..nm, and the offset o is added to each matched pair. Returns 1, with
// score and npairs 0, when no cell scores above zero.
int swaln_seqseq(std::span<const int32_t> m, int nm, int o, int g1, int g2, std::span<const int32_t> a,
                 std::span<const int32_t> b, int n1, int n2, int &score, array_field<int32_t, 2> &ialn, int &npairs,
                 bool traceback, swaln_work &work) {
  npairs = 0;
  score = 0;
  const size_t rows = static_cast<size_t>(n1) + 1;
  work.h_prev.assign(rows, 0);
  work.h_cur.assign(rows, 0);
  work.f.assign(rows, kMinusInfinity);
  work.f_start.assign(rows, 0);
  // Refilled on each call, since row 0 and column 0 are not written below and must read as stops.
  work.trace.assign(rows * (static_cast<size_t>(n2) + 1), kTraceStop);
  int32_t *hp = work.h_prev.data(), *hc = work.h_cur.data();
  int32_t *const f = work.f.data(), *const f_start = work.f_start.data();
  int16_t *const t = work.trace.data();
  // A run of L gaps costs g1 + L * g2: with g1 = -500 and g2 = -50, one gap costs -550 and three
  // cost -650.
  const int32_t open = g1 + g2;
  int best = 0, best_j = 0, best_k = 0;
  for (int k = 1; k <= n2; ++k) {
    const int32_t *mcol = m.data() + static_cast<size_t>(b[static_cast<size_t>(k - 1)] - 1) * nm;
    int16_t *tcol = t + trace_index(n1, 0, k);
    const int16_t *tprev = t + trace_index(n1, 0, k - 1);
    int32_t e = kMinusInfinity;
    int e_start = 0;
    hc[0] = 0;
    for (int j = 1; j <= n1; ++j) {
      // Run along the first row (code +L).
      const int32_t e_open = tcol[j - 1] <= 0 ? hc[j - 1] + open : kMinusInfinity;
      // A positive code means the cell above already ends a run of this kind, which may only be
      // extended, not opened again.
      const int32_t e_ext = e + g2;
      int e_len;
      if (e_open >= e_ext) {
        e = e_open;
        e_start = j - 1;
        e_len = 1;
      } else {
        e = e_ext;
        e_len = j - e_start;
      }
      // Run along the second row (code -L).
      const int16_t left = tprev[j];
      // Negative codes are runs of this kind, except kTraceStop, from which a run may open. Unlike
      // e, f and f_start carry over from one column to the next, by row.
      const int32_t f_open = (left >= 0 || left == kTraceStop) ? hp[j] + open : kMinusInfinity;
      const int32_t f_ext = f[j] + g2;
      int f_len;
      if (f_open >= f_ext) {
        f[j] = f_open;
        f_start[j] = k - 1;
        f_len = 1;
      } else {
        f[j] = f_ext;
        f_len = k - f_start[j];
      }
      const int32_t d = hp[j - 1] + o + mcol[a[static_cast<size_t>(j - 1)] - 1];
      int32_t h;
      int code;
      // Ties go to the matched pair, then to the run along the second row.
      if (d >= std::max(e, f[j])) {
        h = d;
        code = 0;
      } else if (e > f[j]) {
        h = e;
        code = e_len;
      } else {
        h = f[j];
        code = -f_len;
      }
      // A score that falls to zero or below ends the alignment here, so a later one can start
      // afresh.
      if (h <= 0) {
        h = 0;
        code = kTraceStop;
      }
      if (h > best) {
        best = h;
        best_j = j;
        best_k = k;
      }
      hc[j] = h;
      tcol[j] = static_cast<int16_t>(code);
    }
    std::swap(hp, hc);
  }
  score = best;
  if (best < 1) return 1;
  if (traceback) traceback_ialn(n1, n2, ialn, npairs, work.trace, best_j, best_k);
  return 0;
}

void ialn_identity(const array_field<int32_t, 2> &ialn, int npairs, std::span<const int32_t> a, int n1,
                   std::span<const int32_t> b, int n2, int &identical, int &aligned, float &percent) {
  identical = aligned = 0;
  for (int c = 1; c <= npairs; ++c) {
    const int i = ialn(c, 1), j = ialn(c, 2);
    if (i == 0 || j == 0) continue;
    ++aligned;
    if (a[static_cast<size_t>(i - 1)] == b[static_cast<size_t>(j - 1)]) ++identical;
  }
  // The percentage is taken over the whole shorter chain, not over the aligned pairs: 45
  // identities between chains of 100 and 150 residues give 45%, however short the alignment.
  const int shorter = std::min(n1, n2);
  percent = shorter > 0 ? 100.0f * static_cast<float>(identical) / static_cast<float>(shorter) : 0.0f;
}

int seqfilter(float g1, float g2, float offset, std::string_view matrix_file, int identity_cutoff, int length_limit,
              const sequence_db &db, std::string_view group_file, std::string_view representatives_file,
              sequence_db_window &w1, sequence_db_window &w2, int window_size, const libraries &libs,
              std::vector<std::vector<int>> *written) {
  std::vector<float> rr(static_cast<size_t>(kMatrixTypes) * kMatrixTypes);
  float kind = 0.0f;
  if (int status = rdrrwght(matrix_file, rr_matrix{rr.data(), kMatrixTypes}, kind, libs); status != 0) return status;
  std::vector<int32_t> m(rr.size());
  std::transform(rr.begin(), rr.end(), m.begin(), [](float x) { return round_half_away(x); });
  const int o = round_half_away(offset), ig1 = round_half_away(g1), ig2 = round_half_away(g2);

  const int nchn = db.nchn;
  const int maxlen = longest_sequence_db_chain(db);
  // Run lengths are stored as 16-bit trace codes, so longer chains are refused before any
  // alignment.
  if (maxlen > kMaxChainLength) {
    report_errorf(kRoutine, ValueError, "Chains longer than %d residues cannot be aligned (longest: %d)",
                  kMaxChainLength, maxlen);
    return 1;
  }
  std::vector<int32_t> seq1(static_cast<size_t>(std::max(maxlen, 1))), seq2(seq1.size());
  array_field<int32_t, 2> ialn;
  // An alignment has at most n1 + n2 columns, so twice the longest chain always suffices.
  ialn.resize({bounds{1, 2 * static_cast<int64_t>(std::max(maxlen, 1))}, bounds{1, 2}}, false, kRoutine, "ialn");
  swaln_work work;
  // Indexed by chain number from 1; 0 marks a chain not yet placed.
  std::vector<int> founder(static_cast<size_t>(nchn) + 1, 0);
  std::vector<std::vector<int>> groups;
  int placed = 0, failures = 0;
  std::string code1, code2;

  for (int i = 1; i <= nchn; ++i) {
    if (founder[static_cast<size_t>(i)] != 0) continue;
    const int ngroups = static_cast<int>(groups.size());
    if (ngroups % 100 == 0) logout_str(sformat("PROGRESS: GROUPS = %d NUM_CLUSTERED_SEQS = %d", ngroups, placed));
    // The founder heads its own group whatever the limits.
    groups.push_back({i});
    // The reference stays valid because groups does not grow until the next founder.
    std::vector<int> &members = groups.back();
    founder[static_cast<size_t>(i)] = i;
    ++placed;
    int n1 = 0;
    if (int status = fetch_row(i, db, w1, window_size, seq1, n1, libs); status != 0) return status;
    for (int j = i + 1; j <= nchn; ++j) {
      if (founder[static_cast<size_t>(j)] != 0) continue;
      // Tested on the stored lengths, before the candidate's residues are fetched.
      if (!seqfilter_lengths_pass(n1, db.nseqdb(j), length_limit)) continue;
      int n2 = 0;
      if (int status = fetch_row(j, db, w2, window_size, seq2, n2, libs); status != 0) return status;
      int score = 0, npairs = 0;
      float identity = 0.0f;
      if (swaln_seqseq(m, kMatrixTypes, o, ig1, ig2, seq1, seq2, n1, n2, score, ialn, npairs, true, work) != 0) {
        // Only the first 20 failures are reported. Identity stays 0 after a failure, so such a
        // chain joins only when the cutoff is 0 or less.
        if (++failures <= 20) {
          int status = fetch_code(i, db, w1, code1, window_size);
          if (status == 0) status = fetch_code(j, db, w2, code2, window_size);
          if (status != 0) return status;
          wrtmsg(406, kRoutine, {.R = {offset}, .S = {code1, code2}});
        }
      } else {
        int identical = 0, aligned = 0;
        ialn_identity(ialn, npairs, seq1, n1, seq2, n2, identical, aligned, identity);
      }
      if (identity >= static_cast<float>(identity_cutoff)) {
        members.push_back(j);
        founder[static_cast<size_t>(j)] = i;
        ++placed;
      }
    }
  }
  ialn.release();
  // Cleared only now, so an earlier return leaves the caller's groups as they were.
  if (written) written->clear();
  return write_groups(groups, db, group_file, representatives_file, w1, w2, written);
}

}  // namespace kvl
