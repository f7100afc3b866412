// Rigid fitting of component structures into a density map: one fitting run
// from a start placement, and the grid search that reads the components,
// chooses start placements and writes the reports, poses and model maps.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "density/model_density.h"
#include "objects/density.h"
#include "runtime/file_handle.h"

namespace kvl {

enum translate_kind : int { TRANSLATE_NONE = 0, TRANSLATE_RANDOM = 1, TRANSLATE_EXHAUSTIVE = 2 };
enum start_kind : int { START_CENTER = 1, START_ENTIRE = 2, START_SPECIFIC = 3 };

// Process-wide state of a grid search.
struct fit_state {
  std::vector<em_component> components;
  std::vector<std::vector<em_atom>> atoms;  // per component, natoms each
  int max_atoms = 0;                        // largest atom count read so far
  // Solution tables per component: scores by rank, ranks by slot, poses by slot.
  std::vector<std::vector<double>> best_ccf;
  std::vector<std::vector<int>> rank;
  std::vector<std::vector<std::vector<float>>> best_model;  // [component][slot] x,y,z per atom
  double rotation[6] = {};                                  // phi, theta, psi (radians) and the rotation shift
  double temperature = 0.0;
  int slot = 0;
  double angle_step = 0.0;  // radians
  int nsol = 1;
  int translation_steps = 0;
  int translation_type = TRANSLATE_NONE;
  double t0 = 0.0;
  std::mt19937 rng;
  std::vector<std::array<int, 3>> section_centres;
  std::vector<double> section_scores;
};
fit_state &fit();

// Uniform number in [0, 1) from the search's generator.
double fit_uniform();

// The output tag of a component file: its file name without directory and
// extension.
std::string component_tag(std::string_view name);

void component_centre(em_work_state &st);
void component_bounds(em_work_state &st);
void insert_solution(int c, double score, int r, int &first);
// The density's score of the score_position pose, and normalised.
double density_score(const density &den);
double normalised(const density &den, double score);
void rotate(const density &den, double step, int c, double &score, int &first);
void mc_min(const density &den, double score, int k, double &accepted, const double t[3]);
void tran_rot(const density &den, double step, FileHandle *out, double &score, int c, int k, int type, double &accepted,
              int &first);
void copy_model_map(std::vector<float> &dst, const std::vector<double> &src);
int write_fitted_map(const density &den, int c, std::string_view format, std::string_view base);
int dock_component(const density &den, const double shift[3], double &score, double step, FileHandle *out,
                   int translation_type, int c, int run, FileHandle *result, std::string_view format);

struct grid_search_args {
  std::string_view map_format = "XPLOR";
  std::string_view dock_order = "INPUT";
  std::string_view start_type = "CENTER";
  std::string_view translate_type = "NONE";
  int translation_steps = 0;
  double angle_step = 30.0;  // degrees
  double temperature = 1.0;
  int nsol = 1;
  std::vector<std::string> files;
  std::vector<int> segments;
  int seed = 0;  // 0: from the clock, once
};

// Sections per axis of an ENTIRE start (at least 1) and their size in points.
int entire_sections(int n, double voxel, double extent, int &size);
// Reads the components into the fit state; returns the status.
int read_components(const density &den, const std::vector<std::string> &files, const std::vector<int> &segments,
                    bool by_size);
int em_grid_search(const density &den, FileHandle *out, const grid_search_args &args);
// Opens the output file, searches and closes it; returns the status.
int density_grid_search(const density &den, std::string_view output, const grid_search_args &args);

}  // namespace kvl
