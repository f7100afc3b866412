// Grows and appends when memory runs out: each export that grows a record
// or adds entries, residues, atoms or restraints fails at each of its
// allocations in turn (array storage and operator new). It fails with a
// MemoryError and leaves its object as it was (counts, capacities,
// contents), no capacity claiming more than its arrays hold; the same
// call then succeeds.
#include <gtest/gtest.h>
#include <korvanel/kvl_alignments.h>
#include <korvanel/kvl_log.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_profile.h>
#include <korvanel/kvl_restraints.h>
#include <korvanel/kvl_top.h>

#include <array>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "alignment_fixture.h"
#include "alignments/alignment_append.h"
#include "objects/array_field.h"
#include "objects/handles.h"
#include "objects/profile.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/support/failing_new.h"

namespace {

using kvltest::AlignmentTest;

void add(std::string &s, const char *name, int64_t v) { s += std::string(name) + "=" + std::to_string(v) + " "; }

// Capacities above what an array holds (an allocated dimension's extent).
template <class T, int R>
void within(std::string &s, const char *name, int64_t cap, const kvl::array_field<T, R> &a, int d = 1) {
  if (a.allocated() && cap > a.extent(d)) s += std::string("[") + name + " beyond its array] ";
}

std::string alignment_state(const kvl::alignment &aln) {
  std::string s;
  add(s, "nseq", aln.nseq);
  add(s, "naln", aln.naln);
  add(s, "ncomment", aln.ncomment);
  add(s, "maxseq", aln.maxseq);
  add(s, "maxaln", aln.maxaln);
  add(s, "maxcomment", aln.maxcomment);
  within(s, "maxaln", aln.maxaln, aln.caln);
  within(s, "maxaln", aln.maxaln, aln.ialn);
  within(s, "maxseq", aln.maxseq, aln.caln, 2);
  within(s, "maxseq", aln.maxseq, aln.seq);
  within(s, "maxseq", aln.maxseq, aln.alnseq);
  within(s, "maxseq", aln.maxseq, aln.struc);
  within(s, "maxcomment", aln.maxcomment, aln.comment);
  const int64_t rows = std::min<int64_t>(aln.naln, aln.caln.extent(1));
  const int64_t entries = std::min<int64_t>(aln.nseq, aln.seq.extent());
  for (int e = 1; e <= entries; ++e) {
    const kvl::sequence &seq = aln.seq(e);
    s += "\n" + std::string(aln.alnseq(e).code.view()) + ":";
    for (int p = 1; p <= rows; ++p) s += aln.caln(p, e).c[0] + std::to_string(aln.ialn(p, e)) + ",";
    add(s, " nres", seq.nres);
    add(s, "nseg", seq.nseg);
    within(s, "maxres", seq.maxres, seq.irestyp);
    for (int r = 1; r <= std::min<int64_t>(seq.nres, seq.irestyp.extent()); ++r)
      s += std::to_string(seq.irestyp(r)) + "@" + std::to_string(aln.invaln(r, e)) + ",";
  }
  for (int c = 1; c <= std::min<int64_t>(aln.ncomment, aln.comment.extent()); ++c)
    s += "\n#" + std::string(aln.comment(c).view());
  return s;
}

std::string profile_state(const kvl::profile &p) {
  std::string s;
  add(s, "nseq", p.nseq);
  add(s, "npos", p.npos);
  add(s, "maxseq", p.maxseq);
  add(s, "maxpos", p.maxpos);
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

template <class T>
void values(std::string &s, const char *name, const kvl::array_field<T, 1> &a, int64_t n) {
  s += std::string("\n") + name + ":";
  for (int64_t i = 1; i <= std::min(n, a.extent()); ++i) s += std::to_string(a(i)) + ",";
}

std::string model_state(const kvl::model &m) {
  std::string s;
  add(s, "natm", m.cd.natm);
  add(s, "natm2", m.cd.natm2);
  add(s, "maxatm", m.cd.maxatm);
  add(s, "nres", m.seq.nres);
  add(s, "maxres", m.seq.maxres);
  within(s, "maxatm", m.cd.maxatm, m.cd.x);
  within(s, "maxatm", m.cd.maxatm, m.charge);
  within(s, "maxatm", m.cd.maxatm, m.model_topology.natc);
  within(s, "maxres", m.seq.maxres, m.seq.irestyp);
  within(s, "maxres", m.seq.maxres, m.cd.iatmr1);
  values(s, "x", m.cd.x, m.cd.natm2);
  const kvl::pseudo_atoms &p = m.pseudo_atoms;
  add(s, "\nnpsd", p.npsd);
  add(s, "nindpsd", p.nindpsd);
  add(s, "maxpsd", p.maxpsd);
  add(s, "maxindpsd", p.maxindpsd);
  within(s, "maxpsd", p.maxpsd, p.iatpsd);
  within(s, "maxindpsd", p.maxindpsd, p.indpsd);
  values(s, "indpsd", p.indpsd, p.nindpsd);
  values(s, "ipstyp", p.ipstyp, p.npsd);
  const kvl::restraints &r = m.restraints;
  add(s, "\nncsr", r.ncsr);
  add(s, "npicked", r.npicked);
  add(s, "nitcsr", r.nitcsr);
  add(s, "npcsr", r.npcsr);
  add(s, "nindatm", r.nindatm);
  add(s, "narrays", r.narrays);
  add(s, "nexcl", r.nexcl);
  add(s, "maxcsr", r.maxcsr);
  add(s, "maxitcsr", r.maxitcsr);
  add(s, "maxpcsr", r.maxpcsr);
  add(s, "maxindatm", r.maxindatm);
  within(s, "maxcsr", r.maxcsr, r.iatm);
  within(s, "maxcsr", r.maxcsr, r.indcsr);
  within(s, "maxitcsr", r.maxitcsr, r.itcsr);
  within(s, "maxpcsr", r.maxpcsr, r.pcsr);
  within(s, "maxindatm", r.maxindatm, r.indatm);
  values(s, "itcsr", r.itcsr, r.nitcsr);
  values(s, "indatm", r.indatm, r.nindatm);
  values(s, "pcsr", r.pcsr, r.npcsr);
  values(s, "ispec", r.ispec, r.ncsr);
  values(s, "indcsr", r.indcsr, r.npicked);
  const kvl::symmetry &y = m.symmetry;
  add(s, "\nnatmsym", y.natmsym);
  add(s, "nsegsym", y.nsegsym);
  add(s, "maxatmsym", y.maxatmsym);
  add(s, "maxsegsym", y.maxsegsym);
  within(s, "maxatmsym", y.maxatmsym, y.iatsym1);
  within(s, "maxatmsym", y.maxatmsym, y.wghsym);
  within(s, "maxsegsym", y.maxsegsym, y.isegsym);
  values(s, "isegsym", y.isegsym, y.nsegsym);
  values(s, "iatsym1", y.iatsym1, y.natmsym);
  values(s, "iatsym2", y.iatsym2, y.natmsym);
  return s;
}

// One export on objects made for each try: `call` returns whether it
// succeeded, `state` describes the object it changes. A grow keeps its
// capacities too; an append may keep a capacity it raised (never beyond
// its arrays) when a later step fails.
struct growth {
  const char *name;
  bool grows;
  std::function<void()> prepare;
  std::function<bool()> call;
  std::function<std::string()> state;
};

// A status-less export succeeded when it left no last error.
bool no_error() {
  GError *e = kvl_error_get();
  if (!e) return true;
  g_error_free(e);
  return false;
}

// The state without the capacities.
std::string contents(const std::string &state) { return std::regex_replace(state, std::regex(R"(max\w+=\d+ )"), ""); }

class RecordGrowthFailureTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0) << cap.text();
  }
  void TearDown() override {
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    kvl_error_clear();
  }

  // An alignment of two sequence entries and two comment lines.
  void two_entries() {
    aln = kvl::new_alignment();
    ASSERT_EQ(kvl::append_sequence(*aln, "ACDEF/GH", *libs), 0) << cap.text();
    ASSERT_EQ(kvl::append_sequence(*aln, "AC-EFG", *libs), 0) << cap.text();
    aln->alnseq(1).code.set("first");
    aln->alnseq(2).code.set("second");
    ASSERT_EQ(set_comments(2), 0);
  }
  int set_comments(int n) {
    kvl_alignment_ncomment_set(kvl::handle(aln.get()), n);
    for (int c = 1; c <= n; ++c) aln->comment(c).assign("C" + std::to_string(c));
    return no_error() ? 0 : 1;
  }
  // A profile of two rows of four positions.
  void small_profile() {
    prf = kvl::new_profile();
    prf->nseq = 2;
    prf->npos = 4;
    kvl::amaxprofile(*prf);
    for (int k = 1; k <= 2; ++k) {
      prf->code(k).assign("row" + std::to_string(k));
      for (int j = 1; j <= 4; ++j) prf->sprofile(j, k) = j + k;
    }
  }
  // A model of four residues (eight atoms) with one restraint.
  void small_model() {
    mdl = model_of("ACDG");
    ASSERT_EQ(mdl->cd.natm, 8);
  }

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
           return no_error();
         },
         [this] { return profile_state(*prf); }},
        {"kvl_alignment_grow", true,
         [this] {
           two_entries();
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
           int status = -1;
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
        {"kvl_restraints_add", false, [this] { small_model(); },
         [this] {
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
           kvl_restraints_top_add(kvl::handle(mdl.get()), values, 9, "N:1:A     CA:2:A    ", 10, 2, &status);
           return status == 0;
         },
         [this] { return model_state(*mdl); }},
        // Forty pairs in place of the one defined: both tables grow.
        {"kvl_symmetry_define", false,
         [this] {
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
           return kvl_pseudo_atom_append(kvl::handle(mdl.get()), 1, atoms, 3) > 0;
         },
         [this] { return model_state(*mdl); }},
    };
  }

  // Fails allocation `n` of the kind asked for; true while that failure
  // was reached.
  bool fails_at(const growth &g, bool arrays, int n) {
    SCOPED_TRACE(std::string(g.name) + (arrays ? ": array allocation " : ": allocation ") + std::to_string(n));
    g.prepare();
    const std::string before = g.state();
    kvl_error_clear();
    if (arrays)
      kvl::testing::fail_allocation_after(n - 1);
    else
      kvltest::t_countdown = n;
    const bool done = g.call();
    const bool reached = arrays ? !kvl::testing::allocation_failure_pending() : kvltest::t_countdown == 0;
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    if (!reached) {
      EXPECT_TRUE(done) << cap.text();
      return false;
    }
    EXPECT_FALSE(done);
    if (g.grows)
      EXPECT_EQ(g.state(), before);
    else
      EXPECT_EQ(contents(g.state()), contents(before));
    GError *e = kvl_error_get();
    EXPECT_NE(e, nullptr);
    if (e) {
      EXPECT_EQ(e->code, KVL_ERR_MEMORY) << e->message;
      g_error_free(e);
    }
    // The object takes the same call once memory is back.
    kvl_error_clear();
    EXPECT_TRUE(g.call()) << cap.text();
    return true;
  }

  std::unique_ptr<kvl::profile> prf;
  std::unique_ptr<kvl::model> mdl;
};

TEST_F(RecordGrowthFailureTest, AFailedGrowOrAppendLeavesTheRecordAsItWas) {
  for (const growth &g : growths()) {
    int failures = 0;
    for (const bool arrays : {true, false})
      for (int n = 1; n < 2000 && fails_at(g, arrays, n); ++n) ++failures;
    EXPECT_GT(failures, 0) << g.name << " allocates";
  }
}

}  // namespace
