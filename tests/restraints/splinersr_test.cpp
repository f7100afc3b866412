// Spline restraints: feature ranges, sampled blocks, conversion of picked
// restraints with their tables, and conversion of the last restraint.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "restraint_fixture.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_store/restraint_set.h"
#include "restraints/spline_restraints.h"
#include "support/scratch.h"

namespace kvltest {
namespace {

// Checks how restraints are turned into cubic-spline tables, from the range a form covers, through
// the sampled block, to the stored result. The add() helper puts one single-feature restraint into
// a small model, and each test then calls one layer: rsrrng for the range, crspline for the block,
// and kvl_restraints_spline_f or spline_last_restraint for the conversion. The first of these two
// appends splines and drops the replaced restraints from the picked list, while the second
// overwrites the last restraint. Most checks evaluate the old and new forms at the same points.
class SplineRsr : public RestraintTest {
 protected:
  int add(kvl::model &m, int form, int group, int feature, int modality, std::vector<int32_t> atoms,
          std::vector<float> params) {
    int shared = 0;
    const std::vector<int32_t> f = {feature}, mo = {modality}, c = {static_cast<int32_t>(atoms.size())};
    return kvl::kvl_restraints_add_f(m.restraints, std::max(m.cd.natm2, m.cd.natm), form, group, f, mo, c, atoms,
                                     params, false, shared);
  }
};

// For a Gaussian the range is mean -+ w times sd: 1 -+ 4 * 0.5 gives -1 to 3, and a distance
// cannot be negative, so the low end becomes 0. In the multi-gaussian case the ends come from the
// smallest and largest means with their own sd, 2 - 2 * 0.5 = 1 and 5 + 2 * 1 = 7; the wide
// component at 3 does not stretch them.
TEST_F(SplineRsr, Ranges) {
  struct rcase {
    const char *name;
    std::vector<int32_t> header;
    std::vector<float> params;
    float w;
    int status;
    float low, high;
    const char *message;
  } cases[] = {
      {"gaussian distance raised to 0", {3, 1, 1, 1, 2, 2, 1}, {1.0f, 0.5f}, 4.0f, 0, 0.0f, 3.0f, nullptr},
      {"gaussian angle is periodic", {3, 1, 2, 2, 3, 2, 1}, {1.0f, 0.5f}, 4.0f, 0, -3.1415927f, 3.1415927f, nullptr},
      {"gaussian other feature", {3, 1, 10, 1, 1, 2, 1}, {-1.0f, 0.5f}, 2.0f, 0, -2.0f, 0.0f, nullptr},
      {"cosine dihedral", {7, 1, 3, 3, 4, 3, 1}, {1.0f, 3.0f, 0.0f}, 4.0f, 0, -3.1415927f, 3.1415927f, nullptr},
      {"multi-gaussian",
       {4, 3, 1, 1, 2, 9, 1},
       {.3f, .3f, .4f, 2, 5, 3, 0.5f, 1.0f, 2.0f},
       2.0f,
       0,
       1.0f,
       7.0f,
       nullptr},
      {"lower bound refused", {1, 1, 1, 1, 2, 2, 1}, {1.0f, 0.5f}, 4.0f, 1, 0, 0, "_202"},
      {"binormal refused", {9, 1, 3, 25, 8, 6, 2, 1, 4, 4}, {1, -1, 2, .3f, .4f, .1f}, 4.0f, 1, 0, 0, "_407"},
      {"spline keeps its range",
       {10, 2, 1, 1, 2, 10, 1},
       {1, 2.5f, 3.5f, 1, 0, 0, 1, 2, 0, 0},
       4.0f,
       0,
       2.5f,
       3.5f,
       nullptr},
  };
  for (const rcase &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    // The start value -77 lies outside every expected range, so an output that is not written
    // shows up.
    float lo = -77, hi = -77;
    EXPECT_EQ(kvl::rsrrng(c.header, c.params, c.w, lo, hi), c.status);
    if (c.status == 0) {
      EXPECT_FLOAT_EQ(lo, c.low);
      EXPECT_FLOAT_EQ(hi, c.high);
    } else {
      EXPECT_TRUE(cap.contains(c.message)) << cap.text();
    }
  }
}

// The range is 0 to 3. At spacing 0.5 seven knots reach 3 and one more is added, giving 8 and an
// upper end of 3.5. A larger minimum extends the grid upwards at the same spacing: 20 knots end at
// 19 * 0.5 = 9.5.
TEST_F(SplineRsr, KnotCountAndBlock) {
  auto m = atoms_model(4);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {1, 2}, {1.0f, 0.5f}), 0);
  struct kcase {
    int min_knots, n;
    float xup;
  } cases[] = {{2, 8, 3.5f}, {8, 8, 3.5f}, {20, 20, 9.5f}};
  for (const kcase &c : cases) {
    std::vector<float> block;
    int n = 0;
    float lo = 0, hi = 0;
    ASSERT_EQ(kvl::crspline(m->restraints, 1, nullptr, 4.0f, c.min_knots, 0.5f, block, n, lo, hi), 0);
    EXPECT_EQ(n, c.n);
    EXPECT_FLOAT_EQ(hi, c.xup);
    // Six leading values come first, then n knot values, then a second array of n that
    // spline_deriv takes beside them.
    ASSERT_EQ(block.size(), static_cast<size_t>(2 * n + 6));
    EXPECT_EQ(block[0], 1.0f);
    EXPECT_EQ(block[1], 0.0f);
    EXPECT_EQ(block[3], 0.5f);
    // Knot values are the Gaussian's energies.
    const auto h = kvl::restraint_header_view(m->restraints, 1);
    const auto p = kvl::restraint_param_view(m->restraints, 1);
    for (int k = 0; k < n; ++k) {
      // The low end is 0 here, so knot k sits at k times the spacing.
      const float x = 0.5f * static_cast<float>(k);
      int st = 0;
      EXPECT_NEAR(block[6 + static_cast<size_t>(k)], kvl::form_value(1.0f, &x, h, p, nullptr, st), 1e-3f);
    }
  }
  std::vector<float> block;
  int n = 0;
  float lo = 0, hi = 0;
  EXPECT_EQ(kvl::crspline(m->restraints, 1, nullptr, 4.0f, 2, 0.0f, block, n, lo, hi), 1);  // no spacing
}

