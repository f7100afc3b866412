/*
 * Keeps a hash table of atom pairs and answers whether a pair is excluded. A rebuild sizes the
 * table from the real atom count, empties its buckets and feeds bonds, angle ends, dihedral ends
 * and explicit pairs through store_pair, which orders the two atoms and drops duplicates. A lookup
 * computes the same bucket and scans it, and is_excluded_pair first tests the undefined-type rule
 * on the atom data. Explicit pairs live in the restraint set, so an edit there reaches the hash
 * only at the next rebuild.
 */
#include "restraint_store/excluded_pairs.h"

#include <algorithm>

#include "parameter_libraries/atom_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Bucket of the pair (1 <= i <= j) among nb = 8 n buckets.
int bucket_of(int i, int j, int nb) {
  const int64_t n = nb / 8;
  // With n = 100 and nb = 800, the pair (3, 13) has (j - i) mod 8 = 2, so (13 + 200) mod 800 + 1
  // gives bucket 214. The 64-bit n keeps the sum from overflowing in a very large model.
  return static_cast<int>((j + ((j - i) % 8) * n) % nb) + 1;
}

// Buckets and slots a lookup may read: both bounded by the allocated arrays.
bool usable(const hash_contacts &h) {
  return h.nbuckets > 0 && h.nentries.allocated() && h.nbuckets <= h.nentries.ubound() && h.ientry.allocated() &&
         h.jentry.allocated() && h.ientry.ubound(2) >= h.nbuckets && h.jentry.ubound(2) >= h.nbuckets;
}

bool undefined_pair(int i, int j, const pair_atom_data &atoms) {
  // A type index of 0 or less switches the rule off.
  if (atoms.undefined_type <= 0) return false;
  const size_t a = static_cast<size_t>(i) - 1, b = static_cast<size_t>(j) - 1;
  return atoms.types[a] == atoms.undefined_type && atoms.types[b] == atoms.undefined_type &&
         atoms.residues[a] == atoms.residues[b];
}

// Slots of bucket b that hold pairs.
int slots_used(const hash_contacts &h, int b) {
  return std::clamp<int>(h.nentries(b), 0, static_cast<int>(std::min(h.ientry.ubound(1), h.jentry.ubound(1))));
}

void store_pair(hash_contacts &h, int a, int b, const pair_atom_data &atoms) {
  const int i = std::min(a, b), j = std::max(a, b);
  if (i < 1 || static_cast<size_t>(j) > atoms.types.size()) return;
  // Such pairs need no slot, because is_excluded_pair recognises them from types and residues
  // alone.
  if (undefined_pair(i, j, atoms)) return;
  const int bucket = bucket_of(i, j, h.nbuckets);
  const int used = h.nentries(bucket);
  for (int k = 1; k <= used; ++k)
    if (h.ientry(k, bucket) == i && h.jentry(k, bucket) == j) return;
  const int count = used + 1;
  // One slot capacity serves all buckets, so a single full bucket widens the whole table. The
  // growth must come before the writes below.
  if (count > h.maxentries) {
    h.maxentries = count;
    amaxhash_contacts(h);
  }
  h.ientry(count, bucket) = i;
  h.jentry(count, bucket) = j;
  h.nentries(bucket) = count;
}

template <class T>
int used_count(int n, const array_field<T, 2> &a) {
  // A count beyond the second dimension is cut to it, and an unallocated array counts as empty.
  return a.allocated() ? static_cast<int>(std::clamp<int64_t>(n, 0, a.ubound(2))) : 0;
}

}  // namespace

pair_atom_data model_pair_atoms(const model &mdl) {
  pair_atom_data atoms;
  int64_t n = std::max(mdl.cd.natm2, mdl.cd.natm);
  // Both spans get the shortest length, so an index valid in one is valid in the other.
  n = std::min({n, mdl.iatttyp.count(), mdl.cd.iresatm.count()});
  n = std::max<int64_t>(n, 0);
  if (n > 0) {
    atoms.types = std::span<const int32_t>(mdl.iatttyp.data(), static_cast<size_t>(n));
    atoms.residues = std::span<const int32_t>(mdl.cd.iresatm.data(), static_cast<size_t>(n));
  }
  atoms.undefined_type = iundftyp();
  return atoms;
}

