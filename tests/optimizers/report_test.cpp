// The labelled report of an energy evaluation and of an optimisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/energy_data.h"
#include "optimizer_fixture.h"
#include "optimizers/report.h"
#include "runtime/text.h"

namespace {

using kvltest::OptimizerTest;

// Checks the energy and optimisation reports line by line against the captured log. The fixture
// fills a model, a selection and the energy settings with known numbers, and the tests call report
// with or without report_extras. The expected text is put together from the shared blocks kHead,
// kSwitches and kSettings, with the lines special to one style placed between them. A changed
// fixture value therefore has to be changed in these blocks too.
class ReportTest : public OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    mdl = kvl::new_model();
    mdl->seq.nres = 12;
    mdl->cd.natm = 96;
    // natm2 counts real and pseudo atoms together, so the report shows 100 - 96 = 4 pseudo atoms.
    mdl->cd.natm2 = 100;
    mdl->restraints.ncsr = 1234;
    mdl->restraints.npicked = 1000;
    mdl->restraints.napairs = 4321;
    mdl->restraints.residue_span_range[0] = 0;
    mdl->restraints.residue_span_range[1] = 99999;
    // n_selected includes the pseudo atoms: 50 - 2 = 48 selected real atoms are reported.
    esel.n_selected = 50;
    esel.n_pseudo = 2;
    edat = kvl::new_energy_data();
    edat->covalent_cys = true;
    edat->nonbonded_sel_atoms = 1;
    edat->update_dynamic = 0.39f;
    edat->lennard_jones_switch[0] = 6.5f;
    edat->lennard_jones_switch[1] = 7.5f;
    edat->coulomb_jones_switch[0] = 6.5f;
    edat->coulomb_jones_switch[1] = 7.5f;
    edat->nlogn_use = 15;
    edat->contact_shell = 4.0f;
    edat->dynamic_sphere = true;
    edat->sphere_stdv = 0.05f;
    edat->radii_factor = 0.82f;
    // Shown only in the optimisation style; the energy style has no counter lines.
    edat->counters[kvl::COUNT_ITERATIONS] = 20;
    edat->counters[kvl::COUNT_CALLS] = 41;
    edat->counters[kvl::COUNT_PAIRS_BUILT] = 3;
    edat->counters[kvl::COUNT_PAIRS_KEPT] = 38;
  }
  std::unique_ptr<kvl::model> mdl;
  kvl::energy_selection esel;
  std::unique_ptr<kvl::energy_data> edat;
};

// The opening lines of both styles, in order. The last one names the pair routine and holds for
// method 2, so a test with another method must replace it.
const std::vector<std::string> kHead = {
    "Number of all residues in MODEL                   :       12",
    "Number of all, selected real atoms                :       96      48",
    "Number of all, selected pseudo atoms              :        4       2",
    "Number of all static, selected restraints         :     1234    1000",
    "COVALENT_CYS                                      :        T",
    "NONBONDED_SEL_ATOMS                               :        1",
    "Number of non-bonded pairs (excluding 1-2,1-3,1-4):     4321",
    "Dynamic pairs routine                             : 2, NATM x NATM cell sorting",
};
// Kept apart from kSettings because the optimisation style puts the convergence shift and the
// iteration limit between the two blocks.
const std::vector<std::string> kSwitches = {
    "Atomic shift for contacts update (UPDATE_DYNAMIC) :    0.390",
    "LENNARD_JONES_SWITCH                              :    6.500   7.500",
    "COULOMB_JONES_SWITCH                              :    6.500   7.500",
};
// Of the five dynamic flags the fixture sets only the sphere one, hence a single T in the second
// column.
const std::vector<std::string> kSettings = {
    "RESIDUE_SPAN_RANGE                                :        0   99999",
    "NLOGN_USE                                         :       15",
    "CONTACT_SHELL                                     :    4.000",
    "DYNAMIC_PAIRS,_SPHERE,_COULOMB,_LENNARD,_KORVANEL :        F       T       F       F       F",
    "SPHERE_STDV                                       :    0.050",
    "RADII_FACTOR                                      :    0.820",
};

// Appends the blocks in the order given. The whole log is compared with the result, so an
// additional, missing or misplaced line fails the test.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(ReportTest, EnergyStyle) {
  // Without extras the report ends with the current energy and the blank lines; no optimizer,
  // scaling or counter lines appear.
  ASSERT_EQ(kvl::report(*mdl, esel, 2, *edat, 123.456f), 0) << cap.text();
  const auto expected = join(
      {kHead, kSwitches, kSettings, {"Current energy                                    :         123.4560", "\n\n"}});
  EXPECT_EQ(cap.lines, expected);
}

