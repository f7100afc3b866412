// Restraint terms per second per form: the grouped loops of the objective
// function, the restraint-by-restraint dispatcher they replace, and a plain
// C++ loop over flat arrays of the same atoms and parameters doing the same
// sums (the reference), in one run on a real structure. Energy and gradient
// are computed in every variant; the soft sphere runs over the pair list
// (the objective function's fixed work over the atoms taken off).
//
// usage: restraint_forms_bench [structure file] [terms per form] [rounds]
//        restraint_forms_bench --check MODEL.pdb RESTRAINTS.rsr
// The second form compares the grouped loops with the dispatcher on a
// model's restraint set: value and gradient at the model's coordinates.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_library.h"
#include "energy/dynamic_terms.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/restraint_groups.h"
#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/restyp_library.h"
#include "restraint_store/restraint_set.h"
#include "restraints/restraints_file.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "topology/selections.h"

namespace {

// Builds each set of terms twice, as restraints in the model's store and as flat arrays, so that
// the library's two paths and the plain loops work on the same numbers. For each static form main
// clears the store, appends the terms, prepares the inputs again and times the three variants; the
// soft sphere follows with a pair list in place of restraints. The energies of the grouped and the
// plain variant are compared in each row of the table. With --check, main instead hands a model
// and its restraint file to check, which compares values and gradients without timing.
constexpr float kK = kvl::kEnergyFactor;

// Terms lie end to end: term j takes atoms[natoms * j] up to atoms[natoms * j + natoms - 1], so
// 75,000 entries at 3 atoms are 25,000 terms. The forms with one component fill mean and inv_sd,
// the multi-Gaussians w3, m3 and s3. For the cosine form mean holds the phase and inv_sd the force
// constant, not a reciprocal.
struct Flat {
  int natoms = 2;
  std::vector<int32_t> atoms;  // 0-based
  std::vector<float> mean, inv_sd;
  std::vector<float> w3, m3, s3;  // three components per term
  int terms() const { return static_cast<int>(atoms.size()) / natoms; }
};

// Gradient sums per atom, indexed from 0. They are not reset between calls, so they keep growing
// over the repeats of a timing; they stand for the work of writing a gradient, and the report
// compares energies alone.
struct Grad {
  std::vector<float> x, y, z;
  explicit Grad(size_t n) : x(n, 0.0f), y(n, 0.0f), z(n, 0.0f) {}
  void add(int32_t a, float g, float vx, float vy, float vz) {
    x[a] += g * vx;
    y[a] += g * vy;
    z[a] += g * vz;
  }
};

// Brings a difference of angles back to the short way round. One turn is enough for differences
// below three half turns in size: -3.0 less 0.3 is -3.3, which becomes 2.98.
float wrap(float d) {
  if (d > 3.1415927f) d -= 6.2831855f;
  if (d < -3.1415927f) d += 6.2831855f;
  return d;
}

// The multi-Gaussian's softened deviation beyond 4 sd and its slope term.
inline double soft(float q) { return std::fabs(q) > 4.0f ? q / (0.07638889 * std::fabs(q) + 0.6944444) : q; }
// Half the derivative of the squared softened deviation, that is qs times its slope in q. At |q| =
// 4 the divisor is 1, so the value itself passes over without a jump. For q = 8 the divisor is
// 1.306, qs is 6.13 and the result 2.50. As qs levels off near 13.1, the exponential stays above
// zero in double precision and the logarithm of the sum stays finite.
inline double soft_slope(float q, double qs) {
  if (!(std::fabs(q) > 4.0f)) return q;
  const double w = 0.07638889 * std::fabs(q) + 0.6944444;
  return 0.6944444 * qs / (w * w);
}

// Plain loops: the same sums written directly over the flat arrays.
double plain_distance_gaussian(const Flat &f, const float *x, const float *y, const float *z, Grad &g) {
  double e = 0.0;
  const int n = f.terms();
  for (int j = 0; j < n; ++j) {
    const int32_t a = f.atoms[2 * j], b = f.atoms[2 * j + 1];
    const float dx = x[a] - x[b], dy = y[a] - y[b], dz = z[a] - z[b];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Deviation in standard deviations: a distance of 5.0 with mean 4.4 and standard deviation 0.3
    // gives 2, and so an energy of 2 kK.
    const float q = (d - f.mean[j]) * f.inv_sd[j];
    e += 0.5f * q * q * kK;
    // The derivative by distance is already divided by d here, so the raw difference vector can be
    // used without normalising it. The two atoms get opposite shares, which leaves no net force.
    const float s = kK * q * f.inv_sd[j] / d;
    g.add(a, s, dx, dy, dz);
    g.add(b, -s, dx, dy, dz);
  }
  return e;
}

// The energy is -kK times the logarithm of three weighted, normalised Gaussian densities added up.
// Within a term, p collects the densities and dp the negative of their derivative by distance, so
// kK * dp / p is the slope of the energy with the right sign.
double plain_distance_multi(const Flat &f, const float *x, const float *y, const float *z, Grad &g) {
  double e = 0.0;
  const int n = f.terms();
  for (int j = 0; j < n; ++j) {
    const int32_t a = f.atoms[2 * j], b = f.atoms[2 * j + 1];
    const float dx = x[a] - x[b], dy = y[a] - y[b], dz = z[a] - z[b];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    double p = 0.0, dp = 0.0;
    for (int k = 0; k < 3; ++k) {
      const float q = (d - f.m3[3 * j + k]) / f.s3[3 * j + k];
      const double qs = soft(q), dq = soft_slope(q, qs);
      const double pk = f.w3[3 * j + k] / (f.s3[3 * j + k] * 2.5066283) * std::exp(-0.5 * qs * qs);
      p += pk;
      dp += dq * pk / f.s3[3 * j + k];
    }
    e += -kK * std::log(p);
    // The further division by d serves the same purpose as in the single Gaussian: the difference
    // vector is not of unit length.
    const float s = static_cast<float>(kK * dp / p) / d;
    g.add(a, s, dx, dy, dz);
    g.add(b, -s, dx, dy, dz);
  }
  return e;
}

// Harmonic energy on the angle at the middle atom b, between the vectors to a and to c. The
// derivative vectors of the two end atoms are worked out, and the middle atom follows from them.
double plain_angle(const Flat &f, const float *x, const float *y, const float *z, Grad &g) {
  double e = 0.0;
  const int n = f.terms();
  for (int j = 0; j < n; ++j) {
    const int32_t a = f.atoms[3 * j], b = f.atoms[3 * j + 1], c = f.atoms[3 * j + 2];
    const float ux = x[a] - x[b], uy = y[a] - y[b], uz = z[a] - z[b];
    const float vx = x[c] - x[b], vy = y[c] - y[b], vz = z[c] - z[b];
    const float lu = std::sqrt(ux * ux + uy * uy + uz * uz), lv = std::sqrt(vx * vx + vy * vy + vz * vz);
    // Rounding can push the quotient slightly beyond 1 for atoms in a line, where acos would
    // return NaN.
    const float cs = std::clamp((ux * vx + uy * vy + uz * vz) / (lu * lv), -1.0f, 1.0f);
    // The product form of the sine loses less precision near a cosine of 1 than one minus its
    // square would. The floor of 1e-5 keeps the divisions below finite when the three atoms lie in
    // a line.
    const float t = std::acos(cs), sn = std::max(std::sqrt((1.0f - cs) * (1.0f + cs)), 1e-5f);
    const float q = (t - f.mean[j]) * f.inv_sd[j];
    e += 0.5f * q * q * kK;
    const float s = kK * q * f.inv_sd[j];
    const float iu = 1.0f / lu, iv = 1.0f / lv;
    // Derivative of the angle by the position of a: the unit vector to a times the cosine, less
    // the unit vector to c, over length and sine. The vector for c is the same with the roles
    // exchanged.
    const float g1x = (ux * iu * cs - vx * iv) / (lu * sn), g1y = (uy * iu * cs - vy * iv) / (lu * sn),
                g1z = (uz * iu * cs - vz * iv) / (lu * sn);
    const float g3x = (vx * iv * cs - ux * iu) / (lv * sn), g3y = (vy * iv * cs - uy * iu) / (lv * sn),
                g3z = (vz * iv * cs - uz * iu) / (lv * sn);
    g.add(a, s, g1x, g1y, g1z);
    // Minus the sum of the end vectors, so that moving all three atoms together changes nothing.
    g.add(b, s, -g1x - g3x, -g1y - g3y, -g1z - g3z);
    g.add(c, s, g3x, g3y, g3z);
  }
  return e;
}

// Dihedral value and its derivative vectors (the standard cross-product
// form); cosine (periodicity 3) or Gaussian on it.
template <bool Cosine>
double plain_dihedral(const Flat &f, const float *x, const float *y, const float *z, Grad &g) {
  double e = 0.0;
  const int n = f.terms();
  for (int j = 0; j < n; ++j) {
    const int32_t *q = &f.atoms[4 * j];
    const float fx = x[q[0]] - x[q[1]], fy = y[q[0]] - y[q[1]], fz = z[q[0]] - z[q[1]];
    const float gx = x[q[2]] - x[q[1]], gy = y[q[2]] - y[q[1]], gz = z[q[2]] - z[q[1]];
    const float hx = x[q[2]] - x[q[3]], hy = y[q[2]] - y[q[3]], hz = z[q[2]] - z[q[3]];
    // The normals of the two planes, each a cross product with the central bond g; the angle
    // between them is the size of the dihedral.
    const float ax = fy * gz - fz * gy, ay = fz * gx - fx * gz, az = fx * gy - fy * gx;
    const float bx = gy * hz - gz * hy, by = gz * hx - gx * hz, bz = gx * hy - gy * hx;
    const float aa = ax * ax + ay * ay + az * az, bb = bx * bx + by * by + bz * bz;
    const float gg = gx * gx + gy * gy + gz * gz, lg = std::sqrt(gg);
    const float cs = std::clamp((ax * bx + ay * by + az * bz) / std::sqrt(aa * bb), -1.0f, 1.0f);
    const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    // acos yields just 0 to half a turn. The sign comes from whether the cross product of the
    // normals points along the central bond or against it.
    const float phi = (gx * cx + gy * cy + gz * cz) < 0.0f ? -std::acos(cs) : std::acos(cs);
    float dedf;
    if constexpr (Cosine) {
      const float arg = 3.0f * phi + f.mean[j], k = f.inv_sd[j];
      // Adding |k| puts the minimum at zero for either sign of k: with k = 1.5 the energy runs
      // from 0 at arg = 0 to 3.0 half a turn further. The factor 3 in the derivative comes from
      // the 3 in arg.
      e += std::fabs(k) - k * std::cos(arg);
      dedf = k * 3.0f * std::sin(arg);
    } else {
      // The difference is wrapped before scaling, or a dihedral just across the half-turn mark
      // from its mean would seem almost a full turn away.
      const float dq = wrap(phi - f.mean[j]) * f.inv_sd[j];
      e += 0.5f * dq * dq * kK;
      dedf = kK * dq * f.inv_sd[j];
    }
    // The end atoms move along the plane normals, scaled by the length of the central bond over
    // the squared normal.
    const float s1 = lg / aa, s4 = -lg / bb;
    const float p = (fx * gx + fy * gy + fz * gz) / gg, r = (gx * hx + gy * hy + gz * hz) / gg;
    g.add(q[0], dedf * s1, ax, ay, az);
    g.add(q[3], dedf * s4, bx, by, bz);
    // p and r share the pull of the end atoms between the two inner ones, such that the four
    // contributions add up to zero.
    g.add(q[1], dedf, s1 * ax * (p - 1.0f) - s4 * bx * r, s1 * ay * (p - 1.0f) - s4 * by * r,
          s1 * az * (p - 1.0f) - s4 * bz * r);
    g.add(q[2], dedf, s4 * bx * (r - 1.0f) - s1 * ax * p, s4 * by * (r - 1.0f) - s1 * ay * p,
          s4 * bz * (r - 1.0f) - s1 * az * p);
  }
  return e;
}

// Radii through the atom types, as the objective function reads them.
double plain_spheres(const Flat &f, const float *x, const float *y, const float *z, Grad &g, float sd,
                     const int32_t *types, const float *radii) {
  double e = 0.0;
  const int n = f.terms();
  for (int j = 0; j < n; ++j) {
    const int32_t a = f.atoms[2 * j], b = f.atoms[2 * j + 1];
    const float dx = x[a] - x[b], dy = y[a] - y[b], dz = z[a] - z[b];
    // The types index radii directly and count from 1, so the pointer passed in must have the
    // first type's radius at radii[1].
    const float lim = radii[types[a]] + radii[types[b]], d2 = dx * dx + dy * dy + dz * dz;
    // Comparing squares spares the root for pairs that do not touch. With radii of 1.6 the limit
    // is 3.2; at a distance of 3.1 and sd 0.05, q is -2 and the energy 2 kK.
    if (d2 >= lim * lim) continue;
    const float d = std::sqrt(d2), q = (d - lim) / sd;
    e += 0.5f * q * q * kK;
    const float s = kK * q / sd / d;
    g.add(a, s, dx, dy, dz);
    g.add(b, -s, dx, dy, dz);
  }
  return e;
}

// CPU seconds of this thread: other load on the machine does not count.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best CPU time of `rounds` runs of `evaluations` calls.
double best_seconds(int rounds, int evaluations, const std::function<void()> &call) {
  // Disturbances can only lengthen a run, so the shortest is the best estimate. The result covers
  // all evaluations of a round, and callers divide by their number.
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = cpu_seconds();
    for (int k = 0; k < evaluations; ++k) call();
    best = std::min(best, cpu_seconds() - t0);
  }
  return best;
}

}  // namespace

