/*
 * Sizes, releases and measures a sequence's arrays through the single table sequence_arrays(),
 * which reads the capacities from the record, so maxres and maxseg must be set before
 * alloc_sequence runs.
 */
#include "objects/sequence.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

void init_sequence(sequence &s) { s = sequence{}; }

void alloc_sequence(sequence &s) { alloc_arrays(s, sequence_arrays(), "alloc_sequence"); }

void dealloc_sequence(sequence &s) {
  release_arrays(s, sequence_arrays());
  s.name.reset();
  s.source.reset();
  s.prottyp.reset();
  s.maxres = 0;
  s.maxseg = 0;
}

// Capacities only grow: with maxres 100, nres 120 gives 120 but nres 80 leaves 100.
void amaxsequence(sequence &s) {
  capacities_kept capacities(held(s.maxres, s.irestyp), held(s.maxseg, s.segid));
  s.maxres = std::max(s.maxres, s.nres);
  s.maxseg = std::max(s.maxseg, s.nseg);
  alloc_sequence(s);
  capacities.keep();
  memory_status_after_growth("amaxsequence");
}

int64_t size_sequence(const sequence &s) {
  int64_t bytes = sizeof(sequence);
  if (s.segid.allocated()) bytes += array_bytes(s, sequence_arrays());
  return bytes;
}

}  // namespace kvl
