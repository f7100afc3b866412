/*
 * Turns distances between equivalent template atoms into restraints on pairs of model atoms.
 * r_distance prepares the alignment and the templates, tabulates the template equivalent of each
 * selected atom, and lets a cell list propose the pairs with a short enough template distance. For
 * each pair the contributing templates fill the columns of a shared work table, from which
 * standard deviations and mixture weights are computed. The new restraint is then compressed,
 * limited, splined and checked in place as the last one of the set. The equivalents must be
 * complete before the cell list is built from them.
 */
#include "restraints/distance_restraints.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "alignments/alignment_checks.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "objects/coordinates.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/mdt_files.h"
#include "restraints/mixture_compression.h"
#include "restraints/restraint_checks.h"
#include "restraints/restraint_make_args.h"
#include "restraints/spline_restraints.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "r_distance";
constexpr float kSeparationLimit = 40.0f;
// Room for the predictors of stdev; stdevs fills at most four and leaves the rest zero.
constexpr int kPredictors = 16;
constexpr int kGaussianForm = 3;
constexpr int kMultiGaussianForm = 4;
constexpr int kDistanceFeature = 1;

float template_distance(const coordinates &cd, int i, int j) {
  const float dx = cd.x(i) - cd.x(j), dy = cd.y(i) - cd.y(j), dz = cd.z(i) - cd.z(j);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Number of coefficients of the complete polynomial of degree 1..3 in n
// predictors; 0 for another degree.
int polynomial_size(int n, int degree) {
  // Three predictors give 4, 10 and 20 coefficients for degrees 1, 2 and 3; four give 5, 15 and
  // 35.
  const int linear = n + 1, quadratic = n * (n + 1) / 2, cubic = n * (n + 1) * (n + 2) / 6;
  return degree == 1 ? linear : degree == 2 ? linear + quadratic : degree == 3 ? linear + quadratic + cubic : 0;
}

// Inverse of polynomial_size: the degree is not stored with the coefficients but recovered from
// their number. For n = 3, nx = 10 gives degree 2, while nx = 12 fits none and gives 0.
int polynomial_degree(int n, int nx) {
  for (int degree = 1; degree <= 3; ++degree)
    if (nx == polynomial_size(n, degree)) return degree;
  return 0;
}

// Scales the first m weights in place to sum 1. A bad weight is reported and zeroed, and the call
// still succeeds if the others carry enough weight; a sum near zero gives status 1, since dividing
// by it would be meaningless.
int normalise_weights(std::span<float> w, int m, std::string_view routine) {
  float sum = 0.0f;
  for (int k = 0; k < m; ++k) {
    if (!(w[k] >= 0.0f)) {  // negative or not a number
      wrtmsg(395, routine);
      w[k] = 0.0f;
    }
    sum += w[k];
  }
  if (sum < 1e-5f) {
    wrtmsg(396, routine);
    return 1;
  }
  for (int k = 0; k < m; ++k) w[k] /= sum;
  return 0;
}

// Gives the target entry the model's atom bookkeeping.
void adopt_model_atoms(alignment &aln, int n, const model &mdl) {
  structure &s = aln.struc(n);
  sequence &seq = aln.seq(n);
  s.cd.natm = mdl.cd.natm;
  s.cd.natm2 = mdl.cd.natm;
  // The capacity can only grow here, so an entry that already holds more atoms keeps its size.
  s.cd.maxatm = std::max(s.cd.maxatm, mdl.cd.natm);
  amaxstructure(s, seq);
  for (int a = 1; a <= mdl.cd.natm; ++a) {
    s.cd.atmnam(a) = mdl.cd.atmnam(a);
    s.cd.iresatm(a) = mdl.cd.iresatm(a);
  }
  // Both sides are indexed up to the entry's residue count, which r_distance has compared with the
  // model's beforehand. Coordinates are not copied.
  for (int r = 1; r <= seq.nres; ++r) {
    s.cd.iatmr1(r) = mdl.cd.iatmr1(r);
    s.cd.resnum(r) = mdl.cd.resnum(r);
  }
}

// The restraint's follow-up steps; the status of the first that fails.
int finish_restraint(const restraint_make_args &args, restraints &r, bool &kept) {
  // A restraint dropped by compression ends the work with status 0 and kept false, which tells the
  // caller that there is nothing left to finish or remove.
  if (int status = compress_last_restraint(args.component_cutoff, kept, r); status != 0 || !kept) return status;
  const int k = r.ncsr;
  if (int status = limit_mixture_separation(r, k, kSeparationLimit, kRoutine); status != 0) return status;
  // The count comes from the header as compression left it; a mixture reduced to one component is
  // not splined.
  if (restraint_header_view(r, k)[1] > 1 && args.spline_on_create)
    if (int status = spline_last_restraint(r, &args.ed, args.spline_range, args.spline_min_points, args.spline_dx);
        status != 0)
      return status;
  return check_restraint_params(args.mdl.cd.natm, r, k, kRoutine);
}

// Selection-3 entries whose template atom lies within `cutoff` of a given
// point, from a cell list of every template's equivalent atoms: the pairs
// the distance test can keep, so that the search grows with the atoms and
// not with the pairs. Without a usable cut-off every entry is a candidate.
class near_partners {
 public:
  // Builds one grid per template. A cut-off that is negative, infinite or not a number leaves the
  // grids unbuilt. Entries are numbered from 1, hence the extra mark, and mark 0 means not yet
  // listed because stamps start at 1.
  near_partners(const template_equivalents &eq, const alignment &aln, int nt, int n3, float cutoff)
      : n3_(n3), cutoff_(cutoff), seen_(static_cast<size_t>(std::max(n3, 0)) + 1, 0) {
    usable_ = std::isfinite(cutoff) && cutoff >= 0.0f;
    if (!usable_) return;
    cells_.resize(static_cast<size_t>(std::max(nt, 0)));
    for (int k = 1; k <= nt; ++k) build(cells_[static_cast<size_t>(k - 1)], eq, aln.struc(k).cd, k, n3);
  }

  // Candidates for the atom of template k at (x, y, z) added to `out`
  // (each entry once per stamp).
  void add(int k, const coordinates &cd, int atom, int stamp, std::vector<int> &out) {
    const grid &g = cells_[static_cast<size_t>(k - 1)];
    // build leaves the grid empty when the template has no usable equivalent in selection 3.
    if (g.count.empty()) return;
    const float x = cd.x(atom), y = cd.y(atom), z = cd.z(atom);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    // An atom outside the box is moved to the border cell. That loses no partner, because cells
    // are wider than the cut-off, and the distance test below removes those too far away.
    const int cx = g.cell(x, 0), cy = g.cell(y, 1), cz = g.cell(z, 2);
    for (int ix = std::max(cx - 1, 0); ix <= std::min(cx + 1, g.dim[0] - 1); ++ix)
      for (int iy = std::max(cy - 1, 0); iy <= std::min(cy + 1, g.dim[1] - 1); ++iy)
        for (int iz = std::max(cz - 1, 0); iz <= std::min(cz + 1, g.dim[2] - 1); ++iz) {
          const size_t c = g.index(ix, iy, iz);
          for (int32_t e = g.first[c]; e < g.first[c + 1]; ++e) {
            const int ib = g.entry[static_cast<size_t>(e)];
            int &mark = seen_[static_cast<size_t>(ib)];
            // Already listed through another template. The mark is set only on acceptance, so an
            // entry too far away in one template can still enter through the next.
            if (mark == stamp) continue;
            const float dx = x - g.x[static_cast<size_t>(e)], dy = y - g.y[static_cast<size_t>(e)],
                        dz = z - g.z[static_cast<size_t>(e)];
            // Repeats the arithmetic of template_distance, so a listed pair also passes the later
            // test in r_distance.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > cutoff_) continue;
            mark = stamp;
            out.push_back(ib);
          }
        }
  }

  // Candidate partners of entry ia of selection 2, ascending.
  const std::vector<int> &of(int ia, const template_equivalents &eq, const alignment &aln, int nt) {
    list_.clear();
    if (!usable_) {
      for (int ib = 1; ib <= n3_; ++ib) list_.push_back(ib);
      return list_;
    }
    // A new stamp makes the old marks invalid without clearing the array.
    ++stamp_;
    for (int k = 1; k <= nt; ++k)
      if (const int ea = eq(k, 1, ia); ea > 0) add(k, aln.struc(k).cd, ea, stamp_, list_);
    // Cells yield entries in spatial order; sorting restores selection order, so restraints are
    // appended in the same order as in a plain double loop.
    std::sort(list_.begin(), list_.end());
    return list_;
  }

 private:
  // Atoms grouped by cell: cell c owns positions first[c] up to, but not including, first[c + 1]
  // of entry, x, y and z.
  struct grid {
    float lo[3] = {0, 0, 0};
    float size = 1.0f;
    int dim[3] = {0, 0, 0};
    std::vector<int32_t> count, first, entry;
    std::vector<float> x, y, z;
    int cell(float v, int axis) const {
      const float c = std::floor((v - lo[axis]) / size);
      // Clamped while still a float, because converting a value beyond the int range would be
      // undefined.
      return static_cast<int>(std::clamp(c, 0.0f, static_cast<float>(dim[axis] - 1)));
    }
    size_t index(int ix, int iy, int iz) const {
      // The z index runs fastest: with dimensions 2, 3 and 4, cell (1, 2, 3) is (1 * 3 + 2) * 4 +
      // 3 = 23, the last of 24.
      return (static_cast<size_t>(ix) * static_cast<size_t>(dim[1]) + static_cast<size_t>(iy)) *
                 static_cast<size_t>(dim[2]) +
             static_cast<size_t>(iz);
    }
  };

  // Finds the bounding box, chooses a cell size, then sorts the atoms into cells by counting.
  // Entries without an equivalent or with a coordinate that is not finite are left out and so
  // never become candidates through this template.
  void build(grid &g, const template_equivalents &eq, const coordinates &cd, int k, int n3) {
    std::vector<int> atoms;  // entries with a finite template atom
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int ib = 1; ib <= n3; ++ib) {
      const int eb = eq(k, 2, ib);
      if (eb <= 0) continue;
      const float p[3] = {cd.x(eb), cd.y(eb), cd.z(eb)};
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int d = 0; d < 3; ++d) {
        // The first atom sets both corners; starting from zero would stretch the box to the
        // origin.
        lo[d] = atoms.empty() ? p[d] : std::min(lo[d], p[d]);
        hi[d] = atoms.empty() ? p[d] : std::max(hi[d], p[d]);
      }
      atoms.push_back(ib);
    }
    if (atoms.empty()) return;
    // Cells no smaller than the cut-off, and no more cells than a few per atom.
    const double limit = 4.0 * static_cast<double>(atoms.size()) + 64.0;
    // A margin keeps pairs at the cut-off within neighbouring cells
    // whatever the rounding of the cell index.
    double size = static_cast<double>(cutoff_) * 1.001 + 1e-3;
    // Number of cells for edge s, counted in double so that a huge box cannot overflow. For 100
    // atoms in a cube of edge 200 with cut-off 10 the limit is 464; edge 10.011 gives 8000 cells,
    // and three enlargements to about 33.8 give 216.
    auto cells = [&](double s) {
      double c = 1.0;
      for (int d = 0; d < 3; ++d) c *= std::floor((static_cast<double>(hi[d]) - lo[d]) / s) + 1.0;
      return c;
    };
    while (cells(size) > limit) size *= 1.5;
    g.size = static_cast<float>(size);
    for (int d = 0; d < 3; ++d) {
      g.lo[d] = lo[d];
      // Divides by the float size that cell() also uses. The added 1 gives a flat axis one cell
      // and puts the atom at the upper corner inside the grid.
      g.dim[d] = static_cast<int>(std::floor((static_cast<double>(hi[d]) - lo[d]) / g.size)) + 1;
    }
    const size_t ncell = static_cast<size_t>(g.dim[0]) * static_cast<size_t>(g.dim[1]) * static_cast<size_t>(g.dim[2]);
    g.count.assign(ncell, 0);
    g.first.assign(ncell + 1, 0);
    std::vector<size_t> where(atoms.size());
    for (size_t u = 0; u < atoms.size(); ++u) {
      const int eb = eq(k, 2, atoms[u]);
      where[u] = g.index(g.cell(cd.x(eb), 0), g.cell(cd.y(eb), 1), g.cell(cd.z(eb), 2));
      ++g.count[where[u]];
    }
    // Running sums of the counts: counts (2, 0, 1) give starts (0, 2, 2, 3), so the empty cell has
    // an empty range.
    for (size_t c = 0; c < ncell; ++c) g.first[c + 1] = g.first[c] + g.count[c];
    g.entry.resize(atoms.size());
    g.x.resize(atoms.size());
    g.y.resize(atoms.size());
    g.z.resize(atoms.size());
    // Next free position of each cell. It is a copy because filling advances it, while first must
    // keep the starts for add().
    std::vector<int32_t> fill(g.first.begin(), g.first.end() - 1);
    for (size_t u = 0; u < atoms.size(); ++u) {
      const size_t e = static_cast<size_t>(fill[where[u]]++);
      const int eb = eq(k, 2, atoms[u]);
      g.entry[e] = atoms[u];
      g.x[e] = cd.x(eb);
      g.y[e] = cd.y(eb);
      g.z[e] = cd.z(eb);
    }
  }

  int n3_;
  float cutoff_;
  bool usable_ = false;
  int stamp_ = 0;
  std::vector<int> seen_, list_;
  std::vector<grid> cells_;
};

}  // namespace

