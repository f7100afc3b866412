// The block arc cosine of the grouped angle and dihedral terms against the
// C library's acosf. Proof: every float in [-1, 1] (both zeros), the values
// next to +-1 and beyond, +-2, the infinities and NaNs go through every
// build of the block the processor runs and through the library's scalar
// arc cosine; the inputs whose output bits differ from std::acos are
// counted (NaN equal to NaN, and bit for bit). Speed: CPU time of blocks of
// 128 (as the terms take them) against a std::acos loop over the same
// values, on cosines spread evenly and on those of evenly spread angles,
// and over the whole proof's inputs.
//
// usage: acos_bench [rounds]   (rounds of the timing, default 40)
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "energy/group_kernels.h"
#include "restraint_forms/arc_cosine.h"

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Way {
  std::string name;
  std::function<void(const float *, float *, size_t)> run;
  size_t nan_equal = 0, bitwise = 0;  // inputs that differ from std::acos
  double seconds = 0.0;               // over the proof's inputs
};

// One chunk of inputs through every way, compared with std::acos.
void check_chunk(const std::vector<float> &in, size_t n, std::vector<Way> &ways, double &libm_seconds) {
  static std::vector<float> want, got;
  want.resize(n), got.resize(n);
  const double t0 = cpu_seconds();
  for (size_t j = 0; j < n; ++j) want[j] = std::acos(in[j]);
  libm_seconds += cpu_seconds() - t0;
  for (Way &w : ways) {
    const double t1 = cpu_seconds();
    w.run(in.data(), got.data(), n);
    w.seconds += cpu_seconds() - t1;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t a = std::bit_cast<uint32_t>(got[j]), b = std::bit_cast<uint32_t>(want[j]);
      if (a == b) continue;
      ++w.bitwise;
      if (!(std::isnan(got[j]) && std::isnan(want[j]))) {
        if (w.nan_equal < 5)
          std::printf("  %s differs at %a: %a, std::acos %a\n", w.name.c_str(), in[j], got[j], want[j]);
        ++w.nan_equal;
      }
    }
  }
}

// CPU seconds of `rounds` passes of blocks of 128 over xs, and of std::acos.
void time_blocks(const char *what, const std::vector<float> &xs, const std::vector<Way> &ways, int rounds) {
  std::vector<float> out(xs.size());
  volatile float sink = 0.0f;
  double libm = 0.0;
  {
    const double t0 = cpu_seconds();
    for (int r = 0; r < rounds; ++r) {
      for (size_t j = 0; j < xs.size(); ++j) out[j] = std::acos(xs[j]);
      sink = sink + out[r];
    }
    libm = cpu_seconds() - t0;
  }
  std::printf("%-34s std::acos %7.2f ns/value", what, 1e9 * libm / (static_cast<double>(rounds) * xs.size()));
  for (const Way &w : ways) {
    const double t0 = cpu_seconds();
    for (int r = 0; r < rounds; ++r) {
      for (size_t j = 0; j < xs.size(); j += 128)
        w.run(xs.data() + j, out.data() + j, std::min<size_t>(128, xs.size() - j));
      sink = sink + out[r];
    }
    std::printf("  %s %.3f", w.name.c_str(), (cpu_seconds() - t0) / libm);
  }
  std::printf("   (ratios to std::acos)\n");
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  std::vector<Way> ways;
  ways.push_back({"scalar", [](const float *in, float *out, size_t n) {
                    for (size_t j = 0; j < n; ++j) out[j] = kvl::geom::arc_cosine(in[j]);
                  }});
  ways.push_back({"baseline", [](const float *in, float *out, size_t n) { kvl::acos_block_build(false, in, out, n); }});
  {
    float probe_in = 0.5f, probe_out = 0.0f;
    if (kvl::acos_block_build(true, &probe_in, &probe_out, 1))
      ways.push_back({"avx2", [](const float *in, float *out, size_t n) { kvl::acos_block_build(true, in, out, n); }});
    else
      std::printf("no AVX2 on this processor: its build not run\n");
  }
  ways.push_back({"dispatch", [](const float *in, float *out, size_t n) { kvl::acos_block(in, out, n); }});

  // The proof, in chunks: every bit pattern from +0 to 1 with both signs.
  const size_t kChunk = size_t{1} << 16;
  std::vector<float> in(kChunk);
  size_t k = 0, total = 0;
  double libm_seconds = 0.0;
  for (uint64_t b = 0; b <= 0x3f800000u; ++b) {
    in[k++] = std::bit_cast<float>(static_cast<uint32_t>(b));
    in[k++] = std::bit_cast<float>(static_cast<uint32_t>(b) | 0x80000000u);
    if (k == kChunk) check_chunk(in, k, ways, libm_seconds), total += k, k = 0;
  }
  for (uint32_t b : {0x3f800001u, 0xbf800001u, 0x3f800002u, 0xbf800002u, 0x40000000u, 0xc0000000u, 0x7f7fffffu,
                     0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u, 0x7fa00001u, 0xffc00123u})
    in[k++] = std::bit_cast<float>(b);
  check_chunk(in, k, ways, libm_seconds), total += k;

  std::printf("inputs %zu (every float in [-1, 1], then 13 beyond)\n", total);
  std::printf("%-10s %14s %14s %12s\n", "way", "differ", "differ(bits)", "CPU ratio");
  for (const Way &w : ways)
    std::printf("%-10s %14zu %14zu %12.3f\n", w.name.c_str(), w.nan_equal, w.bitwise, w.seconds / libm_seconds);
  std::printf("(differ: NaN equal to NaN; CPU ratio over these inputs, the tiny ones dominating)\n\n");

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> cosine(-1.0f, 1.0f), angle(0.0f, 3.14159265f);
  std::vector<float> even(1 << 16), angles(1 << 16);
  for (float &x : even) x = cosine(rng);
  for (float &x : angles) x = std::cos(angle(rng));
  std::vector<Way> blocks(ways.begin() + 1, ways.end());
  time_blocks("cosines even in [-1, 1]", even, blocks, rounds);
  time_blocks("cosines of angles even in [0, pi]", angles, blocks, rounds);
  time_blocks("scalar, cosines even in [-1, 1]", even, {ways[0]}, rounds);
  bool ok = true;
  for (const Way &w : ways) ok = ok && w.nan_equal == 0;
  return ok ? 0 : 1;
}
