// Local alignment of a profile's score matrix with database chains: the
// score-only kernel (plain and striped SIMD, equal scores), the traced
// alignment with its aligned pair list, and the routines that add an
// aligned chain to a profile as a new row.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "align_methods/local_score.h"
#include "objects/array_field.h"
#include "objects/libraries.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"
#include "profiles/ialn_traceback.h"

namespace kvl {

// Chain codes are residue columns 1..21 (pssm.h); the kernels score any
// other code as column 21.

// 0 when every score, gap state and run of a local alignment of a matrix of
// npos positions with a chain of n residues stays inside 32 bits (and runs
// inside the 16-bit trace), else 1 after an OverflowError under `routine`.
int check_search_range(std::span<const int16_t> pssm, int npos, int n, int g1, int g2, int o, const char *routine);

// Best local alignment score, plain recursion over positions then residues
// (H, F rows over the chain, E running). Returns the status.
int score_lingp_prof(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1, int g2,
                     int o, int &score);

// The score-only search of one matrix over many chains: its striped query
// profile and work rows are built once and reused for every chain. Scores
// equal those of score_lingp_prof; with a positive gap value the plain
// recursion runs.
class profile_search_kernel {
 public:
  // Sets the matrix (npos x 21, position fastest). With `narrow` and a
  // gap opening below 0 the scores run in 16-bit lanes (32-bit where they
  // saturate, local_score.h); otherwise, or with a positive gap value or
  // an opening of 0, the 32-bit striped kernel takes 8 lanes where the
  // processor has them, unless `wide` is false, else 4. Returns the status.
  int set_matrix(std::span<const int16_t> pssm, int npos, int g1, int g2, int o, bool wide = true, bool narrow = true);
  // Best local score against one chain; returns the status.
  int score(std::span<const int32_t> codes, int &score);
  // The range check of a chain of n residues (reports; returns the status)
  // and the score of a chain that passed it: the latter reports nothing and
  // only reads the kernel, so threads may call it at once.
  int check(int n) const;
  int score_checked(std::span<const int32_t> codes) const;
  // The same through the plain recursion (for checks and benchmarks).
  int score_plain(std::span<const int32_t> codes, int &score);
  int npos() const { return npos_; }

 private:
  std::vector<int16_t> pssm_;
  int npos_ = 0, g1_ = 0, g2_ = 0, o_ = 0;
  double smin_ = 0.0, smax_ = 0.0;  // of the matrix, for the range check
  int lanes_ = 4, segments_ = 0;
  std::vector<int32_t> profile_;  // striped (pssm + o) per code
  std::vector<int32_t> rows_;     // H store, H load, E (striped)
  std::unique_ptr<local_score_kernel> narrow_;
};

// The striped 32-bit kernel on a table of its own: lanes per vector on
// this processor (8 with AVX2, else 4), and the best local score of a
// table striped like profile_search_kernel's, column c of `columns`
// reading table[(c - 1) * segments * lanes ...] (position l * segments +
// s + 1 at s * lanes + l; padding -2^29). Gap values of at most 0, and
// steps within the bound check_search_range allows (2^30 over the longest
// path). `rows` holds 3 * segments * lanes values.
int striped_lanes();
int32_t striped_table_score(std::span<const int32_t> columns, const int32_t *table, int32_t *rows, int segments,
                            int lanes, int32_t g1, int32_t g2);

// Local alignment with a trace: score, pair list ialn(1..npairs, 1..2)
// (profile position, chain residue, 0 = gap) when traceback is set. No
// positive cell is message 251 with o and status 1.
int align_lingp_prof5(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1, int g2,
                      int &score, array_field<int32_t, 2> &ialn, int &npairs, int o, bool traceback);

// The same alignment (with its trace walked) without messages and on the
// caller's work storage, so that threads may run it at once: 0, or 1 where
// align_lingp_prof5 fails (it then reports why).
int align_lingp_prof5_quiet(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1,
                            int g2, int o, local_trace_work &work, int &score, array_field<int32_t, 2> &ialn,
                            int &npairs);

// Pairs whose profile position is 0.
int count_ialn_gaps(const array_field<int32_t, 2> &ialn, int npairs);

// Writes row `row` of sprofile from the aligned chain, keeping the length.
void add_hit_to_profile(profile &prf, int row, int npos, std::span<const int32_t> chain,
                        const array_field<int32_t, 2> &ialn, int npairs, const libraries &libs);
// Writes the last row (`row`), inserting columns (-1 in earlier rows) for
// chain residues the profile has no position for; npos and npairs grow.
void add_hit_to_profile_gaps(profile &prf, int &npos, int row, std::span<const int32_t> chain,
                             array_field<int32_t, 2> &ialn, int &npairs, const libraries &libs);
// Identical and equivalent positions of row `row` with the first row, and
// the percent identity over the aligned chain stretch.
void hit_identity(const profile &prf, int row, int npos, const array_field<int32_t, 2> &ialn, int npairs,
                  const libraries &libs, int &identical, int &equivalent, float &identity);
// Every -1 of rows 1..nrows becomes the gap type.
void fill_profile_gaps(profile &prf, int nrows, int npos, const libraries &libs);
// True when database index `index` is among iprofile(1..nrows).
bool in_profile(const profile &prf, int nrows, int index);

// The residue columns of the chain at window position pos (len residues):
// the standard index of each stored residue type, 21 for the rest.
void profile_chain_codes(const sequence_db_window &w, int pos, int len, const libraries &libs,
                         std::vector<int32_t> &codes);
// The same through a table of the residue column of every stored value
// (residue_columns: indexed by the stored byte).
using residue_column_table = std::array<int32_t, 256>;
residue_column_table residue_columns(const libraries &libs);
void profile_chain_codes(const sequence_db_window &w, int pos, int len, const residue_column_table &columns,
                         std::vector<int32_t> &codes);

}  // namespace kvl
