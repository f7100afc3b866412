// A model's topology: emptying it, its count note and the growth of its
// bonded lists. The pseudo atoms after the real atoms: append_pseudo_atoms
// (structure_files/model_atoms.h); residues bonded to each other:
// residues_bonded, seg_begin, seg_end (structure_files/model_accessors.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "objects/model.h"

namespace kvl {

// Counts of atoms, residues, segments and bonded terms to 0, the IC table
// emptied (capacity kept), then append_pseudo_atoms.
void clear_model_topology(model &mdl);

// The count table of the topology notes: 14 blanks and the header
// "segments residues  atoms  bonds angles dihedrals impropers:", a
// backslash-n pair, 14 blanks and the seven counts.
std::string topology_count_table(const model &mdl);

// Raises a bonded-list capacity to hold `needed` terms: the larger of the
// need and 6/5 of the capacity. True when it grew.
bool grow_list_capacity(int32_t &capacity, int64_t needed);

// What topology generation and the patches change in a model: its atoms
// (every per-atom array of the real and pseudo atoms that they write), its
// residues, segments and their ids, bonded lists, internal coordinates,
// disulfides and dihedral-atom table. The used part of each is copied when
// the scope begins (one allocation, before anything changed) and copied
// back with the counts when the scope is left without keep(), so that such
// a call changes all or nothing. A capacity a grow raised stays, never
// beyond its array: the grows keep what the arrays hold.
class topology_edit_kept {
 public:
  explicit topology_edit_kept(model &mdl);
  topology_edit_kept(const topology_edit_kept &) = delete;
  topology_edit_kept &operator=(const topology_edit_kept &) = delete;
  ~topology_edit_kept();
  void keep() { kept_ = true; }
  // Keeps the changes when the status says success; returns the status.
  int keep_if(int status) {
    if (status == 0) keep();
    return status;
  }

 private:
  // The first `columns` indices of an array's last dimension (all of its
  // leading dimensions), at `offset` in the copy.
  struct piece {
    kvl_array *array = nullptr;
    int64_t inner = 0;
    int64_t columns = 0;
    size_t offset = 0;
    size_t bytes = 0;
  };
  template <class T, int R>
  void add(array_field<T, R> &a, int64_t columns);

  model &mdl_;
  std::array<piece, 32> pieces_{};
  size_t npieces_ = 0;
  size_t bytes_ = 0;
  std::unique_ptr<std::byte[]> copy_;
  int32_t counts_[10] = {};
  bool kept_ = false;
};

}  // namespace kvl
