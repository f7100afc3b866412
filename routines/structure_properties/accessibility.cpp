/*
 * Computes the contact or accessible surface area of atoms, sums it by residue and writes both as
 * text tables. atom_types_and_radii prepares a type for each atom and a radius table; access_calc
 * turns these into radii, has cnctarea slice the spheres, and passes the areas to
 * access_residue_sums. The two writers then print results already computed. The area type must be
 * the same in calculation and output, since it also picks the reference column. Atom and residue
 * numbers count from 1, while the plain vectors count from 0.
 */
#include "structure_properties/accessibility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/chain_column.h"

namespace kvl {

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;

// Reference areas of the standard residue types 1..20 (alphabetical by
// one-letter code): for all atoms, non-polar side chain, polar side chain,
// total side chain and main chain, each as contact and accessible area.
constexpr float kReference[20][10] = {
    {33.27f, 109.19f, 23.16f, 70.81f, 0.00f, 0.00f, 23.16f, 70.81f, 10.11f, 38.38f},
    {41.90f, 136.20f, 31.96f, 98.30f, 0.00f, 0.00f, 31.96f, 98.30f, 9.94f, 37.90f},
    {39.38f, 141.31f, 15.95f, 49.50f, 13.44f, 53.78f, 29.40f, 103.28f, 9.98f, 38.03f},
    {48.53f, 174.46f, 19.75f, 61.20f, 18.86f, 75.42f, 38.61f, 136.63f, 9.92f, 37.83f},
    {60.81f, 199.73f, 51.54f, 164.49f, 0.00f, 0.00f, 51.54f, 164.49f, 9.28f, 35.24f},
    {23.75f, 81.20f, 10.84f, 33.14f, 0.00f, 0.00f, 10.84f, 33.14f, 12.91f, 48.06f},
    {54.98f, 183.87f, 30.43f, 96.38f, 15.18f, 51.88f, 45.61f, 148.25f, 9.37f, 35.62f},
    {55.52f, 177.22f, 45.71f, 139.76f, 0.00f, 0.00f, 45.71f, 139.76f, 9.81f, 37.45f},
    {61.45f, 204.10f, 38.72f, 118.39f, 12.81f, 47.88f, 51.53f, 166.28f, 9.92f, 37.83f},
    {56.53f, 180.35f, 46.61f, 142.52f, 0.00f, 0.00f, 46.61f, 142.52f, 9.92f, 37.83f},
    {61.86f, 197.05f, 51.94f, 159.23f, 0.00f, 0.00f, 51.94f, 159.23f, 9.92f, 37.83f},
    {40.91f, 144.93f, 14.56f, 45.01f, 16.38f, 61.88f, 30.93f, 106.90f, 9.98f, 38.03f},
    {44.58f, 140.92f, 39.28f, 120.12f, 0.00f, 0.00f, 39.28f, 120.12f, 5.29f, 20.80f},
    {51.60f, 180.60f, 17.00f, 52.53f, 24.68f, 90.25f, 41.67f, 142.78f, 9.92f, 37.83f},
    {72.58f, 243.03f, 25.92f, 79.70f, 36.74f, 125.54f, 62.66f, 205.23f, 9.92f, 37.83f},
    {33.77f, 118.24f, 15.76f, 48.19f, 7.86f, 31.44f, 23.62f, 79.63f, 10.15f, 38.61f},
    {41.85f, 142.04f, 24.92f, 76.21f, 7.01f, 28.04f, 31.93f, 104.24f, 9.92f, 37.80f},
    {47.71f, 153.33f, 37.89f, 115.87f, 0.00f, 0.00f, 37.89f, 115.87f, 9.82f, 37.46f},
    {75.22f, 248.09f, 58.15f, 185.88f, 6.93f, 23.69f, 65.08f, 209.56f, 10.14f, 38.53f},
    {62.17f, 212.29f, 42.35f, 134.89f, 10.56f, 42.22f, 52.91f, 177.11f, 9.26f, 35.18f},
};

// CA is left out on purpose of the sums: whatever is not listed here goes to the side chain, and
// there to the non-polar part unless kPolarSidechain names it. The reference areas are split the
// same way.
constexpr std::string_view kMainchain = "N C O";
constexpr std::string_view kPolarSidechain = "AD1 AD2 AE1 AE2 ND1 ND2 NE NE1 NE2 NH1 NH2 NZ OD1 OD2 OE1 OE2 OG OG1 OH";

// One neighbour of the atom being sliced (single precision, as the slices).
struct neighbour {
  float radsq;   // expanded radius squared
  float z;       // its z
  float dsq, d;  // xy distance to the atom, squared and plain
  float beta;    // direction from the atom towards it in the xy plane, [0, 2 pi]
};

// An arc of a slice's circle, angles in [0, 2 pi].
struct arc {
  float start, end;
};

// Atoms sorted by cube, for the neighbour search.
class cube_index {
 public:
  // Status 1 (message 531) when the grid does not fit 32-bit cube numbers.
  int build(std::span<const float> x, std::span<const float> y, std::span<const float> z, std::span<const char> active,
            double edge) {
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
                    std::numeric_limits<double>::lowest()};
    for (size_t a = 0; a < x.size(); ++a) {
      if (!active[a]) continue;
      const double p[3] = {x[a], y[a], z[a]};
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    edge_ = edge;
    for (int k = 0; k < 3; ++k) {
      min_[k] = lo[k];
      // At least 3 cubes per axis: an extent of 10 with edge 6.4 gives floor(2.56) = 2, raised to
      // 3. The negated comparison also turns away a NaN, which would pass a plain >= test.
      const double n = std::floor((hi[k] - lo[k]) / edge + 1.0);
      if (!(n < 2147483647.0)) return overflow();
      n_[k] = std::max<int64_t>(static_cast<int64_t>(n), 3);
    }
    constexpr int64_t kMax = 2147483647;
    // Dividing the limit avoids forming the full product, and the second division is reached only
    // once n_[0] * n_[1] is known to fit.
    if (n_[1] > kMax / n_[0] || n_[2] > kMax / (n_[0] * n_[1])) return overflow();
    order_.clear();
    keys_.clear();
    for (size_t a = 0; a < x.size(); ++a)
      if (active[a]) order_.push_back(static_cast<int>(a));
    std::vector<int64_t> key_of(x.size(), 0);
    for (int a : order_)
      key_of[static_cast<size_t>(a)] =
          key(x[static_cast<size_t>(a)], y[static_cast<size_t>(a)], z[static_cast<size_t>(a)]);
    // Sorting puts the atoms of a cube side by side; being stable, it keeps them in ascending atom
    // order within the cube.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return key_of[static_cast<size_t>(a)] < key_of[static_cast<size_t>(b)]; });
    // keys_ runs parallel to order_: entry i is the cube of atom order_[i]. around() searches the
    // one and reads the other, so they must change together.
    keys_.reserve(order_.size());
    for (int a : order_) keys_.push_back(key_of[static_cast<size_t>(a)]);
    return 0;
  }

