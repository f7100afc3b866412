/*
 * Adds up the dynamic energies of one atom pair, or gives the class energy of one atom, as the
 * switches in the energy data ask. A listed pair goes from its index to its two atoms and then
 * through each term switched on. The class terms turn atoms into classes, classes into a restraint
 * number of the group restraints, and score that restraint on the atoms at hand. Callers must test
 * status before using an energy.
 */
#include "energy/dynamic_terms.h"

#include <algorithm>

#include "objects/libraries.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Header and parameters are views into the group restraints and only the atoms come from the
// caller, so one stored restraint serves all atoms of its classes.
float group_restraint_energy(bool deriv, int r, std::span<const int> atoms, int type, const EvalInputs &in,
                             int &status) {
  RestraintData rd;
  rd.atoms = atoms;
  if (group_restraint_view(*in.gprsr, r, rd.header, rd.params) != 0) {
    report_errorf("dynamic_terms", IndexError, "Group restraint %d lies outside the group-restraint stores", r);
    status = 1;
    return 0.0f;
  }
  return form_energy(deriv, type_scale(in.schedule_scale, type), rd, form_context(in), status);
}

// 0 means no class, and is also the answer for an atom outside iatta.
int atom_class(const model &m, int a) { return a >= 1 && a <= m.iatta.ubound() ? m.iatta(a) : 0; }

}  // namespace

float class_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status) {
  status = 0;
  if (!in.gprsr) return 0.0f;
  const group_restraints &g = *in.gprsr;
  const int ca = atom_class(*in.mdl, a), cb = atom_class(*in.mdl, b);
  if (ca <= 0 || cb <= 0 || ca > g.iarsr2.ubound(1) || cb > g.iarsr2.ubound(2)) return 0.0f;
  // The classes are not sorted, so a pair with classes 2 and 5 reads entry (2, 5) and the swapped
  // pair reads (5, 2).
  const int r = g.iarsr2(ca, cb);
  if (r <= 0) return 0.0f;
  const int atoms[2] = {a, b};
  return group_restraint_energy(deriv, r, atoms, kTypeClassPair, in, status);
}

float atom_class_restraint_energy(bool deriv, int atom, const EvalInputs &in, int &status) {
  status = 0;
  if (!in.gprsr) return 0.0f;
  const group_restraints &g = *in.gprsr;
  const int k = atom_class(*in.mdl, atom);
  if (k <= 0 || k > g.iarsr.ubound()) return 0.0f;
  const int r = g.iarsr(k);
  if (r <= 0) return 0.0f;
  const int atoms[1] = {atom};
  return group_restraint_energy(deriv, r, atoms, kTypeAtomClass, in, status);
}

float atom_class_energy(bool deriv, int atom, const EvalInputs &in, std::span<float> per_type, int &status) {
  status = 0;
  // The switch is tested here and not in atom_class_restraint_energy, which can thus be called on
  // its own, as the energy profile does.
  if (!in.ed->dynamic_atom_group) return 0.0f;
  const float e = atom_class_restraint_energy(deriv, atom, in, status);
  if (status != 0) return 0.0f;
  add_per_type(per_type, kTypeAtomClass, e);
  return e;
}

float dynamic_pair_energy(bool deriv, int a, int b, const EvalInputs &in, std::span<float> per_type, int &status) {
  status = 0;
  const energy_data &ed = *in.ed;
  const size_t n = in.xyz.size();
  if (a < 1 || b < 1 || static_cast<size_t>(a) > n || static_cast<size_t>(b) > n) {
    report_errorf("dynamic_pair_energy", IndexError, "Pair (%d, %d) outside atoms 1..%zu", a, b, n);
    status = 1;
    return 0.0f;
  }
  float total = 0.0f;
  if (ed.dynamic_sphere) {
    const float e = sphere_pair_energy(deriv, a, b, in, status);
    // On failure the terms before this one stay in per_type and in the returned sum, so neither is
    // then a complete result.
    if (status != 0) return total;
    add_per_type(per_type, kTypeSphere, e);
    total += e;
  }
  if (ed.dynamic_coulomb) {
    const float e = coulomb_pair_energy(deriv, a, b, in, status);
    if (status != 0) return total;
    add_per_type(per_type, kTypeCoulomb, e);
    total += e;
  }
  if (ed.dynamic_lennard) {
    const float e = lj_pair_energy(deriv, a, b, in, status);
    if (status != 0) return total;
    add_per_type(per_type, kTypeLennardJones, e);
    total += e;
  }
  if (ed.dynamic_korvanel && in.gprsr) {
    const float e = class_pair_energy(deriv, a, b, in, status);
    if (status != 0) return total;
    add_per_type(per_type, kTypeClassPair, e);
    total += e;
  }
  return total;
}

float listed_pair_energy(bool deriv, int k, const EvalInputs &in, std::span<float> per_type, int &status) {
  const restraints &r = in.mdl->restraints;
  // Pair k sits in column k, counted from 1. Both the pair count and the array's own bound are
  // tested, since the array need not match the count.
  if (k < 1 || k > r.napairs || !r.iapairs.allocated() || k > r.iapairs.ubound(2)) {
    report_errorf("dynamic_pair_energy", IndexError, "Pair %d outside the pair list of %d", k, r.napairs);
    status = 1;
    return 0.0f;
  }
  return dynamic_pair_energy(deriv, r.iapairs(1, k), r.iapairs(2, k), in, per_type, status);
}

}  // namespace kvl
