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

}  // namespace kvl