  // Calls f(j) for every active atom in the 27 cubes around the point.
  template <class F>
  void around(double px, double py, double pz, F &&f) const {
    const int64_t c[3] = {cell(px, 0), cell(py, 1), cell(pz, 2)};
    for (int64_t dz = -1; dz <= 1; ++dz) {
      const int64_t iz = c[2] + dz;
      if (iz < 0 || iz >= n_[2]) continue;
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const int64_t iy = c[1] + dy;
        if (iy < 0 || iy >= n_[1]) continue;
        // x varies fastest in the key, so the up to three cubes of a row have consecutive numbers
        // and one binary search finds them all. In a 3 x 3 x 3 grid, a point in cube (1, 1, 1) has
        // its middle row at 3 + 9 = 12 and scans keys 12 to 14.
        const int64_t row = iy * n_[0] + iz * n_[0] * n_[1];
        // Both ends are held inside the row; without this, first would reach the last cube of the
        // previous row when c[0] is 0.
        const int64_t first = row + std::max<int64_t>(c[0] - 1, 0);
        const int64_t last = row + std::min<int64_t>(c[0] + 1, n_[0] - 1);
        auto from = std::lower_bound(keys_.begin(), keys_.end(), first);
        for (auto it = from; it != keys_.end() && *it <= last; ++it) f(order_[static_cast<size_t>(it - keys_.begin())]);
      }
    }
  }

