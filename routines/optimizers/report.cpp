/*
 * Writes a log report in a fixed order: the size of the model, the energy settings and, where the
 * caller supplies them, the values of an optimisation or dynamics run. Values follow a 50-column
 * label and ": ", so they line up from line to line. Optional values are tested for presence, not
 * for being nonzero, so a supplied 0 or false is still printed. A bad pair method ends the report
 * early with status 1.
 */
#include "optimizers/report.h"

#include <algorithm>

#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
// A 52-character label: the text padded to 50 columns, then ": ".
std::string label(std::string_view text) {
  // A short text is padded and a long one cut: "SPHERE_STDV" has 11 characters and gets 39 blanks,
  // while a text of 60 loses its last 10. Either way the values start in column 53.
  std::string l(text.substr(0, std::min<size_t>(text.size(), 50)));
  l.resize(50, ' ');
  return l + ": ";
}

// Trailing blanks are dropped here, so a line whose value is blank ends at the colon of its label.
void out(const std::string &line) { logout_str(rtrim(line)); }

void line_ints(std::string_view text, std::initializer_list<long long> values) {
  std::string l = label(text);
  for (long long v : values) append_int(l, v, 8);
  out(l);
}

void line_reals(std::string_view text, std::initializer_list<double> values, int width = 8, int decimals = 3) {
  std::string l = label(text);
  for (double v : values) append_fixed(l, v, width, decimals);
  out(l);
}

void line_logicals(std::string_view text, std::initializer_list<bool> values) {
  std::string l = label(text);
  for (bool v : values) append_logical(l, v, 8);
  out(l);
}

// Entry order follows the method number: method 1 is element 0 and method 6 is element 5. A new
// method needs a larger array and a wider range check in report.
constexpr const char *kPairMethods[6] = {
    "1, NATM x NATM double loop",     "2, NATM x NATM cell sorting",
    "3, 1 x NATM_SEL single loop",    "4, NATM_SEL x NATM_SEL double loop",
    "5, NATM_SEL x NATM double loop", "6, nothing (NATMS=1 & NONBONDED_SEL_ATOMS>1)",
};
}  // namespace

