// The alignment record with its entry headers (alnsequence), sequences and
// template structures.
#pragma once

#include <korvanel/kvl_objects.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/coordinates.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "objects/sequence.h"

namespace kvl {

// Cache slots of an entry's template data.
enum cache_slot : int {
  CACHE_STRUCTURE = 1,
  CACHE_ACCESSIBILITY = 2,
  CACHE_NEIGHBOURS = 3,
  CACHE_DIHEDRALS = 4,
  CACHE_SECONDARY_STRUCTURE = 5,
  CACHE_STRAIGHTNESS = 6,
};
inline constexpr int kCacheSlots = 6;

// Header record of one alignment entry.
struct alnsequence {
  logical entry_read;
  owned_string code;
  owned_string found_atom_file;  // the atom file actually located
  owned_string atom_file;        // the atom file named in the header
  owned_string cache_file[kCacheSlots];
  chain_text cache_chain[kCacheSlots][2];  // (first/last, slot)
  text<5> cache_resnum[kCacheSlots][2];    // (first/last, slot)

  // Creation defaults: no strings, chains "#", numbers "12@" and two blanks,
  // which never equal a real residue range.
  alnsequence() {
    for (int slot = 0; slot < kCacheSlots; ++slot)
      for (int end = 0; end < 2; ++end) {
        cache_chain[slot][end].assign("#");
        cache_resnum[slot][end].assign("12@");
      }
  }
};

struct alignment {
  int32_t nseq = 0;                     // entries
  int32_t maxseq = 1;                   // entry capacity
  int32_t naln = 0;                     // positions
  int32_t maxaln = 1;                   // position capacity
  int32_t ncomment = 0;                 // comment lines
  int32_t maxcomment = 1;               // comment capacity
  array_field<int32_t, 2> ialn;         // (position, entry): residue index, 0 = gap
  array_field<int8_t, 1> fix_position;  // absent until created
  array_field<int32_t, 2> iconf;        // absent until created
  array_field<text<1>, 2> pred_ss;      // created with iconf
  array_field<int32_t, 2> invaln;       // (residue, entry): position
  array_field<text<1>, 2> caln;         // (position, entry): one-letter codes
  array_field<text<80>, 1> comment;
  array_field<float, 1> alnacc;
  array_field<float, 2> prof;  // (position, 4)
  array_field<structure, 1> struc;
  array_field<sequence, 1> seq;
  array_field<alnsequence, 1> alnseq;
  array_field<float, 2> fractglsim;  // (entry, entry); sized by its creator
  void *owner = nullptr;
  alignment *newer = nullptr;
  alignment *older = nullptr;

  alignment() = default;
  alignment(const alignment &) = delete;
  alignment &operator=(const alignment &) = delete;
  ~alignment();
};

template <>
struct public_layout<alignment> {
  using type = kvl_alignment;
};
// The alloc operation sizes the cell arrays (new one-letter cells become
// gaps after them), then the position arrays, then the entries: struc, seq
// and alnseq hold records that it sizes one by one.
constexpr auto alignment_cell_arrays() {
  constexpr auto cells = [](const alignment &a) { return upper(a.maxaln, a.maxseq); };
  return std::tuple{
      KVL_ARRAY(alignment, ialn, cells),
      KVL_ARRAY(alignment, fix_position, while_allocated([](const alignment &a) { return upper(a.maxaln); })),
      KVL_ARRAY(alignment, invaln, cells),
      KVL_ARRAY(alignment, comment, [](const alignment &a) { return upper(a.maxcomment); }),
      KVL_ARRAY(alignment, caln, cells),
      KVL_ARRAY(alignment, iconf, while_allocated(cells)),
      KVL_ARRAY(alignment, pred_ss, while_allocated(&alignment::iconf, cells)),
  };
}
constexpr auto alignment_position_arrays() {
  return std::tuple{
      KVL_ARRAY(alignment, alnacc, [](const alignment &a) { return upper(a.maxaln); }),
      KVL_ARRAY(alignment, prof, [](const alignment &a) { return upper(a.maxaln, 4); }),
  };
}
constexpr auto alignment_arrays() {
  return std::tuple_cat(alignment_cell_arrays(), alignment_position_arrays(),
                        std::tuple{KVL_ARRAY(alignment, struc), KVL_ARRAY(alignment, seq), KVL_ARRAY(alignment, alnseq),
                                   KVL_ARRAY(alignment, fractglsim)});
}

// Creates an alignment with one entry slot, one position and one comment
// line, registered as the newest alignment.
std::unique_ptr<alignment> new_alignment();
// Unlinks and releases an alignment made by new_alignment.
void free_alignment(alignment *aln);
// Brings every array to the capacities, keeping contents; a failed
// allocation leaves every array as it was.
void alloc_alignment(alignment &aln);
// Releases everything the alignment owns; nseq becomes 0.
void dealloc_alignment(alignment &aln);
// Raises maxseq, maxaln and maxcomment to the counts, then alloc_alignment;
// a failed allocation leaves the capacities and the arrays as they were.
void amaxalignment(alignment &aln);
// amaxalignment for appends: a capacity below its count grows to 1.5 times
// itself at least, so that appends one at a time cost what they add.
void amaxalignment_ahead(alignment &aln);
// Releases the nine strings of an entry header.
void dealloc_alnsequence(alnsequence &h);
int64_t size_alnsequence(const alnsequence &h);
// Bytes of the entries held in an alignment's arrays.
inline int64_t element_bytes(const structure &s) { return structure_bytes(s); }
inline int64_t element_bytes(const sequence &s) { return size_sequence(s); }
inline int64_t element_bytes(const alnsequence &h) { return size_alnsequence(h); }
// Bytes of one alignment with its entries.
int64_t alignment_bytes(const alignment &aln);
// Bytes of every live alignment; at level 2 and above also the row.
int64_t size_alignment(const registry<alignment> &reg, std::string_view name, int level);

}  // namespace kvl
