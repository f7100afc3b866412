// Shared steps of the structure aligners: coordinate views of template
// structures, the fit atom of every residue, superposition of one entry on
// another through two alignment columns, and linear-gap dynamic
// programming on a residue-residue distance matrix.
#pragma once

#include <string_view>
#include <vector>

#include "align_methods/dp_core.h"
#include "objects/alignment.h"
#include "runtime/optvar.h"
#include "runtime/superposition.h"

namespace kvl {

// Atoms 1..natm of a coordinate set.
Xyz atoms_xyz(coordinates &cd);
ConstXyz atoms_xyz(const coordinates &cd);

// Per entry e (index e-1) the atom named `name` of each residue, 0 where
// the residue has none. Returns the status.
int find_fit_atoms(const alignment &aln, int n, std::string_view name, std::vector<std::vector<int>> &fit);

// Column e of ialn over positions 1..naln.
std::vector<int> aln_column(const alignment &aln, int e);

// Superposes entry e2 on entry e1 through their alignment columns (pairs
// within `cutoff` are counted apart); moves every atom of e2. Returns the
// status (fewer than 3 pairs: message 296).
int fit_entries(alignment &aln, int e1, const std::vector<int> &fit1, int e2, const std::vector<int> &fit2,
                float cutoff, Fit2xyzResult &out);

// Gap penalties and band of the structure aligners.
struct structure_dp_settings {
  float gap_opening = 0.0f;
  float gap_extension = 0.0f;
  int off_diagonal = 100000;
  int overhang = 0;
  bool local = false;
  float matrix_offset = 0.0f;
};

// The dynamic-programming options of the settings with score sign `sign`.
dp_options dp_settings_options(const structure_dp_settings &s, float sign);

// The checks the structure commands start with: positions and entries
// (message 587), the OUTPUT words and the band (message 316). Returns the
// status.
int structure_command_checks(const alignment &aln, std::string_view routine, std::string_view output_words,
                             optvar &output, const structure_dp_settings &s);

// Aligns rows 1..l1 with columns 1..l2 of the distance matrix `d` (l1 x
// l2, column-major; lower is better) into `idisp`. Returns the status.
int align_distances(const std::vector<float> &d, int l1, int l2, const structure_dp_settings &s, dp_map &idisp,
                    int &length, float &score);

// Sets naln to `length` (growing the alignment when needed) and writes
// column c of the map into column e of ialn, clearing the rows beyond.
void set_aln_length(alignment &aln, int length);
void store_map_column(alignment &aln, const dp_map &idisp, int c, int e);

}  // namespace kvl
