// The dynamic-memory report of live library objects.
#pragma once

#include <string_view>

namespace kvl {

// Writes the report named `name` at debug level; level <= 0 writes nothing,
// 1 totals, 2 and above detailed tables.
void memory_report(std::string_view name, int level);

}  // namespace kvl