// Two blocks per template, one for each selection; zero means no equivalent atom.
void template_equivalents::resize(int templates, int selected) {
  ntemplates = std::max(templates, 0);
  width = std::max(selected, 0);
  atoms.assign(static_cast<size_t>(ntemplates) * 2 * static_cast<size_t>(width), 0);
}

// Follows each selected atom to its residue, the alignment position, the template residue there
// and finally the atom that matches by name and residue types. A step that fails leaves the zero
// written at the start, so the table may be reused.
void template_atom_equivalents(int s, const energy_selection &sel, const model &mdl, const alignment &aln,
                               const libraries &libs, template_equivalents &eq) {
  const int n = aln.nseq;
  for (int i = 1; i <= std::min(sel.n_selected, eq.width); ++i)
    for (int k = 1; k <= eq.ntemplates; ++k) eq(k, s, i) = 0;
  const sequence &target = aln.seq(n);
  for (int i = 1; i <= std::min(sel.n_selected, eq.width); ++i) {
    const int v = sel.inds(i);
    if (v < 1 || v > mdl.cd.natm) continue;  // pseudo atoms have no template equivalent
    const int w = mdl.cd.iresatm(v);
    if (w < 1 || w > target.nres || w > mdl.seq.nres) continue;
    const int p = aln.invaln(w, n);
    if (p < 1 || p > aln.naln) continue;
    // Stops at n - 1 because entry n is the target itself.
    for (int k = 1; k <= std::min(eq.ntemplates, n - 1); ++k) {
      const int b = aln.ialn(p, k);
      const structure &ts = aln.struc(k);
      const sequence &tseq = aln.seq(k);
      if (b < 1 || b > tseq.nres || !ts.loaded) continue;
      const int first = ts.cd.iatmr1(b);
      const int count = res_atom_count(ts.cd, tseq.nres, b);
      if (count < 1) continue;
      // Views the template residue's atom names in place, which needs them stored consecutively
      // from the first atom.
      std::span<const text<4>> names(&ts.cd.atmnam(first), static_cast<size_t>(count));
      const int index = atom_equiv_index(libs, mdl.cd.atmnam(v).view(), mdl.seq.irestyp(w), tseq.irestyp(b), names);
      // The index counts from 1 within the residue: first atom 101 and index 3 give atom 103.
      if (index > 0) eq(k, s, i) = first + index - 1;
    }
  }
}

