// The non-bonded pair list: the pairs of real atoms closer than the contact
// shell that are not excluded, not in one rigid body and within the residue
// span range, built by one of six methods into the restraint set (iapairs,
// napairs), with each atom's neighbour count.
#pragma once

#include <algorithm>
#include <cstdint>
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
  std::vector<int64_t> shape_;   // what the lists were made from: atoms, buckets, array bounds
  std::vector<int32_t> source_;  // and the hash arrays' contents (empty shape_: no lists)
};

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
  bool accepts_near_by(int a, int b, Excluded &&is_excluded) const {
    const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
    if (body[i] != 0 && body[i] == body[j]) return false;
    if (!rsep(iresatm[a], iresatm[b], span_low, span_high, links)) return false;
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
  void add(int a, int b);
  void zero_counts(int a) {
    if (a >= 1 && static_cast<size_t>(a) <= natngh_.size()) natngh_[static_cast<size_t>(a - 1)] = 0;
  }
  void zero_all_counts() {
    for (int32_t &c : natngh_) c = 0;
  }

 private:
  void grow();
  restraints &r_;
  std::span<int32_t> natngh_;
  int natm_;
  int32_t *pairs_ = nullptr;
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

// Number of times the cell method has fallen back in this process.
int &cell_fallback_count();

}  // namespace kvl
