// Preparation of an evaluation series of the objective function, the
// pair-method choice and the objective function of a selection.
#pragma once

#include <cstdint>
#include <span>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/selections.h"

namespace kvl {

inline constexpr float kCoulombNumerator = 4170.0444f;
inline constexpr float kFourPi = 12.566371f;

// Pair-list method (1..6) for n selected atoms of N real atoms.
int pair_method_choose(int natm, const energy_selection &sel, int nres, int max_separation, int nlogn_use,
                       int nonbonded_sel_atoms, float contact_shell);

// Lennard-Jones coefficient tables A and B (n x n) from per-type radii and
// well depths (zero or negative); status 1 after message 275 for a positive
// depth.
int lnrdcrm(float scale, std::span<const float> depths, std::span<const float> radii, array_field<float, 2> &a,
            array_field<float, 2> &b, int n);

// The contact shell in force: the caller's when defined, else the reach of
// the dynamic terms switched on; r2 is twice the largest soft-sphere radius,
// `cut` the largest energy-term cut-off.
float contact_shell_default(const energy_data &ed, float r2, float cut);

// Takes the energy data's present combination of dynamic switches as its
// caller's choice: no preparation of it warns about that combination.
void dynamic_switches_chosen(const energy_data &ed);

// Starts an evaluation series: checks, excluded pairs, derived settings,
// counters, pair method, empty pair list, pseudo atoms. Returns the status.
int preppdf(model &mdl, const energy_selection &sel, energy_data &ed, int &pair_method, libraries &libs,
            std::span<const float> schedule_scale);

// Energy selection of the listed atoms (1-based, real or pseudo) with the
// pseudo atoms of any selected defining atom; status 1 after message 596
// for an index outside the atoms.

// Objective-function value (no gradient) of the restraints on the listed
// atoms; stored in the model too. On failure nothing changes.
int get_objfunc(model &mdl, std::span<const int32_t> atoms, energy_data &ed, float &value,
                std::span<const float> schedule_scale, libraries &libs);
int kvl_selection_objfunc_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                            const int32_t residue_span_range[2], float &value, std::span<const float> schedule_scale);

}  // namespace kvl