void build_excluded_pairs(hash_contacts &h, const restraints &r, const model_topology &topo,
                          const exclusion_sources &sources, const pair_atom_data &atoms, int natm) {
  // The limit INT32_MAX - 7 = 2147483640 is still a multiple of 8, which bucket_of relies on for n
  // = nb / 8.
  h.nbuckets = static_cast<int32_t>(std::clamp<int64_t>(8LL * std::max(natm, 0), 0, INT32_MAX - 7));
  if (h.maxbuckets < h.nbuckets) {
    h.maxbuckets = h.nbuckets;
    amaxhash_contacts(h);
  }
  // Clearing the counts is enough, since slots beyond a bucket's count are not read.
  for (int b = 1; b <= h.nbuckets; ++b) h.nentries(b) = 0;
  if (h.nbuckets == 0) return;

  if (sources[0])
    for (int k = 1, n = used_count(topo.nbnd, topo.iatb); k <= n; ++k)
      store_pair(h, topo.iatb(1, k), topo.iatb(2, k), atoms);
  if (sources[1])
    for (int k = 1, n = used_count(topo.nang, topo.iata); k <= n; ++k)
      store_pair(h, topo.iata(1, k), topo.iata(3, k), atoms);
  if (sources[2])
    for (int k = 1, n = used_count(topo.ndih, topo.iatd); k <= n; ++k)
      store_pair(h, topo.iatd(1, k), topo.iatd(4, k), atoms);
  if (sources[3])
    for (int k = 1, n = used_count(r.nexcl, r.iexcl); k <= n; ++k) store_pair(h, r.iexcl(1, k), r.iexcl(2, k), atoms);
}

void build_excluded_pairs(model &mdl, const exclusion_sources &sources) {
  build_excluded_pairs(mdl.hash_contacts, mdl.restraints, mdl.model_topology, sources, model_pair_atoms(mdl),
                       mdl.cd.natm);
}

bool hashc_has_pair(int i, int j, const hash_contacts &h) {
  // A reversed pair gives false and is not swapped, so callers must order the atoms first.
  if (i < 1 || j < i || !usable(h)) return false;
  const int bucket = bucket_of(i, j, h.nbuckets);
  const int used = slots_used(h, bucket);
  for (int k = 1; k <= used; ++k)
    if (h.ientry(k, bucket) == i && h.jentry(k, bucket) == j) return true;
  return false;
}

bool is_excluded_pair(int i, int j, const pair_atom_data &atoms, const hash_contacts &h) {
  if (i >= 1 && j >= i && static_cast<size_t>(j) <= atoms.types.size() && undefined_pair(i, j, atoms)) return true;
  return hashc_has_pair(i, j, h);
}

void add_excluded_pair(restraints &r, int a, int b) {
  const int n = r.nexcl + 1;
  if (n > r.maxexcl) {
    // Capacity grows by half with a floor of 20, so single appends take it through 0, 20, 30 and
    // 45.
    r.maxexcl = std::max(3 * r.maxexcl / 2, std::max(n, 20));
    amaxrestraints(r);
  }
  r.iexcl(1, n) = std::min(a, b);
  r.iexcl(2, n) = std::max(a, b);
  r.nexcl = n;
}

int kvl_model_nexcl_set_f(model &mdl, int n) {
  restraints &r = mdl.restraints;
  if (n < 0) {
    report_errorf("kvl_model_nexcl_set", ValueError, "Number of excluded pairs must not be negative: %d", n);
    return 1;
  }
  if (n > r.maxexcl) {
    r.maxexcl = std::max(3 * r.maxexcl / 2, std::max(n, 20));
    amaxrestraints(r);
  }
  // Lowering the count drops the last pairs and keeps the storage.
  r.nexcl = n;
  return 0;
}

int kvl_excluded_pair_get_f(const model &mdl, int index, int32_t pair[2]) {
  const restraints &r = mdl.restraints;
  if (index < 0 || index >= r.nexcl || !r.iexcl.allocated() || index >= r.iexcl.ubound(2)) {
    wrtmsg(214, "kvl_excluded_pair_get", {.I = {index, 0, r.nexcl - 1}});
    return 1;
  }
  pair[0] = r.iexcl(1, index + 1);
  pair[1] = r.iexcl(2, index + 1);
  return 0;
}

int kvl_excluded_pair_set_f(model &mdl, int index, int a, int b) {
  restraints &r = mdl.restraints;
  constexpr std::string_view routine = "kvl_excluded_pair_set";
  if (index < 0 || index >= r.nexcl || !r.iexcl.allocated() || index >= r.iexcl.ubound(2)) {
    wrtmsg(214, routine, {.I = {index, 0, r.nexcl - 1}});
    return 1;
  }
  // The limit covers pseudo atoms as well as real ones.
  const int natm = std::max(mdl.cd.natm2, mdl.cd.natm);
  for (const int atom : {a, b})
    if (atom < 1 || atom > natm) {
      wrtmsg(596, routine, {.I = {atom, natm}});
      return 1;
    }
  r.iexcl(1, index + 1) = std::min(a, b);
  r.iexcl(2, index + 1) = std::max(a, b);
  return 0;
}

}  // namespace kvl
