// Quasi-Newton beside conjugate-gradient minimisation on a real model's
// restraint objective: Gaussian distance restraints on the covalently
// bonded atom pairs (closer than 1.9 A) and on the CA-CA pairs within 10 A,
// all at their native distances, minimised from coordinates perturbed by
// 0.5 A (the problem of cg_bench). Both minimisers start from the same
// coordinates and stop at the same MIN_ATOM_SHIFT; the table gives steps to
// converge, evaluations, time per step and the objective reached. The atom
// count can be cut so that the dense inverse Hessian stays small.
//
// usage: qn_bench [structure file] [atoms (0: all)] [max iterations]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "optimizers/quasi_newton.h"
#include "parameter_libraries/restyp_library.h"
#include "restraint_store/restraint_set.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "topology/selections.h"

#include "restraint_problem.h"

int main(int argc, char **argv) {
  // The shared structure set lies at ../shared/data beside the source tree.
  const std::string path = argc > 1 ? argv[1] : KVL_SOURCE_DIR "/../shared/data/structures/1TRN_A.pdb.gz";
  const int limit_atoms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  const int max_iterations = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5000;
  const float min_shift = 0.0001f;
  problem p;
  if (!load(path, p)) return 1;
  kvl::model &mdl = *p.mdl;
  std::vector<int32_t> atoms = all_atoms(mdl);
  if (limit_atoms > 0 && limit_atoms < static_cast<int>(atoms.size())) atoms.resize(static_cast<size_t>(limit_atoms));
  std::vector<float> scale(kTypes, 1.0f), per_type(kTypes, 0.0f);
  const std::vector<std::string> names(kTypes, "restraint");
  const int32_t span[2] = {0, 99999};
  const int natm = mdl.cd.natm;
  std::vector<float> x0(mdl.cd.x.data(), mdl.cd.x.data() + natm), y0(mdl.cd.y.data(), mdl.cd.y.data() + natm),
      z0(mdl.cd.z.data(), mdl.cd.z.data() + natm);
  auto reset = [&]() {
    std::copy(x0.begin(), x0.end(), mdl.cd.x.data());
    std::copy(y0.begin(), y0.end(), mdl.cd.y.data());
    std::copy(z0.begin(), z0.end(), mdl.cd.z.data());
  };
  std::printf("%s: %d atoms, %zu moving, %d restraints (bonded pairs and CA-CA within 10 A), MIN_ATOM_SHIFT %g\n",
              path.c_str(), natm, atoms.size(), p.restraints, double(min_shift));
  // Wall and CPU time: on a shared machine the CPU time is the steadier figure.
  std::printf("%-22s %10s %10s %8s %12s %12s %12s %12s\n", "minimiser", "objective0", "objective", "steps",
              "evaluations", "ms/step", "cpu ms/step", "seconds");

  auto cg = kvl::new_cg_optimizer();
  reset();
  auto t0 = std::chrono::steady_clock::now();
  std::clock_t c0 = std::clock();
  int status = kvl::cg_optimize(mdl, *p.ed, max_iterations, per_type, atoms, "NO_REPORT", 0, min_shift, span, names,
                                p.libs.get(), scale, *cg);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  if (status != 0) return 1;
  std::printf("%-22s %10.3f %10.4f %8d %12d %12.3f %12.3f %12.3f\n", "conjugate gradients",
              double(cg->head.initial_energy), double(cg->head.final_energy), cg->head.iteration,
              cg->head.n_evaluations, 1e3 * seconds / std::max(cg->head.iteration, 1),
              1e3 * cpu / std::max(cg->head.iteration, 1), seconds);

  auto qn = kvl::new_qn_optimizer();
  reset();
  t0 = std::chrono::steady_clock::now();
  c0 = std::clock();
  status = kvl::qn_optimize(mdl, *p.ed, max_iterations, per_type, atoms, "NO_REPORT", min_shift, 100.0f, span, names,
                            p.libs.get(), scale, *qn);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  if (status != 0) {
    std::fprintf(stderr, "quasi-Newton failed: %s\n", kvl::error_message().c_str());
    return 1;
  }
  // Steps: the iterations after the start point's evaluation.
  const int qn_steps = std::max(qn->head.iteration - 1, 0);
  std::printf("%-22s %10.3f %10.4f %8d %12d %12.3f %12.3f %12.3f\n", "quasi-Newton (BFGS)",
              double(qn->head.initial_energy), double(qn->head.final_energy), qn_steps, qn->head.n_evaluations,
              1e3 * seconds / std::max(qn_steps, 1), 1e3 * cpu / std::max(qn_steps, 1), seconds);
  const double n = 3.0 * static_cast<double>(atoms.size());
  std::printf("dense inverse Hessian: %.0f x %.0f reals, %.1f MiB\n", n, n, n * n * 4.0 / 1048576.0);
  kvl::free_cg_optimizer(cg.release());
  kvl::free_qn_optimizer(qn.release());
  return 0;
}
