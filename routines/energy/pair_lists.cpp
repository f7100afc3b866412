#include "energy/pair_lists.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "energy/group_kernels.h"
#include "objects/model.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/rigid_bodies.h"

namespace kvl {

namespace {

constexpr double kGridLimit = 2147483648.0;

// Residue index clipped into 1..nres.
int clip_residue(int64_t r, int nres) { return static_cast<int>(std::clamp<int64_t>(r, 1, std::max(nres, 1))); }

// The atoms by cell of a grid whose edge is a little longer than the
// contact shell: two atoms within the shell lie in one cell or in two
// adjacent ones, whatever the rounding of their cell numbers.
class ShellCells {
 public:
  // False (no grid) for a shell that is not positive, a coordinate that is
  // not finite or a grid of many more cells than atoms.
  bool make(const PairSearch &s) {
    if (!(s.shell > 0.0f) || s.natm < 1) return false;
    const float *coord[3] = {s.x, s.y, s.z};
    const size_t natm = static_cast<size_t>(s.natm);
    edge_ = 1.001 * static_cast<double>(s.shell);
    double cells = 1.0;
    for (int d = 0; d < 3; ++d) {
      double lo = coord[d][0], hi = coord[d][0];
      for (size_t a = 0; a < natm; ++a) {
        const double v = coord[d][a];
        if (!std::isfinite(v)) return false;
        lo = std::min(lo, v), hi = std::max(hi, v);
      }
      lower_[d] = lo;
      n_[d] = static_cast<int64_t>(std::floor((hi - lo) / edge_)) + 1;
      cells *= static_cast<double>(n_[d]);
    }
    if (cells > 4.0 * static_cast<double>(natm) + 4096.0) return false;
    const size_t ncells = static_cast<size_t>(n_[0] * n_[1] * n_[2]);
    cell_.resize(natm);
    start_.assign(ncells + 1, 0);
    for (size_t a = 0; a < natm; ++a) {
      int64_t ix[3];
      for (int d = 0; d < 3; ++d) ix[d] = index(d, coord[d][a]);
      cell_[a] = static_cast<int32_t>(ix[0] + n_[0] * (ix[1] + n_[1] * ix[2]));
      ++start_[static_cast<size_t>(cell_[a]) + 1];
    }
    for (size_t k = 0; k < ncells; ++k) start_[k + 1] += start_[k];
    atoms_.resize(natm);
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t a = 0; a < natm; ++a)
      atoms_[static_cast<size_t>(fill[static_cast<size_t>(cell_[a])]++)] = static_cast<int32_t>(a);
    return true;
  }
  // Calls take(begin, end) for the atoms (0-based) of the cells around atom
  // a (0-based) and of its own, a few runs of them in no particular order.
  template <class Take>
  void around(size_t a, Take &&take) const {
    const int64_t k = cell_[a];
    const int64_t c[3] = {k % n_[0], (k / n_[0]) % n_[1], k / (n_[0] * n_[1])};
    const int64_t x0 = std::max<int64_t>(c[0] - 1, 0), x1 = std::min(c[0] + 1, n_[0] - 1);
    for (int64_t z = std::max<int64_t>(c[2] - 1, 0); z <= std::min(c[2] + 1, n_[2] - 1); ++z)
      for (int64_t y = std::max<int64_t>(c[1] - 1, 0); y <= std::min(c[1] + 1, n_[1] - 1); ++y) {
        // Cells along x are consecutive.
        const size_t first = static_cast<size_t>(x0 + n_[0] * (y + n_[1] * z)),
                     last = first + static_cast<size_t>(x1 - x0);
        take(atoms_.data() + start_[first], atoms_.data() + start_[last + 1]);
      }
  }
  // The number of those atoms.
  size_t count_around(size_t a) const {
    size_t n = 0;
    around(a, [&](const int32_t *b, const int32_t *e) { n += static_cast<size_t>(e - b); });
    return n;
  }
  // The atoms j among them (0-based) with wanted(j) within the shell of
  // atom a (the squared distance as within_shell takes it), ascending.
  template <class Wanted>
  void near(size_t a, Wanted &&wanted, const PairSearch &s, float shell2, std::vector<int32_t> &out) const {
    out.clear();
    const float x = s.x[a], y = s.y[a], z = s.z[a];
    around(a, [&](const int32_t *b, const int32_t *e) {
      for (; b != e; ++b) {
        const size_t j = static_cast<size_t>(*b);
        if (!wanted(j)) continue;
        const float dx = x - s.x[j], dy = y - s.y[j], dz = z - s.z[j];
        if (dx * dx + dy * dy + dz * dz < shell2) out.push_back(*b);
      }
    });
    std::sort(out.begin(), out.end());
  }

