#include "energy/restraint_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "energy/group_kernels.h"
#include "energy/objective_function.h"
#include "restraint_forms/arc_cosine.h"
#include "restraint_forms/feature_geometry.h"
#include "restraint_forms/form_math.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_store/restraint_set.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

bool RestraintStores::open(const restraints &r) {
  auto covers = [](const auto &a, int64_t n) { return n <= 0 || (a.allocated() && a.ubound() >= n); };
  if (!covers(r.ispec, r.ncsr) || !covers(r.iatm, r.ncsr) || !covers(r.ipcsr, r.ncsr) || !covers(r.itcsr, r.nitcsr) ||
      !covers(r.indatm, r.nindatm) || !covers(r.pcsr, r.npcsr))
    return false;
  ispec = r.ispec.data() - 1, iatm = r.iatm.data() - 1, ipcsr = r.ipcsr.data() - 1;
  itcsr = r.itcsr.data() - 1, indatm = r.indatm.data() - 1, pcsr = r.pcsr.data() - 1;
  nitcsr = r.nitcsr, nindatm = r.nindatm, npcsr = r.npcsr;
  return true;
}

bool RestraintStores::get(const restraints &r, int i, RestraintData &out) const {
  const int64_t h0 = ispec[i], h1 = i < r.ncsr ? ispec[i + 1] - 1 : nitcsr;
  if (h0 < 1 || h1 > nitcsr || h1 - h0 + 1 < 7) return false;
  const int32_t *h = itcsr + h0;
  const int64_t a0 = iatm[i], na = h[4], p0 = ipcsr[i], np = h[5];
  if (na < 0 || np < 0 || (na > 0 && (a0 < 1 || a0 + na - 1 > nindatm)) || (np > 0 && (p0 < 1 || p0 + np - 1 > npcsr)))
    return false;
  out.header = std::span<const int32_t>(h, static_cast<size_t>(h1 - h0 + 1));
  out.atoms = std::span<const int>(indatm + (na > 0 ? a0 : 1), static_cast<size_t>(na));
  if (np == 1 && h[0] == kSplineForm)
    out.params = restraint_param_view(r, i);  // a shared parameter array
  else
    out.params = std::span<const float>(pcsr + (np > 0 ? p0 : 1), static_cast<size_t>(np));
  return true;
}

namespace {

namespace fm = form_math;

constexpr float kK = kEnergyFactor;
constexpr float kTwoPiF = 6.2831855f;
constexpr float kPiF = 3.1415927f;

enum geometry_kind : int { GEO_DISTANCE = 0, GEO_ANGLE = 1, GEO_DIHEDRAL = 2, GEO_PHI_PSI = 3 };
enum kernel_form : int {
  KF_LOWER = 0,
  KF_UPPER = 1,
  KF_GAUSSIAN = 2,
  KF_MULTI = 3,
  KF_COSINE = 4,
  KF_SPLINE = 5,
  KF_BINORMAL = 6
};

// One component of a multi-Gaussian: mean (wrapped for angles), 1/sd and
// w / (sd sqrt(2 pi)).
struct Component {
  float mean, inv_sd;
  double coef;
};

// One component of a multi-binormal: cosine and sine of both means, the
// coefficients of the exponent and the normalised weight.
struct Binormal {
  double cm1, sm1, cm2, sm2;
  fm::BinormalTerms terms;
};

// Restraints of one geometry, form and physical type (and, for the cosine
// form, one periodicity).
struct Group {
  int geo = 0, form = 0, type = 0, periodicity = 0;
  int natoms = 2;
  std::vector<int32_t> atoms;  // natoms per restraint, 0-based
  std::vector<float> params;   // 2 per restraint: (mean, 1/sd) or (phase, k)
  std::vector<double> phase;   // cosine form: cosine and sine of each phase
  std::vector<int32_t> first;  // multi-Gaussian: components of restraint j are first[j]..first[j+1]-1;
                               // spline: its block (6 grid reals, n values, n second derivatives) in pool
  std::vector<Component> comps;
  std::vector<Binormal> binormals;
  std::vector<float> pool;
  std::vector<int32_t> index;  // the restraint of each entry
  size_t size() const { return index.size(); }
};

// What the groups were made from: a change of any of it makes them again.
struct Signature {
  const void *stores[7] = {};
  int64_t counts[8] = {};
  size_t natm = 0, ntypes = 0;
  uint64_t edits = 0;
  bool operator==(const Signature &) const = default;
  // The part the stores' words depend on: not the picked list's.
  Signature stores_part() const {
    Signature s = *this;
    s.stores[6] = nullptr;
    s.counts[4] = s.counts[6] = 0;
    s.natm = s.ntypes = 0;
    return s;
  }
};

// The words of a set's stores (and shared parameter arrays) that groups
// are made from, as they were.
struct StoreWords {
  std::vector<int32_t> ints;
  std::vector<float> floats;

