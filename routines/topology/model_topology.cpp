/*
 * Empties a model's topology, formats its counts, computes list growth and guards edits with a
 * rollback scope. The scope's constructor registers each array through add, makes one allocation
 * and copies the used parts into it. Unless keep was called, the destructor writes those bytes and
 * the counts back, so the model must outlive the scope and stay at the same address.
 */
#include "topology/model_topology.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "runtime/edit_format.h"
#include "structure_properties/model_atoms.h"

namespace kvl {

void clear_model_topology(model &mdl) {
  mdl.cd.natm = 0;
  mdl.seq.nres = 0;
  mdl.seq.nseg = 0;
  model_topology &t = mdl.model_topology;
  t.nbnd = t.nimp = t.ndih = t.nang = 0;
  mdl.ic.count = 0;
  // Comes after natm is zeroed, because the pseudo atoms are placed behind the real ones.
  append_pseudo_atoms(mdl);
}

std::string topology_count_table(const model &mdl) {
  const model_topology &t = mdl.model_topology;
  std::string text(14, ' ');
  text += "segments residues  atoms  bonds angles dihedrals impropers:\\n";
  text.append(14, ' ');
  const int values[7] = {mdl.seq.nseg, mdl.seq.nres, mdl.cd.natm, t.nbnd, t.nang, t.ndih, t.nimp};
  // The widths equal those of the headings, so each count ends under its own; " atoms" and "
  // bonds" include a leading blank.
  const int widths[7] = {8, 8, 6, 6, 6, 9, 9};
  for (int k = 0; k < 7; ++k) {
    if (k > 0) text += ' ';
    append_int(text, values[k], widths[k]);
  }
  return text;
}

bool grow_list_capacity(int32_t &capacity, int64_t needed) {
  if (needed <= capacity) return false;
  // From 100, a need of 101 gives 120 and a need of 300 gives 300. The product is taken in 64
  // bits, as six times a large capacity would overflow 32.
  capacity = static_cast<int32_t>(std::max<int64_t>(needed, 6 * int64_t{capacity} / 5));
  return true;
}

template <class T, int R>
void topology_edit_kept::add(array_field<T, R> &a, int64_t columns) {
  static_assert(std::is_trivially_copyable_v<T>, "kept by their bytes");
  // The constructor registers 27 pieces; at() throws if additions ever exceed the 32 available.
  piece &p = pieces_.at(npieces_++);
  p.array = a.c_array();
  p.inner = 1;
  for (int d = 1; d < R; ++d) p.inner *= a.extent(d);
  // An unallocated array contributes no bytes, and a count beyond the extent is cut to it.
  p.columns = a.allocated() ? std::clamp<int64_t>(columns, 0, a.extent(R)) : 0;
  p.offset = bytes_;
  p.bytes = static_cast<size_t>(p.inner * p.columns) * sizeof(T);
  bytes_ += p.bytes;
}

topology_edit_kept::topology_edit_kept(model &mdl) : mdl_(mdl) {
  coordinates &cd = mdl.cd;
  sequence &seq = mdl.seq;
  model_topology &t = mdl.model_topology;
  // The order must match the pointer list in the destructor, which restores by position.
  const int32_t counts[10] = {cd.natm, cd.natm2, seq.nres, seq.nseg,     t.nbnd,
                              t.nang,  t.ndih,   t.nimp,   mdl.ic.count, mdl.nss};
  std::copy(std::begin(counts), std::end(counts), counts_);
  const int64_t atoms = std::max(cd.natm, cd.natm2);
  for (auto *a : {&cd.x, &cd.y, &cd.z, &cd.occ, &cd.biso, &cd.atmacc, &mdl.charge}) add(*a, atoms);
  for (auto *a : {&cd.iresatm, &mdl.iatta, &mdl.iatttyp, &t.natc}) add(*a, atoms);
  add(cd.atmnam, atoms);
  add(cd.element, atoms);
  add(t.iatc, atoms);
  add(seq.irestyp, seq.nres);
  add(cd.iatmr1, seq.nres);
  add(cd.resnum, seq.nres);
  add(mdl.idihres, seq.nres);
  add(seq.segid, seq.nseg);
  add(seq.iress1, seq.nseg);
  add(seq.iress2, seq.nseg);
  add(t.iatb, t.nbnd);
  add(t.iata, t.nang);
  add(t.iatd, t.ndih);
  add(t.iati, t.nimp);
  add(mdl.ic.storage, mdl.ic.count);
  add(mdl.iss, mdl.nss);
  if (bytes_ > 0) copy_ = std::make_unique_for_overwrite<std::byte[]>(bytes_);
  for (size_t k = 0; k < npieces_; ++k) {
    const piece &p = pieces_[k];
    // The last dimension varies slowest, so its first columns form one contiguous block from the
    // base.
    if (p.bytes > 0) std::memcpy(copy_.get() + p.offset, p.array->base, p.bytes);
  }
}

topology_edit_kept::~topology_edit_kept() {
  if (kept_) return;
  for (size_t k = 0; k < npieces_; ++k) {
    const piece &p = pieces_[k];
    if (p.bytes == 0) continue;
    // The grows keep the leading dimensions and never shrink below a count.
    kvl_array &a = *p.array;
    int64_t inner = 1;
    for (int d = 0; d + 1 < a.rank; ++d) inner *= a.dim[d].extent;
    // The array is looked at afresh, since a grow may have moved its storage; a shape that no
    // longer fits the copy is skipped.
    if (!a.allocated || inner != p.inner || a.dim[a.rank - 1].extent < p.columns) continue;
    std::memcpy(a.base, copy_.get() + p.offset, p.bytes);
  }
  coordinates &cd = mdl_.cd;
  sequence &seq = mdl_.seq;
  model_topology &t = mdl_.model_topology;
  int32_t *counts[10] = {&cd.natm, &cd.natm2, &seq.nres, &seq.nseg,      &t.nbnd,
                         &t.nang,  &t.ndih,   &t.nimp,   &mdl_.ic.count, &mdl_.nss};
  for (size_t k = 0; k < 10; ++k) *counts[k] = counts_[k];
  // What was worked out from the changed atoms and residues is stale.
  coordinates_mark_dirty(cd);
  bump_seq_stamp(seq);
}

}  // namespace kvl