// Grouped against dispatcher on the restraint set of a model.
int check(kvl::model &mdl, kvl::libraries &libs, const char *rsr) {
  // The return value tells whether both paths ran, not whether they agree: the differences are
  // printed, and judging them is left to the reader.
  int flag = 0;
  kvl::FileHandle *fh = kvl::file_open(rsr, "r");
  if (!fh || kvl::kvl_restraints_read_f(mdl, fh) != 0) {
    std::fprintf(stderr, "cannot read %s\n", rsr);
    return 1;
  }
  kvl::file_close(fh, flag);
  const int natm = mdl.cd.natm;
  auto ed = kvl::new_energy_data();
  ed->contact_shell = -999.0f;
  // One weight per physical restraint type; the 40 must match the count that main sets before the
  // model is read.
  std::vector<float> scale(40, 1.0f);
  std::vector<int32_t> all(static_cast<size_t>(natm));
  for (int a = 1; a <= natm; ++a) all[static_cast<size_t>(a - 1)] = a;
  kvl::energy_selection sel;
  int method = 0;
  if (kvl::new_energy_selection(mdl, all, sel) != 0 || kvl::preppdf(mdl, sel, *ed, method, libs, scale) != 0) return 1;
  const kvl::EvalInputs in = kvl::model_eval_inputs(mdl, sel, *ed, method, scale, &libs);
  std::vector<double> value(2);
  std::vector<std::vector<float>> grad(2);
  for (int path = 0; path < 2; ++path) {
    // Cleared before each path, so that the gradient of the first cannot carry over into that of
    // the second.
    for (int a = 1; a <= natm; ++a) mdl.dvx(a) = mdl.dvy(a) = mdl.dvz(a) = 0.0f;
    int status = 0;
    value[static_cast<size_t>(path)] = path == 0 ? kvl::grouped_static_energy(true, false, {}, in, status)
                                                 : kvl::static_energy_by_restraint(true, false, {}, in, status);
    if (status != 0) return 1;
    for (int a = 1; a <= natm; ++a)
      for (float g : {mdl.dvx(a), mdl.dvy(a), mdl.dvz(a)}) grad[static_cast<size_t>(path)].push_back(g);
  }
  // The dispatcher, index 1, is the reference: both the largest component and the norm that the
  // differences are divided by are taken from its gradient.
  double gmax = 0.0, dmax = 0.0, d2 = 0.0, g2 = 0.0;
  for (size_t k = 0; k < grad[1].size(); ++k) {
    gmax = std::max(gmax, std::fabs(double(grad[1][k])));
    dmax = std::max(dmax, std::fabs(double(grad[0][k]) - grad[1][k]));
    d2 += (double(grad[0][k]) - grad[1][k]) * (double(grad[0][k]) - grad[1][k]);
    g2 += double(grad[1][k]) * grad[1][k];
  }
  int64_t counts[2];
  kvl::restraint_group_counts(mdl.restraints, counts);
  std::printf(
      "%d restraints (%lld in groups, %lld by the dispatcher): static energy grouped %.7g, dispatcher "
      "%.7g, relative difference %.2e; gradient: largest difference %.2e of the largest component, "
      "norm of the difference %.2e of the gradient's\n",
      mdl.restraints.npicked, static_cast<long long>(counts[0]), static_cast<long long>(counts[1]), value[0], value[1],
      std::fabs(value[0] - value[1]) / std::max(std::fabs(value[1]), 1e-30), dmax / gmax, std::sqrt(d2 / g2));
  kvl::free_energy_selection(sel);
  return 0;
}