  // Calls take(int words) and take(float words) over what `stores` (open
  // on r) hold, in a fixed order.
  template <class Ints, class Floats>
  static void each(const restraints &r, const RestraintStores &stores, Ints &&ints, Floats &&floats) {
    const size_t n = static_cast<size_t>(std::max(r.ncsr, 0));
    ints(std::span<const int32_t>(stores.ispec + 1, n));
    ints(std::span<const int32_t>(stores.iatm + 1, n));
    ints(std::span<const int32_t>(stores.ipcsr + 1, n));
    ints(std::span<const int32_t>(stores.itcsr + 1, static_cast<size_t>(std::max<int64_t>(stores.nitcsr, 0))));
    ints(std::span<const int32_t>(stores.indatm + 1, static_cast<size_t>(std::max<int64_t>(stores.nindatm, 0))));
    floats(std::span<const float>(stores.pcsr + 1, static_cast<size_t>(std::max<int64_t>(stores.npcsr, 0))));
    const int64_t shared = r.arrays.allocated() ? std::min<int64_t>(r.narrays, r.arrays.ubound()) : 0;
    for (int64_t k = 1; k <= shared; ++k) {
      const real_vector &a = r.arrays(static_cast<int>(k));
      const int64_t n = std::clamp<int64_t>(a.count, 0, a.capacity());
      const std::span<const float> v(a.storage.data(), static_cast<size_t>(n));
      const int32_t count = static_cast<int32_t>(n);
      ints(std::span<const int32_t>(&count, 1));
      floats(v);
    }
  }
  void keep(const restraints &r, const RestraintStores &stores) {
    ints.clear(), floats.clear();
    size_t nints = 0, nfloats = 0;  // one allocation each
    each(
        r, stores, [&](std::span<const int32_t> w) { nints += w.size(); },
        [&](std::span<const float> w) { nfloats += w.size(); });
    ints.reserve(nints), floats.reserve(nfloats);
    each(
        r, stores, [&](std::span<const int32_t> w) { ints.insert(ints.end(), w.begin(), w.end()); },
        [&](std::span<const float> w) { floats.insert(floats.end(), w.begin(), w.end()); });
  }
  // Bit for bit (a NaN parameter equals itself).
  bool same(const restraints &r, const RestraintStores &stores) const {
    size_t i = 0, f = 0;
    bool equal = true;
    auto compare = [&equal](const auto &kept, size_t &at, auto w) {
      if (!equal) return;
      equal =
          kept.size() - at >= w.size() && (w.empty() || std::memcmp(kept.data() + at, w.data(), w.size_bytes()) == 0);
      at += w.size();
    };
    each(
        r, stores, [&](std::span<const int32_t> w) { compare(ints, i, w); },
        [&](std::span<const float> w) { compare(floats, f, w); });
    return equal && i == ints.size() && f == floats.size();
  }
};

struct Plan {
  const restraints *owner = nullptr;
  Signature sig;
  std::vector<int32_t> picked;  // the picked list the groups were made from
  StoreWords words;             // and the stores
  uint64_t series = 0;          // the evaluation series they were last checked in
  std::vector<Group> groups;
  std::vector<int32_t> generic;  // restraints of the dispatcher, picked order
};

std::vector<Plan> &plans() {
  static std::vector<Plan> table;
  return table;
}

uint64_t &series_count() {
  static uint64_t count = 0;
  return count;
}

// The picked list as it stands: a view of its first npicked entries.
std::span<const int32_t> picked_list(const restraints &r) {
  if (r.npicked <= 0 || !r.indcsr.allocated()) return {};
  return {r.indcsr.data(), static_cast<size_t>(std::min<int64_t>(r.npicked, r.indcsr.extent()))};
}

Signature signature_of(const restraints &r, const EvalInputs &in) {
  Signature s;
  s.stores[0] = r.ispec.data(), s.stores[1] = r.iatm.data(), s.stores[2] = r.ipcsr.data();
  s.stores[3] = r.itcsr.data(), s.stores[4] = r.indatm.data(), s.stores[5] = r.pcsr.data();
  s.stores[6] = r.indcsr.data();
  s.counts[0] = r.ncsr, s.counts[1] = r.nitcsr, s.counts[2] = r.nindatm, s.counts[3] = r.npcsr;
  s.counts[4] = r.npicked, s.counts[5] = r.narrays, s.counts[6] = r.indcsr.extent(), s.counts[7] = r.pcsr.extent();
  s.natm = in.xyz.size();
  s.ntypes = in.schedule_scale.size();
  s.edits = restraint_edit_count();
  return s;
}

int geometry_of(int feature_type) {
  switch (feature_type) {
    case FEAT_DISTANCE: return GEO_DISTANCE;
    case FEAT_ANGLE: return GEO_ANGLE;
    case FEAT_DIHEDRAL:
    case FEAT_DIHEDRAL2: return GEO_DIHEDRAL;
    default: return -1;
  }
}

bool usable_sd(float sd) { return std::isfinite(sd) && sd != 0.0f; }

// The mean of an angular feature as the wrapped difference reads it.
float angular_mean(int geo, float mean) { return geo == GEO_DISTANCE ? mean : std::fmod(mean, kTwoPiF); }

Group &group_of(std::map<std::tuple<int, int, int, int>, size_t> &keys, std::vector<Group> &groups, int geo, int kf,
                int type, int periodicity, int natoms) {
  const auto key = std::make_tuple(geo, kf, type, periodicity);
  auto it = keys.find(key);
  if (it == keys.end()) {
    it = keys.emplace(key, groups.size()).first;
    Group g;
    g.geo = geo, g.form = kf, g.type = type, g.periodicity = periodicity, g.natoms = natoms;
    if (kf == KF_MULTI || kf == KF_SPLINE || kf == KF_BINORMAL) g.first.push_back(0);
    groups.push_back(std::move(g));
  }
  return groups[it->second];
}

// A multi-binormal of two dihedrals of four atoms each.
bool take_binormal(const RestraintData &rd, int i, int natm, std::map<std::tuple<int, int, int, int>, size_t> &keys,
                   std::vector<Group> &groups) {
  const std::span<const int32_t> h = rd.header;
  const int n = h[1];
  if (h[6] != 2 || h.size() < 10 || geometry_of(h[2]) != GEO_DIHEDRAL || geometry_of(h[8]) != GEO_DIHEDRAL ||
      h[9] != 4 || rd.atoms.size() != 8 || n < 1 || rd.params.size() < static_cast<size_t>(6) * static_cast<size_t>(n))
    return false;
  for (int a : rd.atoms)
    if (a < 1 || a > natm) return false;
  const float *w = rd.params.data(), *means = w + n, *sds = means + 2 * n, *corr = sds + 2 * n;
  std::vector<Binormal> comps;
  for (int k = 0; k < n; ++k) {
    const double d1 = sds[2 * k], d2 = sds[2 * k + 1], r = corr[k];
    const double one = 1.0 - r * r;
    if (!usable_sd(sds[2 * k]) || !usable_sd(sds[2 * k + 1]) || !(one > 0.0)) return false;
    const double m1 = means[2 * k], m2 = means[2 * k + 1];
    comps.push_back(
        Binormal{std::cos(m1), std::sin(m1), std::cos(m2), std::sin(m2), fm::binormal_terms(w[k], d1, d2, r)});
  }
  Group &g = group_of(keys, groups, GEO_PHI_PSI, KF_BINORMAL, h[3], 0, 8);
  for (int a : rd.atoms) g.atoms.push_back(a - 1);
  g.index.push_back(i);
  g.binormals.insert(g.binormals.end(), comps.begin(), comps.end());
  g.first.push_back(static_cast<int32_t>(g.binormals.size()));
  return true;
}

// Adds restraint i to its group, or returns false when no group takes it.
bool take(const RestraintData &rd, int i, int ntypes, int natm, std::map<std::tuple<int, int, int, int>, size_t> &keys,
          std::vector<Group> &groups) {
  const std::span<const int32_t> h = rd.header;
  const int form = h[0], modality = h[1], type = h[3];
  if (type < 1 || type > ntypes) return false;
  if (form == FORM_MULTI_BINORMAL) return take_binormal(rd, i, natm, keys, groups);
  if (h[6] != 1) return false;
  const int geo = geometry_of(h[2]);
  if (geo < 0) return false;
  const int natoms = geo + 2;
  if (static_cast<int>(rd.atoms.size()) != natoms) return false;
  for (int a : rd.atoms)
    if (a < 1 || a > natm) return false;
  const std::span<const float> p = rd.params;
  int kf = -1, periodicity = 0;
  switch (form) {
    case FORM_LOWER_BOUND:
    case FORM_UPPER_BOUND:
    case FORM_GAUSSIAN:
      if (p.size() < 2 || !usable_sd(p[1])) return false;
      kf = form == FORM_LOWER_BOUND ? KF_LOWER : form == FORM_UPPER_BOUND ? KF_UPPER : KF_GAUSSIAN;
      break;
    case FORM_MULTI_GAUSSIAN:
      if (modality < 1 || p.size() < static_cast<size_t>(3) * static_cast<size_t>(modality)) return false;
      for (int k = 0; k < modality; ++k)
        if (!usable_sd(p[static_cast<size_t>(2 * modality + k)])) return false;
      kf = KF_MULTI;
      break;
    case FORM_COSINE:
      if (p.size() < 2) return false;
      kf = KF_COSINE;
      periodicity = modality;
      break;
    case FORM_SPLINE: {
      // One dimension, a block that holds the grid, a positive period.
      if (modality < 1 || p.size() < static_cast<size_t>(6 + 2 * static_cast<int64_t>(modality))) return false;
      const SplineDim d = spline_dim(p.data());
      if (d.periodic() && !(d.xup - d.xlow > 0.0f)) return false;
      kf = KF_SPLINE;
      break;
    }
    default: return false;
  }
  Group &g = group_of(keys, groups, geo, kf, type, periodicity, natoms);
  for (int a : rd.atoms) g.atoms.push_back(a - 1);
  g.index.push_back(i);
  if (kf == KF_MULTI) {
    const size_t n = static_cast<size_t>(modality);
    for (size_t k = 0; k < n; ++k) {
      const double w = p[k], sd = p[2 * n + k];
      g.comps.push_back(Component{angular_mean(geo, p[n + k]), 1.0f / p[2 * n + k], fm::gaussian_weight(w, sd)});
    }
    g.first.push_back(static_cast<int32_t>(g.comps.size()));
  } else if (kf == KF_SPLINE) {
    g.pool.insert(g.pool.end(), p.begin(), p.begin() + 6 + 2 * modality);
    g.first.push_back(static_cast<int32_t>(g.pool.size()));
  } else if (kf == KF_COSINE) {
    g.params.push_back(p[0]);
    g.params.push_back(p[1]);
    g.phase.push_back(std::cos(static_cast<double>(p[0])));
    g.phase.push_back(std::sin(static_cast<double>(p[0])));
  } else {
    g.params.push_back(angular_mean(geo, p[0]));
    g.params.push_back(1.0f / p[1]);
  }
  return true;
}

void build_plan(Plan &plan, const restraints &r, const RestraintStores &stores, const EvalInputs &in) {
  plan.groups.clear();
  plan.generic.clear();
  std::map<std::tuple<int, int, int, int>, size_t> keys;
  const int ntypes = static_cast<int>(in.schedule_scale.size());
  const int natm = static_cast<int>(in.xyz.size());
  const int32_t *picked = r.indcsr.data() - 1;
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = picked[k];
    RestraintData rd;
    if (i >= 1 && i <= r.ncsr && stores.get(r, i, rd) && take(rd, i, ntypes, natm, keys, plan.groups)) continue;
    plan.generic.push_back(i);
  }
}