 private:
  int overflow() {
    wrtmsg(531, "cnctarea");
    return 1;
  }
  int64_t cell(double v, int k) const {
    // The clamp keeps rounding at the upper border, or a point outside the box, within the
    // existing cubes.
    return std::clamp<int64_t>(static_cast<int64_t>((v - min_[k]) / edge_), 0, n_[k] - 1);
  }
  int64_t key(double px, double py, double pz) const {
    return cell(px, 0) + cell(py, 1) * n_[0] + cell(pz, 2) * n_[0] * n_[1];
  }
  double edge_ = 1.0;
  double min_[3] = {0.0, 0.0, 0.0};
  int64_t n_[3] = {3, 3, 3};
  std::vector<int> order_;
  std::vector<int64_t> keys_;
};

// Exposed length of the circle (0 .. 2 pi) left by the n arcs. The arcs
// are few and come nearly in order (their neighbours are sorted by
// direction): sorted by their start with an insertion sort.
float exposed_length(arc *arcs, size_t n) {
  if (n == 0) return kTwoPiF;
  for (size_t k = 1; k < n; ++k) {
    const arc a = arcs[k];
    size_t m = k;
    for (; m > 0 && arcs[m - 1].start > a.start; --m) arcs[m] = arcs[m - 1];
    arcs[m] = a;
  }
  float exposed = arcs[0].start;
  float t = arcs[0].end;
  for (size_t k = 1; k < n; ++k) {
    if (t < arcs[k].start) exposed += arcs[k].start - t;
    // The furthest end so far, not the latest: after 1..3, an inner arc 1.5..2 must not pull t
    // back to 2.
    t = std::max(t, arcs[k].end);
  }
  return exposed + (kTwoPiF - t);
}

std::string field_of(std::span<const std::string> v, int i) {
  // i counts from 1. For 0 the subtraction wraps to a huge size_t, so an unknown residue gives an
  // empty string like one past the end.
  return static_cast<size_t>(i - 1) < v.size() ? v[static_cast<size_t>(i - 1)] : std::string();
}

// Cuts or pads to exactly n characters, so the columns of the tables stay in place.
std::string fixed(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  out.resize(n, ' ');
  return out;
}

}  // namespace

