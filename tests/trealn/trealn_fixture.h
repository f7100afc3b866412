// Shared set-up of the tree-alignment feature tests: the alignment tests'
// set-up with the trypsin templates on the atom file path, the shipped
// BLOSUM62 matrix and the work arrays of two groups.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "alignments/alignment_fixture.h"
#include "parameter_libraries/residue_matrices.h"

namespace kvltest {

class TrealnTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    const char *dirs[] = {kData.c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    rr.assign(21 * 21, 0.0f);
    float kind = 0.0f;
    ASSERT_EQ(kvl::rdrrwght(KVL_SOURCE_DIR "/kvllib/as1.sim.mat", kvl::rr_matrix{rr.data(), 21}, kind, *libs), 0);
  }
  // The command's maxaln x maxaln arrays.
  void size_arrays() {
    const int64_t n = aln->maxaln;
    rrdist.resize({kvl::bounds{1, n}, kvl::bounds{1, n}}, false, "test", "rrdist");
    fix.resize({kvl::bounds{1, n}, kvl::bounds{1, n}}, false, "test", "fix_offsets_array");
    std::fill(rrdist.begin(), rrdist.end(), 0.0f);
    std::fill(fix.begin(), fix.end(), 0.0f);
  }
  static std::string entry(const std::string &code, const std::string &seq) {
    return ">P1;" + code + "\nsequence:" + code + "::::::::\n" + seq + "*\n";
  }
  static std::string structure_entry(const std::string &code, const std::string &file, const std::string &seq) {
    return ">P1;" + code + "\nstructureX:" + file + ":.:.:.:.::::\n" + seq + "*\n";
  }

  const std::string kData = KVL_SOURCE_DIR "/tests/alignments/data";
  std::vector<float> rr;
  kvl::array_field<float, 2> rrdist, fix;
};

}  // namespace kvltest
