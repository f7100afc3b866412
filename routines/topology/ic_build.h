// Building undefined atoms of a model from its internal-coordinate table:
// missing bonds and angles completed from the force-field parameters, one
// seed triple per chain segment, then sweeps that place every atom whose
// three reference atoms are placed.
#pragma once

#include <span>

#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/geometry.h"

namespace kvl {

// Completes the missing (zero) bonds and angles of the table from the bond
// and angle parameters; `types` are the atoms' type indices (atom a at
// types[a - 1]). Values that no parameter entry gives stay missing.
void fillic(ic_vector &table, const parameters &prm, std::span<const int32_t> types, int natm, const libraries &libs);
// The three atoms at positions p1, p2, p3 (1..4) of the first proper entry
// whose atoms there all lie in first..last; false (message 465) when none.
bool getijk(const ic_vector &table, int p1, int p2, int p3, int first, int last, int &i, int &j, int &k);
// Places the seed triple i, j, k at the seed point with the bonds and the
// angle the table gives them. Returns the status.
int seedc(const Vec3 &seed, int i, int j, int k, Xyz xyz, const ic_vector &table);
// Sweeps through the table until nothing more can be placed; `complete`
// tells whether every atom 1..natm is placed. Returns the status.
int buildc(const ic_vector &table, Xyz xyz, std::span<float> occ, bool verbose, bool &complete);
// Places atom l at `bond` from k, with the angle j-k-l and the dihedral
// i-j-k-l (degrees); `placed` stays false when i, j and k are collinear.
// Returns the status.
int cartcv(Xyz xyz, int i, int j, int k, int l, float bond, float angle, float dihedral, bool &placed);

// The driver: fillic, then up to four stages of seeding and sweeps; with
// `initialise` every segment is first made undefined and seeded anew.
// `complete` tells whether every real atom ended placed. Returns the status.
int build_from_ics(bool initialise, model &mdl, const parameters &prm, const libraries &libs, bool &complete);
// The library side of kvl_model_build_ic. The model's pseudo atoms are kept.
int model_build_ic(model &mdl, const libraries &libs, bool initialise);

}  // namespace kvl
