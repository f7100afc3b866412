// The GB/SA and SOAP create entries through the C interface alone: a missing
// energy data or an unreadable potential file fails with the last error set
// and adds no term; the GB/SA and accessibility terms are added unread.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

namespace {

class PotentialsCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
    edat = kvl_energy_data_new();
  }
  void TearDown() override { kvl_energy_data_free(edat); }
  int terms() const {
    int n = 0;
    for (const kvl_energy_term *t = edat->terms; t; t = t->next) ++n;
    return n;
  }
  kvl_energy_data *edat = nullptr;
};

TEST_F(PotentialsCapi, FailuresSetTheStatusAndAddNothing) {
  const std::string absent = std::string(KVL_BINARY_DIR) + "/no-such-potential.h5";
  int ierr = 0;
  kvl_soap_pair_create(nullptr, 0, 31, absent.c_str(), &ierr);
  EXPECT_EQ(ierr, 1);
  for (auto create : {kvl_soap_pair_create, kvl_soap_od_create}) {
    kvl_error_clear();
    ierr = 0;
    create(edat, 0, 31, absent.c_str(), &ierr);
    EXPECT_EQ(ierr, 1);
    GError *error = kvl_error_get();
    EXPECT_NE(error, nullptr);
    if (error) g_error_free(error);
    EXPECT_EQ(terms(), 0);
  }
  kvl_gbsa_create(edat, 0, 36, "solv.lib", 2, 8.0f);
  kvl_soap_access_create(edat, 1, 32, absent.c_str());
  ASSERT_EQ(terms(), 2);
  EXPECT_FLOAT_EQ(edat->terms->cutoff, 8.0f);
  EXPECT_EQ(edat->terms->physical_type, 36);
  EXPECT_EQ(edat->terms->next->cutoff, 0.0f);
  EXPECT_EQ(edat->terms->next->physical_type, 32);
}

}  // namespace
