// The model record (the molecule being modelled) and its bonded topology.
#pragma once

#include <korvanel/kvl_objects.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/coordinates.h"
#include "objects/field_types.h"
#include "objects/model_data.h"
#include "objects/model_members.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "objects/sequence.h"
#include "objects/vectors.h"

namespace kvl {

inline constexpr int kScheduleSteps = 50;
inline constexpr int kDihedralTypes = 9;

struct model_topology {
  int32_t nang = 0;
  int32_t nbnd = 0;
  int32_t ndih = 0;
  int32_t nimp = 0;
  int32_t maxang = 1;
  int32_t maxbnd = 1;
  int32_t maxdih = 1;
  int32_t maximp = 1;
  array_field<int32_t, 2> iata;  // (3, maxang)
  array_field<int32_t, 2> iatb;  // (2, maxbnd)
  array_field<int32_t, 2> iatd;  // (4, maxdih)
  array_field<int32_t, 2> iati;  // (4, maximp)
  array_field<int32_t, 1> natc;  // bonded atoms of each atom
  array_field<int32_t, 2> iatc;  // (5, atom capacity)
};

template <>
struct public_layout<model_topology> {
  using type = kvl_model_topology;
};
// Per-atom arrays follow the atom capacity the alloc operation is given.
constexpr auto model_topology_arrays() {
  return std::tuple{
      KVL_ARRAY(model_topology, iata, [](const model_topology &t, int) { return upper(3, t.maxang); }),
      KVL_ARRAY(model_topology, iatb, [](const model_topology &t, int) { return upper(2, t.maxbnd); }),
      KVL_ARRAY(model_topology, iatd, [](const model_topology &t, int) { return upper(4, t.maxdih); }),
      KVL_ARRAY(model_topology, iati, [](const model_topology &t, int) { return upper(4, t.maximp); }),
      KVL_ARRAY(model_topology, iatc, [](const model_topology &, int maxatm) { return upper(5, maxatm); }),
      KVL_ARRAY(model_topology, natc, [](const model_topology &, int maxatm) { return upper(maxatm); }),
  };
}

// The optimisation schedule held by a model.
struct schedule {
  array_field<float, 2> scaln;  // (physical restraint types, step)
  int32_t optimizer[kScheduleSteps] = {};
  int32_t residue_span_range[kScheduleSteps][2] = {};
  int32_t nsteps = 1;
  int32_t current_step = 1;
};

template <>
struct public_layout<schedule> {
  using type = kvl_schedule;
};
// scaln is made by init_model.
constexpr auto schedule_arrays() { return std::tuple{KVL_ARRAY(schedule, scaln)}; }

struct model {
  int32_t nss = 0;    // disulfide residue pairs
  int32_t maxss = 1;  // capacity of iss
  kvl::trace_file trace_file;
  float seq_id = -999.0f;   // best template sequence identity (%)
  float objfunc = -999.0f;  // objective-function value
  text_buffer extra_header;
  coordinates cd;
  sequence seq;
  text_buffer keywords;
  model_data_table data;
  array_field<float, 1> charge;
  array_field<float, 1> vx;
  array_field<float, 1> vy;
  array_field<float, 1> vz;
  array_field<float, 1> dvx;
  array_field<float, 1> dvy;
  array_field<float, 1> dvz;
  array_field<int32_t, 1> iatta;
  array_field<int32_t, 1> iatttyp;
  array_field<int32_t, 3> idihres;  // (4, 9, residue capacity)
  array_field<int32_t, 1> natngh;
  array_field<int32_t, 2> iss;  // (2, maxss)
  kvl::pseudo_atoms pseudo_atoms;
  kvl::hash_contacts hash_contacts;
  ic_vector ic;
  kvl::schedule schedule;
  kvl::symmetry symmetry;
  kvl::restraints restraints;
  group_restraints *gprsr = nullptr;  // not owned
  kvl::model_topology model_topology;
  rigid_body_list rigid_bodies;
  void *owner = nullptr;
  model *newer = nullptr;
  model *older = nullptr;

  model() = default;
  model(const model &) = delete;
  model &operator=(const model &) = delete;
  ~model();
};

template <>
struct public_layout<model> {
  using type = kvl_model;
};
// The model's own arrays; its members have their own tables.
constexpr auto model_arrays() {
  constexpr auto atoms = [](const model &m) { return upper(m.cd.maxatm); };
  return std::tuple{
      KVL_ARRAY(model, charge, atoms),
      KVL_ARRAY(model, vx, atoms),
      KVL_ARRAY(model, vy, atoms),
      KVL_ARRAY(model, vz, atoms),
      KVL_ARRAY(model, dvx, atoms),
      KVL_ARRAY(model, dvy, atoms),
      KVL_ARRAY(model, dvz, atoms),
      KVL_ARRAY(model, iatta, atoms),
      KVL_ARRAY(model, iatttyp, atoms),
      KVL_ARRAY(model, idihres, [](const model &m) { return upper(4, kDihedralTypes, m.seq.maxres); }),
      KVL_ARRAY(model, natngh, atoms),
      KVL_ARRAY(model, iss, [](const model &m) { return upper(2, m.maxss); }),
  };
}

// Number of physical restraint types (rows of the schedule scales), set
// when the feature-name library is read.
int physical_restraint_type_count();
void set_physical_restraint_type_count(int n);

// Creates an empty model (init_model), registered as the newest model.
std::unique_ptr<model> new_model();
// Unlinks and releases a model made by new_model.
void free_model(model *m);
// Sets every field to its default, creates the buffers, the schedule scales
// and the attached-data table, then alloc_model.
void init_model(model &m);
// Brings every array of the model and its members to the capacities, all
// or none.
void alloc_model(model &m);
// Releases everything the model owns.
void dealloc_model(model &m);
// Raises every capacity to its count (atoms with pseudo atoms and natm2),
// then alloc_model; a failed allocation leaves the capacities and the
// arrays as they were.
void amaxmodel(model &m);

void init_model_topology(model_topology &t);
void alloc_model_topology(model_topology &t, int maxatm);
void dealloc_model_topology(model_topology &t);
int64_t size_model_topology(const model_topology &t);

// Bytes of one model with its members.
int64_t model_bytes(const model &m);
// Bytes of every live model; at level 2 and above also the row.
int64_t size_model(const registry<model> &reg, std::string_view name, int level);

// The attached-data table of a model.
void model_data_table_new(model &m);
void model_data_table_free(model &m);
void model_data_remove(model &m, const void *key);

}  // namespace kvl
