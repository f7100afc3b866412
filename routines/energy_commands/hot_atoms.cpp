/*
 * Narrows a set of atoms to those in violated restraints plus the given atoms close to them.
 * kvl_selection_hot_atoms_f checks the per-type arrays, stores the residue span and runs
 * pick_hot_atoms on a copy of the input. There the selection is prepared and evaluated first, then
 * each picked restraint is compared with the cut-off of its type, and its selected atoms are
 * marked hot. One pass over distances adds neighbours, and the list is rebuilt residue by residue.
 */
#include "energy_commands/hot_atoms.h"

#include <algorithm>
#include <string>

#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/violations.h"
#include "optimizers/report.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_forms/features.h"
#include "restraint_forms/scratch.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/atom_picking.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "topology/selections.h"

namespace kvl {

int pick_hot_atoms(model &mdl, std::vector<int32_t> &atoms, energy_data &ed, libraries &libs,
                   std::span<const float> viol_report_cut, float radius, std::span<const float> schedule_scale) {
  if (check_model_atoms(mdl, "pick_hot_atoms") != 0) return 1;
  energy_selection sel;
  // Frees the selection on every return. It is declared after sel and so destroyed before it,
  // which keeps its reference valid.
  struct Release {
    energy_selection &s;
    ~Release() { free_energy_selection(s); }
  } release{sel};
  if (new_energy_selection(mdl, atoms, sel) != 0) return 1;
  int method = 0;
  if (int status = preppdf(mdl, sel, ed, method, libs, schedule_scale); status != 0) return status;
  int status = 0;
  const EvalInputs in = model_eval_inputs(mdl, sel, ed, method, schedule_scale, &libs);
  const float value = energy_sum(false, false, {}, in, status);
  if (status != 0) return status;
  if ((status = report(mdl, sel, method, ed, value)) != 0) return status;
  std::string line = "Number of initially selected atoms                    : ";
  append_int(line, static_cast<int>(atoms.size()), 8);
  logout_str(line);

  const int natm = std::min<int>(mdl.cd.natm, static_cast<int>(mdl.cd.x.extent()));
  std::vector<bool> hot(static_cast<size_t>(std::max(natm, 0)), false);
  // Atom numbers are 1-based; one outside the selection's array counts as not selected instead of
  // being looked up.
  auto selected = [&](int a) { return a >= 1 && a <= sel.picatm.ubound() && sel.picatm(a); };
  const restraints &rs = mdl.restraints;
  const FeatureSource src = model_feature_source(mdl);
  work_floats<8> f(static_cast<size_t>(std::max(largest_restraint_dimensions(), 2)));
  for (int k = 1; k <= rs.npicked && k <= rs.indcsr.ubound(); ++k) {
    const int i = rs.indcsr(k);
    if (i < 1 || i > rs.ncsr) continue;
    const std::span<const int32_t> h = restraint_header_view(rs, i);
    const std::span<const int> ra = restraint_atom_view(rs, i);
    const std::span<const float> p = restraint_param_view(rs, i);
    // Entries up to h[6] are read below, so a shorter header is skipped.
    if (h.size() < 7) continue;
    // f is one buffer reused for all restraints, so a restraint with more dimensions than it was
    // sized for has to be stopped before feature writes to it. If the largest recorded dimension
    // is 2, a header asking for 3 ends the run with status 1.
    if (static_cast<size_t>(std::max(h[6], 1)) > static_cast<size_t>(std::max(largest_restraint_dimensions(), 2))) {
      report_errorf("pick_hot_atoms", IndexError, "Restraint %d has more dimensions than any restraint recorded", i);
      return 1;
    }
    if ((status = feature(src, ra, h, f.data())) != 0) return status;
    const float cut = type_scale(viol_report_cut, h[3]);
    // h[3] is the 1-based type. A type without a cut-off entry makes the restraint not violated,
    // and the short circuit then skips the evaluation and leaves status at 0.
    const bool violated = h[3] >= 1 && static_cast<size_t>(h[3]) <= viol_report_cut.size() &&
                          restraint_violated(cut, ViolationInput{h, f.data(), p, &ed}, status);
    if (status != 0) return status;
    if (!violated) continue;
    for (int a : ra)
      if (a >= 1 && a <= natm && selected(a)) hot[static_cast<size_t>(a - 1)] = true;
  }
  line = "Number of sufficiently violated selected atoms        : ";
  append_int(line, static_cast<int>(std::count(hot.begin(), hot.end(), true)), 8);
  logout_str(line);

  // Neighbourhood over the work list.
  std::vector<bool> flag(static_cast<size_t>(std::max(natm, 0)), false);
  // Neighbours go into flag, not hot, so they never act as centres themselves. With radius 4 and
  // atoms at 0, 3 and 6 on a line, a hot atom at 0 brings in the one at 3 but not the one at 6.
  for (int a = 1; a <= natm; ++a) {
    if (!hot[static_cast<size_t>(a - 1)]) continue;
    for (int b : atoms) {
      if (b < 1 || b > natm || hot[static_cast<size_t>(b - 1)]) continue;
      if (dist3(mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a), mdl.cd.x(b), mdl.cd.y(b), mdl.cd.z(b)) < radius)
        flag[static_cast<size_t>(b - 1)] = true;
    }
  }
  int n = 0;
  for (int a = 1; a <= natm; ++a) {
    const size_t i = static_cast<size_t>(a - 1);
    // Merges the hot atoms into their neighbours, so n counts both groups.
    flag[i] = flag[i] || hot[i];
    n += flag[i] ? 1 : 0;
  }
  line = "Neighbourhood, number of initial hot atoms            : ";
  append_fixed(line, radius, 6, 2);
  append_int(line, n, 5);
  logout_str(line);

