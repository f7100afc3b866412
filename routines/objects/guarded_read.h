// Readers whose sizes come from the file: a failed allocation ends the read
// with a MemoryError naming the file, the records brought back first.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "objects/array_field.h"
#include "runtime/log.h"

namespace kvl {

// Runs `read` (returning a status); an allocation failure is reported under `routine` for the file `name` and
// gives status 1. `undo` then runs to bring the records back to a
// consistent state.
template <class Read, class Undo>
int guarded_read(std::string_view routine, std::string_view name, Read &&read, Undo &&undo) {
  try {
    return read();
  } catch (const std::bad_alloc &) {}
  undo();
  try {
    const std::string n(name);
    report_errorf(routine, MemoryError, "Out of memory while reading %s", n.c_str());
  } catch (const std::bad_alloc &) {
    error_set_out_of_memory(routine);
  }
  return 1;
}

}  // namespace kvl
