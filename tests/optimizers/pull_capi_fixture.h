// Interface-test fixture of the minimiser exports: the first residues of
// 1ubq with one caller term that pulls the selected atoms (1-10) towards
// (1, 2, 3) in a harmonic well.
#pragma once

#include <gtest/gtest.h>
#include <korvanel.h>

#include <vector>

#include "support/capi.h"

namespace {

// Pulls every listed atom towards (1, 2, 3) with a harmonic well.
int pull(void *, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx, float *dy,
         float *dz, kvl_energy_report *, kvl_energy_data *, kvl_libraries *) {
  const float target[3] = {1.0f, 2.0f, 3.0f};
  kvl_array *xyz[3] = {&mdl->cd.x, &mdl->cd.y, &mdl->cd.z};
  float *grad[3] = {dx, dy, dz};
  *energy = 0.0f;
  for (int i = 0; i < natoms; ++i)
    for (int k = 0; k < 3; ++k) {
      const float d = kvl_float1_get(xyz[k], atoms[i] - 1) - target[k];
      *energy += 0.5f * d * d;
      if (deriv) grad[k][i] = d;
    }
  return 0;
}

class PullCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    ASSERT_EQ(kvltest::read_pdb_model(mdl, io, libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb",
                                      "FIRST:@END:  ", 7),
              0);
    edat = kvl_energy_data_new();
    kvl_energy_term_new(edat, 0, pull, nullptr, nullptr, 0.0f, 1);
    for (int a = 1; a <= 10; ++a) atoms.push_back(a);
  }
  void TearDown() override {
    kvl_energy_data_free(edat);
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  float x(int atom) { return kvl_float1_get(&mdl->cd.x, atom - 1); }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  kvl_energy_data *edat = nullptr;
  std::vector<int> atoms;
  const int span[2] = {0, 99999};
};

}  // namespace
