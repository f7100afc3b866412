// Exports of density maps: reading, writing, the density score of a model and grid-search docking.
#include <korvanel/kvl_density.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "density/density_fitting.h"
#include "density/density_maps.h"
#include "density/model_density.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// The model's schedule factor of the density type at its current step.
float density_scale(const model &mdl) {
  constexpr int kTypeDensity = 37;
  const auto &s = mdl.schedule;
  // An unallocated table, a type above its upper bound or a step outside its range gives a factor
  // of 0 instead of reading past the table.
  if (!s.scaln.allocated() || kTypeDensity > s.scaln.ubound(1) || s.current_step < s.scaln.lbound(2) ||
      s.current_step > s.scaln.ubound(2))
    return 0.0f;
  return s.scaln(kTypeDensity, s.current_step);
}

}  // namespace

// Packs the flat C arguments into a density_read_args and hands it to read_density. Only the two
// objects and filter_values are checked here; the strings go through text_arg. The status starts
// at 1, so a failed check reports failure without touching the density.
KVL_API void kvl_density_read(kvl_density *den, kvl_file *fh, const char *format, int em_map_size,
                              const char *filter_type, float voxel_size, float resolution, const float filter_values[2],
                              const char *density_type, float origin_x, float origin_y, float origin_z, int read_origin,
                              const char *ccf_func_type, int *status) {
  int st = 1;
  if (objects_given({den, fh, filter_values}, "kvl_density_read")) {
    density_read_args args;
    args.format = text_arg(format);
    args.em_map_size = em_map_size;
    args.filter_type = text_arg(filter_type);
    args.voxel_size = voxel_size;
    args.resolution = resolution;
    args.filter_values[0] = filter_values[0];
    args.filter_values[1] = filter_values[1];
    args.density_type = text_arg(density_type);
    args.origin[0] = origin_x;
    args.origin[1] = origin_y;
    args.origin[2] = origin_z;
    args.read_origin = read_origin != 0;
    args.ccf_func_type = text_arg(ccf_func_type);
    st = read_density(rec(den), fh, args);
  }
  set_status(status, st);
}

KVL_API void kvl_density_write(const kvl_density *den, const char *format, const char *base, int *status) {
  int st = 1;
  if (objects_given({den, base}, "kvl_density_write"))
    st = write_density_map(rec(den), text_arg(format), text_arg(base));
  set_status(status, st);
}

// Scores the model's atoms against the map and leaves the density derivatives in the model's dvx,
// dvy and dvz. The score is set to 0 before anything is checked, so every early return leaves 0
// there, and there is no status argument to tell a failure from a true 0.
KVL_API void kvl_density_forces(kvl_density *den, kvl_model *mdl, float *score) {
  if (score) *score = 0.0f;
  if (!objects_given({den, mdl, score}, "kvl_density_forces")) return;
  density &d = rec(den);
  model &m = rec(mdl);
  const int natm = m.cd.natm;
  if (natm <= 0) {
    report_error("kvl_density_forces", ValueError, "The model has no atoms");
    return;
  }
  // Without a matching preparation, all atoms are selected by their 1-based numbers: three atoms
  // give 1, 2, 3. An existing preparation for this model is reused as it is.
  if (!em_prepared_for(d, m)) {
    std::vector<int> all(static_cast<size_t>(natm));
    std::iota(all.begin(), all.end(), 1);
    if (allocate_em(d, m, all) != 0) return;
  }
  const size_t n = static_cast<size_t>(natm);
  // The derivatives are cleared first, so what the model held from earlier energy terms is lost
  // and does not mix with the density term.
  for (auto *g : {&m.dvx, &m.dvy, &m.dvz}) std::fill(g->begin(), g->end(), 0.0f);
  const std::span<const float> x(m.cd.x.data(), n), y(m.cd.y.data(), n), z(m.cd.z.data(), n);
  if (em_energy(d, true, x, y, z, std::span<float>(m.dvx.data(), n), std::span<float>(m.dvy.data(), n),
                std::span<float>(m.dvz.data(), n), density_scale(m), natm) == 0)
    *score = d.score;
}

KVL_API void kvl_density_grid_search(const kvl_density *den, const char *map_format, const int *ncomponents,
                                     const char *dock_order, const char *start_type, const char *translate_type,
                                     const int *translation_steps, const float *angle_step, const float *temperature,
                                     const int *nsol, const char *output, const char *files, int record_length,
                                     const int *seed, const int *segments, const int *reserved, int *status) {
  (void)reserved;
  int st = 1;
  // files, segments and seed are missing from this check because they may be null: the first two
  // matter only when there are components, and a null seed becomes 0.
  if (objects_given({den, map_format, ncomponents, dock_order, start_type, translate_type, translation_steps,
                     angle_step, temperature, nsol, output},
                    "kvl_density_grid_search")) {
    grid_search_args a;
    a.map_format = text_arg(map_format);
    a.dock_order = text_arg(dock_order);
    a.start_type = text_arg(start_type);
    a.translate_type = text_arg(translate_type);
    a.translation_steps = *translation_steps;
    a.angle_step = *angle_step;
    a.temperature = *temperature;
    a.nsol = *nsol;
    a.seed = seed ? *seed : 0;
    if (*ncomponents > 0 && (!files || !segments || record_length <= 0)) {
      report_error("kvl_density_grid_search", ValueError, "Component files and segment counts are needed");
    } else {
      for (int i = 0; i < *ncomponents; ++i) {
        // Names lie in fixed-length records without separators: with record_length 80, the third
        // one starts at character 160.
        a.files.emplace_back(files + static_cast<size_t>(i) * static_cast<size_t>(record_length),
                             static_cast<size_t>(record_length));
        // The name ends at the first null character. A record filled to its last character has
        // none, and the string's own terminator then stops the count at record_length.
        a.files.back().resize(std::strlen(a.files.back().c_str()));
        a.segments.push_back(segments[i]);
      }
      st = density_grid_search(rec(den), text_arg(output), a);
    }
  }
  set_status(status, st);
}
