// The group engines of the tree-based alignment: a list of group pairs
// merged in order (pairwise, progressive, or along a guide tree built from
// all pairwise alignments), the gap insertion into a group's columns and
// the gap features of a group.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "align_methods/dp_core.h"
#include "objects/alignment.h"
#include "objects/libraries.h"
#include "runtime/optvar.h"
#include "trealn/dissimilarity.h"

namespace kvl {

// The command's position-position arrays, sized by maxaln.
struct trealn_matrices {
  array_field<float, 2> fix_offsets_array, rrdist, gapdst;
  dp_map idisp;
  array_field<int32_t, 2> ialn_ini;  // the alignment as read, for the structure feature
  // Raises maxaln to `length` when it is shorter and resizes the arrays.
  void grow(alignment &aln, int length);
};

// Member lists and current lengths of the groups (group g at index g - 1).
struct trealn_groups {
  std::vector<std::vector<int>> members;
  std::vector<int> length;
};

struct group_align_settings {
  dissimilarity_settings features;
  std::array<float, 9> gap_record{};  // gap_function, then the eight gap_penalties_2d values
  dp_options dp;                      // overhang in force, sign, gap penalties, band, break bonus
  int max_gap_length = 999999;
  const optvar *output = nullptr;  // ALIGNMENT: the score report after every merge
  bool structures = false;         // the entries carry structures (score report)
};

// Inserts a gap row into the members' columns (and, when given, into the
// first `columns` columns of `table`, filled with -1) at every new position
// 1..d whose map value is 0; `length` (the group's old length) becomes d.
// Returns the status (message 247 when the lengths disagree).
int disperse3(std::span<const int> map, int d, array_field<int32_t, 2> &ialn, int &length, int ld,
              std::span<const int> members, array_field<float, 2> *table, int columns);

// The gap factors of the group's first `length` positions when the record
// asks for variable gaps. Returns the status.
int trealn_gap_features(alignment &aln, int length, std::span<const int> members, std::span<const float, 9> record,
                        array_field<float, 2> &gapdst);

// Merges every pair (A, B) in order: B's members are aligned onto A's and
// appended to A. `score` is the last pair's score, `length` the final
// alignment length. Returns the status.
int trealn_align_groups(alignment &aln, std::span<const std::array<int, 2>> pairs, trealn_groups &groups,
                        group_align_settings &s, trealn_matrices &m, const libraries &libs, float &score, int &length);

struct guide_tree_settings {
  bool length_based_overhang = false;
  float overhang_length_fraction = 0.0f;
  int overhang_length_limit = 0;
  float rms_cutoff = 3.5f;
  std::string_view fit_atoms = "CA";
  std::string_view dendrogram_output;
};

// Aligns every pair of entries alone, fills distpp (score per aligned
// position) and, with a structural weight, neqpos_pair (pairs within
// rms_cutoff after superposing entry j on entry i), and clusters distpp
// into the merge pairs. Both matrices are nseq x nseq, column-major. The
// overhang in force becomes 0. Returns the status.
int trealn_guide_tree(alignment &aln, const guide_tree_settings &t, group_align_settings &s, trealn_matrices &m,
                      const libraries &libs, std::vector<float> &distpp, std::vector<int32_t> &neqpos_pair,
                      std::vector<std::array<int, 2>> &pairs);

// Clusters an nseq x nseq distance matrix (overwritten) into merge pairs
// and draws the dendrogram to `dendrogram_output` when it is not blank.
// Returns the status.
int tree_pairs(const alignment &aln, std::vector<float> &distpp, std::string_view dendrogram_output,
               std::vector<std::array<int, 2>> &pairs);

}  // namespace kvl