// Counts the aligned positions from p to the nearest gap or alignment end on each side, p
// included, and returns the smaller count. If position 6 of 7 is the only gap, p = 4 gives 2
// forwards and 4 backwards, so 2; p = 6 gives 0, as does a position outside the alignment.
int gap_distance(int p, int k, int n, const alignment &aln) {
  auto run = [&](int step) {
    int count = 0;
    for (int q = p; q >= 1 && q <= aln.naln; q += step) {
      const bool in_template = aln.ialn(q, k) > 0, in_target = aln.ialn(q, n) > 0;
      // Positions where both entries have a gap are passed over without being counted; one gap
      // against a residue ends the run.
      if (in_template && in_target)
        ++count;
      else if (in_template != in_target)
        break;
    }
    return count;
  };
  return std::min(run(1), run(-1));
}

float distance_local_similarity(alignment &aln, int a, int b, int k, const libraries &libs, const energy_data &ed,
                                int &status) {
  return distance_local_similarity(aln, a, b, k, libs, ed, status, nullptr);
}

// Averages the values of the two residues of template k, unless a caller's distance callback
// supplies the result directly. A given cache must already have a slot for k; its row is allocated
// on first use.
float distance_local_similarity(alignment &aln, int a, int b, int k, const libraries &libs, const energy_data &ed,
                                int &status, neighbour_similarity_cache *cache) {
  status = 0;
  if (ed.distsimloc) {
    float value = 0.0f;
    status = user_distsimloc_call(ed.distsimloc, &aln, a, b, k, value);
    return value;
  }
  const int n = aln.nseq;
  // Without a caller's callback the value of a residue never changes within
  // a call: keep it.
  const bool cached = cache && !ed.simloc;
  auto one = [&](int r) {
    if (cached) {
      std::vector<float> &row = cache->values[static_cast<size_t>(k)];
      // NaN marks a value not yet computed, as zero can be a real result.
      if (row.empty()) row.assign(static_cast<size_t>(aln.seq(k).nres) + 1, std::nanf(""));
      if (r >= 1 && r < static_cast<int>(row.size())) {
        float &slot = row[static_cast<size_t>(r)];
        if (std::isnan(slot)) slot = residue_ngh_diff(aln, r, k, n, ed, libs, status);
        return slot;
      }
    }
    return residue_ngh_diff(aln, r, k, n, ed, libs, status);
  };
  const float first = one(a);
  if (status != 0) return 0.0f;
  const float second = one(b);
  if (status != 0) return 0.0f;
  return 0.5f * (first + second);
}

