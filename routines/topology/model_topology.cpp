#include "topology/model_topology.h"

#include <algorithm>

#include "runtime/edit_format.h"
#include "structure_files/model_atoms.h"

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

bool residues_bonded(const model &mdl, int r1, int r2) {
  const coordinates &cd = mdl.cd;
  const model_topology &t = mdl.model_topology;
  const int nres = mdl.seq.nres;
  if (r1 < 1 || r1 > nres || r2 < 1 || r2 > nres) return false;
  const int last = r1 < nres ? cd.iatmr1(r1 + 1) - 1 : cd.natm;
  for (int a = std::max(cd.iatmr1(r1), 1); a <= last; ++a)
    for (int k = 1; k <= std::min(t.natc(a), 5); ++k) {
      const int b = t.iatc(k, a);
      if (b >= 1 && b <= cd.natm && cd.iresatm(b) == r2) return true;
    }
  return false;
}

int seg_end(const model &mdl, int lower, int upper) {
  for (int r = lower; r <= upper - 1; ++r)
    if (residues_bonded(mdl, r, r + 1)) return r;
  return upper;
}

int seg_begin(const model &mdl, int lower, int upper) {
  for (int r = upper; r >= lower + 1; --r)
    if (residues_bonded(mdl, r, r - 1)) return r;
  return lower;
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
