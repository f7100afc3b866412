/*
 * Merges groups of alignment entries pair by pair, and can first work out the merge order from
 * pairwise alignments of all entries. Each alignment goes the same way: compact the groups,
 * compute gap features, refresh the views in the settings, build the dissimilarity matrix, and run
 * the group dynamic programming, whose map says where gaps go. Merging then spreads both groups
 * over the new length and joins their member lists, while the tree stage turns the score into a
 * distance for clustering. The alignment and the work matrices are shared and changed in place, so
 * the order of these steps matters.
 */
#include "trealn/group_alignment.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "align_methods/align2d.h"
#include "align_methods/block_alignment.h"
#include "align_methods/code_matrix.h"
#include "align_methods/dendrogram.h"
#include "align_methods/group_dp.h"
#include "align_methods/structure/structure_fit.h"
#include "clustering/wpgma.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/superposition.h"
#include "runtime/text.h"
#include "trealn/score_report.h"

namespace kvl {

namespace {

constexpr int kMaxBreaks = 9;

// Segment ends of an entry but the last, at most nine.
std::vector<int> segment_breaks(const alignment &aln, int e) {
  std::vector<int> b;
  const sequence &s = aln.seq(e);
  // The end of the last segment is the chain end and no break: three segments give iress2(1) and
  // iress2(2).
  for (int k = 1; k < s.nseg && static_cast<int>(b.size()) < kMaxBreaks; ++k) b.push_back(s.iress2(k));
  return b;
}

std::vector<int> map_column(const dp_map &idisp, int c, int n) {
  std::vector<int> col(static_cast<size_t>(std::max(n, 0)));
  // Map positions count from 1 and the vector from 0, so position k lands at k - 1. A gap keeps
  // its 0.
  for (int k = 1; k <= n; ++k) col[static_cast<size_t>(k - 1)] = idisp(k, c);
  return col;
}

// The gap views and growth of the structure feature follow the arrays.
void refresh_views(group_align_settings &s, trealn_matrices &m, alignment &aln) {
  // Must run again before each alignment: growing can replace the gapdst storage this view points
  // to, and naln changes with each merge.
  structure_feature_settings &st = s.features.structure;
  st.gap_record = s.gap_record;
  st.gapdst = gap_matrix_view{m.gapdst.data(), m.gapdst.extent(1)};
  // The callback holds references to m and aln, so these settings must not be used for an
  // alignment after either object is gone.
  st.grow = [&m, &aln](int length) { m.grow(aln, length); };
  st.ialn_ini = m.ialn_ini.allocated() ? &m.ialn_ini : nullptr;
  s.features.length = aln.naln;
}

// Aligns the compacted groups on the dissimilarity matrix.
int align_pair(alignment &aln, std::span<const int> ga, std::span<const int> gb, const group_align_settings &s,
               const dp_options &opt, trealn_matrices &m, const libraries &libs, int &l1, int &l2, float &score,
               int &length) {
  // The matrix comes first because it also compacts the groups and returns l1 and l2, the row and
  // column counts the dynamic programming needs.
  if (int status = rr_distance_matrix(s.features, m.rrdist, aln, ga, gb, l1, l2, m.fix_offsets_array, libs);
      status != 0)
    return status;
  if (int status = align_groups_dp(s.gap_record, score_view{m.rrdist.data(), m.rrdist.extent(1)}, l1, l2, opt,
                                   gap_matrix_view{m.gapdst.data(), m.gapdst.extent(1)}, s.max_gap_length, score,
                                   m.idisp, length);
      status != 0)
    return status;
  // Inserted gaps can make the result longer than maxaln, and the caller is about to spread the
  // groups over that length.
  m.grow(aln, length);
  return 0;
}

}  // namespace

void trealn_matrices::grow(alignment &aln, int length) {
  if (length > aln.maxaln) {
    aln.maxaln = length;
    amaxalignment(aln);
  }
  // The extent of rrdist stands for all four arrays, which are allocated together. Comparing with
  // maxaln rather than `length` also catches a maxaln that was raised elsewhere.
  if (rrdist.extent(1) < aln.maxaln || !rrdist.allocated()) trealn_alloc(aln, fix_offsets_array, rrdist, gapdst, idisp);
}

// Walks the new positions from the front, so each insertion sees the earlier ones already in
// place. With map {1, 0, 2}, length 2 and d = 3, position 2 has no source: old row 2 moves to row
// 3, row 2 becomes 0, and the length reaches 3.
int disperse3(std::span<const int> map, int d, array_field<int32_t, 2> &ialn, int &length, int ld,
              std::span<const int> members, array_field<float, 2> *table, int columns) {
  if (static_cast<int>(map.size()) < d) {  // a map shorter than its length cannot be spread
    wrtmsg(247, "disperse3", {.I = {length, d}});
    return 1;
  }
  int e = length;
  const int ldt = table ? static_cast<int>(table->extent(1)) : 0;
  for (int h = 1; h <= d; ++h) {
    if (map[static_cast<size_t>(h - 1)] != 0) continue;
    for (int s : members) {
      // Moves from the end backwards so that no value is overwritten before it has been copied.
      // Starting at ld - 1 at most keeps p + 1 inside the column.
      for (int p = std::min(e, ld - 1); p >= h; --p) ialn(p + 1, s) = ialn(p, s);
      ialn(h, s) = 0;
    }
    for (int c = 1; c <= columns; ++c) {
      for (int r = std::min(d, ldt - 1); r >= h; --r) (*table)(r + 1, c) = (*table)(r, c);
      if (h <= ldt) (*table)(h, c) = -1.0f;
    }
    ++e;
  }
  length = e;
  // The old length plus the inserted rows must give d: length 2 with one zero in the map gives 3,
  // which fails for d = 4. The columns have already been shifted by then, so a caller must not go
  // on with them after an error.
  if (e != d) {
    wrtmsg(247, "disperse3", {.I = {e, d}});
    return 1;
  }
  return 0;
}

int trealn_gap_features(alignment &aln, int length, std::span<const int> members, std::span<const float, 9> record,
                        array_field<float, 2> &gapdst) {
  // A zero first value means no variable gaps; gapdst is then left untouched and may hold older
  // values.
  if (record[0] == 0.0f) return 0;
  mkgapfeat(aln, length, members);
  std::array<float, 9> g{};
  // Record values 1 to 8 become weights 0 to 7, as value 0 is the gap function tested above.
  std::copy(record.begin() + 1, record.end(), g.begin());
  g[8] = 0.0f;  // no position weights here
  return mkgapdst(gap_weights_2d(g), length, members, gapdst, aln);
}

int trealn_align_groups(alignment &aln, std::span<const std::array<int, 2>> pairs, trealn_groups &groups,
                        group_align_settings &s, trealn_matrices &m, const libraries &libs, float &score, int &length) {
  length = aln.naln;
  for (size_t k = 0; k < pairs.size(); ++k) {
    logout_str("\\nTREALN_____> adding the next group to the alignment; iteration " +
               format_int(static_cast<long long>(k + 1), 4));
    const int a = pairs[k][0], b = pairs[k][1];
    // Both are references into the shared group list, so a and b must differ: B's list is later
    // inserted into A's and cleared.
    std::vector<int> &ma = groups.members[static_cast<size_t>(a - 1)];
    const std::vector<int> &mb = groups.members[static_cast<size_t>(b - 1)];

    // The gap features describe A's own members over its compacted positions.
    int la = aln.naln;
    // la goes in as the alignment length and comes out as A's compacted length, which the gap
    // features then cover.
    compact_group_columns(aln.ialn, aln.maxaln, la, ma);
    if (int status = trealn_gap_features(aln, la, ma, s.gap_record, m.gapdst); status != 0) return status;

    refresh_views(s, m, aln);
    std::vector<int> breaks1, breaks2;
    // A copy for each merge, so that the breaks of one pair do not carry over to the next through
    // s.dp.
    dp_options opt = s.dp;
    // Segment breaks are used when both groups hold a single entry; otherwise both lists stay
    // empty.
    if (ma.size() == 1 && mb.size() == 1) {
      breaks1 = segment_breaks(aln, ma.front());
      breaks2 = segment_breaks(aln, mb.front());
    }
    opt.row_breaks = breaks1;
    opt.col_breaks = breaks2;
    int l1 = 0, l2 = 0, d = 0;
    if (int status = align_pair(aln, ma, mb, s, opt, m, libs, l1, l2, score, d); status != 0) return status;

    const std::vector<int> col1 = map_column(m.idisp, 1, d), col2 = map_column(m.idisp, 2, d);
    // The profile columns are spread along with A because the gap features were computed for A's
    // members; B has no table to keep in step.
    if (int status = disperse3(col1, d, aln.ialn, l1, aln.maxaln, ma, &aln.prof, 4); status != 0) return status;
    if (int status = disperse3(col2, d, aln.ialn, l2, aln.maxaln, mb, nullptr, 0); status != 0) return status;
    // The length never shrinks, because entries still waiting for their merge may reach up to the
    // old one: naln 120 and d 100 leave it at 120.
    aln.naln = std::max(d, aln.naln);

    if (s.output && word_in_list(s.output->chosen, "ALIGNMENT")) {
      score_report_input in;
      in.length = d;
      in.scored = true;
      in.total_score = score;
      in.matrix = m.rrdist.data();
      in.ld = m.rrdist.extent(1);
      in.row_of = col1;
      in.column_of = col2;
      in.structures = s.structures;
      score_report(aln, ma, mb, in, libs);
    }
    // Joining waits until the report is done, since that needs the two groups apart. Clearing B
    // keeps each entry in one group, and later pairs reach these members through A.
    ma.insert(ma.end(), mb.begin(), mb.end());
    groups.members[static_cast<size_t>(b - 1)].clear();
    groups.length[static_cast<size_t>(a - 1)] = aln.naln;
    length = d;
  }
  // Runs once after the last merge, also when there are no pairs; a failed merge returns before
  // it.
  ialn_to_aln(aln, libs);
  return 0;
}

int tree_pairs(const alignment &aln, std::vector<float> &distpp, std::string_view dendrogram_output,
               std::vector<std::array<int, 2>> &pairs) {
  const int n = aln.nseq;
  // n entries need n - 1 merges, stored as two numbers each. At least one slot is kept so that a
  // single entry still gives valid arrays.
  std::vector<int> ipair2(2 * static_cast<size_t>(std::max(n - 1, 1)), 0);
  std::vector<float> xlev(static_cast<size_t>(std::max(n - 1, 1)), 0.0f), xsim(static_cast<size_t>(n), 0.0f);
  if (int status = cluster_wpgma(distpp.data(), n, n, ipair2, xlev, xsim, "trealn"); status != 0) return status;
  if (!field_blank(dendrogram_output))
    if (int status = prndnd_tr(rtrim(dendrogram_output), ipair2, xlev, aln); status != 0) return status;
  // Two entries have a single merge, so the tree is drawn in the log from three entries on.
  if (loglevel_on(LOG_OUTPUT) > 0 && n >= 3)
    if (int status = prndnd(ipair2, xlev, aln); status != 0) return status;
  pairs.clear();
  // Merge k sits at 2k and 2k + 1 and the order is kept, as a later merge can build on an earlier
  // one. Three entries give the pairs at 0, 1 and at 2, 3.
  for (int k = 0; k < n - 1; ++k)
    pairs.push_back({ipair2[2 * static_cast<size_t>(k)], ipair2[2 * static_cast<size_t>(k) + 1]});
  return 0;
}

int trealn_guide_tree(alignment &aln, const guide_tree_settings &t, group_align_settings &s, trealn_matrices &m,
                      const libraries &libs, std::vector<float> &distpp, std::vector<int32_t> &neqpos_pair,
                      std::vector<std::array<int, 2>> &pairs) {
  const int n = aln.nseq;
  const size_t nn = static_cast<size_t>(n);
  distpp.assign(nn * nn, 0.0f);
  neqpos_pair.assign(nn * nn, 0);
  const auto &w = s.features.weights;
  // Indices 1 to 4 are the features that need structures; fit atoms are looked up and entries
  // superposed when one of these weights is positive.
  const bool structural = w[1] > 0.0f || w[2] > 0.0f || w[3] > 0.0f || w[4] > 0.0f;
  std::vector<std::vector<int>> fit;
  if (structural)
    if (int status = find_fit_atoms(aln, n, t.fit_atoms, fit); status != 0) return status;

  // Works on a copy without normalisation, which would centre each pair's matrix on its own mean
  // and so make scores of different pairs hard to compare. The caller's setting stays for the
  // later merges.
  group_align_settings pair = s;
  pair.features.normalize_pp_scores = false;
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      int li = aln.naln, lj = aln.naln;
      const std::vector<int> gi{i}, gj{j};
      compact_group_columns(aln.ialn, aln.maxaln, li, gi);
      compact_group_columns(aln.ialn, aln.maxaln, lj, gj);
      if (int status = trealn_gap_features(aln, li, gi, pair.gap_record, m.gapdst); status != 0) return status;
      refresh_views(pair, m, aln);
      dp_options opt = s.dp;
      const int diff = std::abs(li - lj);
      // The allowed overhang grows with the length difference: lengths 120 and 90, a limit of 20
      // and a fraction of 0.5 give 15. A difference below the limit gives 0.
      opt.overhang = t.length_based_overhang && diff >= t.overhang_length_limit
                         ? static_cast<int>(static_cast<float>(diff) * t.overhang_length_fraction)
                         : 0;
      int l1 = 0, l2 = 0, length = 0;
      float score = 0.0f;
      if (int status = align_pair(aln, gi, gj, pair, opt, m, libs, l1, l2, score, length); status != 0) return status;
      // Dividing by the aligned length keeps long pairs from looking more distant just because
      // they are long; lengths 0 and 1 both divide by 1.
      const float dist = score / static_cast<float>(length < 2 ? 1 : length);
      // Both halves are filled, so the matrix given to the clustering is symmetric.
      distpp[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * nn] = dist;
      distpp[static_cast<size_t>(j - 1) + static_cast<size_t>(i - 1) * nn] = dist;
      if (!structural) continue;
      std::vector<int> pos1(static_cast<size_t>(length)), pos2(pos1.size());
      for (int k = 1; k <= length; ++k) {
        // The map holds compacted positions, and ialn turns them into residue numbers; a gap on
        // either side stays 0.
        const int r = m.idisp(k, 1), c = m.idisp(k, 2);
        pos1[static_cast<size_t>(k - 1)] = r > 0 ? aln.ialn(r, i) : 0;
        pos2[static_cast<size_t>(k - 1)] = c > 0 ? aln.ialn(c, j) : 0;
      }
      Fit2xyzResult f;
      coordinates &cj = aln.struc(j).cd;
      if (int status =
              fit2xyz(true, atoms_xyz(std::as_const(aln.struc(i).cd)), atoms_xyz(cj), fit[static_cast<size_t>(i - 1)],
                      fit[static_cast<size_t>(j - 1)], pos1, pos2, t.rms_cutoff, f);
          status != 0)
        return status;
      // Entry j's stored coordinates are passed to the fit to be moved, so they are marked as
      // changed. Later pairs start from the moved coordinates.
      coordinates_mark_dirty(cj);
      neqpos_pair[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * nn] = f.n_within;
    }

  // The distances are logged before the clustering, which overwrites them.
  if (loglevel_on(LOG_OUTPUT) > 0) {
    logout_str("\\nTREALN______> Matrix of pairwise protein distances for the initial tree:\\n");
    log_code_matrix_real(aln, distpp);
    logout_str("\\nTREALN____> Matrix of pairwise equivalences: \\n");
    log_code_matrix_int(aln, neqpos_pair);
    logout_str("\\n");
  }
  if (int status = tree_pairs(aln, distpp, t.dendrogram_output, pairs); status != 0) return status;
  // The pairwise overhang lived in the local copies; setting it to 0 here makes the following
  // merges run without one.
  s.dp.overhang = 0;
  return 0;
}

}  // namespace kvl
