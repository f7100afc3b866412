/*
 * Turns the bonds, angles, dihedrals and impropers of a model's topology into picked restraints.
 * r_stereo walks the terms of each switched-on kind, looks up their atom types with
 * match_parameters and passes the entries found to make_restraint_from_ic. When nothing matches,
 * generate_param_for_rsr first appends an entry measured from the present geometry, so the model
 * needs coordinates by then. A prm_table ties these steps together: it points into the shared
 * parameter library, so an appended entry is visible through the same table at once.
 */
#include "restraints/stereo_restraints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr int kGaussianForm = 3;
constexpr int kCosineForm = 7;

// Restraint group of each kind, and of the disulfide forms 2..4.
constexpr int kDisulfideGroup[5] = {0, 0, 18, 19, 20};

// Relies on the atoms of term k lying next to each other, starting at (1, k). The span views the
// topology list itself, so it lasts only as long as that storage stays in place.
std::span<const int32_t> term_atoms(const array_field<int32_t, 2> &list, int n, int k) {
  return std::span<const int32_t>(&list(1, k), static_cast<size_t>(n));
}

}  // namespace

prm_table make_prm_links(parameters &prm, int kind) {
  prm_table t;
  switch (kind) {
    // Bonds and angles have no multiplicity table, so that pointer is null and has to be tested,
    // or the kind known, before it is used.
    case STEREO_BOND: t = {2, FEAT_DISTANCE, &prm.nbnd, &prm.maxbnd, &prm.bnd, &prm.fbnd, &prm.abnd, nullptr}; break;
    case STEREO_ANGLE: t = {3, FEAT_ANGLE, &prm.nang, &prm.maxang, &prm.ang, &prm.fang, &prm.aang, nullptr}; break;
    case STEREO_DIHEDRAL:
      t = {4, FEAT_DIHEDRAL, &prm.ndih, &prm.maxdih, &prm.dih, &prm.fdih, &prm.adih, &prm.idih};
      break;
    case STEREO_IMPROPER:
      t = {4, FEAT_DIHEDRAL, &prm.nimp, &prm.maximp, &prm.imp, &prm.fimp, &prm.aimp, &prm.iimp};
      break;
    default: wrtmsg(602, "make_prm_links", {.I = {kind}}); abnormal_stop("");
  }
  return t;
}

std::vector<int> match_parameters(const prm_table &table, int kind, std::span<const std::string_view> types) {
  std::vector<int> found;
  const int n = *table.count;
  auto all_matches = [&](tuple_predicate pred) {
    // Each search resumes just after the last hit, until find_tuple_match returns 0. Entry numbers
    // start at 1, so 0 cannot be a hit.
    for (int e = find_tuple_match(types, *table.names, 1, n, pred); e != 0;
         e = find_tuple_match(types, *table.names, e + 1, n, pred))
      found.push_back(e);
  };
  auto first_match = [&](tuple_predicate pred) {
    if (const int e = find_tuple_match(types, *table.names, 1, n, pred); e != 0) found.push_back(e);
  };
  switch (kind) {
    case STEREO_BOND:
    case STEREO_ANGLE: first_match(equal_names_cb); break;
    case STEREO_DIHEDRAL:
      all_matches(equal_names_cb);
      // Wildcards are a fallback only: one exact entry is enough to keep the wildcard entries out.
      // Several dihedral entries for the same types each become a restraint of their own.
      if (found.empty()) all_matches(equal_or_wildcard_cb);
      break;
    default:
      first_match(equal_names_cb);
      if (found.empty()) first_match(equal_or_wildcard_cb);
  }
  return found;
}

int idisulfide(std::span<const int32_t> atoms, const model &mdl, int cys) {
  static constexpr std::array<std::string_view, 2> kBond = {"SG", "SG"};
  static constexpr std::array<std::string_view, 3> kAngle = {"CB", "SG", "SG"};
  static constexpr std::array<std::string_view, 3> kAngleReversed = {"SG", "SG", "CB"};
  static constexpr std::array<std::string_view, 4> kDihedral = {"CB", "SG", "SG", "CB"};
  const size_t n = atoms.size();
  if (n < 2 || n > 4) {
    wrtmsg(235, "idisulfide", {.I = {static_cast<int>(n)}});
    abnormal_stop("");
  }
  const coordinates &cd = mdl.cd;
  for (const int32_t a : atoms) {
    // An atom number outside the model makes the term an ordinary one rather than an error. This
    // test must come before the residue lookup that uses the number.
    if (a < 1 || a > cd.natm) return 1;
    const int res = cd.iresatm(a);
    if (cys == 0 || res < 1 || res > mdl.seq.nres || mdl.seq.irestyp(res) != cys) return 1;
  }
  auto names_are = [&](std::span<const std::string_view> want) {
    for (size_t k = 0; k < n; ++k)
      if (cd.atmnam(atoms[k]).trimmed() != want[k]) return false;
    return true;
  };
  if (n == 2) return names_are(kBond) ? 2 : 1;
  // Only the angle needs a reversed list, since the bond and dihedral names read the same in both
  // directions.
  if (n == 3) return names_are(kAngle) || names_are(kAngleReversed) ? 3 : 1;
  return names_are(kDihedral) ? 4 : 1;
}

