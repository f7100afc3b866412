// Set-up of the energy-report tests: a small model of numbered residues
// with named atoms, the feature names of the physical types and per-type
// cut-off and scale arrays.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfunc_fixture.h"
#include "parameter_libraries/parameter_libraries.h"
#include "support/scratch.h"

namespace kvltest {

class ReportTest : public ObjectiveTest {
 public:
  void SetUp() override {
    ObjectiveTest::SetUp();
    saved_names_ = kvl::feature_name_table();
    kvl::feature_names &names = kvl::feature_name_table();
    names.physical_types = kTestPhysTypes;
    names.csrnam.clear();
    for (int t = 1; t <= kTestPhysTypes; ++t) names.csrnam.push_back("Type " + std::to_string(t));
    cut.assign(kTestPhysTypes, 1.0f);
    cut2.assign(kTestPhysTypes, 1.0f);
  }
  void TearDown() override {
    kvl::feature_name_table() = saved_names_;
    ObjectiveTest::TearDown();
  }
  // Files the test writes: its own directory, since the cases run at once.
  TempDir scratch;

  // `sizes` atoms in each residue (atoms numbered in residue order), residue
  // numbers 1.. (right-aligned in 4), atom names CA, CB, ... and x = atom index.
  void residues(const std::vector<int> &sizes) {
    int n = 0;
    for (int s : sizes) n += s;
    mdl = kvl::new_model();
    mdl->cd.natm = mdl->cd.natm2 = n;
    mdl->seq.nres = static_cast<int>(sizes.size());
    kvl::amaxmodel(*mdl);
    static const char *const kNames[] = {"N", "CA", "C", "O", "CB", "CG"};
    int a = 1;
    for (int r = 1; r <= mdl->seq.nres; ++r) {
      mdl->cd.iatmr1(r) = a;
      std::string num = std::to_string(r);
      mdl->cd.resnum(r).assign(std::string(4 - std::min<size_t>(num.size(), 4), ' ') + num);
      for (int k = 0; k < sizes[static_cast<size_t>(r - 1)]; ++k, ++a) {
        mdl->cd.iresatm(a) = r;
        mdl->cd.atmnam(a).assign(kNames[k % 6]);
        mdl->cd.element(a).assign(" C");
        mdl->cd.x(a) = static_cast<float>(a);
        mdl->cd.y(a) = 0.0f;
        mdl->cd.z(a) = 0.0f;
      }
    }
  }
  std::vector<int32_t> all_atoms() const {
    std::vector<int32_t> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) v.push_back(a);
    return v;
  }

  std::vector<float> cut, cut2;

 private:
  kvl::feature_names saved_names_;
};

// Index of the first captured line holding `needle` at or after `from`;
// -1 when none.
inline int line_of(const LogCapture &cap, const std::string &needle, int from = 0) {
  for (size_t k = static_cast<size_t>(from); k < cap.lines.size(); ++k)
    if (cap.lines[k].find(needle) != std::string::npos) return static_cast<int>(k);
  return -1;
}

}  // namespace kvltest
