// Set-up of the non-bonded tests: ubiquitin (1ubq) as a model with the
// shipped topology and force field (bonds, atom types, charges) and its
// experimental coordinates, an energy data with the non-bonded settings,
// a schedule scale over every physical type and energy selections.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "energy/dynamic_terms.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/pair_lists.h"
#include "objects/energy_data.h"
#include "topology/ic_build.h"
#include "topology/icbuild_fixture.h"
#include "topology/selections.h"
#include "topology/transfer.h"

namespace kvltest {

inline constexpr int kPairPhysTypes = 40;
inline const std::string kUbiquitin = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG";

using PairSet = std::set<std::pair<int, int>>;

class UbiquitinTest : public BuildingTest {
 protected:
  void SetUp() override {
    BuildingTest::SetUp();
    saved_nphys_ = kvl::physical_restraint_type_count();
    kvl::set_physical_restraint_type_count(kPairPhysTypes);
    io->atom_files_directory.reset(g_strsplit(KVL_SOURCE_DIR "/tests/energy/data", "\n", -1));
    libs = shipped_force_field();
    aln = alignment_of(
        *libs,
        entry("1ubq", kUbiquitin + "*", "structureX:1ubq:FIRST:A:LAST:A::::") + entry("target", kUbiquitin + "*"),
        {"1ubq", "target"});
    mdl = generated(*libs, *aln, 1);
    ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0) << cap.text();
    ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, false), 0) << cap.text();
    ed = kvl::new_energy_data();
    ed->contact_shell = 4.0f;
    ed->radii_factor = 0.82f;
    ed->sphere_stdv = 0.05f;
    ed->update_dynamic = 0.39f;
    ed->relative_dielectric = 1.0f;
    ed->nonbonded_sel_atoms = 1;
    ed->nlogn_use = 15;
    ed->max_cells = 1000000;
    ed->lennard_jones_switch[0] = 6.5f, ed->lennard_jones_switch[1] = 7.5f;
    ed->coulomb_jones_switch[0] = 6.5f, ed->coulomb_jones_switch[1] = 7.5f;
    for (auto &s : ed->excl_sources) s = true;
    ed->dynamic_sphere = true;
    scale.assign(kPairPhysTypes, 1.0f);
    mdl->restraints.residue_span_range[0] = 0;
    mdl->restraints.residue_span_range[1] = 99999;
  }
  void TearDown() override {
    kvl::free_energy_selection(sel);
    kvl::set_physical_restraint_type_count(saved_nphys_);
  }

  int natm() const { return mdl->cd.natm; }
  std::vector<int32_t> all_atoms() const {
    std::vector<int32_t> a;
    for (int i = 1; i <= natm(); ++i) a.push_back(i);
    return a;
  }
  // Selects the atoms and prepares an evaluation series; returns the status.
  int prepare(const std::vector<int32_t> &atoms) {
    kvl::free_energy_selection(sel);
    if (kvl::new_energy_selection(*mdl, atoms, sel) != 0) return 1;
    return kvl::preppdf(*mdl, sel, *ed, method, *libs, scale);
  }
  kvl::EvalInputs inputs() { return kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get()); }
  float &coord(int a, int c) { return c == 0 ? mdl->cd.x(a) : (c == 1 ? mdl->cd.y(a) : mdl->cd.z(a)); }
  float grad(int a, int c) { return c == 0 ? mdl->dvx(a) : (c == 1 ? mdl->dvy(a) : mdl->dvz(a)); }
  // Compares the stored gradient of each atom with central differences of
  // energy(atom), each coordinate moved by +-h.
  template <class Energy>
  void expect_gradient(const std::vector<int> &atoms, float h, double tolerance, Energy energy) {
    for (int a : atoms)
      for (int c = 0; c < 3; ++c) {
        float &v = coord(a, c);
        const float keep = v;
        v = keep + h;
        const float up = v;
        const double eplus = energy(a);
        v = keep - h;
        const float down = v;
        const double eminus = energy(a);
        v = keep;
        const double fd = (eplus - eminus) / (double(up) - double(down));
        EXPECT_NEAR(grad(a, c), fd, tolerance * std::max(1.0, std::fabs(fd))) << "atom " << a << " axis " << c;
      }
  }
  // Energy of the listed pairs that hold the atom (the pair terms switched on).
  double listed_pairs_energy(int atom) {
    double e = 0.0;
    const kvl::restraints &r = mdl->restraints;
    const kvl::EvalInputs in = inputs();
    for (int k = 1; k <= r.napairs; ++k) {
      if (r.iapairs(1, k) != atom && r.iapairs(2, k) != atom) continue;
      int status = 0;
      e += kvl::dynamic_pair_energy(false, r.iapairs(1, k), r.iapairs(2, k), in, {}, status);
      EXPECT_EQ(status, 0);
    }
    return e;
  }
  // Energy, energy per physical type and gradient of one evaluation.
  struct Evaluation {
    float value = 0.0f;
    std::vector<float> per_type, grad;
  };
  Evaluation evaluate() {
    Evaluation r;
    r.per_type.assign(kPairPhysTypes, 0.0f);
    int status = 1;
    r.value = kvl::energy_sum(true, true, r.per_type, inputs(), status);
    EXPECT_EQ(status, 0) << cap.text();
    for (int a = 1; a <= natm(); ++a)
      for (int c = 0; c < 3; ++c) r.grad.push_back(grad(a, c));
    return r;
  }
  // The same evaluation with every listed pair scored one by one through
  // the pair hook, the reference of the whole-list loops.
  Evaluation evaluate_pair_by_pair() {
    kvl::DynamicTermHooks &hooks = kvl::dynamic_term_hooks();
    const kvl::DynamicTermHooks saved = hooks;
    hooks.pair_energy = [](bool deriv, int k, const kvl::EvalInputs &in, std::span<float> per_type, int &status) {
      return kvl::listed_pair_energy(deriv, k, in, per_type, status);
    };
    Evaluation r = evaluate();
    hooks = saved;
    return r;
  }
  // The pair list as built by the method.
  PairSet build(int m, int *status_out = nullptr) {
    kvl::EvalInputs in = inputs();
    in.pair_method = m;
    const int status = kvl::pair_list_build(in);
    if (status_out)
      *status_out = status;
    else
      EXPECT_EQ(status, 0) << cap.text();
    PairSet s;
    const kvl::restraints &r = mdl->restraints;
    for (int k = 1; k <= r.napairs; ++k) {
      const int a = r.iapairs(1, k), b = r.iapairs(2, k);
      EXPECT_TRUE(s.insert({std::min(a, b), std::max(a, b)}).second) << "pair listed twice: " << a << " " << b;
    }
    return s;
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> ed;
  std::vector<float> scale;
  kvl::energy_selection sel;
  int method = 0;

 private:
  int saved_nphys_ = 0;
};

}  // namespace kvltest
