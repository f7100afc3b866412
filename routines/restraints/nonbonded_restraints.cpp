// Static non-bonded restraints on the pairs in contact now (soft sphere,
// Lennard-Jones, Coulomb, optionally 1-4 pairs only) and one-atom
// restraints copied from the atom classes of the group restraints.
#include <algorithm>
#include <cmath>
#include <vector>

#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "objects/group_restraints.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/shared_routines.h"
#include "restraints/restraint_make_args.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Turns atom pairs that are now closer than the contact shell, and the class entries of single
// atoms, into restraints appended to the model's set. The pair routine first builds the excluded
// pairs and the per-type tables, then passes each candidate pair through distance, exclusion,
// chain and residue-range tests and adds up to three energy terms for it. The one-atom routine
// shares the atom selection with it but takes form and parameters from the attached group
// restraints. Both return non-zero on failure, and restraints added before that point stay in the
// set.
constexpr int kGroupSphere = 5, kGroupLennardJones = 6, kGroupCoulomb = 7;

// Selected real atoms in selection order.
std::vector<int> selected_real_atoms(const energy_selection &sel, int natm) {
  std::vector<int> out;
  // Atom numbers outside 1..natm are dropped here, so callers can index the per-atom arrays
  // without a further lower or upper test against natm.
  for (const int a : selected_atoms(sel))
    if (a >= 1 && a <= natm) out.push_back(a);
  return out;
}

// Per-type radius table of the soft spheres (the column the libraries
// select), 0 where the libraries hold none.
std::vector<float> sphere_radii(const libraries &libs, int ntypes) {
  std::vector<float> radii(static_cast<size_t>(ntypes), 0.0f);
  const int column = libs.topology.submodel;
  if (!libs.vdwcnt.allocated() || column < 1 || column > libs.vdwcnt.ubound(2)) return radii;
  // The table may hold fewer types than the caller asks for; types past its end keep radius 0.
  const int n = std::min<int>(ntypes, static_cast<int>(libs.vdwcnt.ubound(1)));
  for (int t = 1; t <= n; ++t) radii[static_cast<size_t>(t - 1)] = libs.vdwcnt(t, column);
  return radii;
}

}  // namespace

int r_nonb_pair(const restraint_make_args &args, const nonbonded_switches &switches) {
  constexpr std::string_view routine = "r_nonb_pair";
  model &mdl = args.mdl;
  const energy_data &ed = args.ed;
  const libraries &libs = args.libs;
  restraints &rs = mdl.restraints;
  // Structured bindings follow the declaration order of nonbonded_switches, so reordering its
  // members would silently swap the energy terms.
  const auto [sphere, lennard, coulomb, only14] = switches;
  const int natm = mdl.cd.natm;
  const int ntypes = std::max(libs.natmtyp, 0);

  // With only14 a single source fills the pair table and the exclusion test in the loop is turned
  // round: the listed pairs are then the ones kept. Otherwise all four sources are listed and
  // listed pairs are dropped.
  if (only14)
    build_excluded_pairs(mdl, exclusion_sources{false, false, true, false});
  else
    build_excluded_pairs(mdl, exclusion_sources{true, true, true, true});
  const pair_atom_data atom_data = model_pair_atoms(mdl);

  array_field<float, 2> a_tab, b_tab;
  if (lennard) {
    const int dim = std::max(ntypes, 1);
    resize_2d(a_tab, 1, dim, 1, dim, false, routine, "A");
    resize_2d(b_tab, 1, dim, 1, dim, false, routine, "B");
    const parameters &prm = libs.parameters;
    // The two columns are cut to the shorter extent so that both spans have the same length and
    // neither reads past its store.
    const size_t nd = static_cast<size_t>(std::min<int64_t>(prm.eminat.extent(), prm.rminat.extent()));
    if (ntypes > 0) {
      const int st = lnrdcrm(1.0f, std::span<const float>(prm.eminat.data(), nd),
                             std::span<const float>(prm.rminat.data(), nd), a_tab, b_tab, ntypes);
      if (st != 0) return st;
    }
  }
  const std::vector<float> radii = sphere_radii(libs, ntypes);

  // The loops read these arrays for atoms up to natm, so a short one must stop the routine before
  // the first pair.
  if (natm > 0 && (mdl.cd.iresatm.ubound() < natm || mdl.iatttyp.ubound() < natm || mdl.charge.ubound() < natm)) {
    report_error(routine, IndexError, "Atom arrays are smaller than the model");
    return 1;
  }
  const std::vector<int> atoms = selected_real_atoms(args.sel1, natm);
  auto picked = [&](int j) { return j <= args.sel1.picatm.ubound() && bool(args.sel1.picatm(j)); };
  const float shell = ed.contact_shell;
  const int low = rs.residue_span_range[0], high = rs.residue_span_range[1];
  // Chain of every residue, looked up once.
  std::vector<int> chains;
  // Slot 0 is filled too, so a residue number serves directly as the index; numbers outside
  // 0..nres go through the direct lookup below.
  if (!args.intersegment)
    for (int r = 0; r <= mdl.seq.nres; ++r) chains.push_back(chain_of_residue(mdl.seq, r));
  auto chain_of = [&](int r) {
    return r >= 0 && r <= mdl.seq.nres ? chains[static_cast<size_t>(r)] : chain_of_residue(mdl.seq, r);
  };
  for (int i : atoms) {
    const int ri = mdl.cd.iresatm(i);
    const int chain_i = args.intersegment ? 0 : chain_of(ri);
    // Starting above i keeps a pair from being met again from its other end.
    for (int j = i + 1; j <= natm; ++j) {
      if (ed.nonbonded_sel_atoms < 1 && !picked(j)) continue;
      const float dx = mdl.cd.x(i) - mdl.cd.x(j), dy = mdl.cd.y(i) - mdl.cd.y(j), dz = mdl.cd.z(i) - mdl.cd.z(j);
      // Written as a negated "less than" so that a NaN coordinate drops the pair as well; a
      // distance equal to the shell is also out.
      if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < shell)) continue;
      // For example, a listed pair gives true: it is skipped when only14 is false and kept when
      // only14 is true.
      if (is_excluded_pair(i, j, atom_data, mdl.hash_contacts) != only14) continue;
      const int rj = mdl.cd.iresatm(j);
      if (!args.intersegment && chain_of(rj) != chain_i) continue;
      if (!rsep_in_range_signed(ri, rj, args.signed_span, low, high)) continue;

      const int32_t pair[2] = {i, j};
      const int ti = mdl.iatttyp(i), tj = mdl.iatttyp(j);
      // Coulomb terms need no atom type, so an untyped atom is an error just when a sphere or
      // Lennard-Jones term is wanted.
      if (sphere || lennard) {
        if (ti < 1 || tj < 1) {
          wrtmsg(597, routine, {.I = {ti, tj}});
          return 1;
        }
        // The radius and A/B tables end at ntypes, so this must come before the lookups below.
        if (ti > ntypes || tj > ntypes) {
          report_errorf(routine, IndexError, "Atom type %d or %d outside the %d atom types", ti, tj, ntypes);
          return 1;
        }
      }
      if (sphere) {
        // The bound is the scaled sum of both radii: 1.5 and 1.7 with a factor of 0.5 give 1.6. A
        // type without a library radius adds 0 to it.
        const float p[2] = {(radii[size_t(ti - 1)] + radii[size_t(tj - 1)]) * ed.radii_factor, 1.0f};
        add_picked_restraint(rs, pair, p, FORM_LOWER_BOUND, 1, FEAT_DISTANCE, kGroupSphere);
      }
      // A zero A or B coefficient means no term for this pair of types, not an error.
      if (lennard && a_tab(ti, tj) != 0.0f && b_tab(ti, tj) != 0.0f) {
        const float p[2] = {a_tab(ti, tj), b_tab(ti, tj)};
        add_picked_restraint(rs, pair, p, FORM_LENNARD_JONES, 1, FEAT_DISTANCE, kGroupLennardJones);
      }
      if (coulomb && mdl.charge(i) != 0.0f && mdl.charge(j) != 0.0f) {
        const float p[2] = {mdl.charge(i), mdl.charge(j)};
        add_picked_restraint(rs, pair, p, FORM_COULOMB, 1, FEAT_DISTANCE, kGroupCoulomb);
      }
    }
  }
  return 0;
}

