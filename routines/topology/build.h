// Building undefined coordinates of a model: the build command with its
// methods and fall-backs, and making the atoms of a selection undefined.
// An atom counts as defined when its x coordinate is.
#pragma once

#include <span>
#include <string_view>

#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/random.h"

namespace kvl {

// Methods of the geometric builder.
enum build_method : int {
  BUILD_INTERPOLATION = 1,  // straight line between the anchors
  BUILD_ONE_STICK = 2,      // one stick from the anchor before
  BUILD_TWO_STICKS = 3,     // a stick from each anchor
};

// Bridges every run of undefined atoms of each chain segment with one or
// two straight pieces; with `initialise`, every x is made undefined first.
void build_by_interpolation(bool initialise, RandomState &rand, coordinates &cd, const sequence &seq, int method);
// Places backbone N and C atoms a third of the way from their CA towards
// the neighbouring CA atoms; reports the count placed (message 525).
void mainchain_from_ca(model &mdl, RandomState &rand);
// Invents positions of the undefined main-chain atoms next to their
// nearest defined neighbour in atom order. Returns true when undefined
// atoms of other names remain.
bool invent_mainchain(model &mdl, RandomState &rand);
// Invents positions of every undefined atom.
void invent_coordinates(model &mdl, RandomState &rand);
void invent_position(model &mdl, int atom, RandomState &rand);

// The library side of kvl_model_build: BUILD_METHOD one of
// "3D_INTERPOLATION ONE_STICK TWO_STICKS INTERNAL_COORDINATES" (none means
// the first). The model's pseudo atoms are kept.
int model_build(model &mdl, libraries &libs, std::string_view method, bool initialise);

// Sets x, then y, then z of every listed atom to -999.
void unbuild_atoms(coordinates &cd, std::span<const int> atoms);
// The library side of kvl_selection_unbuild: the listed atoms must lie in
// 1..natm2 (message 596, nothing changed, status 1 otherwise).
int selection_unbuild(model &mdl, std::span<const int> atoms);

}  // namespace kvl