// Expands each atom by the probe radius, cuts the sphere into nzp slices along z, and measures how
// much of each slice's circle no neighbour covers. Returns 1 only when the cube grid is too large.
// A step or probe of 0 is replaced through the reference, so the caller sees the value used. Atoms
// left out keep area 0.
int cnctarea(float &step, float &probe, std::span<const float> x, std::span<const float> y, std::span<const float> z,
             std::span<const float> radii, std::span<float> areas, int type) {
  if (step == 0.0f) step = kDefaultStep;
  if (probe == 0.0f) probe = kDefaultProbe;
  const size_t natm = std::min({x.size(), y.size(), z.size(), radii.size(), areas.size()});
  std::fill(areas.begin(), areas.end(), 0.0f);
  // Slices per atom: the nearest integer to 1 / step, halves rounded down
  // (0.05 gives 20 slices, 0.1 gives 10).
  const float slices_real = 1.0f / step + 0.5f;
  // The upper limit is applied before the cast as well, because a step of 1e-12 would give a
  // number no int can hold; it yields 1000000 slices.
  const int nzp =
      std::clamp(std::isfinite(slices_real) ? static_cast<int>(std::min(slices_real, 1.0e6f)) : 1, 1, 1000000);
  std::vector<double> rad(natm), radsq(natm);
  // char rather than bool, since vector<bool> has no contiguous storage to hand to build() as a
  // span.
  std::vector<char> active(natm, 0);
  double rmax = 0.0;
  for (size_t a = 0; a < natm; ++a) {
    rad[a] = static_cast<double>(radii[a]) + probe;
    radsq[a] = rad[a] * rad[a];
    rmax = std::max(rmax, rad[a]);
    // The test is on the expanded radius, so an atom of radius 0 still takes part as a sphere of
    // the probe's size when the probe is positive.
    active[a] = is_defined(x[a]) && std::isfinite(x[a]) && std::isfinite(y[a]) && std::isfinite(z[a]) && rad[a] > 0.0;
  }
  if (rmax <= 0.0) return 0;
  cube_index cubes;
  // The edge is the largest possible sum of two expanded radii, so overlapping spheres lie in the
  // same or adjacent cubes, which is what around() visits. A smaller edge would miss neighbours.
  if (cubes.build(x.first(natm), y.first(natm), z.first(natm), active, 2.0 * rmax) != 0) return 1;

  std::vector<neighbour> nb;
  // Kept outside the atom loop, like nb, so that their storage is reused from atom to atom.
  std::vector<arc> arcs;  // two per neighbour at most
  for (size_t i = 0; i < natm; ++i) {
    if (!active[i]) continue;
    const double xi = x[i], yi = y[i], zi = z[i], ri = rad[i];
    nb.clear();
    // Only atoms whose expanded spheres overlap this one's can cut arcs; the
    // small margin leaves touching spheres to the exact tests below.
    cubes.around(xi, yi, zi, [&](int j) {
      if (static_cast<size_t>(j) == i) return;
      const size_t sj = static_cast<size_t>(j);
      // dx and dy point from the neighbour to the atom; adding pi to their atan2 below turns the
      // direction round and moves it into 0 to 2 pi. A neighbour straight along -x has dx > 0 and
      // dy = 0, giving 0 + pi.
      const double dx = xi - x[sj], dy = yi - y[sj], dz = z[sj] - zi;
      const double reach = ri + rad[sj];
      const double dsq = dx * dx + dy * dy;
      if (dsq + dz * dz >= reach * reach * (1.0 + 1e-6)) return;
      nb.push_back({static_cast<float>(radsq[sj]), z[sj], static_cast<float>(dsq), static_cast<float>(std::sqrt(dsq)),
                    static_cast<float>(std::atan2(dy, dx) + kPiF)});
    });
    // In order of direction, the arcs of every slice come nearly sorted.
    std::sort(nb.begin(), nb.end(), [](const neighbour &a, const neighbour &b) { return a.beta < b.beta; });
    double sum = 0.0;
    if (nb.empty()) {
      // The whole sphere is exposed: height 2 * ri times the full circle. Multiplied by ri below,
      // this is 4 pi ri squared.
      sum = 2.0 * ri * kTwoPiF;
    } else {
      const float radi = static_cast<float>(ri), radsqi = static_cast<float>(radsq[i]), zif = z[i];
      // Slice thickness; each slice is sampled at its middle. With radius 3 and 20 slices it is
      // 0.3, and the first sample lies 2.85 below the centre.
      const float zres = 2.0f * radi / static_cast<float>(nzp);
      // Room for two arcs per neighbour, because an arc that crosses angle 0 is stored as two; the
      // slice loop writes without checking the size.
      if (arcs.size() < 2 * nb.size()) arcs.resize(2 * nb.size());
      for (int s = 0; s < nzp; ++s) {
        const float zg = zif - radi + zres * (0.5f + static_cast<float>(s));
        const float rsec2 = radsqi - (zg - zif) * (zg - zif);
        // The max guards the square root against a slightly negative value from rounding near the
        // poles.
        const float rsec = std::sqrt(std::max(rsec2, 0.0f));
        size_t narcs = 0;
        bool buried = false;
        for (const neighbour &n : nb) {
          const float rsec2n = n.radsq - (zg - n.z) * (zg - n.z);
          // The neighbour's sphere does not reach this plane, or only touches it.
          if (rsec2n <= 0.0f) continue;
          const float rsecn = std::sqrt(rsec2n);
          if (n.d >= rsec + rsecn) continue;
          // One circle lies inside the other. If the atom's is the smaller or equal one, the whole
          // slice is covered and no further neighbour matters; otherwise the neighbour's circle
          // lies within and cuts nothing from the rim. Together with the test before, this also
          // catches d = 0 and rsec = 0, which would make the division below fail.
          if (n.d <= std::fabs(rsec - rsecn)) {
            if (rsec <= rsecn) {
              buried = true;
              break;
            }
            continue;
          }
          // Half the covered angle, from the law of cosines. With d, rsec and rsecn all 3 it is
          // acos(9 / 18) = 1.047. The clamp absorbs rounding that would take acos out of its
          // domain.
          const float alpha = std::acos(std::clamp((n.dsq + rsec2 - rsec2n) / (2.0f * n.d * rsec), -1.0f, 1.0f));
          float start = n.beta - alpha, end = n.beta + alpha;
          if (start < 0.0f) start += kTwoPiF;
          if (end > kTwoPiF) end -= kTwoPiF;
          // The arc crosses angle 0. For beta 0.5 and alpha 1.047 the start wraps from -0.547 to
          // 5.736 and the end is 1.547, so it is stored as 5.736..2 pi and 0..1.547.
          if (end < start) {
            arcs[narcs++] = {start, kTwoPiF};
            arcs[narcs++] = {0.0f, end};
          } else {
            arcs[narcs++] = {start, end};
          }
        }
        // A band of a sphere has area radius * angle * thickness at any height, so slices add up
        // with equal weight and the radius can wait until the end. A buried slice adds nothing.
        if (!buried) sum += static_cast<double>(exposed_length(arcs.data(), narcs)) * zres;
      }
    }
    // sum * rad is the area on the expanded sphere; scaled to the atom's own
    // sphere it is the contact area.
    const double r = ri - probe;
    // For an isolated atom of radius 1.6 and probe 1.4, ri is 3 and sum is 37.70: the accessible
    // area is 3 * 37.70 = 113.1, the contact area 2.56 * 37.70 / 3 = 32.17.
    areas[i] = static_cast<float>(type == kAccessibleSurface ? ri * sum : r * r * sum / ri);
  }
  return 0;
}

