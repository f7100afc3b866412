// Energy data, group restraints, experimental data, profiles, databases and
// optimisers through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

// Copies exactly n characters, because the text fields compared here are fixed-width arrays and
// their length cannot be taken from a terminating null.
std::string field(const char *c, size_t n) { return std::string(c, n); }

// Keeps the log quiet while a test provokes errors.
struct QuietLog {
  // Installs a callback that drops each message and clears the error state, so that a code read
  // later was set by the test itself.
  QuietLog() {
    kvl_log_function_set([](void *, const char *) {}, nullptr, nullptr);
    kvl_error_clear();
  }
  // Swaps the silent callback for a null one and clears the error provoked on purpose, so that
  // neither carries over to the next test in the process.
  ~QuietLog() {
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_error_clear();
  }
};

class DataRecordsCapi : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so kvl_start is called repeatedly in one process and has
  // to report status 0 each time. A failed ASSERT here makes GoogleTest skip the test body, which
  // needs a started library to construct its records.
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
  }
};

TEST_F(DataRecordsCapi, SaxsDataDefaults) {
  kvl_saxsdata *s = kvl_saxsdata_new();
  EXPECT_EQ(s->ns, 0);
  EXPECT_EQ(s->maxns, 1);
  EXPECT_EQ(s->natomtyp, 1);
  EXPECT_EQ(s->nsaxsatm, 1);
  EXPECT_EQ(s->s_max, 1.0);
  EXPECT_EQ(s->s_min, 0.0);
  EXPECT_EQ(s->ds, 0.0);
  EXPECT_EQ(s->s_hybrid, 0.0);
  EXPECT_EQ(s->norm_exp, 1.0);
  // The default has float precision although the field is a double: 0.334f widens to
  // 0.33399999141693115, so a comparison with the literal 0.334 would fail.
  EXPECT_EQ(s->rho_solv, static_cast<double>(0.334f));
  EXPECT_EQ(s->dr, static_cast<double>(0.1f));
  EXPECT_EQ(s->dr_exp, 1.0);
  EXPECT_EQ(s->nr_exp, 300);
  EXPECT_EQ(s->nlookup, 100);
  EXPECT_EQ(s->lookup_step, static_cast<double>(0.1f));
  EXPECT_EQ(s->nr, 5000);
  // True is held as -1 and false as 0, so a check against 1 would fail here.
  EXPECT_EQ(s->use_lookup, -1);
  // The bitwise or is 0 only when each of the five flags is 0.
  EXPECT_EQ(s->use_offset | s->use_rolloff | s->use_conv | s->mixflag | s->smooth_pr, 0);
  EXPECT_EQ(field(s->spaceflag, 10), "reciprocal");
  EXPECT_EQ(field(s->wswitch, 5), "unity");
  EXPECT_EQ(field(s->represtyp, 600), std::string(600, ' '));
  EXPECT_EQ(field(s->formfactor_file, 600), std::string(600, ' '));
  // The arrays are already sized by the counts checked above: 5000 from nr, 300 from nr_exp and
  // 100 from nlookup.
  EXPECT_EQ(s->p_r.dim[0].extent, 5000);
  EXPECT_EQ(s->p_r_exp.dim[0].extent, 300);
  EXPECT_EQ(s->sinc_lookup.dim[0].extent, 100);
  EXPECT_EQ(s->atmindx.allocated, 0);
  // The C accessors count from 0, so 4999 is the last of the 5000 bins.
  kvl_double1_set(&s->p_r, 4999, 2.0);
  EXPECT_EQ(kvl_double1_get(&s->p_r, 4999), 2.0);
  kvl_saxsdata_free(s);
}