TEST_F(ReportTest, OptimisationStyle) {
  // A short and a long name show the right alignment in 45 columns: 21 letters get 24 blanks in
  // front, 40 letters get 5, and the colon stays in place.
  const std::vector<std::string> names = {"Bond length potential", std::string(40, 'x')};
  const std::vector<float> scale = {1.0f, 0.25f};
  kvl::report_extras x;
  x.type_names = names;
  x.scale = scale;
  x.nphys = 2;
  x.min_atom_shift = 0.01f;
  x.initial_objective = 5000.0f;
  x.exit_code = 0;
  x.optimizer_code = 1;
  x.max_atom_shift = 0.123f;
  x.max_iterations = 200;
  // The trailing blanks must be gone from the report, which ends this line right after FINAL.
  x.returned = "FINAL   ";
  ASSERT_EQ(kvl::report(*mdl, esel, 1, *edat, -12.5f, x), 0) << cap.text();
  std::vector<std::string> head = kHead;
  // Method 1 selects the double loop, so only the last line of a copy of the head changes.
  head.back() = "Dynamic pairs routine                             : 1, NATM x NATM double loop";
  // The four counter lines form one string with embedded line breaks, as they arrive in the log as
  // a single entry. Separate strings here would not match.
  const auto expected = join({
      head,
      {"Optimization method (OPTIMIZATON_METHOD)          :        1"},
      kSwitches,
      {"Atomic shift for convergence (MIN_ATOM_SHIFT)     :    0.010",
       "Maximal number of iterations (MAX_ITERATIONS)     :      200"},
      kSettings,
      {"All restraint types and their scaling factors     :",
       "   1                        Bond length potential :   1.0000",
       "   2     xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx :   0.2500",
       "Initial value of energy before optimization       :        5000.0000",
       "Current energy                                    :         -12.5000",
       "Optimizer exit status                             :        0",
       "Number of iterations                              :       20"
       "\nNumber of calls to energy function                :       41"
       "\nNumber of updates of dynamic contacts             :        3"
       "\nNumber of non-updates of dynamic contacts         :       38",
       "Final maximal atomic shift                        :    0.123",
       "MODEL returned                                    : FINAL", "\n\n"},
  });
  EXPECT_EQ(cap.lines, expected);
}

TEST_F(ReportTest, DynamicsLinesAndOverflow) {
  // Only the figures the report prints are set by hand, since no dynamics run takes place. The
  // extras just point to this object, so it has to live until report returns.
  auto md = kvl::new_md_optimizer();
  md->max_energy = 10.0f;
  md->max_energy_step = 3;
  md->min_energy = -1.0f;
  md->min_energy_step = 9;
  md->avg_energy = 4.0f;
  md->sd_energy = 2.0f;
  md->avg_shift = 0.02f;
  kvl::report_extras x;
  x.md = md.get();
  x.temperature = 300.0f;
  x.equilibrate = 999;
  x.initial_velocities = true;
  x.seed = -8123;
  x.time_step = 4.0f;
  // Written out, 123456.000 takes ten characters where the field has eight, so the number is
  // replaced by eight stars and the columns keep their width.
  x.cap_atom_shift = 123456.0f;  // does not fit F8.3
  ASSERT_EQ(kvl::report(*mdl, esel, 6, *edat, 0.0f, x), 0);
  // Takes the last thirteen entries and drops the first of them below, which leaves the twelve
  // from the current energy to the closing blank lines. A line added to the end of the report
  // shifts this window.
  const std::vector<std::string> tail(cap.lines.end() - 13, cap.lines.end());
  const std::vector<std::string> expected = {
      "Current energy                                    :           0.0000",
      "TEMPERATURE                                       :  300.000",
      "EQUILIBRATE                                       :      999",
      "EQUILIBRATE                                       :        T",
      "Seed for the random number generator (RAND_SEED)  :    -8123",
      "Molecular dynamics time step (MD_TIME_STEP)       :    4.000",
      "CAP_ATOM_SHIFT                                    : ********",
      "Maximal energy, step                              :          10.0000       3",
      "Minimal energy, step                              :          -1.0000       9",
      "Average energy, stand.dev.                        :           4.0000          2.0000",
      "Average atomic shift along one axis               :    0.020",
      "\n\n",
  };
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), expected);
  // Ownership passes to the library's own free function, so the unique_ptr has nothing left to
  // delete.
  kvl::free_md_optimizer(md.release());
}

TEST_F(ReportTest, UnknownPairMethodEndsTheReport) {
  // Method 7 has no text. The first seven head lines are already logged when the pair routine line
  // is due, so the error takes the eighth place and the report stops with status 1.
  EXPECT_EQ(kvl::report(*mdl, esel, 7, *edat, 0.0f), 1);
  ASSERT_EQ(cap.lines.size(), 8u);  // seven lines, then the message
  EXPECT_NE(cap.lines.back().find("Unknown report method"), std::string::npos) << cap.text();
  // The message must also name the rejected method number.
  EXPECT_NE(cap.lines.back().find('7'), std::string::npos);
}

}  // namespace