// Each result holds five pairs: the sum at 2 * c and its percentage at 2 * c + 1, for all atoms,
// non-polar, polar and total side chain, and main chain, in the group order of kReference.
void access_residue_sums(int type, const sequence &seq, const coordinates &cd, std::span<const float> areas,
                         std::vector<residue_access> &out) {
  out.assign(static_cast<size_t>(std::max(seq.nres, 0)), residue_access{});
  const int column = type == kAccessibleSurface ? 1 : 0;
  for (int r = 1; r <= seq.nres; ++r) {
    const int t = seq.irestyp(r);
    residue_access &v = out[static_cast<size_t>(r - 1)];
    // Capped at the number of areas, so a short span leaves out the atoms beyond it.
    const int last = std::min(res_last_atom(cd, seq.nres, r), static_cast<int>(areas.size()));
    for (int a = cd.iatmr1(r); a <= last; ++a) {
      const float area = areas[static_cast<size_t>(a - 1)];
      const std::string_view name = cd.atmnam(a).view();
      v[0] += area;
      if (indexw(kMainchain, name) != 0) {
        v[8] += area;
      } else {
        // Side-chain atoms are added twice, to the total and to one of its two parts, so v[6]
        // equals v[2] + v[4] up to rounding.
        v[6] += area;
        v[indexw(kPolarSidechain, name) != 0 ? 4 : 2] += area;
      }
    }
    // Types without reference areas (nucleotides, waters, ligands) have
    // sums but no percentages.
    for (int c = 0; c < 5; ++c) {
      if (!has_reference_areas(t)) {
        v[static_cast<size_t>(2 * c + 1)] = kUndefined;
        continue;
      }
      // The row is t - 1, so has_reference_areas must accept only types 1 to 20.
      const float reference = kReference[t - 1][2 * c + column];
      // An accessible sum of 54.6 for type 1 against 109.19 gives 50 percent. Groups with
      // reference 0, such as the polar side chain of that type, get 0 instead of a division by
      // zero.
      v[static_cast<size_t>(2 * c + 1)] = reference > 1e-6f ? 100.0f * v[static_cast<size_t>(2 * c)] / reference : 0.0f;
    }
  }
}