TEST_F(DataRecordsCapi, ProfileDefaults) {
  int owner = 0;
  kvl_profile *p = kvl_profile_new(&owner);
  // The owner comes back as the same address that was passed in, so the address of a local int is
  // enough for the test.
  EXPECT_EQ(p->owner, &owner);
  EXPECT_EQ(p->gap_penalties_1d[0], 900.0f);
  EXPECT_EQ(p->gap_penalties_1d[1], 50.0f);
  EXPECT_EQ(p->matrix_offset, 0.0f);
  EXPECT_EQ(p->n_prof_iterations, 0);
  EXPECT_EQ(p->rr_file, nullptr);
  EXPECT_EQ(p->filename, nullptr);
  EXPECT_EQ(p->sprofile.dim[0].extent * p->sprofile.dim[1].extent, 1);
  kvl_profile_free(p);

  kvl_pssmdbobj *pssm = kvl_pssmdbobj_new(&owner);
  EXPECT_EQ(pssm->owner, &owner);
  EXPECT_EQ(pssm->npssm, 0);
  EXPECT_EQ(pssm->ipssm.allocated, 0);
  kvl_pssmdbobj_free(pssm);
}

TEST_F(DataRecordsCapi, EnergyDataCutoffsAndSwitches) {
  kvl_energy_data *e = kvl_energy_data_new();
  EXPECT_EQ(e->pair_term_range, 25.0f);
  EXPECT_EQ(e->contact_shell, 0.0f);
  EXPECT_EQ(e->update_dynamic, 0.0f);
  EXPECT_EQ(e->lennard_jones_switch[0] + e->lennard_jones_switch[1], 0.0f);
  EXPECT_EQ(e->coulomb_jones_switch[0] + e->coulomb_jones_switch[1], 0.0f);
  EXPECT_EQ(e->dynamic_pairs | e->dynamic_sphere | e->dynamic_coulomb | e->dynamic_lennard | e->dynamic_korvanel |
                e->dynamic_atom_group,
            0);
  EXPECT_EQ(e->excl_sources[0] | e->excl_sources[1] | e->excl_sources[2] | e->excl_sources[3], 0);
  EXPECT_EQ(e->nlogn_use, 0);
  EXPECT_EQ(e->counters[0] + e->counters[9], 0);
  EXPECT_EQ(e->terms, nullptr);
  EXPECT_EQ(e->simloc, nullptr);
  EXPECT_EQ(e->distsimloc, nullptr);
  EXPECT_EQ(e->density, nullptr);
  EXPECT_EQ(e->saxs, nullptr);
  EXPECT_EQ(e->aij.allocated, 0);
  // Settings are written in place by the caller.
  e->contact_shell = 4.0f;
  e->dynamic_sphere = -1;
  kvl_energy_data_free(e);
}

// Release callbacks record the order in which they ran.
std::vector<int> g_released;
// Reads the int at the time of release, so the ints handed to an action must outlive the optimiser
// that holds it.
void release_int(void *data) { g_released.push_back(*static_cast<int *>(data)); }
int action(void *, void *) { return 0; }

