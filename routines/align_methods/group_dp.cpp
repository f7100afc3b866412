/*
 * Packs a group's columns in place, aligns two groups with the gap recursion their record selects,
 * and sizes the position arrays to the alignment's capacity.
 */
#include "align_methods/group_dp.h"

#include "align_methods/linear_gap_dp.h"

namespace kvl {

void compact_group_columns(array_field<int32_t, 2> &ialn, int ld, int &naln, std::span<const int> members,
                           std::span<int> new_position) {
  int kept = 0;
  for (int p = 1; p <= naln; ++p) {
    bool any = false;
    for (int e : members) any = any || ialn(p, e) > 0;
    if (any) {
      ++kept;
      // kept never exceeds p, so the in-place copy overwrites only rows already read.
      if (kept != p)
        for (int e : members) ialn(kept, e) = ialn(p, e);
    }
    // With residues at positions 1 and 3 of 3 this gives 1, 1, 2; the span needs an element for
    // each incoming position.
    if (!new_position.empty()) new_position[p - 1] = kept;
  }
  // Moved rows leave their old values behind, so everything past kept is zeroed.
  for (int p = kept + 1; p <= ld; ++p)
    for (int e : members) ialn(p, e) = 0;
  naln = kept;
}

int align_groups_dp(gap_record record, score_view rrdist, int l1, int l2, const dp_options &opt, gap_matrix_view gapdst,
                    int max_gap_length, float &score, dp_map &idisp, int &length) {
  dp_options o = opt;
  o.traceback = true;
  // The linear recursion ignores record[8], gapdst and max_gap_length; its gap costs come from the
  // options alone.
  if (record[0] != 0.0f)
    return align_vargp(rrdist, l1, l2, o, record[8], gapdst, max_gap_length, score, idisp, 1, 2, length);
  return align_lingp(rrdist, l1, l2, o, score, idisp, 1, 2, length);
}

void trealn_alloc(const alignment &aln, array_field<float, 2> &fix_offsets_array, array_field<float, 2> &rrdist,
                  array_field<float, 2> &gapdst, dp_map &idisp) {
  const int64_t n = aln.maxaln;
  fix_offsets_array.resize({bounds{1, n}, bounds{1, n}}, true, "trealn_alloc", "fix_offsets_array");
  rrdist.resize({bounds{1, n}, bounds{1, n}}, true, "trealn_alloc", "rrdist");
  gapdst.resize({bounds{0, n + 1}, bounds{0, n + 1}}, true, "trealn_alloc", "gapdst");
  idisp.resize({bounds{1, n}, bounds{1, 2}}, true, "trealn_alloc", "idisp");
}

}  // namespace kvl
