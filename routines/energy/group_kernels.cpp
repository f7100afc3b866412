#include "energy/group_kernels.h"

#include <cmath>

namespace kvl {

namespace {

constexpr float kTiny = 1e-15f;

template <int Form>
[[gnu::always_inline]] inline void distance_harmonic(const int32_t *__restrict atoms, const float *__restrict params,
                                                      const float *__restrict x, const float *__restrict y,
                                                      const float *__restrict z, size_t n, float ks,
                                                      float *__restrict e, float *__restrict gx,
                                                      float *__restrict gy, float *__restrict gz) {
  for (size_t j = 0; j < n; ++j) {
    const int32_t a = atoms[2 * j], b = atoms[2 * j + 1];
    const float ux = x[a] - x[b], uy = y[a] - y[b], uz = z[a] - z[b];
    const float d = std::sqrt(ux * ux + uy * uy + uz * uz);
    const float delta = d - params[2 * j], inv_sd = params[2 * j + 1];
    bool on = true;
    if constexpr (Form == 0) on = delta < 0.0f;
    if constexpr (Form == 1) on = delta > 0.0f;
    const float q = delta * inv_sd;
    const float dedf = on ? ks * q * inv_sd : 0.0f;
    e[j] = on ? 0.5f * q * q * ks : 0.0f;
    const float r = 1.0f / (d >= kTiny ? d : 1.0f);
    const float inv = d >= kTiny ? r : 0.0f;
    gx[j] = dedf * (ux * inv);
    gy[j] = dedf * (uy * inv);
    gz[j] = dedf * (uz * inv);
  }
}

}  // namespace

#if defined(__x86_64__) && defined(__gnu_linux__)
#define KVL_SIMD_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define KVL_SIMD_CLONES
#endif

KVL_SIMD_CLONES void distance_harmonic_block(int form, const int32_t *atoms,
                                                                       const float *params, const float *x,
                                                                       const float *y, const float *z, size_t n,
                                                                       float ks, float *e, float *gx, float *gy,
                                                                       float *gz) {
  switch (form) {
    case 0: distance_harmonic<0>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
    case 1: distance_harmonic<1>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
    default: distance_harmonic<2>(atoms, params, x, y, z, n, ks, e, gx, gy, gz); break;
  }
}

KVL_SIMD_CLONES size_t within_shell(float x0, float y0, float z0, const float *px, const float *py,
                                    const float *pz, size_t n, float shell2, int32_t *out) {
  constexpr size_t kBlock = 256;
  alignas(64) int32_t inside[kBlock];
  size_t count = 0;
  for (size_t j0 = 0; j0 < n; j0 += kBlock) {
    const size_t m = n - j0 < kBlock ? n - j0 : kBlock;
    const float *__restrict x = px + j0, *__restrict y = py + j0, *__restrict z = pz + j0;
    for (size_t j = 0; j < m; ++j) {
      const float dx = x0 - x[j], dy = y0 - y[j], dz = z0 - z[j];
      inside[j] = dx * dx + dy * dy + dz * dz < shell2 ? 1 : 0;
    }
    for (size_t j = 0; j < m; ++j) {
      out[count] = static_cast<int32_t>(j0 + j);
      count += static_cast<size_t>(inside[j]);
    }
  }
  return count;
}

}  // namespace kvl
