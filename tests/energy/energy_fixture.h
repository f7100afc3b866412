// Shared set-up of the energy tests: a started library with the real
// message catalogue, captured log, a model holding a few atoms and central
// finite differences over their coordinates.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "support/log_capture.h"

namespace kvltest {

inline void start_energy() {
  ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
  kvl::set_initialised(true);
  kvl::reset_registries();
}

// A model of `n` atoms in `nres` residues (atom k in residue (k-1) % nres + 1).
inline std::unique_ptr<kvl::model> make_model(int n, int nres = 1) {
  auto m = kvl::new_model();
  m->cd.natm = n;
  m->cd.natm2 = n;
  m->seq.nres = nres;
  kvl::amaxmodel(*m);
  for (int k = 1; k <= n; ++k) m->cd.iresatm(k) = (k - 1) % nres + 1;
  return m;
}

class EnergyTest : public ::testing::Test {
 public:
  void SetUp() override { start_energy(); }

  void make_atoms(int n, int nres = 1) {
    mdl = make_model(n, nres);
    gx.assign(static_cast<size_t>(n), 0.0f);
    gy.assign(static_cast<size_t>(n), 0.0f);
    gz.assign(static_cast<size_t>(n), 0.0f);
  }
  void place(int atom, float x, float y, float z) {
    mdl->cd.x(atom) = x;
    mdl->cd.y(atom) = y;
    mdl->cd.z(atom) = z;
  }
  // Random positions in a box of side `side`.
  void scatter(std::mt19937 &rng, float side = 6.0f) {
    std::uniform_real_distribution<float> u(0.0f, side);
    for (int k = 1; k <= mdl->cd.natm; ++k) place(k, u(rng), u(rng), u(rng));
  }
  kvl::FeatureSource source() { return kvl::model_feature_source(*mdl); }
  kvl::Xyz grad() { return {gx, gy, gz}; }
  kvl::FormContext context(const kvl::energy_data *ed = nullptr) { return {source(), grad(), ed}; }
  void clear_grad() {
    std::fill(gx.begin(), gx.end(), 0.0f);
    std::fill(gy.begin(), gy.end(), 0.0f);
    std::fill(gz.begin(), gz.end(), 0.0f);
  }
  float &coord(int atom, int c) { return c == 0 ? mdl->cd.x(atom) : (c == 1 ? mdl->cd.y(atom) : mdl->cd.z(atom)); }
  // Central difference of f over coordinate c of an atom; `wrap` takes the
  // difference of an angle.
  float central(int atom, int c, const std::function<float()> &f, float h, bool wrap = false) {
    float &v = coord(atom, c);
    const float keep = v;
    v = keep + h;
    const float plus = f();
    v = keep - h;
    const float minus = f();
    v = keep;
    const float diff = wrap ? kvl::angle_diff_rad(plus, minus) : plus - minus;
    return diff / (2.0f * h);
  }
  bool logged(const std::string &pattern) const { return std::regex_search(cap.text(), std::regex(pattern)); }

  std::unique_ptr<kvl::model> mdl;
  std::vector<float> gx, gy, gz;
  LogCapture cap;
};

// Agreement of an analytic derivative with a finite difference in single
// precision.
inline ::testing::AssertionResult close_derivative(float analytic, float numeric, float abs_tol = 2e-3f,
                                                   float rel_tol = 2e-2f) {
  const float tol = abs_tol + rel_tol * std::max(std::fabs(analytic), std::fabs(numeric));
  if (std::fabs(analytic - numeric) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "analytic " << analytic << " vs finite difference " << numeric;
}

inline constexpr float kPi = 3.14159265f;

// A well-conditioned geometry for a feature: angles away from 0 and pi,
// dihedral planes well defined and away from 0 and +-pi, where the arc
// cosine of a single-precision cosine loses digits; for a minimal distance
// the smallest pair clearly the smallest.
inline bool well_conditioned(const kvl::FeatureSource &src, int type, const int *a, int n) {
  const kvl::ConstXyz c = src.xyz;
  auto angle_ok = [&](int i, int j, int k) {
    const int q[3] = {i, j, k};
    return std::sin(kvl::angle_idx(c, q)) > 0.3f;
  };
  auto dihedral_ok = [&](const int *q) {
    const float v = std::fabs(kvl::dihedral_of(c, q));
    return angle_ok(q[0], q[1], q[2]) && angle_ok(q[1], q[2], q[3]) && v < kPi - 0.1f && v > 0.1f;
  };
  switch (type) {
    case 2: return angle_ok(a[0], a[1], a[2]);
    case 3:
    case 4: return dihedral_ok(a);
    case 12: return dihedral_ok(a) && dihedral_ok(a + 4);
    case 6: {
      std::vector<float> d;
      for (int j = 0; j + 1 < n; j += 2) d.push_back(kvl::distance_idx(c, a + j));
      std::sort(d.begin(), d.end());
      return d.size() < 2 || d[1] - d[0] > 0.05f;
    }
    default: return true;
  }
}
inline bool well_conditioned(const kvl::FeatureSource &src, int type, const std::vector<int> &a) {
  return well_conditioned(src, type, a.data(), static_cast<int>(a.size()));
}

// A one-dimension header.
inline std::vector<int32_t> header1(int form, int modality, int feature, int natoms, int nparams) {
  return {form, modality, feature, 1, natoms, nparams, 1};
}

}  // namespace kvltest