// a - b wrapped into (-pi, pi] as the feature difference does, for a in
// [-pi, pi] and b already reduced by fmod.
inline float wrapped(float a, float b) {
  float r = a - b;
  if (std::fabs(r) >= kTwoPiF) r = std::fmod(r, kTwoPiF);
  if (r < -kPiF)
    r += kTwoPiF;
  else if (r > kPiF)
    r -= kTwoPiF;
  return r;
}

struct Coords {
  const float *x, *y, *z;
  float *gx, *gy, *gz;
  size_t natm;
  float *packed = nullptr;  // the gradient four floats per atom, where the block loops add to it
};

using v4f = float __attribute__((vector_size(16)));

// Adds f * (u[0], u[1], u[2]) to the gradient of atom a, the same float
// operations whichever way it is held (f = 1 adds u itself: x * 1 is x).
inline void add_scaled(const Coords &c, int32_t a, float f, const float *u) {
  if (c.packed) {
    float *p = c.packed + 4 * static_cast<size_t>(a);
    v4f g, v = {u[0], u[1], u[2], 0.0f};
    __builtin_memcpy(&g, p, sizeof g);
    g += f * v;
    __builtin_memcpy(p, &g, sizeof g);
    return;
  }
  c.gx[a] += f * u[0], c.gy[a] += f * u[1], c.gz[a] += f * u[2];
}

using geom::Vec3f;

inline Vec3f at(const Coords &c, int32_t a) { return {c.x[a], c.y[a], c.z[a]}; }
inline void add_grad(const Coords &c, int32_t a, float g, Vec3f d) {
  c.gx[a] += g * d.x;
  c.gy[a] += g * d.y;
  c.gz[a] += g * d.z;
}

// Energy and dE/df of entry j of a group at feature value f; ks is the
// energy factor times the type's scale, s the scale alone.

