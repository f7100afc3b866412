// The conjugate-gradient and dynamics exports through the public header.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "optimizers/pull_capi_fixture.h"
#include "support/capi.h"

namespace {

class CgMdCapi : public PullCapi {};

TEST_F(CgMdCapi, ConjugateGradientsMinimiseTheSelectedAtoms) {
  kvl_cg_optimizer *opt = kvl_cg_optimizer_new(nullptr);
  // Atom 11 is not among the selected ones, so its x must come through the runs bit for bit.
  const float untouched = x(11);
  // Both results start at values that a successful run does not give, so the checks show that the
  // call has written them.
  float final_energy = -1.0f;
  int status = -1;
  kvl_cg_optimize(opt, mdl, edat, libs, atoms.data(), static_cast<int>(atoms.size()), 1e-5f, 500, span, "NO_REPORT",
                  &final_energy, &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(opt->head.initial_energy, 100.0f);
  EXPECT_LT(final_energy, 1e-4f);
  EXPECT_FLOAT_EQ(final_energy, opt->head.final_energy);
  EXPECT_FLOAT_EQ(mdl->objfunc, final_energy);
  for (int a = 1; a <= 10; ++a) EXPECT_NEAR(x(a), 1.0f, 1e-2f);
  EXPECT_EQ(x(11), untouched);

  // An atom outside the model: status 1, final objective still written.
  const int bad[1] = {100000};
  final_energy = -1.0f;
  kvl_cg_optimize(opt, mdl, edat, libs, bad, 1, 1e-5f, 500, span, "NO_REPORT", &final_energy, &status);
  EXPECT_EQ(status, 1);
  EXPECT_FLOAT_EQ(final_energy, opt->head.final_energy);
  // Without a model the call still reports status 1 and leaves a value error behind instead of
  // crashing.
  kvl_cg_optimize(opt, nullptr, edat, libs, bad, 1, 1e-5f, 500, span, "NO_REPORT", &final_energy, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // Atoms counted but no list: refused before anything moves.
  status = -1;
  kvl_cg_optimize(opt, mdl, edat, libs, nullptr, 3, 1e-5f, 500, span, "NO_REPORT", &final_energy, &status);
  EXPECT_EQ(status, 1);
  // The caller owns the error returned here and has to release it with g_error_free.
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_VALUE);
  EXPECT_NE(std::string(e->message).find("Atom list missing"), std::string::npos) << e->message;
  g_error_free(e);
  EXPECT_EQ(x(11), untouched);
  kvl_cg_optimizer_free(opt);
}

TEST_F(CgMdCapi, DynamicsWithTheSameSeedRepeats) {
  kvl_md_optimizer *opt = kvl_md_optimizer_new(nullptr);
  // The coordinates are saved as x, y, z per atom, so value k of atom a sits at 3 * (a - 1) + k.
  // For the y of atom 2 that is 4.
  kvl_array *xyz[3] = {&mdl->cd.x, &mdl->cd.y, &mdl->cd.z};
  std::vector<float> start;
  for (int a = 1; a <= 10; ++a)
    for (kvl_array *c : xyz) start.push_back(kvl_float1_get(c, a - 1));
  std::vector<std::vector<float>> results;
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 1; a <= 10; ++a)
      for (int k = 0; k < 3; ++k) kvl_float1_set(xyz[k], a - 1, start[static_cast<size_t>(3 * (a - 1) + k)]);
    // Both the coordinates and the seed are put back before each pass. The second run repeats the
    // first only if it starts from the same atoms and draws the same random numbers.
    kvl_libraries_rand_seed_set(libs, -42);
    float final_energy = -1.0f;
    int status = -1;
    kvl_md_optimize(opt, mdl, edat, libs, atoms.data(), static_cast<int>(atoms.size()), 1, 300.0f, 1.0f, 0.39f, 10, 20,
                    span, "FINAL", 0.0f, 0.0f, 0.01f, "NO_REPORT", &final_energy, &status);
    ASSERT_EQ(status, 0);
    EXPECT_FLOAT_EQ(final_energy, opt->head.final_energy);
    EXPECT_FLOAT_EQ(mdl->objfunc, final_energy);
    EXPECT_EQ(opt->head.iteration, 20);
    std::vector<float> now;
    for (int a = 1; a <= 10; ++a)
      for (kvl_array *c : xyz) now.push_back(kvl_float1_get(c, a - 1));
    // Without this check, two runs that moved nothing would also count as a repeat.
    EXPECT_NE(now, start);
    results.push_back(now);
  }
  EXPECT_EQ(results[0], results[1]);
  // The ones show that the call really writes its three results, which are zero after these runs.
  float g[3] = {1, 1, 1};
  kvl_md_optimizer_guide_f_get(opt, 0, &g[0], &g[1], &g[2]);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_EQ(g[2], 0.0f);

  float final_energy = -1.0f;
  int status = -1;
  // This is the call above with 0 and 5 in place of 10 and 20, and the 0 is refused with a value
  // error.
  kvl_md_optimize(opt, mdl, edat, libs, atoms.data(), 10, 1, 300.0f, 1.0f, 0.39f, 0, 5, span, "FINAL", 0.0f, 0.0f, 0.0f,
                  "NO_REPORT", &final_energy, &status);
  EXPECT_EQ(status, 1);  // EQUILIBRATE 0
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  kvl_md_optimizer_free(opt);
}

}  // namespace