int make_restraint_from_ic(restraints &r, const prm_table &table, int kind, int e, std::span<const int32_t> atoms,
                           const model &mdl, int cys, bool &added) {
  constexpr std::string_view routine = "make_restraint_from_ic";
  added = false;
  const float force = (*table.force)(e);
  // A negligible force constant is no error: the status is 0 and added stays false, so the caller
  // does not count the term.
  if (std::fabs(force) < 1e-6f) return 0;
  const float value = (*table.value)(e);

  // Every check comes before the restraint is appended, so a refused entry
  // leaves nothing behind.
  int form = kGaussianForm, modality = 1;
  float params[2] = {0.0f, 0.0f};
  if (kind == STEREO_IMPROPER) {
    const int m = (*table.multiplicity)(e);
    // Impropers become Gaussian restraints with modality 1, so an entry with a multiplicity cannot
    // be represented and is refused.
    if (m != 0) {
      wrtmsg(603, routine, {.I = {m}});
      return 1;
    }
  } else if (kind == STEREO_DIHEDRAL) {
    const int m = (*table.multiplicity)(e);
    if (m < 1 || m > 6) {
      wrtmsg(604, routine, {.I = {m}});
      return 1;
    }
    form = kCosineForm;
    // The multiplicity, 1 to 6, is handed on as the modality of the cosine form.
    modality = m;
  }
  // Dihedrals are exempt because their force constant is passed on unchanged as the second
  // parameter. The other kinds turn it into a width through for2st.
  if (kind != STEREO_DIHEDRAL && force < 0.0f) {
    wrtmsg(604, routine);
    return 1;
  }
  switch (kind) {
    case STEREO_BOND:
      params[0] = value;
      params[1] = for2st(force);
      break;
    case STEREO_DIHEDRAL:
      // Half a turn is added while the value is still in degrees, so a table value of 0 is passed
      // on as 180 degrees, about 3.1416 radians. Shifting a phase by half a turn reverses the sign
      // of a cosine.
      params[0] = angle_deg2rad(value + 180.0f);
      params[1] = force;
      break;
    default: params[0] = angle_deg2rad(value); params[1] = for2st(force);
  }

  // The group is the kind number, 1 to 4, unless the atoms form a disulfide term; then it is 18
  // for the bond, 19 for the angle and 20 for the dihedral.
  int group = kind;
  const int ss = idisulfide(atoms, mdl, cys);
  if (ss >= 2 && ss <= 4) {
    group = kDisulfideGroup[ss];
  } else if (ss != 1) {
    wrtmsg(235, routine);
    return 1;
  }

  add_picked_restraint(r, atoms, params, form, modality, table.feature, group);
  added = true;
  return 0;
}

int generate_param_for_rsr(parameters &prm, int kind, std::span<const int32_t> atoms,
                           std::span<const std::string_view> types, model &mdl, libraries &libs) {
  {
    std::vector<int> indices(atoms.begin(), atoms.end());
    std::vector<std::string> residues, names;
    for (const int32_t a : atoms) {
      // Atoms or residues out of range are still listed in the message, with a blank atom name or
      // residue type 0, so that reporting cannot index outside the model.
      const bool inside = a >= 1 && a <= mdl.cd.natm;
      const int res = inside ? mdl.cd.iresatm(a) : 0;
      residues.push_back(get_chmres(libs, res >= 1 && res <= mdl.seq.nres ? mdl.seq.irestyp(res) : 0));
      names.push_back(inside ? std::string(mdl.cd.atmnam(a).view()) : std::string("    "));
    }
    wrtmsg(607, "generate_param_for_rsr", {.i = {indices}, .s = {residues, names}});
  }

  // The table points at members of prm, which growing leaves in place.
  const prm_table table = make_prm_links(prm, kind);
  *table.count += 1;
  // The count is raised first and the tables then grow to fit it: with a capacity of 100 the 101st
  // entry doubles it to 200.
  if (*table.count > *table.capacity) {
    *table.capacity = std::max(2 * *table.capacity, *table.count);
    amaxparameters(prm, libs.maxatmtyp);
  }
  const int e = *table.count;

  // addprm
  constexpr std::string_view routine = "addprm";
  KVL_ASSERT(*table.count <= *table.capacity);
  // Takes the reserved entry back on each failed path, so later searches do not meet an unfilled
  // row. The larger capacity is kept.
  auto undo = [&] { *table.count -= 1; };
  if (std::max(mdl.cd.natm, mdl.cd.natm2) < 1) {
    wrtmsg(439, routine);
    undo();
    return 0;
  }
  if (table.feature < FEAT_DISTANCE || table.feature > FEAT_DIHEDRAL) {
    wrtmsg(235, routine);
    undo();
    return 0;
  }
  int status = 0;
  float value = feature_eval_model(mdl, atoms, table.feature, status);
  if (status != 0) {
    undo();
    return 0;
  }
  int angular_status = 0;
  // The tables hold angles in degrees, while the feature value is in radians.
  // make_restraint_from_ic converts back when it uses the entry.
  if (feature_is_angle(table.feature, angular_status)) value = angle_rad2deg(value);

  // Both arrays are indexed by kind, so slot 0 is a filler.
  static constexpr float kForce[5] = {0.0f, 300.0f, 60.0f, 10.0f, 60.0f};
  static constexpr int kMultiplicity[5] = {0, 0, 0, 3, 0};
  for (int k = 1; k <= table.natoms; ++k) (*table.names)(k, e).assign(types[static_cast<size_t>(k - 1)]);
  (*table.force)(e) = kForce[kind];
  (*table.value)(e) = value;
  if (kind == STEREO_DIHEDRAL || kind == STEREO_IMPROPER) {
    KVL_ASSERT(table.multiplicity != nullptr && table.multiplicity->allocated());
    (*table.multiplicity)(e) = kMultiplicity[kind];
  }

  std::vector<std::string> type_names;
  for (int k = 1; k <= table.natoms; ++k) type_names.emplace_back((*table.names)(k, e).view());
  wrtmsg(440, routine,
         {.I = {table.multiplicity ? (*table.multiplicity)(e) : 0},
          .R = {static_cast<double>(kForce[kind]), static_cast<double>(value)},
          .s = {type_names}});
  return e;
}