  // The result residue by residue.
  const int nres = static_cast<int>(std::min<int64_t>(mdl.seq.nres, mdl.cd.iatmr1.extent()));
  std::vector<bool> residue_flags(static_cast<size_t>(std::max(nres, 0)), false);
  // Cleared only here, since the distance loop still reads the list and the error returns above
  // must leave it unchanged.
  atoms.clear();
  for (int r = 1; r <= nres; ++r) {
    // Clamped to natm because flag has just that many entries.
    const int last = std::min(res_last_atom(mdl.cd, mdl.seq.nres, r), natm);
    for (int a = std::max(mdl.cd.iatmr1(r), 1); a <= last; ++a) {
      if (!flag[static_cast<size_t>(a - 1)]) continue;
      atoms.push_back(a);
      residue_flags[static_cast<size_t>(r - 1)] = true;
    }
  }
  list_selected_segments(residue_flags, mdl, libs);
  return 0;
}

int kvl_selection_hot_atoms_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                              std::vector<int32_t> &result, const int32_t residue_span_range[2], float radius,
                              std::span<const float> viol_report_cut, std::span<const float> schedule_scale,
                              bool &result_set) {
  result_set = false;
  if (check_phys_type_array("kvl_selection_hot_atoms_f", "viol_report_cut", static_cast<int>(viol_report_cut.size())) !=
          0 ||
      check_phys_type_array("kvl_selection_hot_atoms_f", "schedule_scale", static_cast<int>(schedule_scale.size())) !=
          0)
    return 1;
  set_residue_span_range(mdl.restraints, residue_span_range);
  std::vector<int32_t> work(atoms.begin(), atoms.end());
  const int status = pick_hot_atoms(mdl, work, ed, libs, viol_report_cut, radius, schedule_scale);
  // On failure the result is the input list again, so the caller gets a usable list either way and
  // tells the cases apart by the status.
  result = status == 0 ? std::move(work) : std::vector<int32_t>(atoms.begin(), atoms.end());
  result_set = true;
  return status;
}

}  // namespace kvl
