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
#include "objects/energy_data.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/registry.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/frame.h"
#include "restraints/store/restraint_set.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/start/startup.h"
#include "structure_files/formats/model_read.h"
#include "structure_files/libraries/restyp_library.h"
#include "topology/selections.h"

namespace {

constexpr int kTypes = 40;

struct problem {
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> ed;
  int restraints = 0;
};

void add_distance(kvl::model &mdl, int i, int j, float sd) {
  const float dx = mdl.cd.x(i) - mdl.cd.x(j), dy = mdl.cd.y(i) - mdl.cd.y(j), dz = mdl.cd.z(i) - mdl.cd.z(j);
  const int32_t header[7] = {kvl::FORM_GAUSSIAN, 1, 1, 9, 2, 2, 1};
  const int32_t atoms[2] = {i, j};
  const float params[2] = {std::sqrt(dx * dx + dy * dy + dz * dz), sd};
  kvl::append_restraint(mdl.restraints, header, atoms, params);
}

bool load(const std::string &path, problem &p) {
  if (kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib") != 0) return false;
  kvl::set_initialised(true);
  kvl::reset_registries();
  for (int level = 0; level < 5; ++level) kvl::log_switch_set(level, level == 3 ? 1 : 0);  // errors only
  kvl::set_physical_restraint_type_count(kTypes);
  p.libs = kvl::new_libraries();
  int flag = 0;
  kvl::FileHandle *lib = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  if (!lib || kvl::read_restyp_lib(lib, *p.libs) != 0) return false;
  kvl::file_close(lib, flag);
  p.io = kvl::new_io_data();
  p.mdl = kvl::new_model();
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  if (!fh || kvl::kvl_model_read2_f(*p.mdl, *p.io, *p.libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  kvl::file_close(fh, flag);

  kvl::model &mdl = *p.mdl;
  const int natm = mdl.cd.natm;
  std::vector<int> ca;
  for (int i = 1; i <= natm; ++i)
    if (mdl.cd.atmnam(i).trimmed() == "CA") ca.push_back(i);
  for (int i = 1; i <= natm; ++i)
    for (int j = i + 1; j <= natm; ++j) {
      const float dx = mdl.cd.x(i) - mdl.cd.x(j), dy = mdl.cd.y(i) - mdl.cd.y(j), dz = mdl.cd.z(i) - mdl.cd.z(j);
      if (dx * dx + dy * dy + dz * dz < 1.9f * 1.9f) {
        add_distance(mdl, i, j, 0.05f);
        ++p.restraints;
      }
    }
  for (size_t a = 0; a < ca.size(); ++a)
    for (size_t b = a + 1; b < ca.size(); ++b) {
      const int i = ca[a], j = ca[b];
      const float dx = mdl.cd.x(i) - mdl.cd.x(j), dy = mdl.cd.y(i) - mdl.cd.y(j), dz = mdl.cd.z(i) - mdl.cd.z(j);
      if (dx * dx + dy * dy + dz * dz < 100.0f) {
        add_distance(mdl, i, j, 0.5f);
        ++p.restraints;
      }
    }
  std::mt19937 rng(1);
  std::normal_distribution<float> shift(0.0f, 0.5f);
  for (int i = 1; i <= natm; ++i) {
    mdl.cd.x(i) += shift(rng);
    mdl.cd.y(i) += shift(rng);
    mdl.cd.z(i) += shift(rng);
  }
  p.ed = kvl::new_energy_data();
  p.ed->contact_shell = -999.0f;
  return true;
}

std::vector<int32_t> all_atoms(const kvl::model &mdl) {
  std::vector<int32_t> all(static_cast<size_t>(mdl.cd.natm));
  for (int a = 1; a <= mdl.cd.natm; ++a) all[static_cast<size_t>(a - 1)] = a;
  return all;
}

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
  const std::string path =
      argc > first ? argv[first] : KVL_SOURCE_DIR "/../shared/data/structures/1TRN_A.pdb.gz";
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
  const int status = kvl::cg_optimize(mdl, *p.ed, max_evaluations, per_type, all, "NO_REPORT", 0, 0.0001f, span,
                                      names, p.libs.get(), scale, *opt);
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