int access_calc(int type, float &probe, float &step, const coordinates &cd, const sequence &seq,
                std::span<const int> atom_types, std::span<const float> radius_table, std::vector<float> &radii,
                std::vector<float> &areas, std::vector<residue_access> &residues) {
  const size_t natm = static_cast<size_t>(std::max(cd.natm, 0));
  radii.assign(natm, 0.0f);
  areas.assign(natm, 0.0f);
  for (size_t a = 0; a < natm && a < atom_types.size(); ++a) {
    const int t = atom_types[a];
    // Types count from 1; a type outside the table, 0 included, leaves the radius at 0.
    if (t >= 1 && static_cast<size_t>(t) <= radius_table.size()) radii[a] = radius_table[static_cast<size_t>(t - 1)];
  }
  const std::span<const float> x(cd.x.data(), natm), y(cd.y.data(), natm), z(cd.z.data(), natm);
  // cnctarea takes step before probe, the reverse of this function's own order. Both are float
  // references, so the compiler would not notice a swap.
  if (int status = cnctarea(step, probe, x, y, z, radii, areas, type); status != 0) return status;
  access_residue_sums(type, seq, cd, areas, residues);
  return 0;
}

int write_access_atoms(std::string_view path, float probe, float step, float radii_factor, int type,
                       const coordinates &cd, int nres, std::span<const std::string> resnames,
                       std::span<const std::string> chains, std::span<const float> radii,
                       std::span<const float> areas) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  write_line(fh, "# produced by KORVANEL");
  write_line(fh, "#");
  write_line(fh, "# File of atomic accessibilities");
  write_line(fh, "# probe radius       : " + format_fixed(probe, 7, 3));
  write_line(fh, "# integration step   : " + format_fixed(step, 7, 3));
  write_line(fh, "# radii factor       : " + format_fixed(radii_factor, 7, 3));
  write_line(fh, type == kAccessibleSurface ? "# accessibility type : SURFACE" : "# accessibility type : CONTACT");
  write_line(fh, "# number of residues : " + format_int(nres, 7));
  const size_t width = chain_column_width(chains);
  // Puts the heading over the radius column: the text before it in each atom line is 55 + width
  // characters, and the # supplies one of them.
  write_line(fh, "#" + std::string(55 + width - 1, ' ') + "VDW radii  Accessib.");
  for (int a = 1; a <= cd.natm; ++a) {
    const int r = cd.iresatm(a);
    std::string line = "ATOM  ";
    append_int(line, a, 5);
    line += ' ' + fixed(cd.atmnam(a).view(), 4) + ' ' + fixed(field_of(resnames, r), 3) + ' ' +
            chain_column(field_of(chains, r), width);
    // An atom without a valid residue gets five blanks, so the coordinates after it stay in their
    // columns.
    line += r >= 1 && r <= nres ? std::string(cd.resnum(r).view()) : std::string(5, ' ');
    line += "   ";
    append_fixed(line, cd.x(a), 8, 3);
    append_fixed(line, cd.y(a), 8, 3);
    append_fixed(line, cd.z(a), 8, 3);
    line += "  ";
    append_fixed(line, static_cast<size_t>(a - 1) < radii.size() ? radii[static_cast<size_t>(a - 1)] : 0.0f, 8, 3);
    append_fixed(line, static_cast<size_t>(a - 1) < areas.size() ? areas[static_cast<size_t>(a - 1)] : 0.0f, 8, 3);
    write_line(fh, line);
  }
  // Write errors are collected once after the last line, and the file is closed whether or not
  // there were any.
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

int write_access_residues(std::string_view path, float probe, float step, int type, const coordinates &cd, int nres,
                          std::span<const std::string> resnames, std::span<const std::string> chains,
                          std::span<const residue_access> residues, access_contents contents) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  write_line(fh, "#COLUMNS S S S N N N N N N N N N N");
  write_line(fh, "# produced by KORVANEL");
  write_line(fh, "#");
  write_line(fh, "# File of summed (Sum) and % (per.) accessibilities");
  write_line(fh, "# probe radius       : " + format_fixed(probe, 7, 3));
  write_line(fh, "# integration step   : " + format_fixed(step, 7, 3));
  write_line(fh, std::string("# water included     : ") + (contents.waters ? "yes" : "no"));
  write_line(fh, std::string("# hetatom included   : ") + (contents.hetatoms ? "yes" : "no"));
  write_line(fh, type == kAccessibleSurface ? "# accessibility type : SURFACE" : "# accessibility type : CONTACT");
  write_line(fh, "# number of residues : " + format_int(nres, 7));
  write_line(fh, "#");
  write_line(fh, "#       Res   Res      All atoms    Non P side    Polar Side    Total Side    Main Chain");
  write_line(fh, "#       Num  type      Sum  Per.     Sum  Per.     Sum  Per.     Sum  Per.     Sum  Per.");
  const size_t width = chain_column_width(chains);
  for (int r = 1; r <= nres; ++r) {
    std::string line = "ACCESS " + std::string(cd.resnum(r).view()) + "  " + fixed(field_of(resnames, r), 3) + ' ' +
                       chain_column(field_of(chains, r), width);
    // A residue without an entry in the span is printed with zeros, not skipped, so the table has
    // nres lines.
    const residue_access v =
        static_cast<size_t>(r - 1) < residues.size() ? residues[static_cast<size_t>(r - 1)] : residue_access{};
    for (int c = 0; c < 5; ++c) {
      if (c > 0) line += ' ';
      append_fixed(line, v[static_cast<size_t>(2 * c)], 7, 2);
      // An undefined percentage as -999 without decimals: "-999.0" would
      // fill its field and join the sum before it.
      const float percent = v[static_cast<size_t>(2 * c + 1)];
      if (is_undefined(percent))
        line += "  -999";
      else
        append_fixed(line, percent, 6, 1);
    }
    write_line(fh, line);
  }
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

