// A model of free atoms whose objective is one caller energy term given as
// a function of the atoms' coordinates (x, y, z of each listed atom in
// turn), for the minimiser and dynamics tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "optimizer_fixture.h"
#include "optimizers/frame.h"
#include "restraint_forms/user_extensions.h"

namespace kvltest {

// Energy and gradient (same layout as v) of the variables v.
using objective_fn = std::function<double(const std::vector<double> &v, std::vector<double> &g)>;

struct analytic_term {
  objective_fn f;
  int calls = 0;
  int fail_at = 0;  // the call (1-based) that returns status 5; 0: never
};

inline int analytic_term_eval(void *data, kvl_model *m, int deriv, const int *atoms, int natoms, float *energy,
                              float *dx, float *dy, float *dz, kvl_energy_report *, kvl_energy_data *,
                              kvl_libraries *) {
  auto *t = static_cast<analytic_term *>(data);
  if (++t->calls == t->fail_at) return 5;
  const kvl::model &mdl = *reinterpret_cast<const kvl::model *>(m);
  const size_t n = static_cast<size_t>(natoms);
  std::vector<double> v(3 * n), g(3 * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    v[3 * i] = mdl.cd.x(atoms[i]);
    v[3 * i + 1] = mdl.cd.y(atoms[i]);
    v[3 * i + 2] = mdl.cd.z(atoms[i]);
  }
  *energy = static_cast<float>(t->f(v, g));
  if (deriv)
    for (size_t i = 0; i < n; ++i) {
      dx[i] = static_cast<float>(g[3 * i]);
      dy[i] = static_cast<float>(g[3 * i + 1]);
      dz[i] = static_cast<float>(g[3 * i + 2]);
    }
  return 0;
}

class AnalyticRunTest : public OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    kvl::set_optimization_services(kvl::default_optimization_services());
    libs = kvl::new_libraries();
    edat = kvl::new_energy_data();
  }
  void TearDown() override {
    kvl::abandon_optimization();
    if (mdl) kvl::free_model(mdl.release());
    kvl::free_energy_data(edat.release());
    OptimizerTest::TearDown();
  }

  // A model of n atoms at the given coordinates (x, y, z per atom) whose
  // objective is f over all of them.
  void make_model(int n, const std::vector<double> &v, objective_fn f) {
    mdl = model_with_types(1);
    mdl->cd.natm = mdl->cd.natm2 = n;
    kvl::amaxmodel(*mdl);
    set_coordinates(v);
    term.f = std::move(f);
    kvl::energy_term_insert(*edat, 0, analytic_term_eval, nullptr, &term, 0.0f, 1);
    atoms.clear();
    for (int a = 1; a <= n; ++a) atoms.push_back(a);
  }
  void set_coordinates(const std::vector<double> &v) {
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      mdl->cd.x(a) = static_cast<float>(v[static_cast<size_t>(3 * (a - 1))]);
      mdl->cd.y(a) = static_cast<float>(v[static_cast<size_t>(3 * (a - 1) + 1)]);
      mdl->cd.z(a) = static_cast<float>(v[static_cast<size_t>(3 * (a - 1) + 2)]);
    }
  }
  std::vector<double> coordinates() const {
    std::vector<double> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      v.push_back(mdl->cd.x(a));
      v.push_back(mdl->cd.y(a));
      v.push_back(mdl->cd.z(a));
    }
    return v;
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::energy_data> edat;
  std::unique_ptr<kvl::model> mdl;
  analytic_term term;
  std::vector<int32_t> atoms;
  const int32_t span[2] = {0, 99999};
  std::vector<float> scale{1.0f};
  std::vector<float> per_type{0.0f};
  std::vector<std::string> names{"Test restraint type"};
};

}  // namespace kvltest
