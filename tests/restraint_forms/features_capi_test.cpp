// The feature and extension exports through the C interface alone.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Starts the library and builds a fresh model of one residue and four atoms for each test. The
// counts are set before kvl_model_grow and the coordinates written after it; the setters index
// from 0, while features number atoms from 1.
class FeaturesCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
    mdl = kvl_model_new(nullptr);
    mdl->cd.natm = 4;
    mdl->cd.natm2 = 4;
    mdl->seq.nres = 1;
    kvl_model_grow(mdl);
    // Chosen for simple answers: distance 1-2 is 1, and both angle 1-2-3 and dihedral 1-2-3-4 are
    // 90 degrees.
    const float xyz[4][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}};
    for (int k = 0; k < 4; ++k) {
      kvl_float1_set(&mdl->cd.x, k, xyz[k][0]);
      kvl_float1_set(&mdl->cd.y, k, xyz[k][1]);
      kvl_float1_set(&mdl->cd.z, k, xyz[k][2]);
    }
  }
  void TearDown() override { kvl_model_free(mdl); }
  kvl_model *mdl = nullptr;
};

TEST_F(FeaturesCapi, FeaturesOfTheModel) {
  const int atoms[4] = {1, 2, 3, 4};  // 1-based, as in restraints
  int status = 9;
  EXPECT_NEAR(kvl_feature_eval(mdl, atoms, 4, 3, &status), M_PI / 2, 1e-6);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(kvl_feature_eval(mdl, atoms, 2, 1, &status), 1.0f);
  float dx[4], dy[4], dz[4];
  kvl_feature_deriv(mdl, atoms, 3, 2, static_cast<float>(M_PI / 2), dx, dy, dz, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(dz[0], -1.0f);  // opening the angle moves atom 1 away from atom 3
  EXPECT_EQ(kvl_feature_isangle(3, &status), -1);
  EXPECT_EQ(kvl_feature_isangle(1, &status), 0);
  EXPECT_NEAR(kvl_feature_delta(3.1f, -3.1f, 2, &status), -0.0832f, 1e-4);
  const int outside[2] = {1, 5};
  kvl_feature_eval(mdl, outside, 2, 1, &status);
  EXPECT_EQ(status, 1);
  // The failed call leaves an error behind to be fetched; the GError obtained is released here by
  // the test.
  GError *err = kvl_error_get();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 6);
  g_error_free(err);
}

// A value callback that writes its result through the pointer and returns 0 for success.
int count_atoms(void *, kvl_model *, const int *, int natoms, float *value) {
  *value = static_cast<float>(natoms);
  return 0;
}

TEST_F(FeaturesCapi, UserFeatureThroughTheExports) {
  const int code = kvl_user_feature_new(count_atoms, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Just a lower bound, so features registered earlier do not matter.
  EXPECT_GE(code, 50);
  const int atoms[3] = {1, 2, 3};
  int status = 9;
  EXPECT_FLOAT_EQ(kvl_feature_eval(mdl, atoms, 3, code, &status), 3.0f);
  EXPECT_EQ(status, 0);
  // No derivative or is-angle callback: reported, not called.
  float d[3];
  kvl_feature_deriv(mdl, atoms, 3, code, 3.0f, d, d, d, &status);
  EXPECT_EQ(status, 1);
  kvl_feature_isangle(code, &status);
  EXPECT_EQ(status, 1);
  // The code after the newest registration belongs to no feature.
  kvl_feature_eval(mdl, atoms, 3, code + 1, &status);
  EXPECT_EQ(status, 1);
}

// Records the order in which the library releases user data. The data are static character arrays,
// so release_text notes the text and frees nothing.
std::vector<std::string> g_released;
void release_text(void *data) { g_released.emplace_back(static_cast<const char *>(data)); }
int no_energy(void *, kvl_model *, int, const int *, int, float *energy, float *, float *, float *, kvl_energy_report *,
              kvl_energy_data *, kvl_libraries *) {
  *energy = 0.0f;
  return 0;
}

// Terms are inserted by position: C goes to 1, then B to 1 pushes it back, giving A, B, C.
// Deleting position 1 releases B at once, and freeing the energy data releases the rest in list
// order, then the similarity data.
TEST_F(FeaturesCapi, EnergyTermsAndSimilarityCallbacks) {
  // The record is global, so entries from an earlier run must go first.
  g_released.clear();
  kvl_energy_data *ed = kvl_energy_data_new();
  static const char a[] = "A", b[] = "B", c[] = "C", s[] = "simloc";
  kvl_energy_term_new(ed, 0, no_energy, release_text, const_cast<char *>(a), 4.0f, 3);
  kvl_energy_term_new(ed, 1, no_energy, release_text, const_cast<char *>(c), 4.0f, 3);
  kvl_energy_term_new(ed, 1, no_energy, release_text, const_cast<char *>(b), 4.0f, 3);
  ASSERT_NE(ed->terms, nullptr);
  // Compares addresses: the list holds the caller's pointer, not a copy of the text.
  EXPECT_EQ(ed->terms->next->data, b);
  EXPECT_EQ(kvl_energy_term_del(ed, 1), 0);
  EXPECT_EQ(g_released, std::vector<std::string>{"B"});
  // Only A and C remain, at positions 0 and 1, so position 2 is refused with 1.
  EXPECT_EQ(kvl_energy_term_del(ed, 2), 1);
  // Here the data come before the release function, the reverse of kvl_energy_term_new.
  kvl_user_simloc_new(ed, nullptr, const_cast<char *>(s), release_text);
  ASSERT_NE(ed->simloc, nullptr);
  kvl_energy_data_free(ed);
  EXPECT_EQ(g_released, (std::vector<std::string>{"B", "A", "C", "simloc"}));
}

}  // namespace
