// Least-squares superposition of one model onto another through an
// alignment, with the exchange of symmetric side-chain atoms and the
// refinement of the equivalent atoms by a distance cutoff.
#pragma once

#include <span>
#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/geometry.h"

namespace kvl {

struct superpose_args {
  std::span<const int> selection;  // 1-based atoms of the first model
  std::string_view swap_codes;     // one-letter codes; empty: no exchange
  std::string_view reference_atom_name;
  float reference_distance = 0.0f;
  bool refine_equivalences = false;
  bool do_fit = true;
  bool refine_local_substructures = false;
  float cutoff = 3.5f;
};

struct superpose_result {
  float rms_before = 0.0f;  // of the final pairs, in the second model's original coordinates
  float rms_after = 0.0f;
  float drms = 0.0f;
  Mat3 rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // column by column; x_new = R x + t from the original
  Vec3 translation{};
  int n_equivalent = 0;
  int n_distances = 0;
  int n_close_pairs = 0;
  int n_close_distances = 0;
  float close_rms = 0.0f;
  float close_drms = 0.0f;
};

// Moves mdl2 onto mdl; entry 1 of the alignment stands for mdl and entry 2
// for mdl2, or, without positions, residue i pairs with residue i. Returns
// the status.
int kvl_superpose_f(const model &mdl, model &mdl2, const alignment &aln, const libraries &libs,
                    const superpose_args &args, superpose_result &out);

// Exchanges the symmetric atoms of mdl2's residues whose code is in
// swap_codes where that brings them closer to mdl.
void match(const model &mdl, model &mdl2, std::string_view swap_codes, const libraries &libs);

}  // namespace kvl
