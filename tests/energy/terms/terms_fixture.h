// Shared set-up of the energy-term tests: a hand-made non-bonded pair list.
#pragma once

#include <utility>
#include <vector>

#include "objects/model.h"

namespace kvltest {

// Replaces the model's pair list and raises its stamp, as a rebuild does.
inline void set_pair_list(kvl::model &mdl, const std::vector<std::pair<int, int>> &list) {
  kvl::restraints &r = mdl.restraints;
  r.napairs = static_cast<int>(list.size());
  kvl::amaxrestraints(r);
  for (size_t k = 0; k < list.size(); ++k) {
    r.iapairs(1, static_cast<int>(k + 1)) = list[k].first;
    r.iapairs(2, static_cast<int>(k + 1)) = list[k].second;
  }
  ++r.apairs_stamp;
}

// Every pair of the model's atoms.
inline void set_all_pairs(kvl::model &mdl) {
  std::vector<std::pair<int, int>> list;
  for (int i = 1; i <= mdl.cd.natm; ++i)
    for (int j = i + 1; j <= mdl.cd.natm; ++j) list.emplace_back(i, j);
  set_pair_list(mdl, list);
}

}  // namespace kvltest
