#include "topology/model_topology.h"

#include <algorithm>

#include "runtime/edit_format.h"
#include "structure_properties/model_atoms.h"

namespace kvl {

void clear_model_topology(model &mdl) {
  mdl.cd.natm = 0;
  mdl.seq.nres = 0;
  mdl.seq.nseg = 0;
  model_topology &t = mdl.model_topology;
  t.nbnd = t.nimp = t.ndih = t.nang = 0;
  mdl.ic.count = 0;
  append_pseudo_atoms(mdl);
}

std::string topology_count_table(const model &mdl) {
  const model_topology &t = mdl.model_topology;
  std::string text(14, ' ');
  text += "segments residues  atoms  bonds angles dihedrals impropers:\\n";
  text.append(14, ' ');
  const int values[7] = {mdl.seq.nseg, mdl.seq.nres, mdl.cd.natm, t.nbnd, t.nang, t.ndih, t.nimp};
  const int widths[7] = {8, 8, 6, 6, 6, 9, 9};
  for (int k = 0; k < 7; ++k) {
    if (k > 0) text += ' ';
    append_int(text, values[k], widths[k]);
  }
  return text;
}

bool grow_list_capacity(int32_t &capacity, int64_t needed) {
  if (needed <= capacity) return false;
  capacity = static_cast<int32_t>(std::max<int64_t>(needed, 6 * int64_t{capacity} / 5));
  return true;
}

}  // namespace kvl
