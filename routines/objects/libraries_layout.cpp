// The public layouts of kvl_libraries.h must match the library's records
// field by field. Array fields are checked by the records' array tables; the
// other fields here.
#include <korvanel/kvl_libraries.h>

#include <cstddef>
#include <type_traits>

#include "objects/libraries.h"

namespace kvl {
namespace {

// Handles are cast straight to records, so a mismatch must stop the build. Comparing sizes also
// catches a field appended to only one of the two types, which offset checks alone would miss.
#define KVL_SAME_SIZE(C, T) static_assert(sizeof(C) == sizeof(T) && alignof(C) == alignof(T), #T)
// Compares positions only, not types: an int32_t and a float at the same offset both pass. A
// failure is reported by the record's name and field, for example restyp::natm.
#define KVL_SAME_FIELD(C, T, f) static_assert(offsetof(C, f) == offsetof(T, f), #T "::" #f)
// For a field whose public name differs from the record's; the message uses the record's name.
#define KVL_SAME_AT(C, cf, T, f) static_assert(offsetof(C, cf) == offsetof(T, f), #T "::" #f)

// offsetof is only guaranteed for standard-layout types. Adding a virtual function to a record, or
// mixing public and private data members in it, would fail here first.
static_assert(std::is_standard_layout_v<libraries> && std::is_standard_layout_v<topology> &&
              std::is_standard_layout_v<parameters> && std::is_standard_layout_v<restyp> &&
              std::is_standard_layout_v<patchtyp>);

// RandomState is embedded in libraries as rand. The offset check on rand says nothing about the
// fields inside it, so they are compared here.
KVL_SAME_SIZE(kvl_random_state, RandomState);
KVL_SAME_FIELD(kvl_random_state, RandomState, seed);
KVL_SAME_FIELD(kvl_random_state, RandomState, index1);
KVL_SAME_FIELD(kvl_random_state, RandomState, index2);
KVL_SAME_FIELD(kvl_random_state, RandomState, initialised);
KVL_SAME_FIELD(kvl_random_state, RandomState, table);

// Entries of this type sit side by side in the topology's restyp array, so a size difference would
// misplace every entry after the first.
KVL_SAME_SIZE(kvl_restyp, restyp);
KVL_SAME_FIELD(kvl_restyp, restyp, natm);
KVL_SAME_FIELD(kvl_restyp, restyp, totcharge);
KVL_SAME_FIELD(kvl_restyp, restyp, nang);
KVL_SAME_FIELD(kvl_restyp, restyp, nbnd);
KVL_SAME_FIELD(kvl_restyp, restyp, ndih);
KVL_SAME_FIELD(kvl_restyp, restyp, nic);
KVL_SAME_FIELD(kvl_restyp, restyp, nimp);
KVL_SAME_FIELD(kvl_restyp, restyp, iname);
KVL_SAME_FIELD(kvl_restyp, restyp, defined);
KVL_SAME_FIELD(kvl_restyp, restyp, patch_first);
KVL_SAME_FIELD(kvl_restyp, restyp, patch_last);

KVL_SAME_SIZE(kvl_patchtyp, patchtyp);
// The inside of res is covered by the restyp checks above, so its offset is enough.
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, res);
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, ndelart);
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, ndelbnd);
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, ndeldih);
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, ndelang);
KVL_SAME_FIELD(kvl_patchtyp, patchtyp, ndelimp);

KVL_SAME_SIZE(kvl_topology, topology);
KVL_SAME_FIELD(kvl_topology, topology, submodel);
KVL_SAME_FIELD(kvl_topology, topology, nrestop);
KVL_SAME_FIELD(kvl_topology, topology, nread);
KVL_SAME_FIELD(kvl_topology, topology, nloaded);
KVL_SAME_FIELD(kvl_topology, topology, auto_angles);
KVL_SAME_FIELD(kvl_topology, topology, auto_dihedrals);
KVL_SAME_FIELD(kvl_topology, topology, npatchtyp);
KVL_SAME_FIELD(kvl_topology, topology, maxpatchtyp);
// patch_names is a class around a single pointer and not an array field, so no array table covers
// it.
KVL_SAME_FIELD(kvl_topology, topology, patch_names);

