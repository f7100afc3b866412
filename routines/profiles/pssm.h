// Position-specific score matrices of profiles: sequence weights (HH0, HH1,
// PSIC), weighted residue frequencies with pseudo-counts, the log-odds
// scores, and the three other 16-bit encodings of a profile (first sequence,
// most frequent residue, best substituting residue).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/profile.h"

namespace kvl {

// Residue columns of every table: the 20 standard amino acids
// (A C D E F G H I K L M N P Q R S T V W Y) and 21 for gaps and anything
// non-standard. Tables are npos x 21, position index fastest.
inline constexpr int kPssmColumns = 21;
inline constexpr int kStandardResidues = 20;

// Background frequencies of the 20 standard residues, in column order.
inline constexpr std::array<float, kStandardResidues> background_frequencies = {
    0.074f, 0.025f, 0.054f, 0.054f, 0.047f, 0.074f, 0.026f, 0.068f, 0.058f, 0.099f,
    0.025f, 0.045f, 0.039f, 0.034f, 0.052f, 0.057f, 0.051f, 0.073f, 0.013f, 0.032f};

// Standard-residue index (1..21) of a residue type: its stdres when the
// type is in the library and that lies in 1..20, else 21 (the gap, other
// types, and values that are no residue type, such as 0 or -1).
int standard_index(const libraries &libs, int type);

// Index of (j, c) in a table of npos positions, both 1-based.
inline int64_t table_index(int npos, int j, int c) { return static_cast<int64_t>(c - 1) * npos + (j - 1); }

// A residue-residue score matrix s(a, b), a and b residue columns 1..21,
// stored with a fastest (21 x 21 values).
struct rr_scores {
  std::span<const int32_t> s;
  int32_t operator()(int a, int b) const { return s[static_cast<size_t>(a - 1) + static_cast<size_t>(b - 1) * 21]; }
};

// Weighted frequencies freq(npos x 21, position fastest) and distinct-type
// counts k(npos) of one weighting scheme.
struct residue_frequencies {
  int npos = 0;
  std::vector<float> freq;
  std::vector<int> k;
  float &operator()(int j, int c) { return freq[static_cast<size_t>(table_index(npos, j, c))]; }
  float operator()(int j, int c) const { return freq[static_cast<size_t>(table_index(npos, j, c))]; }
  void reset(int n);
};

// Builds the PSSM (npos x 21 values, zeroed first) of the profile's first
// npos positions with the weights named by weights_type ("HH0", "HH1" or
// "PSIC", exactly one), the residue-residue matrix s, the offset o and
// lambda. Scores are clamped to the 16-bit range; a score that is not
// finite is 0 (the position takes -o). Returns the option reader's status.
int get_pssm(std::span<int16_t> pssm, int npos, const profile &prf, rr_scores s, int o, float lambda,
             std::string_view weights_type, const libraries &libs);

// Henikoff weights over the whole profile; t = 21 types with count_gaps,
// else 20. weights gets nseq values (summing to 1), pos_sums npos values.
void get_seq_wght_hh0(const profile &prf, int npos, std::vector<float> &weights, std::vector<float> &pos_sums,
                      const libraries &libs, residue_frequencies &f, bool count_gaps);
// Henikoff weights per position over the block its sequences span.
void get_seq_wght_hh1(const profile &prf, int npos, const libraries &libs, residue_frequencies &f);
// Position-specific independent counts.
void get_seq_wght_psic(const profile &prf, int npos, const libraries &libs, residue_frequencies &f);

// Over the member sequences: first = the largest position holding a
// member's first standard residue, last = the smallest holding a member's
// last one (0 and npos without members or residues).
void get_core_range(const profile &prf, std::span<const int> members, int npos, const libraries &libs, int &first,
                    int &last);

// The "SEQPRF" encoding: row j holds s(h, c), h the first sequence's residue at j.
void get_seq_pssm(std::span<int16_t> table, int n, rr_scores s, const profile &prf, const libraries &libs);
// "CONS_BY_MAXFREQ": 1 at the most frequent residue column (HH1 weights).
void get_cons_maxfreq(std::span<int16_t> table, int npos, const profile &prf, const libraries &libs);
// "CONS_BY_MAXSUBS": 1 at the residue of the sequence with the best mean
// substitution score (HH1 weights), when that mean is above 0.
void get_cons_maxsubs(std::span<int16_t> table, int npos, const profile &prf, rr_scores s, const libraries &libs);

// A real score as a 16-bit table value: 0 when not finite, else clamped.
int16_t clamp_score16(double value);

}  // namespace kvl
