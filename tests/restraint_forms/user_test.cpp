/*
 * Registers C callbacks through the public kvl_ functions and checks that the library's
 * dispatchers reach them, for features, functional forms, energy terms and local-similarity
 * records. A callback gets back the data pointer given at registration, and the objects behind
 * those pointers set its result or failure or record what it was passed. Feature and form codes
 * continue from those already issued, so the tests read the count first. Energy terms form a list
 * inside the fixture's energy data and are released through their own callback, so their objects
 * must outlive the list.
 */
#include <gtest/gtest.h>
#include <korvanel/kvl_features.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "energy/energy_fixture.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/log.h"

namespace {

using kvltest::close_derivative;
using kvltest::EnergyTest;

// Relies on the public handle being the address of the internal model; the tests cast the other
// way when they call an export.
kvl::model *lib(kvl_model *m) { return reinterpret_cast<kvl::model *>(m); }

// User feature: factor times the sum of the listed atoms' x coordinates;
// failing with `fail` when it is not 0.
struct SumX {
  float factor = 1.0f;
  int fail = 0;
  int periodic = 0;
};
int sumx_eval(void *data, kvl_model *mdl, const int *atoms, int n, float *value) {
  auto *s = static_cast<SumX *>(data);
  if (s->fail) return s->fail;
  float v = 0.0f;
  for (int j = 0; j < n; ++j) v += lib(mdl)->cd.x(atoms[j]);
  *value = s->factor * v;
  return 0;
}
// The feature is linear in x, so the derivative at each listed atom is the constant factor, and
// neither the model nor the feature value is needed.
int sumx_deriv(void *data, kvl_model *, const int *, int n, float, float *dx, float *dy, float *dz) {
  auto *s = static_cast<SumX *>(data);
  for (int j = 0; j < n; ++j) {
    dx[j] = s->factor;
    dy[j] = dz[j] = 0.0f;
  }
  return 0;
}
// The flag is handed over as it is; a periodic value of 1 comes out of kvl_feature_isangle as -1.
int sumx_angle(void *data, int *is_angle) {
  *is_angle = static_cast<SumX *>(data)->periodic;
  return 0;
}

// User form: c times the product of the feature values; records its inputs.
struct Product {
  float c = 1.0f;
  std::vector<int> ftypes, modalities;
  std::vector<float> params;
  int ndim = 0;
  int calls = 0;
};
// Writes dedf only when derivatives are asked for. The recorded inputs are overwritten on each
// call, so a test sees those of the latest one.
int product_eval(void *data, const float *f, const int *ftypes, const int *mods, int ndim, const float *params,
                 int nparams, int deriv, float *dedf, float *energy) {
  auto *p = static_cast<Product *>(data);
  ++p->calls;
  p->ftypes.assign(ftypes, ftypes + ndim);
  p->modalities.assign(mods, mods + ndim);
  p->params.assign(params, params + nparams);
  p->ndim = ndim;
  float prod = 1.0f;
  for (int d = 0; d < ndim; ++d) prod *= f[d];
  *energy = p->c * prod;
  if (deriv) {
    for (int d = 0; d < ndim; ++d) {
      // Multiplying the other factors, rather than dividing the product by f[d], stays correct
      // when f[d] is zero. With c = 0.5 and features 3 and 4 the derivatives are 2 and 1.5.
      float rest = p->c;
      for (int k = 0; k < ndim; ++k)
        if (k != d) rest *= f[k];
      dedf[d] = rest;
    }
  }
  return 0;
}
// Needs at least one feature and one parameter.
int measure_first(void *, const float *f, const int *, const int *, int, const float *params, int, float *result) {
  *result = f[0] - params[0];
  return 0;
}
// The range is symmetric about zero and depends on width alone: 1.5 gives -1.5 to 1.5.
int range_fixed(void *, int, int, const float *, int, float width, float *low, float *high) {
  *low = -width;
  *high = width;
  return 0;
}

class UserTest : public EnergyTest {};

// Feature and form codes issued through the exports are evaluated by the
// feature and form dispatchers.
TEST_F(UserTest, RegisteredFeatureIsEvaluatedByTheDispatchers) {
  // Registration takes the addresses of these objects and the test does not undo it, so they are
  // static and outlive the function.
  static SumX sx{2.0f, 0, 0};
  static SumX periodic{1.0f, 0, 1};
  const int before = kvl::user_feature_count();
  const int code = kvl_user_feature_new(sumx_eval, &sx, sumx_deriv, &sx, sumx_angle, &sx);
  EXPECT_EQ(code, 50 + before);
  const int code2 = kvl_user_feature_new(sumx_eval, &periodic, sumx_deriv, &periodic, sumx_angle, &periodic);
  EXPECT_EQ(code2, code + 1);
  int first = 0, last = 0;
  kvl::user_feature_ids(first, last);
  EXPECT_EQ(first, 50);
  EXPECT_EQ(last, code2);

  make_atoms(3);
  place(1, 1.0f, 0, 0);
  place(2, 2.5f, 0, 0);
  place(3, -0.5f, 1, 1);
  const std::vector<int> atoms{1, 2, 3};
  float v = 0.0f;
  ASSERT_EQ(kvl::feature(source(), atoms, kvltest::header1(3, 0, code, 3, 2), &v), 0);
  EXPECT_FLOAT_EQ(v, 6.0f);
  // Starting from 9 shows that a successful call sets the status to 0.
  int st = 9;
  EXPECT_FLOAT_EQ(kvl_feature_eval(reinterpret_cast<kvl_model *>(mdl.get()), atoms.data(), 3, code, &st), 6.0f);
  EXPECT_EQ(st, 0);

  // A Gaussian on the user feature: energy and gradient through form_energy.
  const auto h = kvltest::header1(3, 0, code, 3, 2);
  const std::vector<float> params{5.0f, 0.5f};
  clear_grad();
  const float e = kvl::form_energy(true, 1.0f, {h, atoms, params}, context(), st);
  ASSERT_EQ(st, 0);
  // The feature value 6 lies 1 above the mean 5, which is 2 standard deviations of 0.5, so the
  // energy is half of 2 squared in units of kEnergyFactor.
  EXPECT_FLOAT_EQ(e, 0.5f * 4.0f * kvl::kEnergyFactor);
  for (int a = 1; a <= 3; ++a) {
    int s2 = 0;
    // Only x is displaced, since the feature does not depend on y or z.
    const float fd = central(
        a, 0,
        [&] {
          return kvl::form_energy(false, 1.0f, {h, atoms, params}, context(), s2);
        },
        1e-3f);
    EXPECT_TRUE(close_derivative(gx[static_cast<size_t>(a - 1)], fd)) << a;
  }

  // Angularity comes from the callback.
  EXPECT_EQ(kvl_feature_isangle(code, &st), 0);
  EXPECT_EQ(kvl_feature_isangle(code2, &st), -1);
  float r = 0.0f;
  // The plain difference is 6.2; less one period of 6.2832 it becomes -0.0832, the short way
  // round.
  EXPECT_EQ(kvl::feature_delta(code2, 3.1f, -3.1f, r), 0);
  EXPECT_NEAR(r, -0.0832f, 1e-4);

  // A failing callback's status stops the evaluation, without a message.
  sx.fail = 7;
  cap.lines.clear();
  clear_grad();
  EXPECT_EQ(kvl::form_energy(true, 1.0f, {h, atoms, params}, context(), st), 0.0f);
  EXPECT_EQ(st, 7);
  EXPECT_TRUE(cap.lines.empty());
  EXPECT_EQ(gx, std::vector<float>(3, 0.0f));
  // The object is static and its code stays registered, so the failure is switched off again.
  sx.fail = 0;
}

TEST_F(UserTest, RegisteredFormIsEvaluatedByTheDispatchers) {
  static Product prod;
  prod.c = 0.5f;
  const int before = kvl::user_form_count();
  // This form has an evaluator and a single measure but no range callback; the second has a range
  // callback and no measures. The checks further down depend on which slots are null.
  const int code = kvl_user_form_new(product_eval, &prod, measure_first, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(code, 50 + before);
  const int code2 = kvl_user_form_new2(product_eval, &prod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, range_fixed, nullptr);
  EXPECT_EQ(code2, code + 1);
  int first = 0, last = 0;
  kvl::user_form_ids(first, last);
  EXPECT_EQ(first, 50);
  EXPECT_EQ(last, code2);

  // Two dimensions: a distance over atoms 1-2 and an angle over atoms 3-5.
  make_atoms(5);
  std::mt19937 rng(11);
  const std::vector<int> atoms{1, 2, 3, 4, 5};
  // Drawn again until the angle over atoms 3 to 5, which start at index 2 of the list, is well
  // conditioned.
  do scatter(rng);
  while (!kvltest::well_conditioned(source(), 2, atoms.data() + 2, 3));
  // The first dimension has modality 4 and feature type 1, the second modality 6, feature type 2
  // and 3 atoms. The total of 5 atoms leaves 2 for the first; 3 is the parameter count and the 2
  // after it the number of dimensions.
  const std::vector<int32_t> h{code, 4, 1, 1, 5, 3, 2, 6, 2, 3};
  const std::vector<float> params{1.0f, 2.0f, 3.0f};
  int st = 0;
  clear_grad();
  const float e = kvl::form_energy(true, 2.0f, {h, atoms, params}, context(), st);
  ASSERT_EQ(st, 0);
  float f[2];
  ASSERT_EQ(kvl::feature(source(), atoms, h, f), 0);
  EXPECT_FLOAT_EQ(e, 2.0f * 0.5f * f[0] * f[1]);
  EXPECT_EQ(prod.ndim, 2);
  EXPECT_EQ(prod.ftypes, (std::vector<int>{1, 2}));
  EXPECT_EQ(prod.modalities, (std::vector<int>{4, 6}));
  EXPECT_EQ(prod.params, params);
  for (int a = 1; a <= 5; ++a) {
    for (int c = 0; c < 3; ++c) {
      int s2 = 0;
      const float fd = central(
          a, c,
          [&] {
            return kvl::form_energy(false, 2.0f, {h, atoms, params}, context(), s2);
          },
          2e-3f);
      const float an = c == 0   ? gx[static_cast<size_t>(a - 1)]
                       : c == 1 ? gy[static_cast<size_t>(a - 1)]
                                : gz[static_cast<size_t>(a - 1)];
      EXPECT_TRUE(close_derivative(an, fd)) << a << " " << c;
    }
  }
  // form_value is given the features instead of the atoms and must arrive at the same energy.
  EXPECT_FLOAT_EQ(kvl::form_value(2.0f, f, h, params, nullptr, st), e);

  // Measures and ranges.
  const int ft[2] = {1, 2}, md[2] = {4, 6};
  float r = 0.0f;
  EXPECT_EQ(kvl::user_form_measure(kvl::UF_VMIN, h, f, ft, md, 2, params, r), 0);
  EXPECT_FLOAT_EQ(r, f[0] - 1.0f);
  // A measure whose slot was null gives status 1 and a message naming the form code.
  EXPECT_EQ(kvl::user_form_rsrheavy(h, f, ft, md, 2, params, r), 1);
  EXPECT_TRUE(logged("Functional form " + std::to_string(code) + " has no rsrheavy function"));
  float lo = 0.0f, hi = 0.0f;
  EXPECT_EQ(kvl::user_form_get_range(h, 1, 4, params, 1.0f, lo, hi), 1);
  EXPECT_TRUE(logged("Range not implemented for this user-defined form"));
  EXPECT_EQ(kvl::error_code(), 5);
  std::vector<int32_t> h2 = h;
  // Only the form code differs in this copy, which leads to the form registered with range_fixed.
  h2[0] = code2;
  EXPECT_EQ(kvl::user_form_get_range(h2, 1, 4, params, 1.5f, lo, hi), 0);
  EXPECT_FLOAT_EQ(hi, 1.5f);

  // An unregistered form code.
  std::vector<int32_t> h3 = h;
  // One past the last code issued is the nearest code that no form has.
  h3[0] = code2 + 1;
  EXPECT_EQ(kvl::form_energy(true, 1.0f, {h3, atoms, params}, context(), st), 0.0f);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Functional form " + std::to_string(code2 + 1) + " out of range"));
  EXPECT_EQ(kvl::error_code(), 6);
  // 11 lies between the spline form, 10, and the first user code, 50.
  h3[0] = 11;
  kvl::form_value(1.0f, f, h3, params, nullptr, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Functional form 11 out of range"));
}

// Energy terms: a named term records its calls and releases.
std::vector<std::string> g_trace;
// Tests initialise this by position, so the order of the fields matters. rvheavy is passed on only
// when a report is asked for.
struct Term {
  std::string name;
  float energy = 1.0f;
  int fail = 0;
  float rvheavy = 0.0f;
};
int term_eval(void *data, kvl_model *, int deriv, const int *atoms, int n, float *energy, float *dx, float *dy,
              float *dz, kvl_energy_report *report, kvl_energy_data *, kvl_libraries *) {
  auto *t = static_cast<Term *>(data);
  // The call is recorded before the failure check, so a failing term still appears in the trace.
  g_trace.push_back("eval " + t->name);
  if (t->fail) return t->fail;
  *energy = t->energy;
  if (deriv) {
    for (int i = 0; i < n; ++i) {
      // Using the atom number as the x derivative lets a test see that each value lands on the
      // right atom.
      dx[i] = static_cast<float>(atoms[i]);
      dy[i] = 1.0f;
      dz[i] = 0.0f;
    }
  }
  if (report) {
    // The export takes atom indices from 0, while the callback receives them from 1.
    std::vector<int> zero_based(atoms, atoms + n);
    for (int &a : zero_based) --a;
    kvl_energy_term_add_profile(report, zero_based.data(), n, t->energy, 0.5f, 1.0f, t->rvheavy);
  }
  return 0;
}
void term_release(void *data) { g_trace.push_back("release " + static_cast<Term *>(data)->name); }

// edat and ed are the same object, seen through the public handle and the internal type. Terms
// must be added with a Term as data, because names() and the callbacks cast the pointer back to
// that type.
class EnergyTermTest : public EnergyTest {
 protected:
  void SetUp() override {
    EnergyTest::SetUp();
    g_trace.clear();
    ed = kvl::new_energy_data();
    edat = reinterpret_cast<kvl_energy_data *>(ed.get());
  }
  void TearDown() override {
    // ed is empty here when a test has already freed the data itself. release() gives up ownership
    // first, so the unique_ptr does not delete the object a second time.
    if (ed) kvl::free_energy_data(ed.release());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const kvl::energy_term *t = ed->terms; t; t = t->next) out.push_back(static_cast<Term *>(t->data)->name);
    return out;
  }
  // type comes before cutoff here but after it in the export, so the two change places in the
  // call.
  void add(int position, Term *t, int type = 3, float cutoff = 0.0f) {
    kvl_energy_term_new(edat, position, term_eval, term_release, t, cutoff, type);
  }
  std::unique_ptr<kvl::energy_data> ed;
  kvl_energy_data *edat = nullptr;
};

// A term inserted at a position is the one deleted at that position.
TEST_F(EnergyTermTest, PositionsOfNewAndDeleteAgree) {
  Term a{"A"}, b{"B"}, c{"C"}, n{"new"};
  using V = std::vector<std::string>;
  struct Case {
    int position;
    V after;
  };
  // New terms accept positions outside the list: -2 inserts at the front like 0, and 10 appends
  // like 3.
  for (const Case &cs :
       {Case{1, {"A", "new", "B", "C"}}, Case{0, {"new", "A", "B", "C"}}, Case{-2, {"new", "A", "B", "C"}},
        Case{2, {"A", "B", "new", "C"}}, Case{3, {"A", "B", "C", "new"}}, Case{10, {"A", "B", "C", "new"}}}) {
    SCOPED_TRACE(cs.position);
    // Inserting C, B and A at the front in turn gives the order A, B, C.
    add(0, &c);
    add(0, &b);
    add(0, &a);
    add(cs.position, &n);
    EXPECT_EQ(names(), cs.after);
    // The index to delete is where the term really went, not the position asked for: for position
    // 10 it is 3.
    const int where = static_cast<int>(std::find(cs.after.begin(), cs.after.end(), "new") - cs.after.begin());
    g_trace.clear();
    EXPECT_EQ(kvl_energy_term_del(edat, where), 0);
    EXPECT_EQ(g_trace, V{"release new"});
    EXPECT_EQ(names(), (V{"A", "B", "C"}));
    kvl::energy_terms_free(*ed);
  }
  add(0, &a);
  add(1, &b);
  add(2, &c);
  g_trace.clear();
  EXPECT_EQ(kvl_energy_term_del(edat, 1), 0);
  EXPECT_EQ(g_trace, V{"release B"});
  // A position with no term releases nothing.
  g_trace.clear();
  // Unlike insertion, deletion refuses a position outside the list. Two terms are left, so the
  // message gives the bounds 0 and 1.
  EXPECT_EQ(kvl_energy_term_del(edat, 10), 1);
  EXPECT_EQ(kvl_energy_term_del(edat, -1), 1);
  EXPECT_TRUE(g_trace.empty());
  EXPECT_EQ(names(), (V{"A", "C"}));
  EXPECT_TRUE(logged("Index out of range.* 10 +0 +1"));
  kvl::energy_terms_free(*ed);
  // In an empty list even position 0 holds no term.
  EXPECT_EQ(kvl_energy_term_del(edat, 0), 1);
}

TEST_F(EnergyTermTest, EvaluationScalesSkipsAndStops) {
  Term a{"A", 2.0f}, b{"B", 3.0f}, c{"C", 5.0f};
  add(0, &a, 3, 6.0f);
  add(1, &b, 5, 9.0f);
  add(2, &c, 3, 4.0f);
  // Indexed by physical type less 1: type 3 is scaled by 0.5 and type 5 by 0.
  const std::vector<float> scales{1.0f, 1.0f, 0.5f, 1.0f, 0.0f};
  make_atoms(4);
  const std::vector<int> atoms{2, 4};
  std::vector<float> per_type(5, 0.0f);
  float e = 0.0f;
  ASSERT_EQ(kvl::energy_terms_eval(*ed, mdl.get(), true, atoms, e, grad(), per_type, scales, nullptr), 0);
  // B (type 5, scale 0) is not called.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"eval A", "eval C"}));
  EXPECT_FLOAT_EQ(e, 0.5f * (2.0f + 5.0f));
  EXPECT_FLOAT_EQ(per_type[2], e);
  EXPECT_FLOAT_EQ(per_type[4], 0.0f);
  // Each term adds scale x its derivative (x: the atom index) at its atoms.
  EXPECT_EQ(gx, (std::vector<float>{0, 2.0f, 0, 4.0f}));
  EXPECT_EQ(gy, (std::vector<float>{0, 1.0f, 0, 1.0f}));
  // B has the longest cutoff, 9, but its scale is 0, so A's 6 is the largest that counts.
  EXPECT_FLOAT_EQ(kvl::energy_terms_cutoff(*ed, scales), 6.0f);
  EXPECT_FLOAT_EQ(kvl::energy_terms_cutoff(*ed, std::vector<float>(5, 0.0f)), 0.0f);

  // A failing term stops the walk with its status.
  a.fail = 4;
  g_trace.clear();
  EXPECT_EQ(kvl::energy_terms_eval(*ed, mdl.get(), false, atoms, e, grad(), {}, scales, nullptr), 4);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"eval A"}));
  a.fail = 0;
  // A physical type outside the schedule.
  Term d{"D"};
  // Inserted at the front, so the walk meets this term first.
  add(0, &d, 9);
  EXPECT_EQ(kvl::energy_terms_eval(*ed, mdl.get(), false, atoms, e, grad(), {}, scales, nullptr), 1);
  EXPECT_TRUE(logged("Energy term of physical type 9; types 1 to 5 exist"));
  kvl::energy_terms_free(*ed);  // before the terms' data go
}