// Each action carries a pointer to its own int, and the release callback appends that int to
// g_released. The trace therefore shows order, omissions and double releases in a single
// comparison.
TEST_F(DataRecordsCapi, FreeingAnOptimiserReleasesEachActionOnceInOrder) {
  int data[3] = {10, 20, 30};
  int owner = 0;
  kvl_cg_optimizer *cg = kvl_cg_optimizer_new(&owner);
  EXPECT_EQ(cg->head.owner, &owner);
  EXPECT_EQ(cg->head.actions, nullptr);
  for (int &d : data) kvl_optimizer_action_new(&cg->head, action, release_int, &d, 1, 1, 0);
  ASSERT_NE(cg->head.actions, nullptr);
  // A flag passed as 1 is stored as -1, the same form of true as in the other records.
  EXPECT_EQ(cg->head.actions->first, -1);
  EXPECT_EQ(cg->head.actions->last, 0);
  g_released.clear();
  kvl_cg_optimizer_free(cg);
  EXPECT_EQ(g_released, (std::vector<int>{10, 20, 30}));

  // The other kinds, and releasing the actions of a live optimiser.
  kvl_md_optimizer *md = kvl_md_optimizer_new(&owner);
  kvl_qn_optimizer *qn = kvl_qn_optimizer_new(nullptr);
  kvl_state_optimizer *st = kvl_state_optimizer_new(nullptr);
  EXPECT_EQ(md->head.owner, &owner);
  EXPECT_EQ(md->guide_factor + md->guide_time + md->friction, 0.0f);
  EXPECT_EQ(st->model, nullptr);
  kvl_optimizer_action_new(&st->head, action, release_int, &data[0], 1, 0, 0);
  // An action without a release callback is allowed. It is dropped with the list and leaves no
  // mark, so the trace below holds 10 but not 20.
  kvl_optimizer_action_new(&st->head, action, nullptr, &data[1], 1, 0, 0);
  g_released.clear();
  kvl_optimizer_actions_free(&st->head);
  EXPECT_EQ(st->head.actions, nullptr);
  EXPECT_EQ(g_released, (std::vector<int>{10}));
  // The list can be filled again after it was emptied. The trace is not cleared from here on, so
  // the final {10, 30} also proves that 10 was not released a second time.
  kvl_optimizer_action_new(&st->head, action, release_int, &data[2], 1, 0, 0);
  kvl_state_optimizer_free(st);
  kvl_qn_optimizer_free(qn);
  kvl_md_optimizer_free(md);
  EXPECT_EQ(g_released, (std::vector<int>{10, 30}));
}

