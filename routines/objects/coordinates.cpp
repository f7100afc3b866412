/*
 * Sizes, grows, measures and releases the arrays of the coordinates and structure records, driven
 * by the tables coordinates_arrays() and structure_arrays(). The amax functions raise capacities
 * to the counts, allocate, then keep the new capacities; the structure paths stage their resizes
 * in one array_transaction and commit them together.
 */
#include "objects/coordinates.h"

#include <algorithm>

#include "objects/memory_report.h"
#include "objects/sequence.h"

namespace kvl {

void init_coordinates(coordinates &cd) { cd = coordinates{}; }

void alloc_coordinates(coordinates &cd, int maxres) {
  alloc_arrays(cd, coordinates_arrays(), "alloc_coordinates", maxres);
}

void dealloc_coordinates(coordinates &cd) { release_arrays(cd, coordinates_arrays()); }

void amaxcoordinates(coordinates &cd, int maxres) {
  // The guard is set up before maxatm changes, and keep() comes only after the allocation has
  // returned.
  capacities_kept capacities(held(cd.maxatm, cd.x));
  cd.maxatm = std::max(cd.maxatm, cd.natm);
  alloc_coordinates(cd, maxres);
  capacities.keep();
  memory_status_after_growth("amaxcoordinates");
}

int64_t size_coordinates(const coordinates &cd) { return sizeof(coordinates) + array_bytes(cd, coordinates_arrays()); }

void stage_structure(array_transaction &t, structure &s, int maxres) {
  stage_arrays(t, s.cd, coordinates_arrays(), "alloc_coordinates", true, maxres);
  stage_arrays(t, s, structure_arrays(), "alloc_structure", true, maxres);
}

void alloc_structure(structure &s, int maxres) {
  array_transaction t;
  stage_structure(t, s, maxres);
  t.commit();
}

void dealloc_structure(structure &s) {
  dealloc_coordinates(s.cd);
  release_arrays(s, structure_arrays());
  s.loaded = false;
}

void amaxstructure(structure &s, sequence &seq) {
  capacities_kept capacities(held(s.cd.maxatm, s.cd.x), held(seq.maxres, seq.irestyp), held(seq.maxseg, seq.segid));
  s.cd.maxatm = std::max(s.cd.maxatm, s.cd.natm);
  seq.maxres = std::max(seq.maxres, seq.nres);
  seq.maxseg = std::max(seq.maxseg, seq.nseg);
  array_transaction t;
  stage_arrays(t, seq, sequence_arrays(), "alloc_sequence", true);
  // Uses the maxres just raised: with nres 25 and maxres 10, the per-residue arrays are staged for
  // 25.
  stage_structure(t, s, seq.maxres);
  t.commit();
  capacities.keep();
  memory_status_after_growth("amaxstructure");
}

int64_t structure_bytes(const structure &s) {
  int64_t bytes = sizeof(structure);
  // acc stands in for all the arrays: while it is unallocated only the record itself is counted.
  if (s.acc.allocated()) bytes += array_bytes(s.cd, coordinates_arrays()) + array_bytes(s, structure_arrays());
  return bytes;
}

}  // namespace kvl
