/*
 * Adds an implicit-solvent energy to a model's energy terms. gbsa_eval is the entry from the term
 * list; it loads the per-type parameters and hands over to e_gbsa, which scales the radii,
 * refreshes stale neighbour lists and runs born_radii before both energy parts, because each
 * divides by its result. The gbsa_term_data record carries parameters and lists from one
 * evaluation to the next. Atom numbers and types are 1-based and stored at index minus one.
 */
#include "energy/terms/gbsa.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "energy/objective_function.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/library_loading.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Two roundings of 4 pi that are neighbouring floats, not one value; merging them would shift
// results in the last digits.
constexpr float kFourPiSurface = 12.56637f;
constexpr float kFourPiBorn = 12.566371f;
constexpr float kFourPiThird = 4.1887903f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPiF = 3.1415927f;
constexpr float kSurfaceOffset = 0.5f;
// Keeps the free share positive when the overlaps counted for an atom add up to more than its own
// volume.
constexpr float kFreeVolumeFloor = 0.001f;
constexpr float kBornMin = 1.0f;
constexpr float kBornMax = 50.0f;

float dist2(const coordinates &cd, int i, int j) {
  const float dx = cd.x(i) - cd.x(j), dy = cd.y(i) - cd.y(j), dz = cd.z(i) - cd.z(j);
  return dx * dx + dy * dy + dz * dz;
}

// The lists are rebuilt for a new atom count, when the pair list is due for
// a rebuild, and when it was rebuilt since the last build (the pair-list
// update runs before the energy terms, so it has already reset the shift).
bool neighbours_stale(const model &mdl, const energy_data &ed, const gbsa_state &st) {
  return st.natm != mdl.cd.natm || pair_list_update_needed(ed) || st.pairs_stamp != mdl.restraints.apairs_stamp;
}

// Keeps a pair when at least one of its atoms is selected and enters it on both sides, so a
// selected atom also sees unselected neighbours. Atoms at distance 0 are left out because
// born_radii divides by the distance.
void build_neighbor_list(const model &mdl, float cutoff, std::span<const uint8_t> selected, gbsa_state &st) {
  const int n = mdl.cd.natm;
  st.contact.assign(static_cast<size_t>(n), {});
  st.natm = n;
  st.pairs_stamp = mdl.restraints.apairs_stamp;
  const float c2 = cutoff * cutoff;
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      if (!selected[static_cast<size_t>(i - 1)] && !selected[static_cast<size_t>(j - 1)]) continue;
      const float d2 = dist2(mdl.cd, i, j);
      if (d2 > 0.0f && d2 < c2) {
        st.contact[static_cast<size_t>(i - 1)].push_back(j);
        st.contact[static_cast<size_t>(j - 1)].push_back(i);
      }
    }
  }
}

}  // namespace

int gbsa_load_parameters(gbsa_term_data &d, const libraries &libs) {
  if (d.libs == &libs) return 0;
  d.radius.assign(static_cast<size_t>(std::max(libs.natmtyp, 0)), 0.0f);
  d.tension.assign(d.radius.size(), 0.0f);
  solvation_table table;
  if (int st = rdsolv(d.solvation_file, libs.natmtyp, d.column, table); st != 0) return st;
  if (int st = check_atom_types_names(table.names, libs, d.solvation_file); st != 0) return st;
  // Types beyond the end of the table keep radius 0, which e_gbsa reports for an atom that uses
  // one.
  for (size_t t = 0; t < d.radius.size() && t < table.first.size(); ++t) {
    d.radius[t] = table.first[t];
    d.tension[t] = table.selected[t];
  }
  d.libs = &libs;
  return 0;
}