int report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat, float objective,
           const report_extras &x) {
  const int natm = mdl.cd.natm;
  const int nall = mdl.cd.natm2;
  line_ints("Number of all residues in MODEL", {mdl.seq.nres});
  // n_selected counts pseudo atoms too, so they are taken off here: 120 selected with 20 pseudo
  // atoms prints 100 real ones.
  line_ints("Number of all, selected real atoms", {natm, esel.n_selected - esel.n_pseudo});
  line_ints("Number of all, selected pseudo atoms", {nall - natm, esel.n_pseudo});
  line_ints("Number of all static, selected restraints", {mdl.restraints.ncsr, mdl.restraints.npicked});
  line_logicals("COVALENT_CYS", {edat.covalent_cys});
  line_ints("NONBONDED_SEL_ATOMS", {edat.nonbonded_sel_atoms});
  line_ints("Number of non-bonded pairs (excluding 1-2,1-3,1-4)", {mdl.restraints.napairs});
  // Guards the index into kPairMethods below. Seven lines have been written by now, so a caller
  // that gets 1 already has the start of a report in the log.
  if (pair_method < 1 || pair_method > 6) {
    wrtmsg(569, "report", {.I = {pair_method}});
    return 1;
  }
  out(label("Dynamic pairs routine") + kPairMethods[pair_method - 1]);
  if (x.optimizer_code) line_ints("Optimization method (OPTIMIZATON_METHOD)", {*x.optimizer_code});
  line_reals("Atomic shift for contacts update (UPDATE_DYNAMIC)", {edat.update_dynamic});
  line_reals("LENNARD_JONES_SWITCH", {edat.lennard_jones_switch[0], edat.lennard_jones_switch[1]});
  line_reals("COULOMB_JONES_SWITCH", {edat.coulomb_jones_switch[0], edat.coulomb_jones_switch[1]});
  if (x.min_atom_shift) line_reals("Atomic shift for convergence (MIN_ATOM_SHIFT)", {*x.min_atom_shift});
  if (x.max_iterations) line_ints("Maximal number of iterations (MAX_ITERATIONS)", {*x.max_iterations});
  line_ints("RESIDUE_SPAN_RANGE", {mdl.restraints.residue_span_range[0], mdl.restraints.residue_span_range[1]});
  line_ints("NLOGN_USE", {edat.nlogn_use});
  line_reals("CONTACT_SHELL", {edat.contact_shell});
  line_logicals(
      "DYNAMIC_PAIRS,_SPHERE,_COULOMB,_LENNARD,_KORVANEL",
      {edat.dynamic_pairs, edat.dynamic_sphere, edat.dynamic_coulomb, edat.dynamic_lennard, edat.dynamic_korvanel});
  line_reals("SPHERE_STDV", {edat.sphere_stdv});
  line_reals("RADII_FACTOR", {edat.radii_factor});
  if (!x.type_names.empty() && !x.scale.empty() && x.nphys) {
    out(label("All restraint types and their scaling factors").substr(0, 51));
    // The shortest of the three lengths wins: nphys 40 with 39 names and 45 factors lists 39 rows.
    // An nphys of 0 prints the heading alone.
    const int n = std::min({*x.nphys, static_cast<int>(x.type_names.size()), static_cast<int>(x.scale.size())});
    for (int i = 1; i <= n; ++i) {
      std::string name(rtrim(x.type_names[static_cast<size_t>(i - 1)]));
      name.resize(std::min<size_t>(name.size(), 44));
      std::string l = "  ";
      append_int(l, i, 2);
      l += ' ';
      // Names are right-aligned: one of 10 characters gets 34 blanks in front. Two blanks, a
      // two-column number, a blank, 44 name columns and " : " make 52, the width of a label, so
      // the factors line up with the other values.
      l += std::string(44 - name.size(), ' ') + name;
      l += " : ";
      append_fixed(l, x.scale[static_cast<size_t>(i - 1)], 8, 4);
      out(l);
    }
  }
  if (x.initial_objective) line_reals("Initial value of energy before optimization", {*x.initial_objective}, 16, 4);
  line_reals("Current energy", {objective}, 16, 4);
  if (x.exit_code) line_ints("Optimizer exit status", {*x.exit_code});
  // The counters come from edat but are printed only when the caller gave an optimiser code, so a
  // plain energy report omits them. An absent largest shift is shown as 0.
  if (x.optimizer_code) {
    std::string l = label("Number of iterations");
    append_int(l, edat.counters[COUNT_ITERATIONS], 8);
    l += "\\n" + label("Number of calls to energy function");
    append_int(l, edat.counters[COUNT_CALLS], 8);
    l += "\\n" + label("Number of updates of dynamic contacts");
    append_int(l, edat.counters[COUNT_PAIRS_BUILT], 8);
    l += "\\n" + label("Number of non-updates of dynamic contacts");
    append_int(l, edat.counters[COUNT_PAIRS_KEPT], 8);
    out(l);
    line_reals("Final maximal atomic shift", {x.max_atom_shift.value_or(0.0f)});
  }
  if (x.temperature) line_reals("TEMPERATURE", {*x.temperature});
  if (x.equilibrate) line_ints("EQUILIBRATE", {*x.equilibrate});
  if (x.initial_velocities) line_logicals("EQUILIBRATE", {*x.initial_velocities});
  if (x.seed) line_ints("Seed for the random number generator (RAND_SEED)", {*x.seed});
  if (x.time_step) line_reals("Molecular dynamics time step (MD_TIME_STEP)", {*x.time_step});
  if (x.cap_atom_shift) line_reals("CAP_ATOM_SHIFT", {*x.cap_atom_shift});
  if (x.md) {
    std::string l = label("Maximal energy, step");
    append_fixed(l, x.md->max_energy, 16, 4);
    append_int(l, x.md->max_energy_step, 8);
    out(l);
    l = label("Minimal energy, step");
    append_fixed(l, x.md->min_energy, 16, 4);
    append_int(l, x.md->min_energy_step, 8);
    out(l);
    line_reals("Average energy, stand.dev.", {x.md->avg_energy, x.md->sd_energy}, 16, 4);
    line_reals("Average atomic shift along one axis", {x.md->avg_shift});
  }
  if (x.returned) out(label("MODEL returned") + std::string(rtrim(*x.returned)));
  logout_str("\\n\\n");
  return 0;
}

}  // namespace kvl
