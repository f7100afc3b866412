// The sequence record: residue types, segments, residue range and header
// texts of one alignment entry or of a model.
#pragma once

#include <korvanel/kvl_objects.h>

#include <cstdint>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"

namespace kvl {

struct sequence {
  int32_t nres = 0;    // residues
  int32_t maxres = 1;  // residue capacity (irestyp)
  int32_t nseg = 0;    // segments (chains)
  int32_t maxseg = 1;  // segment capacity (segid, iress1, iress2)
  int32_t stamp = 1;   // change counter
  array_field<chain_text, 1> segid;
  array_field<int32_t, 1> irestyp;
  array_field<int32_t, 1> iress1;  // first residue of each segment
  array_field<int32_t, 1> iress2;  // last residue of each segment
  float resol = -1.0f;
  float rfactor = -1.0f;
  owned_string name;
  owned_string source;
  owned_string prottyp;
  chain_text rng_chain[2];  // chains of the first and last residue of the range
  text<5> rng_resnum[2];    // residue numbers of the first and last residue
};

template <>
struct public_layout<sequence> {
  using type = kvl_sequence;
};
constexpr auto sequence_arrays() {
  return std::tuple{
      KVL_ARRAY(sequence, segid, [](const sequence &s) { return upper(s.maxseg); }),
      KVL_ARRAY(sequence, irestyp, [](const sequence &s) { return upper(s.maxres); }),
      KVL_ARRAY(sequence, iress1, [](const sequence &s) { return upper(s.maxseg); }),
      KVL_ARRAY(sequence, iress2, [](const sequence &s) { return upper(s.maxseg); }),
  };
}

// Defaults: capacities 1, counts 0, stamp 1, arrays unallocated.
void init_sequence(sequence &s);
// Sizes segid, iress1, iress2 to maxseg and irestyp to maxres, keeping contents.
void alloc_sequence(sequence &s);
// Releases arrays and strings; capacities become 0, counts stay.
void dealloc_sequence(sequence &s);
// Raises maxres and maxseg to nres and nseg, then alloc_sequence.
void amaxsequence(sequence &s);
// Bytes of one sequence for the memory report.
int64_t size_sequence(const sequence &s);
// Marks the sequence changed.
inline void bump_seq_stamp(sequence &s) { ++s.stamp; }

}  // namespace kvl
