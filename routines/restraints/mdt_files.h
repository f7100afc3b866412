// MDT files and template feature precalculation: the bin file and the
// table file, the set-up of a table for restraint making, the conformation
// classes of the templates, and the bins of a table's leading features at
// one alignment position.
#pragma once

#include <span>
#include <string_view>

#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/mdt_tables.h"

namespace kvl {

// Reads the bin file into the library, then sets the fixed bins. Status.
int rdbin(std::string_view path, mdt_library &lib, const libraries &libs);
// Reads an MDT table file. Status.
int rdmdt(std::string_view path, mdt &t, const mdt_library &lib);

// Template-data settings of the set-up (those of getdata).
struct mdt_template_settings {
  float neighbour_contact = 0.0f;
  int neighbour_options = 0;
  int accessibility_type = 0;
  int accessibility_value = 0;
};

// The set-up for restraint type `type` (1..9): the target entry takes the
// model's bookkeeping, both files are read and checked, the templates'
// data computed and the identities filled. Status.
int initusemdt(int type, alignment &aln, const model &mdl, std::string_view mdt_file, mdt &t, mdt_library &lib,
               std::string_view bin_file, const mdt_template_settings &settings, const io_data &io, libraries &libs);

// Conformation classes of entries 1..n that the table's features need.
int precalc(int n, const mdt &t, alignment &aln, const libraries &libs, const mdt_library &lib);

// Bins of the first m features at position p (entries a and b, their
// residues ra and rb there); flag -1 when a bin lies outside its feature's
// range, else 0. Status.
int mdt_bins_at_position(int &flag, int m, std::span<int> bins, alignment &aln, int a, int p, int b, int ra, int rb,
                         const mdt_library &lib, const mdt &t, const libraries &libs, const energy_data &ed);
// Bin of library feature k at position p. Status in `status`.
int mdt_index(int k, alignment &aln, int a, int p, int b, int ra, int rb, const mdt_library &lib, const libraries &libs,
              const energy_data &ed, int &status);

// Class of residue r (1..nres) whose stored class is `stored`: the
// undefined bin U outside the sequence and for a class not set; at most U.
int mdt_class_at(int r, int nres, int stored, int undefined);
// Bin of the neighbourhood difference of residue ra of entry a against
// entry b among the first undefined - 1 bins of feature 14; the undefined
// bin for a gap in a.
int mdt_ngh_diff_bin(alignment &aln, int ra, int a, int b, int undefined, const mdt_library &lib, const libraries &libs,
                     const energy_data &ed, int &status);

// Mean residue-residue matrix value over the neighbours of residue r of
// entry a against their counterparts in entry b (the caller's callback when
// the energy data holds one). Status in `status`.
float residue_ngh_diff(alignment &aln, int r, int entry_a, int entry_b, const energy_data &ed, const libraries &libs,
                       int &status);

// Residue type of the residue at position p + offset d in the entry whose
// residue-index column is given; the GAP type outside the sequence.
int irestab(const alignment &aln, int entry, int p, int d, int undefined_bin, const libraries &libs);

}  // namespace kvl
