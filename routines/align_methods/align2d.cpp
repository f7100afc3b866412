// The align2d command and its structure-dependent gap penalties.
#include "align_methods/align2d.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/alignment_ops.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/token_lines.h"
#include "structure_properties/secondary_structure.h"

namespace kvl {

namespace {

// Secondary-structure codes that mkgapfeat looks for in a structure's isstruc through
// in_ss_element.
constexpr int kStrand = 1;
constexpr int kHelix = 2;
constexpr float kNoDistance = 15.0f;  // CA distance where no template spans the gap

// The CA atom of every residue of each member's structure (empty for an
// entry without structure).
int block_ca_atoms(const alignment &aln, std::span<const int> members, std::vector<std::vector<int>> &ca) {
  // The lists are indexed by place in `members`, not by entry number, so mkgapdst can walk both
  // with one k.
  ca.assign(members.size(), {});
  for (size_t k = 0; k < members.size(); ++k) {
    const int s = members[k];
    const structure &st = aln.struc(s);
    if (!st.loaded) continue;
    const int nres = aln.seq(s).nres;
    std::vector<int> residues(static_cast<size_t>(std::max(nres, 0)));
    for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
    if (int status = fndatmi(st.cd, nres, residues, "CA", ca[k]); status != 0) return status;
  }
  return 0;
}

// Entry numbers 1..nblock, so the overloads taking a block size can call those taking a member
// list; a zero or negative size gives an empty list.
std::vector<int> first_entries(int nblock) {
  std::vector<int> m(static_cast<size_t>(std::max(nblock, 0)));
  for (int s = 1; s <= nblock; ++s) m[static_cast<size_t>(s - 1)] = s;
  return m;
}

}  // namespace

// Element 7 is not taken here: it is the gap diagonal penalty, which align2d passes to the dynamic
// programming by itself.
gap_factor_weights gap_weights_2d(std::span<const float, 9> g) {
  return {.burial = g[2],
          .strand = g[1],
          .distance = g[4],
          .helix = g[0],
          .straight = g[3],
          .weights = g[8],
          .offset = g[5],
          .exponent = g[6]};
}

void mkgapfeat(alignment &aln, int n, int nblock) { mkgapfeat(aln, n, first_entries(nblock)); }

// Averages four features over the members that have a loaded structure and a residue at position
// i, and leaves them in prof(i, 1..4): helix, strand, buriedness and straightness, each in 0..1.
// mkgapdst reads them from there, so this has to run first. With two such members and one of them
// in a helix, prof(i, 1) is 0.5.
void mkgapfeat(alignment &aln, int n, std::span<const int> members) {
  for (int i = 1; i <= n; ++i) {
    float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int count = 0;
    for (int s : members) {
      const structure &st = aln.struc(s);
      const int r = aln.ialn(i, s);
      if (!st.loaded || r <= 0) continue;
      ++count;
      const std::span<const int> codes(st.isstruc.data(), static_cast<size_t>(aln.seq(s).nres));
      if (in_ss_element(codes, r, kHelix)) f[0] += 1.0f;
      if (in_ss_element(codes, r, kStrand)) f[1] += 1.0f;
      // The clamp keeps the term in 0..1 for accessibilities above 100; an accessibility of 25
      // adds 0.75. The curvature below is scaled the same way over 180 degrees, so 45 also adds
      // 0.75.
      f[2] += 1.0f - std::clamp(st.acc(r), 0.0f, 100.0f) / 100.0f;
      f[3] += 1.0f - std::clamp(st.curvn(r), 0.0f, 180.0f) / 180.0f;
    }
    // A position where no member counts gets four zeros instead of a division by zero.
    const float d = static_cast<float>(std::max(count, 1));
    for (int c = 1; c <= 4; ++c) aln.prof(i, c) = f[c - 1] / d;
  }
}

int mkgapdst(const gap_factor_weights &w, int n, int nblock, array_field<float, 2> &gapdst, alignment &aln,
             std::span<const float> weights) {
  return mkgapdst(w, n, first_entries(nblock), gapdst, aln, weights);
}

// Fills gapdst(i, j) for 1 <= i <= j <= n with the penalty factor of a gap spanning positions i to
// j, and then the borders 0 and n + 1. The array must therefore reach n + 1 in both dimensions,
// and prof must already hold the features from mkgapfeat.
int mkgapdst(const gap_factor_weights &w, int n, std::span<const int> members, array_field<float, 2> &gapdst,
             alignment &aln, std::span<const float> weights) {
  std::vector<std::vector<int>> ca;
  if (int status = block_ca_atoms(aln, members, ca); status != 0) return status;
  // Elements below the diagonal are not set by the loops over i <= j and keep this zero, except in
  // the border column.
  std::fill(gapdst.begin(), gapdst.end(), 0.0f);
  if (n < 1) return 0;

  // Atom index of member k's CA at position i; 0 for a gap or a member without a CA list, which
  // the caller skips.
  auto ca_of = [&](size_t k, int i) {
    const int r = aln.ialn(i, members[k]);
    const std::vector<int> &atoms = ca[k];
    return r > 0 && r <= static_cast<int>(atoms.size()) ? atoms[static_cast<size_t>(r - 1)] : 0;
  };
  for (int i = 1; i <= n; ++i) {
    // The minima and sums are carried along as j grows, so each range i..j extends the one before
    // it without a new scan. Because helix and strand use the minimum, a single position with no
    // helix in any member brings the helix term of the whole range to 0.
    float min_helix = aln.prof(i, 1), min_strand = aln.prof(i, 2);
    float sum_burial = 0.0f, sum_straight = 0.0f, sum_weights = 0.0f;
    for (int j = i; j <= n; ++j) {
      min_helix = std::min(min_helix, aln.prof(j, 1));
      min_strand = std::min(min_strand, aln.prof(j, 2));
      sum_burial += aln.prof(j, 3);
      sum_straight += aln.prof(j, 4);
      if (!weights.empty()) sum_weights += weights[static_cast<size_t>(j - 1)];
      const float len = static_cast<float>(j - i + 1);

      float sum_d = 0.0f;
      int nd = 0;
      for (size_t k = 0; k < members.size(); ++k) {
        const int s = members[k];
        if (!aln.struc(s).loaded) continue;
        const int a = ca_of(k, i), b = ca_of(k, j);
        // A member counts only when it has a CA at both ends, so the mean distance is taken over
        // nd members and not over the whole block.
        if (a <= 0 || b <= 0) continue;
        const coordinates &cd = aln.struc(s).cd;
        sum_d += dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b));
        ++nd;
      }
      const float average = nd > 0 ? sum_d / static_cast<float>(nd) : kNoDistance;
      // Cutting at zero before the power keeps a negative base away from a fractional exponent,
      // which would give NaN. With offset 6 and exponent 2, an average of 10 gives 16 and an
      // average of 5 gives 0.
      const float distance = std::pow(std::max(average - w.offset, 0.0f), w.exponent);

      // The factor starts at 1, so with no feature present and zero distance the penalty is
      // unscaled. Burial, straightness and the profile weights enter as means over the range,
      // which keeps long gaps from growing through their length alone.
      float g = w.helix * min_helix + w.straight * sum_straight / len + w.distance * distance + 1.0f +
                w.burial * sum_burial / len + w.strand * min_strand;
      if (!weights.empty()) g += w.weights * sum_weights / len;
      gapdst(i, j) = g;
    }
  }
  gapdst(0, 0) = 0.0f;
  // The borders use burial and straightness of the nearest end position, without helix, strand or
  // distance terms. This loop also sets the corner (0, n + 1); the next one starts at row 1 and
  // leaves it as it is.
  for (int j = 1; j <= n + 1; ++j) gapdst(0, j) = 1.0f + w.burial * aln.prof(1, 3) + w.straight * aln.prof(1, 4);
  for (int i = 1; i <= n + 1; ++i) gapdst(i, n + 1) = 1.0f + w.burial * aln.prof(n, 3) + w.straight * aln.prof(n, 4);
  return 0;
}

