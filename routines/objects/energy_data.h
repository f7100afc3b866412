// The energy data record: the objective function's settings, the
// caller-supplied energy terms and local-similarity callbacks, the attached
// density and SAXS data sets, the coefficient tables and run counters.
#pragma once

#include <korvanel/kvl_energy.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "objects/user_callbacks.h"

namespace kvl {

// One node of the list of attached SAXS data sets.
struct saxsdata_node {
  saxsdata *saxs = nullptr;  // not owned
  saxsdata_node *next = nullptr;
};

inline constexpr float kPairTermRange = 25.0f;

// Settings are 0 at creation (the scripting layer sets them before use),
// except pair_term_range.
struct energy_data {
  energy_term *terms = nullptr;
  user_simloc *simloc = nullptr;
  user_distsimloc *distsimloc = nullptr;
  float lennard_jones_switch[2] = {};
  float coulomb_jones_switch[2] = {};
  float contact_shell = 0.0f;
  float relative_dielectric = 0.0f;
  float radii_factor = 0.0f;
  logical dynamic_pairs;
  logical dynamic_sphere;
  logical dynamic_coulomb;
  logical dynamic_lennard;
  logical dynamic_korvanel;
  logical dynamic_atom_group;
  float update_dynamic = 0.0f;
  int32_t nonbonded_sel_atoms = 0;
  logical covalent_cys;
  logical excl_sources[4];  // bonds, angle ends, dihedral ends, explicit pairs
  int32_t nlogn_use = 0;
  int32_t max_cells = 0;
  float sphere_stdv = 0.0f;
  float coulomb_factor = 0.0f;
  float coulomb_switch_coef[2] = {};
  float lj_switch_coef[2] = {};
  float max_shift = 0.0f;
  float pair_term_range = kPairTermRange;
  int32_t counters[10] = {};
  kvl::density *density = nullptr;  // not owned
  saxsdata_node *saxs = nullptr;
  array_field<float, 2> aij;  // (atom types, atom types), made by the preparation
  array_field<float, 2> bij;
  array_field<float, 1> svdwcnt;
  energy_data *newer = nullptr;
  energy_data *older = nullptr;

  energy_data() = default;
  energy_data(const energy_data &) = delete;
  energy_data &operator=(const energy_data &) = delete;
  ~energy_data();
};

template <>
struct public_layout<energy_data> {
  using type = kvl_energy_data;
};
// The coefficient tables, made by the evaluation preparation.
constexpr auto energy_data_arrays() {
  return std::tuple{KVL_ARRAY(energy_data, aij), KVL_ARRAY(energy_data, bij), KVL_ARRAY(energy_data, svdwcnt)};
}

// Creates an energy data with the defaults, registered as the newest.
std::unique_ptr<energy_data> new_energy_data();
// Unlinks it, releases the tables and the SAXS nodes, then the energy terms,
// simloc and distsimloc (each release callback once), then the record.
void free_energy_data(energy_data *ed);

// Whether the record is a live energy data.
bool energy_data_live(const energy_data *ed);
// Attaches a density (null detaches) after checking that both records are
// live; 1 after an error report under `routine`, nothing changed.
int energy_data_density_set(energy_data *ed, kvl::density *d, std::string_view routine);
int energy_data_density_unset(energy_data *ed, std::string_view routine);
// What freeing a density or a SAXS data set does to the live energy data:
// references to it are dropped.
void energy_data_forget_density(const kvl::density *d);
void energy_data_forget_saxsdata(const saxsdata *s);

int64_t energy_data_bytes(const energy_data &ed);
int64_t size_energy_data(const registry<energy_data> &reg, std::string_view name, int level);

}  // namespace kvl
