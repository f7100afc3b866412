/*
 * Computes the model properties named by a list of output words, writes a table for most of them
 * when a base file name is given, and leaves per-atom values in the temperature factors.
 * kvl_model_write_data_f checks the input and gathers the settings, then write_data runs the
 * requested steps in a fixed order. The PSA, NGH, DIH, SSM and CRV steps all overwrite the same
 * biso array, so the last one requested determines what remains there. The first step that fails
 * ends the run, while files and values from earlier steps stay.
 */
#include "analysis/model_properties.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/hydrogen_bonds.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/accessibility.h"
#include "structure_properties/dihedrals.h"
#include "structure_properties/neighbours.h"
#include "structure_properties/secondary_structure.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "write_data";
constexpr int kStrandCode = 1;
constexpr int kHelixCode = 2;

// Per-residue text fields the writers print.
struct residue_fields {
  // Parallel vectors with residue r at index r - 1.
  std::vector<std::string> resnums, pdb_names, topology_names;
};

residue_fields fields_of(const model &mdl, const libraries &libs) {
  residue_fields f;
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    f.resnums.emplace_back(mdl.cd.resnum(r).view());
    f.pdb_names.push_back(pdbnam_from_restyp(libs, mdl.seq.irestyp(r)));
    f.topology_names.push_back(get_chmres(libs, mdl.seq.irestyp(r)));
  }
  return f;
}

// Sets every atom's temperature factor to its residue's value.
template <class F>
void residue_values_to_biso(model &mdl, F &&value_of) {
  // Atoms whose residue index lies outside 1..nres get 0, so value_of is called only with a valid
  // residue and its callers can index with r - 1 unchecked.
  for (int a = 1; a <= mdl.cd.natm; ++a) {
    const int r = mdl.cd.iresatm(a);
    mdl.cd.biso(a) = r >= 1 && r <= mdl.seq.nres ? static_cast<float>(value_of(r)) : 0.0f;
  }
}

// Trailing blanks of the base are dropped before the extension is added: "model  " with ".psa"
// gives "model.psa".
std::string file_name(const property_settings &s, std::string_view ext) {
  return std::string(rtrim(s.base)) + std::string(ext);
}

// Gives each atom a type and a radius, computes atom and residue areas from them, then stores the
// areas in the model. The atom areas always go to atmacc; what goes to biso depends on ATOMIC_SOL.
int accessibility_step(model &mdl, const libraries &libs, const optvar &output, property_settings &s,
                       std::span<const std::string> chains, const residue_fields &f, bool files) {
  const coordinates &cd = mdl.cd;
  const bool radii_read = libs.natmtyp > 0 && libs.vdwcnt.allocated();
  // Only logs a message; the calculation still goes ahead, and atom_types_and_radii decides
  // whether it can succeed.
  if (!radii_read) wrtmsg(637, kRoutine);
  std::vector<int> types;
  std::vector<float> table;
  if (atom_types_and_radii(cd, mdl.seq, libs, s.radii_factor, types, table) != 0) return 1;
  std::vector<float> radii, areas;
  std::vector<residue_access> residues;
  if (int status = access_calc(s.acc_type, s.probe, s.step, cd, mdl.seq, types, table, radii, areas, residues);
      status != 0)
    return status;
  for (int a = 1; a <= cd.natm; ++a) mdl.cd.atmacc(a) = areas[static_cast<size_t>(a - 1)];
  if (files) {
    if (int status = write_access_atoms(file_name(s, ".sol"), s.probe, s.step, s.radii_factor, s.acc_type, cd,
                                        mdl.seq.nres, f.pdb_names, chains, radii, areas);
        status != 0)
      return status;
    // The calculation takes every atom of the model: its waters and
    // HETATM residues are included when it holds any.
    access_contents contents;
    for (int r = 1; r <= mdl.seq.nres; ++r) {
      const int type = mdl.seq.irestyp(r);
      // Water is tested first, so a water residue sets only the waters flag even if its type is
      // also HETATM.
      if (is_water_restyp(libs, type))
        contents.waters = true;
      else if (restyp_is_hetatm(libs, type))
        contents.hetatoms = true;
    }
    if (int status = write_access_residues(file_name(s, ".psa"), s.probe, s.step, s.acc_type, cd, mdl.seq.nres,
                                           f.pdb_names, chains, residues, contents);
        status != 0)
      return status;
  }
  if (optvar_test(output, "ATOMIC_SOL")) {
    for (int a = 1; a <= cd.natm; ++a) mdl.cd.biso(a) = areas[static_cast<size_t>(a - 1)];
  } else {
    // The column is 1-based and forced into 1..10, so 0 selects index 0 and 12 selects index 9.
    const size_t k = static_cast<size_t>(std::clamp(s.column, 1, 10) - 1);
    residue_values_to_biso(mdl, [&](int r) { return residues[static_cast<size_t>(r - 1)][k]; });
  }
  return 0;
}

}  // namespace

