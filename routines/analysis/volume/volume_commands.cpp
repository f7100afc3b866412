/*
 * Measures the volume of a set of atoms and the empty space they enclose by counting bricks on a
 * grid, averaged over n^3 shifted grids. The model-level commands turn a model into radii,
 * coordinate views and settings, and hand these to a worker. A worker checks the settings, opens
 * the file if an option needs it, copies the coordinates, then runs the trials: place and allocate
 * a grid, paint the atoms, flood fill, count. The cavity worker also closes surface gaps before
 * the fill and can cluster cavities and write them out. Sums shared by the trials become averages,
 * log lines and the result record only after the last trial has succeeded.
 */
#include "analysis/volume/volume_commands.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "analysis/volume/cavity_clusters.h"
#include "analysis/volume/surface_closure.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/accessibility.h"
#include "topology/orient.h"

namespace kvl {

namespace {

bool finite(float v) { return std::isfinite(v); }

// Settings that would divide by zero or leave no trial: a ValueError.
int check_settings(const volume_settings &s, std::string_view routine, bool cavity) {
  // The negated comparison also catches NaN, for which every ordering test is false; infinity
  // passes the comparison and is stopped by the finite test.
  if (!(s.grid_unit > 0.0f) || !finite(s.grid_unit)) {
    report_errorf(routine, ValueError, "The grid unit must be positive, not %g", static_cast<double>(s.grid_unit));
    return 1;
  }
  // With no step the trial loop would not run at all and the averages would be taken over zero
  // trials.
  if (s.steps < 1) {
    report_errorf(routine, ValueError, "The number of steps must be at least 1, not %d; no trial was run", s.steps);
    return 1;
  }
  if (!(s.radii_factor > 0.0f) || !finite(s.radii_factor)) {
    report_errorf(routine, ValueError, "The radii factor must be positive, not %g",
                  static_cast<double>(s.radii_factor));
    return 1;
  }
  // Only finiteness is required here, so zero and negative values pass. The plain volume command
  // skips the test because it does not use these fields.
  if (cavity && !(finite(s.probe) && finite(s.short_cutoff) && finite(s.long_cutoff) && finite(s.min_cluster_volume) &&
                  finite(s.pair_distance))) {
    report_error(routine, ValueError, "The probe radius, cut-offs, cluster volume and pair distance must be finite");
    return 1;
  }
  return 0;
}

// The working copy, oriented on request; the model's coordinates stay.
struct working_copy {
  std::vector<float> x, y, z;
  working_copy(ConstXyz c, bool orient)
      : x(c.x.begin(), c.x.end()), y(c.y.begin(), c.y.end()), z(c.z.begin(), c.z.end()) {
    // Orientation changes the copy in place through the view. The rotation and translation are
    // dropped, so positions written later from this copy are in the oriented frame, not the
    // model's.
    if (orient) {
      RowMatrix rotation;
      Vec3 translation;
      orient_model(xyz(), rotation, translation);
    }
  }
  // The view points into the three vectors and holds only while this object lives and they are not
  // resized.
  Xyz xyz() { return Xyz{x, y, z}; }
};

// The empty case needs its own answer, because max_element would return the end iterator, which
// must not be dereferenced.
float max_radius(std::span<const float> radii) {
  return radii.empty() ? 0.0f : *std::max_element(radii.begin(), radii.end());
}

// The cast comes first so that the whole product is formed in 64 bits: 2000 steps give
// 8,000,000,000 trials, more than a 32-bit int holds.
int64_t trial_count(int n) { return static_cast<int64_t>(n) * n * n; }

void report_line(std::string_view label, const std::string &values) { logout_str(std::string(label) + values); }

// Runs `trial(i, k, l)` for the n^3 grid shifts until one fails.
template <class F>
int for_each_trial(int n, F &&trial) {
  // The shift numbers are 1-based and the last one runs fastest: for n = 2 the order is (1,1,1),
  // (1,1,2), (1,2,1) and so on to (2,2,2), 8 trials. The first nonzero status ends all three loops
  // and is passed back unchanged.
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k)
      for (int l = 1; l <= n; ++l)
        if (int status = trial(i, k, l); status != 0) return status;
  return 0;
}

// The settings and grid of a run, as both commands return them.
volume_result grid_result(const volume_settings &s, double g, const int (&dims)[3], int64_t trials) {
  volume_result r;
  r.radii_factor = static_cast<double>(s.radii_factor);
  r.grid_unit = g;
  r.steps = s.steps;
  for (size_t a = 0; a < 3; ++a) {
    r.grid_units[a] = dims[a];
    // Edge length in the unit of the grid: 120 bricks of 0.5 give 60. The dims are those the last
    // trial left behind, not an average.
    r.grid_size[a] = dims[a] * g;
  }
  r.trials = trials;
  return r;
}

}  // namespace

