// Residue neighbours: residues with an atom within a contact distance of an
// atom of another residue, and the ".ngh" file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/coordinates.h"

namespace kvl {

inline constexpr int kNeighbourListWidth = 50;
// Bit 0 of the neighbour options: side-chain atoms only (not available).
inline constexpr int kNeighbourSidechainOnly = 1;

// Per residue its neighbour count and, in increasing order, the 1-based
// indices of its neighbours; a list holds at most `width` entries.
struct neighbour_lists {
  int width = kNeighbourListWidth;
  std::vector<int> count;               // count[i - 1]
  std::vector<std::vector<int>> lists;  // lists[i - 1]
};

// Neighbours of the first nres residues (atoms iatmr1(i) to the next
// residue's first atom - 1). A residue whose list is full keeps `width`
// entries, the last replaced by each further neighbour, and message 292 is
// written for each; the option "side chains only" is message 294, status 1.
int neighs(const coordinates &cd, int nres, float contact, int options, int width, neighbour_lists &out);

// Writes a ".ngh" file. Returns the status.
int write_neighbours(std::string_view path, const neighbour_lists &nb, std::span<const std::string> resnums,
                     std::span<const std::string> resnames, std::span<const std::string> chains, int options,
                     float contact);

}  // namespace kvl
