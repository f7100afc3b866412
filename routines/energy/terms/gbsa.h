// Generalized-Born implicit solvent with a surface term (GB/SA), an energy
// term of an energy data's list: per-atom-type radii and surface tensions
// from a solvation file, Born radii from the overlap of neighbouring
// spheres, a surface term, the Born self energy and a screened-Coulomb sum
// over the non-bonded pair list (the only part with a gradient; Born radii
// are held fixed).
#pragma once

#include <korvanel/kvl_energy.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct energy_data;
struct libraries;
struct model;

inline constexpr float kGbsaRadiusScale = 1.12f;
inline constexpr float kGbsaFactor = 161.78612f;
inline constexpr float kGbsaCoulombFactor = 166.02692f;
inline constexpr float kGbsaMinPairDist2 = 7.0f;

// Neighbour lists of the Born radii, kept between evaluations.
struct gbsa_state {
  std::vector<std::vector<int32_t>> contact;  // neighbours of atom a at a - 1 (1-based)
  int natm = 0;                               // atom count the lists were built for
  int32_t pairs_stamp = 0;                    // pair-list stamp at the build
};

struct gbsa_term_data {
  const libraries *libs = nullptr;  // the parameters were read for these
  gbsa_state state;
  std::string solvation_file;
  int column = 0;
  float cutoff = 0.0f;
  std::vector<float> radius;   // per atom type
  std::vector<float> tension;  // per atom type
};

// Reads the radii and tensions for the libraries when they differ from the
// recorded ones; a failure is retried at the next evaluation. Status.
int gbsa_load_parameters(gbsa_term_data &d, const libraries &libs);

// Born radii of all model atoms (1.0 for the atoms not selected) from the
// scaled radii and the neighbour lists.
void born_radii(const model &mdl, std::span<const float> scaled, const gbsa_state &st,
                std::span<const uint8_t> selected, std::span<float> born);

// Self and pair polar energy; with gx non-empty the pair gradient is added
// per model atom (atom a at a - 1). `switch_on` is COULOMB_JONES_SWITCH's
// on distance.
float gb_polar_energy(const model &mdl, std::span<const int> atoms, std::span<const float> born, float switch_on,
                      std::span<float> gx, std::span<float> gy, std::span<float> gz);

// The energy of the listed atoms (1-based) with its gradient into dx, dy,
// dz (one per listed atom) when they are given; status 1 after message 203
// or 234 for an atom without a type or radius.
float e_gbsa(model &mdl, std::span<const int> atoms, float *dx, float *dy, float *dz, const energy_data &ed,
             gbsa_term_data &d, int &status);

// The energy-term callbacks.
int gbsa_eval(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx, float *dy,
              float *dz, kvl_energy_report *report, kvl_energy_data *edat, kvl_libraries *libs);
void gbsa_release(void *data);

// Inserts a GB/SA term at the list position; nothing is read here.
void kvl_gbsa_create_f(energy_data &ed, int position, int physical_type, std::string_view solvation_file, int column,
                       float cutoff);

}  // namespace kvl
