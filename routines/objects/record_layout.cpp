// The public record layouts of kvl_objects.h and kvl_arrays.h must match the
// library's records field by field. Array fields are checked by the records'
// array tables (objects/record_arrays.h); the other fields here.
#include <korvanel/kvl_objects.h>

#include <cstddef>
#include <type_traits>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"

namespace kvl {
namespace {

#define KVL_SAME_SIZE(C, T) static_assert(sizeof(C) == sizeof(T) && alignof(C) == alignof(T), #T)
#define KVL_SAME_FIELD(C, T, f) static_assert(offsetof(C, f) == offsetof(T, f), #T "::" #f)

static_assert(std::is_standard_layout_v<alignment> && std::is_standard_layout_v<model> &&
              std::is_standard_layout_v<io_data>);

using real_array_3d = array_field<float, 3>;
using sequence_array = array_field<sequence, 1>;
KVL_SAME_SIZE(kvl_array, real_array_3d);
KVL_SAME_SIZE(kvl_array, sequence_array);
KVL_SAME_SIZE(kvl_vector, real_vector);
KVL_SAME_FIELD(kvl_vector, ic_vector, storage);
KVL_SAME_FIELD(kvl_vector, ic_vector, count);
KVL_SAME_SIZE(kvl_ic_entry, ic_entry);
KVL_SAME_FIELD(kvl_ic_entry, ic_entry, iatm);
KVL_SAME_FIELD(kvl_ic_entry, ic_entry, improper);

KVL_SAME_SIZE(kvl_sequence, sequence);
KVL_SAME_FIELD(kvl_sequence, sequence, nres);
KVL_SAME_FIELD(kvl_sequence, sequence, maxres);
KVL_SAME_FIELD(kvl_sequence, sequence, nseg);
KVL_SAME_FIELD(kvl_sequence, sequence, maxseg);
KVL_SAME_FIELD(kvl_sequence, sequence, stamp);
KVL_SAME_FIELD(kvl_sequence, sequence, resol);
KVL_SAME_FIELD(kvl_sequence, sequence, rfactor);
KVL_SAME_FIELD(kvl_sequence, sequence, name);
KVL_SAME_FIELD(kvl_sequence, sequence, source);
KVL_SAME_FIELD(kvl_sequence, sequence, prottyp);
KVL_SAME_FIELD(kvl_sequence, sequence, rng_chain);
KVL_SAME_FIELD(kvl_sequence, sequence, rng_resnum);

KVL_SAME_SIZE(kvl_alnsequence, alnsequence);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, entry_read);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, code);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, found_atom_file);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, atom_file);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, cache_file);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, cache_chain);
KVL_SAME_FIELD(kvl_alnsequence, alnsequence, cache_resnum);

KVL_SAME_SIZE(kvl_coordinates, coordinates);
KVL_SAME_FIELD(kvl_coordinates, coordinates, natm);
KVL_SAME_FIELD(kvl_coordinates, coordinates, natm2);
KVL_SAME_FIELD(kvl_coordinates, coordinates, maxatm);
KVL_SAME_FIELD(kvl_coordinates, coordinates, stamp);

KVL_SAME_SIZE(kvl_structure, structure);
KVL_SAME_FIELD(kvl_structure, structure, loaded);
KVL_SAME_FIELD(kvl_structure, structure, search_atom_file);
KVL_SAME_FIELD(kvl_structure, structure, cd);

KVL_SAME_SIZE(kvl_alignment, alignment);
KVL_SAME_FIELD(kvl_alignment, alignment, nseq);
KVL_SAME_FIELD(kvl_alignment, alignment, maxseq);
KVL_SAME_FIELD(kvl_alignment, alignment, naln);
KVL_SAME_FIELD(kvl_alignment, alignment, maxaln);
KVL_SAME_FIELD(kvl_alignment, alignment, ncomment);
KVL_SAME_FIELD(kvl_alignment, alignment, maxcomment);
KVL_SAME_FIELD(kvl_alignment, alignment, owner);
KVL_SAME_FIELD(kvl_alignment, alignment, newer);
KVL_SAME_FIELD(kvl_alignment, alignment, older);

KVL_SAME_SIZE(kvl_restraints, restraints);
KVL_SAME_FIELD(kvl_restraints, restraints, nindatm);
KVL_SAME_FIELD(kvl_restraints, restraints, maxindatm);
KVL_SAME_FIELD(kvl_restraints, restraints, ncsr);
KVL_SAME_FIELD(kvl_restraints, restraints, maxcsr);
KVL_SAME_FIELD(kvl_restraints, restraints, nitcsr);
KVL_SAME_FIELD(kvl_restraints, restraints, maxitcsr);
KVL_SAME_FIELD(kvl_restraints, restraints, nexcl);
KVL_SAME_FIELD(kvl_restraints, restraints, maxexcl);
KVL_SAME_FIELD(kvl_restraints, restraints, npicked);
KVL_SAME_FIELD(kvl_restraints, restraints, napairs);
KVL_SAME_FIELD(kvl_restraints, restraints, maxapairs);
KVL_SAME_FIELD(kvl_restraints, restraints, npcsr);
KVL_SAME_FIELD(kvl_restraints, restraints, maxpcsr);
KVL_SAME_FIELD(kvl_restraints, restraints, apairs_stamp);
KVL_SAME_FIELD(kvl_restraints, restraints, residue_span_range);
KVL_SAME_FIELD(kvl_restraints, restraints, narrays);
KVL_SAME_FIELD(kvl_restraints, restraints, maxarrays);

