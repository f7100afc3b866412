/*
 * Turns a caller's energy settings into the state that an evaluation series reads, then evaluates
 * the objective function of a selection once. The export entry sets the residue span and calls
 * get_objfunc, which builds the selection, runs preppdf and passes the prepared energy data to
 * energy_sum. preppdf writes derived values into the same energy_data that holds the caller's
 * settings, so a static table keyed by its address remembers which values were derived. Order
 * matters inside preppdf: switching ranges and radii come before the contact shell, and the shell
 * before the pair method.
 */
#include "energy/eval_prep.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "energy/objective_function.h"
#include "energy/restraint_groups.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/atom_types.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/selections.h"

namespace kvl {

namespace {

// Switching factors of an on/off pair; a width below 1e-6 moves off.
void switch_factors(float range[2], float coef[2]) {
  float w = range[1] - range[0];
  if (w < 1e-6f) {
    // The range is changed in the caller's energy data, so the next preparation finds a width of
    // 0.5 and gives no second message.
    range[1] = range[0] + 0.5f;
    wrtmsg(205, "preppdf", {.R = {range[1]}});
    w = 0.5f;
  }
  // Widths from 1e-6 up to 0.01 leave the range alone but count as 0.01 here, which bounds 1 / w^3
  // near 1e6. A width of 0.5 gives coefficients 8 and 48.
  w = std::max(w, 0.01f);
  const float w3 = w * w * w;
  coef[0] = 1.0f / w3;
  coef[1] = 6.0f / w3;
}

// What the last preparation of each energy data derived into the caller's
// settings: a later preparation sees the caller's own values again, so
// switches changed between evaluation series take effect. The warnings on the
// dynamic switches are given once for each energy data and combination
// (bit k of `warned` for combination k), and never for a combination its
// caller chose on purpose.
struct derived_settings {
  const energy_data *ed = nullptr;
  float contact_shell = 0.0f;
  bool shell_derived = false;
  bool pairs_forced = false;
  unsigned warned = 0;
};

// The combination of the dynamic switches that the warnings judge.
unsigned switch_combination(const energy_data &ed) {
  // Yields 0 to 7: sphere and korvanel without lennard give 1 + 4 = 5, recorded as bit 5 of
  // `warned`. The Coulomb switch takes no part.
  return unsigned(ed.dynamic_sphere != 0) | (unsigned(ed.dynamic_lennard != 0) << 1) |
         (unsigned(ed.dynamic_korvanel != 0) << 2);
}
std::vector<derived_settings> &derived_table() {
  static std::vector<derived_settings> table;
  return table;
}

// Finds or creates the entry of this energy data. The reference holds only until the next call,
// which may erase entries or grow the vector.
derived_settings &derived_of(const energy_data &ed) {
  auto &table = derived_table();
  // Entries are matched by address alone, so those of energy data no longer live are dropped
  // before the search.
  std::erase_if(table, [](const derived_settings &d) { return !energy_data_live(d.ed); });
  for (derived_settings &d : table)
    if (d.ed == &ed) return d;
  table.push_back(derived_settings{&ed});
  return table.back();
}

}  // namespace

// The tests run in order: an empty selection, a single atom, a partial selection, then all atoms.
// With all atoms selected, nres 300, max_separation 50 and nlogn_use 15, a shell of 6 gives method
// 2, while a shell of 8 gives method 1.
int pair_method_choose(int natm, const energy_selection &sel, int nres, int max_separation, int nlogn_use,
                       int nonbonded_sel_atoms, float contact_shell) {
  const int n = sel.n_selected;
  if (n <= 0) return 6;
  if (n == 1 && nonbonded_sel_atoms > 1) return 6;
  if (n != natm) return nonbonded_sel_atoms == 2 ? 4 : 5;
  if (std::min(nres, max_separation) > nlogn_use && contact_shell < 8.0f) return 2;
  return 1;
}

int lnrdcrm(float scale, std::span<const float> depths, std::span<const float> radii, array_field<float, 2> &a,
            array_field<float, 2> &b, int n) {
  const size_t need = static_cast<size_t>(std::max(n, 0));
  // Short inputs or tables end with the same message and status as a positive depth. A negative n
  // counts as zero and succeeds without writing.
  if (depths.size() < need || radii.size() < need || a.extent(1) < n || a.extent(2) < n || b.extent(1) < n ||
      b.extent(2) < n) {
    wrtmsg(275, "lnrdcrm");
    return 1;
  }
  const float root6 = std::pow(2.0f, 1.0f / 6.0f);
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      const float di = depths[static_cast<size_t>(i - 1)], dj = depths[static_cast<size_t>(j - 1)];
      // With both depths at or below zero the product under the square root below cannot be
      // negative. Pairs filled before a failure keep their new values.
      if (di > 0.0f || dj > 0.0f) {
        wrtmsg(275, "lnrdcrm");
        return 1;
      }
      // The radii sum to the distance of the energy minimum, which lies at 2^(1/6) sigma: radii 2
      // and 2 give sigma of about 3.564.
      const float sigma = (radii[static_cast<size_t>(i - 1)] + radii[static_cast<size_t>(j - 1)]) / root6;
      const float w = 4.0f * std::sqrt(di * dj);
      // The entries are roots: with scale 1, (a/r)^12 - (b/r)^6 equals w ((sigma/r)^12 -
      // (sigma/r)^6), where w is four times the well depth. A zero depth makes both entries zero.
      a(i, j) = a(j, i) = scale * std::pow(w, 1.0f / 12.0f) * sigma;
      b(i, j) = b(j, i) = scale * sigma * std::pow(w, 1.0f / 6.0f);
    }
  }
  return 0;
}

