/*
 * Writes a trial's results as fixed-column text records. write_model_block() prints the REMARK
 * values, then the atoms, then on request the surface and closed bricks, and last the cavity
 * bricks with their clusters. Points are held in the shifted frame of the grid, so back() adds the
 * accumulated shift to each coordinate before it is printed. The grid must already be flooded,
 * since a brick value of 6 is read here as cavity.
 */
#include "analysis/volume/cavity_file.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "runtime/text.h"

namespace kvl {

namespace {

// Grid-frame coordinate back in the frame before the first shift.
double back(float grid_coordinate, double shift) { return static_cast<double>(grid_coordinate) + shift; }

// Looks across the six faces, not edges or corners. The bounds test comes first because a brick at
// the rim has neighbours outside the array.
bool next_to_cavity(const brick_grid &grid, const brick3 &b) {
  static constexpr int kSteps[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const auto &s : kSteps) {
    const int i = b.i + s[0], j = b.j + s[1], k = b.k + s[2];
    if (grid.inside(i, j, k) && grid(i, j, k) == kBrickUnvisited) return true;
  }
  return false;
}

void brick_record(FileHandle *fh, int64_t number, std::string_view name, char chain, int d1, int d2, int d3,
                  const brick_grid &grid, const brick3 &b, const std::array<double, 3> &shift) {
  // The three digits take the place of a residue number and give the brick's rough position along
  // x, y and z. The name is copied to a string because %s needs a terminating null, which a
  // string_view does not promise.
  write_trimmed(fh, sformat("ATOM  %5lld  CA  %3.3s %c%1d%1d%1d     %8.3f%8.3f%8.3f", static_cast<long long>(number),
                            std::string(name).c_str(), chain, d1, d2, d3, back(grid.centre(b.i), shift[0]),
                            back(grid.centre(b.j), shift[1]), back(grid.centre(b.k), shift[2])));
}

void cluster_record(FileHandle *fh, int64_t number, std::string_view name, char chain, int cluster,
                    const brick_grid &grid, const brick3 &b, const std::array<double, 3> &shift) {
  // Here the axis digits fill the residue name columns instead, which frees the residue number for
  // the cluster.
  write_trimmed(fh, sformat("ATOM  %5lld %4.4s %1d%1d%1d %c%4d    %8.3f%8.3f%8.3f", static_cast<long long>(number),
                            std::string(name).c_str(), axis_digit(b.i, grid.nx), axis_digit(b.j, grid.ny),
                            axis_digit(b.k, grid.nz), chain, cluster, back(grid.centre(b.i), shift[0]),
                            back(grid.centre(b.j), shift[1]), back(grid.centre(b.k), shift[2])));
}

// The callers pad their labels to one width, so the values line up in a column.
void remark(FileHandle *fh, std::string_view label, const std::string &values) {
  write_trimmed(fh, "REMARK: volume_c__> " + std::string(label) + ": " + values);
}

// Surface ("SRF", "SRI") and closed ("EXC", "EXI") records; the count of
// "SRF" and "EXC" records.
int64_t surface_records(FileHandle *fh, const brick_grid &grid, const surface_state &surface,
                        const std::array<double, 3> &shift) {
  // Thins the output on fine grids: g = 0.25 gives a stride of 2, so bricks are sampled 0.5 apart.
  // Above g = 0.5 the quotient truncates to 0 and is raised to 1, since a stride of 0 would never
  // end the loops.
  const int stride = std::max(1, static_cast<int>(std::trunc(0.5 / static_cast<double>(grid.g))));
  // Block edges such that nine blocks cover the axis: nx = 40 with stride 2 gives 4 * 2 + 1 = 9,
  // so block 1 samples 1, 3, 5, 7, 9 and block 2 starts at 10. Here block 5 is cut off at 40 and
  // blocks 6 to 9 are empty.
  const int bx = std::max(1, (grid.nx / 9) * stride + 1), by = std::max(1, (grid.ny / 9) * stride + 1),
            bz = std::max(1, (grid.nz / 9) * stride + 1);
  int64_t srf = 0, sri = 0, exc = 0, exi = 0;
  for (int u = 1; u <= 9; ++u)
    for (int v = 1; v <= 9; ++v)
      for (int w = 1; w <= 9; ++w)
        for (int i = (u - 1) * bx + 1; i <= std::min(u * bx, grid.nx); i += stride)
          for (int j = (v - 1) * by + 1; j <= std::min(v * by, grid.ny); j += stride)
            for (int k = (w - 1) * bz + 1; k <= std::min(w * bz, grid.nz); k += stride) {
              const brick3 b{i, j, k};
              const int8_t value = grid(i, j, k);
              // surface_brick() reads the face bits stored while the atoms were painted. They must
              // not be recomputed here: brick_faces() takes values above 0 as empty, and the flood
              // has set open space to 0.
              if (value == kBrickOccupied && surface.surface_brick(b)) {
                if (next_to_cavity(grid, b))
                  brick_record(fh, ++sri, "SRI", 'B', u, v, w, grid, b, shift);
                else
                  brick_record(fh, ++srf, "SRF", 'S', u, v, w, grid, b, shift);
              } else if (value == kBrickClosed) {
                if (next_to_cavity(grid, b))
                  brick_record(fh, ++exi, "EXI", 'X', u, v, w, grid, b, shift);
                else
                  brick_record(fh, ++exc, "EXC", 'E', u, v, w, grid, b, shift);
              }
            }
  // Counts the sampled bricks that were written, not all such bricks in the grid; those bordering
  // a cavity are left out.
  return srf + exc;
}

}  // namespace

// With n = 40 a digit spans 4 bricks: index 3 gives 1, index 4 gives 2, and index 40 would give 11
// and is held at 9.
int axis_digit(int index, int n) { return std::min(9, index / std::max(1, n / 9) + 1); }

// The values in v are printed as passed: nothing here divides by the number of trials, whatever
// the labels say. The atoms must be in the same shifted frame as the grid, and labels needs an
// entry for each of them.
int64_t write_model_block(FileHandle *fh, const cavity_trial_values &v, const atom_labels &labels, ConstXyz atoms,
                          const std::array<double, 3> &shift, const brick_grid &grid, const surface_state *surface,
                          const cavity_clusters *clusters) {
  // Volume of one brick; g = 0.5 gives 0.125, so 400 cavity bricks make a volume of 50.
  const double g3 = static_cast<double>(v.g) * v.g * v.g;
  const double c = static_cast<double>(v.counts.cavity), p = static_cast<double>(v.counts.occupied),
               x = static_cast<double>(v.counts.closed);
  // The floor of 1 avoids a division by zero when no brick is occupied.
  const double per_protein = 100.0 / std::max(1.0, p);
  write_trimmed(fh, sformat("MODEL    %10lld", static_cast<long long>(v.trials)));
  remark(fh, "RADII_FACTOR                                ", sformat("%10.3f", v.radii_factor));
  remark(fh, "PROBE_RADIUS                                ", sformat("%10.3f", v.probe));
  remark(fh, "CUT-OFF (short/long range)                  ", sformat("%10.3f%10.3f", v.short_cutoff, v.long_cutoff));
  remark(fh, "GRID_UNIT (ie, brick size) [A]              ", sformat("%10.3f", v.g));
  remark(fh, "NUMBER_OF_STEPS                             ", sformat("%10d", v.steps));
  remark(fh, "Number of grid units                        ", sformat("%10d%10d%10d", grid.nx, grid.ny, grid.nz));
  remark(fh, "Entire grid size                            ",
         sformat("%10.2f%10.2f%10.2f", grid.nx * static_cast<double>(v.g), grid.ny * static_cast<double>(v.g),
                 grid.nz * static_cast<double>(v.g)));
  remark(fh, "Number of trials                            ", sformat("%10lld", static_cast<long long>(v.trials)));
  remark(fh, "Average num. of protein bricks              ", sformat("%10.2f", p));
  remark(fh, "Average num. of cavity bricks      (Chain I)", sformat("%10.2f", c));
  // Border lists can hold closed bricks as well as occupied ones, so the closed count is taken
  // off.
  remark(fh, "Average of border-surface bricks   (Chain S)",
         sformat("%10.2f", static_cast<double>(v.border_entries) - x));
  remark(fh, "Average of excluded-surface bricks (Chain E)", sformat("%10.2f", x));
  remark(fh, "Av.num. of cavity bricks clustered (Chain J)", sformat("%10lld", static_cast<long long>(v.clustered)));
  remark(fh, "Av.num. of intra-water positions   (Chain W)", sformat("%10lld", static_cast<long long>(v.waters)));
  remark(fh, "Average num. of clusters of cavities        ", sformat("%10lld", static_cast<long long>(v.clusters)));
  remark(fh, "Cavity volume                               ", sformat("%10.4f", g3 * c));
  remark(fh, "Volume of clustered internal cavities       ", sformat("%10.4f", g3 * static_cast<double>(v.clustered)));
  remark(fh, "Volume of intra-water internal cavities     ", sformat("%10.4f", g3 * static_cast<double>(v.waters)));
  remark(fh, "Relative cavity volume                      ", sformat("%10.4f %%", per_protein * c));
  // Excluded volume takes in both the closed bricks and the cavities, as neither is occupied by an
  // atom.
  remark(fh, "Excluded volume                             ", sformat("%10.4f", g3 * (x + c)));
  remark(fh, "Relative excluded volume                    ", sformat("%10.4f %%", per_protein * (c + x)));
  remark(fh, "Protein volume                              ", sformat("%10.4f", g3 * p));

  for (size_t a = 0; a < atoms.size(); ++a)
    write_trimmed(fh, sformat("ATOM  %5lld %-4.4s %-3.3s P%-5.5s   %8.3f%8.3f%8.3f", static_cast<long long>(a + 1),
                              labels.names[a].c_str(), labels.residue_names[a].c_str(), labels.resnums[a].c_str(),
                              back(atoms.x[a], shift[0]), back(atoms.y[a], shift[1]), back(atoms.z[a], shift[2])));

  int64_t surface_count = 0;
  if (surface) surface_count = surface_records(fh, grid, *surface, shift);
  if (clusters) {
    int64_t number = 0;
    for (const brick3 &b : clusters->cavity)
      brick_record(fh, ++number, "CAV", 'I', axis_digit(b.i, grid.nx), axis_digit(b.j, grid.ny),
                   axis_digit(b.k, grid.nz), grid, b, shift);
    // These counters run on across the clusters, so serial numbers do not restart with a new
    // cluster. The bricks are repeats of ones already written as chain I, now tagged with their
    // cluster.
    int64_t members = 0, waters = 0;
    for (size_t c = 0; c < clusters->members.size(); ++c) {
      // Cluster numbers in the file start at 1, the vectors at 0.
      const int cluster = static_cast<int>(c + 1);
      for (int m : clusters->members[c])
        cluster_record(fh, ++members, " CAV", 'J', cluster, grid, clusters->cavity[static_cast<size_t>(m)], shift);
      for (int m : clusters->water[c])
        cluster_record(fh, ++waters, " CAW", 'W', cluster, grid, clusters->cavity[static_cast<size_t>(m)], shift);
    }
  }
  return surface_count;
}

}  // namespace kvl
