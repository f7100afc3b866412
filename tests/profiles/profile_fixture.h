// Shared set-up of the profile tests: the sequence-database set-up and a
// profile filled from rows of one-letter codes.
#pragma once

#include <string>
#include <vector>

#include "objects/profile.h"
#include "profiles/pssm.h"
#include "profiles_fixture.h"

namespace kvltest {

class ProfileTest : public SequenceDbTest {
 protected:
  void SetUp() override {
    SequenceDbTest::SetUp();
    prf = kvl::new_profile().release();
  }
  void TearDown() override {
    kvl::free_profile(prf);
    SequenceDbTest::TearDown();
  }

  // Rows of equal length; "-" is the gap type.
  void fill(const std::vector<std::string> &rows) {
    prf->nseq = static_cast<int>(rows.size());
    prf->npos = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    kvl::amaxprofile(*prf);
    for (int i = 1; i <= prf->nseq; ++i) {
      prf->code(i).assign("seq" + std::to_string(i));
      prf->prottyp(i).assign("S");
      for (int j = 1; j <= prf->npos; ++j) prf->sprofile(j, i) = kvl::restyp_from_code(*libs, rows[i - 1][j - 1]);
    }
  }
  std::string row(int i) const {
    std::string s;
    for (int j = 1; j <= prf->npos; ++j) s.push_back(kvl::code_from_restyp(*libs, prf->sprofile(j, i)));
    return s;
  }

  kvl::profile *prf = nullptr;
};

// A symmetric 21 x 21 matrix on a 0..1000-like scale (column 21 zero).
inline std::vector<int32_t> test_matrix() {
  std::vector<int32_t> s(21 * 21, 0);
  for (int a = 1; a <= 20; ++a)
    for (int b = 1; b <= 20; ++b) s[(a - 1) + (b - 1) * 21] = a == b ? 600 : ((a + b) % 7) * 40 - 100;
  return s;
}

}  // namespace kvltest
