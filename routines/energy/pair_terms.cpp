#include "energy/pair_terms.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "energy/dynamic_terms.h"
#include "energy/group_kernels.h"
#include "objects/group_restraints.h"
#include "objects/libraries.h"
#include "restraint_forms/features.h"
#include "restraint_forms/spline_forms.h"

namespace kvl {

namespace {

constexpr float kTiny = 1e-15f;

// A class-pair restraint as the fused loop reads it: a one-dimensional
// spline over the distance of its two atoms, open at both ends, at least
// two knots; between knots i and i + 1 its cubic in b = (x - x_i) / h has
// the coefficients coef[4 i .. 4 i + 3].
struct PairSpline {
  SplineDim dim{};
  const float *y = nullptr;  // n values, then n second derivatives
  int n = 0;
  bool fused = false;
  float inv_h = 0.0f;
  const float *coef = nullptr;

  // Value and derivative at x: the cubic between the knots around x, the
  // end slopes beyond the grid (the spline form's rules).
  float value_deriv(float x, float &dydx) const {
    if (x < dim.xlow) {
      dydx = dim.slope_low;
      return y[0] + (x - dim.xlow) * dim.slope_low;
    }
    if (x > dim.xup) {
      dydx = dim.slope_high;
      return y[n - 1] + (x - dim.xup) * dim.slope_high;
    }
    const float t = (x - dim.xlow) * inv_h;
    const int i = t >= 0.0f ? static_cast<int>(std::min(t, static_cast<float>(n - 2))) : 0;
    const float b = t - static_cast<float>(i);
    const float *k = coef + 4 * i;
    dydx = (k[1] + b * (2.0f * k[2] + 3.0f * k[3] * b)) * inv_h;
    return k[0] + b * (k[1] + b * (k[2] + b * k[3]));
  }
};

// What the pair loop reads of a class-pair spline inside its grid, in one
// small record; coef < 0: not a fused spline.
struct SplineGrid {
  float xlow = 0.0f, xup = -1.0f, inv_h = 0.0f, tmax = 0.0f;
  int32_t coef = -1;
};

// The words of a group set that its splines are made from: the used
// parts of the header, index and parameter arrays, and the counts.
class GroupWords {
 public:
  // True when `g` holds the words kept; otherwise keeps them and returns
  // false.
  bool same_or_keep(const group_restraints &g) {
    const Part parts[4] = {part(g.itacsr, g.nitacsr), part(g.ispec, g.ngrsr), part(g.ipacsr, g.ngrsr),
                           part(g.pacsr, g.npacsr)};
    const uint32_t counts[4] = {static_cast<uint32_t>(g.ngrsr), static_cast<uint32_t>(g.nitacsr),
                                static_cast<uint32_t>(g.npacsr), static_cast<uint32_t>(g.pacsr.extent())};
    size_t total = 4;
    for (const Part &p : parts) total += p.n;
    bool same = words_.size() == total && std::memcmp(words_.data(), counts, sizeof counts) == 0;
    size_t at = 4;
    for (const Part &p : parts) {
      if (!same) break;
      same = p.n == 0 || std::memcmp(words_.data() + at, p.data, 4 * p.n) == 0;
      at += p.n;
    }
    if (same) return true;
    words_.assign(counts, counts + 4);
    for (const Part &p : parts) {
      const uint32_t *w = static_cast<const uint32_t *>(p.data);
      if (p.n > 0) words_.insert(words_.end(), w, w + p.n);
    }
    return false;
  }

