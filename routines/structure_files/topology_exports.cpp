// Exports of the topology family: reading, clearing and the elements of the
// residue topology library.
#include <glib.h>
#include <korvanel/kvl_topology.h>

#include "objects/libraries.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_files/topology_reader.h"

using namespace kvl;

namespace {
topology &top_of(kvl_topology *top) { return *reinterpret_cast<topology *>(top); }
libraries &libs_of(kvl_libraries *libs) { return *reinterpret_cast<libraries *>(libs); }

bool present(const void *top, const void *libs, std::string_view routine) {
  if (top && libs) return true;
  report_error(routine, ValueError, "Topology and libraries are required");
  return false;
}

// A 0-based atom type inside the topology's per-atom-type table.
bool type_in_table(const topology &top, int atmtyp, std::string_view routine) {
  const int highest = top.element.allocated() ? static_cast<int>(top.element.ubound()) : 0;
  if (atmtyp >= 0 && atmtyp < highest) return true;
  wrtmsg(214, routine, {.I = {atmtyp, 0, highest - 1}});
  return false;
}
}  // namespace

KVL_API void kvl_topology_read(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status) {
  int st = 1;
  if (present(top, libs, "kvl_topology_read")) st = topology_read(top_of(top), libs_of(libs), fh);
  if (status) *status = st;
}

KVL_API int kvl_topology_in_memory(kvl_topology *top) {
  return top && topology_in_memory(top_of(top)) ? -1 : 0;
}

KVL_API void kvl_topology_clear(kvl_topology *top, kvl_libraries *libs) {
  if (present(top, libs, "kvl_topology_clear")) topology_clear(top_of(top), libs_of(libs));
}

KVL_API char *kvl_topology_element_get(kvl_topology *top, int atmtyp) {
  constexpr std::string_view routine = "kvl_topology_element_get";
  if (!present(top, top, routine) || !type_in_table(top_of(top), atmtyp, routine)) return nullptr;
  std::string element;
  topology_element_get(top_of(top), atmtyp + 1, element);
  return g_strndup(element.data(), element.size());
}

KVL_API void kvl_topology_element_set(kvl_topology *top, int atmtyp, const char *element) {
  constexpr std::string_view routine = "kvl_topology_element_set";
  if (!present(top, top, routine) || !type_in_table(top_of(top), atmtyp, routine)) return;
  topology_element_set(top_of(top), atmtyp + 1, element ? std::string_view(element) : std::string_view());
}