// Gives each atom its type and builds the table of radii, scaled by factor, that access_calc
// indexes with type - 1. A failing type lookup ends the work at once with its status, before the
// table is touched.
int atom_types_and_radii(const coordinates &cd, const sequence &seq, const libraries &libs, float factor,
                         std::vector<int> &types, std::vector<float> &table) {
  types.assign(static_cast<size_t>(std::max(cd.natm, 0)), 0);
  // Declared outside the loop, so one flag is carried through the lookups of all atoms.
  bool warned = false;
  for (int a = 1; a <= cd.natm; ++a) {
    const int r = cd.iresatm(a);
    int status = 0;
    types[static_cast<size_t>(a - 1)] = iup2crm(cd.atmnam(a).view(), cd.element(a).view(),
                                                r >= 1 && r <= seq.nres ? seq.irestyp(r) : 0, warned, libs, status);
    if (status != 0) return status;
  }
  const int set = libs.topology.submodel;
  table.assign(static_cast<size_t>(std::max(libs.natmtyp, 0)), 0.0f);
  // The submodel selects the radius column; if it is out of range, the table keeps its zeros.
  if (libs.natmtyp > 0 && libs.vdwcnt.allocated() && set >= 1 && set <= libs.vdwcnt.ubound(2))
    for (int t = 1; t <= libs.natmtyp && t <= libs.vdwcnt.ubound(1); ++t)
      table[static_cast<size_t>(t - 1)] = factor * libs.vdwcnt(t, set);
  // Must come after the table is filled: it reads the entry of the undefined type and appends
  // behind the library's types.
  add_element_radii(cd, factor, types, table);
  return 0;
}

// Gives atoms of the undefined type a radius by element, through extra table entries. Does nothing
// if that type has no positive radius in the table. An atom whose element has no radius keeps the
// undefined type and its entry.
void add_element_radii(const coordinates &cd, float factor, std::vector<int> &types, std::vector<float> &table) {
  const int undefined = iundftyp();
  if (undefined < 1 || static_cast<size_t>(undefined) > table.size() || table[static_cast<size_t>(undefined - 1)] <= 0)
    return;
  std::vector<std::pair<float, int>> added;  // radius, its table entry
  for (size_t a = 0; a < types.size() && a < static_cast<size_t>(std::max(cd.natm, 0)); ++a) {
    if (types[a] != undefined) continue;
    const float radius = element_radius(cd.element(static_cast<int>(a) + 1).view());
    if (radius <= 0) continue;
    // One entry per distinct radius, compared before scaling. With 30 entries, a first radius of
    // 1.5 becomes type 31, a second atom with 1.5 reuses 31, and 1.2 becomes type 32.
    auto it = std::find_if(added.begin(), added.end(), [radius](const auto &e) { return e.first == radius; });
    if (it == added.end()) {
      table.push_back(factor * radius);
      // The size after push_back is the new entry's number counted from 1, as types are.
      it = added.emplace(added.end(), radius, static_cast<int>(table.size()));
    }
    types[a] = it->second;
  }
}

}  // namespace kvl
