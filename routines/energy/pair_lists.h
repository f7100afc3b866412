// The non-bonded pair list: the pairs of real atoms closer than the contact
// shell that are not excluded, not in one rigid body and within the residue
// span range, built by one of six methods into the restraint set (iapairs,
// napairs), with each atom's neighbour count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "energy/objective_function.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/shared_routines.h"

namespace kvl {

// pair_method codes.
enum pair_method_code : int {
  PAIRS_ALL_LOOP = 1,
  PAIRS_ALL_CELLS = 2,
  PAIRS_ONE_ATOM = 3,
  PAIRS_SEL_SEL = 4,
  PAIRS_SEL_ALL = 5,
  PAIRS_NONE = 6,
};

// Messages of the cell method's fall-back are written at most this often
// per process.
inline constexpr int kCellFallbackReports = 10;

// The stored pairs of a contact hash as sorted partner lists per atom, so
// that the pair test reads a few neighbouring words instead of hashing;
// `excluded` answers as is_excluded_pair does. A hash that cannot be read
// this way is asked directly.
class ExcludedPairIndex {
 public:
  // Asks the hash pair by pair (for searches with few pairs to test).
  void direct(const pair_atom_data &atoms, const hash_contacts &h);
  // The partner lists of h; those the index holds are kept when they were
  // made from a hash of the same shape and contents (compared word for
  // word) and as many atoms.
  void build(const pair_atom_data &atoms, const hash_contacts &h, int natm);
  bool excluded(int i, int j) const;  // 1 <= i <= j

  // `excluded` of the pairs (i, j) of one atom i >= 1 asked with j >= i
  // ascending: the partner list of i is read once over the run.
  class Run {
   public:
    Run(const ExcludedPairIndex &index, int i);
    bool excluded(int j);

   private:
    const ExcludedPairIndex &index_;
    int i_;
    bool lists_ = false, undefined_ = false;
    const int32_t *next_ = nullptr, *end_ = nullptr;
  };

 private:
  bool stored(int i, int j) const;
  bool undefined_first(int i) const;
  bool made_from(const std::vector<int64_t> &shape, const hash_contacts &h) const;
  pair_atom_data atoms_;
  const hash_contacts *hash_ = nullptr;
  bool direct_ = true;
  std::vector<int32_t> first_;  // partners of atom i at first_[i - 1] .. first_[i] - 1
  std::vector<int32_t> partners_;
  // Per atom i, bit d (1..63): (i, i + d) is in the lists; bit 0: so is a
  // partner beyond i + 63.
  static constexpr uint64_t kFarPartners = 1;
  std::vector<uint64_t> near_;
  std::vector<int64_t> shape_;   // what the lists were made from: atoms, buckets, array bounds
  std::vector<int32_t> source_;  // and the hash arrays' contents (empty shape_: no lists)
};

inline bool ExcludedPairIndex::stored(int i, int j) const {
  if (static_cast<size_t>(i) >= first_.size()) return false;
  const int64_t d = int64_t{j} - i;
  const uint64_t near = near_[static_cast<size_t>(i - 1)];
  if (d >= 1 && d <= 63) return (near >> d) & 1;
  if (d > 63 && !(near & kFarPartners)) return false;
  const int32_t *p = partners_.data() + first_[static_cast<size_t>(i - 1)],
                *end = partners_.data() + first_[static_cast<size_t>(i)];
  for (; p != end && *p < j; ++p) {}
  return p != end && *p == j;
}

// Not stored, a pair is excluded only as two "UNDF" atoms of one residue,
// which needs atom i to be one.
inline bool ExcludedPairIndex::undefined_first(int i) const {
  const size_t a = static_cast<size_t>(i - 1);
  return atoms_.undefined_type > 0 && a < atoms_.types.size() && atoms_.types[a] == atoms_.undefined_type;
}

inline bool ExcludedPairIndex::excluded(int i, int j) const {
  if (direct_ || !hash_) return hash_ && is_excluded_pair(i, j, atoms_, *hash_);
  if (i < 1 || j < i) return false;
  if (stored(i, j)) return true;
  return undefined_first(i) && is_excluded_pair(i, j, atoms_, *hash_);
}

inline ExcludedPairIndex::Run::Run(const ExcludedPairIndex &index, int i) : index_(index), i_(i) {
  lists_ = !index.direct_ && index.hash_ && i >= 1;
  if (!lists_) return;
  undefined_ = index.undefined_first(i);
  if (static_cast<size_t>(i) >= index.first_.size()) return;
  next_ = index.partners_.data() + index.first_[static_cast<size_t>(i - 1)];
  end_ = index.partners_.data() + index.first_[static_cast<size_t>(i)];
}

inline bool ExcludedPairIndex::Run::excluded(int j) {
  if (!lists_ || j < i_) return index_.excluded(i_, j);
  while (next_ != end_ && *next_ < j) ++next_;
  if (next_ != end_ && *next_ == j) return true;
  return undefined_ && is_excluded_pair(i_, j, index_.atoms_, *index_.hash_);
}

// What every builder reads: the real atoms' coordinates, residues and
// rigid-body numbers, the model's residue first atoms, the excluded pairs,
// the residue-separation predicate with the span range and linked residue
// pairs, and the contact shell.
struct PairSearch {
  const float *x = nullptr, *y = nullptr, *z = nullptr;  // atom a at a - 1
  int natm = 0;
  int nres = 0;
  const int32_t *iresatm = nullptr;  // 1-based views
  const int32_t *iatmr1 = nullptr;
  std::vector<int> body;  // rigid body of atom a at a - 1, 0 for none
  pair_atom_data atoms;
  const hash_contacts *hash = nullptr;
  ExcludedPairIndex excluded;  // of atoms and hash (asked directly until built)
  rsep_test rsep = rsep_in_range;
  int span_low = 0, span_high = 0;
  std::span<const int32_t> links;
  float shell = 0.0f;