template <int Form, bool Angular>
inline float form_at(const Group &g, size_t j, float f, float ks, float s, float &dedf, bool &fail) {
  if constexpr (Form == KF_SPLINE) {
    // The grid checks of the spline form; a value they refuse goes to the
    // dispatcher, which reports it.
    const float *block = g.pool.data() + g.first[j];
    const int n = (g.first[j + 1] - g.first[j] - 6) / 2;
    const SplineDim d = spline_dim(block);
    fail = !spline_takes_x(d, f);
    if (fail) return 0.0f;
    float dydx = 0.0f;
    const float v = spline_value_deriv(d, block + 6, block + 6 + n, n, f, dydx);
    dedf = s * dydx;
    return s * v;
  } else if constexpr (Form == KF_COSINE) {
    const float n = static_cast<float>(g.periodicity);
    const float phase = g.params[2 * j], k = g.params[2 * j + 1];
    const float arg = n * f + phase;
    return fm::cosine_energy(s, k, n, std::cos(arg), std::sin(arg), dedf);
  } else if constexpr (Form == KF_MULTI) {
    const int32_t c0 = g.first[j], c1 = g.first[j + 1];
    double sum = 0.0, grad = 0.0;
    for (int32_t c = c0; c < c1; ++c) {
      const Component &q = g.comps[static_cast<size_t>(c)];
      const float z = (Angular ? wrapped(f, q.mean) : f - q.mean) * q.inv_sd;
      double zs = 0.0, gz = 0.0;
      fm::soft_deviation(z, zs, gz);
      const double pk = fm::gaussian_density(q.coef, zs);
      sum += pk;
      grad += gz * pk * q.inv_sd;
    }
    return fm::multi_gaussian_energy(sum, grad, ks, dedf);
  } else {
    const float mean = g.params[2 * j], inv_sd = g.params[2 * j + 1];
    const float delta = Angular ? wrapped(f, mean) : f - mean;
    if constexpr (Form == KF_LOWER) {
      if (!(delta < 0.0f)) {
        dedf = 0.0f;
        return 0.0f;
      }
    } else if constexpr (Form == KF_UPPER) {
      if (!(delta > 0.0f)) {
        dedf = 0.0f;
        return 0.0f;
      }
    }
    return fm::harmonic(delta * inv_sd, inv_sd, ks, dedf);
  }
}

// Entry j of a group at feature value f, its energy added to sum; false
// when no gradient is to be added: the form refused the value (the entry
// goes to `fallback`), or dE/df is zero or not wanted.
template <int Form, bool Angular>
inline bool add_term(const Group &g, size_t j, float f, float ks, float s, bool deriv, std::vector<int32_t> &fallback,
                     double &sum, float &dedf) {
  bool fail = false;
  const float e = form_at<Form, Angular>(g, j, f, ks, s, dedf, fail);
  if (fail) [[unlikely]] {
    fallback.push_back(g.index[j]);
    return false;
  }
  sum += e;
  return deriv && dedf != 0.0f;
}

// Coordinates and gradient packed four floats per atom (one load or store
// per atom and term) for the harmonic distance groups of one evaluation
// that have at least as many terms as there are atoms: the coordinates
// packed at the first such group, the gradient packed while a run of them
// lasts and put back before any other group adds to it. The same additions
// in the same order either way, so both ways give the same bits.
class PackedAtoms {
 public:
  PackedAtoms(const Coords &c, bool deriv) : c_(c), deriv_(deriv) {
    if (xyzw_.size() < 4 * c.natm) xyzw_.resize(4 * c.natm), grad_.resize(4 * c.natm);
  }
  ~PackedAtoms() { put_back(); }
  PackedAtoms(const PackedAtoms &) = delete;
  PackedAtoms &operator=(const PackedAtoms &) = delete;
  const float *coordinates() {
    if (!packed_) pack_xyzw(c_.x, c_.y, c_.z, c_.natm, xyzw_.data()), packed_ = true;
    return xyzw_.data();
  }
  float *gradient() {
    if (!deriv_) return nullptr;
    if (!holding_) pack_xyzw(c_.gx, c_.gy, c_.gz, c_.natm, grad_.data()), holding_ = true;
    return grad_.data();
  }
  void put_back() {
    if (holding_) unpack_xyzw(grad_.data(), c_.natm, c_.gx, c_.gy, c_.gz), holding_ = false;
  }

 private:
  const Coords &c_;
  bool deriv_, packed_ = false, holding_ = false;
  static thread_local std::vector<float> xyzw_, grad_;
};

thread_local std::vector<float> PackedAtoms::xyzw_, PackedAtoms::grad_;

// The harmonic distance forms of a group at least as long as the atom list
// go over packed atoms; shorter ones over the arrays.
bool takes_packed(const Group &g, size_t natm) {
  return g.geo == GEO_DISTANCE && (g.form == KF_LOWER || g.form == KF_UPPER || g.form == KF_GAUSSIAN) &&
         g.size() >= std::max<size_t>(natm, 1);
}

// The block loops of angles and dihedrals (all forms but the cosine of
// angles and cosines beyond the vectorised periodicities) add to the
// gradient only through add_scaled: they take it packed.
bool takes_packed_gradient(const Group &g) {
  if (g.geo == GEO_ANGLE) return g.form != KF_COSINE;
  if (g.geo != GEO_DIHEDRAL) return false;
  return g.form != KF_COSINE || (g.periodicity >= -kMaxCosinePeriod && g.periodicity <= kMaxCosinePeriod);
}

// The harmonic forms of distances in blocks through the vectorised kernel.
// The terms' energies are summed in their order; of each term's gradient
// vector v, the second atom gets -v at once, the first atom the sum of v
// over its run of terms within the block (restraints come in runs of one
// first atom: a residue's or an atom's restraints made together), added
// when the run ends. Over packed atoms:
double run_distance_packed(const Group &g, PackedAtoms &packed, float s) {
  constexpr size_t kBlock = 256;
  const float ks = static_cast<float>(static_cast<double>(kK) * s);
  const int form = g.form == KF_LOWER ? 0 : g.form == KF_UPPER ? 1 : 2;
  const int32_t *atoms = g.atoms.data();
  const float *params = g.params.data();
  const size_t n = g.size();
  const float *pc = packed.coordinates();
  float *pg = packed.gradient();
  double sum = 0.0;
  for (size_t j0 = 0; j0 < n; j0 += kBlock)
    sum = distance_harmonic_packed(form, atoms + 2 * j0, params + 2 * j0, pc, std::min(kBlock, n - j0), ks, sum, pg);
  return sum;
}

