// Model density on a map's grid, the correlation scores against the map and
// their gradient, and the density energy term over the module's work state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/density.h"
#include "objects/model.h"

namespace kvl {

struct em_component {
  int32_t natoms = 0;
  double centre[3] = {};
  double upper[3] = {};
  double lower[3] = {};
  double mass = 0.0;
  double extent = 0.0;
  int32_t nsegments = 0;  // runs of atom records read from the file
  std::string name;       // the component's file name as given
};

struct em_atom {
  char name[5] = {' ', ' ', ' ', ' ', ' '};  // a blank and the first three characters of the atom name
  char residue_name[5] = {' ', ' ', ' ', ' ', ' '};
  char segment[5] = {' ', ' ', ' ', ' ', ' '};
  char residue_number[5] = {' ', ' ', ' ', ' ', ' '};  // number and insertion code
  double position[3] = {};                             // working pose (map frame)
  double score_position[3] = {};                       // map frame
  double rotation_best_position[3] = {};
  double best_position[3] = {};
  double saved_position[3] = {};
  double gradient[3] = {};  // of the raw correlation
  double file_position[3] = {};
  double mass = 0.0;
  double radius = 0.0;
  int32_t serial = 0;
};

// The density module's work state for one component (the model).
struct em_work_state {
  em_component component;
  std::vector<em_atom> atoms;      // natoms
  std::vector<int> selection;      // 1-based atom indices
  std::vector<double> gridprot;    // model map, z fastest like the density's grid
  std::vector<float> newgridprot;  // single-precision copy written by the fitting
  double em_model_sumsq = 0.0;
  const density *prepared_density = nullptr;  // what allocate_em last prepared
  const model *prepared_model = nullptr;
  int prepared_atoms = 0;
};
em_work_state &em_state();

// Mass and radius from the atom name; 0 and 0 for names no rule matches.
void atom_em_params(em_atom &atom);
// Shifts model-space coordinates into the map frame.
void to_map_frame(const density &den, em_atom &atom, double x, double y, double z);
// Nearest grid index of a map-frame coordinate (halves away from zero).
int nearest_grid(double c, double voxel);

// The model map of all atoms into gridprot and em_model_sumsq.
void pdb2map(const density &den);
void add_atom_densities(const density &den);
// Mode 1: the simple score; mode 2: the raw full correlation.
double ccf_pdb2map(const density &den, int mode);
// The local correlation; 0 with fewer than 2 mask points or no spread.
double lccf_pdb2map(const density &den);
// Gradient of the raw full correlation (GAUSS model) into the atoms.
void ccf_gradient(const density &den);

// Prepares the work state for the model and its selected atoms (1-based,
// those above the real atoms ignored). Returns the status.
int allocate_em(density &den, const model &mdl, std::span<const int> selected);
// True when the work state was prepared for this density and model.
bool em_prepared_for(const density &den, const model &mdl);
// Drops a preparation made for this density or model: called when the map
// is read again and when the object is freed (a new object may later take
// the same address).
void em_forget_density(const density *den);
void em_forget_model(const model *mdl);
// Evaluates the term: the density's score field becomes score x scale, and
// with deriv the scaled gradient is subtracted from (dvx, dvy, dvz).
// Returns the status (1 when the state was not prepared for this density).
int em_energy(density &den, bool deriv, std::span<const float> x, std::span<const float> y, std::span<const float> z,
              std::span<float> dvx, std::span<float> dvy, std::span<float> dvz, float scale, int natm);

}  // namespace kvl