// Dihedral restraints become periodic splines: the energy and its slope
// agree on both sides of +-180 degrees. A bond angle keeps an open grid.
TEST_F(SplineRsr, DihedralsGetPeriodicGrids) {
  constexpr float kPi = 3.1415927f;
  // A periodic grid rounds the turn up to whole intervals: 6.283 / 0.5 = 12.57 gives 13 knots. The
  // open grid takes the 12 whole intervals plus 2, hence 14. A spacing of exactly a 36th of a turn
  // must give 36, not 37 through rounding.
  struct pcase {
    const char *name;
    int form, feature, modality;
    std::vector<float> params;
    float h;
    int min_knots;
    bool periodic;
    int n;
  } cases[] = {
      {"gaussian chi near 180", 3, 3, 1, {3.0f, 0.35f}, 0.5f, 5, true, 13},
      {"gaussian on the second dihedral type", 3, 4, 1, {-2.9f, 0.5f}, 0.5f, 5, true, 13},
      {"multi-gaussian dihedral", 4, 3, 3, {.5f, .3f, .2f, -1.1f, 1.0f, 3.05f, .3f, .5f, .25f}, 0.5f, 5, true, 13},
      {"cosine dihedral", 7, 3, 3, {1.5f, 0.4f}, 0.5f, 5, true, 13},
      {"spacing dividing the turn", 3, 3, 1, {3.0f, 0.35f}, 2.0f * kPi / 36.0f, 5, true, 36},
      {"minimum knots", 3, 3, 1, {3.0f, 0.35f}, 0.5f, 20, true, 20},
      {"bond angle stays open", 3, 2, 1, {2.0f, 0.1f}, 0.5f, 5, false, 14},
  };
  for (const pcase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> atoms =
        c.feature == 2 ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{1, 2, 3, 4};
    // Both ways of converting: the picked restraints, and the last one in place.
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(in_place ? "last restraint" : "picked restraints");
      // A fresh model each time keeps the indices simple: in place the spline is restraint 1,
      // otherwise it is appended as restraint 2. Either way it is the last one.
      auto mm = atoms_model(4);
      ASSERT_EQ(add(*mm, c.form, 1, c.feature, c.modality, atoms, c.params), 0) << cap.text();
      // The selector order is form, feature, group.
      const int32_t selector[3] = {c.form, c.feature, 1};
      if (in_place) {
        ASSERT_EQ(kvl::spline_last_restraint(mm->restraints, nullptr, 4.0f, c.min_knots, c.h), 0) << cap.text();
      } else {
        ASSERT_EQ(kvl::kvl_restraints_spline_f(*mm, nullptr, *libs, c.h, 4.0f, selector, c.min_knots, ""), 0)
            << cap.text();
      }
      const kvl::restraints &r = mm->restraints;
      const auto h = kvl::restraint_header_view(r, r.ncsr);
      const auto p = kvl::restraint_param_view(r, r.ncsr);
      ASSERT_EQ(h[0], 10);
      ASSERT_EQ(h[1], c.n);
      ASSERT_EQ(p.size(), static_cast<size_t>(2 * c.n + 6));
      // A negative first parameter marks the grid as periodic.
      EXPECT_EQ(p[0] < 0.0f, c.periodic);
      EXPECT_FLOAT_EQ(p[1], -kPi);
      if (!c.periodic) continue;
      EXPECT_FLOAT_EQ(p[2], kPi);
      // There are n intervals for n knots, not n - 1, because the first knot also serves as the
      // one at +180 degrees.
      EXPECT_NEAR(static_cast<float>(c.n) * p[3], 2.0f * kPi, 1e-5f);
      // Rounding the knot count up can only shrink the spacing; the factor leaves room for float
      // error.
      EXPECT_LE(p[3], c.h * 1.00001f);
      auto value = [&](float x) {
        int st = 0;
        const float v = kvl::form_value(1.0f, &x, h, p, nullptr, st);
        EXPECT_EQ(st, 0);
        return v;
      };
      // The knots hold the replaced restraint's energies.
      const auto old_h = kvl::restraint_header_view(r, 1);
      const auto old_p = kvl::restraint_param_view(r, 1);
      // In place, restraint 1 is already the spline, so there is no old form left to compare with.
      if (!in_place) {
        for (int k = 0; k < c.n; ++k) {
          const float x = -kPi + static_cast<float>(k) * p[3];
          int st = 0;
          EXPECT_NEAR(p[6 + static_cast<size_t>(k)], kvl::form_value(1.0f, &x, old_h, old_p, nullptr, st),
                      1e-3f * std::max(1.0f, std::fabs(p[6 + static_cast<size_t>(k)])));
        }
      }
      const float scale = std::max(1.0f, std::fabs(value(kPi)));
      EXPECT_NEAR(value(-kPi), value(kPi), 1e-4f * scale);
      // Slopes at +-179.9 degrees against central differences, and the
      // same slope on both sides of the seam.
      const kvl::SplineDim dim = kvl::spline_dim(p.data());
      const float *y = p.data() + 6;
      // The edge is 0.1 degrees, about 0.00175 radians, from the seam. The step of 0.001 is
      // smaller, so both sample points stay inside the range.
      const float edge = 179.9f * kPi / 180.0f, dx = 1e-3f;
      for (const float x : {-edge, edge}) {
        const float slope = kvl::spline_deriv(dim, y, y + c.n, c.n, x);
        const float numeric = (value(x + dx) - value(x - dx)) / (2.0f * dx);
        EXPECT_NEAR(slope, numeric, 1e-2f * std::max(1.0f, std::fabs(numeric))) << x;
      }
      const float low = kvl::spline_deriv(dim, y, y + c.n, c.n, -kPi),
                  high = kvl::spline_deriv(dim, y, y + c.n, c.n, kPi);
      EXPECT_NEAR(low, high, 1e-3f * std::max(1.0f, std::fabs(high)));
      // One step past +180 degrees is the same angle as -180 degrees plus dx, so this difference
      // spans the seam with a width of 2 dx.
      EXPECT_NEAR(high, (value(-kPi + dx) - value(kPi - dx)) / (2.0f * dx), 1e-2f * std::max(1.0f, std::fabs(high)));
    }
  }
}