// Over the coordinate arrays (groups with fewer terms than atoms):
double run_distance_harmonic(int form, const Group &g, const Coords &c, float ks, bool deriv) {
  constexpr size_t kBlock = 256;
  const int32_t *atoms = g.atoms.data();
  const float *params = g.params.data();
  const size_t n = g.size();
  double sum = 0.0;
  alignas(64) float e[kBlock], vx[kBlock], vy[kBlock], vz[kBlock];
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = std::min(kBlock, n - j0);
    distance_harmonic_block(form, atoms + 2 * j0, params + 2 * j0, c.x, c.y, c.z, m, ks, e, vx, vy, vz);
    for (size_t j = 0; j < m; ++j) sum += e[j];
    if (!deriv) continue;
    const int32_t *q = atoms + 2 * j0;
    int32_t cur = q[0];
    float ax = 0.0f, ay = 0.0f, az = 0.0f;
    for (size_t j = 0; j < m; ++j) {
      const int32_t a = q[2 * j], b = q[2 * j + 1];
      if (a != cur) {
        c.gx[cur] += ax, c.gy[cur] += ay, c.gz[cur] += az;
        cur = a, ax = ay = az = 0.0f;
      }
      ax += vx[j], ay += vy[j], az += vz[j];
      c.gx[b] -= vx[j], c.gy[b] -= vy[j], c.gz[b] -= vz[j];
    }
    if (m > 0) c.gx[cur] += ax, c.gy[cur] += ay, c.gz[cur] += az;
  }
  return sum;
}

template <int Form>
double run_distance(const Group &g, const Coords &c, float ks, float s, bool deriv, std::vector<int32_t> &fallback) {
  if constexpr (Form == KF_LOWER || Form == KF_UPPER || Form == KF_GAUSSIAN)
    return run_distance_harmonic(Form == KF_LOWER ? 0 : Form == KF_UPPER ? 1 : 2, g, c, ks, deriv);
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = atoms[2 * j], b = atoms[2 * j + 1];
    const Vec3f u = geom::sub(at(c, a), at(c, b));
    const float d = geom::norm(u);
    float dedf = 0.0f;
    if (!add_term<Form, false>(g, j, d, ks, s, deriv, fallback, sum, dedf)) continue;
    if (std::fabs(d) < geom::kTiny) continue;
    const Vec3f unit = geom::scaled(u, 1.0f / d);
    add_grad(c, a, dedf, unit);
    add_grad(c, b, dedf, geom::scaled(unit, -1.0f));
  }
  return sum;
}

// The terms j0 .. j0 + m - 1 of a group from a block of geometry: q their
// atoms (N per term), v the gradient vectors of those atoms per unit dE/df
// (3 N floats per term), value(j, f) the feature value of term j0 + j
// (false: the term goes to the dispatcher, as does one the form refuses).
// Adds the block's energies to sum, term by term, and its gradient.
template <int Form, size_t N, class Value>
void block_terms(const Group &g, const Coords &c, size_t j0, size_t m, const int32_t *q, const float *v, float ks,
                 float s, bool deriv, std::vector<int32_t> &fallback, double &sum, Value value) {
  for (size_t j = 0; j < m; ++j) {
    float f = 0.0f, dedf = 0.0f;
    if (!value(j, f)) [[unlikely]] {
      fallback.push_back(g.index[j0 + j]);
      continue;
    }
    if (!add_term<Form, true>(g, j0 + j, f, ks, s, deriv, fallback, sum, dedf)) continue;
    const int32_t *at = q + N * j;
    const float *o = v + 3 * N * j;
    for (size_t k = 0; k < N; ++k) add_scaled(c, at[k], dedf, o + 3 * k);
  }
}

// Angles: their geometry in blocks through the vectorised kernel, the
// angle and the form term by term.
template <int Form>
double run_angle_blocks(const Group &g, const Coords &c, float ks, float s, bool deriv,
                        std::vector<int32_t> &fallback) {
  constexpr size_t kBlock = 128;
  alignas(64) float cosine[kBlock], angle[kBlock], v[9 * kBlock];
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = std::min(kBlock, n - j0);
    const int32_t *q = atoms + 3 * j0;
    angle_geometry_block(q, c.x, c.y, c.z, m, cosine, v);
    acos_block(cosine, angle, m);
    block_terms<Form, 3>(g, c, j0, m, q, v, ks, s, deriv, fallback, sum, [&](size_t j, float &f) {
      f = angle[j];
      return true;
    });
  }
  return sum;
}

template <int Form>
double run_angle(const Group &g, const Coords &c, float ks, float s, bool deriv, std::vector<int32_t> &fallback) {
  if constexpr (Form != KF_COSINE) return run_angle_blocks<Form>(g, c, ks, s, deriv, fallback);
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = atoms[3 * j], b = atoms[3 * j + 1], d3 = atoms[3 * j + 2];
    const geom::AngleGeometry ag = geom::angle_geometry(at(c, a), at(c, b), at(c, d3));
    float dedf = 0.0f;
    if (!add_term<Form, true>(g, j, geom::arc_cosine(ag.cs), ks, s, deriv, fallback, sum, dedf)) continue;
    // The sine from the cosine: no trigonometric function of the angle.
    Vec3f g1, g2, g3;
    geom::angle_gradient(ag, ag.cs, geom::angle_sine(ag.cs), g1, g2, g3);
    add_grad(c, a, dedf, g1);
    add_grad(c, b, dedf, g2);
    add_grad(c, d3, dedf, g3);
  }
  return sum;
}

// A dihedral of four atoms with what its gradient needs; false when it is
// degenerate (the dispatcher then takes the restraint as it always did).
struct DihedralAt {
  geom::DihedralGeometry d;
  float cs;  // cosine of the dihedral
  float sy;  // its sine times |b2| |p| |w|
  // The dihedral's cosine and the sign of its sine from dot and cross
  // products; `sine` and `angle` give the sine and the dihedral itself.
  bool at(const Coords &c, const int32_t *q) {
    d = geom::dihedral_geometry(kvl::at(c, q[0]), kvl::at(c, q[1]), kvl::at(c, q[2]), kvl::at(c, q[3]));
    if (geom::dihedral_degenerate(d)) [[unlikely]]
      return false;
    cs = geom::dihedral_cosine(d);
    sy = geom::dihedral_sine_term(d);
    return true;
  }
  float sine() const { return sy / (d.lpq * std::sqrt(d.gg)); }
  float angle() const { return geom::dihedral_angle(cs, sy); }
  void add_gradient(const Coords &c, const int32_t *q, float dedf) const {
    Vec3f g[4];
    geom::dihedral_gradient(d, g);
    for (int k = 0; k < 4; ++k) add_grad(c, q[k], dedf, g[k]);
  }
};