TEST_F(EnergyTermTest, ReportAccumulatesProfiles) {
  Term a{"A", 3.0f, 0, 2.7f};
  Term b{"B", 7.0f, 0, 0.1f};
  add(0, &a, 3);
  add(1, &b, 4);
  make_atoms(4, 2);  // atoms 1, 3 in residue 1; atoms 2, 4 in residue 2
  // The scale of type 3 is negative, so A's violation and energy become -2.7 and -3 before the
  // mode and the limits are applied.
  const std::vector<float> scales{1.0f, 1.0f, -1.0f, 1.0f};
  std::vector<float> sums(2, 0.0f);
  std::vector<int32_t> counts(2, 0);
  kvl::EnergyReportSums acc;
  const std::vector<int> atoms{1, 2, 3};
  // Absolute mode: |scaled relative heavy violation| = 2.7 to each atom's residue.
  ASSERT_EQ(kvl::energy_terms_report(*ed, mdl.get(), false, true, atoms, scales, 3, sums.data(), counts.data(), 2, acc,
                                     1.0f, 10.0f, nullptr),
            0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"eval A"}));
  // Atoms 1 and 3 each add 2.7 to residue 1, and atom 2 adds 2.7 to residue 2. B is left out
  // because only type 3 was asked for.
  EXPECT_FLOAT_EQ(sums[0], 2 * 2.7f);
  EXPECT_FLOAT_EQ(sums[1], 2.7f);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
  // These are the squares of the 0.5 and 1.0 that term_eval passes to the profile.
  EXPECT_FLOAT_EQ(acc.rms1, 0.25f);
  EXPECT_FLOAT_EQ(acc.rms2, 1.0f);
  EXPECT_EQ(acc.num, 1);
  EXPECT_EQ(acc.numvi, 1);  // |-2.7| > 1
  EXPECT_EQ(acc.numvp, 0);  // -3 is not above 10
  // Energy-profile mode: the energy shared among the atoms.
  std::fill(sums.begin(), sums.end(), 0.0f);
  ASSERT_EQ(kvl::energy_terms_report(*ed, mdl.get(), true, false, atoms, scales, 4, sums.data(), counts.data(), 2, acc,
                                     1.0f, 5.0f, nullptr),
            0);
  // B's energy of 7 is split over three atoms, two of them in residue 1.
  EXPECT_FLOAT_EQ(sums[0], 2 * 7.0f / 3);
  // acc was not reset between the calls, so it now counts both terms; 7 is above the limit of 5.
  EXPECT_EQ(acc.num, 2);
  EXPECT_EQ(acc.numvp, 1);

  // Atoms outside the model are reported, nothing added.
  std::fill(sums.begin(), sums.end(), 0.0f);
  kvl_energy_report rep{};
  rep.scale = 1.0f;
  rep.mdl = reinterpret_cast<kvl_model *>(mdl.get());
  rep.absolute = -1;
  rep.profile_sums = sums.data();
  rep.profile_counts = counts.data();
  rep.nprofile = 2;
  // Indices from 0 run to 3 for four atoms. The 0 is valid, yet the 4 beside it makes the whole
  // call add nothing.
  const int bad[2] = {0, 4};
  kvl_energy_term_add_profile(&rep, bad, 2, 1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(rep.num, 0);
  EXPECT_TRUE(logged("Index out of range.* 4 +0 +3"));
  // The internal function counts atoms from 1, so 4 is the last atom here, in residue 2. Absolute
  // mode turns -1.5 into 1.5.
  const int one_based[1] = {4};
  EXPECT_EQ(kvl::energy_term_add_profile_lib(rep, one_based, 1.0f, 1.0f, 1.0f, -1.5f), 0);
  EXPECT_FLOAT_EQ(sums[1], 1.5f);
  kvl::energy_terms_free(*ed);
}

