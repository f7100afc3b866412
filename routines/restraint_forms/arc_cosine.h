// The arc cosine of a float as the feature angles and dihedrals take it:
// the single-precision algorithm of fdlibm (glibc 2.36's acosf), so that
// every caller gets the bits of that acosf whatever the C library of the
// machine computes. Three ranges: |x| < 0.5 from x^2,
// x <= -0.5 and x >= 0.5 from z = (1 - |x|) / 2 and its square root (the
// root split into a short head and a tail on the positive side); the arc
// sine part a rational p(z) / q(z) of six and four coefficients.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kvl::geom {

// arc_cosine_lane(x) out of line: its bits in every file, whatever the
// flags that file is built with.
float arc_cosine(float x);

namespace acos_detail {

inline constexpr float kPi = 0x1.921fb4p+1f;         // pi rounded down
inline constexpr float kHalfPiHi = 0x1.921fb4p+0f;   // pi / 2 rounded down
inline constexpr float kHalfPiLo = 0x1.4442d0p-24f;  // pi / 2 - kHalfPiHi
inline constexpr float kP0 = 0x1.555556p-3f, kP1 = -0x1.4d6120p-2f, kP2 = 0x1.9c1550p-3f, kP3 = -0x1.48228cp-5f,
                       kP4 = 0x1.9efe08p-11f, kP5 = 0x1.23de10p-15f;
inline constexpr float kQ1 = -0x1.33a272p+1f, kQ2 = 0x1.02ae5ap+1f, kQ3 = -0x1.6066c2p-1f, kQ4 = 0x1.3b8c5cp-4f;

// a where m, else b: a blend of bits, so that a loop over lanes has no
// branch and vectorises.
[[gnu::always_inline]] inline float pick(bool m, float a, float b) {
  const uint32_t k = 0u - static_cast<uint32_t>(m);
  return std::bit_cast<float>((k & std::bit_cast<uint32_t>(a)) | (~k & std::bit_cast<uint32_t>(b)));
}

}  // namespace acos_detail

// The arc cosine of x with every range computed and the one of x picked
// (no branch: the block kernel runs it on vector lanes). Each operation is
// a single IEEE float operation in the order of the algorithm; a file that
// inlines it is built without contraction into fused multiply-adds and
// without errno for the square root.
[[gnu::always_inline]] inline float arc_cosine_lane(float x) {
  using namespace acos_detail;
  const uint32_t hx = std::bit_cast<uint32_t>(x), ix = hx & 0x7fffffffu;
  const bool negative = (hx >> 31) != 0, middle = ix < 0x3f000000u;
  const float z = pick(middle, x * x, pick(negative, 1.0f + x, 1.0f - x) * 0.5f);
  const float p = z * (kP0 + z * (kP1 + z * (kP2 + z * (kP3 + z * (kP4 + z * kP5)))));
  const float q = 1.0f + z * (kQ1 + z * (kQ2 + z * (kQ3 + z * kQ4)));
  const float r = p / q;
  const float s = std::sqrt(z);
  const float head = std::bit_cast<float>(std::bit_cast<uint32_t>(s) & 0xfffff000u);
  const float tail = (z - head * head) / (s + head);
  const float mid = kHalfPiHi - (x - (kHalfPiLo - x * r));
  const float below = kPi - 2.0f * (s + (r * s - kHalfPiLo));
  const float above = 2.0f * (head + (r * s + tail));
  constexpr float kTinyX = kHalfPiHi + kHalfPiLo, kMinusOne = kPi + 2.0f * kHalfPiLo;
  float v = pick(middle, mid, pick(negative, below, above));
  v = pick(ix <= 0x23000000u, kTinyX, v);  // |x| <= 2^-57
  v = pick(ix == 0x3f800000u, pick(negative, kMinusOne, 0.0f), v);
  // |x| > 1: the positive quiet NaN, or x quieted where x is a NaN.
  const float nan = pick(ix > 0x7f800000u, x + x, std::numeric_limits<float>::quiet_NaN());
  return pick(ix > 0x3f800000u, nan, v);
}

}  // namespace kvl::geom
