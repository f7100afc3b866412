// The volume and cavity commands: the atoms' volume and the enclosed empty
// space on a brick grid averaged over n^3 shifted grids (volume), and the
// same with a solvent probe that seals narrow surface gaps, cavity clusters
// and the cavity file (volume_cavity). Results are log lines (and the file)
// and, on request, the same figures as a record.
#pragma once

#include <cstdint>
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

// The averages of one run, the figures its log lines give (volumes in A^3,
// brick counts averaged over the trials). `volume` leaves the probe, the
// cut-offs and the clustered, surface and excluded figures at 0; its
// relative cavity volume is a ratio, that of `volume_cavity` a percentage.
struct volume_result {
  double radii_factor = 0.0, probe_radius = 0.0, short_cutoff = 0.0, long_cutoff = 0.0, grid_unit = 0.0;
  int steps = 0;
  int grid_units[3] = {0, 0, 0};  // bricks per axis of the last trial's grid
  double grid_size[3] = {0.0, 0.0, 0.0};
  int64_t trials = 0;
  double protein_bricks = 0.0, cavity_bricks = 0.0, clustered_cavity_bricks = 0.0, border_surface_bricks = 0.0,
         excluded_surface_bricks = 0.0;
  double cavity_volume = 0.0, cavity_volume_error = 0.0, clustered_cavity_volume = 0.0,
         clustered_cavity_volume_error = 0.0, relative_cavity_volume = 0.0, excluded_volume = 0.0,
         excluded_volume_error = 0.0, relative_excluded_volume = 0.0, protein_volume = 0.0, protein_volume_error = 0.0;
};

// The workers: per-atom coordinates and radii; `labels` names the atoms in
// the cavity file. `out` (may be null) receives the averages. Return the
// status.
int volume(const volume_settings &s, ConstXyz xyz, std::span<const float> radii, volume_result *out = nullptr);
int volume_cavity(const volume_settings &s, ConstXyz xyz, std::span<const float> radii, const atom_labels &labels,
                  volume_result *out = nullptr);

// The commands on a model: atom types and radii (radius set of the topology
// submodel times the energy data's radii factor), then the worker; the
// file is `base` with ".cav" appended.
int kvl_volume_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                 std::string_view options, float grid_unit, int steps, bool orient, volume_result *out = nullptr);
int kvl_volume_cavity_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                        std::string_view options, float grid_unit, int steps, float probe, float short_cutoff,
                        float long_cutoff, float min_cluster_volume, float pair_distance, bool orient,
                        bool closure_shell, volume_result *out = nullptr);

}  // namespace kvl
