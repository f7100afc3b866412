// The volume and cavity commands: the atoms' volume and the enclosed empty
// space on a brick grid averaged over n^3 shifted grids (volume), and the
// same with a solvent probe that seals narrow surface gaps, cavity clusters
// and the cavity file (volume_cavity). Results are log lines (and the file).
#pragma once

#include <span>
#include <string_view>

#include "analysis/volume/cavity_file.h"
#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/geometry.h"

namespace kvl {

struct volume_settings {
  std::string_view file;     // written with "CROSS-SECTIONS" (volume) or any file option (volume_cavity)
  std::string_view options;  // option words
  float grid_unit = 0.5f;
  int steps = 1;
  float radii_factor = 1.0f;
  bool orient = false;
  // Cavity analysis only.
  float probe = 1.4f;
  float short_cutoff = 0.0f, long_cutoff = 0.0f;
  float min_cluster_volume = 0.0f;
  float pair_distance = 0.0f;
  bool closure_shell = false;
};

// The workers: per-atom coordinates and radii; `labels` names the atoms in
// the cavity file. Return the status.
int volume(const volume_settings &s, ConstXyz xyz, std::span<const float> radii);
int volume_cavity(const volume_settings &s, ConstXyz xyz, std::span<const float> radii, const atom_labels &labels);

// The commands on a model: atom types and radii (radius set of the topology
// submodel times the energy data's radii factor), then the worker; the
// file is `base` with ".cav" appended.
int kvl_volume_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                 std::string_view options, float grid_unit, int steps, bool orient);
int kvl_volume_cavity_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                        std::string_view options, float grid_unit, int steps, float probe, float short_cutoff,
                        float long_cutoff, float min_cluster_volume, float pair_distance, bool orient,
                        bool closure_shell);

}  // namespace kvl
