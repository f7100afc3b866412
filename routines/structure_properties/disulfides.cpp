/*
 * Tests each pair of residues for candidate atoms closer than a cut-off; find_ss feeds fndss with
 * a template structure's own candidate table and a fixed 2.5, and passes its status on.
 */
#include "structure_properties/disulfides.h"

#include <algorithm>

#include "runtime/geometry.h"
#include "runtime/messages.h"

namespace kvl {

int fndss(std::vector<std::pair<int, int>> &pairs, int nres, std::span<const int> candidates, const coordinates &cd,
          float cutoff) {
  pairs.clear();
  nres = std::min(nres, static_cast<int>(candidates.size()));
  for (int i = 1; i < nres; ++i)
    for (int j = i + 1; j <= nres; ++j) {
      const int a = candidates[static_cast<size_t>(i - 1)], b = candidates[static_cast<size_t>(j - 1)];
      if (a <= 0 || b <= 0) continue;
      // The check comes before the coordinates are read, so an index past natm ends the search
      // instead of reading outside the arrays.
      for (int atom : {a, b})
        if (atom > cd.natm) {
          wrtmsg(299, "fndss", {.I = {atom, cd.natm}});
          return 1;
        }
      if (dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)) < cutoff) pairs.emplace_back(i, j);
    }
  return 0;
}

int find_ss(const structure &s, const sequence &seq, std::vector<std::pair<int, int>> &pairs) {
  pairs.clear();
  if (!s.idsta1.allocated()) return 0;
  const int n = std::min<int>(seq.nres, static_cast<int>(s.idsta1.ubound()));
  return fndss(pairs, n, std::span<const int>(s.idsta1.data(), static_cast<size_t>(std::max(n, 0))), s.cd, 2.5f);
}

}  // namespace kvl