// Looks at the first n values only, since the work columns after them may still hold an earlier
// pair. With n = 0 the answer is false.
bool any_value_within(std::span<const float> values, int n, float limit) {
  const int count = std::min(n, static_cast<int>(values.size()));
  for (int i = 0; i < count; ++i)
    if (values[static_cast<size_t>(i)] <= limit) return true;
  return false;
}

// Higher identity weighs more than in proportion: identities 0.5 and 1 give 1.316 and 4.265, or
// 0.236 and 0.764 after scaling. If the identities are all zero the sum is zero and the status is
// 1.
int wghts1(std::span<const float> x, std::span<float> w, int m) {
  for (int k = 0; k < m; ++k) w[k] = x[k] + 3.264654f * x[k] * x[k];
  return normalise_weights(w, m, "wghts1");
}

// Here a smaller x weighs more: 0 gives 1.033 and 1 gives about 0.040. The added constant keeps a
// distant template from vanishing. A negative x gives NaN in the power, which normalise_weights
// reports and zeroes.
int wghts1l(std::span<const float> x, std::span<float> w, int m) {
  for (int k = 0; k < m; ++k) w[k] = std::exp(-4.983197f * std::pow(x[k], 1.799637f)) + 0.033123f;
  return normalise_weights(w, m, "wghts1l");
}

