// Shared set-up of the building tests: libraries with the shipped topology
// and parameters, small hand-made models, and geometry on model atoms.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "objects/model.h"
#include "parameter_libraries/parameter_reader.h"
#include "runtime/geometry.h"
#include "topology_fixture.h"

namespace kvltest {

inline const std::string kShippedParameters = KVL_SOURCE_DIR "/kvllib/parameters.lib";

using vec3 = std::array<double, 3>;

inline vec3 atom_xyz(const kvl::model &mdl, int a) { return {mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a)}; }
inline vec3 sub3(const vec3 &a, const vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot3(const vec3 &a, const vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline vec3 cross3(const vec3 &a, const vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm3(const vec3 &a) { return std::sqrt(dot3(a, a)); }
inline double distance(const kvl::model &mdl, int a, int b) { return norm3(sub3(atom_xyz(mdl, a), atom_xyz(mdl, b))); }
// Angle a-b-c in degrees.
inline double bond_angle(const kvl::model &mdl, int a, int b, int c) {
  const vec3 u = sub3(atom_xyz(mdl, a), atom_xyz(mdl, b)), v = sub3(atom_xyz(mdl, c), atom_xyz(mdl, b));
  return std::acos(std::clamp(dot3(u, v) / (norm3(u) * norm3(v)), -1.0, 1.0)) * 180.0 / M_PI;
}
// Dihedral a-b-c-d in degrees (IUPAC sign).
inline double torsion(const kvl::model &mdl, int a, int b, int c, int d) {
  const vec3 b1 = sub3(atom_xyz(mdl, b), atom_xyz(mdl, a)), b2 = sub3(atom_xyz(mdl, c), atom_xyz(mdl, b)),
             b3 = sub3(atom_xyz(mdl, d), atom_xyz(mdl, c));
  const vec3 n1 = cross3(b1, b2), n2 = cross3(b2, b3);
  return std::atan2(dot3(cross3(n1, n2), b2) / norm3(b2), dot3(n1, n2)) * 180.0 / M_PI;
}
// The difference of two angles in degrees, wrapped into [0, 180].
inline double angle_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

inline kvl::ic_entry ic(int i, int j, int k, int l, float b1, float a1, float phi, float a2, float b2,
                        bool improper = false) {
  kvl::ic_entry e;
  e.value[0] = b1;
  e.value[1] = b2;
  e.value[2] = phi;
  e.value[3] = a1;
  e.value[4] = a2;
  e.iatm[0] = i;
  e.iatm[1] = j;
  e.iatm[2] = k;
  e.iatm[3] = l;
  e.improper = improper;
  return e;
}

class BuildingTest : public ModelTopologyTest {
 protected:
  // Reads a parameter file into the libraries' parameters; the status.
  int read_parameter_file(kvl::libraries &libs, const std::string &path) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    const int status = kvl::parameters_read(libs.parameters, libs, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  int read_parameter_text(kvl::libraries &libs, const std::string &text) {
    return read_parameter_file(libs, write("param-" + std::to_string(++files_) + ".lib", text));
  }
  // Shipped residue and atom types, topology and parameters.
  std::unique_ptr<kvl::libraries> shipped_force_field() {
    std::unique_ptr<kvl::libraries> libs = shipped_topology();
    EXPECT_EQ(read_parameter_file(*libs, kShippedParameters), 0) << cap.text();
    return libs;
  }

  // A model of natm atoms, one residue per atom, split into segments of the
  // given residue counts; every atom undefined, of type `type`.
  static std::unique_ptr<kvl::model> hand_model(std::vector<int> segments, int type = 0) {
    std::unique_ptr<kvl::model> mdl = kvl::new_model();
    int natm = 0;
    for (int n : segments) natm += n;
    mdl->cd.natm = mdl->cd.natm2 = natm;
    mdl->cd.maxatm = natm;
    mdl->seq.nres = natm;
    mdl->seq.nseg = static_cast<int>(segments.size());
    kvl::amaxmodel(*mdl);
    int r = 0;
    for (int s = 1; s <= mdl->seq.nseg; ++s) {
      mdl->seq.iress1(s) = r + 1;
      r += segments[static_cast<size_t>(s - 1)];
      mdl->seq.iress2(s) = r;
    }
    for (int a = 1; a <= natm; ++a) {
      mdl->cd.iatmr1(a) = a;
      mdl->cd.iresatm(a) = a;
      mdl->cd.x(a) = mdl->cd.y(a) = mdl->cd.z(a) = kvl::kUndefined;
      mdl->cd.occ(a) = 0.0f;
      mdl->iatttyp(a) = type;
    }
    return mdl;
  }
  static void add_ic(kvl::model &mdl, const kvl::ic_entry &e) { mdl.ic.put(mdl.ic.count + 1, e, "test"); }
  static void set_xyz(kvl::model &mdl, int a, double x, double y, double z) {
    mdl.cd.x(a) = static_cast<float>(x);
    mdl.cd.y(a) = static_cast<float>(y);
    mdl.cd.z(a) = static_cast<float>(z);
  }
  static kvl::Xyz model_xyz(kvl::model &mdl) {
    const size_t n = static_cast<size_t>(mdl.cd.natm);
    return {std::span<float>(mdl.cd.x.data(), n), std::span<float>(mdl.cd.y.data(), n),
            std::span<float>(mdl.cd.z.data(), n)};
  }
  // Number of log lines of numbered message `number` (its prefix: seven
  // characters of the routine, the number in four, the type and ">").
  int count_messages(int number) const {
    std::string field = std::to_string(number);
    field.insert(0, 4 - std::min<size_t>(field.size(), 4), '_');
    int n = 0;
    for (const std::string &line : cap.lines)
      if (line.size() >= 13 && line.compare(7, 4, field) == 0 && line[12] == '>') ++n;
    return n;
  }

 private:
  int files_ = 0;
};

// Atoms whose x is undefined.
inline std::vector<int> undefined_atoms(const kvl::model &mdl) {
  std::vector<int> out;
  for (int a = 1; a <= mdl.cd.natm; ++a)
    if (!kvl::is_defined(mdl.cd.x(a))) out.push_back(a);
  return out;
}

// The atoms of `built` whose placing bond does not have an internal-
// coordinate length of the table within `tolerance`: an atom is placed by
// an entry (as its last atom, bonded to the third, or backwards as its
// first, bonded to the second or, for an improper entry, the third), so at
// least one such bond of the atom must have its table length.
inline std::vector<std::string> badly_placed(const kvl::model &mdl, const std::vector<int> &built, double tolerance) {
  std::vector<std::string> bad;
  for (int a : built) {
    bool ok = false;
    double worst = 0.0;
    for (int e = 1; e <= mdl.ic.count && !ok; ++e) {
      const kvl::ic_entry &t = mdl.ic.get(e);
      int partner = 0;
      float length = 0.0f;
      if (t.iatm[3] == a) {
        partner = t.iatm[2];
        length = t.value[1];
      } else if (t.iatm[0] == a) {
        partner = t.improper ? t.iatm[2] : t.iatm[1];
        length = t.value[0];
      }
      if (partner < 1 || length <= 0.0f || !kvl::is_defined(mdl.cd.x(partner))) continue;
      const double d = distance(mdl, a, partner);
      worst = std::max(worst, std::fabs(d - length));
      ok = std::fabs(d - length) <= tolerance;
    }
    if (!ok) bad.push_back(atom_label(mdl, a) + " off by " + std::to_string(worst));
  }
  return bad;
}

}  // namespace kvltest
