#include "objects/sequence.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

void init_sequence(sequence &s) { s = sequence{}; }

void alloc_sequence(sequence &s) {
  constexpr std::string_view routine = "alloc_sequence";
  resize_1d(s.segid, 1, s.maxseg, true, routine, "segid");
  resize_1d(s.irestyp, 1, s.maxres, true, routine, "irestyp");
  resize_1d(s.iress1, 1, s.maxseg, true, routine, "iress1");
  resize_1d(s.iress2, 1, s.maxseg, true, routine, "iress2");
}

void dealloc_sequence(sequence &s) {
  s.segid.release();
  s.irestyp.release();
  s.iress1.release();
  s.iress2.release();
  s.name.reset();
  s.source.reset();
  s.prottyp.reset();
  s.maxres = 0;
  s.maxseg = 0;
}

void amaxsequence(sequence &s) {
  s.maxres = std::max(s.maxres, s.nres);
  s.maxseg = std::max(s.maxseg, s.nseg);
  alloc_sequence(s);
  memory_status_after_growth("amaxsequence");
}

int64_t size_sequence(const sequence &s) {
  int64_t bytes = sizeof(sequence);
  if (s.segid.allocated())
    bytes += size_array(s.segid) + size_array(s.irestyp) + size_array(s.iress1) + size_array(s.iress2);
  return bytes;
}

}  // namespace kvl