// Run before any restraint is made and again by stdevs, so that stdev, which stops the program on
// bad input, is reached with a usable entry.
int check_sd_class(int sd_class, const std::vector<model_parameter_entry> &table) {
  if (sd_class < 1 || sd_class > 7) {
    wrtmsg(235, "stdevs", {.I = {sd_class}});
    return 1;
  }
  // Class 7 is a constant deviation and needs no table entry.
  if (sd_class == 7) return 0;
  // Number of predictors stdevs fills for the class; an entry asking for more would be fitted on
  // zeros.
  const int supplied = sd_class <= 2 ? 3 : 4;
  if (sd_class > static_cast<int>(table.size())) {
    wrtmsg(399, "stdev");
    return 1;
  }
  const model_parameter_entry &e = table[static_cast<size_t>(sd_class - 1)];
  if (e.na < 1 || e.na > supplied || e.nx > static_cast<int>(e.values.size()) || polynomial_degree(e.na, e.nx) == 0) {
    wrtmsg(399, "stdev");
    return 1;
  }
  return 0;
}

// Evaluates the complete polynomial, taking the coefficients in a fixed order: constant, linear,
// squares and products with i <= j, then cubic terms with i <= j <= l. For two predictors of
// degree 2 they belong to 1, x0, x1, x0*x0, x0*x1 and x1*x1.
float stdev(std::span<const float> x, int na, std::span<const float> coef, int nx) {
  const int degree = polynomial_degree(na, nx);
  if (degree == 0 || static_cast<int>(coef.size()) < nx || static_cast<int>(x.size()) < na) {
    wrtmsg(399, "stdev");
    abnormal_stop("");
  }
  int c = 0;
  float value = coef[c++];
  for (int i = 0; i < na; ++i) value += coef[c++] * x[i];
  if (degree >= 2)
    for (int i = 0; i < na; ++i)
      for (int j = i; j < na; ++j) value += coef[c++] * x[i] * x[j];
  if (degree >= 3)
    for (int i = 0; i < na; ++i)
      for (int j = i; j < na; ++j)
        for (int l = j; l < na; ++l) value += coef[c++] * x[i] * x[j] * x[l];
  return value;
}

