/*
 * Evaluates the objective function of a selection as a sum of static restraints, listed non-bonded
 * pairs, atom-class terms, symmetry, density, SAXS and user terms, with an optional gradient and
 * per-type split. objective_function first checks that the model's pair list still belongs to the
 * caller's selection, then energy_sum refreshes the list if atoms moved far enough and adds the
 * terms in a fixed order. The list, its stamp and max_shift are shared state that outlives a call.
 * A nonzero status means the returned energy is not to be used.
 */
#include "energy/objective_function.h"

#include <cmath>

#include "energy/density_term.h"
#include "energy/dynamic_terms.h"
#include "energy/pair_lists.h"
#include "energy/pair_terms.h"
#include "energy/restraint_groups.h"
#include "energy/saxs_term.h"
#include "objects/libraries.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "runtime/coordinate_check.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Checks the total and, with deriv, the gradient of the selected atoms only. The first bad value
// is reported and ends the search.
bool finite_result(float total, bool deriv, const EvalInputs &in) {
  if (!std::isfinite(total)) {
    report_errorf("energy_sum", OverflowError, "Objective function value is not finite: %g", double(total));
    return false;
  }
  if (!deriv) return true;
  const size_t n = in.grad.size();
  for (int a : selected_atoms(*in.sel)) {
    const size_t i = static_cast<size_t>(a - 1);
    // Atom 0 would wrap to a huge index in the cast above; selected numbers outside the gradient
    // are skipped, not treated as errors.
    if (a < 1 || i >= n) continue;
    if (!std::isfinite(in.grad.x[i]) || !std::isfinite(in.grad.y[i]) || !std::isfinite(in.grad.z[i])) {
      report_errorf("energy_sum", OverflowError, "Gradient of atom %d is not finite", a);
      return false;
    }
  }
  return true;
}

// One non-bonded pair as a two-atom restraint of the given form and type.
float pair_form_energy(bool deriv, int form, int type, int a, int b, float p1, float p2, const EvalInputs &in,
                       int &status) {
  // A zero scale skips the form entirely and leaves status as it was, which is why the callers set
  // it to 0 first.
  const float s = type_scale(in.schedule_scale, type);
  if (s == 0.0f) return 0.0f;
  const int32_t header[7] = {form, 0, 1, type, 2, 2, 1};
  const int atoms[2] = {a, b};
  const float params[2] = {p1, p2};
  return form_energy(deriv, s, RestraintData{header, atoms, params}, form_context(in), status);
}

// Atom types of a pair, 0 when either lies outside 1..ntypes.
bool pair_types(const EvalInputs &in, int a, int b, int &ta, int &tb) {
  // Without libraries ntypes is 0 and every pair is refused. On a false return ta and tb may
  // already hold out-of-range types, so they must not be used as indices.
  const model &m = *in.mdl;
  const int ntypes = in.libs ? in.libs->natmtyp : 0;
  if (a < 1 || b < 1 || a > m.iatttyp.ubound() || b > m.iatttyp.ubound()) return false;
  ta = m.iatttyp(a);
  tb = m.iatttyp(b);
  return ta >= 1 && tb >= 1 && ta <= ntypes && tb <= ntypes;
}

}  // namespace

// The span borrows the selection's own storage and is cut to the shorter of n_selected and the
// array's extent, so a count larger than the array cannot read past it.
std::span<const int> selected_atoms(const energy_selection &sel) {
  if (sel.n_selected <= 0 || !sel.inds.allocated()) return {};
  const int64_t n = std::min<int64_t>(sel.n_selected, sel.inds.extent());
  return std::span<const int>(sel.inds.data(), static_cast<size_t>(n));
}

// One table for the whole process, returned by reference: replacing an entry changes every later
// evaluation. energy_sum compares pair_energy with the default to decide whether the fused loop
// may be used.
DynamicTermHooks &dynamic_term_hooks() {
  static DynamicTermHooks hooks{pairs, listed_pair_energy, atom_class_energy};
  return hooks;
}

ExperimentalTermHooks &experimental_term_hooks() {
  static ExperimentalTermHooks hooks{density_term_prepare, density_term_energy, saxs_term_energy};
  return hooks;
}

// Only pointers to sel, mdl and ed are stored, so all three must outlive the returned inputs.
EvalInputs model_eval_inputs(model &mdl, const energy_selection &sel, energy_data &ed, int pair_method,
                             std::span<const float> schedule_scale, libraries *libs) {
  const atom_vectors c = model_coordinates(mdl), g = model_gradient(mdl);
  return EvalInputs{Xyz{c.x, c.y, c.z}, Xyz{g.x, g.y, g.z}, &sel, &mdl, mdl.gprsr, &ed,
                    pair_method,        schedule_scale,     libs};
}

