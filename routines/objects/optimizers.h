// The optimiser records: a common head (owner reference, actions, results
// of the last run) followed by the fields of each kind.
#pragma once

#include <korvanel/kvl_optimizers.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "objects/selections.h"

namespace kvl {

// One node of an optimiser's action list.
struct optimizer_action {
  kvl_optimizer_action_fn callback = nullptr;
  kvl_release_fn release = nullptr;
  void *data = nullptr;
  int32_t interval = 0;
  logical first;
  logical last;
  optimizer_action *next = nullptr;
};

struct optimizer_head {
  void *owner = nullptr;
  optimizer_action *actions = nullptr;
  int32_t iteration = 0;
  int32_t n_evaluations = 0;
  float initial_energy = 0.0f;
  float final_energy = 0.0f;
  float mean_shift = 0.0f;
  float max_atom_shift = 0.0f;
};

struct cg_optimizer {
  optimizer_head head;
  float sgrad_sq = 0.0f;
  cg_optimizer *newer = nullptr;
  cg_optimizer *older = nullptr;

  cg_optimizer() = default;
  cg_optimizer(const cg_optimizer &) = delete;
  cg_optimizer &operator=(const cg_optimizer &) = delete;
  ~cg_optimizer();
};

struct qn_optimizer {
  optimizer_head head;
  qn_optimizer *newer = nullptr;
  qn_optimizer *older = nullptr;

  qn_optimizer() = default;
  qn_optimizer(const qn_optimizer &) = delete;
  qn_optimizer &operator=(const qn_optimizer &) = delete;
  ~qn_optimizer();
};

struct md_optimizer {
  optimizer_head head;
  float avg_energy = 0.0f;
  float max_energy = 0.0f;
  float min_energy = 0.0f;
  float sd_energy = 0.0f;
  float avg_shift = 0.0f;
  float kinetic_energy = 0.0f;
  float cur_temperature = 0.0f;
  float temperature = 0.0f;
  int32_t max_energy_step = 0;
  int32_t min_energy_step = 0;
  float guide_factor = 0.0f;  // 0: no self-guided dynamics
  float guide_time = 0.0f;
  float friction = 0.0f;       // 0: no Langevin dynamics
  array_field<float, 1> xmin;  // lowest-energy coordinates of the run
  array_field<float, 1> ymin;
  array_field<float, 1> zmin;
  array_field<float, 1> guide_x;  // guiding averages
  array_field<float, 1> guide_y;
  array_field<float, 1> guide_z;
  array_field<float, 2> randf;  // (3, atoms): random forces
  md_optimizer *newer = nullptr;
  md_optimizer *older = nullptr;

  md_optimizer() = default;
  md_optimizer(const md_optimizer &) = delete;
  md_optimizer &operator=(const md_optimizer &) = delete;
  ~md_optimizer();
};

template <>
struct public_layout<md_optimizer> {
  using type = kvl_md_optimizer;
};
// Made by the dynamics run.
constexpr auto md_optimizer_arrays() {
  return std::tuple{KVL_ARRAY(md_optimizer, xmin),    KVL_ARRAY(md_optimizer, ymin),
                    KVL_ARRAY(md_optimizer, zmin),    KVL_ARRAY(md_optimizer, guide_x),
                    KVL_ARRAY(md_optimizer, guide_y), KVL_ARRAY(md_optimizer, guide_z),
                    KVL_ARRAY(md_optimizer, randf)};
}

struct model;

struct state_optimizer {
  optimizer_head head;
  kvl::model *model = nullptr;  // not owned
  int32_t pair_method = 0;
  int32_t nscale = 0;
  optimize_selection opt_selection;
  kvl::energy_selection energy_selection;
  array_field<float, 1> state;  // the state vector
  array_field<float, 1> scaln;  // (nscale): the caller's scale factors
  int32_t span[3] = {};         // residue span range, pair-list stamp
  state_optimizer *newer = nullptr;
  state_optimizer *older = nullptr;

  state_optimizer() = default;
  state_optimizer(const state_optimizer &) = delete;
  state_optimizer &operator=(const state_optimizer &) = delete;
  ~state_optimizer();
};

template <>
struct public_layout<state_optimizer> {
  using type = kvl_state_optimizer;
};
// Made by the state set-up; the selections have their own tables.
constexpr auto state_optimizer_arrays() {
  return std::tuple{KVL_ARRAY(state_optimizer, state), KVL_ARRAY(state_optimizer, scaln)};
}

// Guarded constructors: an empty head (owner and actions null), the kind's
// fields at their defaults and every array unallocated; registered.
std::unique_ptr<cg_optimizer> new_cg_optimizer();
std::unique_ptr<qn_optimizer> new_qn_optimizer();
std::unique_ptr<md_optimizer> new_md_optimizer();
std::unique_ptr<state_optimizer> new_state_optimizer();

// Destructors: unlink, release the actions (each release callback once, in
// list order), then the kind's arrays and the record.
void free_cg_optimizer(cg_optimizer *opt);
void free_qn_optimizer(qn_optimizer *opt);
void free_md_optimizer(md_optimizer *opt);
void free_state_optimizer(state_optimizer *opt);

void clear_optimizer_head(optimizer_head &head);
// Appends an action at the end of the list; 1 after an error report under
// `routine` when no optimiser is given.
int optimizer_action_append(optimizer_head *head, kvl_optimizer_action_fn callback, kvl_release_fn release, void *data,
                            int32_t interval, bool first, bool last, std::string_view routine);
// Releases every node from the head: its release callback with its data
// when set, then the node. The list is empty afterwards.
void action_list_free(optimizer_action *&actions);
void free_optimizer_actions(optimizer_head &head);

}  // namespace kvl
