// The dynamic-memory report of live library objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "objects/registry.h"

namespace kvl {

// The memory log level: the log channel's debug switch.
int memory_log_level();

// Writes the report under `name` at debug level: nothing for level <= 0,
// the total line for 1, the header, one row per reported registry and the
// total line for 2 and above.
void memory_status(int level, std::string_view name);

// The report of the normal end of a run (same as memory_status).
void memory_report(std::string_view name, int level);

// What every capacity-raising operation does last: the report under its
// own name when the memory log level is above 0.
void memory_status_after_growth(std::string_view name);

// One 77-character row in the columns of the header: name, type letter,
// L1, U1, the element or largest-record size and the bytes.
void memory_report_row(std::string_view name, char letter, int64_t lower, int64_t upper, int64_t size, int64_t bytes);

// Bytes of every live record of a registry (newest to oldest); at level 2
// and above also the registry's row: the records' count, the largest record
// and the total.
template <class T, class Bytes>
int64_t size_registry(const registry<T> &reg, std::string_view name, int level, Bytes &&record_bytes) {
  int64_t total = 0, largest = 0;
  int64_t n = 0;
  for (const T *r = reg.newest; r; r = r->older) {
    int64_t b = record_bytes(*r);
    total += b;
    largest = std::max(largest, b);
    ++n;
  }
  if (level >= 2) memory_report_row(name, 's', 1, n, largest, total);
  return total;
}

}  // namespace kvl