bool pair_list_update_needed(const energy_data &ed) { return ed.dynamic_pairs && ed.max_shift > ed.update_dynamic; }

// A failed build raises neither counter.
int pair_list_update(const EvalInputs &in) {
  energy_data &ed = *in.ed;
  if (!pair_list_update_needed(ed)) {
    ed.counters[COUNT_PAIRS_KEPT] += 1;
    return 0;
  }
  const int status = pair_list_build(in);
  if (status == 0) ed.counters[COUNT_PAIRS_BUILT] += 1;
  return status;
}

// Zeroes the accumulated shift and advances the stamp on every call, even when the list ends up
// empty. The stamp is how objective_function notices that the list was rebuilt since its last
// evaluation.
int pair_list_build(const EvalInputs &in) {
  in.ed->max_shift = 0.0f;
  restraints &r = in.mdl->restraints;
  r.apairs_stamp += 1;
  if (in.pair_method < 1 || in.pair_method > 6) {
    wrtmsg(235, "pairs", {.I = {in.pair_method}});
    return 1;
  }
  // Method 6, or no builder, is a valid request for an empty list and succeeds.
  if (in.pair_method == 6 || !dynamic_term_hooks().build_pairs) {
    r.napairs = 0;
    return 0;
  }
  return dynamic_term_hooks().build_pairs(in);
}

float featpdf_static(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in, int &status) {
  return grouped_static_energy(deriv, per_type_wanted, per_type, in, status);
}

// Penalises differences between matching distances in two copies: for each pair i, j within a
// segment, w (d1 - d2)^2 times s. With d1 = 5, d2 = 4 and w = s = 1 the energy is 1 and g is 2, so
// the first copy's gradient lies along +u and the second's along -v. Returns before touching the
// gradient when s is zero.
float symmetry_energy(bool deriv, const symmetry &sym, ConstXyz xyz, Xyz grad, float s) {
  if (s == 0.0f || sym.nsegsym <= 0) return 0.0f;
  const int n = static_cast<int>(xyz.size());
  auto inside = [n](int a) { return a >= 1 && a <= n; };
  float e = 0.0f;
  for (int seg = 1; seg <= sym.nsegsym; ++seg) {
    const int first = sym.isegsym(seg);
    // A segment ends just before the next one starts, the last at natmsym: starts 1 and 4 with
    // natmsym 6 give 1..3 and 4..6.
    const int last = seg < sym.nsegsym ? sym.isegsym(seg + 1) - 1 : sym.natmsym;
    for (int i = first; i <= last; ++i) {
      const int a1 = sym.iatsym1(i), a2 = sym.iatsym2(i);
      for (int j = i + 1; j <= last; ++j) {
        const int b1 = sym.iatsym1(j), b2 = sym.iatsym2(j);
        // One atom out of range drops the whole pair, because the term needs both distances.
        if (!inside(a1) || !inside(a2) || !inside(b1) || !inside(b2)) continue;
        const size_t ia1 = static_cast<size_t>(a1 - 1), ib1 = static_cast<size_t>(b1 - 1);
        const size_t ia2 = static_cast<size_t>(a2 - 1), ib2 = static_cast<size_t>(b2 - 1);
        const float u[3] = {xyz.x[ia1] - xyz.x[ib1], xyz.y[ia1] - xyz.y[ib1], xyz.z[ia1] - xyz.z[ib1]};
        const float v[3] = {xyz.x[ia2] - xyz.x[ib2], xyz.y[ia2] - xyz.y[ib2], xyz.z[ia2] - xyz.z[ib2]};
        const float d1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const float d2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float w = sym.wghsym(i) * sym.wghsym(j);
        e += s * w * (d1 - d2) * (d1 - d2);
        if (!deriv) continue;
        const float g = 2.0f * w * (d1 - d2);
        // Coinciding atoms have no direction, so their gradient is set to zero instead of dividing
        // by zero; the energy still counts.
        const float f1 = std::fabs(d1) < 1e-15f ? 0.0f : s * g / d1;
        const float f2 = std::fabs(d2) < 1e-15f ? 0.0f : s * g / d2;
        grad.x[ia1] += f1 * u[0], grad.y[ia1] += f1 * u[1], grad.z[ia1] += f1 * u[2];
        grad.x[ib1] -= f1 * u[0], grad.y[ib1] -= f1 * u[1], grad.z[ib1] -= f1 * u[2];
        grad.x[ia2] -= f2 * v[0], grad.y[ia2] -= f2 * v[1], grad.z[ia2] -= f2 * v[2];
        grad.x[ib2] += f2 * v[0], grad.y[ib2] += f2 * v[1], grad.z[ib2] += f2 * v[2];
      }
    }
  }
  return e;
}

