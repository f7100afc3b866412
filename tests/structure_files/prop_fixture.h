// Shared set-up of the structure-property tests: a libraries object holding
// the whole shipped data set, default input settings, models read from the
// repository's structure files, and small helpers (atom radii, building
// models atom by atom).
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "datalib_fixture.h"
#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "structure_properties/accessibility.h"

namespace kvltest {

inline const std::string kPropData = KVL_SOURCE_DIR "/tests/structure_files/data/";

// An atom (name and position) and a residue (PDB name and atoms) of a model
// built in a test.
struct atom_in {
  std::string name;
  float x, y, z;
};
struct residue_in {
  std::string name;
  std::vector<atom_in> atoms;
};

class PropTest : public DataLibTest {
 protected:
  void SetUp() override {
    DataLibTest::SetUp();
    libs = kvl::new_libraries();
    ASSERT_EQ(read_all(*libs), 0) << cap.text();
    io = kvl::new_io_data();
    mdl = kvl::new_model();
  }

  // Reads a structure file (whole) into the model, or into `target`.
  int read(const std::string &path, kvl::model *target = nullptr) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    int status =
        kvl::kvl_model_read2_f(target ? *target : *mdl, *io, *libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }

  // Radius of every atom of the model from its atom type (radius set of the
  // topology submodel; an ion's by its element), as the property command
  // takes them.
  std::vector<float> radii_of(const kvl::model &m) const {
    std::vector<int> types;
    std::vector<float> table, radii;
    EXPECT_EQ(kvl::atom_types_and_radii(m.cd, m.seq, *libs, 1.0f, types, table), 0);
    for (const int t : types)
      radii.push_back(t >= 1 && static_cast<size_t>(t) <= table.size() ? table[static_cast<size_t>(t - 1)] : 0.0f);
    return radii;
  }

  // Builds a model of one chain "A" from residues given as (PDB name, atoms),
  // each atom a name and a position.
  void build(kvl::model &m, const std::vector<residue_in> &residues) {
    int natm = 0;
    for (const residue_in &r : residues) natm += static_cast<int>(r.atoms.size());
    m.seq.nres = static_cast<int>(residues.size());
    m.seq.nseg = 1;
    m.cd.natm = m.cd.natm2 = natm;
    kvl::amaxmodel(m);
    m.seq.segid(1).assign("A");
    m.seq.iress1(1) = 1;
    m.seq.iress2(1) = m.seq.nres;
    int a = 0;
    for (int r = 1; r <= m.seq.nres; ++r) {
      const residue_in &res = residues[static_cast<size_t>(r - 1)];
      m.seq.irestyp(r) = kvl::restyp_from_pdbnam(*libs, res.name);
      m.cd.iatmr1(r) = a + 1;
      m.cd.resnum(r).assign(std::string(r < 10 ? "   " : (r < 100 ? "  " : " ")) + std::to_string(r) + " ");
      for (const atom_in &at : res.atoms) {
        ++a;
        m.cd.atmnam(a).assign(at.name);
        m.cd.iresatm(a) = r;
        m.cd.x(a) = at.x;
        m.cd.y(a) = at.y;
        m.cd.z(a) = at.z;
        m.cd.biso(a) = 0.0f;
        m.cd.occ(a) = 1.0f;
      }
    }
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::unique_ptr<kvl::model> mdl;
};

// Reads a whole text file; empty when it cannot be read.
inline std::string file_text(const std::string &path) { return TempDir::read_file(path); }

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kvltest
