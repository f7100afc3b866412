// What the SOAP terms compute once per model and keep attached to it: the
// atom classes of a class group, the tuples of an orientation-dependent
// potential, the bond graphs, atom nodes and disulfide bridges of a bond
// group; with the bond separation and the pair filter built on them. Each
// entry is recomputed when the model's residues or atoms changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "energy/terms/soap_potentials.h"

namespace kvl {

struct libraries;
struct model;
struct sequence;

// Change counters of the model an entry was computed for.
struct soap_model_stamps {
  int32_t seq = 0;
  int32_t cd = 0;
  int32_t natm = -1;
};

// Class (1-based, 0 for none) of each model atom: atom a at a - 1.
struct soap_atom_class_data {
  soap_model_stamps stamps;
  std::vector<int> cls;
};

// Tuples of each atom: run_end[a - 1] is the end of atom a's run in
// `tuples` (second atom 1-based, tuple class 0-based).
struct soap_tuple_data {
  soap_model_stamps stamps;
  std::vector<int> run_end;
  std::vector<std::pair<int, int>> tuples;
  int run_begin(int a) const { return a > 1 ? run_end[static_cast<size_t>(a - 2)] : 0; }
};

// Bond graph of one residue type: node numbers by atom name ("N" 0, "C"
// 1) and the bond count of the shortest path between nodes (-1 when none).
struct soap_bond_graph {
  std::map<std::string, int, std::less<>> nodes;
  std::vector<int> dist;
  int size() const { return static_cast<int>(nodes.size()); }
  int distance(int a, int b) const { return dist[static_cast<size_t>(a * size() + b)]; }
};

inline constexpr int kSoapGraphTypes = 20;

struct soap_bridge {
  int atom1, atom2, res1, res2;  // 0-based
};

struct soap_bond_data {
  soap_model_stamps stamps;
  bool graphs_built = false;
  std::vector<soap_bond_graph> graphs;  // residue type t at t - 1
  std::vector<int> node;                // node of atom a at a - 1, -1 for none
  std::vector<soap_bridge> bridges;
};

// The entries of a model, recomputed as needed (warnings and notes are
// written while computing).
const soap_atom_class_data &soap_model_atom_classes(model &mdl, const soap_class_group &g, const libraries &libs);
const soap_tuple_data &soap_od_model_tuples(model &mdl, const soap_od_potential &p, const libraries &libs);
const soap_bond_data &soap_bond_data_get(model &mdl, const soap_class_group &g, const libraries &libs);

// Bond graphs of residue types 1 to 20 from the bond group's entries.
std::vector<soap_bond_graph> soap_bond_graphs(const soap_class_group &g, const libraries &libs);

// Residue r2 lies in the chain that holds r1 (up to its end).
bool same_chain(const sequence &seq, int r1, int r2);
// Bonds between atoms i and j (1-based); -1 when unconnected.
int soap_bond_separation(const model &mdl, const soap_class_group &g, const soap_bond_data &bd, int i, int j);
// The chain and bond filters of a pair.
bool soap_pair_allowed(const model &mdl, const soap_class_group &g, const soap_bond_data *bd, int i, int j);

}  // namespace kvl
