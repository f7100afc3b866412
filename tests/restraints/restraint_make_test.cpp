// The restraint-making command: keyword parsing, the checks of each kind,
// picking of what a call made, failures in the middle of a generator, and
// the two omega steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "make_fixture.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_store/shared_routines.h"
#include "restraints/stereo_restraints.h"
#include "support/capi.h"

namespace {

using kvltest::MakeTest;

TEST_F(MakeTest, StereochemicalWordsChooseTheKinds) {
  peptide("AGS");
  const kvl::model_topology &t = mdl->model_topology;
  ASSERT_EQ(make("bond Angle"), 0) << cap.text();
  EXPECT_EQ(groups(), (std::map<int, int>{{1, t.nbnd}, {2, t.nang}}));
  EXPECT_TRUE(cap.contains("Restraint type:")) << cap.text();

  // MRFP_BOND holds no whole word BOND: it is one of the words that make
  // nothing, and the call says so.
  cap.lines.clear();
  const int before = mdl->restraints.ncsr;
  EXPECT_EQ(make("MRFP_BOND"), 0);
  EXPECT_TRUE(wrote_message(cap, 418)) << cap.text();
  EXPECT_EQ(mdl->restraints.ncsr, before);

  // IMPROPER alone.
  kvl::kvl_restraints_clear_f(*mdl);
  ASSERT_EQ(make("IMPROPER"), 0) << cap.text();
  EXPECT_EQ(groups(), (std::map<int, int>{{4, t.nimp}}));
}

TEST_F(MakeTest, KeywordsAndChecksOfEachKind) {
  peptide("AGS");
  struct refused {
    const char *type;
    int entries;  // alignment entries kept (-1: the peptide's)
    int message;  // 0: a direct error of that code
    int code;
  } cases[] = {
      {"DISTANCE", -1, 477, 7},    {"PHI_DIHEDRAL", 0, 584, 7},
      {"PHI_DIHEDRAL", -1, 0, 1},  // past the alignment check, then no table listed
      {"CHI5_DIHEDRAL", -1, 0, 1}, {"PHI-PSI_BINORMAL", -1, 0, 1},
      {"ONE_ATOM", -1, 679, 13},   {"NO_SUCH_TYPE", -1, 662, -2},
      {"", -1, 663, -2},
  };
  // No statistical tables listed.
  const std::vector<kvl::mdt_file_entry> listed = kvl::mdt_files();
  kvl::mdt_files().clear();
  for (const refused &c : cases) {
    cap.lines.clear();
    const int nseq = aln->nseq;
    if (c.entries >= 0) aln->nseq = c.entries;
    EXPECT_EQ(make(c.type), 1) << c.type;
    aln->nseq = nseq;
    if (c.message != 0) {
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.type << cap.text();
    }
    if (c.code >= 0) {
      EXPECT_EQ(kvltest::last_error_code(), c.code) << c.type << cap.text();
    }
    EXPECT_EQ(mdl->restraints.ncsr, 0) << c.type;
  }
  kvl::mdt_files() = listed;

  // BASIS_PDF_WEIGHT is checked first.
  cap.lines.clear();
  kvl::restraint_make_settings s;
  s.basis_pdf_weight = "NEAR";
  EXPECT_EQ(make("STEREO", s), 1);
  EXPECT_TRUE(wrote_message(cap, 662)) << cap.text();
  s.basis_pdf_weight = "global";
  EXPECT_EQ(make("BOND", s), 0) << cap.text();

  // The residue span range stays in the set.
  s.residue_span_range[0] = 2;
  s.residue_span_range[1] = 7;
  EXPECT_EQ(make("BOND", s), 0);
  EXPECT_EQ(mdl->restraints.residue_span_range[0], 2);
  EXPECT_EQ(mdl->restraints.residue_span_range[1], 7);
}

TEST_F(MakeTest, MissingLibrariesAndTopology) {
  peptide("AG");
  // No parameter library.
  auto bare = shipped_topology();
  cap.lines.clear();
  std::vector<int> all = all_atoms();
  kvl::restraint_make_settings s;
  s.restraint_type = "STEREO";
  EXPECT_EQ(kvl::kvl_restraints_make_f(*mdl, *ed, *aln, *io, *bare, all, {}, {}, s), 1);
  EXPECT_TRUE(wrote_message(cap, 420)) << cap.text();
  // No residue topology library.
  auto untyped = typed_libraries();
  cap.lines.clear();
  EXPECT_EQ(kvl::kvl_restraints_make_f(*mdl, *ed, *aln, *io, *untyped, all, {}, {}, s), 1);
  EXPECT_TRUE(wrote_message(cap, 419)) << cap.text();
  // An empty model topology fails every kind.
  mdl->model_topology.nbnd = mdl->model_topology.nang = mdl->model_topology.ndih = mdl->model_topology.nimp = 0;
  cap.lines.clear();
  EXPECT_EQ(make("SPHERE"), 1);
  EXPECT_TRUE(wrote_message(cap, 421)) << cap.text();
  EXPECT_TRUE(cap.contains("kvl_res")) << cap.text();
  // A selection outside the model.
  peptide("AG");
  cap.lines.clear();
  const std::vector<int> outside = {1, mdl->cd.natm + 1};
  EXPECT_EQ(kvl::kvl_restraints_make_f(*mdl, *ed, *aln, *io, *libs, outside, {}, {}, s), 1);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(MakeTest, NewRestraintsArePickedAfterTheEarlierPickedOnes) {
  peptide("AG");
  kvl::restraints &r = mdl->restraints;
  // Ten restraints, of which 2, 4, 6 and 8 picked.
  for (int k = 1; k <= 10; ++k) {
    const int32_t header[7] = {3, 1, 1, 1, 2, 2, 1};
    const int32_t atoms[2] = {1, 2};
    const float params[2] = {1.0f, 0.1f};
    kvl::append_restraint(r, header, atoms, params);
  }
  r.npicked = 4;
  for (int k = 1; k <= 4; ++k) r.indcsr(k) = 2 * k;
  ASSERT_EQ(make("BOND"), 0) << cap.text();
  const int made = mdl->model_topology.nbnd;
  ASSERT_EQ(r.ncsr, 10 + made);
  std::vector<int32_t> want = {2, 4, 6, 8};
  for (int k = 11; k <= 10 + made; ++k) want.push_back(k);
  EXPECT_EQ(picked(), want);
  EXPECT_TRUE(cap.contains(kvl::compose_message(422, "make_restraints", {.I = {10, 10 + made}}).substr(14)))
      << cap.text();
  EXPECT_TRUE(cap.contains(kvl::compose_message(423, "make_restraints", {.I = {4, 4 + made}}).substr(14)))
      << cap.text();
}

TEST_F(MakeTest, AFailingGeneratorLeavesTheSetAsItWas) {
  peptide("AG");
  kvl::restraints &r = mdl->restraints;
  // Every improper entry gets a multiplicity the cosine-free form refuses.
  kvl::parameters &prm = libs->parameters;
  for (int e = 1; e <= prm.nimp; ++e) prm.iimp(e) = 2;
  const int32_t header[7] = {3, 1, 1, 1, 2, 2, 1};
  const int32_t atoms[2] = {1, 2};
  const float params[2] = {1.0f, 0.1f};
  kvl::append_restraint(r, header, atoms, params);
  const std::vector<int32_t> before = picked();

  EXPECT_EQ(make("STEREO"), 1);
  EXPECT_TRUE(wrote_message(cap, 603)) << cap.text();
  EXPECT_FALSE(wrote_message(cap, 606));
  // None of the bonds, angles and dihedrals made before the failure stays.
  EXPECT_EQ(groups(), (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(r.nitcsr, 7);
  EXPECT_EQ(r.nindatm, 2);
  EXPECT_EQ(r.npcsr, 2);
  EXPECT_EQ(picked(), before);
}

TEST_F(MakeTest, OmegaStepsUnpickThePeptidePlaneAndReportCisPeptides) {
  peptide("AGSA");
  kvl::restraints &r = mdl->restraints;
  auto atom = [&](int res, const char *name) { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, res, name); };
  auto add = [&](std::vector<int32_t> atoms, int form, int modality, std::vector<float> params) {
    const int32_t header[7] = {
        form, modality, 3, 13, static_cast<int32_t>(atoms.size()), static_cast<int32_t>(params.size()), 1};
    kvl::append_restraint(r, header, atoms, params);
  };
  // Peptide planes of residues 1-2 and 3-4 (any atom order), and one other.
  add({atom(1, "O"), atom(1, "C"), atom(2, "N"), atom(2, "CA")}, 3, 1, {0.0f, 0.1f});
  add({atom(1, "CA"), atom(1, "C"), atom(2, "N"), atom(2, "CA")}, 3, 1, {0.0f, 0.1f});
  add({atom(4, "CA"), atom(4, "N"), atom(3, "C"), atom(3, "O")}, 3, 1, {0.0f, 0.1f});
  ASSERT_EQ(kvl::omgdel(*mdl), 0);
  EXPECT_EQ(picked(), std::vector<int32_t>{2});
  EXPECT_TRUE(cap.contains(kvl::compose_message(425, "omgdel", {.I = {2}}).substr(14))) << cap.text();

  // Omega mixtures (weights, means, standard deviations): cis when the
  // heavier component sits at 0.
  const float pi = std::numbers::pi_v<float>;
  const std::vector<int32_t> omega = {atom(2, "CA"), atom(2, "C"), atom(3, "N"), atom(3, "CA")};
  struct omega_case {
    int form, modality;
    std::vector<float> params;
    bool cis;
  } cases[] = {
      {4, 2, {0.7f, 0.3f, 0.0f, pi, 0.1f, 0.1f}, true},
      {4, 2, {0.3f, 0.7f, 0.0f, pi, 0.1f, 0.1f}, false},
      {4, 2, {0.3f, 0.7f, pi, 0.0f, 0.1f, 0.1f}, true},
      {3, 1, {0.0f, 0.1f}, true},
      {3, 1, {pi, 0.1f}, false},
  };
  for (const omega_case &c : cases) {
    cap.lines.clear();
    const int r0 = r.ncsr;
    add(omega, c.form, c.modality, c.params);
    kvl::omgchk(r0, *mdl, *libs);
    EXPECT_EQ(wrote_message(cap, 424), c.cis) << c.params[0] << cap.text();
    if (c.cis) {
      EXPECT_TRUE(cap.contains("GLY")) << cap.text();
    }
  }
  // Only restraints after r0 are looked at.
  cap.lines.clear();
  kvl::omgchk(r.ncsr, *mdl, *libs);
  EXPECT_FALSE(wrote_message(cap, 424));
}

}  // namespace