int r_stereo(const stereo_switches &on, int min_selected, const array_field<logical, 1> &selected, model &mdl,
             libraries &libs) {
  restraints &r = mdl.restraints;
  const model_topology &topo = mdl.model_topology;
  parameters &prm = libs.parameters;
  const std::span<const int32_t> types(mdl.iatttyp.data(),
                                       static_cast<size_t>(std::clamp<int64_t>(mdl.cd.natm, 0, mdl.iatttyp.extent())));
  struct kind_terms {
    bool on;
    const array_field<int32_t, 2> &list;
    int count;
  };
  // The order must follow stereo_kind, because the loop below picks its row by kind - 1.
  const kind_terms kinds[4] = {{on.bond, topo.iatb, topo.nbnd},
                               {on.angle, topo.iata, topo.nang},
                               {on.dihedral, topo.iatd, topo.ndih},
                               {on.improper, topo.iati, topo.nimp}};
  const int cys = restyp_from_pdbnam(libs, "CYS");
  int made[4] = {0, 0, 0, 0};
  for (int kind = STEREO_BOND; kind <= STEREO_IMPROPER; ++kind) {
    const kind_terms &terms = kinds[kind - 1];
    if (!terms.on) continue;
    // Bound once: the pointers stay valid when generate_param_for_rsr grows prm.
    const prm_table table = make_prm_links(prm, kind);
    const int natoms = table.natoms;
    const int count = terms.list.allocated() ? std::min<int>(terms.count, static_cast<int>(terms.list.ubound(2))) : 0;
    // The entries of each type tuple met, while the table stays as it is.
    std::unordered_map<std::string, std::vector<int>> matched;
    std::string key;
    for (int k = 1; k <= count; ++k) {
      const std::span<const int32_t> atoms = term_atoms(terms.list, natoms, k);
      const int nsel = nselat(atoms, selected, mdl.cd.natm);
      // A fully selected term passes even when min_selected exceeds its size. With min_selected =
      // 3 a bond needs both its atoms and a dihedral any three of its four.
      if (nsel != natoms && nsel < min_selected) continue;

      std::string names[4];
      std::string_view tuple[4];
      for (int i = 0; i < natoms; ++i) {
        names[i] = atom_type_name(atoms[static_cast<size_t>(i)], mdl.cd.natm, types, libs);
        tuple[i] = names[i];
      }
      const std::span<const std::string_view> type_tuple(tuple, static_cast<size_t>(natoms));
      key.clear();
      // The null after each name keeps tuples apart whose letters would run together, such as "C",
      // "AB" and "CA", "B".
      for (int i = 0; i < natoms; ++i) key.append(names[i]).push_back('\0');
      auto known = matched.find(key);
      if (known == matched.end()) known = matched.emplace(key, match_parameters(table, kind, type_tuple)).first;
      // A copy, because clearing the map below destroys the stored vector while the entries are
      // still needed.
      std::vector<int> entries = known->second;
      if (entries.empty()) {
        const int e = generate_param_for_rsr(prm, kind, atoms, type_tuple, mdl, libs);
        // Entry 0 means that no parameter could be made, and this ends the whole run instead of
        // skipping the term.
        if (e == 0) return 1;
        entries.push_back(e);
        matched.clear();  // a new entry may match tuples met before
      }
      for (const int e : entries) {
        bool added = false;
        if (make_restraint_from_ic(r, table, kind, e, atoms, mdl, cys, added) != 0) return 1;
        if (added) ++made[kind - 1];
      }
    }
  }
  wrtmsg(606, "r_stereo", {.I = {made[0], made[1], made[2], made[3]}});
  return 0;
}

}  // namespace kvl