int volume(const volume_settings &s, ConstXyz xyz, std::span<const float> radii, volume_result *out) {
  // Settings are checked before the file is opened, so a refused run does not touch an existing
  // file.
  if (check_settings(s, "volume", false) != 0) return 1;
  const bool cross = word_in_list(s.options, "CROSS-SECTIONS");
  FileHandle *fh = nullptr;
  if (cross && file_openf(fh, s.file, "w") != 0) return 1;
  const float big_r = max_radius(radii);
  working_copy work(xyz, s.orient);
  const int64_t trials = trial_count(s.steps);
  trial_sums cavity, protein;
  int dims[3] = {0, 0, 0};
  // Each trial builds a fresh grid, so no brick state carries over. What does persist between
  // trials is captured by reference: the working coordinates, the dims and the two sums.
  int status = for_each_trial(s.steps, [&](int i, int k, int l) {
    Vec3 shift;
    brick_grid grid;
    if (place_grid(work.xyz(), big_r, s.grid_unit, s.steps, i, k, l, shift, dims, "volume") != 0 ||
        grid_allocate(grid, dims[0], dims[1], dims[2], s.grid_unit, "volume") != 0)
      return 1;
    paint_atoms(grid, work.xyz(), radii);
    // The fill has to follow the painting: it separates the empty bricks it reaches from those
    // shut in by atoms, and the latter are counted as cavity.
    flood_fill(grid);
    if (cross) write_cross_sections(fh, grid, i, k, l);
    const brick_counts c = count_bricks(grid);
    const int64_t all = static_cast<int64_t>(grid.size());
    // Each brick should fall in exactly one class. A mismatch is only logged; the trial still
    // counts and the run goes on.
    if (c.cavity + c.occupied + c.reached != all) {
      logerr_str("volume___E> Internal error. Sum of cavity, occupied and empty bricks is not");
      logerr_str(sformat("            equal to the number of all bricks: %10lld%10lld%10lld%10lld",
                         static_cast<long long>(c.cavity), static_cast<long long>(c.occupied),
                         static_cast<long long>(c.reached), static_cast<long long>(all)));
    }
    cavity.add(static_cast<double>(c.cavity));
    protein.add(static_cast<double>(c.occupied));
    return 0;
  });
  // Closing comes before the status test so that the file is closed after a failed trial too. Past
  // that test every trial has added one value to each sum, which is what dividing by the full
  // trial count relies on.
  if (cross) file_closef(fh, status);
  if (status != 0) return status;

  // Volume of one brick, worked out in double. A grid unit of 0.5 gives 0.125, so an average of
  // 1000 bricks becomes a volume of 125.
  const double g = s.grid_unit, g3 = g * g * g;
  volume_result r = grid_result(s, g, dims, trials);
  r.cavity_bricks = cavity.mean(trials);
  r.cavity_volume = g3 * r.cavity_bricks;
  r.cavity_volume_error = g3 * cavity.std_error(trials);
  r.protein_bricks = protein.mean(trials);
  // The floor of 1 avoids a division by zero when no brick was painted. With 50 cavity and 1000
  // protein bricks the ratio is 0.05.
  r.relative_cavity_volume = r.cavity_bricks / std::max(1.0, r.protein_bricks);
  r.protein_volume = g3 * r.protein_bricks;
  r.protein_volume_error = g3 * protein.std_error(trials);
  logout_str("");
  report_line("volume____> RADII_FACTOR                   : ", sformat("%10.3f", r.radii_factor));
  report_line("volume____> GRID_UNIT (ie, brick size) [A] : ", sformat("%10.3f", g));
  report_line("volume____> NUMBER_OF_STEPS                : ", sformat("%10d", s.steps));
  report_line("volume____> Number of grid units           : ", sformat("%10d%10d%10d", dims[0], dims[1], dims[2]));
  report_line("volume____> Entire grid size               : ",
              sformat("%10.2f%10.2f%10.2f", r.grid_size[0], r.grid_size[1], r.grid_size[2]));
  report_line("volume____> Number of trials               : ", sformat("%10lld", static_cast<long long>(trials)));
  report_line("volume____> Average num. of cavity bricks  : ", sformat("%10.2f", r.cavity_bricks));
  report_line("volume____> Cavity volume, std.err. [A^3]  : ",
              sformat("%10.4f%10.4f", r.cavity_volume, r.cavity_volume_error));
  report_line("volume____> Relative cavity volume         : ", sformat("%10.4f", r.relative_cavity_volume));
  report_line("volume____> Average num. of protein bricks : ", sformat("%10.2f", r.protein_bricks));
  report_line("volume____> Protein volume, std.err. [A^3] : ",
              sformat("%10.4f%10.4f", r.protein_volume, r.protein_volume_error));
  if (out) *out = r;
  return 0;
}