float contact_shell_default(const energy_data &ed, float r2, float cut) {
  if (!is_undefined(ed.contact_shell)) return ed.contact_shell;
  // A negative r2 means that no radii were read, and counts as no reach. For example, r2 of 4 with
  // a Lennard-Jones end of 7.5 and a cut of 10 gives a shell of 10.
  float shell = ed.dynamic_sphere ? std::max(r2, 0.0f) : 0.0f;
  if (ed.dynamic_lennard) shell = std::max(shell, ed.lennard_jones_switch[1]);
  if (ed.dynamic_coulomb) shell = std::max(shell, ed.coulomb_jones_switch[1]);
  if (ed.dynamic_korvanel) shell = std::max(shell, ed.pair_term_range);
  return std::max(shell, cut);
}

void dynamic_switches_chosen(const energy_data &ed) { derived_of(ed).warned |= 1u << switch_combination(ed); }

int preppdf(model &mdl, const energy_selection &sel, energy_data &ed, int &pair_method, libraries &libs,
            std::span<const float> schedule_scale) {
  const int natm = mdl.cd.natm;
  restraints &r = mdl.restraints;
  if (check_sel_atoms(sel.n_selected, natm, "preppdf") != 0) return 1;
  warn_no_restraints(r.ncsr, r.npicked, "preppdf");
  derived_settings &derived = derived_of(ed);
  if (const unsigned bit = 1u << switch_combination(ed); !(derived.warned & bit)) {
    check_dyn_flags(ed.dynamic_sphere, ed.dynamic_lennard, ed.dynamic_korvanel, "preppdf");
    derived.warned |= bit;
  }
  // Undoes the last preparation's own changes before anything reads them. A shell that differs
  // from the derived one was set by the caller since then and stays.
  if (derived.shell_derived && ed.contact_shell == derived.contact_shell) ed.contact_shell = -999.0f;
  if (derived.pairs_forced && ed.dynamic_pairs) ed.dynamic_pairs = false;
  // Cleared before the steps that can fail, so an early return leaves no stale claim on the
  // caller's values.
  derived.shell_derived = derived.pairs_forced = false;
  const bool caller_pairs = ed.dynamic_pairs;
  const bool caller_shell_undefined = is_undefined(ed.contact_shell);

  restraint_groups_recheck();  // a new series sees the set as it is now
  const logical *ex = ed.excl_sources;
  build_excluded_pairs(mdl, exclusion_sources{bool(ex[0]), bool(ex[1]), bool(ex[2]), bool(ex[3])});

  const float divisor = kFourPi * ed.relative_dielectric;
  // A dielectric of zero switches the factor to 0 instead of dividing by zero; a dielectric of 1
  // gives about 331.84.
  ed.coulomb_factor = std::fabs(divisor) < 1e-15f ? 0.0f : kCoulombNumerator / divisor;
  const float cut = energy_terms_cutoff(ed, schedule_scale);
  // A switch counts only when its type also has a positive scale. The flag is only ever raised
  // here, and line by line the caller's own true value is kept apart from a forced one by
  // `caller_pairs`.
  if ((ed.dynamic_sphere && type_scale(schedule_scale, 5) > 0.0f) ||
      (ed.dynamic_lennard && type_scale(schedule_scale, 6) > 0.0f) ||
      (ed.dynamic_coulomb && type_scale(schedule_scale, 7) > 0.0f) ||
      (ed.dynamic_korvanel && type_scale(schedule_scale, 31) > 0.0f) || cut > 0.0f)
    ed.dynamic_pairs = true;
  derived.pairs_forced = ed.dynamic_pairs && !caller_pairs;

  const int ntypes = std::max(libs.natmtyp, 0);
  // At least one row and column exist even without atom types, and everything starts at zero in
  // case the radii or parameters are not filled below.
  const int dim = std::max(ntypes, 1);
  resize_2d(ed.aij, 1, dim, 1, dim, false, "preppdf", "aij");
  resize_2d(ed.bij, 1, dim, 1, dim, false, "preppdf", "bij");
  resize_1d(ed.svdwcnt, 1, dim, false, "preppdf", "svdwcnt");
  for (int i = 1; i <= dim; ++i) {
    ed.svdwcnt(i) = 0.0f;
    for (int j = 1; j <= dim; ++j) ed.aij(i, j) = ed.bij(i, j) = 0.0f;
  }
  float r2 = -2.0f;
  const int column = libs.topology.submodel;
  if (ntypes > 0 && column >= 1 && column <= libs.vdwcnt.ubound(2) && ntypes <= libs.vdwcnt.ubound(1)) {
    std::vector<float> radii(static_cast<size_t>(ntypes));
    for (int t = 1; t <= ntypes; ++t) radii[static_cast<size_t>(t - 1)] = libs.vdwcnt(t, column);
    r2 = scale_radii(radii, ed.radii_factor, std::span<float>(ed.svdwcnt.data(), static_cast<size_t>(ntypes)));
  }

  if (ed.dynamic_sphere && type_scale(schedule_scale, 5) > 0.0f && sel.n_selected > 0) {
    const int undf = iundftyp();
    for (int k = 1; k <= sel.n_selected; ++k) {
      const int i = sel.inds(k);
      // Indices beyond the real atoms are skipped, as they have no entry among the atom types.
      if (i < 1 || i > natm) continue;
      const int t = i <= mdl.iatttyp.ubound() ? mdl.iatttyp(i) : 0;
      // A missing type stops the preparation because the radius table has no entry for it; a tiny
      // radius only gives a message.
      if (t < 1 || t > ntypes) {
        wrtmsg(203, "preppdf", {.I = {i, t}});
        return 1;
      }
      if (t != undf && ed.svdwcnt(t) < 0.0001f) wrtmsg(204, "preppdf", {.I = {t}, .R = {ed.svdwcnt(t)}});
    }
  }

  switch_factors(ed.lennard_jones_switch, ed.lj_switch_coef);
  if (ntypes > 0) {
    const parameters &prm = libs.parameters;
    // The shorter of the two parameter arrays sets the length, so lnrdcrm refuses the tables if
    // either has fewer entries than there are types.
    const size_t nd = static_cast<size_t>(std::min<int64_t>(prm.eminat.extent(), prm.rminat.extent()));
    const int st = lnrdcrm(1.0f, std::span<const float>(prm.eminat.data(), nd),
                           std::span<const float>(prm.rminat.data(), nd), ed.aij, ed.bij, ntypes);
    if (st != 0) return st;
  }
  switch_factors(ed.coulomb_jones_switch, ed.coulomb_switch_coef);
  // Follows both switch_factors calls, since these may move the outer ends that the shell is taken
  // from.
  ed.contact_shell = contact_shell_default(ed, r2, cut);
  derived.shell_derived = caller_shell_undefined;
  derived.contact_shell = ed.contact_shell;
  std::fill(std::begin(ed.counters), std::end(ed.counters), 0);
  pair_method = pair_method_choose(natm, sel, mdl.seq.nres, r.residue_span_range[1], ed.nlogn_use,
                                   ed.nonbonded_sel_atoms, ed.contact_shell);
  // Pairs of an earlier series are dropped, as the selection, shell or method may have changed.
  r.napairs = 0;
  ed.max_shift = ed.dynamic_pairs ? kForceRebuildShift : 0.0f;
  if (mdl.pseudo_atoms.npsd > 0 && update_pseudo_atoms(mdl) != 0) return 1;
  // Runs last, so the hook receives energy data with the shell, tables and switches already
  // derived; its status becomes the result.
  if (ed.density) {
    const ExperimentalTermHooks &exp = experimental_term_hooks();
    if (!exp.density_prepare) {
      report_error("preppdf", KorvanelError, "No density term is available for the attached density map");
      return 1;
    }
    return exp.density_prepare(mdl, sel, ed, libs);
  }
  return 0;
}

