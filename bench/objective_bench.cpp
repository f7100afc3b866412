// Evaluations of the objective function with its gradient on a real
// structure, with a Gaussian distance restraint on every atom pair closer
// than 10 A.
//
// usage: objective_bench [structure file] [evaluations]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_library.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/restyp_library.h"
#include "restraint_store/restraint_set.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "topology/selections.h"

// Times repeated calls of the objective and its gradient on one fixed set of inputs. The model is
// read first, then each close atom pair gets a restraint whose mean lies a little off the present
// distance. An all-atom selection and preppdf turn these into the evaluation inputs, which the
// warm-up and the timed loop share unchanged.
int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : KVL_SOURCE_DIR "/../shared/data/structures/1ubq.pdb";
  // atoi gives 0 for text that is no number; the floor of 1 keeps the later division by
  // evaluations defined.
  const int evaluations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  auto libs = start_bench_library();
  if (!libs) return 1;
  const int nphys = 40;
  kvl::set_physical_restraint_type_count(nphys);

  auto mdl = read_bench_model(*libs, path);
  if (!mdl) return 1;

  const int natm = mdl->cd.natm;
  std::mt19937 rng(1);
  std::normal_distribution<float> shift(0.0f, 0.3f);
  // In order: form, modality, feature, restraint type, atom count, parameter count and a last 1.
  // The two counts must match the arrays passed with the header.
  const int32_t header[7] = {kvl::FORM_GAUSSIAN, 1, 1, 9, 2, 2, 1};
  int nrsr = 0;
  for (int i = 1; i <= natm; ++i)
    for (int j = i + 1; j <= natm; ++j) {
      const float dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j), dz = mdl->cd.z(i) - mdl->cd.z(j);
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d >= 10.0f) continue;
      const int32_t atoms[2] = {i, j};
      // A shift of 0.3 A against a standard deviation of 0.5 A is a deviation of 0.6, so the
      // restraints pull on the atoms instead of resting at their minimum.
      const float params[2] = {d + shift(rng), 0.5f};
      kvl::append_restraint(mdl->restraints, header, atoms, params);
      ++nrsr;
    }

  auto ed = kvl::new_energy_data();
  ed->contact_shell = -999.0f;
  std::vector<float> scale(nphys, 1.0f);
  std::vector<int32_t> all(static_cast<size_t>(natm));
  for (int a = 1; a <= natm; ++a) all[static_cast<size_t>(a - 1)] = a;
  kvl::energy_selection sel;
  int method = 0;
  if (kvl::new_energy_selection(*mdl, all, sel) != 0 || kvl::preppdf(*mdl, sel, *ed, method, *libs, scale) != 0)
    return 1;
  // Gathered after preppdf, which takes method by reference before it is passed on here.
  const kvl::EvalInputs in = kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get());

  int status = 0;
  float e = kvl::energy_sum(true, false, {}, in, status);  // warm-up
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < evaluations; ++k) e = kvl::energy_sum(true, false, {}, in, status);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Checked once the clock has stopped, so the timed loop holds nothing but evaluations.
  if (status != 0) return 1;
  std::printf("%s: %d atoms, %d restraints, objective %.4g\n", path.c_str(), natm, nrsr, double(e));
  std::printf("%.1f evaluations/s (%.3f ms each), %.3g restraints/s\n", evaluations / seconds,
              1e3 * seconds / evaluations, double(nrsr) * evaluations / seconds);
  kvl::free_energy_selection(sel);
  return 0;
}
