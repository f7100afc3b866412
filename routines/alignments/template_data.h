// Per-residue properties of the template structures of an alignment,
// computed once per entry and kept in its structure record: accessibility
// (cache slot 2), neighbours (3), dihedral values (4), secondary structure
// (5) and straightness (6). A slot is current while the entry's residue
// range, chains and atom file, and the calculation parameters, are those the
// values were computed for; it is marked valid only once they are complete.
#pragma once

#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Fixed parameters of the template accessibility.
inline constexpr float kTemplateProbe = 1.4f;
inline constexpr float kTemplateStep = 0.1f;

// True when the slot of entry i is current for these parameters.
bool template_slot_current(const alignment &aln, int i, int slot, std::string_view params);
// Marks the slot valid for the entry's current key and these parameters.
void template_slot_validate(alignment &aln, int i, int slot, std::string_view params);

// Accessibility of every loaded template: per-atom areas into cd.atmacc and
// value `value` (1..10) of each residue's record into acc; type 1 contact,
// 2 accessible surface. Returns the status.
int mkapsa(alignment &aln, int n, int value, int type, const libraries &libs);
// Neighbour lists (width 50) of every loaded template into neigh and ineigh.
int neighs_templates(alignment &aln, int n, float contact, int options);
// Dihedral values (degrees, branch check on, -999 where undefined) of the
// first ncol types into dih.
int dihclass_templates(alignment &aln, int n, int ncol, const libraries &libs);
// Secondary-structure codes into isstruc.
int ss_templates(alignment &aln, int n, const libraries &libs, int strand_code);
// Straightness into curvn.
int straightness_templates(alignment &aln, int n);

// What the statistics code asks of the templates.
struct template_requests {
  bool read = false;
  bool accessibility = false;
  bool neighbours = false;
  bool dihedrals = false;
};
// Reads the templates and computes what is asked, then reports each entry
// (643 with structure, 288 without) and the totals (289). `with_structure`
// gets the number of entries with structure. Returns the status.
int getdata(const template_requests &req, int &with_structure, int n, alignment &aln, float contact, int options,
            int acc_type, int acc_value, const io_data &io, libraries &libs);

}  // namespace kvl