int volume_cavity(const volume_settings &s, ConstXyz xyz, std::span<const float> radii, const atom_labels &labels,
                  volume_result *out) {
  if (check_settings(s, "volume", true) != 0) return 1;
  const bool cross = word_in_list(s.options, "CROSS-SECTIONS");
  const bool surf = word_in_list(s.options, "SURF");
  const bool inner = word_in_list(s.options, "INNER-CAVITY");
  FileHandle *fh = nullptr;
  // One file serves all three options. The cross-section and model-block writers below run only
  // under these same options, so the handle is open whenever they use it.
  if ((cross || surf || inner) && file_openf(fh, s.file, "w") != 0) return 1;
  // Room for the largest atom plus a probe diameter on top: a radius of 1.9 with a probe of 1.4
  // gives 4.7.
  const float margin = max_radius(radii) + 2.0f * s.probe;
  working_copy work(xyz, s.orient);
  // Built once on the working copy and shared by all trials. Each surface_state keeps a reference
  // to it, so it has to outlive the loop.
  const atom_neighbours nb = neighbour_lists(work.xyz(), s.short_cutoff, s.long_cutoff);
  const int64_t trials = trial_count(s.steps);
  const double g = s.grid_unit, g3 = g * g * g;
  // Smallest cluster size in bricks, with the fraction cut off: a minimum volume of 1.1 at a grid
  // unit of 0.5 is 1.1 / 0.125 = 8.8, so 8 bricks.
  const int64_t min_size = static_cast<int64_t>(std::trunc(static_cast<double>(s.min_cluster_volume) / g3));
  trial_sums cavity, protein, closed, clustered, surface_records;
  std::array<double, 3> shift_sum{0.0, 0.0, 0.0};
  int dims[3] = {0, 0, 0};
  int status = for_each_trial(s.steps, [&](int i, int k, int l) {
    Vec3 shift;
    brick_grid grid;
    if (place_grid(work.xyz(), margin, s.grid_unit, s.steps, i, k, l, shift, dims, "volume") != 0 ||
        grid_allocate(grid, dims[0], dims[1], dims[2], s.grid_unit, "volume") != 0)
      return 1;
    // Running total over the trials so far, this one included; the model block written below gets
    // this sum and not the single shift.
    for (size_t a = 0; a < 3; ++a) shift_sum[a] += static_cast<double>(shift[a]);
    // Holds references to the grid and the neighbour lists. Being declared after the grid, it is
    // destroyed before it.
    surface_state surface(grid, nb, work.xyz(), s.probe, s.closure_shell);
    if (surface.allocate() != 0) return 1;
    // Name reported if memory runs out. It has to be kept in step with the work: the border lists
    // during painting and closure, the cavity from the clustering on.
    const char *array = "border_indx";
    try {
      // Painting and gap closure must be finished before the flood fill, since closed bricks are
      // what keeps the fill from passing through narrow gaps into the space behind them.
      surface.paint_and_close(radii);
      const int64_t entries = surface.total_entries();
      flood_fill(grid);
      if (cross) write_cross_sections(fh, grid, i, k, l);
      const brick_counts c = count_bricks(grid);
      const int64_t all = static_cast<int64_t>(grid.size());
      // Unlike in the plain command, closed bricks form a fourth class here and belong in the sum.
      if (c.cavity + c.reached + c.occupied + c.closed != all) {
        logerr_str("volume___E> Internal error. Sum of cavity, occupied and empty bricks is not");
        logerr_str(sformat("            equal to the number of all bricks: %10.2f%10.2f%10.2f%10.2f%10.2f",
                           static_cast<double>(c.cavity), static_cast<double>(c.occupied),
                           static_cast<double>(c.reached), static_cast<double>(c.closed), static_cast<double>(all)));
      }
      array = "cavity";
      cavity_clusters clusters;
      if (inner) clusters = find_clusters(grid, s.pair_distance, min_size);
      // Stays 0 without SURF or INNER-CAVITY, so the average of border-surface bricks is then
      // reported as 0 even though border lists were built.
      int64_t records = 0;
      if (surf || inner) {
        cavity_trial_values v;
        v.radii_factor = s.radii_factor;
        v.probe = s.probe;
        v.short_cutoff = s.short_cutoff;
        v.long_cutoff = s.long_cutoff;
        v.g = s.grid_unit;
        v.steps = s.steps;
        v.trials = trials;
        v.counts = c;
        v.border_entries = entries;
        v.clustered = clusters.clustered();
        v.waters = clusters.waters();
        v.clusters = static_cast<int64_t>(clusters.members.size());
        // A null surface or cluster pointer marks the part that was not asked for; the record
        // count returned feeds the border-surface average.
        records = write_model_block(fh, v, labels, work.xyz(), shift_sum, grid, surf ? &surface : nullptr,
                                    inner ? &clusters : nullptr);
      }
      cavity.add(static_cast<double>(c.cavity));
      protein.add(static_cast<double>(c.occupied));
      closed.add(static_cast<double>(c.closed));
      clustered.add(static_cast<double>(clusters.clustered()));
      surface_records.add(static_cast<double>(records));
    } catch (const std::bad_alloc &) {
      wrtmsg(215, "volume", MsgValues{.I = {2}, .S = {array}});
      return 1;
    }
    return 0;
  });
  if (fh) file_closef(fh, status);
  if (status != 0) return status;

  const double c = cavity.mean(trials), p = protein.mean(trials), x = closed.mean(trials), j = clustered.mean(trials);
  // Factor for percentages of the protein bricks. With p = 1000, c = 50 and x = 30 it is 0.1,
  // giving a relative cavity volume of 5 % and a relative excluded volume of 8 %.
  const double per_protein = 100.0 / std::max(1.0, p);
  volume_result r = grid_result(s, g, dims, trials);
  r.probe_radius = static_cast<double>(s.probe);
  r.short_cutoff = static_cast<double>(s.short_cutoff);
  r.long_cutoff = static_cast<double>(s.long_cutoff);
  r.protein_bricks = p;
  r.cavity_bricks = c;
  r.clustered_cavity_bricks = j;
  r.border_surface_bricks = surface_records.mean(trials);
  r.excluded_surface_bricks = x;
  r.cavity_volume = g3 * c;
  r.cavity_volume_error = g3 * cavity.std_error(trials);
  r.clustered_cavity_volume = g3 * j;
  r.clustered_cavity_volume_error = g3 * clustered.std_error(trials);
  r.relative_cavity_volume = per_protein * c;
  r.excluded_volume = g3 * (x + c);
  // The two errors are simply added; the error is not computed from the per-trial sums of closed
  // and cavity bricks.
  r.excluded_volume_error = g3 * (closed.std_error(trials) + cavity.std_error(trials));
  r.relative_excluded_volume = per_protein * (c + x);
  r.protein_volume = g3 * p;
  r.protein_volume_error = g3 * protein.std_error(trials);
  logout_str("");
  report_line("volume_c__> RADII_FACTOR                           : ", sformat("%10.3f", r.radii_factor));
  report_line("volume_c__> PROBE_RADIUS                           : ", sformat("%10.3f", r.probe_radius));
  report_line("volume_c__> CUT-OFF (short/long range)             : ",
              sformat("%10.3f%10.3f", r.short_cutoff, r.long_cutoff));
  report_line("volume_c__> GRID_UNIT (ie, brick size) [A]         : ", sformat("%10.3f", g));
  report_line("volume_c__> NUMBER_OF_STEPS                        : ", sformat("%10d", s.steps));
  report_line("volume_c__> Number of grid units                   : ",
              sformat("%10d%10d%10d", dims[0], dims[1], dims[2]));
  report_line("volume_c__> Entire grid size                       : ",
              sformat("%10.2f%10.2f%10.2f", r.grid_size[0], r.grid_size[1], r.grid_size[2]));
  report_line("volume_c__> Number of trials                       : ",
              sformat("%10lld", static_cast<long long>(trials)));
  report_line("volume_c__> Average num. of protein bricks         : ", sformat("%10.2f", p));
  report_line("volume_c__> Average num. of cavity bricks          : ", sformat("%10.2f", c));
  report_line("volume_c__> Average num. of int.cavity bricks      : ", sformat("%10.2f", j));
  report_line("volume_c__> Average of border-surface bricks       : ", sformat("%10.2f", r.border_surface_bricks));
  report_line("volume_c__> Average of excluded-surface bricks     : ", sformat("%10.2f", x));
  report_line("volume_c__> Cavity volume, std.err. [A^3]          : ",
              sformat("%10.4f%10.4f", r.cavity_volume, r.cavity_volume_error));
  report_line("volume_c__> Clustered Cavity volume, std.err. [A^3]: ",
              sformat("%10.4f%10.4f", r.clustered_cavity_volume, r.clustered_cavity_volume_error));
  report_line("volume_c__> Relative cavity volume                 : ", sformat("%10.4f %%", r.relative_cavity_volume));
  report_line("volume_c__> Excluded volume, std.err. [A^3]        : ",
              sformat("%10.4f%10.4f", r.excluded_volume, r.excluded_volume_error));
  report_line("volume_c__> Relative excluded volume               : ",
              sformat("%10.4f %%", r.relative_excluded_volume));
  report_line("volume_c__> Protein volume, std.err. [A^3]         : ",
              sformat("%10.4f%10.4f", r.protein_volume, r.protein_volume_error));
  if (out) *out = r;
  return 0;
}

