// Commands of TOP scripts that run in the library: error and stop, schedule
// files, optimisation, atom picking, model, parameter and alignment files,
// chain files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alignments/chain_files.h"
#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "optimizers/molecular_dynamics.h"
#include "restraints/atom_picking.h"

namespace kvl {

// Ends the process with status 1 after the error line when the error status
// reaches the threshold; returns otherwise.
void top_error(int error_status, int stop_threshold);
// Message 529, then the normal end (status 0).
[[noreturn]] void kvl_top_stop_f();

// Reads a schedule file into the model's schedule, each step's factors
// multiplied by `scale` (one per physical restraint type).
int read_schedule_f(model &mdl, std::string_view path, std::span<const float> scale);
int kvl_top_write_schedule_f(const model &mdl, std::string_view name, std::string_view directory);

// The settings of one TOP optimisation run: the dynamics settings (their
// iteration bound and trace interval serve conjugate gradients too).
struct top_optimize_settings {
  int method = 1;  // 1 conjugate gradients, 3 molecular dynamics
  md_settings md;
  float min_atom_shift = 0.0f;
  int32_t span[2] = {0, 99999};
  std::string_view output;  // OUTPUT
};
// Runs the optimiser of the method code on the atoms with the factors of the
// schedule's current step; `result` gets the final objective value.
int optimize_f(model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
               const top_optimize_settings &s, float &result);

// Picks atoms from the listed ones (1-based); the selection replaces
// `selected` in residue order. With `list_segments` the selected segments
// are listed.
int kvl_top_pick_atoms_f(const model &mdl, const alignment *aln, const libraries &libs, std::span<const int32_t> atoms,
                         const PickOptions &opt, bool list_segments, std::vector<int> &selected);

// Reads the coordinate file of a name or code (searched in the input
// settings' directories) within the residue range of the two ids.
int kvl_top_read_model2_f(model &mdl, const io_data &io, libraries &libs, std::string_view file,
                          std::string_view format, std::string_view first_id, std::string_view last_id);
int kvl_top_write_model2_f(const model &mdl, const libraries &libs, std::string_view file, std::string_view format,
                           bool no_ter);
int kvl_top_read_parameters_f(parameters &prm, group_restraints &gr, libraries &libs, std::string_view file);
int kvl_top_read_alignment2_f(alignment &aln, const io_data &io, libraries &libs, std::span<const std::string> codes,
                              std::span<const std::string> atom_files, std::string_view file, bool remove_gaps,
                              std::string_view format, bool alternatives);
// One chain file per qualifying chain of the model.
int kvl_make_chains_f(const model &mdl, const libraries &libs, std::string_view model_file, const chain_limits &limits,
                      std::string_view format);

}  // namespace kvl
