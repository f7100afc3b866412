// What one restraint-generation call hands to its generators: the objects,
// the three energy selections and the call's settings.
#pragma once

#include <array>
#include <cstdint>

#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/selections.h"

namespace kvl {

// The settings of one call that the generators read.
struct restraint_generator_values {
  int min_selected = 0;
  int distance_group = 0;
  bool local = false;  // BASIS_PDF_WEIGHT "LOCAL"
  int sd_class = 1;
  float max_distance = 0.0f;
  float component_cutoff = 0.0f;
  bool spline_on_create = false;
  bool signed_span = false;
  bool intersegment = false;
  bool prior_only = false;
  float spline_dx = 0.0f;     // knot spacing
  int spline_min_points = 0;  // fewest knots
  float spline_range = 0.0f;  // range in standard deviations
  int phi_psi_prior = 1;
  int accessibility_second = 0;
  std::array<float, 2> sd_scale{};
  std::array<float, 3> sd_terms{};
  int accessibility_first = 0;
  float neighbour_contact = 0.0f;
  float exclusion_distance = 0.0f;
};

struct restraint_make_args : restraint_generator_values {
  restraint_make_args(model &m, energy_data &e, alignment &a, const io_data &i, libraries &l, energy_selection &s1,
                      energy_selection &s2, energy_selection &s3)
      : mdl(m), ed(e), aln(a), io(i), libs(l), sel1(s1), sel2(s2), sel3(s3) {}
  model &mdl;
  energy_data &ed;
  alignment &aln;
  const io_data &io;
  libraries &libs;
  energy_selection &sel1;  // every generator but the distance one
  energy_selection &sel2;  // first atom set of distance pairs
  energy_selection &sel3;  // second atom set of distance pairs
};

// Switches of the non-bonded generator: soft sphere, Lennard-Jones,
// Coulomb, 1-4 pairs only.
using nonbonded_switches = std::array<bool, 4>;

// The generators. Each appends its restraints to the model's set and
// returns the status; a failure leaves no half-made restraint behind.
int r_distance(const restraint_make_args &args);
int r_nonb_pair(const restraint_make_args &args, const nonbonded_switches &switches);
int r_one_atom(const restraint_make_args &args);

}  // namespace kvl
