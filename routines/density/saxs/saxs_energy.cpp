// The scattering term of the objective function and its gradient.
#include <algorithm>
#include <cmath>
#include <string>

#include "density/saxs/saxs.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/stripes.h"

namespace kvl {

namespace {

// Turns the misfit between model and measured scattering profiles into an energy and a gradient on
// the atom coordinates. saxs_score has the profile of each attached data set recomputed, fits the
// scale, which leaves scaled values in intensity or in the mixture columns, and derives chi and
// the energy. If derivatives are wanted, diffspec forms the weighted residual from those scaled
// values and chi_gradient spreads it over the atom pairs. The order matters, because the gradient
// reads the scale, offset and roll-off that the fit has just stored in the data sets.
constexpr double kSaxsFactor = static_cast<double>(0.198586f);

int slot_of(const saxsdata &sd, int atom) { return atom >= 1 && atom <= sd.atmindx.extent() ? sd.atmindx(atom) : 0; }

}  // namespace

// The corrections multiply, so convolution and roll-off can act together; with neither flag set
// the factor is exactly 1 and the residual passes unchanged.
double saxs_gradient_factor(const saxsdata &sd, double s) {
  double f = 1.0;
  if (sd.use_conv) {
    // Nitrogen form factor (Cromer-Mann coefficients) against the solvent.
    const double rho = static_cast<double>(2.49f) * sd.rho_solv;
    const double q = s * s / static_cast<double>(39.47842025756836f);
    const double fn = static_cast<double>(12.2126f) * std::exp(-static_cast<double>(0.0057f) * q) +
                      static_cast<double>(3.1322f) * std::exp(-static_cast<double>(9.8933f) * q) +
                      static_cast<double>(2.0125f) * std::exp(-static_cast<double>(28.9975f) * q) +
                      static_cast<double>(1.1663f) * std::exp(-static_cast<double>(0.5826f) * q) -
                      static_cast<double>(11.529f);
    const double K = 1.0 / (static_cast<double>(6.994599342346191f) - rho);
    f *= fn * K - rho * std::exp(-0.14619180560112 * s * s);
  }
  // With rolloff_b = 0.2 the factor is 0.8 at s = 0 and, for a positive rolloff_a, climbs towards
  // 1 as s grows.
  if (sd.use_rolloff) f *= 1.0 - sd.rolloff_b * std::exp(-sd.rolloff_a * s * s);
  return f;
}

namespace {

// Difference spectrum on the band; profiles holds the scaled mixture columns.
std::vector<double> diffspec(const saxsdata &sd, int lo, int hi, const std::vector<std::vector<double>> *mix) {
  // Sized for the whole grid and indexed i - 1; points outside the band stay zero.
  std::vector<double> D(static_cast<size_t>(std::max(sd.maxns, 1)), 0.0);
  for (int i = lo; i <= hi; ++i) {
    double m = 0.0;
    if (mix)
      for (const auto &col : *mix) m += col[static_cast<size_t>(i - 1)];
    else
      m = sd.intensity(i);
    // saxs_scale_mix refuses a data set with an offset, so a mixture is compared with the bare
    // measured intensity.
    const double e = sd.use_offset && !mix ? sd.int_exp(i) + sd.offset : sd.int_exp(i);
    D[static_cast<size_t>(i - 1)] = sd.w_s(i) * sd.w_s(i) * (e - m);
  }
  return D;
}

// Chi gradient (before 4c/N) of every listed atom, pairs of one body left
// out (body_of: 0 for free atoms). Status 1 past the tables or the bins.
int chi_gradient(const saxsdata &sd, const saxs_coords &c, std::span<const int> atoms, const std::vector<double> &D,
                 int lo, int hi, const std::vector<int> &body_of, std::vector<double> &G) {
  const bool real = sd.spaceflag.trimmed() == "real";
  const size_t n = atoms.size();
  // Three values per position in the atom list, not per atom index; the caller maps them back
  // through the same list.
  G.assign(3 * n, 0.0);
  std::vector<double> F(static_cast<size_t>(hi - lo + 1));
  for (int i = lo; i <= hi; ++i)
    F[static_cast<size_t>(i - lo)] = D[static_cast<size_t>(i - 1)] * saxs_gradient_factor(sd, sd.s(i));
  // Real space: the transform of every bin, computed once.
  std::vector<double> bin_t;
  if (real) {
    const double damp = static_cast<double>(0.23f);
    bin_t.assign(static_cast<size_t>(sd.nr) + 1, 0.0);
    // Bin k stands for r = (k - 1) * dr, so bin 1 is r = 0 and would divide by zero below; it
    // keeps a zero transform.
    for (int k = 2; k <= sd.nr; ++k) {
      const double r = (k - 1) * sd.dr;
      double t = 0.0;
      for (int i = lo; i <= hi; ++i) {
        const double x = sd.s(i) * r;
        // The derivative of sinc(s r) along x is (cos(s r) - sinc(s r)) * x / r^2; the sign is
        // turned here because the residual is measured minus model. The damping must match the one
        // in saxs_is_from_pr, or the gradient no longer belongs to the profile.
        t += (sinc(x) - std::cos(x)) * F[static_cast<size_t>(i - lo)] * std::exp(-damp * sd.s(i) * sd.s(i));
      }
      bin_t[static_cast<size_t>(k)] = t / (r * r);
    }
  }
  auto body = [&](int a) { return body_of.empty() ? 0 : body_of[static_cast<size_t>(a - 1)]; };
  const int nstripes = stripe_count(static_cast<long long>(n));
  std::vector<std::vector<double>> part(static_cast<size_t>(nstripes));
  std::vector<double> bad(static_cast<size_t>(nstripes), -1.0);  // a distance beyond the bins or tables
  run_stripes(nstripes, [&](int stripe) {
    std::vector<double> g(3 * n, 0.0);  // the thread's own allocation
    // Rows are dealt out in turn because row ia has only n - 1 - ia partners. With 6 atoms and 2
    // stripes this gives 9 and 6 pairs, where two blocks of three rows would give 12 and 3.
    for (size_t ia = static_cast<size_t>(stripe); ia < n; ia += static_cast<size_t>(nstripes)) {
      const int a = atoms[ia], sa = slot_of(sd, a);
      if (sa == 0) continue;
      for (size_t ib = ia + 1; ib < n; ++ib) {
        const int b = atoms[ib], sb = slot_of(sd, b);
        if (sb == 0) continue;
        // Distances inside a rigid body are fixed, and the equal and opposite pair forces would
        // add no net force or torque to it.
        if (body(a) != 0 && body(a) == body(b)) continue;
        const double r[3] = {c.x[a - 1] - c.x[b - 1], c.y[a - 1] - c.y[b - 1], c.z[a - 1] - c.z[b - 1]};
        const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        double t = 0.0;
        if (real) {
          const double d = std::sqrt(std::max(d2, static_cast<double>(1e-7f)));
          // Same rounding to the nearest bin as in saxs_computepr: with dr = 0.1 a distance of
          // 0.26 gives 4.1, hence bin 4, whose centre is 0.3.
          const int64_t k = static_cast<int64_t>(d / sd.dr + 1.5);
          if (k > sd.nr) {
            bad[static_cast<size_t>(stripe)] = d;
            return;
          }
          if (k >= 2) t = sd.formfactor(1, sa) * sd.formfactor(1, sb) * bin_t[static_cast<size_t>(k)];
        } else {
          const double d = std::sqrt(d2);
          const double *fa = &sd.formfactor(lo, sa), *fb = &sd.formfactor(lo, sb);
          for (int i = lo; i <= hi; ++i) {
            double sn, cs;
            if (!saxs_sinc_cos(sd, sd.s(i) * d, sn, cs)) {
              bad[static_cast<size_t>(stripe)] = d;
              return;
            }
            const size_t j = static_cast<size_t>(i - lo);
            t += fa[j] * fb[j] * (sn - cs) * F[j];
          }
          t /= d2;
        }
        for (int q = 0; q < 3; ++q) {
          g[3 * ia + static_cast<size_t>(q)] += r[q] * t;
          g[3 * ib + static_cast<size_t>(q)] -= r[q] * t;
        }
      }
    }
    part[static_cast<size_t>(stripe)] = std::move(g);
  });
  // Checked before the sum below, since a stripe that stopped early leaves its part empty and must
  // not be indexed.
  for (double d : bad) {
    if (d < 0.0) continue;
    if (real)
      report_errorf("saxs_grad_real", IndexError, "Pair distance %.3f beyond the P(r) bins (nr = %d)", d, sd.nr);
    else
      report_errorf("saxs_grad_recip", IndexError, "Pair distance %.3f beyond the lookup tables", d);
    return 1;
  }
  for (const auto &g : part)
    for (size_t k = 0; k < 3 * n; ++k) G[k] += g[k];
  return 0;
}

}  // namespace

double saxs_score(energy_data &ed, bool deriv, const model &mdl, const saxs_coords &c, std::span<float> dx,
                  std::span<float> dy, std::span<float> dz, double scale, std::span<const int> selected, int &status) {
  // A zero scale skips the profile work and leaves status, the data sets and the gradient as they
  // were.
  if (scale == 0.0) return 0.0;
  status = 0;
  int n = 0;
  for (saxsdata_node *p = ed.saxs; p; p = p->next, ++n) {
    if (saxs_model_profile(*p->saxs, c, "saxs_forces") != 0) {
      status = 1;
      return 0.0;
    }
  }
  if (n == 0) return 0.0;
  saxsdata &first = *ed.saxs->saxs;
  const bool mix = first.mixflag;
  std::vector<std::vector<double>> M;
  double energy = 0.0;
  if (mix) {
    M = saxs_profile_columns(ed);
    int lo, hi;
    saxs_band_indices(first, lo, hi);
    double chi = 0.0;
    std::vector<double> f;
    if (saxs_chi_mix(first, lo, hi, n, M, chi, f) != 0) {
      status = 1;
      return 0.0;
    }
    int k = 0;
    for (saxsdata_node *p = ed.saxs; p; p = p->next, ++k) {
      p->saxs->scale = f[static_cast<size_t>(k)];
      const int64_t m = std::min<int64_t>(first.maxns, p->saxs->intensity.extent());
      // The columns now hold each profile times its own factor; they go back to the data sets so
      // that intensity agrees with the stored scale.
      std::copy(M[static_cast<size_t>(k)].begin(), M[static_cast<size_t>(k)].begin() + m, p->saxs->intensity.data());
    }
    first.chi = chi;
    energy = chi * first.nsaxsatm * kSaxsFactor * scale;
  } else {
    for (saxsdata_node *p = ed.saxs; p; p = p->next) {
      int lo, hi;
      saxs_band_indices(*p->saxs, lo, hi);
      p->saxs->chi = saxs_chi_single(*p->saxs, lo, hi);
      energy += p->saxs->chi * p->saxs->nsaxsatm * kSaxsFactor * scale;
    }
  }
  if (!deriv) return energy;

  const int natm = mdl.cd.natm;
  std::vector<char> picked(static_cast<size_t>(std::max(natm, 1)), 0);
  for (int a : selected) {
    // Indices between natm and natm2 are accepted but mark nothing, as only the first natm atoms
    // take derivatives here.
    if (a < 1 || a > mdl.cd.natm2) {
      report_errorf("saxs_selected_atoms", IndexError, "Atom index %d outside the model", a);
      status = 1;
      return energy;
    }
    if (a <= natm) picked[static_cast<size_t>(a - 1)] = 1;
  }
  // Bodies holding a selected atom; their atoms take derivatives as a body.
  std::vector<int> body_of;
  int nb = 0;
  for (const rigid_body *b = mdl.rigid_bodies.head(); b; b = b->next) {
    ++nb;
    bool active = false;
    for (int k = 1; k <= b->natm && !active; ++k) {
      const int a = b->indatm(k);
      active = a >= 1 && a <= natm && picked[static_cast<size_t>(a - 1)];
    }
    if (!active) continue;
    // Stays empty when no body holds a selected atom, which chi_gradient reads as all atoms being
    // free.
    if (body_of.empty()) body_of.assign(static_cast<size_t>(std::max(natm, 1)), 0);
    for (int k = 1; k <= b->natm; ++k) {
      const int a = b->indatm(k);
      if (a >= 1 && a <= natm) body_of[static_cast<size_t>(a - 1)] = nb;
    }
  }
  // Sums run in double precision on copies, so a failure in a later data set returns with the
  // caller's gradient untouched.
  std::vector<double> gx(dx.begin(), dx.end()), gy(dy.begin(), dy.end()), gz(dz.begin(), dz.end());
  int k = 0;
  for (saxsdata_node *p = ed.saxs; p; p = p->next, ++k) {
    saxsdata &sd = *p->saxs;
    int lo, hi;
    saxs_band_indices(mix ? first : sd, lo, hi);
    double norm = 0.0;
    for (int i = lo; i <= hi; ++i) norm += (sd.w_s(i) * sd.sigma_exp(i)) * (sd.w_s(i) * sd.sigma_exp(i));
    const std::vector<double> D = diffspec(mix ? first : sd, lo, hi, mix ? &M : nullptr);
    const std::span<const int> atoms(sd.isaxsatm.data(), static_cast<size_t>(std::max(sd.nsaxsatm, 0)));
    std::vector<double> G;
    if (chi_gradient(sd, c, atoms, D, lo, hi, body_of, G) != 0) {
      status = 1;
      return energy;
    }
    const double pk = sd.nsaxsatm * kSaxsFactor * scale * 4.0 * sd.scale / norm;
    for (size_t ia = 0; ia < atoms.size(); ++ia) {
      const int a = atoms[ia];
      if (a < 1 || a > natm || slot_of(sd, a) == 0) continue;
      const bool in_body = !body_of.empty() && body_of[static_cast<size_t>(a - 1)] != 0;
      // An unselected atom still takes its share when its body holds a selected one, since the
      // body moves as a whole.
      if (!in_body && !picked[static_cast<size_t>(a - 1)]) continue;
      gx[static_cast<size_t>(a - 1)] += pk * G[3 * ia];
      gy[static_cast<size_t>(a - 1)] += pk * G[3 * ia + 1];
      gz[static_cast<size_t>(a - 1)] += pk * G[3 * ia + 2];
    }
  }
  for (size_t i = 0; i < dx.size(); ++i) {
    dx[i] = static_cast<float>(gx[i]);
    dy[i] = static_cast<float>(gy[i]);
    dz[i] = static_cast<float>(gz[i]);
  }
  return energy;
}

}  // namespace kvl
