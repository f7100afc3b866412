// Topology submodels: the topology-model file (MODELS_LIB) says in which
// submodels each atom of each residue and patch exists; the loaded library
// is reduced in place to the submodel its topology carries, and written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// The current entry of a topology-model file read.
struct modtop_state {
  restyp *entry = nullptr;
  int index = 0;  // residue type or patch number of the entry
  std::string name;
  int lines = 0;  // ATOM lines read for it
};

// Reads the topology-model file into the atmmod words of every entry; the
// in-memory flag becomes the number of submodel columns found.
int rdmodtop(std::string_view path, topology &top, const libraries &libs);
int rdmodtop_line(std::string_view line, modtop_state &state, topology &top, const libraries &libs);
// Reduces every residue type up to the highest one and every patch to the
// topology's submodel; nothing changes when any entry fails.
int make_topology_model(topology &top);
// The kept atoms bonded to removed atom i (searching on through removed
// atoms), appended to `collected`.
int get_bnded(std::vector<int> &collected, int i, const restyp &entry, const std::vector<bool> &removed,
              std::vector<bool> &visited);

// The library sides of kvl_topology_model_make and kvl_topology_model_write.
int topology_model_make(topology &top, const libraries &libs);
int topology_model_write(const topology &top, const libraries &libs, FileHandle *fh);

}  // namespace kvl
