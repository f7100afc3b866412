// Time per restraint of feature and form evaluation with derivatives: many
// random restraints of each kind over a cloud of random atoms, evaluated
// through the form dispatcher as the objective function does.
//
// usage: energy_forms_bench [restraints per kind] [passes]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_forms.h"
#include "runtime/messages.h"
#include "startup/startup.h"

namespace {

constexpr float kPi = 3.14159265f;

// One restraint in the form the dispatcher takes. The header's first entry selects the form, the
// third the feature, the fifth gives the number of atoms, the sixth the number of parameters and
// the seventh the number of features. Those counts must agree with the two vectors beside it.
struct Restraint {
  std::vector<int32_t> header;
  std::vector<int> atoms;
  std::vector<float> params;
};

struct Kind {
  std::string name;
  std::vector<Restraint> restraints;
};

// A periodic grid of n knots per dimension over (-pi, pi] with its stored
// second derivatives, tabulating a smooth function of the dihedrals.
std::vector<float> periodic_block(int nd, int n) {
  // Knot i lies at -pi + i * h, so the last one is at pi - h; pi itself is the same angle as knot
  // 0. With n = 36 the spacing is 10 degrees.
  const float h = 2 * kPi / static_cast<float>(n);
  int p = 1;
  for (int d = 0; d < nd; ++d) p *= n;
  std::vector<float> block;
  // Each dimension contributes six leading values, among them its limits and knot spacing. They
  // all come before the table of function values.
  for (int d = 0; d < nd; ++d) block.insert(block.end(), {-1.0f, -kPi, kPi, h, 0.0f, 0.0f});
  std::vector<float> y(static_cast<size_t>(p));
  for (int g = 0; g < p; ++g) {
    float v = 0.0f;
    int rest = g;
    for (int d = 0; d < nd; ++d) {
      // Peels the knot index of each dimension off g, the first running fastest: with n = 36, g =
      // 75 gives 75 % 36 = 3 and then 75 / 36 = 2.
      v += std::cos(-kPi + h * static_cast<float>(rest % n) + static_cast<float>(d));
      rest /= n;
    }
    y[static_cast<size_t>(g)] = v;
  }
  block.insert(block.end(), y.begin(), y.end());
  int stride = 1;
  std::vector<float> line(static_cast<size_t>(n)), d2(static_cast<size_t>(n));
  // Appends one full-size set of second derivatives per dimension, each from one-dimensional
  // splines along that dimension. The stride is the distance in y between neighbouring knots: 1
  // for the first dimension, n for the second.
  for (int k = 0; k < nd; ++k) {
    std::vector<float> set(static_cast<size_t>(p));
    for (int g = 0; g < p; ++g) {
      // Only points with index 0 along dimension k start a line, so each line is solved once. For
      // n = 36 these are g = 0, 36, 72 and so on when k = 0, and g = 0 to 35 when k = 1.
      if ((g / stride) % n != 0) continue;
      for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = y[static_cast<size_t>(g + i * stride)];
      kvl::spline_setup(-1.0f, h, line.data(), n, d2.data());
      for (int i = 0; i < n; ++i) set[static_cast<size_t>(g + i * stride)] = d2[static_cast<size_t>(i)];
    }
    block.insert(block.end(), set.begin(), set.end());
    stride *= n;
  }
  // The size is 6 * nd + p * (1 + nd): 6 + 36 + 36 = 78 values in one dimension with 36 knots, and
  // 12 + 1296 * 3 = 3900 in two.
  return block;
}

// n distinct atoms.
std::vector<int> pick(std::mt19937 &rng, int natm, int n) {
  std::uniform_int_distribution<int> u(1, natm);
  std::vector<int> a;
  // Redraws on a repeat, so natm must be at least n or the loop would not end. Here at most 8
  // atoms are drawn from 2000.
  while (static_cast<int>(a.size()) < n) {
    const int k = u(rng);
    if (std::find(a.begin(), a.end(), k) == a.end()) a.push_back(k);
  }
  return a;
}

std::vector<Kind> make_kinds(std::mt19937 &rng, int natm, int count) {
  std::uniform_real_distribution<float> angle(-kPi, kPi);
  std::uniform_real_distribution<float> length(2.0f, 8.0f);
  const std::vector<float> spline1 = periodic_block(1, 36);
  const std::vector<float> spline2 = periodic_block(2, 36);
  std::vector<Kind> kinds{{"Gaussian distance", {}},           {"Gaussian angle", {}},
                          {"Gaussian dihedral", {}},           {"upper bound distance", {}},
                          {"multi-Gaussian dihedral (3)", {}}, {"cosine dihedral", {}},
                          {"multi-binormal (2)", {}},          {"spline dihedral (36)", {}},
                          {"spline 2D dihedrals (36x36)", {}}};
  // Braced lists are evaluated left to right, so the order of random draws is fixed and a given
  // seed repeats the same restraints. Reordering these lines changes the later ones.
  for (int r = 0; r < count; ++r) {
    kinds[0].restraints.push_back({{3, 0, 1, 1, 2, 2, 1}, pick(rng, natm, 2), {length(rng), 0.1f}});
    kinds[1].restraints.push_back({{3, 0, 2, 2, 3, 2, 1}, pick(rng, natm, 3), {1.9f, 0.05f}});
    kinds[2].restraints.push_back({{3, 0, 3, 3, 4, 2, 1}, pick(rng, natm, 4), {angle(rng), 0.3f}});
    kinds[3].restraints.push_back({{2, 0, 1, 1, 2, 2, 1}, pick(rng, natm, 2), {length(rng), 0.2f}});
    // Nine parameters: three weights that sum to 1, three means and three standard deviations.
    kinds[4].restraints.push_back({{4, 3, 3, 11, 4, 9, 1},
                                   pick(rng, natm, 4),
                                   {0.5f, 0.3f, 0.2f, angle(rng), angle(rng), angle(rng), 0.3f, 0.2f, 0.5f}});
    kinds[5].restraints.push_back({{7, 3, 3, 3, 4, 2, 1}, pick(rng, natm, 4), {angle(rng), 1.5f}});
    // Twelve parameters: two weights, four means, four standard deviations and two correlations,
    // which have to stay between -1 and 1. The second feature adds three more entries to the
    // header.
    kinds[6].restraints.push_back(
        {{9, 2, 3, 25, 8, 12, 2, 2, 3, 4},
         pick(rng, natm, 8),
         {0.6f, 0.4f, angle(rng), angle(rng), angle(rng), angle(rng), 0.3f, 0.4f, 0.5f, 0.3f, 0.2f, -0.3f}});
    kinds[7].restraints.push_back(
        {{10, 36, 3, 11, 4, static_cast<int32_t>(spline1.size()), 1}, pick(rng, natm, 4), spline1});
    // Each restraint owns a copy of the 3900 values, so the default 20,000 take about 312 MB and
    // the timing includes reading through that memory.
    kinds[8].restraints.push_back(
        {{10, 36, 3, 25, 8, static_cast<int32_t>(spline2.size()), 2, 36, 3, 4}, pick(rng, natm, 8), spline2});
  }
  return kinds;
}

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  if (kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib") != 0) return 1;
  kvl::set_initialised(true);
  kvl::reset_registries();

  const int natm = 2000;
  std::mt19937 rng(17);
  auto mdl = kvl::new_model();
  // The atom counts are set before amaxmodel and the coordinates are filled in after it; keep this
  // order.
  mdl->cd.natm = mdl->cd.natm2 = natm;
  kvl::amaxmodel(*mdl);
  // Atoms in this box can be up to about 69 apart, while the distance limits lie between 2 and 8,
  // so most upper bounds are exceeded and their derivatives are computed.
  std::uniform_real_distribution<float> box(0.0f, 40.0f);
  for (int k = 1; k <= natm; ++k) {
    mdl->cd.x(k) = box(rng);
    mdl->cd.y(k) = box(rng);
    mdl->cd.z(k) = box(rng);
  }
  std::vector<float> gx(natm), gy(natm), gz(natm);
  auto ed = kvl::new_energy_data();
  const kvl::FormContext ctx{kvl::model_feature_source(*mdl), {gx, gy, gz}, ed.get()};

  std::printf("%-30s %12s %12s\n", "restraints", "ns each", "failures");
  // The restraints are built once, before the first timing, and the range expression lives until
  // the loop ends.
  for (const Kind &kind : make_kinds(rng, natm, count)) {
    double energy = 0.0;
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      for (const Restraint &r : kind.restraints) {
        int status = 0;
        energy += kvl::form_energy(true, 1.0f, {r.header, r.atoms, r.params}, ctx, status);
        failures += status != 0;
      }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // Every pass evaluates the same restraints, so failures are given per pass: 10 over 5 passes
    // print as 2. The energy is the sum over all passes.
    std::printf("%-30s %12.1f %12d   (energy %.4g)\n", kind.name.c_str(),
                ns / (static_cast<double>(passes) * static_cast<double>(kind.restraints.size())), failures / passes,
                energy);
  }
  kvl::free_energy_data(ed.release());
  return 0;
}
