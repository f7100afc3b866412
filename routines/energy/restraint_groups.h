// Grouped evaluation of the picked static restraints. The picked list is
// sorted once into groups of one form, one feature and one physical type,
// checked when the groups are made, with flat atom and parameter arrays and
// the form's constants; each group has one fused value-and-gradient loop.
// Restraints no group takes (splines, user forms, several dimensions, ...)
// go through the form dispatcher as before.
#pragma once

#include <cstdint>
#include <span>

#include "objects/model_members.h"
#include "restraint_forms/restraint_forms.h"

namespace kvl {

struct EvalInputs;

// The three stores of a restraint set as flat 1-based views, checked once
// so that each restraint needs only its own range checks.
struct RestraintStores {
  const int32_t *ispec, *iatm, *ipcsr, *itcsr, *indatm;
  const float *pcsr;
  int64_t nitcsr, nindatm, npcsr;

  // False when a store is smaller than its count.
  bool open(const restraints &r);
  // Restraint i of a set of ncsr; false when a range leaves its store.
  bool get(const restraints &r, int i, RestraintData &out) const;
};

// Energy of the picked restraints through the groups (made again when the
// set, its picked list, the atoms or the physical types changed).
float grouped_static_energy(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                            int &status);

// The same sum restraint by restraint through the form dispatcher: the
// reference of the grouped loops.
float static_energy_by_restraint(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                                 int &status);

// At the start of an evaluation series: the groups of a set are checked
// against its stores (which may have been written in place) once, at its
// next evaluation, and made again when these differ from what they were
// made from.
void restraint_groups_recheck();

// Restraints of the current groups of a set by kind: [0] in the grouped
// loops, [1] through the dispatcher (both 0 before the first evaluation).
void restraint_group_counts(const restraints &r, int64_t counts[2]);

}  // namespace kvl