 private:
  int64_t index(int d, float v) const {
    const int64_t i = static_cast<int64_t>(std::floor((static_cast<double>(v) - lower_[d]) / edge_));
    return std::clamp<int64_t>(i, 0, n_[d] - 1);
  }
  double lower_[3] = {0, 0, 0}, edge_ = 1.0;
  int64_t n_[3] = {1, 1, 1};
  std::vector<int32_t> cell_, start_, atoms_;
};

}  // namespace

bool PairSearch::accepts(int a, int b) const {
  const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
  const float dx = x[i] - x[j];
  if (!(std::fabs(dx) < shell)) return false;
  const float dy = y[i] - y[j];
  if (!(std::fabs(dy) < shell)) return false;
  const float dz = z[i] - z[j];
  if (!(std::fabs(dz) < shell)) return false;
  if (!(dx * dx + dy * dy + dz * dz < shell * shell)) return false;
  return accepts_near(a, b);
}

void ExcludedPairIndex::direct(const pair_atom_data &atoms, const hash_contacts &h) {
  atoms_ = atoms;
  hash_ = &h;
  direct_ = true;
  first_.clear();
  partners_.clear();
  shape_.clear();
  source_.clear();
}

namespace {

// The three arrays of a contact hash, whole.
std::span<const int32_t> hash_array(const hash_contacts &h, int k) {
  const auto whole = [](const auto &a) { return std::span<const int32_t>(a.data(), static_cast<size_t>(a.count())); };
  return k == 0 ? whole(h.nentries) : k == 1 ? whole(h.ientry) : whole(h.jentry);
}

}  // namespace

bool ExcludedPairIndex::made_from(const std::vector<int64_t> &shape, const hash_contacts &h) const {
  if (shape != shape_) return false;
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    const std::span<const int32_t> a = hash_array(h, k);
    if (source_.size() - at < a.size() || !std::equal(a.begin(), a.end(), source_.begin() + static_cast<ptrdiff_t>(at)))
      return false;
    at += a.size();
  }
  return at == source_.size();
}

void ExcludedPairIndex::build(const pair_atom_data &atoms, const hash_contacts &h, int natm) {
  // Only a hash whose buckets and slots all lie inside its arrays is read
  // here; any other is asked pair by pair.
  const bool readable = natm > 0 && h.nbuckets > 0 && h.nentries.allocated() && h.ientry.allocated() &&
                        h.jentry.allocated() && h.nentries.lbound() == 1 && h.ientry.lbound(1) == 1 &&
                        h.ientry.lbound(2) == 1 && h.jentry.lbound(1) == 1 && h.jentry.lbound(2) == 1 &&
                        h.nbuckets <= h.nentries.ubound() && h.ientry.ubound(2) >= h.nbuckets &&
                        h.jentry.ubound(2) >= h.nbuckets;
  if (!readable) {
    direct(atoms, h);
    return;
  }
  const std::vector<int64_t> shape = {natm,
                                      h.nbuckets,
                                      h.nentries.ubound(),
                                      h.ientry.ubound(1),
                                      h.ientry.ubound(2),
                                      h.jentry.ubound(1),
                                      h.jentry.ubound(2)};
  atoms_ = atoms;
  hash_ = &h;
  direct_ = false;
  if (made_from(shape, h)) return;
  first_.clear();
  partners_.clear();
  shape_.clear();
  source_.clear();
  const int nb = h.nbuckets;
  const int64_t per_shift = nb / 8;
  const int slots = static_cast<int>(std::min(h.ientry.ubound(1), h.jentry.ubound(1)));
  // A lookup of (i, j) reads the used slots of one bucket only: a stored
  // pair counts where that bucket holds it.
  auto found_by_lookup = [&](int i, int j, int b) {
    const int64_t v = j + static_cast<int64_t>((j - i) % 8) * per_shift;
    return (v < nb ? v : v % nb) + 1 == b;
  };
  first_.assign(static_cast<size_t>(natm) + 1, 0);
  auto each_entry = [&](auto &&take) {
    for (int b = 1; b <= nb; ++b) {
      const int used = std::clamp<int>(h.nentries(b), 0, slots);
      for (int k = 1; k <= used; ++k) {
        const int i = h.ientry(k, b), j = h.jentry(k, b);
        if (i >= 1 && j >= i && j <= natm && found_by_lookup(i, j, b)) take(i, j);
      }
    }
  };
  each_entry([&](int i, int) { ++first_[static_cast<size_t>(i)]; });
  for (size_t a = 1; a < first_.size(); ++a) first_[a] += first_[a - 1];
  partners_.resize(static_cast<size_t>(first_.back()));
  std::vector<int32_t> fill(first_.begin(), first_.end() - 1);
  each_entry([&](int i, int j) { partners_[static_cast<size_t>(fill[static_cast<size_t>(i - 1)]++)] = j; });
  for (size_t a = 0; a + 1 < first_.size(); ++a)
    std::sort(partners_.begin() + first_[a], partners_.begin() + first_[a + 1]);
  shape_ = shape;
  for (int k = 0; k < 3; ++k) {
    const std::span<const int32_t> a = hash_array(h, k);
    source_.insert(source_.end(), a.begin(), a.end());
  }
}

