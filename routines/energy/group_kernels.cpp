#include "energy/group_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "restraint_forms/arc_cosine.h"
#include "restraint_forms/feature_geometry.h"
#include "restraint_forms/form_math.h"
#include "runtime/cpu_features.h"

namespace kvl {

namespace {

using geom::kTiny;

// Atom a of coordinates held as three arrays.
[[gnu::always_inline]] inline geom::Vec3f point(const float *x, const float *y, const float *z, int32_t a) {
  return {x[a], y[a], z[a]};
}

// One harmonic distance term from u = r(a) - r(b): its energy and the
// gradient vector of the first atom (params: mean, 1/sd).
template <int Form>
[[gnu::always_inline]] inline void harmonic_term(float ux, float uy, float uz, const float *params, float ks, float &e,
                                                 float &gx, float &gy, float &gz) {
  const float d = geom::norm({ux, uy, uz});
  const float delta = d - params[0], inv_sd = params[1];
  bool on = true;
  if constexpr (Form == 0) on = delta < 0.0f;
  if constexpr (Form == 1) on = delta > 0.0f;
  float dh = 0.0f;
  const float eh = form_math::harmonic(delta * inv_sd, inv_sd, ks, dh);
  const float dedf = on ? dh : 0.0f;
  e = on ? eh : 0.0f;
  const float r = 1.0f / (d >= kTiny ? d : 1.0f);
  const float inv = d >= kTiny ? r : 0.0f;
  gx = dedf * (ux * inv);
  gy = dedf * (uy * inv);
  gz = dedf * (uz * inv);
}

template <int Form>
[[gnu::always_inline]] inline void distance_harmonic(const int32_t *__restrict atoms, const float *__restrict params,
                                                     const float *__restrict x, const float *__restrict y,
                                                     const float *__restrict z, size_t n, float ks, float *__restrict e,
                                                     float *__restrict gx, float *__restrict gy, float *__restrict gz) {
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = atoms[2 * j], b = atoms[2 * j + 1];
    harmonic_term<Form>(x[a] - x[b], y[a] - y[b], z[a] - z[b], params + 2 * j, ks, e[j], gx[j], gy[j], gz[j]);
  }
}

using v4f = float __attribute__((vector_size(16)));
using v8f = float __attribute__((vector_size(32)));

// Eight vectors (x, y, z, w) of eight terms, lane k term k, into one
// vector of x, one of y and one of z: rows of terms (0, 4), (1, 5), (2, 6),
// (3, 7), then x, y, z across.
[[gnu::always_inline]] inline void to_axes(const v4f *u, v8f &ux, v8f &uy, v8f &uz) {
  const v8f r0 = __builtin_shufflevector(u[0], u[4], 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f r1 = __builtin_shufflevector(u[1], u[5], 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f r2 = __builtin_shufflevector(u[2], u[6], 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f r3 = __builtin_shufflevector(u[3], u[7], 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
  const v8f t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
  const v8f t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
  const v8f t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
  ux = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  uy = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  uz = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
}

// Term j of the harmonic distance forms over packed coordinates, one term
// at a time: the operations of distance_harmonic.
template <int Form>
[[gnu::always_inline]] inline void distance_harmonic_1(const int32_t *q, const float *params, const float *xyzw,
                                                       float ks, float *e, float *g) {
  const float *pa = xyzw + 4 * static_cast<size_t>(q[0]), *pb = xyzw + 4 * static_cast<size_t>(q[1]);
  harmonic_term<Form>(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2], params, ks, *e, g[0], g[1], g[2]);
  g[3] = 0.0f;
}

// Eight terms at once, lane k term k, with the same operations in the same
// order as distance_harmonic_1: one four-float load per atom, u = r(a) -
// r(b) as four floats per term, turned into a vector of u.x, one of u.y
// and one of u.z; the gradient vectors turned back the same way.
template <int Form>
[[gnu::always_inline]] inline void distance_harmonic_8(const int32_t *q, const float *params, const float *xyzw,
                                                       float ks, v8f &ev_out, v4f *g) {
  v4f u[8];
  for (int k = 0; k < 8; ++k) {
    v4f pa, pb;
    __builtin_memcpy(&pa, xyzw + 4 * static_cast<size_t>(q[2 * k]), sizeof pa);
    __builtin_memcpy(&pb, xyzw + 4 * static_cast<size_t>(q[2 * k + 1]), sizeof pb);
    u[k] = pa - pb;
  }
  v8f ux, uy, uz;
  to_axes(u, ux, uy, uz);
  // (mean, 1/sd) of terms 0-3 and 4-7 into lanes 0-3 and 4-7
  v8f p0, p1;
  __builtin_memcpy(&p0, params, sizeof p0);
  __builtin_memcpy(&p1, params + 8, sizeof p1);
  const v8f mean = __builtin_shufflevector(p0, p1, 0, 2, 4, 6, 8, 10, 12, 14);
  const v8f inv_sd = __builtin_shufflevector(p0, p1, 1, 3, 5, 7, 9, 11, 13, 15);

  const v8f uu = ux * ux + uy * uy + uz * uz;
  v8f d;
  for (int k = 0; k < 8; ++k) d[k] = __builtin_sqrtf(uu[k]);
  const v8f delta = d - mean;
  const v8f zq = delta * inv_sd;
  const v8f dh = ks * zq * inv_sd;  // form_math::harmonic
  const v8f eh = 0.5f * zq * zq * ks;
  const v8f zero = {};
  v8f dedf = dh, ev = eh;
  if constexpr (Form == 0) dedf = delta < 0.0f ? dh : zero, ev = delta < 0.0f ? eh : zero;
  if constexpr (Form == 1) dedf = delta > 0.0f ? dh : zero, ev = delta > 0.0f ? eh : zero;
  ev_out = ev;
  const v8f one = zero + 1.0f;
  const v8f r = 1.0f / (d >= kTiny ? d : one);
  const v8f inv = d >= kTiny ? r : zero;
  const v8f gx = dedf * (ux * inv), gy = dedf * (uy * inv), gz = dedf * (uz * inv);
  // back to (x, y, z, 0) per term
  const v8f s0 = __builtin_shufflevector(gx, gy, 0, 8, 1, 9, 4, 12, 5, 13);
  const v8f s1 = __builtin_shufflevector(gx, gy, 2, 10, 3, 11, 6, 14, 7, 15);
  const v8f s2 = __builtin_shufflevector(gz, zero, 0, 8, 1, 9, 4, 12, 5, 13);
  const v8f s3 = __builtin_shufflevector(gz, zero, 2, 10, 3, 11, 6, 14, 7, 15);
  const v8f o[4] = {__builtin_shufflevector(s0, s2, 0, 1, 8, 9, 4, 5, 12, 13),
                    __builtin_shufflevector(s0, s2, 2, 3, 10, 11, 6, 7, 14, 15),
                    __builtin_shufflevector(s1, s3, 0, 1, 8, 9, 4, 5, 12, 13),
                    __builtin_shufflevector(s1, s3, 2, 3, 10, 11, 6, 7, 14, 15)};
  for (int k = 0; k < 4; ++k) {
    g[k] = __builtin_shufflevector(o[k], o[k], 0, 1, 2, 3);
    g[k + 4] = __builtin_shufflevector(o[k], o[k], 4, 5, 6, 7);
  }
}

// The energies summed and the gradient added as distance_harmonic_packed
// describes.
class RunAdder {
 public:
  RunAdder(float *grad, int32_t first) : grad_(grad), cur_(first) {}
  void add(int32_t a, int32_t b, v4f v) {
    if (a != cur_) {
      flush();
      cur_ = a, acc_ = v4f{0.0f, 0.0f, 0.0f, 0.0f};
    }
    acc_ += v;
    v4f gb;
    __builtin_memcpy(&gb, grad_ + 4 * static_cast<size_t>(b), sizeof gb);
    gb -= v;
    __builtin_memcpy(grad_ + 4 * static_cast<size_t>(b), &gb, sizeof gb);
  }
  void flush() {
    v4f ga;
    __builtin_memcpy(&ga, grad_ + 4 * static_cast<size_t>(cur_), sizeof ga);
    ga += acc_;
    __builtin_memcpy(grad_ + 4 * static_cast<size_t>(cur_), &ga, sizeof ga);
  }

 private:
  float *grad_;
  int32_t cur_;
  v4f acc_ = {0.0f, 0.0f, 0.0f, 0.0f};
};

template <int Form>
[[gnu::always_inline]] inline double distance_harmonic_packed_form(const int32_t *atoms, const float *params,
                                                                   const float *xyzw, size_t n, float ks, double sum,
                                                                   float *grad) {
  if (n == 0) return sum;
  RunAdder adder(grad, atoms[0]);
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    v8f e;
    v4f v[8];
    distance_harmonic_8<Form>(atoms + 2 * j, params + 2 * j, xyzw, ks, e, v);
    for (int k = 0; k < 8; ++k) {
      sum += e[k];
      if (grad) adder.add(atoms[2 * (j + k)], atoms[2 * (j + k) + 1], v[k]);
    }
  }
  for (; j < n; ++j) {
    float e;
    v4f v;
    distance_harmonic_1<Form>(atoms + 2 * j, params + 2 * j, xyzw, ks, &e, reinterpret_cast<float *>(&v));
    sum += e;
    if (grad) adder.add(atoms[2 * j], atoms[2 * j + 1], v);
  }
  if (grad) adder.flush();
  return sum;
}

using v4d = double __attribute__((vector_size(32)));
using v8i = int32_t __attribute__((vector_size(32)));

// Eight pairs at once with the operations of sphere_pair, lane k pair k;
// the energies and gradient vectors are then added lane by lane in order.
[[gnu::always_inline]] inline void sphere_pairs_8(const int32_t *q, size_t stride, const float *xyzr, double inv_sd,
                                                  double ks, double &sum, float *gx, float *gy, float *gz) {
  v4f u[8];
  v8f lim;  // the sums of the radii
  size_t ia[8], ib[8];
  for (int k = 0; k < 8; ++k) {
    ia[k] = static_cast<size_t>(q[stride * k] - 1), ib[k] = static_cast<size_t>(q[stride * k + 1] - 1);
    v4f pa, pb;
    __builtin_memcpy(&pa, xyzr + 4 * ia[k], sizeof pa);
    __builtin_memcpy(&pb, xyzr + 4 * ib[k], sizeof pb);
    u[k] = pa - pb;
    lim[k] = pa[3] + pb[3];
  }
  v8f ux, uy, uz;
  to_axes(u, ux, uy, uz);
  const v8f d2 = ux * ux + uy * uy + uz * uz;
  const v8i near = d2 <= lim * lim * 1.00001f;
  unsigned any = 0;
  for (int k = 0; k < 8; ++k) any |= static_cast<unsigned>(near[k]) & 1u;
  if (any == 0) return;
  v8f d;
  for (int k = 0; k < 8; ++k) d[k] = __builtin_sqrtf(d2[k]);
  const v8f delta = d - lim;
  const v8i touch = near & (delta < 0.0f);
  const v4d q_lo = __builtin_convertvector(__builtin_shufflevector(delta, delta, 0, 1, 2, 3), v4d) * inv_sd;
  const v4d q_hi = __builtin_convertvector(__builtin_shufflevector(delta, delta, 4, 5, 6, 7), v4d) * inv_sd;
  const v4f e_lo = __builtin_convertvector(0.5 * q_lo * q_lo * ks, v4f);
  const v4f e_hi = __builtin_convertvector(0.5 * q_hi * q_hi * ks, v4f);
  const v4f g_lo = __builtin_convertvector(ks * q_lo * inv_sd, v4f);
  const v4f g_hi = __builtin_convertvector(ks * q_hi * inv_sd, v4f);
  const v8f e = __builtin_shufflevector(e_lo, e_hi, 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f g = __builtin_shufflevector(g_lo, g_hi, 0, 1, 2, 3, 4, 5, 6, 7);
  const v8f zero = {}, one = zero + 1.0f;
  // d is a square root: |d| >= kTiny is d >= kTiny
  const v8i pull = touch & (d >= kTiny) & (g != 0.0f);
  const v8f inv = 1.0f / (pull ? d : one);
  const v8f gxv = g * (ux * inv), gyv = g * (uy * inv), gzv = g * (uz * inv);
  // the touching lanes in order, one bit each (which lanes touch is
  // unpredictable: no branch per lane)
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) bits |= (static_cast<unsigned>(touch[k]) & 1u) << k;
  for (; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    sum += e[k];
    if (!gx || !pull[k]) continue;
    gx[ia[k]] += gxv[k], gy[ia[k]] += gyv[k], gz[ia[k]] += gzv[k];
    gx[ib[k]] -= gxv[k], gy[ib[k]] -= gyv[k], gz[ib[k]] -= gzv[k];
  }
}

}  // namespace

// Not under ThreadSanitizer: the clones' resolver runs while the program is
// relocated, before the sanitizer's runtime is, and its instrumentation
// would call into that runtime.
#if defined(__x86_64__) && defined(__gnu_linux__) && !defined(__SANITIZE_THREAD__)
#define KVL_SIMD_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define KVL_SIMD_CLONES
#endif

KVL_SIMD_CLONES double distance_harmonic_packed(int form, const int32_t *atoms, const float *params, const float *xyzw,
                                                size_t n, float ks, double sum, float *grad) {
  switch (form) {
    case 0: return distance_harmonic_packed_form<0>(atoms, params, xyzw, n, ks, sum, grad);
    case 1: return distance_harmonic_packed_form<1>(atoms, params, xyzw, n, ks, sum, grad);
    default: return distance_harmonic_packed_form<2>(atoms, params, xyzw, n, ks, sum, grad);
  }
}

KVL_SIMD_CLONES void pack_xyzw(const float *__restrict x, const float *__restrict y, const float *__restrict z,
                               size_t n, float *__restrict out) {
  for (size_t i = 0; i < n; ++i) {
    out[4 * i] = x[i];
    out[4 * i + 1] = y[i];
    out[4 * i + 2] = z[i];
    out[4 * i + 3] = 0.0f;
  }
}

KVL_SIMD_CLONES void unpack_xyzw(const float *__restrict in, size_t n, float *__restrict x, float *__restrict y,
                                 float *__restrict z) {
  for (size_t i = 0; i < n; ++i) {
    x[i] = in[4 * i];
    y[i] = in[4 * i + 1];
    z[i] = in[4 * i + 2];
  }
}

KVL_SIMD_CLONES void distance_harmonic_block(int form, const int32_t *atoms, const float *params, const float *x,
                                             const float *y, const float *z, size_t n, float ks, float *e, float *gx,
                                             float *gy, float *gz) {
  switch (form) {
    case 0: distance_harmonic<0>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
    case 1: distance_harmonic<1>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
    default: distance_harmonic<2>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
  }
}

// Dihedral j of the block, and its flag of a degenerate dihedral; the
// lengths of a degenerate one are set to 1 so that the rest of the loop
// divides by nonzero numbers.
#define KVL_DIHEDRAL_HEAD                                                                                              \
  const int32_t *t = atoms + 4 * j;                                                                                    \
  geom::DihedralGeometry dg =                                                                                          \
      geom::dihedral_geometry(point(x, y, z, t[0]), point(x, y, z, t[1]), point(x, y, z, t[2]), point(x, y, z, t[3])); \
  const bool good = !geom::dihedral_degenerate(dg);                                                                    \
  ok[j] = good ? 1 : 0;                                                                                                \
  dg.lpq = good ? dg.lpq : 1.0f, dg.gg = good ? dg.gg : 1.0f;                                                          \
  const float cs = geom::dihedral_cosine(dg), sy = geom::dihedral_sine_term(dg);

// The cosine form of a block of dihedrals with the operations of the
// scalar loop in their order (the cosine of n phi by the angle-addition
// recurrence in double). Written once for both instruction sets: the loop
// vectorises only inside a function built for the wider one.
#define KVL_DIHEDRAL_COSINE_LOOP(STEPS)                                                                 \
  for (size_t j = 0; j < n; ++j) {                                                                      \
    KVL_DIHEDRAL_HEAD                                                                                   \
    float cosarg, sinarg, dedf;                                                                         \
    form_math::cosine_argument(cs, sy / (dg.lpq * std::sqrt(dg.gg)), (STEPS), period < 0, phase[2 * j], \
                               phase[2 * j + 1], cosarg, sinarg);                                       \
    e[j] = form_math::cosine_energy(s, params[2 * j + 1], period, cosarg, sinarg, dedf);                \
    dedf_out[j] = dedf;                                                                                 \
    geom::Vec3f dv[4];                                                                                  \
    geom::dihedral_gradient(dg, dv);                                                                    \
    float *o = g + 12 * j;                                                                              \
    for (int k = 0; k < 4; ++k)                                                                         \
      o[3 * k] = dedf * dv[k].x, o[3 * k + 1] = dedf * dv[k].y, o[3 * k + 2] = dedf * dv[k].z;          \
  }

// The loop for every number of recurrence steps (a constant count keeps
// the loop free of branches).
#define KVL_DIHEDRAL_COSINE_LOOPS               \
  switch (period < 0 ? -period : period) {      \
    case 0: KVL_DIHEDRAL_COSINE_LOOP(0) break;  \
    case 1: KVL_DIHEDRAL_COSINE_LOOP(1) break;  \
    case 2: KVL_DIHEDRAL_COSINE_LOOP(2) break;  \
    case 3: KVL_DIHEDRAL_COSINE_LOOP(3) break;  \
    case 4: KVL_DIHEDRAL_COSINE_LOOP(4) break;  \
    case 5: KVL_DIHEDRAL_COSINE_LOOP(5) break;  \
    default: KVL_DIHEDRAL_COSINE_LOOP(6) break; \
  }

#define KVL_DIHEDRAL_COSINE_ARGS                                                                               \
  int period, const int32_t *__restrict atoms, const float *__restrict params, const double *__restrict phase, \
      const float *__restrict x, const float *__restrict y, const float *__restrict z, size_t n, float s,      \
      float *__restrict e, float *__restrict dedf_out, float *__restrict g, int32_t *__restrict ok

// A block of dihedrals as the forms other than the cosine read them: the
// cosine and (the sign of) the sine, and the gradient vectors of the four
// atoms per unit dE/dphi, each with the operations of the scalar loop.
#define KVL_DIHEDRAL_GEOMETRY_LOOP                                                                  \
  for (size_t j = 0; j < n; ++j) {                                                                  \
    KVL_DIHEDRAL_HEAD                                                                               \
    cosine[j] = cs;                                                                                 \
    negative[j] = sy < 0.0f ? 1 : 0;                                                                \
    geom::Vec3f dv[4];                                                                              \
    geom::dihedral_gradient(dg, dv);                                                                \
    float *o = g + 12 * j;                                                                          \
    for (int k = 0; k < 4; ++k) o[3 * k] = dv[k].x, o[3 * k + 1] = dv[k].y, o[3 * k + 2] = dv[k].z; \
  }

#define KVL_DIHEDRAL_GEOMETRY_ARGS                                                                                  \
  const int32_t *__restrict atoms, const float *__restrict x, const float *__restrict y, const float *__restrict z, \
      size_t n, float *__restrict cosine, int32_t *__restrict negative, float *__restrict g, int32_t *__restrict ok

// A block of angles: the cosine as the scalar loop clamps it and the
// gradient vectors of the three atoms per unit dE/dtheta.
#define KVL_ANGLE_GEOMETRY_LOOP                                                                     \
  for (size_t j = 0; j < n; ++j) {                                                                  \
    const int32_t *t = atoms + 3 * j;                                                               \
    const geom::AngleGeometry ag =                                                                  \
        geom::angle_geometry(point(x, y, z, t[0]), point(x, y, z, t[1]), point(x, y, z, t[2]));     \
    cosine[j] = ag.cs;                                                                              \
    geom::Vec3f av[3];                                                                              \
    geom::angle_gradient(ag, ag.cs, geom::angle_sine(ag.cs), av[0], av[1], av[2]);                  \
    float *o = g + 9 * j;                                                                           \
    for (int k = 0; k < 3; ++k) o[3 * k] = av[k].x, o[3 * k + 1] = av[k].y, o[3 * k + 2] = av[k].z; \
  }

#define KVL_ANGLE_GEOMETRY_ARGS                                                                                     \
  const int32_t *__restrict atoms, const float *__restrict x, const float *__restrict y, const float *__restrict z, \
      size_t n, float *__restrict cosine, float *__restrict g

#define KVL_ACOS_LOOP \
  for (size_t j = 0; j < n; ++j) out[j] = geom::arc_cosine_lane(in[j]);

namespace {

void acos_base(const float *__restrict in, float *__restrict out, size_t n) { KVL_ACOS_LOOP }

void angle_geometry_base(KVL_ANGLE_GEOMETRY_ARGS) { KVL_ANGLE_GEOMETRY_LOOP }

void dihedral_geometry_base(KVL_DIHEDRAL_GEOMETRY_ARGS) { KVL_DIHEDRAL_GEOMETRY_LOOP }

void dihedral_cosine_base(KVL_DIHEDRAL_COSINE_ARGS) { KVL_DIHEDRAL_COSINE_LOOPS }

#if defined(__x86_64__) && defined(__gnu_linux__)
[[gnu::target("avx2")]] void dihedral_cosine_avx2(KVL_DIHEDRAL_COSINE_ARGS) { KVL_DIHEDRAL_COSINE_LOOPS }

[[gnu::target("avx2")]] void dihedral_geometry_avx2(KVL_DIHEDRAL_GEOMETRY_ARGS) { KVL_DIHEDRAL_GEOMETRY_LOOP }

[[gnu::target("avx2")]] void angle_geometry_avx2(KVL_ANGLE_GEOMETRY_ARGS) { KVL_ANGLE_GEOMETRY_LOOP }

[[gnu::target("avx2")]] void acos_avx2(const float *__restrict in, float *__restrict out, size_t n) { KVL_ACOS_LOOP }

#endif

}  // namespace

void acos_block(const float *in, float *out, size_t n) {
  if (!acos_block_build(true, in, out, n)) acos_base(in, out, n);
}

bool acos_block_build(bool wide, const float *in, float *out, size_t n) {
  if (!wide) {
    acos_base(in, out, n);
    return true;
  }
#if defined(__x86_64__) && defined(__gnu_linux__)
  if (cpu_has_avx2()) {
    acos_avx2(in, out, n);
    return true;
  }
#endif
  return false;
}

bool dihedral_cosine_block(int period, const int32_t *atoms, const float *params, const double *phase, const float *x,
                           const float *y, const float *z, size_t n, float s, float *e, float *dedf, float *g,
                           int32_t *ok) {
  if (period < -kMaxCosinePeriod || period > kMaxCosinePeriod) return false;
#if defined(__x86_64__) && defined(__gnu_linux__)
  if (cpu_has_avx2()) {
    dihedral_cosine_avx2(period, atoms, params, phase, x, y, z, n, s, e, dedf, g, ok);
    return true;
  }
#endif
  dihedral_cosine_base(period, atoms, params, phase, x, y, z, n, s, e, dedf, g, ok);
  return true;
}

void dihedral_geometry_block(const int32_t *atoms, const float *x, const float *y, const float *z, size_t n,
                             float *cosine, int32_t *negative, float *g, int32_t *ok) {
#if defined(__x86_64__) && defined(__gnu_linux__)
  if (cpu_has_avx2()) return dihedral_geometry_avx2(atoms, x, y, z, n, cosine, negative, g, ok);
#endif
  dihedral_geometry_base(atoms, x, y, z, n, cosine, negative, g, ok);
}

void angle_geometry_block(const int32_t *atoms, const float *x, const float *y, const float *z, size_t n, float *cosine,
                          float *g) {
#if defined(__x86_64__) && defined(__gnu_linux__)
  if (cpu_has_avx2()) return angle_geometry_avx2(atoms, x, y, z, n, cosine, g);
#endif
  angle_geometry_base(atoms, x, y, z, n, cosine, g);
}

// True when both atoms of every pair lie in 1..n (a - 1 below n as an
// unsigned number); the contiguous list is read in fixed blocks, which the
// compiler turns into vector compares.
KVL_SIMD_CLONES bool atoms_within(const int32_t *pairs, size_t stride, size_t npairs, size_t n) {
  const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(n, INT32_MAX));
  auto outside = [limit](int32_t a) { return static_cast<uint32_t>(a) - 1u >= limit ? 1u : 0u; };
  uint32_t bad = 0;
  if (stride == 2) {
    constexpr size_t kBlock = 64;
    const size_t m = 2 * npairs;
    size_t k = 0;
    for (; k + kBlock <= m; k += kBlock) {
      uint32_t b = 0;
      for (size_t t = 0; t < kBlock; ++t) b |= outside(pairs[k + t]);
      bad |= b;
    }
    for (; k < m; ++k) bad |= outside(pairs[k]);
  } else {
    for (size_t k = 0; k < npairs; ++k) bad |= outside(pairs[stride * k]) | outside(pairs[stride * k + 1]);
  }
  return bad == 0;
}

KVL_SIMD_CLONES double sphere_pairs_packed(const int32_t *pairs, size_t stride, size_t npairs, const float *xyzr,
                                           double inv_sd, double ks, double sum, float *gx, float *gy, float *gz) {
  size_t k = 0;
  for (; k + 8 <= npairs; k += 8) sphere_pairs_8(pairs + stride * k, stride, xyzr, inv_sd, ks, sum, gx, gy, gz);
  for (; k < npairs; ++k) {
    const size_t i = static_cast<size_t>(pairs[stride * k] - 1), j = static_cast<size_t>(pairs[stride * k + 1] - 1);
    const float *pa = xyzr + 4 * i, *pb = xyzr + 4 * j;
    const float dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
    float d = -1.0f;
    sphere_pair(pa[3] + pb[3], dx, dy, dz, dx * dx + dy * dy + dz * dz, inv_sd, ks, gx, gy, gz, i, j, sum, d);
  }
  return sum;
}

}  // namespace kvl
