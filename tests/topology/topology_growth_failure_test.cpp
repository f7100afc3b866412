// Topology generation and the patches when memory runs out: each export
// that adds atoms and residues fails at each of its allocations in turn
// (support/growth_failure.h) and leaves the model as it was before the
// call: its atoms, residues, segments and their ids, bonded lists,
// internal coordinates, disulfides and dihedral-atom table, and the
// alignment entry whose block residues take their templates' types. A
// mutation changes every selected residue or none, and the rigid-body
// edits keep their bodies as they were.
#include <korvanel/kvl_completion.h>
#include <korvanel/kvl_editing.h>
#include <korvanel/kvl_state.h>
#include <korvanel/kvl_topology.h>

#include <cstdio>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "icbuild_fixture.h"
#include "objects/handles.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "structure_properties/model_atoms.h"
#include "support/growth_failure.h"
#include "top/top_commands.h"

namespace {

using kvltest::growth;
using kvltest::model_state;

class TopologyGrowthFailureTest : public kvltest::BuildingTest {
 protected:
  void SetUp() override {
    BuildingTest::SetUp();
    libs = shipped_force_field();
    ASSERT_EQ(kvl::rdrdih(KVL_SOURCE_DIR "/kvllib/resdih.lib", *libs), 0) << cap.text();
    aln = alignment_of(*libs, entry("one", "CAGC*") + entry("two", "SCGAC/GC*"), {"one", "two"});
  }
  void TearDown() override {
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    kvl_error_clear();
  }

  // A chain of four residues with one pseudo atom, every atom placed on a
  // line 3 A apart; the SG atoms of cysteines 1 and 4 of entry "one" then
  // lie 2 A apart. (The test's own allocations must not fail.)
  void one_chain() {
    mdl = generated(*libs, *aln, 0);
    kvl::pseudo_atoms &p = mdl->pseudo_atoms;
    p.npsd = p.nindpsd = 2;
    kvl::amaxpseudo_atoms(p);
    p.iatpsd(1) = 1;
    p.ipstyp(1) = 1;
    p.npsdef(1) = 2;
    p.ipsd(1) = 1;
    p.indpsd(1) = 1;
    p.indpsd(2) = 2;
    p.npsd = 1;
    kvl::append_pseudo_atoms(*mdl);
    for (int a = 1; a <= mdl->cd.natm; ++a) set_xyz(*mdl, a, 3.0 * a, 0.0, 0.0);
  }
  // Two chains more (residues 5-9 and 10-11); SG atoms of cysteines 1 and 4
  // and of 6 and 9 2 A apart.
  void two_chains() {
    one_chain();
    int status = -1;
    kvl_model_topology_generate(kvl::handle(mdl.get()), kvl::handle(aln.get()), kvl::handle(io.get()),
                                kvl::handle(libs.get()), 1, 1, &status);
    ASSERT_EQ(status, 0) << cap.text();
    for (int a = 1; a <= mdl->cd.natm; ++a) set_xyz(*mdl, a, 3.0 * a, 0.0, 0.0);
    near(1, 4);
    near(6, 9);
  }
  int sg(int residue) const { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, residue, "SG"); }
  void near(int i, int j) {
    const int a = sg(i), b = sg(j);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    set_xyz(*mdl, b, mdl->cd.x(a) + 2.0, 1.0, 0.0);
  }

  std::string state() const {
    std::string s = model_state(*mdl) + "\nentry two:";
    const kvl::sequence &two = aln->seq(2);
    for (int r = 1; r <= two.nres; ++r) s += std::to_string(two.irestyp(r)) + ",";
    return s;
  }
  // A template of two bridges (SG atoms of cysteines 1 and 4, 5 and 7
  // 2.06 A apart, every other atom 3 A from the next) in a file of its
  // own, and a model of the same sequence generated from the alignment.
  void templated() {
    const std::string codes = "CAGCCGC";
    tmpl_aln = alignment_of(
        *libs, entry("tmpl", codes + "*", "structureX:tmpl:FIRST:@:LAST:@::::") + entry("target", codes + "*"),
        {"tmpl", "target"});
    std::unique_ptr<kvl::model> t = generated(*libs, *tmpl_aln, 1);
    for (int a = 1; a <= t->cd.natm; ++a) set_xyz(*t, a, 3.0 * a, 0.0, 0.0);
    const auto bridge = [&](int i, int j) {
      const int a = kvl::find_atom_in_residue(t->cd, t->seq.nres, i, "SG");
      const int b = kvl::find_atom_in_residue(t->cd, t->seq.nres, j, "SG");
      set_xyz(*t, b, t->cd.x(a) + 2.0, 0.5, 0.0);
    };
    bridge(1, 4);
    bridge(5, 7);
    std::string pdb;
    for (int a = 1; a <= t->cd.natm; ++a) {
      const int r = t->cd.iresatm(a);
      const std::string name(t->cd.atmnam(a).trimmed());
      const char code = codes[static_cast<size_t>(r - 1)];
      const char *res = code == 'C' ? "CYS" : code == 'A' ? "ALA" : "GLY";
      char line[100];
      std::snprintf(line, sizeof line, "ATOM  %5d %-4s %s A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n", a,
                    (name.size() < 4 ? " " + name : name).c_str(), res, r, t->cd.x(a), t->cd.y(a), t->cd.z(a));
      pdb += line;
    }
    const std::string path = write("tmpl.pdb", pdb + "END\n");
    gchar *dir = g_path_get_dirname(path.c_str());
    const char *dirs[] = {dir, nullptr};
    io->atom_files_directory.reset(g_strdupv(const_cast<char **>(dirs)));
    g_free(dir);
    mdl = generated(*libs, *tmpl_aln, 1);
  }
  // The rigid bodies: their atoms, capacities and scales.
  std::string bodies() const {
    std::string s;
    int n = 0;
    for (const kvl::rigid_body *b = mdl->rigid_bodies.head(); b; b = b->next, ++n) {
      kvltest::add_count(s, "\nnatm", b->natm);
      kvltest::add_count(s, "maxatm", b->maxatm);
      kvltest::within(s, "maxatm", b->maxatm, b->indatm);
      kvltest::within(s, "maxatm", b->maxatm, b->bodypos, 2);
      kvltest::values(s, "indatm", b->indatm, b->natm);
      s += "scale=" + std::to_string(b->scale);
    }
    return "bodies=" + std::to_string(n) + s;
  }
  // One chain, every atom listed, two rigid bodies of two atoms.
  void with_bodies() {
    one_chain();
    all.resize(static_cast<size_t>(mdl->cd.natm));
    std::iota(all.begin(), all.end(), 1);
    kvl_model_nrigid_set(kvl::handle(mdl.get()), 2);
    for (int k = 0; k < 2; ++k) kvl_rigid_body_set(kvl::handle(mdl.get()), k, all.data(), 2, 1.0f);
    ASSERT_TRUE(kvltest::no_error());
  }