bool ExcludedPairIndex::stored(int i, int j) const {
  if (static_cast<size_t>(i) >= first_.size()) return false;
  const int32_t *p = partners_.data() + first_[static_cast<size_t>(i - 1)],
                *end = partners_.data() + first_[static_cast<size_t>(i)];
  for (; p != end && *p < j; ++p) {}
  return p != end && *p == j;
}

// Not stored, a pair is excluded only as two "UNDF" atoms of one residue,
// which needs atom i to be one.
bool ExcludedPairIndex::undefined_first(int i) const {
  const size_t a = static_cast<size_t>(i - 1);
  return atoms_.undefined_type > 0 && a < atoms_.types.size() && atoms_.types[a] == atoms_.undefined_type;
}

bool ExcludedPairIndex::excluded(int i, int j) const {
  if (direct_ || !hash_) return hash_ && is_excluded_pair(i, j, atoms_, *hash_);
  if (i < 1 || j < i) return false;
  if (stored(i, j)) return true;
  return undefined_first(i) && is_excluded_pair(i, j, atoms_, *hash_);
}

ExcludedPairIndex::Run::Run(const ExcludedPairIndex &index, int i) : index_(index), i_(i) {
  lists_ = !index.direct_ && index.hash_ && i >= 1;
  if (!lists_) return;
  undefined_ = index.undefined_first(i);
  if (static_cast<size_t>(i) >= index.first_.size()) return;
  next_ = index.partners_.data() + index.first_[static_cast<size_t>(i - 1)];
  end_ = index.partners_.data() + index.first_[static_cast<size_t>(i)];
}

bool ExcludedPairIndex::Run::excluded(int j) {
  if (!lists_ || j < i_) return index_.excluded(i_, j);
  while (next_ != end_ && *next_ < j) ++next_;
  if (next_ != end_ && *next_ == j) return true;
  return undefined_ && is_excluded_pair(i_, j, index_.atoms_, *index_.hash_);
}

PairSink::PairSink(restraints &r, std::span<int32_t> natngh, int natm) : r_(r), natngh_(natngh), natm_(natm) {
  r_.napairs = 0;
}

void PairSink::grow() {
  r_.maxapairs = std::max({r_.napairs + 1, 3 * natm_, 2 * r_.maxapairs});
  amaxrestraints(r_);
}

void PairSink::add(int a, int b) {
  const int k = r_.napairs + 1;
  if (k > r_.maxapairs || !r_.iapairs.allocated() || k > r_.iapairs.ubound(2)) grow();
  r_.iapairs(1, k) = a;
  r_.iapairs(2, k) = b;
  r_.napairs = k;
  if (static_cast<size_t>(a) <= natngh_.size()) natngh_[static_cast<size_t>(a - 1)] += 1;
  if (static_cast<size_t>(b) <= natngh_.size()) natngh_[static_cast<size_t>(b - 1)] += 1;
}

