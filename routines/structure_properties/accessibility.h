// Solvent accessibility by the slice-and-arc method of Lee and Richards:
// the contact or solvent-accessible area of every atom, the per-residue sums
// over five atom classes with percentages of reference areas, and the atomic
// (".sol") and residue (".psa") accessibility files.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

struct libraries;

// Accessibility types.
inline constexpr int kContactSurface = 1;
inline constexpr int kAccessibleSurface = 2;
inline constexpr float kDefaultProbe = 1.4f;
inline constexpr float kDefaultStep = 0.05f;

// Per residue: all atoms (sum, percent), non-polar side chain, polar side
// chain, total side chain, main chain.
using residue_access = std::array<float, 10>;

// Contact areas (type 1) or accessible areas (type 2) of every atom.
// A step or probe of 0 is replaced by its default in the caller's variable.
// Atoms with an undefined or non-finite x coordinate, or without a positive
// expanded radius, get area 0 and are nobody's neighbour. Message 531 and
// status 1 when the cube grid exceeds the 32-bit range.
int cnctarea(float &step, float &probe, std::span<const float> x, std::span<const float> y, std::span<const float> z,
             std::span<const float> radii, std::span<float> areas, int type = kContactSurface);

// Whether residue type t has reference areas: the 20 standard types.
inline bool has_reference_areas(int t) { return t >= 1 && t <= 20; }

// Sums the atomic areas of each residue, whatever its type; the
// percentages are of the reference areas of the type (type 1 or 2 selects
// them), -999 for residues outside the 20 standard types, which have none.
void access_residue_sums(int type, const sequence &seq, const coordinates &cd, std::span<const float> areas,
                         std::vector<residue_access> &out);

// The driver: each atom's radius is radius_table[atom_types[a] - 1] (0 for a
// type outside the table), then its area, then the residue sums.
int access_calc(int type, float &probe, float &step, const coordinates &cd, const sequence &seq,
                std::span<const int> atom_types, std::span<const float> radius_table, std::vector<float> &radii,
                std::vector<float> &areas, std::vector<residue_access> &residues);

// Each atom's type from its name, element and residue (iup2crm) into
// `types`, and per atom type its radius in the topology submodel's radius
// set times `factor` into `table` (zeros when the radii are not read); then
// add_element_radii. Status of the first failing type look-up.
int atom_types_and_radii(const coordinates &cd, const sequence &seq, const libraries &libs, float factor,
                         std::vector<int> &types, std::vector<float> &table);

// Atoms of type UNDF whose element has a radius (element_radius: Na, Ca,
// Hg, ...) take that radius times `factor`: an entry past the atom types is
// appended to `table` for each such radius and the atom's entry in `types`
// points to it. Nothing changes while the radii are not read.
void add_element_radii(const coordinates &cd, float factor, std::vector<int> &types, std::vector<float> &table);

// The ".sol" file: one ATOM-like line per atom with its radius and area.
// resnames and chains are per residue. Returns the status.
int write_access_atoms(std::string_view path, float probe, float step, float radii_factor, int type,
                       const coordinates &cd, int nres, std::span<const std::string> resnames,
                       std::span<const std::string> chains, std::span<const float> radii, std::span<const float> areas);
// What the atoms of a calculation hold besides residues of chains, as the
// ".psa" header states it.
struct access_contents {
  bool waters = false;    // water residues
  bool hetatoms = false;  // HETATM residues other than water
};

// The ".psa" file: one ACCESS line per residue (an undefined percentage
// written as -999). Returns the status.
int write_access_residues(std::string_view path, float probe, float step, int type, const coordinates &cd, int nres,
                          std::span<const std::string> resnames, std::span<const std::string> chains,
                          std::span<const residue_access> residues, access_contents contents = {});

}  // namespace kvl