namespace {

// Steps shared by both commands: the model's atoms, their types and radii.
int atom_radii(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view routine,
               std::vector<float> &radii) {
  if (check_model_atoms(mdl, routine) != 0) return 1;
  // An empty residue topology gives only a message; the typing below still runs and decides by its
  // own status.
  if (libs.topology.nrestop == 0) wrtmsg(637, routine);
  std::vector<int> types;
  std::vector<float> table;
  if (int status = atom_types_and_radii(mdl.cd, mdl.seq, libs, edat.radii_factor, types, table); status != 0)
    return status;
  radii.resize(types.size());
  // Types are numbered from 1, so type 3 reads table[2]. A type outside the table gives radius 0
  // rather than a read out of bounds, and the radii stay aligned with the atoms.
  for (size_t a = 0; a < types.size(); ++a)
    radii[a] = types[a] >= 1 && static_cast<size_t>(types[a]) <= table.size() ? table[static_cast<size_t>(types[a] - 1)]
                                                                              : 0.0f;
  return 0;
}

ConstXyz model_xyz(const model &mdl) {
  // Views of the model's own arrays, without a copy: they rely on the coordinates lying
  // contiguously from atom 1 and on the model outliving the call. Both commands run atom_radii,
  // with its check of the atoms, first.
  const size_t n = static_cast<size_t>(mdl.cd.natm);
  return ConstXyz(std::span<const float>(&mdl.cd.x(1), n), std::span<const float>(&mdl.cd.y(1), n),
                  std::span<const float>(&mdl.cd.z(1), n));
}

std::string cavity_file_name(std::string_view base) { return std::string(rtrim(base)) + ".cav"; }

// The settings both commands share; `file` must outlive them.
volume_settings grid_settings(const std::string &file, std::string_view options, float grid_unit, int steps,
                              const energy_data &edat, bool orient) {
  volume_settings s;
  s.file = file;
  s.options = options;
  s.grid_unit = grid_unit;
  s.steps = steps;
  // Carried along for the settings check and the report only. The radii were already made with
  // this factor in atom_radii, so a worker must not apply it again.
  s.radii_factor = edat.radii_factor;
  s.orient = orient;
  return s;
}

}  // namespace

