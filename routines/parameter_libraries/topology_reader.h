// The residue topology file reader (CHARMM-style RESI/PRES records) into
// the topology member of a libraries record, and the small operations on a
// loaded topology library.
#pragma once

#include <string>
#include <string_view>

#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Longest line of a residue topology file.
inline constexpr size_t kTopologyLineWidth = 16384;
// First 30 characters of the submodel line.
inline constexpr std::string_view kSubmodelMarker = "* KORVANEL topology.submodel =";

// What one file read keeps from line to line.
struct topology_read_state {
  int residue = 0;  // residue type of the current RESI entry; 0: none
  int patch = 0;    // patch number of the current PRES entry; 0: none
  std::string default_first = "NONE";
  std::string default_last = "NONE";
  bool done = false;  // END seen
};

// Reads an open file to its end or its END record; returns the status.
// The first read into a topology clears its residue definitions, later
// reads add to them.
int read_topology_file(FileHandle *fh, topology &top, libraries &libs);
// Handles one line; returns the status (1 stops the reading).
int read_topology_file_line(std::string_view line, topology &top, topology_read_state &state, libraries &libs);

// read_topology_file, then the in-memory flag 1 on success. The in-memory
// test is topology_present (atom_types.h).
int topology_read(topology &top, libraries &libs, FileHandle *fh);
// Empties the residue definitions and the patch list without a read; the
// next read adds to the empty library.
void topology_clear(topology &top, const libraries &libs);
// The element of a 0-based atom type: null, after message 214 under
// `routine`, for a type outside the topology's per-atom-type table.
text<2> *topology_element(topology &top, int atmtyp, std::string_view routine);

// The entry being filled: the residue type's or the patch's definition.
restyp *topology_entry(topology &top, const topology_read_state &state);

}  // namespace kvl
