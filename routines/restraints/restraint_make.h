// The restraint-making command: one kind of restraints per call, named by
// RESTRAINT_TYPE, made and picked by its generator; and the two steps
// around homology-derived omega restraints.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/mdt_tables.h"
#include "restraints/restraint_make_args.h"

namespace kvl {

// RESTRAINT_TYPE words; a word's position is its restraint type number.
inline constexpr std::string_view kRestraintTypeWords =
    "PHI_DIHEDRAL PSI_DIHEDRAL OMEGA_DIHEDRAL CHI1_DIHEDRAL CHI2_DIHEDRAL CHI3_DIHEDRAL CHI4_DIHEDRAL "
    "CHI5_DIHEDRAL PHI-PSI_BINORMAL DISTANCE STEREO BOND ANGLE IMPROPER DIHEDRAL MRFP_STEREO MRFP_BOND "
    "MRFP_ANGLE MRFP_DIHEDRAL SPHERE SPHERE14 LJ LJ14 COULOMB COULOMB14 ONE_ATOM";
inline constexpr int kRestraintTypes = 26;

// The keywords and settings of one call (everything but the objects and the
// atom selections).
struct restraint_make_settings : restraint_generator_values {
  std::string restraint_type;
  std::string basis_pdf_weight = "LOCAL";
  int32_t residue_span_range[2] = {0, 99999};
};

// Checks the model, sets the residue span range, builds the three energy
// selections (1-based atom indices) and runs make_restraints. Returns the
// status; a failure leaves the model's restraints as they were.
int kvl_restraints_make_f(model &mdl, energy_data &ed, alignment &aln, const io_data &io, libraries &libs,
                          std::span<const int> sel1, std::span<const int> sel2, std::span<const int> sel3,
                          const restraint_make_settings &settings);

// Parses the keywords and runs the generator of the restraint type, which
// picks every restraint it makes after the ones picked before. Types 1 to 9
// set up the table of their line of the MDT file list in `table` and
// `library` (initialised, the library holding the built-in features).
int make_restraints(restraint_make_args &args, std::string_view restraint_type, std::string_view basis_pdf_weight,
                    mdt &table, mdt_library &library);

// Unpicks the restraints on the peptide-plane atoms O(i), C(i), N(i+1),
// CA(i+1) of every pair of consecutive residues, then compacts the picked
// list (message 425). Returns the status.
int omgdel(model &mdl);

// Reports (message 424) every restraint after the first r0 that holds an
// omega dihedral whose most probable value is a cis peptide.
void omgchk(int r0, const model &mdl, const libraries &libs);

}  // namespace kvl