// Runs the steps one after another and returns the first nonzero status unchanged. Reordering them
// would change which property ends up in biso when several are requested.
int write_data(model &mdl, const libraries &libs, const optvar &output, property_settings &s,
               std::span<const std::string> chains) {
  // A blank base turns the files off but not the calculations, so the model still receives its
  // values.
  const bool files = !field_blank(s.base);
  const residue_fields f = fields_of(mdl, libs);
  const coordinates &cd = mdl.cd;
  const int nres = mdl.seq.nres;

  // ATOMIC_SOL is read inside this step, where it switches biso from residue values to atom areas.
  if (optvar_test(output, "PSA"))
    if (int status = accessibility_step(mdl, libs, output, s, chains, f, files); status != 0) return status;

  if (optvar_test(output, "NGH")) {
    neighbour_lists nb;
    if (int status = neighs(cd, nres, s.neighbour_cutoff, 0, kNeighbourListWidth, nb); status != 0) return status;
    if (files)
      if (int status =
              write_neighbours(file_name(s, ".ngh"), nb, f.resnums, f.topology_names, chains, 0, s.neighbour_cutoff);
          status != 0)
        return status;
    // The temperature factor becomes the number of neighbours found for the residue within the
    // cutoff.
    residue_values_to_biso(mdl, [&](int r) { return nb.count[static_cast<size_t>(r - 1)]; });
  }

  if (optvar_test(output, "DIH")) {
    dihedral_table table;
    if (int status = dihedrals_table(cd, mdl.seq, libs.ndihlib_max, true, true, table, libs); status != 0)
      return status;
    if (files)
      if (int status = write_dihedrals(file_name(s, ".dih"), table, f.resnums, f.topology_names, chains); status != 0)
        return status;
    // The test keeps std::clamp valid, since its upper bound may not be below its lower one. With
    // 4 columns, a requested column of 9 becomes 4; with none, every residue gets kUndefined.
    if (table.ncol >= 1) {
      const int k = std::clamp(s.column, 1, table.ncol);
      residue_values_to_biso(mdl, [&](int r) { return table.at(r, k); });
    } else {
      residue_values_to_biso(mdl, [](int) { return kUndefined; });
    }
  }

  if (optvar_test(output, "SSM")) {
    // Codes start at 0, so a residue to which ss_ca assigns nothing keeps 0 in the table and in
    // biso.
    std::vector<int> codes(static_cast<size_t>(nres), 0), ca;
    ss_p_records p;
    if (int status = ss_ca(codes, cd, nres, libs, kStrandCode, p, ca); status != 0) return status;
    if (files)
      if (int status = write_ss_table(file_name(s, ".ssm"), codes, f.resnums, f.topology_names, chains, ca,
                                      last_ss_entry(libs, kStrandCode), last_ss_entry(libs, kHelixCode), p);
          status != 0)
        return status;
    residue_values_to_biso(mdl, [&](int r) { return codes[static_cast<size_t>(r - 1)]; });
  }

  if (optvar_test(output, "CRV")) {
    std::vector<float> values(static_cast<size_t>(nres), kStraightnessUnset);
    if (int status = straightness(values, mdl.seq, cd); status != 0) return status;
    // Values are stored at a tenth of their size, so 50 becomes 5. This step writes no file.
    residue_values_to_biso(mdl, [&](int r) { return 0.1f * values[static_cast<size_t>(r - 1)]; });
  }

  if (optvar_test(output, "HBONDS")) {
    // The listing exists only as a file and sets no temperature factors, so a blank base is an
    // error here. Steps requested alongside it have already run by then.
    if (!files) {
      wrtmsg(405, kRoutine);
      return 1;
    }
    if (int status = write_hbonds(s.hbond_classes, cd, mdl.seq, chains, f.topology_names, file_name(s, ".hbnds"));
        status != 0)
      return status;
  }
  return 0;
}

// Entry point that turns plain arguments into the settings and word list write_data expects. The
// atoms, the output words and the radii factor are checked before any property is computed.
int kvl_model_write_data_f(model &mdl, const energy_data &edat, const libraries &libs, int acc_type,
                           float neighbour_cutoff, int column, std::string_view output, std::string_view base,
                           float probe, float step, std::string_view hbond_classes) {
  int status = 0;
  if (check_model_atoms(mdl, "kvl_model_write_data_f") != 0) status = 1;
  if (status != 0) return status;
  optvar words;
  if (read_optvar("PSA ATOMIC_SOL NGH DIH SSM CRV HBONDS", output, words, "OUTPUT", true, false) != 0) return 1;
  std::vector<std::string> chains;
  // Builds one chain id per residue, so the writers can index chains just as they do residues. A
  // residue that belongs to no chain gets an empty id, which keeps the later entries in step.
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    const int chain = chain_of_residue(mdl.seq, r);
    chains.emplace_back(chain >= 1 ? std::string(mdl.seq.segid(chain).view()) : std::string());
  }
  property_settings s;
  s.acc_type = acc_type;
  s.neighbour_cutoff = neighbour_cutoff;
  s.column = column;
  s.base = base;
  s.probe = probe;
  s.step = step;
  s.hbond_classes = hbond_classes;
  s.radii_factor = edat.radii_factor;
  // Accessibility scales every radius by the factor: 0 (the value of a new
  // energy data object) would make every atom a point.
  if ((optvar_test(words, "PSA") || optvar_test(words, "ATOMIC_SOL")) &&
      !(s.radii_factor > 0.0f && std::isfinite(s.radii_factor))) {
    // Zero, negative and NaN factors fail the comparison with 0, and infinity fails isfinite.
    // Returning here means no file is written and biso is unchanged.
    report_errorf("kvl_model_write_data_f", ValueError,
                  "The energy data's radii factor must be positive for accessibility output, not %g",
                  static_cast<double>(s.radii_factor));
    return 1;
  }
  return write_data(mdl, libs, words, s, chains);
}

}  // namespace kvl