// Local-similarity records: a new one replaces (and releases) the old.
int simloc_cb(void *data, kvl_alignment *, int residue, int a, int b, float *result) {
  *result = static_cast<float>(residue * 100 + a * 10 + b) * *static_cast<float *>(data);
  return 0;
}
// Writes its result and still returns 3, to show that the status reaches the caller along with the
// value.
int distsimloc_cb(void *, kvl_alignment *, int i, int j, int entry, float *result) {
  *result = static_cast<float>(i + j + entry);
  return 3;
}
// Global because the release callback is given nothing but the data pointer.
std::vector<float *> g_simloc_released;
void simloc_release(void *data) { g_simloc_released.push_back(static_cast<float *>(data)); }

TEST_F(EnergyTermTest, LocalSimilarityRecords) {
  g_simloc_released.clear();
  float one = 1.0f, two = 2.0f;
  float r = -1.0f;
  // With no record registered the call succeeds and leaves the result as it was.
  EXPECT_EQ(kvl::user_simloc_call(ed->simloc, nullptr, 1, 2, 3, r), 0);
  EXPECT_FLOAT_EQ(r, -1.0f);
  kvl_user_simloc_new(edat, simloc_cb, &one, simloc_release);
  kvl_user_simloc_new(edat, simloc_cb, &two, simloc_release);
  EXPECT_EQ(g_simloc_released, std::vector<float *>{&one});
  EXPECT_EQ(kvl::user_simloc_call(ed->simloc, nullptr, 1, 2, 3, r), 0);
  // (1 * 100 + 2 * 10 + 3) * 2 = 246; the factor 2 shows that the second record is the one in use.
  EXPECT_FLOAT_EQ(r, 246.0f);
  kvl_user_distsimloc_new(edat, distsimloc_cb, nullptr, nullptr);
  EXPECT_EQ(kvl::user_distsimloc_call(ed->distsimloc, nullptr, 4, 5, 6, r), 3);
  EXPECT_FLOAT_EQ(r, 15.0f);
  // Freeing the energy data releases the record still in place, so &two joins the list. ed is
  // empty afterwards and TearDown has nothing to free.
  kvl::free_energy_data(ed.release());
  EXPECT_EQ(g_simloc_released, (std::vector<float *>{&one, &two}));
}

}  // namespace