TEST_F(DataRecordsCapi, AtomClassAccessorsCheckTheirIndices) {
  QuietLog quiet;
  int owner = 0;
  kvl_group_restraints *g = kvl_group_restraints_new(&owner);
  EXPECT_EQ(g->owner, &owner);
  kvl_atom_classes *ac = &g->atom_classes;
  // The counts are set by hand without growing anything, as a new record already has room for one
  // class and one entry.
  ac->ngrpatm = 1;
  ac->nattmod = 1;
  // The name has 40 characters but a class name holds 30, so the setter still succeeds and the
  // getter returns the first 30.
  EXPECT_EQ(kvl_atom_classes_name_set(ac, 0, "A-LONG-CLASS-NAME-OF-FORTY-CHARACTERS-XX"), 0);
  EXPECT_EQ(take(kvl_atom_classes_name_get(ac, 0)), "A-LONG-CLASS-NAME-OF-FORTY-CHA");
  EXPECT_EQ(kvl_atom_classes_residue_set(ac, 0, "ALA"), 0);
  EXPECT_EQ(kvl_atom_classes_atom_set(ac, 0, "CB"), 0);
  EXPECT_EQ(take(kvl_atom_classes_residue_get(ac, 0)), "ALA");
  EXPECT_EQ(take(kvl_atom_classes_atom_get(ac, 0)), "CB");

  // Indices count from 0 and one class is in use, so 1 is the first index out of range. Setters
  // report failure by returning 1, getters by returning null.
  EXPECT_EQ(kvl_atom_classes_name_set(ac, 1, "X"), 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  // Without this the next check could pass on the error left by the setter.
  kvl_error_clear();
  EXPECT_EQ(kvl_atom_classes_atom_get(ac, -1), nullptr);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(kvl_atom_classes_residue_set(ac, 5, "GLY"), 1);
  // Reads the raw storage from its start, where the residue name of entry 0 lies, to show that the
  // refused write changed nothing.
  EXPECT_EQ(field(static_cast<char *>(ac->attmod.base), 3), "ALA");

  kvl_group_restraints_clear(g);
  EXPECT_EQ(g->ngrsr, 0);
  kvl_group_restraints_free(g);
}

TEST_F(DataRecordsCapi, DensityAttachmentRefusesDanglingDensities) {
  QuietLog quiet;
  kvl_energy_data *e = kvl_energy_data_new();
  kvl_density *d = kvl_density_new(nullptr);
  EXPECT_EQ(d->sigma_factor, 0.42466089129447937);
  EXPECT_EQ(kvl_energy_data_density_set(e, d), 0);
  EXPECT_EQ(e->density, d);
  // Freeing the density also resets the pointer in the energy data that refers to it, so no stale
  // address stays behind.
  kvl_density_free(d);
  EXPECT_EQ(e->density, nullptr);
  // The old address is passed on purpose. It must be refused because it matches no live density,
  // and the field has to stay null.
  EXPECT_EQ(kvl_energy_data_density_set(e, d), 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
  EXPECT_EQ(e->density, nullptr);
  // Unsetting succeeds even when no density is attached.
  EXPECT_EQ(kvl_energy_data_density_unset(e), 0);
  kvl_energy_data_free(e);
}

TEST_F(DataRecordsCapi, DatabaseWindowsBelongToWhoMadeThem) {
  int owner = 0;
  kvl_sequence_db *db = kvl_sequence_db_new(&owner);
  EXPECT_EQ(db->owner, &owner);
  EXPECT_EQ(db->maxchn, 1);
  // With no window in the database, the call makes a separate one and does not attach it. That
  // window belongs to the caller, who has to free it.
  kvl_sequence_db_window *w = kvl_sequence_db_window_new(db);
  EXPECT_EQ(db->window, nullptr);
  EXPECT_EQ(w->maxres, 1);
  kvl_sequence_db_window_free(w, db);

  db->window = kvl_sequence_db_window_new(nullptr);  // as a text database's reader does
  // Once the database has its own window, the same call returns that window instead of a new one.
  // The matching free then recognises it and leaves it alone, so callers can pair the two calls in
  // both cases.
  kvl_sequence_db_window *own = kvl_sequence_db_window_new(db);
  EXPECT_EQ(own, db->window);
  kvl_sequence_db_window_free(own, db);
  EXPECT_EQ(db->window->maxchn, 1);  // still alive
  kvl_sequence_db_free(db);
}

// Body of the child process: it calls one constructor in a library that was never started.
void new_before_start(int which) {
  std::fflush(stdout);
  // Death tests match their pattern against stderr only, so stdout is redirected there. The flush
  // comes first, or text already buffered for stdout would end up in the matched output.
  dup2(2, 1);
  switch (which) {
    case 0: kvl_energy_data_new(); break;
    case 1: kvl_group_restraints_new(nullptr); break;
    case 2: kvl_density_new(nullptr); break;
    case 3: kvl_saxsdata_new(); break;
    case 4: kvl_profile_new(nullptr); break;
    case 5: kvl_pssmdbobj_new(nullptr); break;
    case 6: kvl_sequence_db_new(nullptr); break;
    case 7: kvl_sequence_db_window_new(nullptr); break;
    case 8: kvl_cg_optimizer_new(nullptr); break;
    case 9: kvl_qn_optimizer_new(nullptr); break;
    case 10: kvl_md_optimizer_new(nullptr); break;
    case 11: kvl_state_optimizer_new(nullptr); break;
  }
  // Reached only if the constructor returned. Code 99 differs from the expected 1, so the test
  // then fails.
  std::exit(99);
}

// Uses TEST rather than the fixture, whose SetUp would start the library and defeat the check.
TEST(DataRecordsCapiDeathTest, ConstructorsRefuseToRunBeforeStart) {
  // A fresh process for each case, whatever other tests started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The bound matches cases 0 to 11 of the switch, so a constructor added there needs a higher
  // bound here.
  for (int which = 0; which < 12; ++which)
    EXPECT_EXIT(new_before_start(which), ::testing::ExitedWithCode(1), "^ FATAL ERROR: Korvanel not initialized\n$")
        << which;
}

}  // namespace