// A pair with an unknown type, or a type beyond the coefficient tables, scores 0 with status 0.
float lj_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status) {
  status = 0;
  int ta = 0, tb = 0;
  if (!pair_types(in, a, b, ta, tb) || ta > in.ed->aij.ubound(1) || tb > in.ed->aij.ubound(2)) return 0.0f;
  return pair_form_energy(deriv, FORM_LENNARD_JONES, kTypeLennardJones, a, b, in.ed->aij(ta, tb), in.ed->bij(ta, tb),
                          in, status);
}

float coulomb_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status) {
  status = 0;
  const model &m = *in.mdl;
  if (a < 1 || b < 1 || a > m.charge.ubound() || b > m.charge.ubound()) return 0.0f;
  return pair_form_energy(deriv, FORM_COULOMB, kTypeCoulomb, a, b, m.charge(a), m.charge(b), in, status);
}

float sphere_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status) {
  status = 0;
  int ta = 0, tb = 0;
  const energy_data &ed = *in.ed;
  if (!pair_types(in, a, b, ta, tb) || ta > ed.svdwcnt.ubound() || tb > ed.svdwcnt.ubound()) return 0.0f;
  const float ra = ed.svdwcnt(ta), rb = ed.svdwcnt(tb);
  // A radius below 0.0001 counts as none, so the pair cannot clash.
  if (ra < 0.0001f || rb < 0.0001f) return 0.0f;
  // A pair at or beyond the sum of the radii scores exactly 0.
  const float sum = ra + rb;
  const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
  if (i >= in.xyz.size() || j >= in.xyz.size()) return 0.0f;
  const float dx = in.xyz.x[i] - in.xyz.x[j], dy = in.xyz.y[i] - in.xyz.y[j], dz = in.xyz.z[i] - in.xyz.z[j];
  // Compares squares to avoid a root for distant pairs. The small margin keeps rounding from
  // dropping a pair just inside the limit: for a sum of 3 the cut is about 9.00009, and the form
  // decides on what passes.
  if (dx * dx + dy * dy + dz * dz > sum * sum * 1.00001f) return 0.0f;
  return pair_form_energy(deriv, FORM_LOWER_BOUND, kTypeSphere, a, b, sum, ed.sphere_stdv, in, status);
}