// Reads a count and then that many lines of position and weight, storing each weight at its
// 1-based position and echoing it to the log. Positions not listed keep the value the caller gave
// them; after an error, weights already read stay stored.
int profile_wgt(std::string_view path, std::span<float> weights) {
  constexpr std::string_view kRoutine = "profile_wgt";
  FileHandle *fh = nullptr;
  int status = file_openf(fh, path, "r");
  if (status != 0) return status;
  std::string line;
  int count = 0;
  status = dstr_readintsline(fh, line, std::span<int>(&count, 1));
  for (int k = 1; status == 0 && k <= count; ++k) {
    status = dstr_readdataline(fh, line);
    if (status != 0) break;
    // `pos` is handed from the integer read to the float read, so the weight is looked for after
    // the position on the same line.
    int pos = 0, p = 0;
    float w = 0.0f;
    status = dstr_ints(line, std::span<int>(&p, 1), pos);
    if (status == 0) status = dstr_floats(line, std::span<float>(&w, 1), pos);
    if (status != 0) break;
    if (p < 1 || p > static_cast<int>(weights.size())) {
      report_errorf(kRoutine, IndexError, "Position %d outside 1..%zu in %.*s", p, weights.size(),
                    static_cast<int>(path.size()), path.data());
      status = 1;
      break;
    }
    weights[static_cast<size_t>(p - 1)] = w;
    std::string out = "profile_wgt> ";
    append_int(out, p, 5);
    out += ' ';
    append_fixed(out, w, 10, 4);
    logout_str(out);
  }
  file_closef(fh, status);
  return status;
}