void pairs_all_loop(const PairSearch &s, PairSink &out) {
  out.zero_all_counts();
  if (s.natm < 2 || s.nres < 1) return;
  // No pair lies within a shell that is not positive. Otherwise a pair
  // within it passes every axis test of `accepts` as well: the distances
  // are tested over runs of atoms first, the other tests meet only the
  // pairs inside.
  if (!(s.shell > 0.0f)) return;
  const float shell2 = s.shell * s.shell;
  // Where the cells around an atom hold far fewer atoms than its run, those
  // of them in the run and within the shell, ascending, meet the same tests.
  ShellCells cells;
  const bool grid = cells.make(s);
  std::vector<int32_t> near, found;
  for (int i = 1; i < s.natm; ++i) {
    const int r = s.iresatm[i];
    const int first = std::max(i + 1, s.first_atom(clip_residue(int64_t(r) + s.span_low, s.nres)));
    const int last = s.last_atom(clip_residue(int64_t(r) + s.span_high, s.nres));
    if (last < first) continue;
    const size_t n = static_cast<size_t>(last - first + 1), f = static_cast<size_t>(first - 1),
                 c = static_cast<size_t>(i - 1);
    ExcludedPairIndex::Run run(s.excluded, i);
    auto test = [&](int j) {
      if (s.accepts_near_by(i, j, [&run](int, int b) { return run.excluded(b); })) out.add(i, j);
    };
    if (grid && 4 * cells.count_around(c) < n) {
      cells.near(
          c, [f, n](size_t k) { return k >= f && k - f < n; }, s, shell2, found);
      for (int32_t k : found) test(static_cast<int>(k) + 1);
      continue;
    }
    if (near.size() < n) near.resize(n);
    const size_t m = within_shell(s.x[c], s.y[c], s.z[c], s.x + f, s.y + f, s.z + f, n, shell2, near.data());
    for (size_t k = 0; k < m; ++k) test(first + near[k]);
  }
}

void pairs_one_atom(const PairSearch &s, std::span<const int> selected, PairSink &out) {
  out.zero_all_counts();
  const auto it = std::find_if(selected.begin(), selected.end(), [&](int a) { return a >= 1 && a <= s.natm; });
  if (it == selected.end() || s.nres < 1) return;
  const int q = *it, r = s.iresatm[q];
  const int lo_first = s.first_atom(clip_residue(int64_t(r) - s.span_high, s.nres));
  const int lo_last = std::min(q - 1, s.last_atom(clip_residue(int64_t(r) - s.span_low, s.nres)));
  for (int j = lo_first; j <= lo_last; ++j)
    if (s.accepts(j, q)) out.add(j, q);
  const int hi_first = std::max(q + 1, s.first_atom(clip_residue(int64_t(r) + s.span_low, s.nres)));
  const int hi_last = s.last_atom(clip_residue(int64_t(r) + s.span_high, s.nres));
  for (int j = hi_first; j <= hi_last; ++j)
    if (s.accepts(q, j)) out.add(q, j);
}

void pairs_sel_sel(const PairSearch &s, std::span<const int> selected, PairSink &out) {
  std::vector<int> real;
  for (int a : selected)
    if (a >= 1 && a <= s.natm) real.push_back(a);
  for (int a : real) out.zero_counts(a);
  for (size_t i = 0; i < real.size(); ++i)
    for (size_t j = i + 1; j < real.size(); ++j)
      if (s.accepts(real[i], real[j])) out.add(real[i], real[j]);
}