// Gives one deviation per work column from the template distance, accessibility, identity and
// closeness to gaps. Class 7 takes the scale's first number as it stands.
int stdevs(const distance_work &work, std::span<float> sd, int m, const distance_sd_settings &settings,
           const std::vector<model_parameter_entry> &table) {
  const int c = settings.sd_class;
  if (int status = check_sd_class(c, table); status != 0) return status;
  const auto [s0, s1] = settings.scale;
  const auto [t0, t1, t2] = settings.terms;
  for (int k = 0; k < m; ++k) {
    const size_t u = static_cast<size_t>(k);
    const float d = work[1][u], acc = work[2][u], id = work[3][u], g = work[4][u], gi = work[6][u], gj = work[7][u];
    float value = s0;
    if (c <= 6) {
      std::array<float, kPredictors> x{};
      // The order and scaling of the predictors belong to the table's coefficients, so changing
      // either invalidates them. A distance of 8 enters as 0.8 and an accessibility of 50 as 0.5.
      if (c <= 2) {
        x[0] = id;
        x[1] = 0.01f * acc;
        x[2] = 0.1f * d;
      } else {
        x[0] = 0.1f * std::min(g, 20.0f);
        x[1] = id;
        x[2] = 0.01f * acc;
        x[3] = 0.1f * d;
      }
      const model_parameter_entry &e = table[static_cast<size_t>(c - 1)];
      // A mean gap distance below 4 widens the restraint: with a polynomial value of 0.5, g = 1,
      // s1 = 1 and s0 = 0 the result is 0.5 + 0.6 * 3 = 2.3.
      value = (stdev(x, e.na, e.values, e.nx) + 0.6f * std::max(4.0f - g, 0.0f)) * s1 + s0;
      // Adds a widening for each end near a gap. Continuing with gi = 0, gj = 2, t0 = 0.05, t1 =
      // 0.1 and t2 = 3, this is 0.1 + (3 + 1) * 0.1 = 0.5, for 2.8 in total.
      if (c >= 3) value += 2.0f * t0 + (std::max(t2 - gi, 0.0f) + std::max(t2 - gj, 0.0f)) * t1;
    }
    // The polynomial may come out zero or negative, which cannot serve as a deviation.
    sd[k] = std::max(value, 0.001f);
  }
  return 0;
}