int kvl_volume_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                 std::string_view options, float grid_unit, int steps, bool orient, volume_result *out) {
  std::vector<float> radii;
  if (int status = atom_radii(mdl, edat, libs, "kvl_volume_f", radii); status != 0) return status;
  const std::string file = cavity_file_name(base);
  return volume(grid_settings(file, options, grid_unit, steps, edat, orient), model_xyz(mdl), radii, out);
}

int kvl_volume_cavity_f(const model &mdl, const energy_data &edat, const libraries &libs, std::string_view base,
                        std::string_view options, float grid_unit, int steps, float probe, float short_cutoff,
                        float long_cutoff, float min_cluster_volume, float pair_distance, bool orient,
                        bool closure_shell, volume_result *out) {
  std::vector<float> radii;
  if (int status = atom_radii(mdl, edat, libs, "kvl_volume_cavity_f", radii); status != 0) return status;
  atom_labels labels;
  // The three label lists grow together, so entry a - 1 of each belongs to atom a. An atom whose
  // residue index is outside 1..nres gets empty residue strings instead of being skipped, which
  // would shift all later labels.
  for (int a = 1; a <= mdl.cd.natm; ++a) {
    const int r = mdl.cd.iresatm(a);
    const bool known = r >= 1 && r <= mdl.seq.nres;
    labels.names.emplace_back(mdl.cd.atmnam(a).view());
    labels.residue_names.push_back(known ? get_chmres(libs, mdl.seq.irestyp(r)) : std::string());
    labels.resnums.emplace_back(known ? std::string(mdl.cd.resnum(r).view()) : std::string());
  }
  // A named string, because the settings keep only a view of it; a temporary passed to
  // grid_settings would be gone before volume_cavity opens the file.
  const std::string file = cavity_file_name(base);
  volume_settings s = grid_settings(file, options, grid_unit, steps, edat, orient);
  s.probe = probe;
  s.short_cutoff = short_cutoff;
  s.long_cutoff = long_cutoff;
  s.min_cluster_volume = min_cluster_volume;
  s.pair_distance = pair_distance;
  s.closure_shell = closure_shell;
  return volume_cavity(s, model_xyz(mdl), radii, labels, out);
}

}  // namespace kvl
