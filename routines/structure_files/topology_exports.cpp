// Export of the residue topology file reader.
#include <korvanel/kvl_topology.h>

#include "objects/libraries.h"
#include "runtime/log.h"
#include "structure_files/topology_reader.h"

using namespace kvl;

// st starts as 1, so a missing topology or library set counts as failure. The caller may pass a
// null status; the error is still reported.
KVL_API void kvl_topology_read(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status) {
  int st = 1;
  if (top && libs)
    st = topology_read(*reinterpret_cast<topology *>(top), *reinterpret_cast<libraries *>(libs), fh);
  else
    report_error("kvl_topology_read", ValueError, "Topology and libraries are required");
  if (status) *status = st;
}
