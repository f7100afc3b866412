// Conjugate-gradient minimisation of a restraint objective on a real
// structure: Gaussian distance restraints on the covalently bonded atom
// pairs (closer than 1.9 A) and on the CA-CA pairs within 10 A, all at their
// native distances, minimised from coordinates perturbed by 0.5 A.
// Reports the time per optimisation step and per objective evaluation.
//
// usage: cg_bench [structure file] [max evaluations]
//        cg_bench --serve [structure file]
//   The serving form answers objective requests for an independent
//   minimiser (bench/cg_bench_scipy.py): it writes "atoms restraints" and the
//   start coordinates (float32, x y z per atom), then reads coordinates from
//   standard input and writes the objective, its gradient (float32) and the
//   evaluation's seconds (float64) until the input ends.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "file_formats/model_read.h"
#include "objects/energy_data.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/registry.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/frame.h"
#include "parameter_libraries/restyp_library.h"
#include "restraint_store/restraint_set.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "topology/selections.h"

#include "restraint_problem.h"

namespace {

bool read_all(void *to, size_t n) { return std::fread(to, 1, n, stdin) == n; }

int serve(problem &p) {
  kvl::model &mdl = *p.mdl;
  const int natm = mdl.cd.natm;
  std::vector<float> scale(kTypes, 1.0f);
  const std::vector<int32_t> all = all_atoms(mdl);
  kvl::energy_selection sel;
  int method = 0;
  if (kvl::new_energy_selection(mdl, all, sel) != 0 || kvl::preppdf(mdl, sel, *p.ed, method, *p.libs, scale) != 0)
    return 1;
  const kvl::EvalInputs in = kvl::model_eval_inputs(mdl, sel, *p.ed, method, scale, p.libs.get());
  std::printf("%d %d\n", natm, p.restraints);
  std::vector<float> buf(static_cast<size_t>(3 * natm) + 1);
  for (int a = 1; a <= natm; ++a) {
    buf[static_cast<size_t>(3 * (a - 1))] = mdl.cd.x(a);
    buf[static_cast<size_t>(3 * (a - 1) + 1)] = mdl.cd.y(a);
    buf[static_cast<size_t>(3 * (a - 1) + 2)] = mdl.cd.z(a);
  }
  std::fwrite(buf.data(), sizeof(float), static_cast<size_t>(3 * natm), stdout);
  std::fflush(stdout);
  while (read_all(buf.data(), sizeof(float) * static_cast<size_t>(3 * natm))) {
    for (int a = 1; a <= natm; ++a) {
      mdl.cd.x(a) = buf[static_cast<size_t>(3 * (a - 1))];
      mdl.cd.y(a) = buf[static_cast<size_t>(3 * (a - 1) + 1)];
      mdl.cd.z(a) = buf[static_cast<size_t>(3 * (a - 1) + 2)];
    }
    int status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const float e = kvl::energy_sum(true, false, {}, in, status);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) return 1;
    buf[0] = e;
    for (int a = 1; a <= natm; ++a) {
      buf[static_cast<size_t>(3 * (a - 1) + 1)] = mdl.dvx(a);
      buf[static_cast<size_t>(3 * (a - 1) + 2)] = mdl.dvy(a);
      buf[static_cast<size_t>(3 * (a - 1) + 3)] = mdl.dvz(a);
    }
    std::fwrite(buf.data(), sizeof(float), static_cast<size_t>(3 * natm) + 1, stdout);
    std::fwrite(&seconds, sizeof seconds, 1, stdout);
    std::fflush(stdout);
  }
  kvl::free_energy_selection(sel);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool serving = argc > 1 && std::strcmp(argv[1], "--serve") == 0;
  const int first = serving ? 2 : 1;
  // The shared structure set lies at ../shared/data beside the source tree.
  const std::string path = argc > first ? argv[first] : KVL_SOURCE_DIR "/../shared/data/structures/1TRN_A.pdb.gz";
  const int max_evaluations = !serving && argc > 2 ? std::max(0, std::atoi(argv[2])) : 5000;
  problem p;
  if (!load(path, p)) return 1;
  if (serving) return serve(p);

  kvl::model &mdl = *p.mdl;
  const std::vector<int32_t> all = all_atoms(mdl);
  std::vector<float> scale(kTypes, 1.0f), per_type(kTypes, 0.0f);
  const std::vector<std::string> names(kTypes, "restraint");
  const int32_t span[2] = {0, 99999};
  auto opt = kvl::new_cg_optimizer();

  // The cost of one evaluation alone, at the start coordinates.
  double eval_seconds = 0.0;
  {
    kvl::energy_selection sel;
    int method = 0;
    if (kvl::new_energy_selection(mdl, all, sel) != 0 || kvl::preppdf(mdl, sel, *p.ed, method, *p.libs, scale) != 0)
      return 1;
    const kvl::EvalInputs in = kvl::model_eval_inputs(mdl, sel, *p.ed, method, scale, p.libs.get());
    int status = 0;
    kvl::energy_sum(true, false, {}, in, status);
    const int n = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) kvl::energy_sum(true, false, {}, in, status);
    eval_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
    kvl::free_energy_selection(sel);
  }

  const auto t0 = std::chrono::steady_clock::now();
  const int status = kvl::cg_optimize(mdl, *p.ed, max_evaluations, per_type, all, "NO_REPORT", 0, 0.0001f, span, names,
                                      p.libs.get(), scale, *opt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (status != 0) return 1;
  const auto &h = opt->head;
  std::printf("%s: %d atoms, %d restraints (bonded pairs and CA-CA within 10 A)\n", path.c_str(), mdl.cd.natm,
              p.restraints);
  std::printf("conjugate gradients: objective %.4f -> %.4f in %d steps, %d evaluations, %.3f s\n",
              double(h.initial_energy), double(h.final_energy), h.iteration, h.n_evaluations, seconds);
  std::printf("  %.3f ms per step, %.3f ms per evaluation in the run, %.3f ms per evaluation alone\n",
              1e3 * seconds / std::max(h.iteration, 1), 1e3 * seconds / std::max(h.n_evaluations, 1),
              1e3 * eval_seconds);
  kvl::free_cg_optimizer(opt.release());
  return 0;
}
