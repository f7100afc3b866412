/*
 * Loads one section of the schedule library into a model, once the factor count and the model's
 * atoms have been checked.
 */
#include "top/schedule_commands.h"

#include <algorithm>

#include "optimizers/schedule.h"
#include "parameter_libraries/atom_types.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/install_paths.h"

namespace kvl {

int make_schedule_f(model &mdl, int number, const int32_t span[2], std::span<const float> scale) {
  constexpr std::string_view kRoutine = "make_schedule_f";
  if (int status = check_phys_type_array(kRoutine, "schedule_scale", static_cast<int>(scale.size())); status != 0)
    return status;
  if (int status = check_model_atoms(mdl, kRoutine); status != 0) return status;
  set_residue_span_range(mdl.restraints, span);
  const int nphys = static_cast<int>(scale.size());
  if (int status = read_schedule_section(setting(Setting::SCHED_LIB), number, mdl.schedule, nphys, mdl.seq.nres, scale);
      status != 0)
    return status;
  // The current step is kept where it fits: step 9 of a 5-step schedule becomes 5. The inner max
  // keeps the bounds in order when there are no steps, which gives 1.
  mdl.schedule.current_step = std::clamp(mdl.schedule.current_step, 1, std::max(1, mdl.schedule.nsteps));
  return 0;
}

}  // namespace kvl