// Adds the energies e[0, m) of a block of cosine terms to sum in entry
// order; a degenerate entry (ok false) goes to the dispatcher; add(j) adds
// entry j's gradient where it is wanted and not zero.
template <class Ok, class AddGradient>
inline void sum_cosine_block(const Group &g, size_t j0, size_t m, const Ok *ok, const float *e, const float *dedf,
                             bool deriv, std::vector<int32_t> &fallback, double &sum, AddGradient add) {
  for (size_t j = 0; j < m; ++j) {
    if (!ok[j]) [[unlikely]] {
      fallback.push_back(g.index[j0 + j]);
      continue;
    }
    sum += e[j];
    if (!deriv || dedf[j] == 0.0f) continue;
    add(j);
  }
}

// The cosine form of dihedrals in blocks through the vectorised kernel; the
// gradient added atom by atom in the order of add_gradient.
double run_dihedral_cosine(const Group &g, const Coords &c, float s, bool deriv, std::vector<int32_t> &fallback) {
  constexpr size_t kBlock = 128;
  alignas(64) float e[kBlock], dedf[kBlock], v[12 * kBlock];
  alignas(64) int32_t ok[kBlock];
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = std::min(kBlock, n - j0);
    const int32_t *q = atoms + 4 * j0;
    if (!dihedral_cosine_block(g.periodicity, q, g.params.data() + 2 * j0, g.phase.data() + 2 * j0, c.x, c.y, c.z, m, s,
                               e, dedf, v, ok))
      return -1.0;
    sum_cosine_block(g, j0, m, ok, e, dedf, deriv, fallback, sum, [&](size_t j) {
      const float *o = v + 12 * j;
      for (size_t k = 0; k < 4; ++k) add_scaled(c, q[4 * j + k], 1.0f, o + 3 * k);
    });
  }
  return sum;
}

// The other forms of dihedrals: their geometry in blocks through the
// vectorised kernel, the angle and the form term by term.
template <int Form>
double run_dihedral_blocks(const Group &g, const Coords &c, float ks, float s, bool deriv,
                           std::vector<int32_t> &fallback) {
  constexpr size_t kBlock = 128;
  alignas(64) float cosine[kBlock], angle[kBlock], v[12 * kBlock];
  alignas(64) int32_t negative[kBlock], ok[kBlock];
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = std::min(kBlock, n - j0);
    const int32_t *q = atoms + 4 * j0;
    dihedral_geometry_block(q, c.x, c.y, c.z, m, cosine, negative, v, ok);
    acos_block(cosine, angle, m);
    block_terms<Form, 4>(g, c, j0, m, q, v, ks, s, deriv, fallback, sum, [&](size_t j, float &f) {
      if (!ok[j]) [[unlikely]]
        return false;
      const float a = angle[j];
      f = negative[j] ? -a : a;
      return true;
    });
  }
  return sum;
}

// The cosine form of periodicities beyond the vectorised kernel's, in
// blocks: the dihedrals first, then the terms (each entry's recurrence
// independent of the others'), then sum and gradient in entry order.
double run_dihedral_cosine_long(const Group &g, const Coords &c, float s, bool deriv, std::vector<int32_t> &fallback) {
  constexpr size_t kBlock = 64;
  alignas(64) float px[4][kBlock], py[4][kBlock], pz[4][kBlock];
  alignas(64) float csf[kBlock], syf[kBlock], sinef[kBlock], ppf[kBlock], wwf[kBlock], ggf[kBlock], lpqf[kBlock];
  alignas(64) float b1x[kBlock], b1y[kBlock], b1z[kBlock], b2x[kBlock], b2y[kBlock], b2z[kBlock], b3x[kBlock],
      b3y[kBlock], b3z[kBlock], p_x[kBlock], p_y[kBlock], p_z[kBlock], w_x[kBlock], w_y[kBlock], w_z[kBlock];
  alignas(64) int32_t okf[kBlock];
  bool ok[kBlock];
  float e[kBlock], dedf[kBlock];
  alignas(64) double cphi[kBlock], sphi[kBlock], cn[kBlock], sn[kBlock];
  const int steps = g.periodicity < 0 ? -g.periodicity : g.periodicity;
  const bool negative = g.periodicity < 0;
  double sum = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = std::min(kBlock, n - j0);
    const int32_t *q = atoms + 4 * j0;
    // The dihedrals of the block as DihedralAt takes them, operation for
    // operation, over arrays of a fixed length so that the loop is
    // vectorised (the clamp of the cosine written as the comparisons fmax
    // and fmin make).
    for (size_t j = 0; j < kBlock; ++j) {
      const int32_t *t = q + 4 * (j < m ? j : 0);
      for (size_t k = 0; k < 4; ++k) px[k][j] = c.x[t[k]], py[k][j] = c.y[t[k]], pz[k][j] = c.z[t[k]];
    }
    for (size_t j = 0; j < kBlock; ++j) {
      const geom::DihedralGeometry d =
          geom::dihedral_geometry({px[0][j], py[0][j], pz[0][j]}, {px[1][j], py[1][j], pz[1][j]},
                                  {px[2][j], py[2][j], pz[2][j]}, {px[3][j], py[3][j], pz[3][j]});
      const float sy = geom::dihedral_sine_term(d);
      okf[j] = static_cast<int32_t>(!(d.lpq < geom::kShortDihedral)) & static_cast<int32_t>(!(d.gg < geom::kTiny));
      csf[j] = geom::dihedral_cosine(d), syf[j] = sy, sinef[j] = sy / (d.lpq * std::sqrt(d.gg));
      b1x[j] = d.b1.x, b1y[j] = d.b1.y, b1z[j] = d.b1.z, b2x[j] = d.b2.x, b2y[j] = d.b2.y, b2z[j] = d.b2.z;
      b3x[j] = d.b3.x, b3y[j] = d.b3.y, b3z[j] = d.b3.z, p_x[j] = d.p.x, p_y[j] = d.p.y, p_z[j] = d.p.z;
      w_x[j] = d.w.x, w_y[j] = d.w.y, w_z[j] = d.w.z, ppf[j] = d.pp, wwf[j] = d.ww, ggf[j] = d.gg, lpqf[j] = d.lpq;
    }
    for (size_t j = 0; j < kBlock; ++j) {
      ok[j] = j < m && okf[j];
      cn[j] = 1.0, sn[j] = 0.0;
      cphi[j] = ok[j] ? static_cast<double>(csf[j]) : 1.0;
      sphi[j] = ok[j] ? static_cast<double>(sinef[j]) : 0.0;
    }
    // cos and sin of n phi by the recurrence of cosine_argument, one step
    // for every entry of the whole block at a time (a fixed count: the
    // loop is vectorised).
    for (int k = 0; k < steps; ++k)
      for (size_t j = 0; j < kBlock; ++j) {
        const double t = cn[j] * cphi[j] - sn[j] * sphi[j];
        sn[j] = sn[j] * cphi[j] + cn[j] * sphi[j];
        cn[j] = t;
      }
    for (size_t j = 0; j < m; ++j) {
      if (!ok[j]) continue;
      const double cp = g.phase[2 * (j0 + j)], sp = g.phase[2 * (j0 + j) + 1];
      const double sj = negative ? -sn[j] : sn[j];
      const float cosarg = static_cast<float>(cn[j] * cp - sj * sp), sinarg = static_cast<float>(sj * cp + cn[j] * sp);
      e[j] = fm::cosine_energy(s, g.params[2 * (j0 + j) + 1], g.periodicity, cosarg, sinarg, dedf[j]);
    }
    sum_cosine_block(g, j0, m, ok, e, dedf, deriv, fallback, sum, [&](size_t j) {
      DihedralAt dh;
      dh.d.b1 = {b1x[j], b1y[j], b1z[j]}, dh.d.b2 = {b2x[j], b2y[j], b2z[j]}, dh.d.b3 = {b3x[j], b3y[j], b3z[j]};
      dh.d.p = {p_x[j], p_y[j], p_z[j]}, dh.d.w = {w_x[j], w_y[j], w_z[j]};
      dh.d.pp = ppf[j], dh.d.ww = wwf[j], dh.d.gg = ggf[j], dh.d.lpq = lpqf[j], dh.cs = csf[j], dh.sy = syf[j];
      dh.add_gradient(c, q + 4 * j, dedf[j]);
    });
  }
  return sum;
}

