// Set-up of the objective-function tests: a model (a few placed atoms or a
// real structure), its restraints, an energy data, a schedule scale over
// every physical type and the energy selection of all atoms.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy_fixture.h"
#include "file_formats/model_read.h"
#include "objects/libraries.h"
#include "parameter_libraries/restyp_library.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "runtime/file_handle.h"
#include "topology/selections.h"

namespace kvltest {

// Length of the scale and per-type arrays. Physical types count from 1 and the arrays from 0, so
// group 9 lands in entry 8.
inline constexpr int kTestPhysTypes = 40;

// A test first makes atoms or reads a structure, then adds restraints, then calls prepare, and
// only then eval.
class ObjectiveTest : public EnergyTest {
 public:
  void SetUp() override {
    EnergyTest::SetUp();
    // The count lives outside the fixture, so the old value is kept here and put back in TearDown
    // for the tests that follow.
    saved_nphys_ = kvl::physical_restraint_type_count();
    kvl::set_physical_restraint_type_count(kTestPhysTypes);
    scale.assign(kTestPhysTypes, 1.0f);
    ed = kvl::new_energy_data();
    ed->contact_shell = -999.0f;
    ed->update_dynamic = 0.39f;
    libs = kvl::new_libraries();
  }
  void TearDown() override {
    kvl::free_energy_selection(sel);
    kvl::set_physical_restraint_type_count(saved_nphys_);
  }

  // Reads a structure of tests/energy/data.
  void read_structure(const char *name) {
    kvl::FileHandle *lib = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(kvl::read_restyp_lib(lib, *libs), 0);
    int flag = 0;
    kvl::file_close(lib, flag);
    io = kvl::new_io_data();
    // Replaces the model and with it the restraints added so far; the round-trip test relies on
    // this to start again.
    mdl = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(std::string(KVL_SOURCE_DIR "/tests/energy/data/") + name, "r");
    ASSERT_NE(fh, nullptr);
    ASSERT_EQ(kvl::kvl_model_read2_f(*mdl, *io, *libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false), 0);
    kvl::file_close(fh, flag);
  }

  // Appends a one-dimensional restraint (picked).
  int add(int form, int group, int feature, std::vector<int32_t> atoms, std::vector<float> params, int modality = 1) {
    // The two counts come from the vectors, so the header cannot disagree with the data: atoms {1,
    // 2} with parameters {1.0f, 0.5f} give 2 and 2.
    const int32_t header[7] = {
        form, modality, feature, group, static_cast<int32_t>(atoms.size()), static_cast<int32_t>(params.size()), 1};
    return kvl::append_restraint(mdl->restraints, header, atoms, params);
  }

  // Selects every atom (real and pseudo) and prepares a series.
  int prepare() {
    std::vector<int32_t> all;
    // Atom numbers start at 1. The larger of the two counts is the limit so that appended pseudo
    // atoms are selected too.
    for (int a = 1; a <= std::max(mdl->cd.natm2, mdl->cd.natm); ++a) all.push_back(a);
    // A test may prepare more than once, so the earlier selection is released before sel is filled
    // again.
    kvl::free_energy_selection(sel);
    if (kvl::new_energy_selection(*mdl, all, sel) != 0) return 1;
    return kvl::preppdf(*mdl, sel, *ed, method, *libs, scale);
  }
  // Built anew for each eval, so a change to scale takes effect without another prepare.
  kvl::EvalInputs inputs() { return kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get()); }
  // An empty per_type switches the per-type output off.
  float eval(bool deriv, int &status, std::span<float> per_type = {}) {
    return kvl::energy_sum(deriv, !per_type.empty(), per_type, inputs(), status);
  }
  float grad_of(int atom, int c) const { return c == 0 ? mdl->dvx(atom) : (c == 1 ? mdl->dvy(atom) : mdl->dvz(atom)); }

  std::unique_ptr<kvl::energy_data> ed;
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::vector<float> scale;
  kvl::energy_selection sel;
  int method = 0;

 private:
  int saved_nphys_ = 0;
};

}  // namespace kvltest