TEST_F(SplineRsr, ConversionReplacesPickedRestraintsAndWritesTables) {
  auto m = atoms_model(6);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {1, 2}, {1.5f, 0.3f}), 0);
  ASSERT_EQ(add(*m, 3, 2, 2, 1, {1, 2, 3}, {1.9f, 0.1f}), 0);  // other selector
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {3, 5}, {3.0f, 0.4f}), 0);
  TempDir dir;
  // The tables are written to the working directory, so it is moved to the scratch directory
  // before the conversion.
  ChdirGuard in_dir(dir.dir());
  const int32_t selector[3] = {3, 1, 1};
  ASSERT_EQ(kvl::kvl_restraints_spline_f(*m, nullptr, *libs, 0.2f, 4.0f, selector, 5, "SPLINE"), 0) << cap.text();
  EXPECT_TRUE(wrote_message(cap, 463));
  const kvl::restraints &r = m->restraints;
  // The two replaced restraints stay in the store, so 3 + 2 = 5. Only the picked list drops them:
  // restraint 2 is kept and the splines 4 and 5 follow it.
  ASSERT_EQ(r.ncsr, 5);
  ASSERT_EQ(r.npicked, 3);
  EXPECT_EQ(r.indcsr(1), 2);
  EXPECT_EQ(r.indcsr(2), 4);
  EXPECT_EQ(r.indcsr(3), 5);
  EXPECT_EQ(r.residue_span_range[0], 0);
  EXPECT_EQ(r.residue_span_range[1], 99999);
  // The spline follows the Gaussian inside the range.
  for (const int i : {4, 5}) {
    // Splines are appended in the order of their sources, so 4 replaces 1 and 5 replaces 3.
    const int old = i == 4 ? 1 : 3;
    const auto h = kvl::restraint_header_view(r, i);
    EXPECT_EQ(h[0], 10);
    const auto a = kvl::restraint_atom_view(r, i), b = kvl::restraint_atom_view(r, old);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    const float mean = kvl::restraint_param_view(r, old)[0];
    // All three points lie within four sd of the mean, where the table was sampled. Further out
    // the two forms need not agree.
    for (const float x : {mean - 0.3f, mean, mean + 0.45f}) {
      int s1 = 0, s2 = 0;
      const float e_old =
          kvl::form_value(1.0f, &x, kvl::restraint_header_view(r, old), kvl::restraint_param_view(r, old), nullptr, s1);
      const float e_new = kvl::form_value(1.0f, &x, h, kvl::restraint_param_view(r, i), nullptr, s2);
      EXPECT_EQ(s2, 0);
      EXPECT_NEAR(e_new, e_old, 0.02f * std::max(1.0f, e_old)) << x;
    }
  }
  // Two tables per converted restraint, numbered one after the other.
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.dir())) names.push_back(e.path().filename());
  // Directory order is unspecified. After sorting, the two spl.I files come before the two spl.S
  // files, each pair in number order.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].substr(0, 5), "spl.I");
  EXPECT_EQ(names[2].substr(0, 5), "spl.S");
  const int c1 = std::stoi(names[2].substr(5, 4)), c2 = std::stoi(names[3].substr(5, 4));
  EXPECT_EQ(c2, c1 + 1);
  EXPECT_EQ(names[2].substr(9), "0001");
  std::ifstream first(dir.dir() + "/" + names[2]);
  std::string caption;
  std::getline(first, caption);
  // Searching backwards from position 0 is a test for a prefix. Atoms 1 and 2 at its end show that
  // the lower number belongs to the first converted restraint.
  EXPECT_EQ(caption.rfind("#CAPTION_TEXT 1   3   1   1   1     1    2 ", 0), 0u) << caption;
  std::ifstream second(dir.dir() + "/" + names[0]);
  int lines = 0;
  for (std::string l; std::getline(second, l);) ++lines;
  EXPECT_EQ(lines, 200);

  // A restraint that cannot be converted stops with status 1 and leaves no
  // emptied entry in the picked list.
  ASSERT_EQ(add(*m, 1, 1, 1, 1, {1, 6}, {1.0f, 0.5f}), 0);
  const int32_t bounds[3] = {1, 1, 1};
  EXPECT_EQ(kvl::kvl_restraints_spline_f(*m, nullptr, *libs, 0.2f, 4.0f, bounds, 5, ""), 1);
  EXPECT_EQ(r.npicked, 4);
  for (int k = 1; k <= r.npicked; ++k) EXPECT_GT(r.indcsr(k), 0);
}

