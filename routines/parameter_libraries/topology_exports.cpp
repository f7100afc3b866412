// Exports of the topology family: reading, the in-memory test, clearing and
// the elements of atom types of the residue topology library.
#include <glib.h>
#include <korvanel/kvl_topology.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/topology_reader.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

namespace {

// Reports a missing handle under the name of the calling export. Exports that take a single handle
// pass it twice.
bool present(const void *top, const void *libs, std::string_view routine) {
  if (top && libs) return true;
  report_error(routine, ValueError, "Topology and libraries are required");
  return false;
}
}  // namespace

KVL_API void kvl_topology_read(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status) {
  // Starts as a failure, so a missing handle also reaches the caller as status 1.
  int st = 1;
  if (present(top, libs, "kvl_topology_read")) st = topology_read(rec(top), rec(libs), fh);
  set_status(status, st);
}

// True is -1 here, not 1. A null handle counts as not in memory and is not reported.
KVL_API int kvl_topology_in_memory(kvl_topology *top) { return top && topology_present(rec(top)) ? -1 : 0; }

KVL_API void kvl_topology_clear(kvl_topology *top, kvl_libraries *libs) {
  if (present(top, libs, "kvl_topology_clear")) topology_clear(rec(top), rec(libs));
}

KVL_API char *kvl_topology_element_get(kvl_topology *top, int atmtyp) {
  constexpr std::string_view routine = "kvl_topology_element_get";
  if (!present(top, top, routine)) return nullptr;
  const text<2> *e = topology_element(rec(top), atmtyp, routine);
  if (!e) return nullptr;
  const std::string_view v = e->trimmed();
  // The trimmed view points into the topology's own table, so the caller is given a separate copy
  // of the text.
  return glib_strdup(v);
}

KVL_API void kvl_topology_element_set(kvl_topology *top, int atmtyp, const char *element) {
  constexpr std::string_view routine = "kvl_topology_element_set";
  if (!present(top, top, routine)) return;
  // A null element is stored as an empty text, which clears the entry. An atom type out of range
  // is reported by topology_element and changes nothing.
  if (text<2> *e = topology_element(rec(top), atmtyp, routine))
    e->assign(element ? std::string_view(element) : std::string_view());
}
