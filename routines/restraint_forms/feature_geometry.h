// The geometry of the distance, angle and dihedral features: one small
// vector type and the vectors, cosines and gradient vectors that the
// feature derivatives, the grouped restraint loops and their vectorised
// kernels all compute. Each function is a fixed sequence of single
// float operations (dot products summed x, y, z), written without
// branches, so that every caller gets the same bits and loops over it
// vectorise. Always inlined: a file built with other flags never calls
// another file's copy.
#pragma once

#include <cmath>

#include "restraint_forms/arc_cosine.h"

namespace kvl::geom {

#define KVL_GEOM_INLINE [[gnu::always_inline]] inline

inline constexpr float kTiny = 1e-15f;            // smallest length or denominator taken as nonzero
inline constexpr float kMinSine = 0.00001f;       // smallest sine of an angle in its derivative
inline constexpr float kShortDihedral = 0.0001f;  // |p| |w| below it: the dihedral is undefined

struct Vec3f {
  float x, y, z;
};

KVL_GEOM_INLINE Vec3f sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KVL_GEOM_INLINE float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KVL_GEOM_INLINE Vec3f cross(Vec3f a, Vec3f b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
KVL_GEOM_INLINE Vec3f scaled(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
KVL_GEOM_INLINE float norm(Vec3f a) { return std::sqrt(dot(a, a)); }
// -a - b, the vector of the middle atom of an angle.
KVL_GEOM_INLINE Vec3f neg_sum(Vec3f a, Vec3f b) { return {-a.x - b.x, -a.y - b.y, -a.z - b.z}; }

// a / b, 0 for |b| < kTiny.
KVL_GEOM_INLINE float sdiv(float a, float b) {
  const bool zero = std::fabs(b) < kTiny;
  return zero ? 0.0f : a / (zero ? 1.0f : b);
}
// A denominator kept at least kTiny in size, its sign kept (zero counts as
// positive).
KVL_GEOM_INLINE float sden(float x) {
  return std::fabs(x) >= kTiny ? x : (std::signbit(x) && x != 0.0f ? -kTiny : kTiny);
}

// Angle r1-r2-r3: the arms u = r1 - r2, v = r3 - r2, their lengths and the
// cosine clamped to [-1, 1] (NaN giving 1).
struct AngleGeometry {
  Vec3f u, v;
  float lu, lv, cs;
};

KVL_GEOM_INLINE AngleGeometry angle_geometry(Vec3f r1, Vec3f r2, Vec3f r3) {
  AngleGeometry a;
  a.u = sub(r1, r2), a.v = sub(r3, r2);
  a.lu = norm(a.u), a.lv = norm(a.v);
  const float cs = sdiv(dot(a.u, a.v), a.lu * a.lv);
  const float hi = !(cs < 1.0f) ? 1.0f : cs;
  a.cs = hi <= -1.0f ? -1.0f : hi;
  return a;
}

// The sine of an angle from its cosine, at least kMinSine.
KVL_GEOM_INLINE float angle_sine(float cs) {
  const float r = std::sqrt((1.0f - cs) * (1.0f + cs));
  return r > kMinSine ? r : kMinSine;
}

// The gradient vectors of the angle's three atoms per unit dE/dtheta, at
// cosine cs and sine sn (at least kMinSine).
KVL_GEOM_INLINE void angle_gradient(const AngleGeometry &a, float cs, float sn, Vec3f &g1, Vec3f &g2, Vec3f &g3) {
  const float su = sden(a.lu), sv = sden(a.lv);
  const Vec3f eu = scaled(a.u, 1.0f / su), ev = scaled(a.v, 1.0f / sv);
  g1 = scaled(sub(scaled(eu, cs), ev), 1.0f / sden(su * sn));
  g3 = scaled(sub(scaled(ev, cs), eu), 1.0f / sden(sv * sn));
  g2 = neg_sum(g1, g3);
}

// Dihedral r1-r2-r3-r4: b1 = r1 - r2, b2 = r3 - r2, b3 = r3 - r4, the
// normals p = b1 x b2 and w = b2 x b3, their squares, that of b2, and
// |p| |w|.
struct DihedralGeometry {
  Vec3f b1, b2, b3, p, w;
  float pp, ww, gg, lpq;
};

KVL_GEOM_INLINE DihedralGeometry dihedral_geometry(Vec3f r1, Vec3f r2, Vec3f r3, Vec3f r4) {
  DihedralGeometry d;
  d.b1 = sub(r1, r2), d.b2 = sub(r3, r2), d.b3 = sub(r3, r4);
  d.p = cross(d.b1, d.b2), d.w = cross(d.b2, d.b3);
  d.pp = dot(d.p, d.p), d.ww = dot(d.w, d.w), d.gg = dot(d.b2, d.b2);
  d.lpq = std::sqrt(d.pp) * std::sqrt(d.ww);
  return d;
}

// No dihedral (|p| |w| too short), or no gradient (b2 too short).
KVL_GEOM_INLINE bool dihedral_degenerate(const DihedralGeometry &d) { return d.lpq < kShortDihedral || d.gg < kTiny; }

// The cosine clamped as fmin(1, fmax(-1, c)) (NaN giving -1).
KVL_GEOM_INLINE float dihedral_cosine(const DihedralGeometry &d) {
  const float c0 = dot(d.p, d.w) / d.lpq;
  const float c1 = c0 > -1.0f ? c0 : -1.0f;
  return c1 < 1.0f ? c1 : 1.0f;
}

// The sine times |b2| |p| |w|: its sign is that of the dihedral.
KVL_GEOM_INLINE float dihedral_sine_term(const DihedralGeometry &d) { return dot(d.b2, cross(d.p, d.w)); }

// The dihedral from its cosine and sine term.
KVL_GEOM_INLINE float dihedral_angle(float cs, float sy) {
  const float v = arc_cosine(cs);
  return sy < 0.0f ? -v : v;
}

// The gradient vectors of the two end atoms per unit dE/dphi: p |b2| / pp
// and -w |b2| / ww (0 for a square below kTiny).
KVL_GEOM_INLINE void dihedral_end_gradient(const DihedralGeometry &d, Vec3f &g1, Vec3f &g4) {
  const float lg = std::sqrt(d.gg);
  g1 = scaled(d.p, sdiv(lg, d.pp));
  g4 = scaled(d.w, -sdiv(lg, d.ww));
}

// Those of the two middle atoms from those of the ends (b2 not too short).
KVL_GEOM_INLINE void dihedral_middle_gradient(const DihedralGeometry &d, Vec3f g1, Vec3f g4, Vec3f &g2, Vec3f &g3) {
  const float fp = dot(d.b1, d.b2) / d.gg, fq = dot(d.b2, d.b3) / d.gg;
  g2 = sub(scaled(g1, fp - 1.0f), scaled(g4, fq));
  g3 = sub(scaled(g4, fq - 1.0f), scaled(g1, fp));
}

KVL_GEOM_INLINE void dihedral_gradient(const DihedralGeometry &d, Vec3f g[4]) {
  dihedral_end_gradient(d, g[0], g[3]);
  dihedral_middle_gradient(d, g[0], g[3], g[1], g[2]);
}

#undef KVL_GEOM_INLINE

}  // namespace kvl::geom