  // The pair test of atoms a and b (any order).
  bool accepts(int a, int b) const;
  // Its tests after the distance (for a pair known to lie within the shell).
  bool accepts_near(int a, int b) const {
    return accepts_near_by(a, b, [this](int i, int j) { return excluded.excluded(i, j); });
  }
  // The same with excluded(min, max) asked of the given test.
  template <class Excluded>
  [[gnu::always_inline]] bool accepts_near_by(int a, int b, Excluded &&is_excluded) const {
    const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
    if (body[i] != 0 && body[i] == body[j]) return false;
    if (rsep == rsep_in_range) {  // its test, without the call
      const int sep = std::abs(iresatm[a] - iresatm[b]);
      if (sep < span_low || sep > span_high) return false;
    } else if (!rsep(iresatm[a], iresatm[b], span_low, span_high, links)) {
      return false;
    }
    return !is_excluded(std::min(a, b), std::max(a, b));
  }
  int first_atom(int r) const { return iatmr1[r]; }
  int last_atom(int r) const { return r < nres ? iatmr1[r + 1] - 1 : natm; }
};

// Appends pairs to the restraint set's list (growing it by the set's rule)
// and counts neighbours.
class PairSink {
 public:
  PairSink(restraints &r, std::span<int32_t> natngh, int natm);
  void add(int a, int b) {
    const int k = r_.napairs + 1;
    if (k > room_) return add_slow(a, b);
    const ptrdiff_t at = stride_ * (k - 1);
    first_[at] = a;
    second_[at] = b;
    r_.napairs = k;
    count(a, b);
  }
  void zero_counts(int a) {
    if (a >= 1 && static_cast<size_t>(a) <= natngh_.size()) natngh_[static_cast<size_t>(a - 1)] = 0;
  }
  void zero_all_counts() {
    for (int32_t &c : natngh_) c = 0;
  }

 private:
  void grow();
  // Where pairs 1..room_ are written directly (0: through add_slow).
  void reach();
  void add_slow(int a, int b);
  void count(int a, int b) {
    if (static_cast<size_t>(a) <= natngh_.size()) natngh_[static_cast<size_t>(a - 1)] += 1;
    if (static_cast<size_t>(b) <= natngh_.size()) natngh_[static_cast<size_t>(b - 1)] += 1;
  }
  restraints &r_;
  std::span<int32_t> natngh_;
  int natm_;
  int room_ = 0;
  int32_t *first_ = nullptr, *second_ = nullptr;  // atoms of pair 1
  ptrdiff_t stride_ = 2;                          // elements from one pair to the next
};

// Builders of methods 1, 3, 4 and 5; `selected` lists the selected atoms
// (pseudo atoms are skipped), `picked` flags them (atom a at a - 1).
void pairs_all_loop(const PairSearch &s, PairSink &out);
void pairs_one_atom(const PairSearch &s, std::span<const int> selected, PairSink &out);
void pairs_sel_sel(const PairSearch &s, std::span<const int> selected, PairSink &out);
void pairs_sel_all(const PairSearch &s, std::span<const int> selected, std::span<const logical> picked, PairSink &out);

// Grid of method 2: per axis the lower bound and cell count; the cell edge
// is the contact shell. ncells is 0 when the grid cannot be made.
struct CellGrid {
  float lower[3] = {0, 0, 0};
  int64_t n[3] = {0, 0, 0};
  int64_t ncells = 0;
};
CellGrid cell_grid(const PairSearch &s);
// Cell (1-based) of every atom; status 1 after message 247 for a cell
// beyond the grid.
int getcells(const PairSearch &s, const CellGrid &g, std::vector<int64_t> &cell);
// Method 2: status 0 with `fallback` set when the grid is too large for
// `max_cells` (message 701 the first ten times per process); the caller then
// runs method 1.
int pair2(const PairSearch &s, int64_t max_cells, PairSink &out, bool &fallback);

// The pair search of a model over the given coordinates; status 1 when the
// rigid bodies name an atom outside the model.
int pair_search_setup(const EvalInputs &in, PairSearch &s);

// Builds the list by the method (the builder hook of the objective
// function); returns the status.
int pairs(const EvalInputs &in);

// Whether the distance tests of the searches use AVX2 (as the processor
// allows); tests switch it to compare with the plain kernels.
bool &pair_search_avx2();

// Number of times the cell method has fallen back in this process.
int &cell_fallback_count();

}  // namespace kvl
