// Grows and appends when memory runs out: each export that grows a record
// or adds entries, residues, atoms, restraints or excluded pairs fails at
// each of its allocations in turn (support/growth_failure.h) and leaves its
// object as it was.
#include <gtest/gtest.h>
#include <korvanel/kvl_alignments.h>
#include <korvanel/kvl_log.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_profile.h>
#include <korvanel/kvl_restraints.h>
#include <korvanel/kvl_top.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "alignment_fixture.h"
#include "alignments/alignment_append.h"
#include "objects/array_field.h"
#include "objects/handles.h"
#include "objects/profile.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_store/excluded_pairs.h"
#include "support/growth_failure.h"

namespace {

using kvltest::add_count;
using kvltest::AlignmentTest;
using kvltest::growth;
using kvltest::model_state;
using kvltest::no_error;
using kvltest::within;

// Checks that a failed allocation leaves records unchanged. The state functions turn a record into
// text holding its counts, its capacities against the real array sizes, and its contents, so that
// two states can be compared as strings. The fixture's growths() lists the cases, each with a
// set-up that builds fresh objects, a call that reports success as a bool, and a state function
// for the object at risk. The single test hands each case to expect_all_or_none, and TearDown
// turns the simulated failures off again.
std::string alignment_state(const kvl::alignment &aln) {
  std::string s;
  add_count(s, "nseq", aln.nseq);
  add_count(s, "naln", aln.naln);
  add_count(s, "ncomment", aln.ncomment);
  add_count(s, "maxseq", aln.maxseq);
  add_count(s, "maxaln", aln.maxaln);
  add_count(s, "maxcomment", aln.maxcomment);
  // Each capacity is checked against the arrays it describes. The first dimension of caln is
  // positions and the second entries, so it is measured against both maxaln and maxseq.
  within(s, "maxaln", aln.maxaln, aln.caln);
  within(s, "maxaln", aln.maxaln, aln.ialn);
  within(s, "maxseq", aln.maxseq, aln.caln, 2);
  within(s, "maxseq", aln.maxseq, aln.seq);
  within(s, "maxseq", aln.maxseq, aln.alnseq);
  within(s, "maxseq", aln.maxseq, aln.struc);
  within(s, "maxcomment", aln.maxcomment, aln.comment);
  // Counts may exceed the arrays here: the kvl_alignment_grow case sets nseq to 40 and naln to 500
  // before any growth. Taking the smaller of count and extent keeps the loops inside the allocated
  // part.
  const int64_t rows = std::min<int64_t>(aln.naln, aln.caln.extent(1));
  const int64_t entries = std::min<int64_t>(aln.nseq, aln.seq.extent());
  for (int e = 1; e <= entries; ++e) {
    const kvl::sequence &seq = aln.seq(e);
    s += "\n" + std::string(aln.alnseq(e).code.view()) + ":";
    // Letter and residue number at each position; the loop over residues below records the reverse
    // mapping from invaln. With both in the text, an update that reached only one of them shows as
    // a difference.
    for (int p = 1; p <= rows; ++p) s += aln.caln(p, e).c[0] + std::to_string(aln.ialn(p, e)) + ",";
    add_count(s, " nres", seq.nres);
    add_count(s, "nseg", seq.nseg);
    within(s, "maxres", seq.maxres, seq.irestyp);
    for (int r = 1; r <= std::min<int64_t>(seq.nres, seq.irestyp.extent()); ++r)
      s += std::to_string(seq.irestyp(r)) + "@" + std::to_string(aln.invaln(r, e)) + ",";
  }
  for (int c = 1; c <= std::min<int64_t>(aln.ncomment, aln.comment.extent()); ++c)
    s += "\n#" + std::string(aln.comment(c).view());
  return s;
}

// Gives the profile as text in the same way. Cells are indexed by position and then row, and both
// loops stop at the real extents, because the kvl_profile_grow case asks for 5 rows of 3000
// positions while the arrays still have their old size.
std::string profile_state(const kvl::profile &p) {
  std::string s;
  add_count(s, "nseq", p.nseq);
  add_count(s, "npos", p.npos);
  add_count(s, "maxseq", p.maxseq);
  add_count(s, "maxpos", p.maxpos);
  within(s, "maxpos", p.maxpos, p.sprofile);
  within(s, "maxseq", p.maxseq, p.sprofile, 2);
  within(s, "maxseq", p.maxseq, p.iprofile);
  within(s, "maxseq", p.maxseq, p.evalue);
  for (int k = 1; k <= std::min<int64_t>(p.nseq, p.sprofile.extent(2)); ++k) {
    s += "\n" + std::string(p.code(k).view()) + ":";
    for (int j = 1; j <= std::min<int64_t>(p.npos, p.sprofile.extent(1)); ++j)
      s += std::to_string(p.sprofile(j, k)) + ",";
  }
  return s;
}

// Fixture that owns the profile and the model and takes the alignment, the libraries and the log
// capture from AlignmentTest.
class RecordGrowthFailureTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0) << cap.text();
  }
  // Runs even when an assertion ends the test early, so no pending countdown, failing allocation
  // or error state reaches the next test.
  void TearDown() override {
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    kvl_error_clear();
  }

  // An alignment of two sequence entries and two comment lines.
  void two_entries() {
    // A new alignment each time, so a case never starts from what an earlier run left behind. The
    // rows hold a "/" and a "-", so the compared state covers more than plain letters.
    aln = kvl::new_alignment();
    ASSERT_EQ(kvl::append_sequence(*aln, "ACDEF/GH", *libs), 0) << cap.text();
    ASSERT_EQ(kvl::append_sequence(*aln, "AC-EFG", *libs), 0) << cap.text();
    aln->alnseq(1).code.set("first");
    aln->alnseq(2).code.set("second");
    ASSERT_EQ(set_comments(2), 0);
  }
  int set_comments(int n) {
    // The count is set first because that is what makes room for the lines written below.
    kvl_alignment_ncomment_set(kvl::handle(aln.get()), n);
    for (int c = 1; c <= n; ++c) aln->comment(c).assign("C" + std::to_string(c));
    return no_error() ? 0 : 1;
  }
  // A profile of two rows of four positions.
  void small_profile() {
    prf = kvl::new_profile();
    // The counts must be in place before amaxprofile, which sizes the arrays from them; only then
    // can the cells be written.
    prf->nseq = 2;
    prf->npos = 4;
    kvl::amaxprofile(*prf);
    for (int k = 1; k <= 2; ++k) {
      prf->code(k).assign("row" + std::to_string(k));
      // Neighbouring cells differ, row 1 being 2, 3, 4, 5 and row 2 being 3, 4, 5, 6, so shifted
      // or swapped values are noticed.
      for (int j = 1; j <= 4; ++j) prf->sprofile(j, k) = j + k;
    }
  }
  // A model of four residues (eight atoms) with one restraint.
  void small_model() {
    mdl = model_of("ACDG");
    // The cases below use atom numbers up to 8, which are valid only while the model has exactly
    // this many atoms.
    ASSERT_EQ(mdl->cd.natm, 8);
  }

  // Lists the cases: name, flag, set-up, call and state. The flag is true for the three plain grow
  // exports, whose set-up raises the counts beforehand, and false where the call itself adds
  // something. The lambdas capture the fixture and look up aln, prf and mdl when they run, since
  // each set-up replaces these objects and any handle taken earlier would dangle.
  std::vector<growth> growths() {
    return {
        {"kvl_profile_grow", true,
         [this] {
           small_profile();
           prf->nseq = 5;
           prf->npos = 3000;
         },
         [this] {
           kvl_profile_grow(kvl::handle(prf.get()));
           // This export returns no status, so success is read from the error state; exports with
           // a status argument are judged by that instead.
           return no_error();
         },
         [this] { return profile_state(*prf); }},
        {"kvl_alignment_grow", true,
         [this] {
           two_entries();
           // Only the counts are raised, from two entries and two comments; the arrays keep their
           // size until the call.
           aln->nseq = 40;
           aln->naln = 500;
           aln->ncomment = 30;
         },
         [this] {
           kvl_alignment_grow(kvl::handle(aln.get()));
           return no_error();
         },
         [this] { return alignment_state(*aln); }},
        {"kvl_model_grow", true,
         [this] {
           small_model();
           mdl->cd.natm = mdl->cd.natm2 = 400;
           mdl->seq.nres = 200;
         },
         [this] {
           kvl_model_grow(kvl::handle(mdl.get()));
           return no_error();
         },
         [this] { return model_state(*mdl); }},
        {"kvl_alignment_append_sequence", false, [this] { two_entries(); },
         [this] {
           // Starting from -1 means that an export returning without setting the status counts as
           // failed.
           int status = -1;
           // The row has 22 letters against 7 in the longest existing one, so it needs more
           // positions as well as another entry.
           kvl_alignment_append_sequence(kvl::handle(aln.get()), "ACDEFGHIKLMN/PQRSTVWY-AC", kvl::handle(libs.get()),
                                         &status);
           return status == 0;
         },
         [this] { return alignment_state(*aln); }},
        {"kvl_alignment_append_model", false,
         [this] {
           two_entries();
           small_model();
         },
         [this] {
           kvl_alignment_append_model(kvl::handle(aln.get()), kvl::handle(mdl.get()), kvl::handle(libs.get()), "m.pdb",
                                      "m");
           // The model is only the source here, so the state compared is that of the alignment.
           return no_error();
         },
         [this] { return alignment_state(*aln); }},
        {"kvl_alnresidue_add_gaps", false, [this] { two_entries(); },
         [this] {
           kvl_alnresidue_add_gaps(kvl::handle(aln.get()), 1, 1, 40);
           return no_error();
         },
         [this] { return alignment_state(*aln); }},
        {"kvl_alignment_ncomment_set", false, [this] { two_entries(); },
         [this] {
           kvl_alignment_ncomment_set(kvl::handle(aln.get()), 40);
           return no_error();
         },
         [this] { return alignment_state(*aln); }},
        // Three copies of the last entry, the first in its place.
        {"kvl_top_expand_alignment", false, [this] { two_entries(); },
         [this] {
           // Starting from two entries, success would leave four: the first one and three copies.
           const int range[5] = {1, 3, 1, 1, 0};
           int status = -1;
           kvl_top_expand_alignment(kvl::handle(aln.get()), range, "model", "DEFAULT", ".pdb", &status);
           return status == 0;
         },
         [this] { return alignment_state(*aln); }},
        {"kvl_profile_to_aln", false,
         [this] {
           two_entries();
           small_profile();
         },
         [this] {
           kvl_profile_to_aln(kvl::handle(prf.get()), kvl::handle(aln.get()), kvl::handle(libs.get()));
           return no_error();
         },
         [this] { return alignment_state(*aln); }},
        // Three entries of ten positions over a profile of two rows of four.
        {"kvl_profile_from_aln", false,
         [this] {
           // The call replaces a filled profile with a larger one, 3 by 10 over 2 by 4. The old
           // cells are part of the state, so they must survive until nothing more can fail.
           small_profile();
           aln = kvl::new_alignment();
           for (const char *row : {"ACDEFGHIKL", "AC-EFGHIK-", "ACDEF/GHIK"})
             ASSERT_EQ(kvl::append_sequence(*aln, row, *libs), 0) << cap.text();
         },
         [this] {
           int status = -1;
           kvl_profile_from_aln(kvl::handle(aln.get()), kvl::handle(prf.get()), kvl::handle(libs.get()), &status);
           return status == 0;
         },
         [this] { return profile_state(*prf); }},
        {"kvl_restraints_add", false, [this] { small_model(); },
         [this] {
           // The array lengths passed below must agree with these values: natoms says 2, and there
           // are two atom numbers and two parameters.
           const int feature = 1, modality = 1, natoms = 2, atoms[2] = {1, 2};
           const float params[2] = {1.0f, 0.5f};
           int shared = 0, status = -1;
           kvl_restraints_add(&kvl::handle(mdl.get())->restraints, 3, 1, &feature, 1, &modality, 1, &natoms, 1, atoms,
                              2, params, 2, 0, &shared, &status);
           return status == 0;
         },
         [this] { return model_state(*mdl); }},
        {"kvl_restraints_top_add", false, [this] { small_model(); },
         [this] {
           const float values[9] = {3, 1, 1, 1, 2, 2, 1, 1.0f, 0.5f};
           int status = -1;
           // The text is two atom names, each padded with blanks to 10 characters, which is what
           // the arguments 10 and 2 describe.
           kvl_restraints_top_add(kvl::handle(mdl.get()), values, 9, "N:1:A     CA:2:A    ", 10, 2, &status);
           return status == 0;
         },
         [this] { return model_state(*mdl); }},
        // An excluded pair (first value 0) past a full table, which grows.
        {"kvl_restraints_top_add excluded pair", false,
         [this] {
           small_model();
           kvl::restraints &r = mdl->restraints;
           // Partners run through 2 to 8 and then 1, and repeat from there. Repeated pairs are
           // stored again, otherwise the count could not reach maxexcl as asserted below.
           for (int k = 1; k <= r.maxexcl; ++k) kvl::add_excluded_pair(r, 1, 1 + k % 8);
           ASSERT_EQ(r.nexcl, r.maxexcl);
         },
         [this] {
           const float values[1] = {0};
           int status = -1;
           kvl_restraints_top_add(kvl::handle(mdl.get()), values, 1, "N:1:A     CA:2:A    ", 10, 2, &status);
           return status == 0;
         },
         [this] { return model_state(*mdl); }},
        {"kvl_model_nexcl_set", false, [this] { small_model(); },
         [this] {
           kvl_model_nexcl_set(kvl::handle(mdl.get()), 30);
           return no_error();
         },
         [this] { return model_state(*mdl); }},
        // Forty pairs in place of the one defined: both tables grow.
        {"kvl_symmetry_define", false,
         [this] {
           // One pair is defined first, so that a failed second definition has something to
           // preserve.
           small_model();
           const int one[1] = {1}, two[1] = {2}, switches[2] = {0, 0};
           int status = -1;
           kvl_symmetry_define(kvl::handle(mdl.get()), one, 1, two, 1, switches, 1.0f, &status);
           ASSERT_EQ(status, 0) << cap.text();
         },
         [this] {
           // (on the stack: the test's own allocations must not fail)
           std::array<int, 40> first{}, second{};
           for (size_t k = 0; k < first.size(); ++k) {
             // The pairs run (1, 8), (2, 7) up to (8, 1) and repeat five times, which keeps all 40
             // within the model's eight atoms.
             first[k] = 1 + static_cast<int>(k % 8);
             second[k] = 8 - static_cast<int>(k % 8);
           }
           const int switches[2] = {0, 0};
           int status = -1;
           kvl_symmetry_define(kvl::handle(mdl.get()), first.data(), 40, second.data(), 40, switches, 1.0f, &status);
           return status == 0;
         },
         [this] { return model_state(*mdl); }},
        {"kvl_pseudo_atom_append", false, [this] { small_model(); },
         [this] {
           const int atoms[3] = {1, 2, 3};
           // Here success is a positive return value; there is no status argument.
           return kvl_pseudo_atom_append(kvl::handle(mdl.get()), 1, atoms, 3) > 0;
         },
         [this] { return model_state(*mdl); }},
    };
  }

  std::unique_ptr<kvl::profile> prf;
  std::unique_ptr<kvl::model> mdl;
};

TEST_F(RecordGrowthFailureTest, AFailedGrowOrAppendLeavesTheRecordAsItWas) {
  // The whole list is built before the first case runs, so its own allocations are not among those
  // made to fail.
  for (const growth &g : growths()) expect_all_or_none(g, cap);
}

}  // namespace
