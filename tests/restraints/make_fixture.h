// Set-up of the restraint-making tests: libraries with the shipped topology,
// parameters and main-chain classes; models generated from a sequence, with
// coordinates built or taken from human trypsin (1TRN_A); the call settings
// of the making command.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_formats/model_read.h"
#include "objects/energy_data.h"
#include "objects/selections.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "restraint_store/restraint_set.h"
#include "restraints/restraint_make.h"
#include "topology/disulfides_patch.h"
#include "topology/ic_build.h"
#include "topology/icbuild_fixture.h"
#include "topology/selections.h"
#include "topology/transfer.h"

namespace kvltest {

inline const std::string kRestraintData = KVL_SOURCE_DIR "/tests/restraints/data";

// The sequence of chain A of 1TRN.
inline const std::string kTrypsin =
    "IVGGYNCEENSVPYQVSLNSGYHFCGGSLINEQWVVSAGHCYKSRIQVRLGEHNIEVLEGNEQFINAAKIIRHPQ"
    "YDRKTLNNDIMLIKLSSRAVINARVSTISLPTAPPATGTKCLISGWGNTASSGADYPDELQCLDAPVLSQAKCEA"
    "SYPGKITSNMFCVGFLEGGKDSCQGDSGGPVVCNGQLQGVVSWGDGCAQKNKPGVYTKVYNYVKWIKNTIAANS";

class MakeTest : public BuildingTest {
 protected:
  void SetUp() override {
    BuildingTest::SetUp();
    ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0) << cap.text();
    io->atom_files_directory.reset(g_strsplit(kRestraintData.c_str(), "\n", -1));
    libs = shipped_force_field();
    int letters = 0;
    ASSERT_EQ(kvl::rdvantor(KVL_SOURCE_DIR "/kvllib/mnchdef.lib", *libs, letters), 0) << cap.text();
    ASSERT_EQ(kvl::rdclass(KVL_SOURCE_DIR "/kvllib/mnch.lib", *libs), 0) << cap.text();
    ASSERT_EQ(kvl::rdrdih(KVL_SOURCE_DIR "/kvllib/resdih.lib", *libs), 0) << cap.text();
    ed = kvl::new_energy_data();
  }
  void TearDown() override { kvl::free_energy_selection(sel); }

  // A peptide generated from the sequence ("*" appended) and built from its
  // internal coordinates.
  void peptide(const std::string &residues) {
    aln = alignment_of(*libs, entry("pep", residues + "*"), {"pep"});
    mdl = generated(*libs, *aln);
    ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, true), 0) << cap.text();
  }

  // Human trypsin generated from its sequence, with its disulfide bridges,
  // and the coordinates of the experimental structure.
  void trypsin() {
    const std::string text =
        entry("1trn_a", kTrypsin + "*", "structureX:1TRN_A:FIRST:A:LAST:A::::") + entry("1trn", kTrypsin + "*");
    aln = alignment_of(*libs, text, {"1trn_a", "1trn"});
    mdl = generated(*libs, *aln, 1);
    ASSERT_EQ(kvl::transfer_xyz(0.0f, "", *aln, *mdl, *io, *libs), 0) << cap.text();
    ASSERT_EQ(kvl::model_patch_ss(*mdl, *libs), 0) << cap.text();
  }

  // Every atom of the model.
  std::vector<int> all_atoms() const {
    std::vector<int> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) v.push_back(a);
    return v;
  }

  // The making command over every atom with the given RESTRAINT_TYPE.
  int make(const std::string &type, kvl::restraint_make_settings s = {}) {
    s.restraint_type = type;
    const std::vector<int> all = all_atoms();
    return kvl::kvl_restraints_make_f(*mdl, *ed, *aln, *io, *libs, all, {}, {}, s);
  }

  // Restraints of the set by group.
  std::map<int, int> groups() const {
    std::map<int, int> n;
    for (int i = 1; i <= mdl->restraints.ncsr; ++i) ++n[kvl::restraint_header_view(mdl->restraints, i)[3]];
    return n;
  }
  std::vector<int32_t> picked() const {
    std::vector<int32_t> v;
    for (int k = 1; k <= mdl->restraints.npicked; ++k) v.push_back(mdl->restraints.indcsr(k));
    return v;
  }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> ed;
  kvl::energy_selection sel;
};

}  // namespace kvltest