void pairs_sel_all(const PairSearch &s, std::span<const int> selected, std::span<const logical> picked, PairSink &out) {
  auto is_picked = [&](int g) { return static_cast<size_t>(g) <= picked.size() && bool(picked[size_t(g - 1)]); };
  for (int a : selected)
    if (a >= 1 && a <= s.natm) out.zero_counts(a);
  // As in pairs_all_loop, the distance is tested over all atoms at once
  // and only pairs within the shell meet the other tests, in the same order.
  if (!(s.shell > 0.0f) || s.natm < 1) return;
  const float shell2 = s.shell * s.shell;
  // Where the cells around a selected atom hold far fewer atoms than the
  // model, those of them within the shell, ascending, meet the same tests.
  ShellCells cells;
  const bool grid = selected.size() > 1 && cells.make(s);
  std::vector<int32_t> near(static_cast<size_t>(s.natm)), found;
  for (int a : selected) {
    if (a < 1 || a > s.natm) continue;
    const size_t c = static_cast<size_t>(a - 1);
    if (grid && 4 * cells.count_around(c) < near.size()) {
      // the partners the loop below skips are not searched
      cells.near(
          c, [&](size_t k) { return k > c || (k < c && !is_picked(static_cast<int>(k) + 1)); }, s, shell2, found);
      for (int32_t k : found)
        if (s.accepts_near(a, k + 1)) out.add(a, k + 1);
      continue;
    }
    const size_t m = within_shell(s.x[c], s.y[c], s.z[c], s.x, s.y, s.z, near.size(), shell2, near.data());
    for (size_t k = 0; k < m; ++k) {
      const int g = near[k] + 1;
      if (g == a || (g < a && is_picked(g))) continue;
      if (s.accepts_near(a, g)) out.add(a, g);
    }
  }
}

CellGrid cell_grid(const PairSearch &s) {
  CellGrid g;
  const float c = s.shell;
  if (s.natm < 1 || !(c > 0.0f)) return g;
  const float *coord[3] = {s.x, s.y, s.z};
  for (int d = 0; d < 3; ++d) {
    const auto [mn, mx] = std::minmax_element(coord[d], coord[d] + s.natm);
    const double lower = double(*mn) - 0.1 * c, upper = double(*mx) + 0.1 * c;
    const double extent = upper - lower;
    if (!(extent <= kGridLimit)) return CellGrid{};
    g.lower[d] = static_cast<float>(lower);
    g.n[d] = static_cast<int64_t>(std::round(extent / c)) + 1;
  }
  const double nxy = double(g.n[0]) * double(g.n[1]);
  const double total = nxy * double(g.n[2]);
  g.ncells = nxy > kGridLimit || total > kGridLimit ? 0 : g.n[0] * g.n[1] * g.n[2];
  return g;
}

int getcells(const PairSearch &s, const CellGrid &g, std::vector<int64_t> &cell) {
  cell.resize(static_cast<size_t>(s.natm));
  const double c = s.shell;
  const float *coord[3] = {s.x, s.y, s.z};
  for (int a = 1; a <= s.natm; ++a) {
    const size_t i = static_cast<size_t>(a - 1);
    int64_t ix[3] = {0, 0, 0};
    bool inside = true;
    for (int d = 0; d < 3; ++d) {
      const double v = (double(coord[d][i]) - double(g.lower[d])) / c;
      inside = inside && v >= 0.0 && v < double(g.n[d]);  // false for NaN too
      if (inside) ix[d] = static_cast<int64_t>(v);
    }
    const int64_t k = 1 + ix[0] + g.n[0] * ix[1] + g.n[0] * g.n[1] * ix[2];
    if (!inside || k > g.ncells) {
      wrtmsg(247, "getcells", {.I = {a, static_cast<int>(std::min<int64_t>(k, std::numeric_limits<int>::max()))}});
      return 1;
    }
    cell[i] = k;
  }
  return 0;
}

int &cell_fallback_count() {
  static int count = 0;
  return count;
}

