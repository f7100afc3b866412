// Inputs of the arc cosine tests: special values with the bits their arc
// cosine must have, and a sweep over the bit patterns of [-1, 1].
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace kvltest {

struct AcosCase {
  uint32_t x, acos;  // bit patterns
};

// Zeros, the smallest cut-off, both sides of every range boundary, +-1,
// beyond +-1, infinities and NaNs (a signalling one comes back quiet).
inline const std::vector<AcosCase> &acos_special_cases() {
  static const std::vector<AcosCase> cases = {
      {0x00000000u, 0x3fc90fdbu}, {0x80000000u, 0x3fc90fdbu}, {0x00000001u, 0x3fc90fdbu}, {0x23000000u, 0x3fc90fdbu},
      {0x23000001u, 0x3fc90fdbu}, {0xa3000001u, 0x3fc90fdbu}, {0x3effffffu, 0x3f860a92u}, {0x3f000000u, 0x3f860a92u},
      {0xbf000000u, 0x40060a92u}, {0xbeffffffu, 0x40060a92u}, {0x3f3504f3u, 0x3f490fdbu}, {0xbf3504f3u, 0x4016cbe4u},
      {0x3f7fffffu, 0x39b504f3u}, {0xbf7fffffu, 0x40490a32u}, {0x3f800000u, 0x00000000u}, {0xbf800000u, 0x40490fdbu},
      {0x3f800001u, 0x7fc00000u}, {0xbf800001u, 0x7fc00000u}, {0x40000000u, 0x7fc00000u}, {0x7f800000u, 0x7fc00000u},
      {0xff800000u, 0x7fc00000u}, {0x7fc00000u, 0x7fc00000u}, {0x7fa00001u, 0x7fe00001u}, {0xffc00123u, 0xffc00123u},
  };
  return cases;
}

// Every 4099th bit pattern from just below 2^-57 to 0.25, every 31st from
// 0.25 to 1 (where the high powers of the rational weigh most), and every
// pattern of the 1024 from 0, from 2^-57, around the first x whose arc
// cosine falls below pi / 2 rounded (0x1.110b3cp-26), from 0.5 and up to 1;
// each with both signs (1,318,270 values).
inline std::vector<float> acos_sweep() {
  std::vector<uint32_t> bits;
  for (uint32_t b = 0x22f00000u; b < 0x3e800000u; b += 4099u) bits.push_back(b);
  for (uint32_t b = 0x3e800000u; b <= 0x3f800000u; b += 31u) bits.push_back(b);
  for (uint32_t c : {0x00000000u, 0x23000000u, 0x3288859eu - 512u, 0x3f000000u, 0x3f800000u - 1024u})
    for (uint32_t b = c; b < c + 1024u; ++b) bits.push_back(b);
  std::vector<float> v;
  for (uint32_t b : bits) v.push_back(std::bit_cast<float>(b)), v.push_back(std::bit_cast<float>(b | 0x80000000u));
  return v;
}

}  // namespace kvltest