// The inverse radius starts at 1/a for the bare sphere and is lowered by a sum over the
// neighbours' integrals, each weighted by that neighbour's overlap share plus the share left free.
// With a = 2 and a sum of 3.1416 the inverse is 0.5 - 0.25, so the radius becomes 4.
void born_radii(const model &mdl, std::span<const float> scaled, const gbsa_state &st,
                std::span<const uint8_t> selected, std::span<float> born) {
  const coordinates &cd = mdl.cd;
  std::fill(born.begin(), born.end(), 1.0f);
  for (int i = 1; i <= cd.natm; ++i) {
    const size_t ii = static_cast<size_t>(i - 1);
    if (!selected[ii]) continue;
    const float a = scaled[ii];
    const auto &nb = st.contact[ii];
    if (nb.empty()) {
      born[ii] = std::clamp(a, kBornMin, kBornMax);
      continue;
    }
    const float volume = kFourPiThird * a * a * a;
    float free_volume = volume;
    // Zero entries let a pair skipped below add nothing to the sum.
    std::vector<float> frac(nb.size(), 0.0f), integral(nb.size(), 0.0f);
    for (size_t k = 0; k < nb.size(); ++k) {
      const int j = nb[k];
      const float b = scaled[static_cast<size_t>(j - 1)];
      const float r = std::sqrt(dist2(cd, i, j));
      if (r <= 0.0f) continue;  // coincident atoms since the lists were built
      if (r < a + b) {
        const float rb = r + b;
        integral[k] =
            kTwoPi * (1.0f / a - 1.0f / rb - ((r * r - b * b) / (4.0f * r)) * (1.0f / (a * a) - 1.0f / (rb * rb)) -
                      std::log(rb / a) / (2.0f * r));
        // Half of the volume the two spheres share. With a = b = r = 2 it is 5.236 out of a volume
        // of 33.51, so frac becomes 0.156.
        const float overlap = 0.5f * kPiF * (a + b - r) * (a + b - r) *
                              (r * r + 2.0f * r * a + 2.0f * r * b + 6.0f * a * b - 3.0f * a * a - 3.0f * b * b) /
                              (12.0f * r);
        frac[k] = overlap / volume;
        free_volume -= overlap;
      } else {
        // Here r >= a + b, so r exceeds b and the logarithm is defined. Putting a = r - b into the
        // overlapping form gives this one, so the integral has no jump where the spheres just
        // touch.
        integral[k] = kTwoPi * (b / (r * r - b * b) - std::log((r + b) / (r - b)) / (2.0f * r));
      }
    }
    if (free_volume <= kFreeVolumeFloor) free_volume = kFreeVolumeFloor;
    float s = 0.0f;
    // Needs a second loop, because the free volume is known only after all overlaps have been
    // subtracted.
    for (size_t k = 0; k < nb.size(); ++k) s += (frac[k] + free_volume / volume) * integral[k];
    const float inv = 1.0f / a - s / kFourPiBorn;
    float radius = 1.0f / inv;
    // The negated test also catches NaN, which a plain > would let through.
    if (!(radius <= kBornMax)) radius = kBornMax;  // above the bound, or 1/0
    if (radius < kBornMin) radius = kBornMin;
    born[ii] = radius;
  }
}

// `atoms` limits only the self term; the pair sum runs over the model's whole pair list.
float gb_polar_energy(const model &mdl, std::span<const int> atoms, std::span<const float> born, float switch_on,
                      std::span<float> gx, std::span<float> gy, std::span<float> gz) {
  const coordinates &cd = mdl.cd;
  float self = 0.0f;
  for (int i : atoms) {
    const float q = mdl.charge(i);
    if (q != 0.0f) self += q * q / born[static_cast<size_t>(i - 1)];
  }
  float energy = -kGbsaFactor * 0.5f * self;
  const float s2 = switch_on * switch_on;
  const bool deriv = !gx.empty();
  const auto &pairs = mdl.restraints.iapairs;
  for (int k = 1; k <= mdl.restraints.napairs; ++k) {
    const int i = pairs(1, k), j = pairs(2, k);
    const float qi = mdl.charge(i), qj = mdl.charge(j);
    if (qi == 0.0f || qj == 0.0f) continue;
    const float r2 = dist2(cd, i, j);
    // No tapering: a pair counts in full inside these limits and not at all outside.
    if (r2 < kGbsaMinPairDist2 || r2 > s2) continue;
    const float r = std::sqrt(r2);
    const float p = born[static_cast<size_t>(i - 1)] * born[static_cast<size_t>(j - 1)];
    const float dfac = std::exp(-r2 / (4.0f * p));
    const float f2 = r2 + p * dfac;
    const float g = -kGbsaFactor * qi * qj / std::sqrt(f2);
    const float c = kGbsaCoulombFactor * qi * qj / r;
    energy += c + g;
    if (deriv) {
      // dE/dr / r of the screened and the plain Coulomb parts.
      const float dedr = -(g * (r - 0.25f * r * dfac) / f2) / r + (-c / r) / r;
      const float vx = dedr * (cd.x(i) - cd.x(j)), vy = dedr * (cd.y(i) - cd.y(j)), vz = dedr * (cd.z(i) - cd.z(j));
      gx[static_cast<size_t>(i - 1)] += vx, gy[static_cast<size_t>(i - 1)] += vy, gz[static_cast<size_t>(i - 1)] += vz;
      gx[static_cast<size_t>(j - 1)] -= vx, gy[static_cast<size_t>(j - 1)] -= vy, gz[static_cast<size_t>(j - 1)] -= vz;
    }
  }
  return energy;
}

