// The objective function: the sum of the picked static restraints, the
// dynamic non-bonded pairs, the per-atom class terms, the symmetry term, the
// attached experimental data and the caller-supplied energy terms, each
// scaled by its physical type, with the gradient and per-type energies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/model.h"
#include "objects/selections.h"
#include "restraint_forms/restraint_forms.h"
#include "runtime/geometry.h"

namespace kvl {

struct libraries;

// Fixed physical restraint types.
inline constexpr int kTypeSphere = 5;
inline constexpr int kTypeLennardJones = 6;
inline constexpr int kTypeCoulomb = 7;
inline constexpr int kTypeClassPair = 31;
inline constexpr int kTypeAtomClass = 32;
inline constexpr int kTypeDensity = 37;
inline constexpr int kTypeSaxs = 38;
inline constexpr int kTypeSymmetry = 39;

// Accumulated shift that forces the next pair-list update to rebuild.
inline constexpr float kForceRebuildShift = 8.5e37f;
// Value returned when the coordinates are not finite or the pair list fails.
inline constexpr float kFailedEnergy = -999.0f;

// Indices of the evaluation counters of the energy data.
enum energy_counter : int {
  COUNT_ITERATIONS = 0,
  COUNT_CALLS = 1,
  COUNT_PAIRS_KEPT = 2,
  COUNT_PAIRS_BUILT = 3,
};

// Everything one evaluation reads besides the flags: coordinates and
// gradient over all atoms (real then pseudo), the selection, the model with
// its restraint set, the attached group restraints (null when none), the
// energy data, the pair method of the preparation, the schedule scale by
// physical type and the libraries.
struct EvalInputs {
  Xyz xyz;
  Xyz grad;
  const energy_selection *sel = nullptr;
  model *mdl = nullptr;
  group_restraints *gprsr = nullptr;
  energy_data *ed = nullptr;
  int pair_method = 0;
  std::span<const float> schedule_scale;
  libraries *libs = nullptr;
};

// The listed atoms of a selection (none when it has no list).
std::span<const int> selected_atoms(const energy_selection &sel);

// The schedule's factor of a physical restraint type (0 outside the list).
inline float type_scale(std::span<const float> scale, int type) {
  return type >= 1 && static_cast<size_t>(type) <= scale.size() ? scale[static_cast<size_t>(type - 1)] : 0.0f;
}
// Adds an energy to its type's entry of a per-type list (nothing outside it).
inline void add_per_type(std::span<float> per_type, int type, float e) {
  if (type >= 1 && static_cast<size_t>(type) <= per_type.size()) per_type[static_cast<size_t>(type - 1)] += e;
}
// The form evaluator's view of an evaluation's coordinates and gradient.
inline FormContext form_context(const EvalInputs &in) {
  return FormContext{FeatureSource{ConstXyz(in.xyz), in.mdl}, in.grad, in.ed};
}

// The non-bonded pair builder and the dynamic terms (the pair lists and
// the dynamic terms are installed by default; tests may replace them).
struct DynamicTermHooks {
  // Fills the restraint set's pair list (iapairs, napairs) by the method;
  // returns the status.
  int (*build_pairs)(const EvalInputs &in) = nullptr;
  // Scaled energy of pair k of the list (gradient added with deriv), its
  // types' energies added to per_type when not empty.
  float (*pair_energy)(bool deriv, int k, const EvalInputs &in, std::span<float> per_type, int &status) = nullptr;
  // Scaled per-atom class energy of one selected atom.
  float (*atom_class_energy)(bool deriv, int atom, const EvalInputs &in, std::span<float> per_type,
                             int &status) = nullptr;
};
DynamicTermHooks &dynamic_term_hooks();

// The density and scattering terms. A preparation or evaluation with
// attached data and no installed term fails with status 1.
struct ExperimentalTermHooks {
  // Prepares the attached density for the selection (once per series).
  int (*density_prepare)(model &mdl, const energy_selection &sel, energy_data &ed, libraries &libs) = nullptr;
  // Scaled fit score of the attached density (subtracted from the sum).
  float (*density_energy)(bool deriv, const EvalInputs &in, int &status) = nullptr;
  // Scaled energy of the attached scattering data.
  float (*saxs_energy)(bool deriv, const EvalInputs &in, int &status) = nullptr;
};
ExperimentalTermHooks &experimental_term_hooks();

// The pair list is due for a rebuild: dynamic pairs on and the accumulated
// shift above UPDATE_DYNAMIC.
bool pair_list_update_needed(const energy_data &ed);
// Rebuilds the pair list when needed, counting updates and non-updates.
int pair_list_update(const EvalInputs &in);
// Shift to 0, stamp raised, then the builder of the method.
int pair_list_build(const EvalInputs &in);

// The objective function (single precision). Status 0, or 1 on failure; a
// value or gradient that is not finite is a failure.
float energy_sum(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in, int &status);

// energy_sum for a caller that keeps its own pair-list stamp and residue
// span range between calls: when somebody else rebuilt the pair list, the
// caller's range is restored and the list and the excluded pairs rebuilt.
float objective_function(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                         int32_t saved_range[2], int32_t &saved_stamp, int &status);

// Static restraints: the picked restraints of the set.
float featpdf_static(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in, int &status);

// Symmetry term of the model's symmetry definition with scale s.
float symmetry_energy(bool deriv, const symmetry &sym, ConstXyz xyz, Xyz grad, float s);

// Single non-bonded pairs (atoms a, b): scaled energy, 0 when the type's
// scale is 0.
float lj_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status);
float coulomb_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status);
float sphere_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status);

// Argument checks of the preparation, written under `routine`.
void warn_no_restraints(int ncsr, int npicked, std::string_view routine);
void check_dyn_flags(bool a, bool b, bool c, std::string_view routine);

// Inputs over the model's own coordinates and gradient.
EvalInputs model_eval_inputs(model &mdl, const energy_selection &sel, energy_data &ed, int pair_method,
                             std::span<const float> schedule_scale, libraries *libs);

}  // namespace kvl
