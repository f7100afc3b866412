// Set-up of the dihedral and phi/psi restraint tests: the making fixture
// with a statistical table built in memory (the template's residue type by
// the classes), the generators' call arguments, and central differences of
// one restraint's energy.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "make_fixture.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_store/restraint_set.h"
#include "restraints/dihedral_restraints.h"
#include "restraints/mdt_tables.h"
#include "support/capi.h"
#include "topology/selections.h"

namespace kvltest {

class DihedralTableTest : public MakeTest {
 protected:
  void SetUp() override {
    MakeTest::SetUp();
    kvl::mdt_init(table);
    kvl::mdt_library_init(lib);
    kvl::mdt_register_builtin_features(lib);
    listed_ = kvl::mdt_files();
  }
  void TearDown() override {
    kvl::mdt_dealloc(table);
    kvl::mdt_library_dealloc(lib);
    kvl::free_energy_selection(sel1);
    kvl::mdt_files() = listed_;
    MakeTest::TearDown();
  }

  // The MDT file list of the making command: `lines` lines, each naming a
  // bin file and a table file in the scratch folder (the template's residue
  // type by `nbinx` classes, every cell 1).
  void list_tables(int lines, int nbinx) {
    const std::string bins = write(
        "classes.bin", "FEATURE 1\nresidue type\n22 0\nFEATURE 19\nclasses\n" + std::to_string(nbinx) + " 0\nEND\n");
    std::string text = "OUTPUT OF PROGRAM: test\n  #  FEATURE NBINS NAME\n";
    char line[80];
    std::snprintf(line, sizeof line, "%6d%6d%6d RESIDUE TYPE OF A (1)\n", 1, 1, 22);
    text += line;
    std::snprintf(line, sizeof line, "%6d%6d%6d CHI1 CLASS IN B (19)\n", 2, 19, nbinx);
    text += line;
    text += "\n  # ISTART   IEND\n 1 1 22\n 2 1 " + std::to_string(nbinx) + "\n";
    std::snprintf(line, sizeof line, "MDT TABLE START:%9d\n", 22 * nbinx);
    text += line;
    for (int k = 0; k < 22 * nbinx; ++k) text += "1.0\n";
    const std::string mdt = write("classes.mdt", text);
    kvl::mdt_files().assign(static_cast<size_t>(lines), kvl::mdt_file_entry{mdt, bins});
  }

  // Two features: the residue type of the template (22 bins, of which
  // `first`..`last` in the table) and `nbinx` classes; value(type bin,
  // class) fills the cells.
  void make_table(int nbinx, const std::function<float(int, int)> &value, int first = 1, int last = 22) {
    kvl::mdt_libfeature_nbins_setf(lib, 1, 22);
    kvl::mdt_libfeature_nbins_setf(lib, 19, nbinx);
    kvl::mdt_nfeat_setf(table, 2);
    kvl::mdt_feature_set_libindex(table, 1, 1);
    kvl::mdt_feature_set_range(table, 1, first, last);
    kvl::mdt_feature_set_libindex(table, 2, 19);
    kvl::mdt_feature_set_range(table, 2, 1, nbinx);
    kvl::mdt_nelems_setf(table, (last - first + 1) * nbinx);
    int cell = 0;
    for (int b = first; b <= last; ++b)
      for (int c = 1; c <= nbinx; ++c) kvl::mdt_set_value(table, ++cell, value(b, c));
    ASSERT_EQ(kvl::ichkmdt(lib, table), 0) << cap.text();
    table.nbinx = nbinx;
    table.nfeat_indexed = 1;
  }

  // An alignment of the PIR entries (sequences with "*"), the last the
  // target; a model of the target built from internal coordinates.
  void aligned(const std::vector<std::string> &sequences) {
    std::string text;
    std::vector<std::string> codes;
    for (size_t k = 0; k < sequences.size(); ++k) {
      codes.push_back("e" + std::to_string(k + 1));
      text += entry(codes.back(), sequences[k]);
    }
    aln = alignment_of(*libs, text, codes);
    mdl = generated(*libs, *aln, static_cast<int>(sequences.size()) - 1);
    ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, true), 0) << cap.text();
    kvl::fidbin(*aln, aln->nseq);
  }

  // The generator's arguments over the given atoms (every atom when empty).
  kvl::restraint_make_args args(const kvl::restraint_generator_values &v, std::vector<int> atoms = {}) {
    if (atoms.empty()) atoms = all_atoms();
    kvl::free_energy_selection(sel1);
    EXPECT_EQ(kvl::new_energy_selection(*mdl, atoms, sel1), 0);
    kvl::restraint_make_args a{*mdl, *ed, *aln, *io, *libs, sel1, sel1, sel1};
    static_cast<kvl::restraint_generator_values &>(a) = v;
    return a;
  }

  std::vector<int32_t> header(int i) const {
    auto v = kvl::restraint_header_view(mdl->restraints, i);
    return {v.begin(), v.end()};
  }
  std::vector<int32_t> atoms(int i) const {
    auto v = kvl::restraint_atom_view(mdl->restraints, i);
    return {v.begin(), v.end()};
  }
  std::vector<float> params(int i) const {
    auto v = kvl::restraint_param_view(mdl->restraints, i);
    return {v.begin(), v.end()};
  }
  int restype(char code) const { return kvl::restyp_from_code(*libs, code); }

  // Analytic gradient of restraint i against central differences over its
  // atoms' coordinates.
  void expect_gradient_matches(int i) {
    const std::vector<int32_t> h = header(i);
    const std::vector<int32_t> a32 = atoms(i);
    const std::vector<int> a(a32.begin(), a32.end());
    const std::vector<float> p = params(i);
    const size_t n = static_cast<size_t>(mdl->cd.natm);
    std::vector<float> gx(n), gy(n), gz(n);
    auto energy = [&](bool deriv) {
      int status = 0;
      const kvl::FormContext ctx{kvl::model_feature_source(*mdl), {gx, gy, gz}, ed.get()};
      const float e = kvl::form_energy(deriv, 1.0f, {h, a, p}, ctx, status);
      EXPECT_EQ(status, 0) << cap.text();
      return e;
    };
    energy(true);
    const std::vector<float> ax = gx, ay = gy, az = gz;
    for (const int atom : a) {
      for (int c = 0; c < 3; ++c) {
        float &v = c == 0 ? mdl->cd.x(atom) : (c == 1 ? mdl->cd.y(atom) : mdl->cd.z(atom));
        const float keep = v, step = 2e-3f;
        v = keep + step;
        const float plus = energy(false);
        v = keep - step;
        const float minus = energy(false);
        v = keep;
        const float fd = (plus - minus) / (2.0f * step);
        const size_t k = static_cast<size_t>(atom - 1);
        const float an = c == 0 ? ax[k] : (c == 1 ? ay[k] : az[k]);
        EXPECT_NEAR(an, fd, 5e-3f + 2e-2f * std::max(std::fabs(an), std::fabs(fd)))
            << "atom " << atom << " component " << c;
      }
    }
  }

  kvl::mdt table;
  kvl::mdt_library lib;
  kvl::energy_selection sel1;

 private:
  std::vector<kvl::mdt_file_entry> listed_;
};

}  // namespace kvltest