int r_one_atom(const restraint_make_args &args) {
  constexpr std::string_view routine = "r_one_atom";
  model &mdl = args.mdl;
  restraints &rs = mdl.restraints;
  const int natm = mdl.cd.natm;
  const int before = rs.ncsr;
  const std::vector<int> atoms = selected_real_atoms(args.sel1, natm);
  // A missing set of group restraints matters just when there is an atom to treat; this test also
  // makes the dereference in the loop valid.
  if (!atoms.empty() && !mdl.gprsr) {
    report_error(routine, ValueError, "The model has no group restraints attached");
    return 1;
  }
  int status = 0;
  for (int a : atoms) {
    const int cls = a <= mdl.iatta.ubound() ? mdl.iatta(a) : 0;
    // An atom without a class is reported and passed over, and the run still counts as a success.
    // The residue and type lookups fall back to 0 so that the message can be built even for
    // incomplete data.
    if (cls < 1) {
      const int res = a <= mdl.cd.iresatm.ubound() ? mdl.cd.iresatm(a) : 0;
      const int type = res >= 1 && res <= mdl.seq.irestyp.ubound() ? mdl.seq.irestyp(res) : 0;
      wrtmsg(599, routine, {.S = {get_chmres(args.libs, type), std::string(mdl.cd.atmnam(a).view())}});
      continue;
    }
    const group_restraints &g = *mdl.gprsr;
    const int k = cls <= g.iarsr.ubound() ? g.iarsr(cls) : 0;
    std::span<const int32_t> h;
    std::span<const float> params;
    const int where = group_restraint_view(g, k, h, params);
    // This result must be ruled out before the header words are read.
    if (where == 1) {
      wrtmsg(600, routine);
      status = 1;
      break;
    }
    // The fifth header word is the atom count; a class entry for several atoms cannot be applied
    // to one atom.
    if (h[4] != 1) {
      wrtmsg(601, routine);
      status = 1;
      break;
    }
    if (where == 2) {
      report_errorf(routine, IndexError, "Parameters of group restraint %d lie outside their store", k);
      status = 1;
      break;
    }
    const int32_t atom[1] = {a};
    add_picked_restraint(rs, atom, params, h[0], h[1], h[2], h[3]);
  }
  // Reports added, total and earlier counts: going from 120 to 150 restraints gives 30, 150 and
  // 120.
  if (status == 0) wrtmsg(598, routine, {.I = {rs.ncsr - before, rs.ncsr, before}});
  return status;
}

}  // namespace kvl
