// The library's arc cosine of floats: the bits of its algorithm (those of
// glibc 2.36's acosf) on any machine, within an ulp of the exact value.
#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <bit>
#include <cmath>
#include <cstring>

#include "restraint_forms/arc_cosine.h"
#include "restraint_forms/arc_cosine_cases.h"

namespace {

using kvl::geom::arc_cosine;

TEST(ArcCosine, SpecialValuesHaveTheirBits) {
  for (const kvltest::AcosCase &c : kvltest::acos_special_cases()) {
    const float x = std::bit_cast<float>(c.x);
    EXPECT_EQ(std::bit_cast<uint32_t>(arc_cosine(x)), c.acos) << std::hex << "x bits 0x" << c.x;
  }
}

// FNV-1a over the bytes of the arc cosines of the sweep. The figure is
// that of glibc 2.36's acosf, equal to it over every float (acos_bench).
TEST(ArcCosine, SweepHasTheBitsOfTheAlgorithm) {
  uint64_t h = 1469598103934665603ull;
  for (float x : kvltest::acos_sweep()) {
    const uint32_t b = std::bit_cast<uint32_t>(arc_cosine(x));
    for (int k = 0; k < 4; ++k) h = (h ^ ((b >> (8 * k)) & 0xffu)) * 1099511628211ull;
  }
  EXPECT_EQ(h, 0x676924ac20e8a2b4ull);
}

TEST(ArcCosine, SweepIsWithinAnUlpOfTheExactValue) {
  for (float x : kvltest::acos_sweep()) {
    const float a = arc_cosine(x);
    const double exact = std::acos(static_cast<double>(x));
    const double ulp = std::nextafter(a, 4.0f) - a;
    ASSERT_LE(std::fabs(a - exact), ulp) << std::hexfloat << x;
  }
}

// Where the C library is the one the algorithm comes from, its acosf gives
// the same bits over the sweep (a later glibc may round otherwise).
TEST(ArcCosine, SweepEqualsGlibc236) {
  if (std::strcmp(gnu_get_libc_version(), "2.36") != 0) GTEST_SKIP() << "glibc " << gnu_get_libc_version();
  for (float x : kvltest::acos_sweep()) {
    const float want = std::acos(x);
    ASSERT_EQ(std::bit_cast<uint32_t>(arc_cosine(x)), std::bit_cast<uint32_t>(want)) << std::hexfloat << x;
  }
}

}  // namespace
