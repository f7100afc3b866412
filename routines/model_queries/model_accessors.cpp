/*
 * Reads and changes single fields of coordinate sets and sequences, joins and compares chains, and
 * follows residues through the bonds of a model's topology. The accessors behind the exports take
 * 1-based indices and pass them through the checks, which report a bad one as message 214, before
 * they reach the field functions further down. Those field functions mostly trust their indices,
 * so a new caller must check first. The bonded-run functions all rest on residues_bonded.
 */
#include "model_queries/model_accessors.h"

#include <algorithm>
#include <vector>

#include "objects/registry.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// The bounds are 64-bit so that array extents can be passed without narrowing. Index 0 against
// 1..10 is reported as -1 with bounds 0 and 9; an upper bound of 0, as from an empty array,
// rejects every index.
bool in_range(int index, int64_t low, int64_t high, std::string_view routine) {
  if (index >= low && index <= high) return true;
  // Reported as at the interface: 0-based.
  wrtmsg(214, routine, {.I = {index - 1, static_cast<int>(low - 1), static_cast<int>(high - 1)}});
  return false;
}

// The smallest of the count and the three extents wins, so an accepted index can be used in the
// name, x and residue arrays alike. With natm 100, natm2 120 and extents of 110, the limit is 110.
int atom_limit(const coordinates &cd) {
  const int64_t n = std::max(cd.natm, cd.natm2);
  return static_cast<int>(std::min({n, cd.atmnam.extent(), cd.x.extent(), cd.iresatm.extent()}));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool check_atom_index(const coordinates &cd, int atom, std::string_view routine) {
  return in_range(atom, 1, atom_limit(cd), routine);
}

// Only array extents count here, as no sequence is at hand; a slot beyond the last residue in use
// can therefore pass.
bool check_residue_slot(const coordinates &cd, int residue, std::string_view routine) {
  return in_range(residue, 1, std::min(cd.resnum.extent(), cd.iatmr1.extent()), routine);
}

// The second bound is the type array of the sequence, not the coordinate set, so functions that
// also read per-residue coordinate arrays call check_residue_slot as well.
bool check_residue_index(const sequence &seq, int residue, std::string_view routine) {
  return in_range(residue, 1, std::min<int64_t>(seq.nres, seq.irestyp.extent()), routine);
}

bool check_chain_index(const sequence &seq, int chain, std::string_view routine) {
  const int64_t slots = std::min({seq.segid.extent(), seq.iress1.extent(), seq.iress2.extent()});
  return in_range(chain, 1, std::min<int64_t>(seq.nseg, slots), routine);
}

bool check_range_end(int end, std::string_view routine) { return in_range(end, 1, 2, routine); }

// The index is checked before the set is marked dirty, so a rejected call leaves the change
// counter alone too.
int coordinates_resnum_set(coordinates &cd, int residue, std::string_view number) {
  if (!check_residue_slot(cd, residue, "kvl_coordinates_resnum_set")) return 1;
  coordinates_mark_dirty(cd);
  set_resnum(cd, residue, number);
  return 0;
}

int coordinates_element_set(coordinates &cd, int atom, std::string_view element) {
  if (!check_atom_index(cd, atom, "kvl_coordinates_element_set")) return 1;
  coordinates_mark_dirty(cd);
  cd.element(atom).assign(element);
  return 0;
}

int sequence_segid_set(sequence &seq, int chain, std::string_view segid) {
  if (!check_chain_index(seq, chain, "kvl_sequence_segid_set")) return 1;
  bump_seq_stamp(seq);
  seq.segid(chain).assign(segid);
  return 0;
}

int sequence_rng_set(sequence &seq, int end, std::string_view resid) {
  if (!check_range_end(end, "kvl_sequence_rng_set")) return 1;
  set_range_end(seq, end, resid);
  return 0;
}

std::optional<std::string> coordinates_resnum_get(const coordinates &cd, int residue) {
  if (!check_residue_slot(cd, residue, "kvl_coordinates_resnum_get")) return std::nullopt;
  return std::string(cd.resnum(residue).view());
}

std::optional<std::string> coordinates_element_get(const coordinates &cd, int atom) {
  if (!check_atom_index(cd, atom, "kvl_coordinates_element_get")) return std::nullopt;
  return std::string(cd.element(atom).view());
}

std::optional<std::string> coordinates_atmnam_get(const coordinates &cd, int atom) {
  if (!check_atom_index(cd, atom, "kvl_coordinates_atmnam_get")) return std::nullopt;
  return std::string(cd.atmnam(atom).view());
}

std::optional<std::string> sequence_segid_get(const sequence &seq, int chain) {
  if (!check_chain_index(seq, chain, "kvl_sequence_segid_get")) return std::nullopt;
  return std::string(seq.segid(chain).view());
}

std::optional<std::string> sequence_rng_get(const sequence &seq, int end) {
  if (!check_range_end(end, "kvl_sequence_rng_get")) return std::nullopt;
  return range_end_id(seq, end);
}

int sequence_chain_for_res(const sequence &seq, int residue) {
  if (!check_residue_index(seq, residue, "kvl_sequence_chain_for_res")) return 0;
  return chain_of_residue(seq, residue);
}

int find_atom_from_offset(const coordinates &cd, const sequence &seq, std::string_view atom_id, int offset,
                          int &status) {
  if (offset < 0) {
    // Reported with the offset as given (it is a 1-based atom number).
    wrtmsg(214, "kvl_coordinates_find_atom_from_offset", {.I = {offset, 0, cd.natm}});
    status = 1;
    return 0;
  }
  // An offset at or beyond the last atom is not an error: the search is then given the last
  // residue as its start.
  return indxatm2(atom_id, cd, seq, status, offset_start_residue(cd, seq, offset));
}

// One sign is taken off and moves the residue by one: "+N" asked of residue 5 looks for "N" in
// residue 6.
int residue_atom_index(const coordinates &cd, const sequence &seq, int residue, std::string_view name) {
  if (!name.empty() && name.front() == '+') {
    ++residue;
    name.remove_prefix(1);
  } else if (!name.empty() && name.front() == '-') {
    --residue;
    name.remove_prefix(1);
  }
  // Tested after the shift, since "+" can step past the arrays: with 50 slots, "+N" on residue 50
  // asks for 51 and gives 0.
  if (residue > cd.resnum.extent()) return 0;
  return model_res_atom_index(cd, seq.nres, residue, name);
}

// Both outputs are cleared before the checks, so a bad index leaves an average and a count of 0.
int residue_sidechain_biso(const coordinates &cd, const sequence &seq, int residue, float &average, int &count) {
  average = 0.0f;
  count = 0;
  if (!check_residue_index(seq, residue, "kvl_residue_sidechain_biso") ||
      !check_residue_slot(cd, residue, "kvl_residue_sidechain_biso"))
    return 1;
  average = sidechain_average(cd, seq.nres, residue, cd.biso, count);
  return 0;
}

int find_equivalent_atom(int atom, const coordinates &cd1, const sequence &seq1, int residue, const coordinates &cd2,
                         const sequence &seq2, const libraries &libs) {
  constexpr std::string_view routine = "kvl_atom_find_equiv";
  // The order matters: the atom must pass before its entry in iresatm is read for the second
  // check.
  if (!check_atom_index(cd1, atom, routine) || !check_residue_index(seq1, cd1.iresatm(atom), routine) ||
      !check_residue_index(seq2, residue, routine) || !check_residue_slot(cd2, residue, routine))
    return 0;
  const int last = res_last_atom(cd2, seq2.nres, residue);
  // The names are collected in atom order from the residue's first atom, which is what makes the
  // result a position within the residue.
  std::vector<text<4>> names;
  for (int a = cd2.iatmr1(residue); a <= last; ++a) names.push_back(cd2.atmnam(a));
  return atom_equiv_index(libs, cd1.atmnam(atom).view(), seq1.irestyp(cd1.iresatm(atom)), seq2.irestyp(residue), names);
}

void set_resnum(coordinates &cd, int residue, std::string_view number) {
  text<5> &field = cd.resnum(residue);
  field = text<5>();
  const size_t n = number.size();
  if (n >= 5) {
    field.assign(number.substr(0, 5));
  } else if (n > 0) {
    const char last = number.back();
    // A closing letter is taken as an insertion code and belongs in column 5, while a plain number
    // must end in column 4. So "12" fills columns 3-4 and "12A" fills columns 3-5. The text has at
    // most 4 characters here, so width - n cannot be negative.
    const size_t width = (last == ' ' || is_digit(last)) ? 4 : 5;
    std::copy(number.begin(), number.end(), field.c + (width - n));
  }
}

int find_chain(const sequence &seq, std::string_view id) {
  const text<20> wanted(id);
  for (int s = 1; s <= seq.nseg; ++s)
    if (seq.segid(s) == wanted) return s;
  return 0;
}

// The range arrays are indexed from 0, hence end - 1; the end itself must be 1 or 2.
void set_range_end(sequence &seq, int end, std::string_view id) {
  const split_id parts = split_resid(id);
  seq.rng_resnum[end - 1].assign(parts.number);
  seq.rng_chain[end - 1].assign(parts.chain);
}

std::string range_end_id(const sequence &seq, int end) {
  std::string id(rtrim(seq.rng_resnum[end - 1].view()));
  id += ':';
  const std::string_view chain = seq.rng_chain[end - 1].trimmed();
  // A blank chain is written as one blank, so the id keeps a chain part after the colon: number
  // "10" without a chain gives "10: ".
  id += chain.empty() ? std::string_view(" ") : chain;
  return id;
}

int offset_start_residue(const coordinates &cd, const sequence &seq, int offset) {
  if (offset <= 0) return 0;
  // This test precedes the lookup, so iresatm is read only for atoms 1 to natm - 1.
  if (offset >= cd.natm) return seq.nres;
  return cd.iresatm(offset);
}

int chain_join(sequence &seq, int first, int second, std::string_view routine) {
  if (!check_chain_index(seq, first, routine) || !check_chain_index(seq, second, routine)) return 1;
  if (first >= second) {
    // The upper bound is second - 2 because first may be at most second - 1, and the message is
    // 0-based.
    wrtmsg(214, routine, {.I = {first - 1, 0, second - 2}});
    return 1;
  }
  bump_seq_stamp(seq);
  // Chain `first` keeps its id and first residue and takes the last residue of `second`, so chains
  // lying between the two are absorbed as well.
  seq.iress2(first) = seq.iress2(second);
  const int shift = second - first;
  // Going upward, each entry is read before a later step overwrites it. Joining 2 and 4 of 6
  // chains gives a shift of 2: chain 5 becomes 3, 6 becomes 4, and nseg drops to 4. The count is
  // lowered after the loop because it is the loop's bound.
  for (int k = second + 1; k <= seq.nseg; ++k) {
    seq.iress1(k - shift) = seq.iress1(k);
    seq.iress2(k - shift) = seq.iress2(k);
    seq.segid(k - shift) = seq.segid(k);
  }
  seq.nseg -= shift;
  return 0;
}

bool segments_identical(const sequence &seq, int i, int j) {
  const int first_i = seq.iress1(i), first_j = seq.iress1(j);
  // This is the last residue minus the first, one less than the length, so the loop below includes
  // n: residues 5-9 give 4 and five comparisons.
  const int n = seq.iress2(i) - first_i;
  if (seq.iress2(j) - first_j != n) return false;
  for (int k = 0; k <= n; ++k)
    if (seq.irestyp(first_i + k) != seq.irestyp(first_j + k)) return false;
  return true;
}

int find_identical_segment(const sequence &seq, int n) {
  for (int i = 1; i < n; ++i)
    if (segments_identical(seq, i, n)) return i;
  return 0;
}

// Looks through the partner lists of residue i's atoms for an atom number within residue j's
// range; the lists of j's atoms are not read. Residues outside the sequence give false, so callers
// may ask about a neighbour beyond either end.
bool residues_bonded(const model &mdl, int i, int j) {
  const coordinates &cd = mdl.cd;
  const int nres = mdl.seq.nres;
  if (i < 1 || i > nres || j < 1 || j > nres) return false;
  const model_topology &top = mdl.model_topology;
  const int first_j = cd.iatmr1(j), last_j = res_last_atom(cd, nres, j);
  // Capped by the topology arrays as well, so atoms without an entry there are passed over and
  // arrays of zero extent give false.
  const int last_i = std::min<int64_t>({res_last_atom(cd, nres, i), top.natc.extent(), top.iatc.extent(2)});
  const int max_partners = static_cast<int>(top.iatc.extent(1));
  for (int a = cd.iatmr1(i); a <= last_i; ++a) {
    // The stored partner count is capped by the rows of iatc, which keeps k inside the array.
    const int partners = std::min(top.natc(a), max_partners);
    for (int k = 1; k <= partners; ++k) {
      const int b = top.iatc(k, a);
      if (b >= first_j && b <= last_j) return true;
    }
  }
  return false;
}

// Scans downward, so unbonded residues at the top are skipped: for 1..5 with 4-5 unbonded and 3-4
// bonded, the result is 4. An empty or single-residue range gives lo.
int seg_begin(const model &mdl, int lo, int hi) {
  for (int i = hi; i >= lo + 1; --i)
    if (residues_bonded(mdl, i, i - 1)) return i;
  return lo;
}

// The upward counterpart of seg_begin: for 1..5 with 1-2 unbonded and 2-3 bonded, the result is 2.
int seg_end(const model &mdl, int lo, int hi) {
  for (int i = lo; i <= hi - 1; ++i)
    if (residues_bonded(mdl, i, i + 1)) return i;
  return hi;
}

// Counts residues, not bonds: from residue 3, bonds 3-4 and 4-5 give 3.
int bonded_run_length(const model &mdl, int lo, int hi) {
  int length = 1;
  for (int i = lo; i < hi && residues_bonded(mdl, i, i + 1); ++i) ++length;
  return length;
}

void longest_bonded_run(const model &mdl, int lo, int hi, int &start, int &length) {
  start = lo;
  length = 1;
  for (int r = lo; r <= hi;) {
    const int n = bonded_run_length(mdl, r, hi);
    // The strict comparison keeps the earliest run on ties: runs of 2, 4 and 4 residues from
    // residue 1 give start 3 and length 4.
    if (n > length) {
      start = r;
      length = n;
    }
    // The next run starts right after this one, so no run is measured twice; n is at least 1, so
    // the loop always advances.
    r += n;
  }
}

void release_model_data(const void *key) {
  for (model *m = registries().models.newest; m;) {
    // The link is read before the removal, so the walk does not depend on the model after that
    // call.
    model *older = m->older;
    model_data_remove(*m, key);
    m = older;
  }
}

// The lower bound is tested before the cast, which would turn a negative index into a huge
// unsigned one. Atom 1 is flags[0].
bool atom_flag_set(int atom, std::span<const int32_t> flags) {
  return atom >= 1 && static_cast<size_t>(atom) <= flags.size() && flags[static_cast<size_t>(atom) - 1] > 0;
}

// Counts residues, not atoms. The type is checked against the table first, so type 0 or one past
// the entries is skipped instead of being used as an index.
int count_typed_atoms(const sequence &seq, const libraries &libs) {
  const int64_t entries = libs.topology.restyp.extent();
  int n = 0;
  for (int r = 1; r <= seq.nres; ++r) {
    const int t = seq.irestyp(r);
    if (t >= 1 && t <= entries && libs.topology.restyp(t).natm > 1) ++n;
  }
  return n;
}

}  // namespace kvl
