// The restraint set of a model: three flat stores (headers in itcsr, atoms
// in indatm, parameters in pcsr), the picked list (indcsr, npicked entries),
// the shared parameter arrays and the explicit excluded pairs.
//
// Counts keep the record's names: nitcsr/maxitcsr for the header store,
// npicked for the picked list, napairs/maxapairs for the non-bonded pair
// list and apairs_stamp for its rebuild counter.
//
// Header words (1-based): form, modality 1, feature 1, group, total atoms,
// parameters, ndim, then (modality, feature, atoms) of dimensions 2..ndim.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/model.h"
#include "objects/model_members.h"

namespace kvl {

inline constexpr int kSplineForm = 10;
inline constexpr int kBinormalForm = 9;

// Counts edits of any restraint set: whoever changes the stores or the
// picked list in place notes it, so that derived views are made again.
void note_restraint_edit();
uint64_t restraint_edit_count();

// Raises the capacities for r new restraints, p new parameters and a new
// atom entries (nitcsr and narrays already raised by the caller), then
// amaxrestraints when any changed.
void grow_restraints(restraints &r, int new_restraints, int new_params, int new_atoms);

// Drops the restraints from `first` (1..ncsr) on: the tail of the stores.
// The picked list is left to the caller.
void truncate_restraints(restraints &r, int first);

// The smallest and largest residue separation in force.
void set_residue_span_range(restraints &r, const int32_t range[2]);

// Restraint i (1..ncsr): its header words, its atoms and its parameters.
// A one-parameter spline names a shared array: its parameters are that
// array's values. Ranges that leave their store give an empty view.
std::span<const int32_t> restraint_header_view(const restraints &r, int i);
std::span<const int32_t> restraint_atom_view(const restraints &r, int i);
std::span<const float> restraint_param_view(const restraints &r, int i);
std::span<int32_t> restraint_header_view(restraints &r, int i);

// Appends a restraint with a complete header (whose word 6 is the number of
// parameters given) and picks it. No validation; the caller has checked.
// Returns the new restraint's number.
int append_restraint(restraints &r, std::span<const int32_t> header, std::span<const int32_t> atoms,
                     std::span<const float> params);

// The model whose restraint set this is; null for a set that is not a live
// model's.
model *model_of_restraints(const restraints &r);

// What an operation that adds restraints, excluded pairs or pseudo atoms to
// a model may change: the counts of the stores, the picked list (which
// some edit in place), the residue span range and the pseudo atoms'
// counts. Put back when the scope is left without keep(), so that such an
// operation adds all or none; adds go at the ends of the stores, and a
// grow keeps what they hold. The excluded-pair hash is rebuilt from these
// before each use.
class restraint_additions_kept {
 public:
  explicit restraint_additions_kept(model &mdl);
  restraint_additions_kept(const restraint_additions_kept &) = delete;
  restraint_additions_kept &operator=(const restraint_additions_kept &) = delete;
  ~restraint_additions_kept();
  void keep() { kept_ = true; }
  // Keeps the additions when the status says success; returns the status.
  int keep_if(int status) {
    if (status == 0) keep();
    return status;
  }

 private:
  model &mdl_;
  std::vector<int32_t> picked_;
  int32_t counts_[7];
  int32_t span_[2];
  int32_t pseudo_[4];
  bool kept_ = false;
};

// Appends one restraint and picks it. Atom indices must lie in 1..natm_all
// (real and pseudo atoms). `shared_index` returns the shared array the
// restraint refers to (1-based), 0 when none. Returns the status; a failure
// leaves the set unchanged.
int kvl_restraints_add_f(restraints &r, int natm_all, int form, int group, std::span<const int32_t> features,
                         std::span<const int32_t> modalities, std::span<const int32_t> atom_counts,
                         std::span<const int32_t> atoms, std::span<const float> params, bool share, int &shared_index);

// One restraint read back: its group, per dimension modality and feature
// type, all its atoms and its parameters (a shared array's values when it
// names one).
struct restraint_record {
  int group = 0;
  std::vector<int32_t> modalities;
  std::vector<int32_t> features;
  std::vector<int32_t> atoms;
  std::vector<float> params;
};
// Restraint `index` (0-based). Status 1 with message 214 outside 0..ncsr-1.
int kvl_restraints_get_f(const restraints &r, int index, restraint_record &out);

// Appends an excluded pair (first value 0), a pseudo atom (three values) or
// a restraint (7 header values and the parameters) from a list of reals;
// the atom ids are resolved against the model. Nothing changes on failure.
int add_restraint(model &mdl, std::span<const float> values, std::span<const std::string> atom_ids);
// add_restraint on a model that holds atoms.
int kvl_restraints_top_add_f(model &mdl, std::span<const float> values, std::span<const std::string> atom_ids);

// Empties the restraints, shared arrays, excluded pairs, pseudo atoms,
// symmetry and rigid bodies of the model.
void kvl_restraints_clear_f(model &mdl);
void kvl_restraints_unpick_all_f(restraints &r);

}  // namespace kvl
