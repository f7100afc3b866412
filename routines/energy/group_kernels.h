// Inner loops of the grouped restraint terms that vectorise: per block of
// restraints the energies and gradient vectors are computed without writes
// to the gradient, which the caller then adds atom by atom. Built once for
// the baseline processor and once for AVX2, chosen at load time; both
// compute every term with the same operations as the scalar loops, so the
// results do not depend on the processor.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kvl {

// Harmonic distance forms: 0 lower bound, 1 upper bound, 2 Gaussian.
// For term j of n: atoms[2j], atoms[2j+1] (0-based), params[2j] the mean
// and params[2j+1] 1/sd; ks is the energy factor times the scale. Out:
// e[j], and (gx, gy, gz)[j] the gradient of the first atom (the second
// gets its negative).
void distance_harmonic_block(int form, const int32_t *atoms, const float *params, const float *x, const float *y,
                             const float *z, size_t n, float ks, float *e, float *gx, float *gy, float *gz);

// The same forms over coordinates packed four floats per atom (x, y, z,
// then a pad read as zero: atom a at xyzw[4a..4a+3]), every term with the
// operations of distance_harmonic_block, its energy added to `sum` in the
// terms' order (the new sum returned). With grad (packed as xyzw), the
// gradient vector v of each term is added there: the second atom gets -v
// at once, the first the sum of v over its run of terms (a run ends where
// the first atom changes or the n terms end), added when the run ends.
double distance_harmonic_packed(int form, const int32_t *atoms, const float *params, const float *xyzw, size_t n,
                                float ks, double sum, float *grad);

// x[i], y[i], z[i] of n atoms into out[4i..4i+2], out[4i+3] = 0.
void pack_xyzw(const float *x, const float *y, const float *z, size_t n, float *out);
// The reverse: x[i], y[i], z[i] from in[4i..4i+2].
void unpack_xyzw(const float *in, size_t n, float *x, float *y, float *z);

// The soft sphere of one pair, atoms i and j (0-based) at u = r(i) - r(j),
// d2 = |u|^2 summed x, y, z, lim the sum of their radii: as
// sphere_pairs_packed describes, d set to the distance where it is taken.
inline void sphere_pair(float lim, float dx, float dy, float dz, float d2, double inv_sd, double ks, float *gx,
                        float *gy, float *gz, size_t i, size_t j, double &sum, float &d) {
  if (d2 <= lim * lim * 1.00001f) [[unlikely]] {
    d = std::sqrt(d2);
    const float delta = d - lim;
    if (delta < 0.0f) {
      const double q = delta * inv_sd;
      sum += static_cast<float>(0.5 * q * q * ks);
      const float g = static_cast<float>(ks * q * inv_sd);
      if (gx && std::fabs(d) >= 1e-15f && g != 0.0f) {
        const float inv = 1.0f / d;
        const float ux = g * (dx * inv), uy = g * (dy * inv), uz = g * (dz * inv);
        gx[i] += ux, gy[i] += uy, gz[i] += uz;
        gx[j] -= ux, gy[j] -= uy, gz[j] -= uz;
      }
    }
  }
}

// Soft spheres of a pair list. Atom a (0-based) is xyzr[4a..4a+3]: x, y,
// z and its radius (NaN for none: such an atom touches nothing). Pair k is
// atoms pairs[stride k] and pairs[stride k + 1] (1-based). A pair closer
// than the sum of the radii r scores 0.5 ks q^2 with q = (d - r) inv_sd,
// computed in double and rounded to float; the energies are added to `sum`
// in list order (the new sum returned) and, with a gradient, the first atom
// gets +u and the second -u, u = g (dx / d) per axis with g = ks q inv_sd
// rounded to float, pair by pair in list order.
double sphere_pairs_packed(const int32_t *pairs, size_t stride, size_t npairs, const float *xyzr, double inv_sd,
                           double ks, double sum, float *gx, float *gy, float *gz);

// Cosine form of dihedrals of periodicity `period` (false, nothing done,
// beyond +-kMaxCosinePeriod): for term j of n, atoms
// atoms[4j..4j+3] (0-based), force constant params[2j + 1], cosine and sine
// of the phase phase[2j], phase[2j + 1]; s is the scale. Out: e[j],
// dedf[j], and g[12 * j ..] the gradient vectors of the four atoms (x, y, z
// each) times dedf; ok[j] is 0 where the dihedral is degenerate (the rest
// of term j is then not to be used).
inline constexpr int kMaxCosinePeriod = 6;
bool dihedral_cosine_block(int period, const int32_t *atoms, const float *params, const double *phase, const float *x,
                           const float *y, const float *z, size_t n, float s, float *e, float *dedf, float *g,
                           int32_t *ok);

// Dihedrals for the other forms: for term j of n, atoms atoms[4j..4j+3];
// out cosine[j] (clamped to [-1, 1]), negative[j] 1 where the sine is below
// zero, and g[12 * j ..] the gradient vectors of the four atoms per unit
// dE/dphi; ok[j] as above.
void dihedral_geometry_block(const int32_t *atoms, const float *x, const float *y, const float *z, size_t n,
                             float *cosine, int32_t *negative, float *g, int32_t *ok);

// Angles: for term j of n, atoms atoms[3j..3j+2]; out cosine[j] (clamped
// to [-1, 1]) and g[9 * j ..] the gradient vectors of the three atoms per
// unit dE/dtheta.
void angle_geometry_block(const int32_t *atoms, const float *x, const float *y, const float *z, size_t n, float *cosine,
                          float *g);

// The arc cosines of n floats, out[j] the bits of geom::arc_cosine(in[j]),
// eight lanes at a time where the processor has AVX2.
void acos_block(const float *in, float *out, size_t n);
// The same through one build: the baseline one (wide false) or the AVX2
// one (wide true: false returned, nothing done, without AVX2).
bool acos_block_build(bool wide, const float *in, float *out, size_t n);

// True when both atoms of every pair (a, b at pairs[stride k], pairs[stride
// k + 1]) lie in 1..n.
bool atoms_within(const int32_t *pairs, size_t stride, size_t npairs, size_t n);

}  // namespace kvl
