// Atom picking: a model's atom selection changed by a segment, loop,
// sphere or sphere-segment search filtered by atom and residue types, and
// the report of the selected segments.
#pragma once

#include <string>
#include <vector>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

struct PickOptions {
  std::string search;            // "SPHERE", "SPHERE_SEGMENT", else the segment search
  std::string starting_set;      // "ALL": every atom is a candidate
  std::string selection_status;  // INITIALIZE, REMOVE
  std::string atom_types;        // names, ALL, MNCH, SDCH
  std::string res_types;         // names, ALL, HET, BLK, STD
  std::string selection_mode;    // RESIDUE
  std::string range[2];          // residue ids; first "LOOPS" for the loops
  int insertion_extension = 0;
  int deletion_extension = 0;
  int min_insertion = 0;
  int max_insertion = 0;
  std::string centre_residue;  // residue id, or "INDEX"
  std::string centre_atom;     // atom name, or the atom index
  float radius = 0.0f;
  float slab[2] = {-1.0e32f, 1.0e32f};
  float shift[3] = {0.0f, 0.0f, 0.0f};
};

// The search: replaces `selection` (1-based atoms) by the result in atom
// order. The alignment is needed for LOOPS only. Returns the status.
int selatm(const model &mdl, const alignment *aln, const libraries &libs, const PickOptions &opt,
           std::vector<int> &selection);

// selatm, then the selection in residue order and one flag per residue
// holding a selected atom.
int pick_atoms(const model &mdl, const alignment *aln, const libraries &libs, const PickOptions &opt,
               std::vector<int> &selection, std::vector<bool> &residue_flags);

// Prints the runs of consecutive flagged residues.
void list_selected_segments(const std::vector<bool> &residue_flags, const model &mdl, const libraries &libs);

}  // namespace kvl