int main(int argc, char **argv) {
  const bool checking = argc == 4 && std::string(argv[1]) == "--check";
  const std::string path = checking   ? argv[2]
                           : argc > 1 ? argv[1]
                                      : KVL_SOURCE_DIR "/../shared/data/structures/1TRN_A.pdb.gz";
  // With --check these two figures are still parsed from the arguments, but main returns before it
  // uses them.
  const int nterms = argc > 2 ? std::max(100, std::atoi(argv[2])) : 25000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  auto libs = start_bench_library();
  if (!libs) return 1;
  const int nphys = 40;
  kvl::set_physical_restraint_type_count(nphys);

  auto mdl = read_bench_model(*libs, path);
  if (!mdl) return 1;
  // The feature library is read before check opens the restraint file, and a failure there ends
  // the run.
  if (checking) return kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib") != 0 ? 1 : check(*mdl, *libs, argv[3]);
  const int natm = mdl->cd.natm;
  // These pointers count atoms from 0 while the model's accessors count from 1, hence the i - 1
  // below. The plain loops use them until the end of main, so the coordinate arrays must not be
  // reallocated.
  const float *x = mdl->cd.x.data(), *y = mdl->cd.y.data(), *z = mdl->cd.z.data();

  // Atom tuples: pairs closer than 8 A, and runs of consecutive atoms.
  std::mt19937 rng(3);
  std::normal_distribution<float> off(0.0f, 0.3f);
  std::vector<std::pair<int, int>> close;
  // The search stops as soon as there are enough pairs, so in a large structure they come from the
  // first atoms alone.
  for (int i = 1; i <= natm && static_cast<int>(close.size()) < nterms; ++i)
    for (int j = i + 1; j <= natm && static_cast<int>(close.size()) < nterms; ++j) {
      const float dx = x[i - 1] - x[j - 1], dy = y[i - 1] - y[j - 1], dz = z[i - 1] - z[j - 1];
      if (dx * dx + dy * dy + dz * dz < 64.0f) close.emplace_back(i, j);
    }
  while (static_cast<int>(close.size()) < nterms) close.push_back(close[close.size() % (close.size() / 2 + 1)]);

  auto ed = kvl::new_energy_data();
  ed->contact_shell = -999.0f;
  ed->update_dynamic = 1e30f;
  std::vector<float> scale(nphys, 1.0f);
  std::vector<int32_t> all(static_cast<size_t>(natm));
  for (int a = 1; a <= natm; ++a) all[static_cast<size_t>(a - 1)] = a;
  kvl::energy_selection sel;
  // One selection of all atoms serves each form and the soft sphere, and is freed at the end of
  // main.
  if (kvl::new_energy_selection(*mdl, all, sel) != 0) return 1;

  std::printf("%s: %d atoms, %d terms per form, best of %d rounds\n", path.c_str(), natm, nterms, rounds);
  std::printf("%-22s %10s %12s %12s %12s %9s %9s %10s\n", "form", "terms", "grouped/s", "by-rsr/s", "plain/s",
              "grp/plain", "old/grp", "rel.diff");

  // Takes seconds per evaluation for the three variants: 25,000 terms in 0.0001 s print as 2.5e+08
  // per second. The difference is relative to the plain energy, with a floor that avoids dividing
  // by zero.
  auto report = [&](const char *name, int terms, double tg, double to, double tp, double eg, double ep) {
    std::printf("%-22s %10d %12.3g %12.3g %12.3g %9.2f %9.2f %10.1e\n", name, terms, terms / tg, terms / to, terms / tp,
                tg / tp, to / tg, std::fabs(eg - ep) / std::max(std::fabs(ep), 1e-30));
  };

  // A form of one feature over nterms restraints of type 1.
  enum { DIST_GAUSS, DIST_MULTI, ANGLE, DIHEDRAL, DIHEDRAL_MIX, IMPROPER };
  // Must follow the order of the enum, whose values are the indices. The loop also relies on that
  // order, as it picks atom counts and means by comparisons such as kind <= DIST_MULTI.
  const char *names[] = {"distance Gaussian", "distance multi-Gauss.", "angle Gaussian",
                         "dihedral cosine",   "dihedral multi-Gauss.", "improper Gaussian"};
  for (int kind = DIST_GAUSS; kind <= IMPROPER; ++kind) {
    // Drops the previous form's restraints, so that each form is timed alone.
    kvl::kvl_restraints_clear_f(*mdl);
    Flat flat;
    flat.natoms = kind <= DIST_MULTI ? 2 : kind == ANGLE ? 3 : 4;
    for (int t = 0; t < nterms; ++t) {
      std::vector<int32_t> atoms;
      if (flat.natoms == 2) {
        atoms = {close[static_cast<size_t>(t)].first, close[static_cast<size_t>(t)].second};
      } else {
        // The modulo keeps the whole run inside the model and starts over when there are more
        // terms than atoms: with 1000 atoms and 4 per term, first goes from 1 to 996.
        const int first = 1 + t % (natm - flat.natoms);
        for (int k = 0; k < flat.natoms; ++k) atoms.push_back(first + k);
      }
      // The store takes atom numbers from 1, the flat arrays from 0.
      for (int a : atoms) flat.atoms.push_back(a - 1);
      int form = kvl::FORM_GAUSSIAN, modality = 1, feature = kvl::FEAT_DISTANCE;
      std::vector<float> params;
      // Distances scatter around 4 A by 1.2 A, angles around 1.9 and dihedrals around 0 by 0.3
      // radians.
      const float mean = kind == ANGLE ? 1.9f + off(rng) : kind >= DIHEDRAL ? off(rng) : 4.0f + 4 * off(rng);
      const float sd = kind == IMPROPER ? 0.1f : 0.3f;
      switch (kind) {
        case DIST_GAUSS:
        case ANGLE:
        case IMPROPER:
          feature = kind == ANGLE ? kvl::FEAT_ANGLE : kind == IMPROPER ? kvl::FEAT_DIHEDRAL2 : kvl::FEAT_DISTANCE;
          params = {mean, sd};
          flat.mean.push_back(mean);
          // The store gets the standard deviation itself, the plain loop its reciprocal, which
          // spares it a division per term.
          flat.inv_sd.push_back(1.0f / sd);
          break;
        case DIHEDRAL:
          // The modality of 3 is the periodicity, which plain_dihedral has written into its code;
          // a change here needs one there.
          form = kvl::FORM_COSINE, modality = 3, feature = kvl::FEAT_DIHEDRAL;
          params = {mean, 1.5f};
          flat.mean.push_back(mean);
          flat.inv_sd.push_back(1.5f);
          break;
        default:
          form = kvl::FORM_MULTI_GAUSSIAN, modality = 3;
          feature = kind == DIST_MULTI ? kvl::FEAT_DISTANCE : kvl::FEAT_DIHEDRAL;
          // Three weights, then three means, then three standard deviations. The weights add up to
          // 1, and a mean of 4.0 gives components at 4.0, 4.7 and 2.9.
          params = {0.5f, 0.3f, 0.2f, mean, mean + 0.7f, mean - 1.1f, 0.3f, 0.5f, 0.4f};
          for (int k = 0; k < 3; ++k) {
            flat.w3.push_back(params[static_cast<size_t>(k)]);
            flat.m3.push_back(params[static_cast<size_t>(3 + k)]);
            flat.s3.push_back(params[static_cast<size_t>(6 + k)]);
          }
      }
      const int32_t header[7] = {
          form, modality, feature, 1, static_cast<int32_t>(atoms.size()), static_cast<int32_t>(params.size()), 1};
      kvl::append_restraint(mdl->restraints, header, atoms, params);
    }
    int method = 0;
    // Run again for each form, as the restraints it prepares have just been replaced.
    if (kvl::preppdf(*mdl, sel, *ed, method, *libs, scale) != 0) return 1;
    const kvl::EvalInputs in = kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get());
    int status = 0;
    double eg = 0.0, ep = 0.0;
    // Holds the work of a round near two million terms whatever the size of the set: 25,000 terms
    // are evaluated 80 times.
    const int evals = std::max(1, 2000000 / nterms);
    const double tg =
        best_seconds(rounds, evals, [&] { eg = kvl::grouped_static_energy(true, false, {}, in, status); });
    // The dispatcher gets a quarter of the evaluations, and its energy is dropped; agreement of
    // the two library paths is what check looks at.
    const double to = best_seconds(rounds, std::max(1, evals / 4),
                                   [&] { kvl::static_energy_by_restraint(true, false, {}, in, status); });
    if (status != 0) return 1;
    Grad g(static_cast<size_t>(natm));
    const double tp = best_seconds(rounds, evals, [&] {
      switch (kind) {
        case DIST_GAUSS: ep = plain_distance_gaussian(flat, x, y, z, g); break;
        case DIST_MULTI: ep = plain_distance_multi(flat, x, y, z, g); break;
        case ANGLE: ep = plain_angle(flat, x, y, z, g); break;
        case DIHEDRAL: ep = plain_dihedral<true>(flat, x, y, z, g); break;
        case DIHEDRAL_MIX: {
          // three Gaussians of a dihedral: the multi-Gaussian sum on the angle
          double e = 0.0;
          const int n = flat.terms();
          for (int j = 0; j < n; ++j) {
            const int32_t *q = &flat.atoms[4 * j];
            const float fx = x[q[0]] - x[q[1]], fy = y[q[0]] - y[q[1]], fz = z[q[0]] - z[q[1]];
            const float gx = x[q[2]] - x[q[1]], gy = y[q[2]] - y[q[1]], gz = z[q[2]] - z[q[1]];
            const float hx = x[q[2]] - x[q[3]], hy = y[q[2]] - y[q[3]], hz = z[q[2]] - z[q[3]];
            const float ax = fy * gz - fz * gy, ay = fz * gx - fx * gz, az = fx * gy - fy * gx;
            const float bx = gy * hz - gz * hy, by = gz * hx - gx * hz, bz = gx * hy - gy * hx;
            const float aa = ax * ax + ay * ay + az * az, bb = bx * bx + by * by + bz * bz;
            const float gg = gx * gx + gy * gy + gz * gz, lg = std::sqrt(gg);
            const float cs = std::clamp((ax * bx + ay * by + az * bz) / std::sqrt(aa * bb), -1.0f, 1.0f);
            const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
            const float phi = (gx * cx + gy * cy + gz * cz) < 0.0f ? -std::acos(cs) : std::acos(cs);
            double p = 0.0, dp = 0.0;
            for (int k = 0; k < 3; ++k) {
              // Each component wraps its own deviation, since the three means can lie on different
              // sides of the half-turn mark.
              const float dq = wrap(phi - flat.m3[3 * j + k]) / flat.s3[3 * j + k];
              const double qs = soft(dq), sl = soft_slope(dq, qs);
              const double pk = flat.w3[3 * j + k] / (flat.s3[3 * j + k] * 2.5066283) * std::exp(-0.5 * qs * qs);
              p += pk;
              dp += sl * pk / flat.s3[3 * j + k];
            }
            e += -kK * std::log(p);
            // Slope of the energy by the angle. Unlike the distance form it needs no division by a
            // length, as the vectors below are already derivatives of the angle.
            const float dedf = static_cast<float>(kK * dp / p);
            const float s1 = lg / aa, s4 = -lg / bb;
            const float pp = (fx * gx + fy * gy + fz * gz) / gg, r = (gx * hx + gy * hy + gz * hz) / gg;
            g.add(q[0], dedf * s1, ax, ay, az);
            g.add(q[3], dedf * s4, bx, by, bz);
            g.add(q[1], dedf, s1 * ax * (pp - 1.0f) - s4 * bx * r, s1 * ay * (pp - 1.0f) - s4 * by * r,
                  s1 * az * (pp - 1.0f) - s4 * bz * r);
            g.add(q[2], dedf, s4 * bx * (r - 1.0f) - s1 * ax * pp, s4 * by * (r - 1.0f) - s1 * ay * pp,
                  s4 * bz * (r - 1.0f) - s1 * az * pp);
          }
          ep = e;
          break;
        }
        // What remains is the improper, a single Gaussian on the dihedral.
        default: ep = plain_dihedral<false>(flat, x, y, z, g); break;
      }
    });
    // Each time is divided by its own number of evaluations, which for the dispatcher is the
    // reduced one.
    report(names[kind], nterms, tg / evals, to / std::max(1, evals / 4), tp / evals, eg, ep);
  }

  // Soft sphere over the pair list of the structure (no static restraints).
  {
    // With the store empty, the energy of this section comes from the pair list, and the time for
    // restraints does not blur the figure.
    kvl::kvl_restraints_clear_f(*mdl);
    ed->dynamic_sphere = true;
    ed->contact_shell = 4.0f;
    ed->radii_factor = 0.9f;
    ed->sphere_stdv = 0.05f;
    ed->update_dynamic = 1e30f;
    ed->dynamic_pairs = true;
    // The series is prepared without atom types; then every atom gets one
    // type of radius 1.6 A, so that close pairs score.
    libs->natmtyp = 0;
    scale[kvl::kTypeSphere - 1] = 0.0f;
    int method = 0;
    if (kvl::preppdf(*mdl, sel, *ed, method, *libs, scale) != 0) return 1;
    scale[kvl::kTypeSphere - 1] = 1.0f;
    libs->natmtyp = 1;
    kvl::resize_1d(ed->svdwcnt, 1, 1, false, "bench", "svdwcnt");
    ed->svdwcnt(1) = 1.6f;
    // The types are written for all atoms below, so the array must exist and reach natm.
    if (!mdl->iatttyp.allocated() || mdl->iatttyp.ubound() < natm) return 1;
    for (int a = 1; a <= natm; ++a) mdl->iatttyp(a) = 1;
    const kvl::EvalInputs in = kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get());
    // Fills the pair list that is read just below; before this call its count would not belong to
    // these settings.
    if (kvl::pair_list_build(in) != 0) return 1;
    const int npairs = mdl->restraints.napairs;
    Flat flat;
    for (int k = 1; k <= npairs; ++k) {
      flat.atoms.push_back(mdl->restraints.iapairs(1, k) - 1);
      flat.atoms.push_back(mdl->restraints.iapairs(2, k) - 1);
    }
    int status = 0;
    double eg = 0.0, ep = 0.0;
    // Aims at four million pairs a round, for instance 40 evaluations of 100,000 pairs. An empty
    // list counts as one pair to avoid dividing by zero.
    const int evals = std::max(1, 4000000 / std::max(npairs, 1));
    // The objective function's own work over the atoms (checks, gradient
    // reset) is timed with the list emptied and taken off.
    const double tg_all = best_seconds(rounds, evals, [&] { eg = kvl::energy_sum(true, false, {}, in, status); });
    // Just the count is changed; the pairs stay in place, so putting the number back restores the
    // list for the runs that follow.
    mdl->restraints.napairs = 0;
    const double t_atoms = best_seconds(rounds, evals, [&] { kvl::energy_sum(true, false, {}, in, status); });
    mdl->restraints.napairs = npairs;
    // Timing noise could make the difference zero or negative, and report divides by it.
    const double tg = std::max(tg_all - t_atoms, 1e-9);
    // hooks refers to the table the library itself uses, while saved is a copy. The replacement
    // sends each pair through listed_pair_energy one at a time, and the copy must be put back once
    // the timing is done.
    kvl::DynamicTermHooks &hooks = kvl::dynamic_term_hooks();
    const kvl::DynamicTermHooks saved = hooks;
    hooks.pair_energy = [](bool deriv, int k, const kvl::EvalInputs &i, std::span<float> per_type, int &st) {
      return kvl::listed_pair_energy(deriv, k, i, per_type, st);
    };
    const int old_evals = std::max(1, evals / 4);
    // t_atoms was measured over evals calls and is scaled to the smaller number here: with 40 and
    // 10 calls a quarter of it is taken off.
    const double to = best_seconds(rounds, old_evals, [&] { kvl::energy_sum(true, false, {}, in, status); }) -
                      t_atoms / evals * old_evals;
    hooks = saved;
    if (status != 0) return 1;
    Grad g(static_cast<size_t>(natm));
    const double tp = best_seconds(rounds, evals, [&] {
      ep = plain_spheres(flat, x, y, z, g, ed->sphere_stdv, mdl->iatttyp.data(), ed->svdwcnt.data() - 1);
    });
    report("soft sphere (pairs)", npairs, tg / evals, to / std::max(1, evals / 4), tp / evals, eg, ep);
  }
  std::printf("grp/plain: grouped time per term over the plain loop's; old/grp: the dispatcher's over the grouped.\n");
  kvl::free_energy_selection(sel);
  return 0;
}
