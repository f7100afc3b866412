// Shared set-up of the residue topology tests: a libraries object with the
// shipped residue types and the atom types of the shipped radii library,
// and reading and writing topology files through the file layer.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/topology_reader.h"
#include "parameter_libraries/topology_writer.h"
#include "structure_files/structure_fixture.h"

namespace kvltest {

inline const std::string kShippedRadii = KVL_SOURCE_DIR "/kvllib/radii.lib";
inline const std::string kShippedTopology = KVL_SOURCE_DIR "/kvllib/topology.lib";

class TopologyTest : public StructureTest {
 protected:
  // Fills the atom-type table, the radii and the number of radius sets from
  // a radii library.
  static void load_atom_types(kvl::libraries &libs, const std::string &path) {
    ASSERT_EQ(kvl::rdvdw(path, libs.chmatm, libs.vdwcnt, libs.natmtyp, libs.nvdwset), 0);
    libs.maxatmtyp = std::max(libs.maxatmtyp, libs.natmtyp);
    kvl::amaxlibraries(libs);
    kvl::iundftyp() = kvl::atom_type_index(libs, "UNDF");
  }

  // Shipped residue types and atom types.
  std::unique_ptr<kvl::libraries> typed_libraries() {
    std::unique_ptr<kvl::libraries> libs = shipped_libraries();
    load_atom_types(*libs, kShippedRadii);
    return libs;
  }

  // Reads a topology file into the libraries object; returns the status.
  int read_topology(kvl::libraries &libs, const std::string &path) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    const int status = kvl::topology_read(libs.topology, libs, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  int read_topology_text(kvl::libraries &libs, const std::string &text) {
    return read_topology(libs, write("top.lib", text));
  }

  // Writes the topology library; returns the file's text.
  std::string write_topology(const kvl::libraries &libs, const std::string &name = "out.lib") {
    const std::string path = scratch_.path(name);
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    EXPECT_NE(fh, nullptr);
    EXPECT_EQ(kvl::write_topology_file(fh, libs.natmtyp, libs.chmatm, libs.topology), 0);
    int flag = 0;
    kvl::file_close(fh, flag);
    return TempDir::read_file(path);
  }
};

// Names as the library compares them: without outer blanks.
inline std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

inline void expect_equal_tuples(const kvl::array_field<kvl::text<7>, 2> &a, const kvl::array_field<kvl::text<7>, 2> &b,
                                int rows, int count, const std::string &what) {
  for (int k = 1; k <= count; ++k)
    for (int i = 1; i <= rows; ++i) EXPECT_EQ(trimmed(a(i, k).view()), trimmed(b(i, k).view())) << what << " " << k;
}

// Two residue or patch definitions hold the same atoms, terms and internal
// coordinates (charges and values to the written precision).
inline void expect_equal_entry(const kvl::restyp &a, const kvl::restyp &b, const std::string &what) {
  ASSERT_EQ(static_cast<bool>(a.defined), static_cast<bool>(b.defined)) << what;
  if (!a.defined) return;
  EXPECT_EQ(kvl::strvec_getf(kvl::global_name_list(), a.iname), kvl::strvec_getf(kvl::global_name_list(), b.iname));
  EXPECT_NEAR(a.totcharge, b.totcharge, 5e-6) << what;
  ASSERT_EQ(a.natm, b.natm) << what;
  for (int i = 1; i <= a.natm; ++i) {
    EXPECT_EQ(a.atiuprt(i).trimmed(), b.atiuprt(i).trimmed()) << what;
    EXPECT_EQ(a.atresrt(i).trimmed(), b.atresrt(i).trimmed()) << what;
    EXPECT_NEAR(a.charge(i), b.charge(i), 5e-6) << what;
  }
  ASSERT_EQ(a.nbnd, b.nbnd) << what;
  ASSERT_EQ(a.nang, b.nang) << what;
  ASSERT_EQ(a.ndih, b.ndih) << what;
  ASSERT_EQ(a.nimp, b.nimp) << what;
  ASSERT_EQ(a.nic, b.nic) << what;
  expect_equal_tuples(a.bndrt, b.bndrt, 2, a.nbnd, what + " bonds");
  expect_equal_tuples(a.angrt, b.angrt, 3, a.nang, what + " angles");
  expect_equal_tuples(a.dihrt, b.dihrt, 4, a.ndih, what + " dihedrals");
  expect_equal_tuples(a.imprt, b.imprt, 4, a.nimp, what + " impropers");
  expect_equal_tuples(a.icart, b.icart, 4, a.nic, what + " IC names");
  for (int k = 1; k <= a.nic; ++k)
    for (int v = 1; v <= 5; ++v) EXPECT_NEAR(a.ricrt(v, k), b.ricrt(v, k), 5e-5) << what << " IC " << k;
}

// Two topology libraries are equal as the writer and reader keep them.
inline void expect_equal_topology(const kvl::topology &a, const kvl::topology &b, int natmtyp) {
  EXPECT_EQ(a.submodel, b.submodel);
  EXPECT_EQ(a.nrestop, b.nrestop);
  EXPECT_EQ(static_cast<bool>(a.auto_angles), static_cast<bool>(b.auto_angles));
  EXPECT_EQ(static_cast<bool>(a.auto_dihedrals), static_cast<bool>(b.auto_dihedrals));
  for (int t = 1; t <= natmtyp; ++t) {
    EXPECT_NEAR(a.amrt(t), b.amrt(t), 5e-4) << "mass " << t;
    if (a.amrt(t) != 0.0f) {
      EXPECT_EQ(a.element(t).view(), b.element(t).view()) << "element " << t;
    }
  }
  for (int r = 1; r <= a.nrestop; ++r) {
    expect_equal_entry(a.restyp(r), b.restyp(r), "residue " + std::to_string(r));
    if (a.restyp(r).defined) {
      EXPECT_EQ(a.restyp(r).patch_first.view(), b.restyp(r).patch_first.view());
      EXPECT_EQ(a.restyp(r).patch_last.view(), b.restyp(r).patch_last.view());
    }
  }
  ASSERT_EQ(a.npatchtyp, b.npatchtyp);
  for (int p = 1; p <= a.npatchtyp; ++p) {
    const kvl::patchtyp &pa = a.patchtyp(p), &pb = b.patchtyp(p);
    const std::string what = "patch " + std::to_string(p);
    EXPECT_EQ(a.patch_names.get()->item(p), b.patch_names.get()->item(p));
    expect_equal_entry(pa.res, pb.res, what);
    ASSERT_EQ(pa.ndelart, pb.ndelart) << what;
    for (int k = 1; k <= pa.ndelart; ++k)
      EXPECT_EQ(kvl::strvec_getf(kvl::global_name_list(), pa.delart(k)),
                kvl::strvec_getf(kvl::global_name_list(), pb.delart(k)));
    ASSERT_EQ(pa.ndelbnd, pb.ndelbnd) << what;
    ASSERT_EQ(pa.ndelang, pb.ndelang) << what;
    ASSERT_EQ(pa.ndeldih, pb.ndeldih) << what;
    ASSERT_EQ(pa.ndelimp, pb.ndelimp) << what;
    expect_equal_tuples(pa.delbnd, pb.delbnd, 2, pa.ndelbnd, what);
    expect_equal_tuples(pa.delang, pb.delang, 3, pa.ndelang, what);
    expect_equal_tuples(pa.deldih, pb.deldih, 4, pa.ndeldih, what);
    expect_equal_tuples(pa.delimp, pb.delimp, 4, pa.ndelimp, what);
  }
}

}  // namespace kvltest