template <int Form>
double run_dihedral(const Group &g, const Coords &c, float ks, float s, bool deriv, std::vector<int32_t> &fallback) {
  if constexpr (Form == KF_COSINE) {
    if (g.periodicity >= -kMaxCosinePeriod && g.periodicity <= kMaxCosinePeriod)
      return run_dihedral_cosine(g, c, s, deriv, fallback);
    return run_dihedral_cosine_long(g, c, s, deriv, fallback);
  } else {
    return run_dihedral_blocks<Form>(g, c, ks, s, deriv, fallback);
  }
}

// Multi-binormal of two dihedrals (eight atoms). The sines and cosines of
// the deviations come from those of the dihedrals and of the means, so
// that a component costs one exponential.
double run_binormal(const Group &g, const Coords &c, float ks, bool deriv, std::vector<int32_t> &fallback) {
  double sum_e = 0.0;
  const int32_t *atoms = g.atoms.data();
  const size_t n = g.size();
  DihedralAt first, second;
  const double kks = ks;
  for (size_t j = 0; j < n; ++j) {
    const int32_t *q = atoms + 8 * j;
    if (!first.at(c, q) || !second.at(c, q + 4)) [[unlikely]] {
      fallback.push_back(g.index[j]);
      continue;
    }
    // Sine and cosine of each dihedral straight from its products.
    double cf1 = first.cs, sf1 = first.sine(), cf2 = second.cs, sf2 = second.sine();
    const double r1 = std::sqrt(cf1 * cf1 + sf1 * sf1), r2 = std::sqrt(cf2 * cf2 + sf2 * sf2);
    cf1 /= r1, sf1 /= r1, cf2 /= r2, sf2 /= r2;
    double sum = 0.0, g1 = 0.0, g2 = 0.0;
    for (int32_t k = g.first[j]; k < g.first[j + 1]; ++k) {
      const Binormal &b = g.binormals[static_cast<size_t>(k)];
      const double s1 = sf1 * b.cm1 - cf1 * b.sm1, c1 = cf1 * b.cm1 + sf1 * b.sm1;
      const double s2 = sf2 * b.cm2 - cf2 * b.sm2, c2 = cf2 * b.cm2 + sf2 * b.sm2;
      sum += fm::binormal_density(b.terms, s1, c1, s2, c2, g1, g2);
    }
    sum_e += fm::neg_log_energy(sum, kks);
    if (!deriv) continue;
    const float d1 = fm::neg_log_derivative(g1, sum, kks), d2 = fm::neg_log_derivative(g2, sum, kks);
    if (d1 != 0.0f || d2 != 0.0f) {
      first.add_gradient(c, q, d1);
      second.add_gradient(c, q + 4, d2);
    }
  }
  return sum_e;
}

template <int Form>
double run_group(const Group &g, const Coords &c, float ks, float s, bool deriv, std::vector<int32_t> &fallback) {
  switch (g.geo) {
    case GEO_DISTANCE: return run_distance<Form>(g, c, ks, s, deriv, fallback);
    case GEO_ANGLE: return run_angle<Form>(g, c, ks, s, deriv, fallback);
    default: return run_dihedral<Form>(g, c, ks, s, deriv, fallback);
  }
}

// One group's energy; gradient added with deriv. Entries the loop cannot
// take as they are (a degenerate dihedral) go to `fallback`.
double run(const Group &g, const Coords &c, float s, bool deriv, std::vector<int32_t> &fallback) {
  const float ks = static_cast<float>(static_cast<double>(kK) * s);
  if (g.geo == GEO_PHI_PSI) return run_binormal(g, c, ks, deriv, fallback);
  switch (g.form) {
    case KF_LOWER: return run_group<KF_LOWER>(g, c, ks, s, deriv, fallback);
    case KF_UPPER: return run_group<KF_UPPER>(g, c, ks, s, deriv, fallback);
    case KF_GAUSSIAN: return run_group<KF_GAUSSIAN>(g, c, ks, s, deriv, fallback);
    case KF_MULTI: return run_group<KF_MULTI>(g, c, ks, s, deriv, fallback);
    case KF_COSINE: return run_group<KF_COSINE>(g, c, ks, s, deriv, fallback);
    default: return run_group<KF_SPLINE>(g, c, ks, s, deriv, fallback);
  }
}