// One template gives a plain Gaussian with mean and deviation; more give a mixture with m weights,
// m means and m deviations. The append comes last, so a failed step leaves the set unchanged.
int add_distance_restraint(int group, bool local, const distance_sd_settings &settings, int a, int b, restraints &r,
                           int m, const distance_work &work, const std::vector<model_parameter_entry> &table) {
  if (m < 1) return 0;
  const size_t um = static_cast<size_t>(m);
  std::vector<float> params;
  std::vector<float> sd(um);
  if (int status = stdevs(work, sd, m, settings, table); status != 0) return status;
  int form = kGaussianForm;
  if (m == 1) {
    params = {work[1][0], sd[0]};
  } else {
    form = kMultiGaussianForm;
    std::vector<float> w(um);
    const int status = local ? wghts1l(work[5], w, m) : wghts1(work[3], w, m);
    if (status != 0) return status;
    params = w;
    // Copies m values, not the whole row, which has a column for each template.
    params.insert(params.end(), work[1].begin(), work[1].begin() + m);
    params.insert(params.end(), sd.begin(), sd.end());
  }
  const int32_t header[7] = {form, m, kDistanceFeature, group, 2, static_cast<int32_t>(params.size()), 1};
  const int32_t atoms[2] = {a, b};
  append_restraint(r, header, atoms, params);
  return 0;
}

