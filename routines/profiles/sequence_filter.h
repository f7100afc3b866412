// Greedy clustering of a sequence database into groups of related chains:
// the integer local aligner of two residue rows, the identity of an aligned
// pair list, and the command that writes the group and representatives
// files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/array_field.h"
#include "objects/libraries.h"
#include "objects/sequence_db.h"

namespace kvl {

// Residue types that index the 21 x 21 matrices of the database commands.
inline constexpr int kMatrixTypes = 21;

// The matrix row of residue type t: t itself within 1..21, else its
// standard type when that is one of the twenty amino acids, else 21 (the
// type that stands for residues without a standard equivalent).
int matrix_residue_type(int t, const libraries &libs);

// Reals of the filter's call rounded to integers, halves away from zero.
int round_half_away(double x);

// Work storage of the local aligner, grown as needed and kept between
// comparisons.
struct swaln_work {
  std::vector<int32_t> h_prev, h_cur;  // score columns k-1 and k, j = 0..n1
  std::vector<int32_t> f, f_start;     // runs along the second row, per j
  std::vector<int16_t> trace;          // (n1 + 1) x (n2 + 1), trace_index layout
};

// Local alignment of rows a (1..n1, first side) and b (1..n2) with the
// matrix m (nm x nm, column by column, element (s, t) at (s-1) + (t-1) nm),
// offset o added to every match and gaps of length L adding g1 + L g2. The
// residue values must lie in 1..nm. `score` is the best cell's score; with
// `traceback` the pair list ialn(1..npairs, 1..2) is filled. Returns 1
// (without a message) when no cell scores above 0, else 0.
int swaln_seqseq(std::span<const int32_t> m, int nm, int o, int g1, int g2, std::span<const int32_t> a,
                 std::span<const int32_t> b, int n1, int n2, int &score, array_field<int32_t, 2> &ialn, int &npairs,
                 bool traceback, swaln_work &work);

// Identical and aligned pairs of the pair list; percent = 100 x identical /
// min(n1, n2) (0 when either row is empty).
void ialn_identity(const array_field<int32_t, 2> &ialn, int npairs, std::span<const int32_t> a, int n1,
                   std::span<const int32_t> b, int n2, int &identical, int &aligned, float &percent);

// True when chains of lengths n1 and n2 are compared under the length limit
// (residues and percent at once).
bool seqfilter_lengths_pass(int n1, int n2, int limit);

// Clusters the chains in database order: each unplaced chain founds a group
// (and is its first member); each later unplaced chain that passes the
// length test and reaches the identity cut-off (percent) with the founder
// joins it. Writes the group file (representative " :" members) and the
// representatives file; the representative is the member with the best
// resolution in (0, 100), the earliest on ties. `written` (may be null)
// receives the groups as the files give them: chain numbers (1-based), the
// representative first, then the other members in database order. Returns
// the status.
int seqfilter(float g1, float g2, float offset, std::string_view matrix_file, int identity_cutoff, int length_limit,
              const sequence_db &db, std::string_view group_file, std::string_view representatives_file,
              sequence_db_window &w1, sequence_db_window &w2, int window_size, const libraries &libs,
              std::vector<std::vector<int>> *written = nullptr);

}  // namespace kvl
