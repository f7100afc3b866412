// Least-squares superposition of one atom set on another (quaternion
// eigenvector method), fits through alignments, inertia tensors and the
// principal axis of a set of points. The second set is always moved onto
// the first: p' = t + R p.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/geometry.h"

namespace kvl {

// Rotation that moves the centred list b onto the centred list a; the
// identity for fewer than 3 pairs.
Mat3 quat_rotation(ConstXyz a, ConstXyz b);

struct FitResult {
  Mat3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec3 t{};
  Vec3 c1{}, c2{};  // centroids of the two lists
  float rms_before = 0.0f;
  float rms_after = 0.0f;
};

// Fits list b onto list a (pair k is atom k of each) and writes the moved
// copy of b into `fitted`. Without `fit`, R is the identity and t = 0.
FitResult fitpair(bool fit, ConstXyz a, ConstXyz b, Xyz fitted);

struct Fit2xyzResult : FitResult {
  int npairs = 0;
  float rms_within = 0.0f;  // over pairs at most `cutoff` apart after the fit
  int n_within = 0;
  float drms = 0.0f;         // over all pairs
  float drms_within = 0.0f;  // over pairs whose distances differ by at most `cutoff`
  int n_drms_within = 0;
};

// Fits structure 2 onto structure 1 through aligned residues, one
// representative atom per residue. pos1/pos2 hold the residue index of each
// alignment position (0 = gap); fit_atom1/fit_atom2 the representative atom
// of each residue (0 = none). With `fit`, every atom of s2 whose x is defined
// is moved. Status 1 (reported) for fewer than 3 pairs (message 296) or an
// index outside its array.
int fit2xyz(bool fit, ConstXyz s1, Xyz s2, std::span<const int> fit_atom1, std::span<const int> fit_atom2,
            std::span<const int> pos1, std::span<const int> pos2, float cutoff, Fit2xyzResult &out);

// Atom names and residue ranges of a structure, as fitxyz pairs them.
struct FitAtoms {
  std::span<const std::string> names;  // per atom
  std::span<const int> first_atom;     // per residue: its first atom (1-based)
};

struct FitxyzOptions {
  bool fit = false;
  bool refine = false;              // local refinement on well-fitting segments
  bool distance_pairing = false;    // same-named atoms pair only within rms_cutoff
  std::string_view reference_atom;  // when not blank, these atoms of both residues must lie
  float reference_cutoff = 0.0f;    // within reference_cutoff for the residues to pair
  float rms_cutoff = 0.0f;
  float drms_cutoff = 0.0f;
  float local_cutoff = 0.0f;  // atom pairs counted in the per-position distance RMS
};

struct FitxyzResult : FitResult {
  int npairs = 0;
  float rms_within = 0.0f;
  int n_within = 0;
  float drms = 0.0f;
  float drms_within = 0.0f;
  int n_drms_within = 0;
  // Per alignment position; -999 where the position has no pairs.
  std::vector<float> position_distance;
  std::vector<float> position_drms;
  // Atom indices (1-based) of structure 1 and 2 of each pair.
  std::vector<std::array<int, 2>> pairs;
};

// Pairs same-named atoms of aligned residues (atoms of structure 1 marked in
// select1), fits structure 2 onto structure 1 and moves every defined atom of
// structure 2. Status 1 (reported) for an index outside its array.
int fitxyz(ConstXyz s1, const FitAtoms &atoms1, Xyz s2, const FitAtoms &atoms2, std::span<const int> pos1,
           std::span<const int> pos2, std::span<const int> select1, const FitxyzOptions &options, FitxyzResult &out);

// Inertia tensor of the points about the origin.
Mat3 inertia_tensor(ConstXyz c);

struct PrincipalAxis {
  Vec3 direction{};     // unit vector from end1 to end2
  Vec3 end1{}, end2{};  // projections of the first and last point on the axis
  Vec3 centroid{};
};

// Centres the points in place and fits a straight line through them. Status 1
// (reported) when the two ends coincide.
int principal_axis(Xyz c, PrincipalAxis &out);

}  // namespace kvl
