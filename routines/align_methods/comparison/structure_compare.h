// Structure comparison: the template structures of an alignment superposed
// and compared pair by pair (RMS, distance RMS, identity, dihedral angles
// and classes) with per-position variability.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Position cutoff, distance cutoff and one cutoff per dihedral type.
inline constexpr int kCompareCutoffs = 11;

struct compare_args {
  float max_distance = 0.0f;  // interatomic distances of the distance comparison; none when not above 0
  int variability = 1;        // 1 RMS from the average, 2 mean |difference|, else mean difference
  bool fit = true;
  std::string_view fit_atoms = "CA";
  std::string_view matrix_file;
  std::string_view output = "SHORT";
  bool write_files = false;
  bool refine = false;
  std::span<const float> cutoffs;  // kCompareCutoffs values
  std::string_view varatom = "CA";
};

// The pair matrices of a comparison, n x n each, (i, j) at (i - 1) + (j - 1) n.
struct compare_result {
  int n = 0;
  std::vector<float> rms;         // upper: RMS of the equivalent positions; lower: their number; diagonal 0
  std::vector<float> drms;        // upper: distance RMS; lower: the number of equivalent distances; diagonal 0
  std::vector<int32_t> identity;  // diagonal: residues; upper: identical residues; lower: % identity
};

// Returns the status. Entries from 2 on keep their superposed coordinates.
// `out` (may be null) receives the pair matrices as they are logged.
int compare(alignment &aln, const io_data &io, libraries &libs, const compare_args &args, int ncutoffs,
            compare_result *out = nullptr);

int kvl_compare_structures_f(alignment &aln, const io_data &io, libraries &libs, const compare_args &args);
// The command with its pair matrices; `n_entries` must be the entry count.
int kvl_compare_structures_measured_f(alignment &aln, const io_data &io, libraries &libs, const compare_args &args,
                                      int n_entries, compare_result &out);

}  // namespace kvl