// Every model atom needs a valid type and a positive radius, listed or not, because unlisted atoms
// still act as neighbours. The early returns leave dx, dy and dz unwritten.
float e_gbsa(model &mdl, std::span<const int> atoms, float *dx, float *dy, float *dz, const energy_data &ed,
             gbsa_term_data &d, int &status) {
  status = 0;
  const int n = mdl.cd.natm;
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  std::vector<float> scaled(nn, 0.0f), tension(nn, 0.0f), born(nn, 1.0f);
  for (int i = 1; i <= n; ++i) {
    const int t = mdl.iatttyp(i);
    if (t < 1 || static_cast<size_t>(t) > d.radius.size()) {
      wrtmsg(203, "e_gbsa", {.I = {i, t}});
      status = 1;
      return 0.0f;
    }
    const float rho = d.radius[static_cast<size_t>(t - 1)];
    if (rho <= 0.0f) {
      wrtmsg(234, "e_gbsa", {.I = {i}});
      status = 1;
      return 0.0f;
    }
    scaled[static_cast<size_t>(i - 1)] = kGbsaRadiusScale * rho;
    tension[static_cast<size_t>(i - 1)] = d.tension[static_cast<size_t>(t - 1)];
  }
  // Listed numbers outside 1..n take no part in the energy and get a zero gradient at the end.
  std::vector<uint8_t> selected(nn, 0);
  for (int a : atoms)
    if (a >= 1 && a <= n) selected[static_cast<size_t>(a - 1)] = 1;
  if (neighbours_stale(mdl, ed, d.state)) build_neighbor_list(mdl, d.cutoff, selected, d.state);
  born_radii(mdl, scaled, d.state, selected, born);

  float surface = 0.0f;
  for (int a : atoms) {
    if (a < 1 || a > n) continue;
    const size_t i = static_cast<size_t>(a - 1);
    if (born[i] == 0.0f) continue;
    const float ratio = scaled[i] / born[i];
    const float r3 = ratio * ratio * ratio;
    // The sixth power fades out buried atoms: a scaled radius of 2 with a Born radius of 4 leaves
    // 1/64 of the full area term.
    surface += kFourPiSurface * tension[i] * (scaled[i] + kSurfaceOffset) * (scaled[i] + kSurfaceOffset) * r3 * r3;
  }
  std::vector<float> gx, gy, gz;
  if (dx) gx.assign(nn, 0.0f), gy.assign(nn, 0.0f), gz.assign(nn, 0.0f);
  std::vector<int> real_atoms;
  for (int a : atoms)
    if (a >= 1 && a <= n) real_atoms.push_back(a);
  const float polar = gb_polar_energy(mdl, real_atoms, born, ed.coulomb_jones_switch[0], gx, gy, gz);
  if (dx) {
    for (size_t k = 0; k < atoms.size(); ++k) {
      const int a = atoms[k];
      const bool real = a >= 1 && a <= n;
      dx[k] = real ? gx[static_cast<size_t>(a - 1)] : 0.0f;
      dy[k] = real ? gy[static_cast<size_t>(a - 1)] : 0.0f;
      dz[k] = real ? gz[static_cast<size_t>(a - 1)] : 0.0f;
    }
  }
  return surface + polar;
}

// The energy is zeroed first, so each failure returns status 1 with energy 0. A gradient is
// computed only if it is asked for and all three arrays are given; e_gbsa then tests dx alone.
int gbsa_eval(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx, float *dy,
              float *dz, kvl_energy_report *, kvl_energy_data *edat, kvl_libraries *libs) {
  auto &d = *static_cast<gbsa_term_data *>(data);
  *energy = 0.0f;
  if (!mdl || !edat || !libs) return 1;
  if (gbsa_load_parameters(d, rec(libs)) != 0) return 1;
  const std::span<const int> list(atoms, atoms && natoms > 0 ? static_cast<size_t>(natoms) : 0);
  int status = 0;
  const bool grad = deriv != 0 && dx && dy && dz;
  *energy = e_gbsa(rec(mdl), list, grad ? dx : nullptr, dy, dz, rec(edat), d, status);
  return status;
}

void gbsa_release(void *data) { delete static_cast<gbsa_term_data *>(data); }

void kvl_gbsa_create_f(energy_data &ed, int position, int physical_type, std::string_view solvation_file, int column,
                       float cutoff) {
  auto d = std::make_unique<gbsa_term_data>();
  d->solvation_file = std::string(solvation_file);
  d->column = column;
  d->cutoff = cutoff;
  // The unique_ptr still owns the data during the insertion, so an exception there frees it;
  // afterwards gbsa_release deletes it.
  energy_term_insert(ed, position, gbsa_eval, gbsa_release, d.get(), cutoff, physical_type);
  d.release();  // (the term's now)
}

}  // namespace kvl