// Apart from these counts and capacities, the record holds only array fields.
KVL_SAME_SIZE(kvl_parameters, parameters);
KVL_SAME_FIELD(kvl_parameters, parameters, nbnd);
KVL_SAME_FIELD(kvl_parameters, parameters, maxbnd);
KVL_SAME_FIELD(kvl_parameters, parameters, nang);
KVL_SAME_FIELD(kvl_parameters, parameters, maxang);
KVL_SAME_FIELD(kvl_parameters, parameters, ndih);
KVL_SAME_FIELD(kvl_parameters, parameters, maxdih);
KVL_SAME_FIELD(kvl_parameters, parameters, nimp);
KVL_SAME_FIELD(kvl_parameters, parameters, maximp);

KVL_SAME_SIZE(kvl_libraries, libraries);
KVL_SAME_FIELD(kvl_libraries, libraries, nrestyp);
KVL_SAME_FIELD(kvl_libraries, libraries, maxrestyp);
KVL_SAME_FIELD(kvl_libraries, libraries, natmtyp);
KVL_SAME_FIELD(kvl_libraries, libraries, maxatmtyp);
KVL_SAME_FIELD(kvl_libraries, libraries, maxdihopt);
KVL_SAME_FIELD(kvl_libraries, libraries, nsslib);
KVL_SAME_FIELD(kvl_libraries, libraries, maxsslib);
KVL_SAME_FIELD(kvl_libraries, libraries, maxnresss);
KVL_SAME_FIELD(kvl_libraries, libraries, iblktyp);
KVL_SAME_FIELD(kvl_libraries, libraries, igaptyp);
KVL_SAME_FIELD(kvl_libraries, libraries, ihohtyp);
KVL_SAME_FIELD(kvl_libraries, libraries, rand);
// The public struct has two separate fields where the record nests one auxiliary_state. Its word
// member comes first, at offset 0, so aux_word must line up with aux itself.
KVL_SAME_AT(kvl_libraries, aux_word, libraries, aux);
// table follows two 4-byte words, so aux_table must start 8 bytes after aux.
static_assert(offsetof(kvl_libraries, aux_table) == offsetof(libraries, aux) + offsetof(auxiliary_state, table));
KVL_SAME_FIELD(kvl_libraries, libraries, idefatm);
// The length of a fixed table is checked through the field after it: one entry fewer in icodtyp on
// one side would move nmnch by 4 bytes.
KVL_SAME_FIELD(kvl_libraries, libraries, icodtyp);
KVL_SAME_FIELD(kvl_libraries, libraries, nmnch);
KVL_SAME_FIELD(kvl_libraries, libraries, mnchgrid);
KVL_SAME_FIELD(kvl_libraries, libraries, mnchalph);
KVL_SAME_FIELD(kvl_libraries, libraries, ndihopt_max);
KVL_SAME_FIELD(kvl_libraries, libraries, ndihlib_max);
KVL_SAME_FIELD(kvl_libraries, libraries, dihnam);
KVL_SAME_FIELD(kvl_libraries, libraries, nvdwset);
KVL_SAME_FIELD(kvl_libraries, libraries, ngroupings);
KVL_SAME_FIELD(kvl_libraries, libraries, nresgrp);
// As with rand, the nested topology and parameters need only their offsets here, since their own
// fields are asserted above.
KVL_SAME_FIELD(kvl_libraries, libraries, topology);
KVL_SAME_FIELD(kvl_libraries, libraries, parameters);
KVL_SAME_FIELD(kvl_libraries, libraries, owner);
KVL_SAME_FIELD(kvl_libraries, libraries, newer);
KVL_SAME_FIELD(kvl_libraries, libraries, older);
// As the last field, resgrp has no successor to reveal a different length; the size check on the
// whole record does that.
KVL_SAME_FIELD(kvl_libraries, libraries, resgrp);

}  // namespace
}  // namespace kvl
