// Homology-derived dihedral restraints (multi-Gaussians over the dihedral
// classes of the residue-dihedral library) and phi/psi restraints
// (multi-binormals over the main-chain classes), with class weights from
// the templates through an MDT table, or from the library's priors.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "restraints/mdt_tables.h"
#include "restraints/restraint_make_args.h"

namespace kvl {

// Per contributing template: identity fraction, local similarity and its
// class distribution (at most kMdtMaxBins values).
struct dihedral_work {
  std::vector<float> identity, similarity;
  std::vector<std::vector<float>> pdf;
};

// The alignment must hold the target (its last entry) with the model's
// residue count: status 1 after 584 or a SequenceMismatchError otherwise.
int check_target_entry(std::string_view routine, const alignment &aln, const model &mdl);

// Component weights of a mixture over n classes into w: the class
// distributions of the first m templates averaged with their weights (from
// local similarity or identity), or the priors when m is 0. Status.
int component_weights(bool local, const dihedral_work &work, int m, std::span<const float> prior, int n,
                      std::vector<float> &w);

// Work storage for the n - 1 templates of an alignment of n entries.
dihedral_work new_dihedral_work(int n);

// The templates aligned at position p to target residue i (entry n): for
// each, one row of the work (identity, class distribution masked by `mask`,
// local similarity); m gets the number of rows. Status.
int template_class_rows(int i, int p, int n, std::span<const float> mask, dihedral_work &work, int &m, const mdt &t,
                        const mdt_library &lib, alignment &aln, const libraries &libs, const energy_data &ed);

// Fills row m (from 1) of the work's pdf with template k's normalised class
// distribution at position p (template residue r, target residue i). Status.
int getpdf(int r, int i, int k, int n, int p, std::span<const float> mask, dihedral_work &work, int m, const mdt &t,
           const mdt_library &lib, alignment &aln, const libraries &libs, const energy_data &ed);

// Appends, picked, the multi-Gaussian on the four atoms over nclass
// classes: weights from the first m templates of the work (weighed by
// local similarity or identity), the prior weights when m is 0. Status;
// nothing is appended on failure.
int dihedral_mixture(int group, bool local, std::span<const float> prior, std::span<const float> means,
                     std::span<const float> sds, int nclass, restraints &r, int nbinx,
                     const std::array<int32_t, 4> &atoms, const dihedral_work &work, int m);

// Appends, picked, the phi/psi multi-binormal on the Phi then Psi atoms
// over the g main-chain classes of one residue group: means and deviations
// as (phi, psi) pairs per class, then correlations. Status; nothing is
// appended on failure.
int binormal_mixture(int group, bool local, std::span<const float> prior, std::span<const float> mean_pairs,
                     std::span<const float> sd_pairs, std::span<const float> correlations, int g, restraints &r,
                     int nbinx, const std::array<int32_t, 8> &atoms, const dihedral_work &work, int m);

// The main-chain class weights of residue triplets (class, group,
// preceding group, following group). No library file fills it; it stays
// zero unless a caller sets it.
struct triplet_class_weights {
  std::vector<float> w = std::vector<float>(6 * 21 * 21 * 21, 0.0f);
  float &at(int cls, int g, int gp, int gn) { return w[index(cls, g, gp, gn)]; }
  float at(int cls, int g, int gp, int gn) const { return w[index(cls, g, gp, gn)]; }
  static size_t index(int cls, int g, int gp, int gn) {
    return static_cast<size_t>((((gn - 1) * 21 + (gp - 1)) * 21 + (g - 1)) * 6 + (cls - 1));
  }
};
triplet_class_weights &wmnch4();

// Restraints on dihedral type d (2..9) of every selected residue; group.
int r_dihedral(int d, int group, const restraint_make_args &args, const mdt &t, const mdt_library &lib);
// Phi/psi multi-binormal restraints (group 25).
int r_phi_psi_binormal(const restraint_make_args &args, const mdt &t, const mdt_library &lib);

}  // namespace kvl
