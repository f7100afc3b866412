/*
 * Aligns two blocks of entries in one alignment, entries 1..align_block against the rest, by
 * dynamic programming. alnseq drives the work: it compacts each block, scores position pairs from
 * residue types, profiles or a file, runs an aligner, and spreads both blocks over the resulting
 * gap map. The residue-index array ialn is the shared state, with 0 for a gap; codes and the
 * inverse index are rebuilt from it at the end. Positions, entries and residue types count from 1,
 * and matrices are stored column by column. A saved copy of ialn is put back when a step fails
 * after compaction.
 */
#include "align_methods/block_alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "align_methods/linear_gap_dp.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/token_lines.h"

namespace kvl {

// Indexed by residue type minus 1. block_profile divides by these values, so none may be zero.
const std::array<float, 20> kBackgroundFrequencies = {
    0.07933f, 0.01695f, 0.05722f, 0.06391f, 0.03945f, 0.07415f, 0.02224f, 0.05494f, 0.06089f, 0.08735f,
    0.02146f, 0.04426f, 0.04655f, 0.03841f, 0.04869f, 0.06402f, 0.05877f, 0.07061f, 0.01453f, 0.03624f};

// Drops the positions where none of the entries first..first+n-1 has a residue and returns how
// many remain. With residues only at positions 1 and 3 of 4, row 3 moves to row 2 and the result
// is 2. If new_position is given, it gets the new row of each kept position; the elements of
// dropped positions are left as they were, so the caller must preset them.
int compact_block(array_field<int32_t, 2> &ialn, int first, int n, int maxaln, int naln, std::span<int> new_position) {
  int kept = 0;
  for (int p = 1; p <= naln; ++p) {
    bool any = false;
    for (int e = first; e < first + n && !any; ++e) any = ialn(p, e) > 0;
    if (!any) continue;
    ++kept;
    // Moving rows in place loses nothing, because kept never exceeds p: a row is overwritten only
    // after it has been moved or dropped.
    if (kept != p)
      for (int e = first; e < first + n; ++e) ialn(kept, e) = ialn(p, e);
    if (!new_position.empty()) new_position[p - 1] = kept;
  }
  // Clears up to maxaln, not just naln, so no old residue index stays behind the shortened block.
  for (int p = kept + 1; p <= maxaln; ++p)
    for (int e = first; e < first + n; ++e) ialn(p, e) = 0;
  return kept;
}

namespace {

// Rows of one column spread over naln rows: a gap row where the map holds 0.
template <class T, class Column>
int spread_column(std::span<const int> map, int naln, int length, T gap, std::vector<T> &buffer, Column column) {
  // Map entries are only tested for zero; their values do not pick the row, rows are taken in
  // order. Map {1, 0, 2} with length 2 gives column(1), gap, column(2).
  buffer.assign(static_cast<size_t>(naln), gap);
  int next = 1;
  for (int k = 1; k <= naln; ++k)
    if (map[k - 1] != 0) buffer[k - 1] = next <= length ? column(next++) : gap;
  return next - 1;
}

}  // namespace

// Opens gaps in a compacted block so that it fills naln positions. The map must have exactly
// length non-zero entries: length 3 and naln 5 need two zeros, otherwise message 247 is given and
// nothing is changed. On success length becomes naln.
int disperse(std::span<const int> map, array_field<int32_t, 2> &ialn, int first, int n, int naln, int &length) {
  const int gaps = static_cast<int>(std::count(map.begin(), map.begin() + naln, 0));
  if (length + gaps != naln) {
    wrtmsg(247, "disperse", {.I = {naln}});
    return 1;
  }
  // The spread goes through a buffer because writing straight into ialn would overwrite rows that
  // are still to be read further down.
  std::vector<int32_t> buffer;
  for (int e = first; e < first + n; ++e) {
    spread_column(map, naln, length, 0, buffer, [&](int r) { return ialn(r, e); });
    for (int k = 1; k <= naln; ++k) ialn(k, e) = buffer[k - 1];
  }
  length = naln;
  return 0;
}

// Does for a float array what disperse does for ialn, with the same length rule. Gap rows get -1,
// which tells them apart from a stored 0, and the whole second dimension is treated, whatever its
// lower bound.
int disperse2(std::span<const int> map, array_field<float, 2> &values, int naln, int &length) {
  const int gaps = static_cast<int>(std::count(map.begin(), map.begin() + naln, 0));
  if (length + gaps != naln) {
    wrtmsg(247, "disperse2", {.I = {naln}});
    return 1;
  }
  std::vector<float> buffer;
  for (int64_t c = values.lbound(2); c <= values.ubound(2); ++c) {
    spread_column(map, naln, length, -1.0f, buffer, [&](int r) { return values(r, c); });
    for (int k = 1; k <= naln; ++k) values(k, c) = buffer[k - 1];
  }
  length = naln;
  return 0;
}

// Rebuilds the one-letter codes and the residue-to-position index from ialn, so it must run after
// ialn and naln are final. Positions past naln are not touched; alnseq fills those itself.
void ialn_to_aln(alignment &aln, const libraries &libs) {
  const char gap = code_from_restyp(libs, libs.igaptyp);
  for (int e = 1; e <= aln.nseq; ++e) {
    const sequence &s = aln.seq(e);
    for (int p = 1; p <= aln.naln; ++p) {
      const int r = aln.ialn(p, e);
      if (r < 1) {
        aln.caln(p, e).c[0] = gap;
      } else {
        aln.invaln(r, e) = p;
        aln.caln(p, e).c[0] = code_from_restyp(libs, s.irestyp(r));
      }
    }
  }
}

// Refuses a request for suboptimal alignments with a zero offset; with n_subopt at 0 or below the
// offset does not matter.
int chk_subopt(int n_subopt, float subopt_offset, std::string_view routine) {
  if (n_subopt > 0 && subopt_offset == 0.0f) {
    wrtmsg(308, routine);
    return 1;
  }
  return 0;
}

// Reads a line with the two dimensions, then one line per row, into the column-wise array m with
// ld cells per column: cell (2, 3) with ld 10 goes to index 1 + 2 * 10 = 21. l1 and l2 are set
// only on success, but m may already hold some rows after a failure.
int read_pp_matrix(std::string_view path, int &l1, int &l2, float *m, int ld, int capacity) {
  FileHandle *fh = nullptr;
  int status = file_openf(fh, path, "r");
  if (status != 0) return status;
  std::string line;
  int dims[2] = {0, 0};
  status = dstr_readintsline(fh, line, dims);
  if (status == 0) {
    // Both dimensions are checked before anything is sized or stored by them, since capacity is
    // the limit of m in either direction.
    for (int d : dims)
      if (d < 0 || d > capacity) {
        wrtmsg(223, "read_pp_matrix", {.I = {d, capacity}, .S = {"MAXALN"}});
        status = 1;
        break;
      }
  }
  std::vector<float> row(status == 0 ? static_cast<size_t>(dims[1]) : 0);
  for (int i = 1; status == 0 && i <= dims[0]; ++i) {
    status = dstr_readfloatsline(fh, line, row);
    for (int j = 1; status == 0 && j <= dims[1]; ++j) m[(i - 1) + static_cast<int64_t>(j - 1) * ld] = row[j - 1];
  }
  if (status == 0) {
    l1 = dims[0];
    l2 = dims[1];
  }
  file_closef(fh, status);
  return status;
}

// Writes the layout read_pp_matrix expects. Values keep two decimals, so a matrix read back is
// rounded: 0.126 returns as 0.13.
int write_pp_matrix(std::string_view path, int l1, int l2, const float *m, int ld) {
  FileHandle *fh = nullptr;
  int status = file_openf(fh, path, "w");
  if (status != 0) return status;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6d%6d", l1, l2);
  write_line(fh, buf);
  std::string line;
  for (int i = 1; i <= l1; ++i) {
    line.clear();
    for (int j = 1; j <= l2; ++j) {
      std::snprintf(buf, sizeof buf, "%8.2f", m[(i - 1) + static_cast<int64_t>(j - 1) * ld]);
      line += buf;
    }
    write_line(fh, line);
  }
  status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

// Gives a gap, and any type above gap_type, the value gap_type. This keeps the result usable as an
// rr index as long as gap_type is at most kRrTypes, which alnseq checks. There is no lower limit
// here; callers that need one test for it.
int position_type(const alignment &aln, int e, int p, int gap_type) {
  const int r = aln.ialn(p, e);
  if (r < 1) return gap_type;
  return std::min(aln.seq(e).irestyp(r), gap_type);
}

namespace {
inline float rr_at(const float *rr, int a, int b) { return rr[(a - 1) + (b - 1) * kRrTypes]; }
}  // namespace

// Sums the weighted scores of the pairs between the blocks and divides by the number of pairs: 2
// entries against 3 gives 6. With unit weights this is the plain mean. Gaps take part as type
// gap_type.
float score_blocks(const alignment &aln, int align_block, std::span<const float> weights, const float *rr, int i, int j,
                   int gap_type) {
  float sum = 0.0f;
  for (int a = 1; a <= align_block; ++a) {
    const int ta = position_type(aln, a, i, gap_type);
    for (int b = align_block + 1; b <= aln.nseq; ++b)
      sum += weights[a - 1] * weights[b - 1] * rr_at(rr, ta, position_type(aln, b, j, gap_type));
  }
  return sum / static_cast<float>(align_block * (aln.nseq - align_block));
}

// Pairs entry k with entry align_block + k, so both blocks need the same number of entries; alnseq
// refuses unequal ones before calling this.
float score_paired_seqs(const alignment &aln, int align_block, const float *rr, int i, int j, int gap_type) {
  float sum = 0.0f;
  for (int k = 1; k <= align_block; ++k)
    sum += rr_at(rr, position_type(aln, k, i, gap_type), position_type(aln, align_block + k, j, gap_type));
  return sum / static_cast<float>(align_block);
}

// Looks at the last entry of each block only; other entries influence the result solely through
// the positions they keep in compaction.
float score_res_pair(const alignment &aln, int align_block, const float *rr, int i, int j, int gap_type) {
  return rr_at(rr, position_type(aln, align_block, i, gap_type), position_type(aln, aln.nseq, j, gap_type));
}

namespace {
// Squaring drops the sign, so opposite vectors score 1 like equal ones. For (1, 1) and (1, 0): ab
// 1, aa 2, bb 1, result 0.5. A zero vector gives 0 instead of a division by zero.
float squared_cosine(const float *a, const float *b, int64_t stride, int n) {
  float ab = 0.0f, aa = 0.0f, bb = 0.0f;
  for (int t = 0; t < n; ++t) {
    const float x = a[t * stride], y = b[t * stride];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  const float d = aa * bb;
  return d > 0.0f ? ab * ab / d : 0.0f;
}
}  // namespace

// The stride lets a and b be rows of column-wise profiles, whose neighbouring types lie a whole
// column apart.
float prf20_sqcos(const float *a, const float *b, int64_t stride) { return squared_cosine(a, b, stride, 20); }

float mat20_sqcos(std::span<const float, 400> a, std::span<const float, 400> b) {
  return squared_cosine(a.data(), b.data(), 1, 400);
}

// Correlation after removing each profile's mean. Unlike the squared cosine it keeps the sign; a
// profile without variation gives 0.
float prf20_corr(std::span<const float, 20> a, std::span<const float, 20> b) {
  float ma = 0.0f, mb = 0.0f;
  for (int t = 0; t < 20; ++t) {
    ma += a[t];
    mb += b[t];
  }
  ma /= 20.0f;
  mb /= 20.0f;
  float ab = 0.0f, aa = 0.0f, bb = 0.0f;
  for (int t = 0; t < 20; ++t) {
    ab += (a[t] - ma) * (b[t] - mb);
    aa += (a[t] - ma) * (a[t] - ma);
    bb += (b[t] - mb) * (b[t] - mb);
  }
  const float d = std::sqrt(aa * bb);
  return d > 0.0f ? ab / d : 0.0f;
}

// Position-based weights: at each position a residue type shares 1/distinct equally among the
// entries that have it. For types A, A, C the shares are 1/(2*2) = 0.25, 0.25 and 1/(1*2) = 0.5,
// so unusual sequences weigh more. Shares are averaged over the entry's counted positions and
// scaled to sum to 1 within each block. Gaps and types above 20 do not count.
std::vector<float> seq_weights(const alignment &aln, int align_block, int l1, int l2, int gap_type) {
  std::vector<float> w(static_cast<size_t>(aln.nseq), 0.0f);
  std::vector<int> counted(static_cast<size_t>(aln.nseq), 0);
  const int blocks[2][3] = {{1, align_block, l1}, {align_block + 1, aln.nseq, l2}};
  for (const auto &blk : blocks) {
    const int a = blk[0], b = blk[1], n = blk[2];
    for (int p = 1; p <= n; ++p) {
      int count[21] = {};
      int distinct = 0;
      for (int e = a; e <= b; ++e) {
        const int t = position_type(aln, e, p, gap_type);
        // The increment sits behind the range test, which keeps count[t] inside its 21 elements;
        // distinct grows only when a type is first met.
        if (t >= 1 && t <= 20 && count[t]++ == 0) ++distinct;
      }
      for (int e = a; e <= b; ++e) {
        const int t = position_type(aln, e, p, gap_type);
        if (t < 1 || t > 20) continue;
        w[e - 1] += 1.0f / static_cast<float>(count[t] * distinct);
        counted[e - 1] += 1;
      }
    }
    float sum = 0.0f;
    for (int e = a; e <= b; ++e) {
      // An entry without a counted residue is divided by 1 and keeps weight 0.
      w[e - 1] /= static_cast<float>(std::max(counted[e - 1], 1));
      sum += w[e - 1];
    }
    // The lower limit on the sum leaves a block without counted residues at weight 0 instead of
    // dividing by zero.
    for (int e = a; e <= b; ++e) w[e - 1] /= std::max(sum, 1.0e-15f);
  }
  for (int e = 1; e <= aln.nseq; ++e) {
    std::string line = "alnseq_sw___> Sequence weights ";
    append_int(line, e, 6);
    line += ':';
    append_general(line, w[e - 1], 12, 4);
    logout_str(line + "\\n");
  }
  return w;
}

// Fills one row per position with the logarithms of the 20 type frequencies relative to the
// background. A position without residues of types 1..20 gives log(b / b) = 0 throughout, and
// prf20_sqcos then scores it 0 against anything. Rows have stride ld, which must be at least
// length.
void block_profile(const alignment &aln, int first, int last, int length, std::span<const float> weights,
                   float smoothing, int gap_type, float *profile, int64_t ld) {
  for (int p = 1; p <= length; ++p) {
    float f[21] = {};
    int n = 0;
    for (int e = first; e <= last; ++e) {
      const int t = position_type(aln, e, p, gap_type);
      if (t < 1 || t > 20) continue;
      f[t] += weights[e - 1];
      ++n;
    }
    const float m = (smoothing > 1.0e-10f && n > 0) ? 1.0f / (1.0f + static_cast<float>(n) / (20.0f * smoothing))
                                                    : 0.0f;  // no residue here: the background
    for (int t = 1; t <= 20; ++t) {
      const float b = kBackgroundFrequencies[t - 1];
      profile[(p - 1) + (t - 1) * ld] = std::log((m * f[t] + (1.0f - m) * b) / b);
    }
  }
}

namespace {

// The numbers follow the order of the words in the ALIGN_WHAT option string, because alnseq casts
// the option's index to this type; change both together.
enum class block_mode { block = 1, alignment = 2, last = 3, profile = 4 };

// The entries' residue-index columns, saved to restore the alignment after a
// failure.
struct saved_alignment {
  // Must be taken before compact_block changes ialn. Keeps the row count of that moment, since the
  // array may have grown by the time of a restore.
  explicit saved_alignment(const alignment &aln) : naln(aln.naln), rows(aln.ialn.extent(1)) {
    cells.assign(aln.ialn.begin(), aln.ialn.end());
  }
  // Cells are found with the old row count and rows added since become gaps: saved with 100 rows
  // and grown to 150, rows 101..150 are set to 0. Codes and the inverse index need no restoring,
  // as alnseq rewrites them only after its last failing step.
  void restore(alignment &aln) const {
    aln.naln = naln;
    for (int e = 1; e <= aln.nseq; ++e)
      for (int p = 1; p <= aln.ialn.ubound(1); ++p) aln.ialn(p, e) = p <= rows ? cells[(p - 1) + (e - 1) * rows] : 0;
  }
  int naln;
  int64_t rows;
  std::vector<int32_t> cells;
};

// Scores of the residue-type pairs of row entry e1 and column entry e2, for
// matrices whose cells depend on those types only: each pair's score is the
// cell of its first occurrence.
class type_pair_table {
 public:
  // False (and nothing set) when a type lies outside 1..gap_type.
  template <class Cell>
  bool fill(const alignment &aln, int e1, int e2, int l1, int l2, int gap_type, Cell cell) {
    nt_ = gap_type;
    rows_.resize(static_cast<size_t>(l1));
    cols_.resize(static_cast<size_t>(l2));
    // Zero means the type has not been met yet, which works because positions count from 1.
    std::vector<int> first_row(static_cast<size_t>(nt_), 0), first_col(first_row);
    for (int i = 1; i <= l1; ++i) {
      const int t = position_type(aln, e1, i, gap_type) - 1;
      // filled_ is still false at this point, so the caller falls back to the full matrix even
      // though rows_ may be partly written.
      if (t < 0) return false;
      rows_[i - 1] = t;
      if (first_row[t] == 0) first_row[t] = i;
    }
    for (int j = 1; j <= l2; ++j) {
      const int u = position_type(aln, e2, j, gap_type) - 1;
      if (u < 0) return false;
      cols_[j - 1] = u;
      if (first_col[u] == 0) first_col[u] = j;
    }
    // Type pairs that do not occur stay 0 and are never looked up, as rows_ and cols_ name only
    // types that were met. Two sequences of 300 positions and 21 types need at most 441 cell calls
    // instead of 90000.
    table_.assign(static_cast<size_t>(nt_) * nt_, 0.0f);
    for (int u = 0; u < nt_; ++u)
      for (int t = 0; t < nt_; ++t)
        if (first_row[t] > 0 && first_col[u] > 0) table_[t + u * nt_] = cell(first_row[t], first_col[u]);
    filled_ = true;
    return true;
  }
  bool filled() const { return filled_; }
  // The view points into this object's vectors, so the table must outlive it and must not be
  // filled again meanwhile.
  type_pair_scores view() const { return {table_.data(), nt_, rows_.data(), cols_.data()}; }

 private:
  bool filled_ = false;
  int nt_ = 0;
  std::vector<int> rows_, cols_;
  std::vector<float> table_;
};

// Segment ends of an entry but the last: the chain breaks.
std::vector<int> segment_breaks(const sequence &s) {
  // The last segment's end is the end of the sequence, not a break: three segments give two
  // entries, one segment gives none.
  std::vector<int> ends;
  for (int k = 1; k < s.nseg; ++k) ends.push_back(s.iress2(k));
  return ends;
}

}  // namespace

// Compacts, scores, aligns and spreads, in that order. On success idisp holds the gap map, score
// the alignment score and aln.naln the new length. Failures before compaction return directly
// because aln is still unchanged; later ones must go through fail().
int alnseq(const alnseq_args &args, dp_map &idisp, float &score, alignment &aln, const libraries &libs) {
  static constexpr std::string_view kRoutine = "alnseq";
  // This is only a message; the alignment goes ahead with the values given.
  if (args.off_diagonal <= args.overhang) wrtmsg(248, kRoutine, {.I = {args.off_diagonal, args.overhang}});
  const int gap_type = libs.igaptyp;
  // rr has kRrTypes rows and columns, and position_type returns values up to gap_type, so a larger
  // gap type would index outside it.
  if (gap_type < 1 || gap_type > kRrTypes) {
    wrtmsg(223, kRoutine, {.I = {gap_type, kRrTypes}, .S = {"NRTYP2"}});
    return 1;
  }
  std::vector<float> rr(kRrTypes * kRrTypes, 0.0f);
  float sign = 0.0f;
  if (int status = rdrrwght(args.rr_file, rr_matrix{rr.data(), kRrTypes}, sign, libs); status != 0) return status;
  const int nb = args.align_block;
  if (nb < 1 || nb >= aln.nseq) {
    wrtmsg(235, kRoutine, {.I = {nb, aln.nseq - nb}});
    return 1;
  }
  const int maxaln = aln.maxaln;
  const saved_alignment saved(aln);
  // Each block is compacted on its own, which discards the old pairing between the blocks; l1 and
  // l2 are their lengths without empty positions.
  int l1 = compact_block(aln.ialn, 1, nb, maxaln, aln.naln);
  int l2 = compact_block(aln.ialn, nb + 1, aln.nseq - nb, maxaln, aln.naln);
  auto fail = [&](int status) {
    saved.restore(aln);
    return status;
  };

  // The position-position matrix holds l1 x l2 cells, each written below
  // before it is read; one read from a file may hold up to maxaln x maxaln.
  // When a pair's score depends on the residue types of one row entry and
  // one column entry only, the aligner reads a table of the types' scores
  // instead (each computed as its cell would be), unless the matrix is
  // written out.
  const int64_t ld = args.pp_matrix_from_file ? maxaln : std::max(l1, 1);
  // resize leaves new cells without a value, so a mode that calls matrix() must write its l1 x l2
  // cells before anything is added or read.
  std::vector<float, uninitialised_allocator<float>> pp;
  type_pair_table types;
  // Values from extra and gapdst belong to positions, not to residue types, so either one rules
  // out the type table.
  const bool by_types = !args.pp_matrix_from_file && !args.pp_matrix_to_file && !args.gapdst && !args.extra;
  // Called only where a full matrix is needed; when the type table is used, pp stays empty.
  auto matrix = [&] {
    if (args.pp_matrix_from_file)
      pp.assign(static_cast<size_t>(maxaln) * maxaln, 0.0f);
    else
      pp.resize(static_cast<size_t>(l1) * l2);
  };
  auto pp_at = [&](int i, int j) -> float & { return pp[(i - 1) + static_cast<int64_t>(j - 1) * ld]; };
  // extra has maxaln cells per column whatever ld is, so the two arrays need separate index
  // formulas.
  auto add_extra = [&] {
    if (args.extra)
      for (int j = 1; j <= l2; ++j)
        for (int i = 1; i <= l1; ++i) pp_at(i, j) += args.extra[(i - 1) + static_cast<int64_t>(j - 1) * maxaln];
  };
  block_mode mode = block_mode::block;
  std::vector<int> row_breaks, col_breaks;
  optvar var;
  if (args.pp_matrix_from_file) {
    matrix();
    if (read_optvar("SIMILAR DISTANCE", args.weights_type, var, "WEIGHTS_TYPE", false, false) != 0) return fail(1);
    // Replaces the sign that came with the rr matrix, because these scores come from the file: -1
    // for SIMILAR, 1 for DISTANCE.
    sign = optvar_index(var) == 1 ? -1.0f : 1.0f;
    wrtmsg(655, kRoutine);
    int f1 = 0, f2 = 0;
    if (read_pp_matrix(args.pp_matrix_input, f1, f2, pp.data(), maxaln, maxaln) != 0) return fail(1);
    // The file must match the compacted lengths, not the old naln, as positions empty throughout a
    // block no longer exist here.
    if (f1 != l1 || f2 != l2) {
      wrtmsg(235, kRoutine, {.I = {f1, f2}});
      return fail(1);
    }
    add_extra();
  } else {
    if (read_optvar("BLOCK ALIGNMENT LAST PROFILE", args.align_what, var, "ALIGN_WHAT", false, false) != 0)
      return fail(1);
    mode = static_cast<block_mode>(optvar_index(var));
    // True where one row entry and one column entry decide the score: two entries in all, or LAST
    // with blocks of any size.
    const bool pair_only = by_types && ((mode == block_mode::block && aln.nseq == 2) || mode == block_mode::last ||
                                        (mode == block_mode::alignment && nb == 1 && aln.nseq == 2));
    switch (mode) {
      case block_mode::block: {
        std::vector<float> w(static_cast<size_t>(aln.nseq), 1.0f);
        if (args.sequence_weighting) w = seq_weights(aln, nb, l1, l2, gap_type);
        // Breaks are positions within a single sequence, so they are passed on only when the first
        // block is one entry; otherwise both lists stay empty.
        if (nb == 1) {
          row_breaks = segment_breaks(aln.seq(1));
          col_breaks = segment_breaks(aln.seq(2));
        }
        auto cell = [&](int i, int j) { return score_blocks(aln, nb, w, rr.data(), i, j, gap_type); };
        // When fill meets a type below 1 it returns false, and the same cell function then fills
        // the full matrix.
        if (!pair_only || !types.fill(aln, 1, 2, l1, l2, gap_type, cell)) {
          matrix();
          for (int j = 1; j <= l2; ++j)
            for (int i = 1; i <= l1; ++i) pp_at(i, j) = cell(i, j);
        }
        add_extra();
        break;
      }
      case block_mode::alignment: {
        if (nb != aln.nseq - nb) {
          wrtmsg(235, kRoutine, {.I = {nb, aln.nseq - nb}});
          return fail(1);
        }
        auto cell = [&](int i, int j) { return score_paired_seqs(aln, nb, rr.data(), i, j, gap_type); };
        if (!pair_only || !types.fill(aln, 1, 2, l1, l2, gap_type, cell)) {
          matrix();
          for (int j = 1; j <= l2; ++j)
            for (int i = 1; i <= l1; ++i) pp_at(i, j) = cell(i, j);
        }
        break;
      }
      case block_mode::last: {
        auto cell = [&](int i, int j) { return score_res_pair(aln, nb, rr.data(), i, j, gap_type); };
        if (!pair_only || !types.fill(aln, nb, aln.nseq, l1, l2, gap_type, cell)) {
          matrix();
          for (int j = 1; j <= l2; ++j)
            for (int i = 1; i <= l1; ++i) pp_at(i, j) = cell(i, j);
        }
        break;
      }
      case block_mode::profile: {
        matrix();
        std::vector<float> w(static_cast<size_t>(aln.nseq), 1.0f);
        if (args.sequence_weighting) w = seq_weights(aln, nb, l1, l2, gap_type);
        // Both profiles have maxaln rows, so row i starts at element i - 1 and its next type lies
        // maxaln further on, the stride given to prf20_sqcos.
        std::vector<float> prof1(static_cast<size_t>(maxaln) * kRrTypes), prof2(prof1.size());
        block_profile(aln, 1, nb, l1, w, args.profile_smoothing_weight, gap_type, prof1.data(), maxaln);
        block_profile(aln, nb + 1, aln.nseq, l2, w, args.profile_smoothing_weight, gap_type, prof2.data(), maxaln);
        for (int j = 1; j <= l2; ++j)
          for (int i = 1; i <= l1; ++i) pp_at(i, j) = prf20_sqcos(&prof1[i - 1], &prof2[j - 1], maxaln);
        add_extra();
        break;
      }
    }
  }
  // pp is filled whenever this runs, because by_types is false if the matrix is to be written.
  if (args.pp_matrix_to_file && write_pp_matrix(args.pp_matrix_output, l1, l2, pp.data(), ld) != 0) return fail(1);

  dp_options opt;
  opt.opening = args.gap_opening;
  opt.extension = args.gap_extension;
  opt.off_diagonal = args.off_diagonal;
  opt.sign = sign;
  opt.overhang = args.overhang;
  opt.local = args.local_alignment;
  opt.matrix_offset = args.matrix_offset;
  opt.n_subopt = args.n_subopt;
  opt.subopt_offset = args.subopt_offset;
  opt.row_breaks = row_breaks;
  opt.col_breaks = col_breaks;
  opt.break_bonus = args.break_break_bonus;
  const score_view s{pp.data(), ld};
  int length = 0;
  // A gap matrix selects the variable-gap aligner; its bounds 0..maxaln+1 make maxaln + 2 cells
  // per column. Otherwise the linear-gap aligner reads the type table if it was filled, or else
  // pp.
  const int status = args.gapdst
                         ? align_vargp(s, l1, l2, opt, args.gap_diagonal, gap_matrix_view{args.gapdst, maxaln + 2},
                                       args.max_gap_length, score, idisp, 1, 2, length)
                     : types.filled() ? align_lingp(types.view(), l1, l2, opt, score, idisp, 1, 2, length)
                                      : align_lingp(s, l1, l2, opt, score, idisp, 1, 2, length);
  if (status != 0) return fail(1);
  aln.naln = length;
  // An alignment with gaps can be longer than either block, up to l1 + l2, so room is made before
  // disperse writes rows up to length.
  if (aln.naln > aln.maxaln) amaxalignment(aln);
  if (mode == block_mode::alignment) return 0;

  std::vector<int> col1(static_cast<size_t>(length)), col2(col1.size());
  for (int k = 1; k <= length; ++k) {
    col1[k - 1] = idisp(k, 1);
    col2[k - 1] = idisp(k, 2);
  }
  // Each map column must have as many non-zero entries as its block has positions. If the second
  // call fails the first block is already spread, and fail() undoes that too.
  if (disperse(col1, aln.ialn, 1, nb, length, l1) != 0 ||
      disperse(col2, aln.ialn, nb + 1, aln.nseq - nb, length, l2) != 0)
    return fail(1);
  ialn_to_aln(aln, libs);
  // Positions the alignment lost by compaction hold gaps again.
  const char gap = code_from_restyp(libs, libs.igaptyp);
  for (int e = 1; e <= aln.nseq; ++e)
    for (int p = aln.naln + 1; p <= aln.maxaln; ++p) aln.caln(p, e).c[0] = gap;
  return 0;
}

}  // namespace kvl
