// Every array table is evaluated at compile time: a field whose offset
// differs from the public C layout stops the build at its table entry.
#include "objects/alignment.h"
#include "objects/coordinates.h"
#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/model_members.h"
#include "objects/optimizers.h"
#include "objects/profile.h"
#include "objects/selections.h"
#include "objects/sequence.h"
#include "objects/sequence_db.h"

namespace kvl {
// Forces the listed array tables through constant evaluation and adds no run-time code. The comma
// operator throws the returned tuple away and yields true, so a line fails only when its call is
// not a constant expression. Calls such as the one in alloc_sequence are ordinary arguments, which
// the compiler need not evaluate while building, so a new table needs a line here to be sure of
// its check. The lines are independent and their order has no meaning.
static_assert((alignment_arrays(), true));
static_assert((alignment_cell_arrays(), true));
static_assert((alignment_position_arrays(), true));
static_assert((atom_classes_arrays(), true));
static_assert((coordinates_arrays(), true));
static_assert((density_arrays(), true));
static_assert((energy_data_arrays(), true));
static_assert((energy_selection_arrays(), true));
static_assert((group_restraints_arrays(), true));
static_assert((hash_contacts_arrays(), true));
static_assert((libraries_arrays(), true));
static_assert((md_optimizer_arrays(), true));
static_assert((model_arrays(), true));
static_assert((model_topology_arrays(), true));
static_assert((optimize_selection_arrays(), true));
static_assert((parameters_arrays(), true));
static_assert((patchtyp_arrays(), true));
static_assert((patchtyp_atom_arrays(), true));
static_assert((profile_arrays(), true));
static_assert((pseudo_atoms_arrays(), true));
static_assert((pssm_arrays(), true));
static_assert((pssmdbobj_arrays(), true));
static_assert((restraints_arrays(), true));
static_assert((restyp_arrays(), true));
static_assert((restyp_atom_arrays(), true));
static_assert((restyp_ic_arrays(), true));
static_assert((rigid_body_arrays(), true));
static_assert((saxsdata_arrays(), true));
static_assert((schedule_arrays(), true));
// No sequence exists at this point, so the capacity functions in the four entries are stored but
// not run: array positions are covered, sizes are not.
static_assert((sequence_arrays(), true));
static_assert((sequence_db_arrays(), true));
static_assert((sequence_db_window_arrays(), true));
static_assert((state_optimizer_arrays(), true));
static_assert((structure_arrays(), true));
static_assert((symmetry_arrays(), true));
static_assert((topology_arrays(), true));
}  // namespace kvl
