// The objective function of a selection and the atom-classes exports
// through the C interface alone.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

namespace {

// Gives each test a started library, a model of one residue and two atoms, an energy data and a
// libraries object, all made through the C calls and freed again in TearDown.
class ObjfuncCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
    mdl = kvl_model_new(nullptr);
    mdl->cd.natm = 2;
    mdl->cd.natm2 = 2;
    mdl->seq.nres = 1;
    kvl_model_grow(mdl);
    // No other coordinate is set, and the Gaussian test below counts on the two atoms being
    // exactly 2 apart.
    kvl_float1_set(&mdl->cd.x, 1, 2.0f);
    edat = kvl_energy_data_new();
    edat->contact_shell = -999.0f;
    libs = kvl_libraries_new(nullptr);
    // Taken from the model so that the scale arrays passed later have the length the library
    // expects.
    nphys = mdl->schedule.scaln.dim[0].extent;
  }
  void TearDown() override {
    kvl_energy_data_free(edat);
    kvl_model_free(mdl);
    kvl_libraries_free(libs);
  }
  kvl_model *mdl = nullptr;
  kvl_energy_data *edat = nullptr;
  kvl_libraries *libs = nullptr;
  int nphys = 0;
};

TEST_F(ObjfuncCapi, GaussianOfTwoAtoms) {
  ASSERT_GE(nphys, 39);
  const int feature = 1, modality = 1, natoms = 2, atoms[2] = {1, 2};
  const float params[2] = {1.0f, 0.5f};
  int shared = 0, status = 1;
  kvl_restraints_add(&mdl->restraints, 3, 1, &feature, 1, &modality, 1, &natoms, 1, atoms, 2, params, 2, 0, &shared,
                     &status);
  ASSERT_EQ(status, 0);
  std::vector<float> scale(static_cast<size_t>(nphys), 1.0f);
  const int range[2] = {0, 99};
  float value = -1.0f;
  kvl_selection_objfunc(mdl, edat, libs, atoms, 2, range, &value, scale.data(), nphys, &status);
  ASSERT_EQ(status, 0);
  // With distance 2, mean 1 and deviation 0.5, z = 2 and 0.5 z^2 = 2; times the energy factor
  // 0.5900991 this is about 1.1802.
  EXPECT_NEAR(value, 2.0f * 0.5900991f, 1e-6f);
  EXPECT_FLOAT_EQ(mdl->objfunc, value);

  float kept = 3.0f;
  // A scale one entry short must be refused with status 1, and the caller's value must stay as it
  // was.
  kvl_selection_objfunc(mdl, edat, libs, atoms, 2, range, &kept, scale.data(), nphys - 1, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kept, 3.0f);
}

TEST_F(ObjfuncCapi, AtomClassesReadAndAttach) {
  gchar *dir = g_dir_make_tmp("kvltest-XXXXXX", nullptr);
  const std::string path = std::string(dir) + "/classes.lib";
  const std::string text = "ATMGRP 'ANY' ATOM '*' '*'\n";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
  kvl_group_restraints *g = kvl_group_restraints_new(nullptr);
  kvl_file *fh = kvl_file_open(path.c_str(), "r");
  int status = 1, err = 0;
  kvl_atom_classes_read(g, fh, &status);
  kvl_file_close(fh, &err);
  EXPECT_EQ(status, 0);
  char *name = kvl_atom_classes_name_get(&g->atom_classes, 0);
  EXPECT_STREQ(name, "ANY");
  // The getter hands over a string that the caller has to free.
  g_free(name);

  kvl_model_gprsr_set(mdl, libs, g);
  EXPECT_EQ(mdl->gprsr, static_cast<void *>(g));
  // The model holds the bare pointer, so it is detached before the test frees g.
  kvl_model_gprsr_unset(mdl, libs);
  EXPECT_EQ(mdl->gprsr, nullptr);
  kvl_group_restraints_free(g);
  g_remove(path.c_str());
  g_rmdir(dir);
  g_free(dir);
}

}  // namespace