  std::vector<growth> growths() {
    auto model = [this] { return state(); };
    return {
        // The second chain: every segment's id is set anew.
        {"kvl_model_topology_generate", false, [this] { one_chain(); },
         [this] {
           int status = -1;
           kvl_model_topology_generate(kvl::handle(mdl.get()), kvl::handle(aln.get()), kvl::handle(io.get()),
                                       kvl::handle(libs.get()), 1, 1, &status);
           return status == 0;
         },
         model},
        {"kvl_model_patch", false, [this] { one_chain(); },
         [this] {
           const int pair[2] = {1, 4};
           int status = -1;
           kvl_model_patch(kvl::handle(mdl.get()), kvl::handle(libs.get()), "DISU", pair, 2, &status);
           return status == 0;
         },
         model},
        // Two bridges: the second fails after the first was made.
        {"kvl_model_patch_ss", false, [this] { two_chains(); },
         [this] {
           int status = -1;
           kvl_model_patch_ss(kvl::handle(mdl.get()), kvl::handle(libs.get()), &status);
           return status == 0 && mdl->nss == 2;
         },
         model},
        // Two bridges from the template: the second fails after the first
        // was made.
        {"kvl_model_patch_ss_templates", false, [this] { templated(); },
         [this] {
           int status = -1;
           kvl_model_patch_ss_templates(kvl::handle(mdl.get()), kvl::handle(tmpl_aln.get()), kvl::handle(io.get()),
                                        kvl::handle(libs.get()), &status);
           return status == 0 && mdl->nss == 2;
         },
         model},
        // Every residue of the chain, each with a note.
        {"kvl_selection_mutate", false, [this] { with_bodies(); },
         [this] {
           int status = -1;
           kvl_selection_mutate(kvl::handle(mdl.get()), kvl::handle(libs.get()), all.data(),
                                static_cast<int>(all.size()), "ALA", &status);
           return status == 0;
         },
         model},
        {"kvl_rigid_body_set", true, [this] { with_bodies(); },
         [this] {
           kvl_rigid_body_set(kvl::handle(mdl.get()), 1, all.data(), static_cast<int>(all.size()), 2.0f);
           return kvltest::no_error();
         },
         [this] { return bodies(); }},
        {"kvl_model_nrigid_set", true, [this] { with_bodies(); },
         [this] {
           kvl_model_nrigid_set(kvl::handle(mdl.get()), 5);
           return kvltest::no_error();
         },
         [this] { return bodies(); }},
    };
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln, tmpl_aln;
  std::unique_ptr<kvl::model> mdl;
  std::vector<int> all;
};

TEST_F(TopologyGrowthFailureTest, AFailedGenerationOrPatchLeavesTheModelAsItWas) {
  for (const growth &g : growths()) expect_all_or_none(g, cap);
}

// A structure read that runs out of memory closes its file.
TEST_F(TopologyGrowthFailureTest, AFailedStructureReadClosesItsFile) {
  one_chain();
  const std::string path = ::testing::TempDir() + "kvl_failed_read.pdb";
  ASSERT_EQ(kvl::kvl_top_write_model2_f(*mdl, *libs, path, "PDB", false), 0) << cap.text();
  const auto open_files = [] {
    int n = 0;
    if (GDir *dir = g_dir_open("/proc/self/fd", 0, nullptr)) {
      while (g_dir_read_name(dir)) ++n;
      g_dir_close(dir);
    }
    return n;
  };
  const int before = open_files();
  int failures = 0;
  for (long n = 1; n < 400; ++n) {
    std::unique_ptr<kvl::model> again = kvl::new_model();
    bool failed = false;
    kvltest::t_countdown = n;
    try {
      failed = kvl::kvl_top_read_model2_f(*again, *io, *libs, path, "PDB", "FIRST:@", "LAST:") != 0;
    } catch (const std::bad_alloc &) {
      failed = true;
    }
    kvltest::t_countdown = 0;
    kvl_error_clear();
    if (!failed) break;
    ++failures;
    EXPECT_EQ(open_files(), before) << "allocation " << n;
  }
  EXPECT_GT(failures, 0);
  std::remove(path.c_str());
}

}  // namespace
