// Readers whose sizes come from the file: a failed array allocation ends the
// read with a MemoryError instead of ending the process.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "objects/array_field.h"
#include "runtime/log.h"

namespace kvl {

// Runs `read` (returning a status) with array allocations recoverable; an
// allocation failure is reported under `routine` for the file `name` and
// gives status 1. `undo` then runs to bring the records back to a
// consistent state.
template <class Read, class Undo>
int guarded_read(std::string_view routine, std::string_view name, Read &&read, Undo &&undo) {
  try {
    recoverable_allocations guard;
    return read();
  } catch (const std::bad_alloc &) {
    const std::string n(name);
    report_errorf(routine, MemoryError, "Out of memory while reading %s", n.c_str());
  }
  undo();
  return 1;
}

}  // namespace kvl