int pair2(const PairSearch &s, int64_t max_cells, PairSink &out, bool &fallback) {
  out.zero_all_counts();
  fallback = false;
  if (!(s.shell > 0.0f)) return 0;  // no pair can lie within the shell
  const CellGrid g = cell_grid(s);
  // Atoms sorted by cell, and per cell the first and last sorted position
  // (an empty cell has first 2 and last 1).
  std::vector<int32_t> icat1, icat2;
  bool stored = g.ncells > 0 && g.ncells <= max_cells;
  if (stored) {
    try {
      icat1.assign(static_cast<size_t>(g.ncells), 2);
      icat2.assign(static_cast<size_t>(g.ncells), 1);
    } catch (const std::bad_alloc &) {
      stored = false;
    }
  }
  if (!stored) {
    fallback = true;
    int &count = cell_fallback_count();
    if (count < std::numeric_limits<int>::max()) ++count;
    if (count <= kCellFallbackReports) wrtmsg(701, "pair2", {.I = {count, kCellFallbackReports}});
    return 0;
  }
  std::vector<int64_t> cell;
  if (getcells(s, g, cell) != 0) return 1;

  // Counting sort by cell number (positions are 1-based).
  std::vector<int32_t> sorted(static_cast<size_t>(s.natm));
  for (int64_t k : cell) icat2[static_cast<size_t>(k - 1)] += 1;  // counts + 1 for now
  int32_t next = 1;
  for (int64_t k = 0; k < g.ncells; ++k) {
    const int32_t n = icat2[static_cast<size_t>(k)] - 1;
    if (n > 0) {
      icat1[static_cast<size_t>(k)] = next;
      icat2[static_cast<size_t>(k)] = next - 1;  // advanced as atoms are placed
      next += n;
    } else {
      icat2[static_cast<size_t>(k)] = 1;
    }
  }
  for (int a = 1; a <= s.natm; ++a) {
    const size_t k = static_cast<size_t>(cell[static_cast<size_t>(a - 1)] - 1);
    sorted[static_cast<size_t>(++icat2[k] - 1)] = a;
  }

  // Each cell with itself and its 13 forward neighbours, so that every
  // pair of atoms in adjacent cells is met once.
  static constexpr int kForward[13][3] = {{1, 0, 0},  {-1, 1, 0}, {0, 1, 0},  {1, 1, 0}, {-1, -1, 1},
                                          {0, -1, 1}, {1, -1, 1}, {-1, 0, 1}, {0, 0, 1}, {1, 0, 1},
                                          {-1, 1, 1}, {0, 1, 1},  {1, 1, 1}};
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  // Coordinates in sorted order: the distance test of a candidate pair
  // reads neighbouring memory, and only pairs within the shell (which pass
  // every axis test of `accepts` as well) meet the other tests.
  std::vector<float> sx(sorted.size()), sy(sorted.size()), sz(sorted.size());
  for (size_t p = 0; p < sorted.size(); ++p) {
    const size_t i = static_cast<size_t>(sorted[p] - 1);
    sx[p] = s.x[i], sy[p] = s.y[i], sz[p] = s.z[i];
  }
  const float shell2 = s.shell * s.shell;
  // Atom p against the run q0..q1 of sorted positions, in that order: the
  // distances of all of them first (without branches), then the pairs
  // within the shell. The squared distance does not depend on which atom
  // comes first: it is the one `accepts` takes.
  std::vector<int32_t> inside(sorted.size());
  auto test_run = [&](int32_t p, int32_t q0, int32_t q1) {
    const size_t u = static_cast<size_t>(p - 1), v0 = static_cast<size_t>(q0 - 1);
    const size_t m = within_shell(sx[u], sy[u], sz[u], sx.data() + v0, sy.data() + v0, sz.data() + v0,
                                  static_cast<size_t>(q1 - q0 + 1), shell2, inside.data());
    for (size_t k = 0; k < m; ++k) {
      const size_t v = v0 + static_cast<size_t>(inside[k]);
      const int a = std::min(sorted[u], sorted[v]), b = std::max(sorted[u], sorted[v]);
      if (s.accepts_near(a, b)) out.add(a, b);
    }
  };
  for (int64_t iz = 0; iz < nz; ++iz)
    for (int64_t iy = 0; iy < ny; ++iy)
      for (int64_t ix = 0; ix < nx; ++ix) {
        const size_t k = static_cast<size_t>(ix + nx * iy + nx * ny * iz);
        if (icat1[k] > icat2[k]) continue;
        for (int32_t p = icat1[k]; p < icat2[k]; ++p) test_run(p, p + 1, icat2[k]);
        for (const auto &d : kForward) {
          const int64_t jx = ix + d[0], jy = iy + d[1], jz = iz + d[2];
          if (jx < 0 || jy < 0 || jx >= nx || jy >= ny || jz >= nz) continue;
          const size_t m = static_cast<size_t>(jx + nx * jy + nx * ny * jz);
          if (icat1[m] > icat2[m]) continue;
          for (int32_t p = icat1[k]; p <= icat2[k]; ++p) test_run(p, icat1[m], icat2[m]);
        }
      }
  return 0;
}

