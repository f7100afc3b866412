/*
 * Keeps an array of file handle pointers, indexed by unit number less kFirstUnit, in which a null
 * entry marks a free unit.
 */
#include "runtime/units.h"

#include <array>

namespace kvl {

namespace {

std::array<FileHandle *, kLastUnit - kFirstUnit + 1> g_units{};

bool in_table(int unit) { return unit >= kFirstUnit && unit <= kLastUnit; }

// Does no range check, so in_table must come first: unit 0 would wrap to a huge index.
FileHandle *&slot(int unit) { return g_units[static_cast<size_t>(unit - kFirstUnit)]; }

}  // namespace

FileHandle *unit_handle(int unit) { return in_table(unit) ? slot(unit) : nullptr; }

bool unit_attach(int unit, FileHandle *fh) {
  if (!in_table(unit) || !fh || slot(unit)) return false;
  slot(unit) = fh;
  return true;
}

FileHandle *unit_detach(int unit) {
  if (!in_table(unit)) return nullptr;
  FileHandle *fh = slot(unit);
  slot(unit) = nullptr;
  return fh;
}

int free_unit(int first, int last) {
  for (int u = first; u <= last; ++u)
    if (in_table(u) && !slot(u)) return u;
  return 0;
}

}  // namespace kvl