// Sets up the shared tables once and then visits the pairs. An error ends the call at that pair,
// and restraints of earlier pairs stay.
int r_distance(const restraint_make_args &args) {
  model &mdl = args.mdl;
  alignment &aln = args.aln;
  restraints &rs = mdl.restraints;
  const energy_selection &sel2 = args.sel2, &sel3 = args.sel3;
  if (sel2.n_selected < 1 || sel3.n_selected < 1) return 0;
  const std::vector<model_parameter_entry> &table = model_parameters();
  if (int status = check_sd_class(args.sd_class, table); status != 0) return status;
  const int n = aln.nseq;
  if (n < 2) {
    wrtmsg(477, kRoutine, {.I = {n}});
    return 1;
  }
  if (aln.seq(n).nres != mdl.seq.nres) {
    report_errorf(kRoutine, SequenceMismatchError, "The model has %d residues, the last alignment entry %d",
                  mdl.seq.nres, aln.seq(n).nres);
    return 1;
  }
  adopt_model_atoms(aln, n, mdl);
  const int nt = n - 1;
  if (int status = read_templates(aln, nt, args.io, args.libs); status != 0) return status;
  if (int status = require_structures(aln, nt, kRoutine); status != 0) return status;
  if (int status = neighs_templates(aln, nt, args.neighbour_contact, 0); status != 0) return status;
  if (int status = mkapsa(aln, nt, args.accessibility_second, args.accessibility_first, args.libs); status != 0)
    return status;
  fidbin(aln, n);

  template_equivalents eq;
  // One table serves both selections, so it takes the larger width.
  eq.resize(nt, std::max(sel2.n_selected, sel3.n_selected));
  template_atom_equivalents(1, sel2, mdl, aln, args.libs, eq);
  template_atom_equivalents(2, sel3, mdl, aln, args.libs, eq);

  const distance_sd_settings settings{args.sd_class, args.sd_scale, args.sd_terms};
  distance_work work(nt);
  neighbour_similarity_cache similarity;
  similarity.values.resize(static_cast<size_t>(n));
  // Gap distance of every alignment position in every template, once.
  const int naln = std::max(aln.naln, 0);
  // Positions count from 1, hence the extra column: with naln = 100, position 5 of template 2 is
  // stored at 2 * 101 + 5 = 207.
  const size_t row = static_cast<size_t>(naln) + 1;
  std::vector<int> gaps(row * (static_cast<size_t>(nt) + 1), 0);
  auto slot = [&](int p, int k) { return static_cast<size_t>(k) * row + static_cast<size_t>(p); };
  // gap_distance walks along the alignment, so it is done once per position here and not again for
  // each atom pair.
  for (int k = 1; k <= nt; ++k)
    for (int p = 1; p <= naln; ++p) gaps[slot(p, k)] = gap_distance(p, k, n, aln);
  auto gap = [&](int p, int k) { return p >= 1 && p <= naln ? gaps[slot(p, k)] : gap_distance(p, k, n, aln); };
  std::vector<int> used(static_cast<size_t>(nt));  // template of each work column
  // Only pairs with a template distance within the cut-off can give a
  // restraint: the cell list finds them before any other test.
  const int n2 = std::min(sel2.n_selected, eq.width), n3 = std::min(sel3.n_selected, eq.width);
  near_partners partners(eq, aln, nt, n3, args.max_distance);
  for (int ia = 1; ia <= n2; ++ia) {
    const int a = sel2.inds(ia);
    if (a < 1 || a > mdl.cd.natm) continue;
    const int ra = mdl.cd.iresatm(a);
    if (ra < 1 || ra > mdl.seq.nres) continue;
    for (const int ib : partners.of(ia, eq, aln, nt)) {
      const int b = sel3.inds(ib);
      if (a == b || b < 1 || b > mdl.cd.natm) continue;
      const int rb = mdl.cd.iresatm(b);
      if (rb < 1 || rb > mdl.seq.nres) continue;
      if (!rsep_in_range_signed(rb, ra, args.signed_span, rs.residue_span_range[0], rs.residue_span_range[1])) continue;
      // The pair is looked up with the smaller atom number first, and a pair found there gets no
      // restraint.
      if (hashc_has_pair(std::min(a, b), std::max(a, b), mdl.hash_contacts)) continue;
      int m = 0;
      for (int k = 1; k <= nt; ++k) {
        const int ea = eq(k, 1, ia), eb = eq(k, 2, ib);
        if (ea <= 0 || eb <= 0) continue;
        // Templates lacking either atom are skipped, so columns are packed: if templates 1 and 3
        // have both atoms, columns 0 and 1 map to 1 and 3.
        used[static_cast<size_t>(m)] = k;
        work[1][static_cast<size_t>(m++)] = template_distance(aln.struc(k).cd, ea, eb);
      }
      // One template within the limit is enough, and the farther ones stay in the mixture:
      // distances 8 and 14 with a limit of 10 give two components.
      if (!any_value_within(work[1], m, args.max_distance)) continue;
      const int pa = aln.invaln(ra, n), pb = aln.invaln(rb, n);
      for (size_t u = 0; u < static_cast<size_t>(m); ++u) {
        const int k = used[u];
        const structure &s = aln.struc(k);
        // Both residues exist, because a template gets an equivalent atom only where it has a
        // residue at that position.
        const int ta = aln.ialn(pa, k), tb = aln.ialn(pb, k);
        work[2][u] = 0.5f * (s.acc(ta) + s.acc(tb));
        work[3][u] = aln.fractglsim(k, n);
        work[6][u] = static_cast<float>(gap(pa, k));
        work[7][u] = static_cast<float>(gap(pb, k));
        work[4][u] = 0.5f * (work[6][u] + work[7][u]);
        if (!args.local) continue;  // the similarities weigh only local mixtures
        int status = 0;
        work[5][u] = distance_local_similarity(aln, ta, tb, k, args.libs, args.ed, status, &similarity);
        if (status != 0) return status;
      }
      if (int status = add_distance_restraint(args.distance_group, args.local, settings, a, b, rs, m, work, table);
          status != 0)
        return status;
      // Remembered before the pair is excluded, so that a failure below can undo the exclusion as
      // well.
      const int nexcl = rs.nexcl;
      // The exclusion stays even if compression then drops the restraint, as that is not a
      // failure.
      if (any_value_within(work[1], m, args.exclusion_distance)) add_excluded_pair(rs, a, b);
      bool kept = true;
      if (int status = finish_restraint(args, rs, kept); status != 0) {
        // When the restraint has already been dropped, the last one belongs to an earlier pair and
        // must stay.
        if (kept) remove_last_restraint(rs);
        rs.nexcl = nexcl;
        return status;
      }
    }
  }
  return 0;
}

}  // namespace kvl