int pair_search_setup(const EvalInputs &in, PairSearch &s) {
  const model &m = *in.mdl;
  const restraints &r = m.restraints;
  const energy_data &ed = *in.ed;
  s.natm = std::max(m.cd.natm, 0);
  s.nres = std::max(m.seq.nres, 0);
  if (in.xyz.size() < static_cast<size_t>(s.natm) || (s.natm > 0 && m.cd.iresatm.ubound() < s.natm) ||
      (s.nres > 0 && m.cd.iatmr1.ubound() < s.nres)) {
    report_error("pairs", IndexError, "Coordinate or residue arrays are smaller than the model");
    return 1;
  }
  for (int a = 1; a <= s.natm; ++a) {
    const int res = m.cd.iresatm(a);
    if (res < 1 || res > s.nres) {
      report_errorf("pairs", IndexError, "Atom %d lies in residue %d outside 1..%d", a, res, s.nres);
      return 1;
    }
  }
  s.x = in.xyz.x.data(), s.y = in.xyz.y.data(), s.z = in.xyz.z.data();
  s.iresatm = s.natm > 0 ? m.cd.iresatm.data() - 1 : nullptr;
  s.iatmr1 = s.nres > 0 ? m.cd.iatmr1.data() - 1 : nullptr;
  int nbodies = 0;
  if (rigid_body_classify_atoms(m.rigid_bodies, s.natm, s.body, nbodies) != 0) return 1;
  s.atoms = model_pair_atoms(m);
  s.hash = &m.hash_contacts;
  s.excluded.direct(s.atoms, *s.hash);
  s.rsep = ed.covalent_cys ? rsep_in_range_links : rsep_in_range;
  s.span_low = r.residue_span_range[0];
  s.span_high = r.residue_span_range[1];
  if (m.nss > 0 && m.iss.allocated() && m.iss.ubound(2) >= m.nss)
    s.links = std::span<const int32_t>(m.iss.data(), static_cast<size_t>(2 * m.nss));
  s.shell = ed.contact_shell;
  return 0;
}

int pairs(const EvalInputs &in) {
  model &m = *in.mdl;
  restraints &r = m.restraints;
  r.napairs = 0;
  PairSearch s;
  if (pair_search_setup(in, s) != 0) return 1;
  const size_t ncount =
      m.natngh.allocated() ? static_cast<size_t>(std::clamp<int64_t>(m.natngh.extent(), 0, s.natm)) : 0;
  PairSink out(r, std::span<int32_t>(m.natngh.data(), ncount), s.natm);

  const std::span<const int> selected = in.sel ? selected_atoms(*in.sel) : std::span<const int>{};
  std::span<const logical> picked;
  if (in.sel && in.sel->picatm.allocated())
    picked = std::span<const logical>(in.sel->picatm.data(),
                                      static_cast<size_t>(std::min<int64_t>(in.sel->picatm.extent(), s.natm)));

  // The partner lists pay off where many pairs are tested: all atoms, or a
  // large part of them against all.
  const bool many = in.pair_method == PAIRS_ALL_LOOP || in.pair_method == PAIRS_ALL_CELLS ||
                    (in.pair_method == PAIRS_SEL_ALL && 8 * selected.size() >= static_cast<size_t>(s.natm));
  // The lists of the last search are taken over and made again only when
  // the hash is not the one they were made from.
  static ExcludedPairIndex kept;
  if (many) {
    s.excluded = std::move(kept);
    s.excluded.build(s.atoms, *s.hash, s.natm);
  }

  int status = 0;
  switch (in.pair_method) {
    case PAIRS_ALL_LOOP: pairs_all_loop(s, out); break;
    case PAIRS_ALL_CELLS: {
      bool fallback = false;
      status = pair2(s, in.ed->max_cells, out, fallback);
      if (status == 0 && fallback) pairs_all_loop(s, out);
      break;
    }
    case PAIRS_ONE_ATOM: pairs_one_atom(s, selected, out); break;
    case PAIRS_SEL_SEL: pairs_sel_sel(s, selected, out); break;
    case PAIRS_SEL_ALL: pairs_sel_all(s, selected, picked, out); break;
    default: break;
  }
  if (many) kept = std::move(s.excluded);
  return status;
}

}  // namespace kvl
