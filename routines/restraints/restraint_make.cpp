/*
 * Makes the restraints named by a keyword and adds them to a model's set. kvl_restraints_make_f
 * checks the model, prepares selections and table storage, and calls make_restraints, which turns
 * the keyword into a type number and runs the matching generator. Types 1 to 9 pass through
 * make_table_restraints, which fills a statistical table first; for omega it also runs omgdel
 * before the generator and omgchk after it. A nonzero status ends the work at the step where it
 * arises and is passed up to the caller.
 */
#include "restraints/restraint_make.h"

#include <algorithm>
#include <array>
#include <vector>

#include "objects/selections.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/dihedral_restraints.h"
#include "restraints/mdt_files.h"
#include "restraints/mdt_tables.h"
#include "restraints/picking.h"
#include "restraints/stereo_restraints.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"
#include "topology/selections.h"

namespace kvl {

namespace {

constexpr std::string_view kMake = "make_restraints";
constexpr int kDistanceType = 10;
constexpr int kStereoType = 11;
constexpr int kOneAtomType = 26;
constexpr int kOmegaType = 3;
constexpr int kPhiPsiType = 9;
// Groups of the dihedral restraints of types 1 to 8.
constexpr int kDihedralGroups[8] = {11, 12, 13, 14, 15, 16, 17, 24};

// The three selections of one call, released when the call ends.
struct call_selections {
  energy_selection s1, s2, s3;
  // This runs on early returns too, when s2 or s3 may not have been built yet, so
  // free_energy_selection must accept a selection in its initial state.
  ~call_selections() {
    free_energy_selection(s1);
    free_energy_selection(s2);
    free_energy_selection(s3);
  }
};

// The statistical table and its feature library of one call, released
// when the call ends.
struct call_mdt {
  mdt table;
  mdt_library library;
  call_mdt() {
    mdt_init(table);
    mdt_library_init(library);
    mdt_register_builtin_features(library);
  }
  ~call_mdt() {
    mdt_dealloc(table);
    mdt_library_dealloc(library);
  }
  // A copy would release the same table and library a second time in its destructor, so copying is
  // ruled out.
  call_mdt(const call_mdt &) = delete;
  call_mdt &operator=(const call_mdt &) = delete;
};

// Sets up the table of restraint type t (1..9) from line t of the MDT
// file list and runs its generator; omega restraints first unpick the
// peptide planes and are checked for cis peptides after.
int make_table_restraints(restraint_make_args &args, int type, mdt &table, mdt_library &library) {
  const std::vector<mdt_file_entry> &files = mdt_files();
  if (type > static_cast<int>(files.size())) {
    report_errorf(kMake, IOError,
                  "No statistical (MDT) table is listed for restraint type %d: the MDT file list has %d lines", type,
                  static_cast<int>(files.size()));
    return 1;
  }
  // Types count from 1 and the list from 0: type 3 reads files[2], which the test above has shown
  // to exist.
  const mdt_file_entry &entry = files[static_cast<size_t>(type - 1)];
  mdt_template_settings settings;
  settings.neighbour_contact = args.neighbour_contact;
  settings.neighbour_options = 0;
  settings.accessibility_type = args.accessibility_first;
  settings.accessibility_value = args.accessibility_second;
  if (int status =
          initusemdt(type, args.aln, args.mdl, entry.table, table, library, entry.bins, settings, args.io, args.libs);
      status != 0)
    return status;
  // Type 9 has to leave here, since kDihedralGroups has places for types 1 to 8 only.
  if (type == kPhiPsiType) return r_phi_psi_binormal(args, table, library);
  restraints &r = args.mdl.restraints;
  // Taken before the generator appends anything, so that omgchk looks at the new restraints alone.
  const int r0 = r.ncsr;
  if (type == kOmegaType) {
    if (int status = omgdel(args.mdl); status != 0) return status;
  }
  // The generator gets the type number plus one and the group from the table: omega, type 3,
  // passes 4 and 13.
  const int status = r_dihedral(type + 1, kDihedralGroups[type - 1], args, table, library);
  if (status == 0 && type == kOmegaType) omgchk(r0, args.mdl, args.libs);
  return status;
}

}  // namespace

int kvl_restraints_make_f(model &mdl, energy_data &ed, alignment &aln, const io_data &io, libraries &libs,
                          std::span<const int> sel1, std::span<const int> sel2, std::span<const int> sel3,
                          const restraint_make_settings &settings) {
  constexpr std::string_view routine = "kvl_restraints_make_f";
  if (const int status = check_model_atoms(mdl, routine); status != 0) return status;
  if (!model_topology_present(mdl.model_topology)) {
    wrtmsg(421, routine);
    return 1;
  }
  // All the restraints of the call or none.
  restraint_additions_kept kept(mdl);
  set_residue_span_range(mdl.restraints, settings.residue_span_range);
  call_selections sel;
  if (const int status = new_energy_selection(mdl, sel1, sel.s1); status != 0) return status;
  if (const int status = new_energy_selection(mdl, sel2, sel.s2); status != 0) return status;
  if (const int status = new_energy_selection(mdl, sel3, sel.s3); status != 0) return status;

  call_mdt tables;
  // args holds references to the selections and objects, not copies, so sel and tables must live
  // until make_restraints returns.
  restraint_make_args args{mdl, ed, aln, io, libs, sel.s1, sel.s2, sel.s3};
  // Copies only the shared base part of the settings. The keywords are passed separately, the span
  // range is already set, and make_restraints later overwrites local from the weight keyword.
  static_cast<restraint_generator_values &>(args) = settings;
  return kept.keep_if(
      make_restraints(args, settings.restraint_type, settings.basis_pdf_weight, tables.table, tables.library));
}

int make_restraints(restraint_make_args &args, std::string_view restraint_type, std::string_view basis_pdf_weight,
                    mdt &table, mdt_library &library) {
  model &mdl = args.mdl;
  restraints &r = mdl.restraints;
  wrtmsg(417, kMake, {.S = {restraint_type}});

  optvar weight;
  if (const int status = read_optvar("LOCAL GLOBAL", basis_pdf_weight, weight, "BASIS_PDF_WEIGHT", false, false);
      status != 0)
    return status;
  // LOCAL is the first word of the list, so index 1 means local and GLOBAL leaves it false.
  args.local = optvar_index(weight) == 1;

  stereo_switches on;
  // The keyword is searched as a list, so stereo words can be combined: "BOND ANGLE" turns on two
  // switches in one call, and STEREO turns on all four.
  auto has = [&](std::string_view word) { return word_in_list(restraint_type, word); };
  const bool stereo = has("STEREO");
  on.bond = stereo || has("BOND");
  on.angle = stereo || has("ANGLE");
  on.dihedral = stereo || has("DIHEDRAL");
  on.improper = stereo || has("IMPROPER");
  const bool any_stereo = on.bond || on.angle || on.dihedral || on.improper;
  int type = kStereoType;
  // With a stereo word present the type stays 11 and the single-word parse is skipped. Otherwise
  // the word's position is the type: DISTANCE is the tenth word and gives 10.
  if (!any_stereo) {
    optvar kind;
    if (const int status = read_optvar(kRestraintTypeWords, restraint_type, kind, "RESTRAINT_TYPE", false, false);
        status != 0)
      return status;
    type = optvar_index(kind);
  }

  // Kept for the closing messages, which report both counts before and after the generator.
  const int r0 = r.ncsr, picked_before = r.npicked;
  int status = 0;
  if (type < 1 || type > kRestraintTypes) {
    wrtmsg(235, kMake, {.I = {type}});
    return 1;
  } else if (type <= 9) {
    if (args.aln.nseq < 1) {
      wrtmsg(584, kMake, {.I = {args.aln.nseq}});
      return 1;
    }
    status = make_table_restraints(args, type, table, library);
  } else if (type == kDistanceType) {
    // Distance restraints need at least two alignment entries, where the table types above accept
    // one.
    if (args.aln.nseq < 2) {
      wrtmsg(477, kMake, {.I = {args.aln.nseq}});
      return 1;
    }
    const exclusion_sources sources = {args.ed.excl_sources[0] != 0, args.ed.excl_sources[1] != 0,
                                       args.ed.excl_sources[2] != 0, args.ed.excl_sources[3] != 0};
    // Built before the generator runs, so the model's excluded pairs already reflect this call's
    // four switches.
    build_excluded_pairs(mdl, sources);
    status = r_distance(args);
  } else if (type <= 15) {
    if (any_stereo) {
      if (!topology_present(args.libs.topology)) {
        wrtmsg(419, kMake);
        return 1;
      }
      if (!parameters_present(args.libs.parameters)) {
        wrtmsg(420, kMake);
        return 1;
      }
      status = r_stereo(on, args.min_selected, args.sel1.picatm, mdl, args.libs);
    }
  } else if (type <= 19) {
    // Accepted words whose restraints are not defined: say so rather than
    // pass for a success that made something.
    wrtmsg(418, kMake, {.S = {rtrim(restraint_type)}});
  } else if (type < kOneAtomType) {
    // The odd types are the 1-4 variants: type 22 sets sw[1] alone, while type 23 sets sw[1] and
    // sw[3].
    nonbonded_switches sw{};
    sw[0] = type == 20 || type == 21;
    sw[1] = type == 22 || type == 23;
    sw[2] = type == 24 || type == 25;
    sw[3] = type == 21 || type == 23 || type == 25;
    status = r_nonb_pair(args, sw);
  } else {
    if (mdl.gprsr == nullptr) {
      wrtmsg(679, kMake);
      return 1;
    }
    status = r_one_atom(args);
  }
  if (status != 0) return status;

  // Reached only with status 0, so a failed generator logs no totals.
  wrtmsg(422, kMake, {.I = {r0, r.ncsr}});
  wrtmsg(423, kMake, {.I = {picked_before, r.npicked}});
  return 0;
}

// Works in two passes: collect the four atoms of each peptide bond, then look up every picked
// restraint among them. Only the picked list changes; the restraints stay in the set.
int omgdel(model &mdl) {
  note_restraint_edit();
  restraints &r = mdl.restraints;
  const int before = r.npicked;
  const int nres = mdl.seq.nres;
  // The O-C-N-CA atoms of every peptide bond, sorted, and the picked
  // restraints on exactly those four atoms in one pass.
  using quad = std::array<int32_t, 4>;
  std::vector<quad> bonds;
  for (int i = 1; i <= nres - 1; ++i) {
    quad atoms = {find_atom_in_residue(mdl.cd, nres, i, "O"), find_atom_in_residue(mdl.cd, nres, i, "C"),
                  find_atom_in_residue(mdl.cd, nres, i + 1, "N"), find_atom_in_residue(mdl.cd, nres, i + 1, "CA")};
    // An index of 0 marks an atom that was not found; a bond lacking one of its four atoms is left
    // out.
    if (std::find(atoms.begin(), atoms.end(), 0) != atoms.end()) continue;
    // Sorting here and below makes the order of atoms irrelevant: a restraint on 7, 5, 9, 6
    // matches a bond stored as 5, 6, 7, 9.
    std::sort(atoms.begin(), atoms.end());
    bonds.push_back(atoms);
  }
  // binary_search below needs the list in order.
  std::sort(bonds.begin(), bonds.end());
  for (int k = 1; k <= r.npicked && !bonds.empty(); ++k) {
    const int i = r.indcsr(k);
    if (i < 1 || i > r.ncsr) continue;
    const std::span<const int32_t> own = restraint_atom_view(r, i);
    if (own.size() != 4) continue;
    quad q = {own[0], own[1], own[2], own[3]};
    std::sort(q.begin(), q.end());
    // Four different atoms, all of one peptide bond's (whose atoms differ).
    if (std::adjacent_find(q.begin(), q.end()) != q.end()) continue;
    // The 0 only marks the entry. Shortening the list waits until the loop is over, so k and
    // npicked stay in step.
    if (std::binary_search(bonds.begin(), bonds.end(), q)) r.indcsr(k) = 0;
  }
  // An empty list has no first entry to take the address of, hence the test.
  if (r.npicked > 0) r.npicked = drop_nonpositive(std::span<int32_t>(&r.indcsr(1), static_cast<size_t>(r.npicked)));
  wrtmsg(425, "omgdel", {.I = {before - r.npicked}});
  return 0;
}

void omgchk(int r0, const model &mdl, const libraries &libs) {
  const restraints &r = mdl.restraints;
  // A negative r0 counts as 0; with r0 = 120 the first restraint checked is 121.
  for (int i = std::max(r0, 0) + 1; i <= r.ncsr; ++i) {
    const std::span<const int32_t> h = restraint_header_view(r, i);
    const std::span<const float> p = restraint_param_view(r, i);
    if (h.size() < 3) continue;
    bool cis = false;
    if (h[0] == 4 && h[1] == 2 && h[2] == 3 && p.size() >= 4) {
      // p[0] and p[1] are the weights, p[2] and p[3] the means. Weights 0.3 and 0.7 with means
      // 3.14 and 0 count as cis, because the heavier component sits at zero. Equal weights do not.
      cis = (real_zero(p[2]) && p[0] > p[1]) || (real_zero(p[3]) && p[1] > p[0]);
    } else if (h[0] == 3 && h[1] == 1 && h[2] == 3 && !p.empty()) {
      cis = real_zero(p[0]);
    }
    if (!cis) continue;
    const std::span<const int32_t> atoms = restraint_atom_view(r, i);
    // The first atom serves as an index into the residue table, so it must lie within 1..natm.
    if (atoms.empty() || atoms[0] < 1 || atoms[0] > mdl.cd.natm) continue;
    const int res = mdl.cd.iresatm(atoms[0]);
    // res + 1 can lie past the last residue, so both helpers test the range: outside it, type 0 is
    // looked up and the number is empty.
    auto name = [&](int k) { return get_chmres(libs, k >= 1 && k <= mdl.seq.nres ? mdl.seq.irestyp(k) : 0); };
    auto number = [&](int k) {
      return k >= 1 && k <= mdl.seq.nres ? std::string(mdl.cd.resnum(k).view()) : std::string();
    };
    const std::string n1 = name(res), n2 = name(res + 1), s1 = number(res), s2 = number(res + 1);
    wrtmsg(424, "omgchk", {.I = {res, res + 1}, .S = {n1, n2, s1, s2}});
  }
}

}  // namespace kvl
