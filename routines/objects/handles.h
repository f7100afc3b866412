// Handles of the exported interface and the library records behind them:
// the one place where an export turns a handle into its record and a record
// into its handle. The public layouts match the records (record_layout.cpp
// asserts it), so the conversion is a cast.
#pragma once

#include <korvanel.h>

#include <type_traits>

#include "objects/alignment.h"
#include "objects/coordinates.h"
#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/model_members.h"
#include "objects/optimizers.h"
#include "objects/profile.h"
#include "objects/selections.h"
#include "objects/sequence.h"
#include "objects/sequence_db.h"
#include "objects/user_callbacks.h"

namespace kvl {

template <class Handle>
struct record_of_handle;
template <class Record>
struct handle_of_record;

#define KVL_HANDLE(H, R)       \
  template <>                  \
  struct record_of_handle<H> { \
    using type = R;            \
  };                           \
  template <>                  \
  struct handle_of_record<R> { \
    using type = H;            \
  };

KVL_HANDLE(kvl_alignment, alignment)
KVL_HANDLE(kvl_alnsequence, alnsequence)
KVL_HANDLE(kvl_atom_classes, atom_classes)
KVL_HANDLE(kvl_cg_optimizer, cg_optimizer)
KVL_HANDLE(kvl_coordinates, coordinates)
KVL_HANDLE(kvl_density, density)
KVL_HANDLE(kvl_energy_data, energy_data)
KVL_HANDLE(kvl_energy_selection, energy_selection)
KVL_HANDLE(kvl_energy_term, energy_term)
KVL_HANDLE(kvl_group_restraints, group_restraints)
KVL_HANDLE(kvl_hash_contacts, hash_contacts)
KVL_HANDLE(kvl_io_data, io_data)
KVL_HANDLE(kvl_libraries, libraries)
KVL_HANDLE(kvl_md_optimizer, md_optimizer)
KVL_HANDLE(kvl_model, model)
KVL_HANDLE(kvl_model_topology, model_topology)
KVL_HANDLE(kvl_optimize_selection, optimize_selection)
KVL_HANDLE(kvl_optimizer, optimizer_head)
KVL_HANDLE(kvl_optimizer_action, optimizer_action)
KVL_HANDLE(kvl_parameters, parameters)
KVL_HANDLE(kvl_patchtyp, patchtyp)
KVL_HANDLE(kvl_profile, profile)
KVL_HANDLE(kvl_pseudo_atoms, pseudo_atoms)
KVL_HANDLE(kvl_pssm, pssm)
KVL_HANDLE(kvl_pssmdbobj, pssmdbobj)
KVL_HANDLE(kvl_qn_optimizer, qn_optimizer)
KVL_HANDLE(kvl_restraints, restraints)
KVL_HANDLE(kvl_restyp, restyp)
KVL_HANDLE(kvl_rigid_body, rigid_body)
KVL_HANDLE(kvl_saxsdata, saxsdata)
KVL_HANDLE(kvl_saxsdata_node, saxsdata_node)
KVL_HANDLE(kvl_schedule, schedule)
KVL_HANDLE(kvl_sequence, sequence)
KVL_HANDLE(kvl_sequence_db, sequence_db)
KVL_HANDLE(kvl_sequence_db_window, sequence_db_window)
KVL_HANDLE(kvl_state_optimizer, state_optimizer)
KVL_HANDLE(kvl_structure, structure)
KVL_HANDLE(kvl_symmetry, symmetry)
KVL_HANDLE(kvl_topology, topology)
KVL_HANDLE(kvl_user_distsimloc, user_distsimloc)
KVL_HANDLE(kvl_user_simloc, user_simloc)

#undef KVL_HANDLE

// The record behind a handle, null for a null handle; a const handle gives
// a const record.
template <class H>
auto *record(H *h) {
  using R = typename record_of_handle<std::remove_const_t<H>>::type;
  if constexpr (std::is_const_v<H>)
    return reinterpret_cast<const R *>(h);
  else
    return reinterpret_cast<R *>(h);
}

// The record behind a handle the caller has checked.
template <class H>
auto &rec(H *h) {
  return *record(h);
}

// The handle of a record, null for a null record.
template <class R>
auto *handle(R *r) {
  using H = typename handle_of_record<std::remove_const_t<R>>::type;
  if constexpr (std::is_const_v<R>)
    return reinterpret_cast<const H *>(r);
  else
    return reinterpret_cast<H *>(r);
}

}  // namespace kvl
