// The restraint makers when memory runs out: each export that adds several
// restraints, or edits the picked list, fails at each of its allocations in
// turn (support/growth_failure.h) and leaves the model as it was before
// the call: none of the restraints it made before the failure stays.
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_restraints.h>

#include <string>
#include <vector>

#include "make_fixture.h"
#include "objects/handles.h"
#include "parameter_libraries/identifiers.h"
#include "support/growth_failure.h"

namespace {

using kvltest::growth;
using kvltest::model_state;

class RestraintGrowthFailureTest : public kvltest::MakeTest {
 protected:
  void TearDown() override {
    kvltest::t_countdown = 0;
    kvl::testing::fail_allocation_after(-1);
    kvl_error_clear();
    MakeTest::TearDown();
  }

  // A peptide with one restraint of its own, picked. (The calls' lists
  // are made here: the test's own allocations must not fail.)
  void with_one_restraint(const std::string &residues) {
    peptide(residues);
    all = all_atoms();
    filter.assign(static_cast<size_t>(kvl::physical_restraint_type_count()), -999.0f);
    const int32_t header[7] = {3, 1, 1, 1, 2, 2, 1};
    const int32_t atoms[2] = {1, 2};
    const float params[2] = {1.5f, 0.1f};
    kvl::append_restraint(mdl->restraints, header, atoms, params);
  }
  // The same, its stores full: the call's restraints grow them part-way.
  void full_stores(const std::string &residues) {
    with_one_restraint(residues);
    kvl::restraints &r = mdl->restraints;
    r.maxcsr = r.ncsr + 2;
    r.maxitcsr = r.nitcsr + 14;
    r.maxpcsr = r.npcsr + 4;
    r.maxindatm = r.nindatm + 4;
    kvl::amaxrestraints(r);
  }
  int atom(int res, const char *name) const { return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, res, name); }

  // The making export over every atom.
  bool make_export(const char *type) {
    const int span[2] = {0, 99999};
    const float sd_scale[2] = {1.0f, 1.0f}, sd_terms[3] = {0.0f, 0.0f, 0.0f};
    int status = -1;
    kvl_restraints_make(kvl::handle(mdl.get()), kvl::handle(ed.get()), kvl::handle(aln.get()), kvl::handle(io.get()),
                        kvl::handle(libs.get()), all.data(), static_cast<int>(all.size()), nullptr, 0, nullptr, 0, span,
                        type, 1, 1, "LOCAL", 1, 7.0f, 0.1f, 0, 0, 1, 0, 0.5f, 5, 10.0f, 0, 0, sd_scale, sd_terms, 0,
                        6.0f, 4.0f, &status);
    return status == 0;
  }

  // A restraints file of every record kind that adds: restraints, an
  // excluded pair, a pseudo atom and a symmetry pair.
  void restraints_file() {
    full_stores("AGSAG");
    const std::string pseudo = std::to_string(mdl->cd.natm2 + 1);
    rsr = write("read.rsr",
                "R    3   1   1   1   2   2   1     1     2      1.5 0.1\n"
                "R    3   1   1   1   2   2   1     2     3      1.5 0.1\n"
                "R    3   1   1   1   2   2   1     3     4      1.5 0.1\n"
                "E      1     5\n"
                "P " +
                    pseudo +
                    "     1     3     1     2     3\n"
                    "S      2     1     2     3     4  1.0000  1.0000\n");
  }
  bool read_export() {
    kvl_file *fh = kvl_file_open(rsr.c_str(), "r");
    if (!fh) return false;
    int status = -1, closed = 0;
    kvl_restraints_read(kvl::handle(mdl.get()), fh, &status);
    kvl_file_close(fh, &closed);
    return status == 0;
  }

  std::vector<growth> growths() {
    auto state = [this] { return model_state(*mdl); };
    return {
        {"kvl_restraints_make_alpha", false, [this] { full_stores("AGSAGSAG"); },
         [this] {
           const int range[2] = {1, 8};
           int status = -1;
           kvl_restraints_make_alpha(kvl::handle(mdl.get()), range, kvl::handle(libs.get()), &status);
           return status == 0;
         },
         state},
        {"kvl_restraints_make_strand", false, [this] { full_stores("AGSPG"); },
         [this] {
           const int range[2] = {5, 1};
           int status = -1;
           kvl_restraints_make_strand(kvl::handle(mdl.get()), range, kvl::handle(libs.get()), &status);
           return status == 0;
         },
         state},
        {"kvl_restraints_make_sheet", false, [this] { full_stores("AGSAGSAG"); },
         [this] {
           int status = -1;
           kvl_restraints_make_sheet(kvl::handle(mdl.get()), atom(1, "N"), atom(8, "O"), -3, &status);
           return status == 0;
         },
         state},
        {"kvl_restraints_make", false, [this] { full_stores("AGS"); }, [this] { return make_export("STEREO"); }, state},
        // The bonds made as splines, each in place of its restraint.
        {"kvl_restraints_spline", false,
         [this] {
           with_one_restraint("AG");
           ASSERT_EQ(make("BOND"), 0) << cap.text();
         },
         [this] {
           const int selector[3] = {3, 1, 1};
           int status = -1;
           kvl_restraints_spline(kvl::handle(mdl.get()), kvl::handle(ed.get()), kvl::handle(libs.get()), 0.5f, 3.0f,
                                 selector, 5, "", &status);
           return status == 0;
         },
         state},
        {"kvl_restraints_read", false, [this] { restraints_file(); }, [this] { return read_export(); }, state},
        // Everything picked again after all was unpicked.
        {"kvl_restraints_pick", false,
         [this] {
           with_one_restraint("AG");
           ASSERT_EQ(make("BOND"), 0) << cap.text();
           kvl::kvl_restraints_unpick_all_f(mdl->restraints);
         },
         [this] {
           const int span[2] = {1, 9};
           int status = -1;
           kvl_restraints_pick(kvl::handle(mdl.get()), all.data(), static_cast<int>(all.size()), span, 1, filter.data(),
                               static_cast<int>(filter.size()), &status);
           return status == 0;
         },
         state},
    };
  }

  std::vector<int> all;
  std::vector<float> filter;
  std::string rsr;
};

TEST_F(RestraintGrowthFailureTest, AFailedMakerLeavesTheModelAsItWas) {
  for (const growth &g : growths()) expect_all_or_none(g, cap);
}

}  // namespace