Plan *find_plan(const restraints &r) {
  for (Plan &p : plans())
    if (p.owner == &r) return &p;
  return nullptr;
}

// Restraints one by one through the dispatcher; the status of the first
// that fails (its message written).
float by_dispatcher(std::span<const int32_t> list, bool deriv, bool per_type_wanted, std::span<float> per_type,
                    const EvalInputs &in, const RestraintStores &stores, int &status) {
  const restraints &r = in.mdl->restraints;
  const FormContext ctx = form_context(in);
  const int nphys = static_cast<int>(in.schedule_scale.size());
  float total = 0.0f;
  for (size_t k = 0; k < list.size(); ++k) {
    const int i = list[k];
    RestraintData rd;
    if (i < 1 || i > r.ncsr || !stores.get(r, i, rd)) {
      wrtmsg(565, "featpdf_static", {.I = {r.ncsr, r.npicked, static_cast<int>(k + 1), i}});
      status = 1;
      return total;
    }
    const int group = rd.header[3];
    if (group < 1 || group > nphys) {
      report_errorf("featpdf_static", IndexError, "Restraint %d has physical type %d outside 1..%d", i, group, nphys);
      status = 1;
      return total;
    }
    const float e = form_energy(deriv, in.schedule_scale[static_cast<size_t>(group - 1)], rd, ctx, status);
    if (status != 0) return total;
    if (per_type_wanted) add_per_type(per_type, group, e);
    total += e;
  }
  return total;
}

// The stores of the picked restraints, opened; false when there is nothing
// to evaluate (status 0) or the stores are short (status 1, reported).
bool open_picked(const EvalInputs &in, RestraintStores &stores, int &status) {
  status = 0;
  const restraints &r = in.mdl->restraints;
  if (r.npicked <= 0) return false;
  if (!stores.open(r) || r.indcsr.ubound() < r.npicked) {
    report_error("featpdf_static", IndexError, "Restraint stores are smaller than their counts");
    status = 1;
    return false;
  }
  return true;
}

}  // namespace

void restraint_groups_recheck() { ++series_count(); }

void restraint_group_counts(const restraints &r, int64_t counts[2]) {
  counts[0] = counts[1] = 0;
  const Plan *p = find_plan(r);
  if (!p) return;
  for (const Group &g : p->groups) counts[0] += static_cast<int64_t>(g.size());
  counts[1] = static_cast<int64_t>(p->generic.size());
}

float static_energy_by_restraint(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                                 int &status) {
  RestraintStores stores{};
  if (!open_picked(in, stores, status)) return 0.0f;
  const restraints &r = in.mdl->restraints;
  const std::span<const int32_t> picked(r.indcsr.data(), static_cast<size_t>(r.npicked));
  return by_dispatcher(picked, deriv, per_type_wanted, per_type, in, stores, status);
}

float grouped_static_energy(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                            int &status) {
  RestraintStores stores{};
  if (!open_picked(in, stores, status)) return 0.0f;
  const restraints &r = in.mdl->restraints;
  const size_t natm = in.xyz.size();
  // Gradient arrays shorter than the coordinates: the dispatcher reports it.
  if (deriv && (in.grad.x.size() < natm || in.grad.y.size() < natm || in.grad.z.size() < natm))
    return static_energy_by_restraint(deriv, per_type_wanted, per_type, in, status);

  // The picked list may be written in place between evaluations: the
  // groups hold when it is entry for entry the one they were made from.
  const Signature sig = signature_of(r, in);
  const std::span<const int32_t> picked = picked_list(r);
  Plan *plan = find_plan(r);
  // At the start of a series the stores may have been written in place
  // too: the groups hold when the stores are word for word the ones they
  // were made from. The words kept hold on when only the picked list
  // changed (a new list over the same stores).
  const bool words_hold = plan && plan->sig.stores_part() == sig.stores_part() &&
                          (plan->series == series_count() || plan->words.same(r, stores));
  if (!plan || !(plan->sig == sig) ||
      !std::equal(picked.begin(), picked.end(), plan->picked.begin(), plan->picked.end()) || !words_hold) {
    if (!plan) {
      std::vector<Plan> &table = plans();
      if (table.size() >= 8) table.erase(table.begin());
      table.emplace_back();
      plan = &table.back();
      plan->owner = &r;
    }
    build_plan(*plan, r, stores, in);
    plan->sig = sig;
    plan->picked.assign(picked.begin(), picked.end());
    if (!words_hold) plan->words.keep(r, stores);
  }
  plan->series = series_count();

  const Coords c{in.xyz.x.data(),
                 in.xyz.y.data(),
                 in.xyz.z.data(),
                 deriv ? in.grad.x.data() : nullptr,
                 deriv ? in.grad.y.data() : nullptr,
                 deriv ? in.grad.z.data() : nullptr,
                 natm};
  std::vector<int32_t> fallback;
  double total = 0.0;
  {
    PackedAtoms packed(c, deriv);
    for (const Group &g : plan->groups) {
      const float s = in.schedule_scale[static_cast<size_t>(g.type - 1)];
      if (g.size() == 0) continue;
      const bool on_packed = takes_packed(g, natm), gradient_packed = deriv && takes_packed_gradient(g);
      if (!on_packed && !gradient_packed) packed.put_back();
      Coords cg = c;
      if (gradient_packed) cg.packed = packed.gradient();
      const double e = on_packed ? run_distance_packed(g, packed, s) : run(g, cg, s, deriv, fallback);
      if (per_type_wanted) add_per_type(per_type, g.type, static_cast<float>(e));
      total += e;
    }
  }
  float rest = by_dispatcher(plan->generic, deriv, per_type_wanted, per_type, in, stores, status);
  if (status == 0 && !fallback.empty())
    rest += by_dispatcher(fallback, deriv, per_type_wanted, per_type, in, stores, status);
  return static_cast<float>(total + rest);
}

}  // namespace kvl