TEST_F(SplineRsr, LastRestraintConvertedInPlace) {
  auto m = atoms_model(4);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {1, 2}, {1.0f, 0.5f}), 0);
  // The means 2 and 4 with sd 0.5 and w = 4 give 2 - 2 = 0 and 4 + 2 = 6 as the range.
  ASSERT_EQ(add(*m, 4, 1, 1, 2, {2, 3}, {0.5f, 0.5f, 2.0f, 4.0f, 0.5f, 0.5f}), 0);
  ASSERT_EQ(kvl::spline_last_restraint(m->restraints, nullptr, 4.0f, 2, 0.5f), 0);
  const auto h = kvl::restraint_header_view(m->restraints, 2);
  // Range [0, 6] with h 0.5: 14 knots.
  EXPECT_EQ(h[0], 10);
  EXPECT_EQ(h[1], 14);
  // Two arrays of 14 and the six leading values make 34.
  EXPECT_EQ(h[5], 34);
  // The total is the first restraint's 2 parameters plus the spline's 34. The six of the replaced
  // form are gone, so the block took their place instead of following them.
  EXPECT_EQ(m->restraints.npcsr, 2 + 34);
  EXPECT_EQ(kvl::restraint_param_view(m->restraints, 1)[0], 1.0f);  // the first restraint untouched
}

}  // namespace
}  // namespace kvltest
