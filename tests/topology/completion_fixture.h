// Shared set-up of the tests that complete a model (disulfides, building,
// IUPAC naming): real structures read as models with the shipped
// residue types, topology and residue-dihedral library, and small geometry.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "file_formats/model_read.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/file_handle.h"
#include "topology_fixture.h"

namespace kvltest {

// Gives the completion tests their libraries, models and measurements. SetUp loads the shipped
// topology into libs and then reads the residue-dihedral library into the same object, so that
// order must stay. Tests read a structure with read_model, look up atoms by residue and name, and
// pass the resulting indices, which count from 1, to the position and dihedral helpers.
inline std::string topology_data(const std::string &name) { return KVL_SOURCE_DIR "/tests/topology/data/" + name; }

class CompletionTest : public ModelTopologyTest {
 protected:
  void SetUp() override {
    ModelTopologyTest::SetUp();
    libs = shipped_topology();
    ASSERT_EQ(kvl::rdrdih(KVL_SOURCE_DIR "/kvllib/resdih.lib", *libs), 0) << cap.text();
  }

  // A structure file read as a model (disulfides dropped).
  std::unique_ptr<kvl::model> read_model(const std::string &path) {
    std::unique_ptr<kvl::model> mdl = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // pointer. A failed open is recorded here, and the next line returns the still empty model.
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return mdl;
    EXPECT_EQ(kvl::kvl_model_read2_f(*mdl, *io, *libs, fh, "PDB", "FIRST:@", "LAST:@", false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return mdl;
  }

  std::string residue_name(const kvl::model &mdl, int r) const {
    return trimmed(kvl::get_chmres(*libs, mdl.seq.irestyp(r)));
  }
  int atom(const kvl::model &mdl, int r, const char *name) const {
    return kvl::find_atom_in_residue(mdl.cd, mdl.seq.nres, r, name);
  }
  std::array<double, 3> position(const kvl::model &mdl, int a) const { return {mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a)}; }
  // Degrees in (-180, 180]; IUPAC sign (clockwise seen along 2 -> 3 is positive).
  double dihedral(const kvl::model &mdl, int a, int b, int c, int d) const {
    // Both outer bonds are projected onto the plane perpendicular to the middle bond, and the
    // angle between the projections is the dihedral. Points 2 and 3 must differ, because the axis
    // is divided by its length n1.
    const auto p1 = position(mdl, a), p2 = position(mdl, b), p3 = position(mdl, c), p4 = position(mdl, d);
    auto sub = [](auto u, auto v) { return std::array<double, 3>{u[0] - v[0], u[1] - v[1], u[2] - v[2]}; };
    auto cross = [](auto u, auto v) {
      return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    auto dot = [](auto u, auto v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const auto b0 = sub(p1, p2), b1 = sub(p3, p2), b2 = sub(p4, p3);
    const double n1 = std::sqrt(dot(b1, b1));
    const std::array<double, 3> u = {b1[0] / n1, b1[1] / n1, b1[2] / n1};
    const auto v = sub(b0, std::array<double, 3>{u[0] * dot(b0, u), u[1] * dot(b0, u), u[2] * dot(b0, u)});
    const auto w = sub(b2, std::array<double, 3>{u[0] * dot(b2, u), u[1] * dot(b2, u), u[2] * dot(b2, u)});
    // With u = (0,0,1), v = (1,0,0) and w = (0,1,0), cross(u, v) is (0,1,0), so this is atan2(1,
    // 0), or +90 degrees. Using atan2 keeps the sign, which an arccosine would lose.
    return std::atan2(dot(cross(u, v), w), dot(v, w)) * 180.0 / M_PI;
  }
  double dihedral_named(const kvl::model &mdl, int r, const char *a, const char *b, const char *c,
                        const char *d) const {
    return dihedral(mdl, atom(mdl, r, a), atom(mdl, r, b), atom(mdl, r, c), atom(mdl, r, d));
  }
  void swap_positions(kvl::model &mdl, int r, const char *a, const char *b) const {
    kvl::swap_atoms(mdl, atom(mdl, r, a), atom(mdl, r, b), false);
  }
  // Every coordinate of the model, in atom order.
  static std::vector<float> coordinates_of(const kvl::model &mdl) {
    // Atom a takes elements 3(a-1) to 3(a-1)+2, so atom 2 has 3, 4 and 5. Callers index the result
    // this way.
    std::vector<float> v;
    for (int a = 1; a <= mdl.cd.natm; ++a) v.insert(v.end(), {mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a)});
    return v;
  }

  std::unique_ptr<kvl::libraries> libs;
};

}  // namespace kvltest
