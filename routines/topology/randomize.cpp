/*
 * Shifts or scatters the chosen atoms of a model at random. randomize_xyz splits the selection
 * into rigid bodies and individually moving atoms, moves the bodies first and then draws three
 * numbers for each remaining atom. The sign of the deviation picks the mode, and coordinates
 * change in the model itself through the xyz view. Random numbers come from a state that the
 * caller supplies, so successive calls continue one sequence.
 */
#include "topology/randomize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "topology/rigid_body_motion.h"
#include "topology/selections.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "randomize_xyz";

bool aromatic(const std::string &name) {
  static constexpr std::array<std::string_view, 7> kNames = {"TYR", "PHE", "TRP", "HIS", "HSD", "HSE", "HSP"};
  // Trailing blanks are cut because the comparison is exact.
  const std::string_view n = rtrim(name);
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

}  // namespace

int randomize_xyz(model &mdl, std::span<const int> atoms, float deviation, RandomState &rs, const libraries &libs) {
  // A deviation this close to zero ends the call with status 0, before the atom list is checked or
  // a random number drawn.
  if (std::fabs(deviation) < 1.2e-6f) {
    wrtmsg(499, kRoutine);
    return 0;
  }
  if (int status = selection_check(mdl, atoms, kRoutine); status != 0) return status;
  wrtmsg(498, kRoutine,
         MsgValues{.I = {mdl.cd.natm, static_cast<int>(atoms.size()), random_seed_get(rs)}, .R = {deviation}});
  optimize_selection sel;
  if (int status = new_optimize_selection(mdl, atoms, sel, rigid_body_prepare); status != 0) return status;
  Xyz xyz = model_xyz(mdl);
  randomize_rigid_bodies(mdl.rigid_bodies, deviation, rs, xyz);
  const float half = 0.5f, two = 2.0f;
  if (deviation > 0.0f) {
    wrtmsg(496, kRoutine);
    for (int k = 1; k <= sel.n_moving; ++k) {
      const int i = sel.inds(k);
      const int res = mdl.cd.iresatm(i);
      // With a deviation of 4, a draw of 0.75 shifts an ordinary atom by 0.25 * 2 * 4 = 2, an
      // aromatic one by 0.25.
      const float cap = aromatic(get_chmres(libs, mdl.seq.irestyp(res))) ? std::min(deviation, half) : deviation;
      xyz.x[i - 1] += (random_uniform(rs) - half) * two * cap;
      xyz.y[i - 1] += (random_uniform(rs) - half) * two * cap;
      xyz.z[i - 1] += (random_uniform(rs) - half) * two * cap;
    }
  } else {
    wrtmsg(497, kRoutine);
    for (int k = 1; k <= sel.n_moving; ++k) {
      const int i = sel.inds(k);
      // Assigned, not added, so the old position is lost. The negative sign only mirrors the draw:
      // -10 with 0.75 gives -5.
      xyz.x[i - 1] = (random_uniform(rs) - half) * two * deviation;
      xyz.y[i - 1] = (random_uniform(rs) - half) * two * deviation;
      xyz.z[i - 1] = (random_uniform(rs) - half) * two * deviation;
    }
  }
  free_optimize_selection(sel);
  return 0;
}

int kvl_randomize_xyz_f(model &mdl, libraries &libs, std::span<const int> atoms, float deviation) {
  if (int status = check_model_atoms(mdl, "kvl_randomize_xyz_f"); status != 0) return status;
  return randomize_xyz(mdl, atoms, deviation, libs.rand, libs);
}

}  // namespace kvl
