// Shared set-up of the model-editing tests: the shipped libraries with
// parameters, models of real structures with their generated topology,
// and a model's topology generated again from its own sequence.
#pragma once

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "completion_fixture.h"
#include "icbuild_fixture.h"
#include "parameter_libraries/parameter_reader.h"
#include "topology/build.h"

namespace kvltest {

inline const std::string kUbiquitin = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";

class EditingTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/parameters.lib", "r");
    ASSERT_NE(fh, nullptr);
    ASSERT_EQ(kvl::parameters_read(libs->parameters, *libs, fh), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
  }

  // A model of `source`'s sequence (one segment per chain) with the
  // generated topology; each atom takes the coordinates of the atom of its
  // name in the same residue of `source`, the others are built from
  // internal coordinates. The side chains past CB of the `fresh` residues
  // are built whole.
  std::unique_ptr<kvl::model> regenerated(const kvl::model &source, const std::set<int> &fresh = {}) {
    std::string codes;
    for (int s = 1; s <= source.seq.nseg; ++s) {
      std::vector<int> types;
      for (int r = source.seq.iress1(s); r <= source.seq.iress2(s); ++r) types.push_back(source.seq.irestyp(r));
      codes += (s > 1 ? "/" : "") + kvl::codes_from_restyps(*libs, types);
    }
    alns.push_back(alignment_of(*libs, entry("m" + std::to_string(alns.size()), codes + "*"),
                                {"m" + std::to_string(alns.size())}));
    auto mdl = generated(*libs, *alns.back());
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      mdl->cd.x(a) = mdl->cd.y(a) = mdl->cd.z(a) = -999.0f;
      const std::string name(mdl->cd.atmnam(a).trimmed());
      if (fresh.contains(mdl->cd.iresatm(a)) && !main_chain_or_cb(name)) continue;
      const int b = atom(source, mdl->cd.iresatm(a), name.c_str());
      if (b > 0) {
        mdl->cd.x(a) = source.cd.x(b);
        mdl->cd.y(a) = source.cd.y(b);
        mdl->cd.z(a) = source.cd.z(b);
      }
    }
    EXPECT_EQ(kvl::model_build(*mdl, *libs, "INTERNAL_COORDINATES", false), 0) << cap.text();
    return mdl;
  }
  static bool main_chain_or_cb(const std::string &name) {
    return name == "N" || name == "CA" || name == "C" || name == "O" || name == "OXT" || name == "CB";
  }
  // A structure file as a model with topology (see regenerated).
  std::unique_ptr<kvl::model> model_of(const std::string &path) { return regenerated(*read_model(path)); }

  // Atoms of residue r, 1-based.
  static std::vector<int> residue_atoms_of(const kvl::model &mdl, int r) {
    std::vector<int> v;
    for (int a = 1; a <= mdl.cd.natm; ++a)
      if (mdl.cd.iresatm(a) == r) v.push_back(a);
    return v;
  }
  static double moved(const std::vector<float> &before, const kvl::model &mdl, int a) {
    const size_t k = 3 * static_cast<size_t>(a - 1);
    return std::hypot(mdl.cd.x(a) - before[k], mdl.cd.y(a) - before[k + 1], mdl.cd.z(a) - before[k + 2]);
  }

  std::vector<std::unique_ptr<kvl::alignment>> alns;
};

}  // namespace kvltest