 private:
  struct Part {
    const void *data;
    size_t n;
  };
  template <class A>
  static Part part(const A &a, int64_t n) {
    const int64_t used = a.allocated() ? std::clamp<int64_t>(n, 0, a.extent()) : 0;
    static_assert(sizeof(*a.data()) == 4);
    return Part{a.data(), static_cast<size_t>(used)};
  }
  std::vector<uint32_t> words_;
};

// The class-pair splines of a group set with their cubic coefficients,
// made again when the set or any of its header, index or parameter words
// changed.
struct SplineTable {
  const group_restraints *owner = nullptr;
  GroupWords words;
  uint64_t generation = 0;          // advanced whenever the table is made again
  std::vector<PairSpline> entries;  // by restraint, entry 0 unused
  std::vector<float> coef;
  std::vector<SplineGrid> grids;  // by restraint, as entries
};

const SplineTable &tabulate(const group_restraints &g) {
  static SplineTable table;
  const bool same_words = table.words.same_or_keep(g);
  if (table.owner != &g || !same_words) {
    table.owner = &g;
    ++table.generation;
    table.entries.assign(static_cast<size_t>(std::max(g.ngrsr, 0)) + 1, PairSpline{});
    table.coef.clear();
    std::vector<size_t> first(table.entries.size(), 0);
    for (int r = 1; r <= g.ngrsr; ++r) {
      std::span<const int32_t> hd;
      std::span<const float> p;
      if (group_restraint_view(g, r, hd, p) != 0) continue;
      const int n = hd[1];
      if (hd[0] != FORM_SPLINE || hd[2] != FEAT_DISTANCE || hd[6] != 1 || n < 2 ||
          p.size() < static_cast<size_t>(6) + 2 * static_cast<size_t>(n))
        continue;
      const SplineDim d = spline_dim(p.data());
      if (d.periodic() || !(d.h > 0.0f)) continue;
      const float *y = p.data() + 6, *y2 = y + n;
      const double h26 = static_cast<double>(d.h) * d.h / 6.0;
      first[static_cast<size_t>(r)] = table.coef.size();
      for (int i = 0; i + 1 < n; ++i) {
        const double yi = y[i], yj = y[i + 1], ci = y2[i], cj = y2[i + 1];
        table.coef.push_back(static_cast<float>(yi));
        table.coef.push_back(static_cast<float>((yj - yi) - h26 * (2.0 * ci + cj)));
        table.coef.push_back(static_cast<float>(3.0 * h26 * ci));
        table.coef.push_back(static_cast<float>(h26 * (cj - ci)));
      }
      table.entries[static_cast<size_t>(r)] = PairSpline{d, nullptr, n, true, 1.0f / d.h, nullptr};
    }
    table.grids.assign(table.entries.size(), SplineGrid{});
    for (size_t r = 1; r < table.entries.size(); ++r) {
      PairSpline &e = table.entries[r];
      if (!e.fused) continue;
      e.coef = table.coef.data() + first[r];
      table.grids[r] =
          SplineGrid{e.dim.xlow, e.dim.xup, e.inv_h, static_cast<float>(e.n - 2), static_cast<int32_t>(first[r])};
    }
  }
  // The parameter store may have moved without a change of content.
  for (int r = 1; r <= g.ngrsr; ++r) {
    PairSpline &e = table.entries[static_cast<size_t>(r)];
    if (!e.fused) continue;
    std::span<const int32_t> hd;
    std::span<const float> p;
    if (group_restraint_view(g, r, hd, p) != 0) {
      e.fused = false;
      table.grids[static_cast<size_t>(r)].coef = -1;
      continue;
    }
    e.y = p.data() + 6;
  }
  return table;
}

// The class-pair restraint of every pair of the list (0: none), kept while
// the atoms' class offsets, the class table and the splines are those it
// was made from; a pair of the list other than the one kept at its place
// has its restraint taken again as the loop meets it.
struct PairRestraints {
  std::vector<int32_t> pairs;          // the list: a, b per pair (0: none kept)
  std::vector<int32_t> first, second;  // class offsets per atom
  std::vector<int32_t> class_pairs;    // the class table
  int nclass1 = 0, nclass2 = 0;
  uint64_t generation = 0;
  std::vector<int32_t> rsr;  // per pair