float energy_sum(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in, int &status) {
  status = 0;
  energy_data &ed = *in.ed;
  model &mdl = *in.mdl;
  // Must precede the list update, so that bad coordinates leave the pair list, its stamp and
  // max_shift untouched.
  if (check_inf_nan(in.xyz.x, in.xyz.y, in.xyz.z) != 0) {
    status = 1;
    return kFailedEnergy;
  }
  const float shift_before = ed.max_shift;
  status = pair_list_update(in);
  if (status != 0) return kFailedEnergy;
  const float shift_after = ed.max_shift;
  // An empty span stands for no per-type output, so the terms below need no separate flag.
  if (!per_type_wanted) per_type = {};
  for (float &e : per_type) e = 0.0f;

  const int natm = mdl.cd.natm, natm2 = std::max(mdl.cd.natm2, natm);
  if (mdl.pseudo_atoms.npsd > 0) {
    // Pseudo atom positions are refreshed before any term is evaluated, since they follow from the
    // real atoms' current coordinates.
    status = update_pseudo_atoms(mdl.pseudo_atoms, atom_vectors{in.xyz.x, in.xyz.y, in.xyz.z}, natm, natm2);
    if (status != 0) return kFailedEnergy;
  }
  const std::span<const int> atoms = selected_atoms(*in.sel);
  if (deriv) {
    const size_t n = in.grad.size();
    for (int a : atoms) {
      const size_t i = static_cast<size_t>(a - 1);
      if (a < 1 || i >= n) continue;
      // Only selected atoms are cleared; gradient entries of other atoms keep their earlier
      // contents.
      in.grad.x[i] = in.grad.y[i] = in.grad.z[i] = 0.0f;
    }
  }

  float total = featpdf_static(deriv, per_type_wanted, per_type, in, status);
  if (status != 0) return total;

  const DynamicTermHooks &dyn = dynamic_term_hooks();
  float listed = 0.0f;
  // The fused loop is tried only while the default pair hook is installed. When it returns false,
  // control falls to the loop below, which calls the hook pair by pair.
  if (dyn.pair_energy == listed_pair_energy && listed_pairs_fused(deriv, in, per_type, listed, status)) {
    total += listed;
    if (status != 0) return total;
  } else if (dyn.pair_energy) {
    for (int k = 1; k <= mdl.restraints.napairs; ++k) {
      total += dyn.pair_energy(deriv, k, in, per_type, status);
      if (status != 0) return total;
    }
  }
  if (ed.dynamic_atom_group && in.gprsr && !atoms.empty() && dyn.atom_class_energy) {
    for (int a : atoms) {
      total += dyn.atom_class_energy(deriv, a, in, per_type, status);
      if (status != 0) return total;
    }
  }

  if (mdl.symmetry.nsegsym > 0) {
    const float e = symmetry_energy(deriv, mdl.symmetry, in.xyz, in.grad, type_scale(in.schedule_scale, kTypeSymmetry));
    total += e;
    add_per_type(per_type, kTypeSymmetry, e);
  }

  const ExperimentalTermHooks &exp = experimental_term_hooks();
  if (ed.density) {
    if (!exp.density_energy) {
      report_error("energy_sum", KorvanelError, "No density term is available for the attached density map");
      status = 1;
      return total;
    }
    const float score = exp.density_energy(deriv, in, status);
    if (status != 0) return total;
    // The density score is a gain, so it is subtracted: a score of 0.8 lowers the total by 0.8 and
    // is recorded as -0.8.
    total -= score;
    add_per_type(per_type, kTypeDensity, -score);
  }
  if (ed.saxs) {
    if (!exp.saxs_energy) {
      report_error("energy_sum", KorvanelError, "No scattering term is available for the attached SAXS data");
      status = 1;
      return total;
    }
    const float e = exp.saxs_energy(deriv, in, status);
    if (status != 0) return total;
    total += e;
    add_per_type(per_type, kTypeSaxs, e);
  }

  if (ed.terms) {
    // A rebuild above has zeroed max_shift. The user terms are shown the value from before it, so
    // they can still see how far atoms moved; the later value is put back even if they fail.
    ed.max_shift = shift_before;
    float e = 0.0f;
    status = energy_terms_eval(ed, &mdl, deriv, atoms, e, in.grad, per_type, in.schedule_scale, in.libs);
    ed.max_shift = shift_after;
    if (status != 0) return total;
    total += e;
  }

  // Runs after every term has added its share, because it works on the accumulated gradient, and
  // before the finite check so that its results are checked too.
  if (deriv && mdl.pseudo_atoms.npsd > 0)
    dpseudo(mdl.pseudo_atoms, const_atom_vectors{in.xyz.x, in.xyz.y, in.xyz.z},
            atom_vectors{in.grad.x, in.grad.y, in.grad.z}, natm, natm2);

  if (!finite_result(total, deriv, in)) status = 1;
  return total;
}

float objective_function(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                         int32_t saved_range[2], int32_t &saved_stamp, int &status) {
  model &mdl = *in.mdl;
  restraints &r = mdl.restraints;
  // A differing stamp means the list was built since this caller's last evaluation, for example
  // saved 7 against 8 now. The list is emptied, and the caller's residue span range and exclusions
  // are restored before energy_sum can build from them.
  if (r.apairs_stamp != saved_stamp) {
    r.napairs = 0;
    set_residue_span_range(r, saved_range);
    // Makes the shift large so that energy_sum rebuilds the list instead of keeping the emptied
    // one.
    if (in.ed->dynamic_pairs) in.ed->max_shift = kForceRebuildShift;
    const logical *s = in.ed->excl_sources;
    build_excluded_pairs(mdl, exclusion_sources{bool(s[0]), bool(s[1]), bool(s[2]), bool(s[3])});
  }
  const float e = energy_sum(deriv, per_type_wanted, per_type, in, status);
  // Taken after the evaluation, because a rebuild inside it advances the stamp; an earlier copy
  // would force another rebuild on the next call.
  saved_stamp = r.apairs_stamp;
  return e;
}

// Silent once anything was picked. Otherwise the first message is written, and the second as well
// when there are no restraints at all.
void warn_no_restraints(int ncsr, int npicked, std::string_view routine) {
  if (npicked > 0) return;
  wrtmsg(453, routine);
  if (ncsr <= 0) wrtmsg(454, routine);
}

// Exactly one flag set gives no message. The tests are independent, so all three set gives three
// messages, one for each clashing pair.
void check_dyn_flags(bool a, bool b, bool c, std::string_view routine) {
  if (!a && !b && !c) wrtmsg(455, routine);
  if (a && b) wrtmsg(456, routine);
  if (a && c) wrtmsg(457, routine);
  if (b && c) wrtmsg(458, routine);
}

}  // namespace kvl
