// The public record layouts of include/korvanel/*.h must match the library's
// records field by field. The checks of every field are written by
// tools/gen_record_layout.py from the public headers (record_layout.inc,
// compared with the script's output by a test); the checks that are not of
// one field are here.
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_optimizers.h>
#include <korvanel/kvl_profile.h>

#include <cstddef>
#include <type_traits>

#include "objects/alignment.h"
#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"

namespace kvl {
namespace {

#define KVL_SAME_SIZE(C, T) static_assert(sizeof(C) == sizeof(T) && alignof(C) == alignof(T), #T)
#define KVL_SAME_FIELD(C, T, f) static_assert(offsetof(C, f) == offsetof(T, f), #T "::" #f)
#define KVL_SAME_AT(C, cf, T, f) static_assert(offsetof(C, cf) == offsetof(T, f), #T "::" #f)

static_assert(std::is_standard_layout_v<alignment> && std::is_standard_layout_v<model> &&
              std::is_standard_layout_v<io_data> && std::is_standard_layout_v<energy_data> &&
              std::is_standard_layout_v<group_restraints> && std::is_standard_layout_v<density> &&
              std::is_standard_layout_v<saxsdata> && std::is_standard_layout_v<profile> &&
              std::is_standard_layout_v<pssmdbobj> && std::is_standard_layout_v<sequence_db> &&
              std::is_standard_layout_v<sequence_db_window> && std::is_standard_layout_v<cg_optimizer> &&
              std::is_standard_layout_v<qn_optimizer> && std::is_standard_layout_v<md_optimizer> &&
              std::is_standard_layout_v<state_optimizer> && std::is_standard_layout_v<libraries> &&
              std::is_standard_layout_v<topology> && std::is_standard_layout_v<parameters> &&
              std::is_standard_layout_v<restyp> && std::is_standard_layout_v<patchtyp>);

// Every array field has the layout of kvl_array, whatever its element.
using real_array_3d = array_field<float, 3>;
using sequence_array = array_field<sequence, 1>;
KVL_SAME_SIZE(kvl_array, real_array_3d);
KVL_SAME_SIZE(kvl_array, sequence_array);
KVL_SAME_SIZE(kvl_vector, real_vector);

#include "objects/record_layout.inc"

}  // namespace
}  // namespace kvl