  void prepare(size_t npairs, const std::vector<int32_t> &first_off, const std::vector<int32_t> &second_off,
               const int32_t *table, int n1, int n2, uint64_t gen) {
    const size_t ntab = static_cast<size_t>(n1) * static_cast<size_t>(n2);
    const bool same = gen == generation && n1 == nclass1 && n2 == nclass2 && first == first_off &&
                      second == second_off && std::equal(table, table + ntab, class_pairs.begin(), class_pairs.end());
    if (!same) {
      generation = gen, nclass1 = n1, nclass2 = n2;
      first = first_off, second = second_off;
      class_pairs.assign(table, table + ntab);
      pairs.assign(2 * npairs, 0);
      rsr.assign(npairs, 0);
    } else if (rsr.size() != npairs) {
      pairs.resize(2 * npairs, 0);
      rsr.resize(npairs, 0);
    }
  }

  // The restraint of pair k, atoms a and b.
  int32_t of(size_t k, int32_t a, int32_t b) {
    if (pairs[2 * k] == a && pairs[2 * k + 1] == b) return rsr[k];
    pairs[2 * k] = a, pairs[2 * k + 1] = b;
    const int32_t fa = first[static_cast<size_t>(a - 1)], sb = second[static_cast<size_t>(b - 1)];
    rsr[k] = fa >= 0 && sb >= 0 ? std::max(class_pairs[static_cast<size_t>(fa) + static_cast<size_t>(sb)], 0) : 0;
    return rsr[k];
  }
};

// Per atom in one place: coordinates and soft-sphere radius (NaN for none,
// so that no pair with such an atom passes the contact test).
struct PairAtom {
  float x, y, z, radius;
};

// The soft spheres and class pairs of the whole list, pair by pair in list
// order.
struct ClassLoop {
  const int32_t *pairs;
  size_t stride, npairs;
  const PairAtom *atoms;
  PairRestraints *cached;
  const SplineGrid *grids;
  size_t ngrids;
  const float *coef;
  const SplineTable *table;
  double inv_sd, ks;
  float s_class;
  float *gx, *gy, *gz;
  const EvalInputs *in;
  double sum_sphere = 0.0, sum_class = 0.0;
  float rest_class = 0.0f;  // restraints through the dispatcher
  int status = 0;           // of a failing one, which ends the loop
};

// The loop for a gradient or none, a class-pair scale other than zero or
// zero, and a list stride known where it is 2.
template <bool Deriv, bool Scored, size_t Stride>
void class_pair_loop(ClassLoop &c) {
  const int32_t *pairs = c.pairs;
  const size_t step = Stride ? Stride : c.stride, npairs = c.npairs, ngrids = c.ngrids;
  const PairAtom *atoms = c.atoms;
  PairRestraints &cached = *c.cached;
  const SplineGrid *grids = c.grids;
  const float *coef = c.coef;
  const double inv_sd = c.inv_sd, ks = c.ks;
  const float s_class = c.s_class;
  float *gx = Deriv ? c.gx : nullptr, *gy = Deriv ? c.gy : nullptr, *gz = Deriv ? c.gz : nullptr;
  double sum_sphere = 0.0, sum_class = 0.0;
  for (size_t k = 0; k < npairs; ++k) {
    const int a = pairs[step * k], b = pairs[step * k + 1];
    const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
    const PairAtom &pa = atoms[i], &pb = atoms[j];
    const float dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    float d = -1.0f;  // the distance once taken
    sphere_pair(pa.radius + pb.radius, dx, dy, dz, d2, inv_sd, ks, gx, gy, gz, i, j, sum_sphere, d);
    const size_t rsr = static_cast<size_t>(cached.of(k, a, b));
    if (rsr == 0) continue;
    const SplineGrid &grid = grids[rsr < ngrids ? rsr : 0];
    if (grid.coef < 0) [[unlikely]] {
      c.rest_class += class_pair_energy(Deriv, a, b, *c.in, c.status);
      if (c.status != 0) break;
      continue;
    }
    if constexpr (!Scored) continue;
    if (d < 0.0f) d = std::sqrt(d2);
    float dydx = 0.0f, v;
    if (d >= grid.xlow && d <= grid.xup) [[likely]] {
      // PairSpline::value_deriv inside the grid, from the small record.
      const float t = (d - grid.xlow) * grid.inv_h;
      const int iv = t >= 0.0f ? static_cast<int>(std::min(t, grid.tmax)) : 0;
      const float bb = t - static_cast<float>(iv);
      const float *kc = coef + grid.coef + 4 * iv;
      dydx = (kc[1] + bb * (2.0f * kc[2] + 3.0f * kc[3] * bb)) * grid.inv_h;
      v = kc[0] + bb * (kc[1] + bb * (kc[2] + bb * kc[3]));
    } else {
      v = c.table->entries[rsr].value_deriv(d, dydx);
    }
    const float e = s_class * v;
    sum_class += e;
    if (!Deriv || std::fabs(d) < kTiny) continue;
    const float g = s_class * dydx;
    const float inv = 1.0f / d;
    const float ux = dx * inv, uy = dy * inv, uz = dz * inv;
    gx[i] += g * ux, gy[i] += g * uy, gz[i] += g * uz;
    gx[j] += g * -ux, gy[j] += g * -uy, gz[j] += g * -uz;
  }
  c.sum_sphere = sum_sphere, c.sum_class = sum_class;
}

}  // namespace

bool listed_pairs_fused(bool deriv, const EvalInputs &in, std::span<float> per_type, float &total, int &status) {
  status = 0;
  total = 0.0f;
  const energy_data &ed = *in.ed;
  const model &m = *in.mdl;
  const restraints &r = m.restraints;
  if (ed.dynamic_coulomb || ed.dynamic_lennard) return false;
  if (r.napairs > 0 && (!r.iapairs.allocated() || r.napairs > r.iapairs.ubound(2) || r.iapairs.extent(1) < 2))
    return false;
  const size_t n = in.xyz.size();
  if (deriv && (in.grad.x.size() < n || in.grad.y.size() < n || in.grad.z.size() < n)) return false;
  const int32_t *pairs = r.iapairs.data();
  const size_t stride = static_cast<size_t>(r.iapairs.extent(1));
  // A pair outside the atoms: the hook reports it and fails.
  if (r.napairs > 0 && !atoms_within(pairs, stride, static_cast<size_t>(r.napairs), n)) return false;

  const bool spheres_on = ed.dynamic_sphere;
  const bool classes_on = ed.dynamic_korvanel && in.gprsr;
  const float s_sphere = spheres_on ? type_scale(in.schedule_scale, kTypeSphere) : 0.0f;
  const float s_class = classes_on ? type_scale(in.schedule_scale, kTypeClassPair) : 0.0f;
  if (r.napairs <= 0 || (!spheres_on && !classes_on)) return true;

  // Soft spheres: radii through the atom types.
  const int ntypes = in.libs ? in.libs->natmtyp : 0;
  const int ntyped = static_cast<int>(std::min<int64_t>(m.iatttyp.allocated() ? m.iatttyp.ubound() : 0, n));
  const int nradii = static_cast<int>(std::min<int64_t>(ntypes, ed.svdwcnt.allocated() ? ed.svdwcnt.ubound() : 0));
  const int32_t *types = ntyped > 0 ? m.iatttyp.data() - 1 : nullptr;
  const float *radii = nradii > 0 ? ed.svdwcnt.data() - 1 : nullptr;
  const bool do_spheres = spheres_on && s_sphere != 0.0f && types && radii;
  const double inv_sd = 1.0 / static_cast<double>(ed.sphere_stdv), ks = static_cast<double>(kEnergyFactor) * s_sphere;

  // Class pairs: the restraint of two classes through the class table.
  const SplineTable *table = nullptr;
  const int32_t *classes = nullptr, *class_pairs = nullptr;
  int nclassed = 0, nclass1 = 0, nclass2 = 0;
  if (classes_on) {
    const group_restraints &g = *in.gprsr;
    table = &tabulate(g);
    nclassed = static_cast<int>(std::min<int64_t>(m.iatta.allocated() ? m.iatta.ubound() : 0, n));
    classes = nclassed > 0 ? m.iatta.data() - 1 : nullptr;
    if (g.iarsr2.allocated()) {
      nclass1 = static_cast<int>(g.iarsr2.ubound(1));
      nclass2 = static_cast<int>(g.iarsr2.ubound(2));
      class_pairs = g.iarsr2.data();
    }
  }
  const bool do_classes = classes_on && classes && class_pairs;

  // Per atom: coordinates and radius, and the offsets of its class as the
  // first and as the second atom of a pair in the class table (-1: none).
  static std::vector<PairAtom> atoms;
  static std::vector<int32_t> first_off, second_off;
  atoms.resize(n);
  if (do_classes) {
    first_off.assign(n, -1);
    second_off.assign(n, -1);
  }
  const float *x = in.xyz.x.data(), *y = in.xyz.y.data(), *z = in.xyz.z.data();
  for (size_t i = 0; i < n; ++i) {
    const int a = static_cast<int>(i) + 1;
    float radius = std::numeric_limits<float>::quiet_NaN();
    if (do_spheres && a <= ntyped) {
      const int t = types[a];
      if (t >= 1 && t <= nradii && radii[t] >= 0.0001f) radius = radii[t];
    }
    atoms[i] = PairAtom{x[i], y[i], z[i], radius};
    if (do_classes && a <= nclassed) {
      const int c = classes[a];
      if (c >= 1 && c <= nclass1) first_off[i] = c - 1;
      if (c >= 1 && c <= nclass2) second_off[i] = nclass1 * (c - 1);
    }
  }

  static PairRestraints cached;
  if (do_classes)
    cached.prepare(static_cast<size_t>(r.napairs), first_off, second_off, class_pairs, nclass1, nclass2,
                   table->generation);
  const SplineGrid *grids = do_classes ? table->grids.data() : nullptr;
  const size_t ngrids = do_classes ? table->grids.size() : 0;
  const float *coef = do_classes ? table->coef.data() : nullptr;

  float *gx = deriv ? in.grad.x.data() : nullptr, *gy = deriv ? in.grad.y.data() : nullptr,
        *gz = deriv ? in.grad.z.data() : nullptr;
  double sum_sphere = 0.0, sum_class = 0.0;
  float rest_class = 0.0f;  // restraints through the dispatcher
  if (!do_classes) {
    const size_t np = static_cast<size_t>(r.napairs);
    static_assert(sizeof(PairAtom) == 4 * sizeof(float));
    if (do_spheres) sum_sphere = sphere_pairs_packed(pairs, stride, np, &atoms.data()->x, inv_sd, ks, 0.0, gx, gy, gz);
  } else {
    ClassLoop c{pairs,        stride,  static_cast<size_t>(r.napairs),
                atoms.data(), &cached, grids,
                ngrids,       coef,    table,
                inv_sd,       ks,      s_class,
                gx,           gy,      gz,
                &in};
    const bool scored = s_class != 0.0f;
    if (stride == 2) {
      if (deriv)
        scored ? class_pair_loop<true, true, 2>(c) : class_pair_loop<true, false, 2>(c);
      else
        scored ? class_pair_loop<false, true, 2>(c) : class_pair_loop<false, false, 2>(c);
    } else {
      if (deriv)
        scored ? class_pair_loop<true, true, 0>(c) : class_pair_loop<true, false, 0>(c);
      else
        scored ? class_pair_loop<false, true, 0>(c) : class_pair_loop<false, false, 0>(c);
    }
    sum_sphere = c.sum_sphere, sum_class = c.sum_class, rest_class = c.rest_class;
    status = c.status;
    if (status != 0) return true;
  }
  const float spheres = static_cast<float>(sum_sphere), class_energy = static_cast<float>(sum_class) + rest_class;
  if (spheres_on) add_per_type(per_type, kTypeSphere, spheres);
  if (classes_on) add_per_type(per_type, kTypeClassPair, class_energy);
  total = spheres + class_energy;
  return true;
}

}  // namespace kvl
