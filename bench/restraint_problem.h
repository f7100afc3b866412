// The restraint objective of the minimiser benchmarks: Gaussian distance
// restraints on the covalently bonded atom pairs (closer than 1.9 A) and on the
// CA-CA pairs within 10 A of a real structure, at their native distances, with
// the coordinates then perturbed by 0.5 A.
#pragma once

#include <cmath>
#include <memory>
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

namespace {

// Builds a ready-to-minimise restraint problem from a structure file. load sets up the library
// state, reads the residue library and then the model, which needs it, and adds restraints through
// add_distance while the coordinates are still native. Only then does it shift the atoms, so the
// restraint means keep the original distances. all_atoms supplies the matching atom list, numbered
// from 1 like the coordinates.
constexpr int kTypes = 40;

// Owns everything a run needs. Members are destroyed in reverse order, so ed and mdl go before io
// and libs. After a failed load some pointers may be set and others still null.
struct problem {
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> ed;
  int restraints = 0;
};

// The mean is measured from the current coordinates, so a call made after the atoms are shifted
// would restrain the shifted distance instead.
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
  // Visits each unordered pair once because j starts above i; the cost is quadratic, 499500 pairs
  // for 1000 atoms.
  for (int i = 1; i <= natm; ++i)
    for (int j = i + 1; j <= natm; ++j) {
      const float dx = mdl.cd.x(i) - mdl.cd.x(j), dy = mdl.cd.y(i) - mdl.cd.y(j), dz = mdl.cd.z(i) - mdl.cd.z(j);
      // Compares squared distances, which spares a square root per pair: the limit is 3.61.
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
  // The fixed seed gives the same shifts on each run with a given standard library, so timings of
  // different minimisers start from the same point.
  std::mt19937 rng(1);
  // 0.5 is the standard deviation per coordinate: ten standard deviations of a bond restraint, but
  // one of a CA-CA restraint.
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

}  // namespace