KVL_SAME_SIZE(kvl_pseudo_atoms, pseudo_atoms);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, nindpsd);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, maxindpsd);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, npsdsv);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, maxpsdsv);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, npsd);
KVL_SAME_FIELD(kvl_pseudo_atoms, pseudo_atoms, maxpsd);

KVL_SAME_SIZE(kvl_symmetry, symmetry);
KVL_SAME_FIELD(kvl_symmetry, symmetry, natmsym);
KVL_SAME_FIELD(kvl_symmetry, symmetry, maxatmsym);
KVL_SAME_FIELD(kvl_symmetry, symmetry, nsegsym);
KVL_SAME_FIELD(kvl_symmetry, symmetry, maxsegsym);

KVL_SAME_SIZE(kvl_hash_contacts, hash_contacts);
KVL_SAME_FIELD(kvl_hash_contacts, hash_contacts, nbuckets);
KVL_SAME_FIELD(kvl_hash_contacts, hash_contacts, maxbuckets);
KVL_SAME_FIELD(kvl_hash_contacts, hash_contacts, maxentries);

KVL_SAME_SIZE(kvl_rigid_body, rigid_body);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, natm);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, maxatm);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, centre);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, orientation);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, scale);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, inverse_scale);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, mass);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, inertia);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, dyn_v3);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, dyn_v4);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, dyn_w);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, active);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, prev);
KVL_SAME_FIELD(kvl_rigid_body, rigid_body, next);

KVL_SAME_SIZE(kvl_model_topology, model_topology);
KVL_SAME_FIELD(kvl_model_topology, model_topology, nang);
KVL_SAME_FIELD(kvl_model_topology, model_topology, nbnd);
KVL_SAME_FIELD(kvl_model_topology, model_topology, ndih);
KVL_SAME_FIELD(kvl_model_topology, model_topology, nimp);
KVL_SAME_FIELD(kvl_model_topology, model_topology, maxang);
KVL_SAME_FIELD(kvl_model_topology, model_topology, maxbnd);
KVL_SAME_FIELD(kvl_model_topology, model_topology, maxdih);
KVL_SAME_FIELD(kvl_model_topology, model_topology, maximp);

KVL_SAME_SIZE(kvl_schedule, schedule);
KVL_SAME_FIELD(kvl_schedule, schedule, optimizer);
KVL_SAME_FIELD(kvl_schedule, schedule, residue_span_range);
KVL_SAME_FIELD(kvl_schedule, schedule, nsteps);
KVL_SAME_FIELD(kvl_schedule, schedule, current_step);

KVL_SAME_SIZE(kvl_model, model);
KVL_SAME_FIELD(kvl_model, model, nss);
KVL_SAME_FIELD(kvl_model, model, maxss);
KVL_SAME_FIELD(kvl_model, model, trace_file);
KVL_SAME_FIELD(kvl_model, model, seq_id);
KVL_SAME_FIELD(kvl_model, model, objfunc);
KVL_SAME_FIELD(kvl_model, model, extra_header);
KVL_SAME_FIELD(kvl_model, model, cd);
KVL_SAME_FIELD(kvl_model, model, seq);
KVL_SAME_FIELD(kvl_model, model, keywords);
KVL_SAME_FIELD(kvl_model, model, data);
KVL_SAME_FIELD(kvl_model, model, pseudo_atoms);
KVL_SAME_FIELD(kvl_model, model, hash_contacts);
KVL_SAME_FIELD(kvl_model, model, ic);
KVL_SAME_FIELD(kvl_model, model, schedule);
KVL_SAME_FIELD(kvl_model, model, symmetry);
KVL_SAME_FIELD(kvl_model, model, restraints);
KVL_SAME_FIELD(kvl_model, model, gprsr);
KVL_SAME_FIELD(kvl_model, model, model_topology);
KVL_SAME_FIELD(kvl_model, model, rigid_bodies);
KVL_SAME_FIELD(kvl_model, model, owner);
KVL_SAME_FIELD(kvl_model, model, newer);
KVL_SAME_FIELD(kvl_model, model, older);

KVL_SAME_SIZE(kvl_io_data, io_data);
KVL_SAME_FIELD(kvl_io_data, io_data, read_hetatm);
KVL_SAME_FIELD(kvl_io_data, io_data, read_hydrogen);
KVL_SAME_FIELD(kvl_io_data, io_data, read_water);
KVL_SAME_FIELD(kvl_io_data, io_data, convert_modified);
KVL_SAME_FIELD(kvl_io_data, io_data, atom_files_directory);
KVL_SAME_FIELD(kvl_io_data, io_data, newer);
KVL_SAME_FIELD(kvl_io_data, io_data, older);

}  // namespace
}  // namespace kvl
