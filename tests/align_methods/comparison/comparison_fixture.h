// Shared set-up of the comparison tests: the whole shipped data set, models
// read from the repository's structure files, rigidly moved copies of them,
// and alignments read from PIR text.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "objects/alignment.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"
#include "structure_files/prop_fixture.h"

namespace kvltest {

inline const std::string kUbiquitin = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";

// A proper rotation (column by column) of `angle` radians about a unit axis.
inline std::array<double, 9> rotation_about(std::array<double, 3> u, double angle) {
  const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double &v : u) v /= n;
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  // Row-major first, then transposed into column order.
  const std::array<double, 9> rows{c + u[0] * u[0] * k,        u[0] * u[1] * k - u[2] * s, u[0] * u[2] * k + u[1] * s,
                                   u[1] * u[0] * k + u[2] * s, c + u[1] * u[1] * k,        u[1] * u[2] * k - u[0] * s,
                                   u[2] * u[0] * k - u[1] * s, u[2] * u[1] * k + u[0] * s, c + u[2] * u[2] * k};
  return {rows[0], rows[3], rows[6], rows[1], rows[4], rows[7], rows[2], rows[5], rows[8]};
}

class ComparisonTest : public PropTest {
 protected:
  void SetUp() override {
    PropTest::SetUp();
    aln = kvl::new_alignment();
    kvl::set_marker_sources(shipped_library, nullptr);
  }
  void TearDown() override {
    kvl::set_marker_sources(nullptr, nullptr);
    PropTest::TearDown();
  }
  // "$(LIB)" is the shipped data directory.
  static const char *shipped_library() { return KVL_SOURCE_DIR "/kvllib"; }

  // A model read from a structure file.
  std::unique_ptr<kvl::model> model_from(const std::string &path) {
    auto m = kvl::new_model();
    EXPECT_EQ(read(path, m.get()), 0) << cap.text();
    return m;
  }

  // x := R x + t for every atom (R column by column).
  static void move(kvl::model &m, const std::array<double, 9> &r, const std::array<double, 3> &t) {
    for (int a = 1; a <= m.cd.natm; ++a) {
      const double x = m.cd.x(a), y = m.cd.y(a), z = m.cd.z(a);
      m.cd.x(a) = static_cast<float>(r[0] * x + r[3] * y + r[6] * z + t[0]);
      m.cd.y(a) = static_cast<float>(r[1] * x + r[4] * y + r[7] * z + t[1]);
      m.cd.z(a) = static_cast<float>(r[2] * x + r[5] * y + r[8] * z + t[2]);
    }
  }

  // The PDB text of a file with its atom coordinates moved by (R, t).
  static std::string moved_pdb(const std::string &path, const std::array<double, 9> &r,
                               const std::array<double, 3> &t) {
    std::string out;
    for (const std::string &line : lines_of(file_text(path))) {
      if (line.rfind("ATOM", 0) != 0 && line.rfind("HETATM", 0) != 0) {
        out += line + "\n";
        continue;
      }
      const double x = std::stod(line.substr(30, 8)), y = std::stod(line.substr(38, 8)),
                   z = std::stod(line.substr(46, 8));
      out += line.substr(0, 30) +
             kvl::sformat("%8.3f%8.3f%8.3f", r[0] * x + r[3] * y + r[6] * z + t[0],
                          r[1] * x + r[4] * y + r[7] * z + t[1], r[2] * x + r[5] * y + r[8] * z + t[2]) +
             line.substr(54) + "\n";
    }
    return out;
  }

  // Reads the entries of PIR text into `aln` (or `into`); returns the status.
  int read_aln(const std::string &text, std::vector<std::string> codes, kvl::alignment *into = nullptr) {
    const std::string path = write("in-" + std::to_string(++files_) + ".ali", text);
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr);
    int eof = 0;
    const int status =
        kvl::read_alignment_file(fh, codes, {}, into ? *into : *aln, *io, false, "PIR", eof, *libs, false);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }

  // Atom files are searched in the scratch directory.
  void search_scratch() {
    const std::string dir = scratch_.dir();
    const char *dirs[] = {dir.c_str(), nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
  }

  bool wrote(int number) const { return wrote_message(cap, number); }

  std::unique_ptr<kvl::alignment> aln;
  int files_ = 0;
};

}  // namespace kvltest
