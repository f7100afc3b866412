#include "energy/dynamic_terms.h"

#include <algorithm>

#include "objects/libraries.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Restraint r of the group restraints with the given atoms; false when its
// header or parameters lie outside the stores.
bool group_restraint(const group_restraints &g, int r, std::span<const int> atoms, RestraintData &out) {
  if (r < 1 || r > g.ngrsr || g.ispec.ubound() < g.ngrsr || g.ipacsr.ubound() < g.ngrsr) return false;
  const int64_t h0 = g.ispec(r), h1 = r < g.ngrsr ? g.ispec(r + 1) - 1 : g.nitacsr;
  if (h0 < 1 || h1 > g.nitacsr || h1 > g.itacsr.ubound() || h1 - h0 + 1 < 7) return false;
  const int32_t *h = &g.itacsr(h0);
  const int64_t p0 = g.ipacsr(r), np = h[5];
  if (np < 0 || (np > 0 && (p0 < 1 || p0 + np - 1 > g.npacsr || p0 + np - 1 > g.pacsr.ubound()))) return false;
  out.header = std::span<const int32_t>(h, static_cast<size_t>(h1 - h0 + 1));
  out.atoms = atoms;
  out.params = np > 0 ? std::span<const float>(&g.pacsr(p0), static_cast<size_t>(np)) : std::span<const float>();
  return true;
}

float group_restraint_energy(bool deriv, int r, std::span<const int> atoms, int type, const EvalInputs &in,
                             int &status) {
  RestraintData rd;
  if (!group_restraint(*in.gprsr, r, atoms, rd)) {
    report_errorf("dynamic_terms", IndexError, "Group restraint %d lies outside the group-restraint stores", r);
    status = 1;
    return 0.0f;
  }
  return form_energy(deriv, type_scale(in.schedule_scale, type), rd, form_context(in), status);
}

int atom_class(const model &m, int a) { return a >= 1 && a <= m.iatta.ubound() ? m.iatta(a) : 0; }

}  // namespace

float class_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status) {
  status = 0;
  if (!in.gprsr) return 0.0f;
  const group_restraints &g = *in.gprsr;
  const int ca = atom_class(*in.mdl, a), cb = atom_class(*in.mdl, b);
  if (ca <= 0 || cb <= 0 || ca > g.iarsr2.ubound(1) || cb > g.iarsr2.ubound(2)) return 0.0f;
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
  if (k < 1 || k > r.napairs || !r.iapairs.allocated() || k > r.iapairs.ubound(2)) {
    report_errorf("dynamic_pair_energy", IndexError, "Pair %d outside the pair list of %d", k, r.napairs);
    status = 1;
    return 0.0f;
  }
  return dynamic_pair_energy(deriv, r.iapairs(1, k), r.iapairs(2, k), in, per_type, status);
}

}  // namespace kvl