int get_objfunc(model &mdl, std::span<const int32_t> atoms, energy_data &ed, float &value,
                std::span<const float> schedule_scale, libraries &libs) {
  int status = 0;
  if (check_model_atoms(mdl, "get_objfunc") != 0) status = 1;
  if (status != 0) return status;
  energy_selection sel;
  if (new_energy_selection(mdl, atoms, sel) != 0) return 1;
  int method = 0;
  status = preppdf(mdl, sel, ed, method, libs, schedule_scale);
  if (status != 0) {
    free_energy_selection(sel);
    return status;
  }
  const EvalInputs in = model_eval_inputs(mdl, sel, ed, method, schedule_scale, &libs);
  const float e = energy_sum(false, false, {}, in, status);
  // Freed before the status test, so success and failure both release the selection. The model's
  // value and the output are written only on success, though preppdf has already updated the
  // energy data.
  free_energy_selection(sel);
  if (status != 0) return status;
  mdl.objfunc = e;
  value = e;
  return 0;
}

int kvl_selection_objfunc_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                            const int32_t residue_span_range[2], float &value, std::span<const float> schedule_scale) {
  // The span is stored first because preppdf takes its upper bound for the pair method; it stays
  // in the model even if the array check below fails.
  set_residue_span_range(mdl.restraints, residue_span_range);
  if (check_phys_type_array("kvl_selection_objfunc_f", "schedule_scale", static_cast<int>(schedule_scale.size())) != 0)
    return 1;
  return get_objfunc(mdl, atoms, ed, value, schedule_scale, libs);
}

}  // namespace kvl
