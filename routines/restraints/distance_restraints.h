// Homology-derived distance restraints: for every pair of model atoms of
// selections 2 and 3, the distances between the equivalent atoms of the
// aligned templates become one Gaussian or multi-Gaussian restraint whose
// deviations come from the standard-deviation classes of the model-parameter
// library and whose weights come from sequence identity or local similarity.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/selections.h"
#include "parameter_libraries/parameter_libraries.h"

namespace kvl {

// Template atoms equivalent to the selected model atoms: (k, s, i) is the
// atom of template k equivalent to atom i of selection s + 1 (s = 1, 2),
// 0 when there is none.
struct template_equivalents {
  int ntemplates = 0;
  int width = 0;  // atoms of the larger selection
  std::vector<int32_t> atoms;
  void resize(int templates, int selected);
  int32_t &operator()(int k, int s, int i) {
    return atoms[static_cast<size_t>(((i - 1) * 2 + (s - 1)) * ntemplates + (k - 1))];
  }
  int32_t operator()(int k, int s, int i) const {
    return atoms[static_cast<size_t>(((i - 1) * 2 + (s - 1)) * ntemplates + (k - 1))];
  }
};

// Fills (k, s, .) for every template of the alignment (the entries before
// the last) from the selection's atoms of the model, whose residues are the
// last entry's.
void template_atom_equivalents(int s, const energy_selection &sel, const model &mdl, const alignment &aln,
                               const libraries &libs, template_equivalents &eq);

// Aligned stretch around position p between template k and target n: the
// smaller of the runs, forwards and backwards from p, of positions where
// both have a residue (positions where both have a gap are passed over);
// 0 at a position where exactly one of them has a gap.
int gap_distance(int p, int k, int n, const alignment &aln);

// Local similarity of template k around its residues a and b: the caller's
// distance callback when the energy data holds one, else the mean of the
// neighbour similarities of a and b to the target.
float distance_local_similarity(alignment &aln, int a, int b, int k, const libraries &libs, const energy_data &ed,
                                int &status);
// The same, keeping the neighbour similarity of each template residue in
// `cache` (values[k][r], NaN until computed) when no callback is installed.
struct neighbour_similarity_cache {
  std::vector<std::vector<float>> values;
};
float distance_local_similarity(alignment &aln, int a, int b, int k, const libraries &libs, const energy_data &ed,
                                int &status, neighbour_similarity_cache *cache);

// True when one of the first n values is at most `limit`.
bool any_value_within(std::span<const float> values, int n, float limit);

// Per contributing template: 1 distance, 2 mean accessibility (%), 3 identity
// fraction, 4 mean of 6 and 7, 5 local similarity, 6 and 7 gap distances at
// the two atoms' positions.
struct distance_work {
  std::array<std::vector<float>, 7> v;
  explicit distance_work(int n = 0) {
    for (auto &x : v) x.assign(static_cast<size_t>(std::max(n, 0)), 0.0f);
  }
  std::vector<float> &operator[](int i) { return v[static_cast<size_t>(i - 1)]; }
  const std::vector<float> &operator[](int i) const { return v[static_cast<size_t>(i - 1)]; }
};

// Settings of the deviations: class, offset and factor, extra terms.
struct distance_sd_settings {
  int sd_class = 1;
  std::array<float, 2> scale{0.0f, 1.0f};
  std::array<float, 3> terms{};
};

// Normalised template weights from identities (wghts1) or local
// similarities (wghts1l) of the first m templates; status 1 after message
// 396 when they sum to almost nothing.
int wghts1(std::span<const float> x, std::span<float> w, int m);
int wghts1l(std::span<const float> x, std::span<float> w, int m);

// Status 0 when the class is 1..7 and, for 1..6, its entry of the table
// holds a polynomial the predictors can feed; else 235 or 399 and status 1.
int check_sd_class(int sd_class, const std::vector<model_parameter_entry> &table);
// Deviations of the first m templates into sd (at least 0.001 each).
int stdevs(const distance_work &work, std::span<float> sd, int m, const distance_sd_settings &settings,
           const std::vector<model_parameter_entry> &table);
// Complete polynomial of degree 1, 2 or 3 in the first na predictors, its
// degree given by the coefficient count.
float stdev(std::span<const float> x, int na, std::span<const float> coef, int nx);

// Appends, picked, the restraint on atoms (a, b) from the first m
// templates of the work vectors; nothing is appended on failure.
int add_distance_restraint(int group, bool local, const distance_sd_settings &settings, int a, int b, restraints &r,
                           int m, const distance_work &work, const std::vector<model_parameter_entry> &table);

}  // namespace kvl