namespace {

// Index 1..10 of a fixed-position character (" 123456789"), 1 otherwise.
int fixed_class(char c) {
  // The place in this string is the class: a blank gives 1, '1' gives 2 and '9' gives 10.
  constexpr std::string_view kClasses = " 123456789";
  const size_t k = kClasses.find(c);
  return k == std::string_view::npos ? 1 : static_cast<int>(k) + 1;
}

void write_report(const align2d_args &args, const alignment &aln, float score) {
  std::string r = "\\nPairwise dynamic programming alignment (ALIGN2D):";
  auto line = [&r](const char *label, const std::string &value) { r += std::string("\\n  ") + label + value; };
  std::string rr(rtrim(args.dp.rr_file));
  rr.erase(0, std::min(rr.find_first_not_of(' '), rr.size()));
  line("Residue-residue metric   : ", rr);
  line("Diagonal                 : ", format_int(args.dp.off_diagonal, 12));
  line("Overhang                 : ", format_int(args.dp.overhang, 12));
  line("Maximal gap length       : ", format_int(args.max_gap_length, 12));
  line("Local alignment          : ", format_logical(args.dp.local_alignment, 12));
  line("MATRIX_OFFSET (local aln): ", format_fixed(args.dp.matrix_offset, 12, 4));
  std::string offsets;
  for (float f : args.fix_offsets) append_fixed(offsets, f, 8, 1);
  line("FIX_OFFSETS              : ", offsets);
  line("N_SUBOPT                 : ", format_int(args.dp.n_subopt, 12));
  line("SUBOPT_OFFSET            : ", format_fixed(args.dp.subopt_offset, 12, 4));
  line("Alignment block          : ", format_int(args.dp.align_block, 12));
  line("Gap introduction penalty : ", format_fixed(args.dp.gap_opening, 12, 4));
  line("Gap extension penalty    : ", format_fixed(args.dp.gap_extension, 12, 4));
  line("Gap diagonal penalty     : ", format_fixed(args.gap_penalties_2d[7], 12, 4));
  std::string penalties;
  // Index 7 is left out because it has its own line above as the diagonal penalty.
  for (int k : {0, 1, 2, 3, 4, 5, 6, 8}) append_fixed(penalties, args.gap_penalties_2d[static_cast<size_t>(k)], 8, 3);
  line("Structure gap penalties  : ", penalties);
  line("Break-break bonus        : ", format_fixed(args.dp.break_break_bonus, 12, 4));
  line("Length of alignment      : ", format_int(aln.naln, 12));
  line("Score                    : ", format_fixed(score, 12, 4));
  logout_str(r.substr(0, 2000));
}

// Writes (n + 2) squared lines, borders and the zeros below the diagonal included; n = 3 gives 25.
// The same `weight` ends each line. Write errors are looked for once, after the last line.
int write_gap_listing(std::string_view path, const array_field<float, 2> &gapdst, int n, float weight) {
  FileHandle *fh = nullptr;
  int status = file_openf(fh, path, "w");
  if (status != 0) return status;
  std::string text;
  for (int i = 0; i <= n + 1; ++i)
    for (int j = 0; j <= n + 1; ++j) {
      text = "GAPDST(I,J)2 : ";
      append_int(text, i, 5);
      append_int(text, j, 5);
      append_general(text, gapdst(i, j), 12, 4);
      text += "--> ";
      append_general(text, weight, 12, 4);
      write_line(fh, text);
    }
  status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

}  // namespace

// Aligns the block of entries 1..align_block with the remaining ones: loads the template features,
// closes up both blocks, builds the gap factors, runs alnseq and carries the features over to the
// final columns. `args` is a copy, so the changes to its dp part do not reach the caller.
int align2d(align2d_args args, alignment &aln, const io_data &io, libraries &libs) {
  constexpr std::string_view kRoutine = "align2d";
  if (int status = chk_aln_defined(aln, kRoutine); status != 0) return status;
  if (int status = chk_subopt(args.dp.n_subopt, args.dp.subopt_offset, kRoutine); status != 0) return status;

  const int maxaln = aln.maxaln;
  array_field<float, 2> gapdst;
  gapdst.resize({bounds{0, maxaln + 1}, bounds{0, maxaln + 1}}, false, kRoutine, "gapdst");
  // Starts at zero so that, without a weights file, the profile-weight term in mkgapdst adds
  // nothing.
  std::vector<float> weights(static_cast<size_t>(maxaln), 0.0f);

  // The fixed-position entry is set aside for the command; the caller's
  // alignment gets it back unless the command succeeds.
  const int nseq_in = aln.nseq;
  const int naln_in = aln.naln;
  const bool fix_pos = aln.nseq >= 1 && rtrim(aln.alnseq(aln.nseq).code.view()) == "_fix_pos";
  if (fix_pos) --aln.nseq;
  // The compaction further down changes ialn, so the copy has to be taken before it.
  const std::vector<int32_t> saved_ialn(aln.ialn.begin(), aln.ialn.end());
  // Puts back the entry count, the length and the position table; features already written to prof
  // are not undone. The size test guards the copy in case ialn no longer has its earlier extent.
  auto fail = [&](int status) {
    aln.nseq = nseq_in;
    aln.naln = naln_in;
    if (static_cast<size_t>(aln.ialn.count()) == saved_ialn.size())
      std::copy(saved_ialn.begin(), saved_ialn.end(), aln.ialn.begin());
    return status;
  };

  // The count no longer includes the fixed-position entry here. With three sequences, blocks 1 and
  // 2 are accepted, and 0 or 3 is reported and replaced by 1.
  if (args.dp.align_block < 1 || args.dp.align_block >= aln.nseq) {
    wrtmsg(276, kRoutine);
    args.dp.align_block = 1;
  }
  const int nb = args.dp.align_block;
  // Both sides need an entry, so one sequence plus a "_fix_pos" entry fails here.
  if (aln.nseq < 2) {
    wrtmsg(235, kRoutine, {.I = {nb, aln.nseq - nb}});
    return fail(1);
  }
  if (args.gap_penalties_2d[8] > 0.0f && args.read_profile_weights &&
      profile_wgt(args.profile_weights_file, weights) != 0)
    return fail(1);

  // The order matters: structures are read before the properties derived from them, and mkgapfeat
  // later needs those properties. The chain stops at the first failure.
  if (read_templates(aln, nb, io, libs) != 0 || ss_templates(aln, nb, libs, 1) != 0 ||
      mkapsa(aln, nb, 8, args.accessibility_type, libs) != 0 || straightness_templates(aln, nb) != 0)
    return fail(1);

  // new1 and new2 are indexed by old column and give the position in each compacted block; the
  // fixed-position loop needs them because its marks still follow the old columns.
  std::vector<int> new1(static_cast<size_t>(naln_in), 0), new2(new1.size(), 0);
  const int l1 = compact_block(aln.ialn, 1, nb, maxaln, naln_in, new1);
  const int l2 = compact_block(aln.ialn, nb + 1, aln.nseq - nb, maxaln, naln_in, new2);
  aln.naln = std::max(l1, l2);

  std::vector<float> fixed;
  if (fix_pos) {
    fixed.assign(static_cast<size_t>(maxaln) * maxaln, 0.0f);
    // Lowering nseq left the fixed-position entry stored just past the last counted one.
    const int line = aln.nseq + 1;
    for (int k = 1; k <= naln_in; ++k) {
      const int i = new1[static_cast<size_t>(k - 1)], j = new2[static_cast<size_t>(k - 1)];
      if (i <= 0 || j <= 0) continue;
      // A class beyond the table uses its last offset. The mark '2' is class 3 and so takes
      // fix_offsets[2], if there are that many.
      const int c = std::min(fixed_class(aln.caln(k, line).c[0]), static_cast<int>(args.fix_offsets.size()));
      // The first block's position runs fastest: with maxaln 100, i = 3 and j = 5 land at 2 + 4 *
      // 100 = 402. Pairs that did not share an old column keep 0.
      fixed[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * maxaln] =
          args.fix_offsets[static_cast<size_t>(c - 1)];
    }
  }

  // Runs after the compaction, since it reads ialn, and covers just the l1 positions of the first
  // block.
  mkgapfeat(aln, l1, nb);
  // dp borrows the storage of `fixed` here and of `gapdst` below, so neither may be resized or
  // destroyed before alnseq returns.
  args.dp.extra = fix_pos ? fixed.data() : nullptr;
  args.dp.gapdst = nullptr;
  args.dp.max_gap_length = args.max_gap_length;
  args.dp.gap_diagonal = args.gap_penalties_2d[7];
  if (args.gap_function) {
    if (mkgapdst(gap_weights_2d(args.gap_penalties_2d), l1, nb, gapdst, aln, weights) != 0) return fail(1);
    if (args.write_gap_matrix && write_gap_listing(args.gap_matrix_file, gapdst, l1, args.gap_penalties_2d[8]) != 0)
      return fail(1);
    args.dp.gapdst = gapdst.data();
  }

  dp_map idisp;
  idisp.resize({bounds{1, maxaln}, bounds{1, 2}}, false, kRoutine, "idisp");
  float score = 0.0f;
  if (alnseq(args.dp, idisp, score, aln, libs) != 0) return fail(1);

  // The features in prof still follow the l1 compacted positions; the first column of idisp tells
  // disperse2 where they belong in the final alignment.
  std::vector<int> col1(static_cast<size_t>(aln.naln));
  for (int k = 1; k <= aln.naln; ++k) col1[static_cast<size_t>(k - 1)] = idisp(k, 1);
  int length = l1;
  if (disperse2(col1, aln.prof, aln.naln, length) != 0) return fail(1);

  if (fix_pos) {
    const int line = aln.nseq + 1;
    // The entry is counted again first, so that alnsequence_del can remove it as a regular one;
    // after success the alignment no longer has it.
    aln.nseq = line;
    alnsequence_del(aln, std::span<const int>(&line, 1));
  }
  write_report(args, aln, score);
  return 0;
}

}  // namespace kvl
