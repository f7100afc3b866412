// Template structures for the structure-alignment tests: human trypsin
// (1TRN_A) and moved copies of it written to a scratch directory, which
// the input settings search after the shipped data.
#pragma once

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "alignments/alignment_fixture.h"
#include "alignments/template_structures.h"
#include "file_formats/pdb_writer.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/geometry.h"

namespace kvltest {

inline const std::string kTrypsinData = KVL_SOURCE_DIR "/tests/alignments/data";

class StructureAlignmentTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    const char *dirs[] = {kTrypsinData.c_str(), scratch.dir().c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    kvl_log_set(1, 1);  // notes: the cycle messages
  }

  // The residue codes of 1TRN_A over its whole chain.
  std::string trypsin_sequence() {
    auto tmp = kvl::new_alignment();
    EXPECT_EQ(read(">P1;t\nstructureX:1TRN_A:FIRST:@:END:::::\n*\n", {"t"}, "PIR", false, tmp.get()), 0) << cap.text();
    return row(1, tmp.get());
  }

  // Writes 1TRN_A rotated by `degrees` about the axis (1, 2, 3) and moved
  // by t as name.pdb in the scratch directory.
  void moved_copy(const std::string &name, float degrees, kvl::Vec3 t) {
    auto tmp = kvl::new_alignment();
    ASSERT_EQ(read(">P1;t\nstructureX:1TRN_A:FIRST:@:END:::::\n*\n", {"t"}, "PIR", false, tmp.get()), 0);
    ASSERT_EQ(kvl::read_template_structure(*tmp, 1, *io, *libs), 0) << cap.text();
    kvl::coordinates &cd = tmp->struc(1).cd;
    kvl::Vec3 axis{1.0f, 2.0f, 3.0f};
    std::vector<int> atoms(static_cast<size_t>(cd.natm));
    for (int k = 1; k <= cd.natm; ++k) atoms[static_cast<size_t>(k - 1)] = k;
    const size_t n = static_cast<size_t>(cd.natm);
    kvl::Xyz xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
    ASSERT_EQ(kvl::rotate_about_axis(axis, degrees * static_cast<float>(M_PI) / 180.0f, xyz, atoms), 0);
    kvl::translate_coords(t, xyz);
    kvl::FileHandle *fh = kvl::file_open(scratch.path(name + ".pdb"), "w");
    ASSERT_NE(fh, nullptr);
    int status = kvl::wrpdb_structure(fh, cd, tmp->seq(1), *libs);
    kvl::file_close(fh, status);
    ASSERT_EQ(status, 0);
  }

  // A structure entry of that atom file with these one-letter codes.
  static std::string structure_entry(const std::string &code, const std::string &file, const std::string &seq) {
    return ">P1;" + code + "\nstructureX:" + file + ":FIRST:@:END:::::\n" + seq + "*\n";
  }

  // RMS deviation of the CA atoms of the residues aligned in entries 1 and 2.
  double aligned_ca_rms(const kvl::alignment &a, int e1 = 1, int e2 = 2) const {
    double sum = 0.0;
    int n = 0;
    for (int p = 1; p <= a.naln; ++p) {
      const int r1 = a.ialn(p, e1), r2 = a.ialn(p, e2);
      if (r1 <= 0 || r2 <= 0) continue;
      const int a1 = kvl::find_atom_in_residue(a.struc(e1).cd, a.seq(e1).nres, r1, "CA");
      const int a2 = kvl::find_atom_in_residue(a.struc(e2).cd, a.seq(e2).nres, r2, "CA");
      if (a1 <= 0 || a2 <= 0) continue;
      const kvl::coordinates &c1 = a.struc(e1).cd, &c2 = a.struc(e2).cd;
      const double d = kvl::dist3(c1.x(a1), c1.y(a1), c1.z(a1), c2.x(a2), c2.y(a2), c2.z(a2));
      sum += d * d;
      ++n;
    }
    return n > 0 ? std::sqrt(sum / n) : -1.0;
  }
  // Values of the numbered messages of that number: the text after the prefix.
  std::vector<std::string> messages(int number) const {
    std::vector<std::string> out;
    const std::regex prefix("^[a-z0-9_]{7}_*" + std::to_string(number) + "[_WE]> ");
    for (const std::string &line : cap.lines) {
      std::smatch m;
      if (std::regex_search(line, m, prefix)) out.push_back(m.suffix());
    }
    return out;
  }
};

}  // namespace kvltest
