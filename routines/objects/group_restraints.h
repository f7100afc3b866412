// Group restraints (statistical restraints between classes of atoms) and
// their member atom classes.
//
// Atom classes: `iatmgrp` holds the 1-based number of each class's first
// entry and `iattmod` the class of each entry, as the atom-class reader and
// the classification of model atoms use them (so `iatmgrp` is sized by the
// class capacity and `iattmod` by the entry capacity).
#pragma once

#include <korvanel/kvl_energy.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"

namespace kvl {

inline constexpr size_t kAtomClassText = 30;
using atom_class_text = text<kAtomClassText>;

struct atom_classes {
  int32_t nattmod = 0;                     // entries (residue name, atom name)
  int32_t ngrpatm = 0;                     // classes
  int32_t maxattmod = 1;                   // entry capacity (iattmod, attmod)
  int32_t maxgrpatm = 1;                   // class capacity (iatmgrp, grpatm; iarsr, iarsr2 of the owner)
  array_field<int32_t, 1> iatmgrp;         // (maxgrpatm): first entry of each class
  array_field<int32_t, 1> iattmod;         // (maxattmod): class of each entry
  array_field<atom_class_text, 2> attmod;  // (2, maxattmod): residue name, atom name
  array_field<atom_class_text, 1> grpatm;  // (maxgrpatm): class names
};

template <>
struct public_layout<atom_classes> {
  using type = kvl_atom_classes;
};
constexpr auto atom_classes_arrays() {
  constexpr auto per_class = [](const atom_classes &ac) { return upper(ac.maxgrpatm); };
  return std::tuple{
      KVL_ARRAY(atom_classes, iatmgrp, per_class),
      KVL_ARRAY(atom_classes, attmod, [](const atom_classes &ac) { return upper(2, ac.maxattmod); }),
      KVL_ARRAY(atom_classes, iattmod, [](const atom_classes &ac) { return upper(ac.maxattmod); }),
      KVL_ARRAY(atom_classes, grpatm, per_class),
  };
}

struct group_restraints {
  kvl::atom_classes atom_classes;
  int32_t nitacsr = 0;  // used words of itacsr
  int32_t maxitacsr = 1;
  int32_t ngrsr = 0;    // group restraints
  int32_t nindatt = 0;  // used entries of indatt
  int32_t maxindatt = 1;
  int32_t maxgrsr = 1;  // restraint capacity (iatt, ispec, ipacsr)
  int32_t npacsr = 0;   // used parameters
  int32_t maxpacsr = 1;
  array_field<float, 1> pacsr;     // parameter store
  array_field<int32_t, 1> iarsr;   // (class capacity): one-atom restraint per class, 0 none
  array_field<int32_t, 2> iarsr2;  // (class capacity, class capacity): pair restraint, 0 none
  array_field<int32_t, 1> iatt;    // first indatt entry of each restraint
  array_field<int32_t, 1> indatt;  // class entries of all restraints
  array_field<int32_t, 1> ipacsr;  // first parameter of each restraint
  array_field<int32_t, 1> itacsr;  // restraint headers
  array_field<int32_t, 1> ispec;   // first header word of each restraint
  void *owner = nullptr;
  group_restraints *newer = nullptr;
  group_restraints *older = nullptr;

  group_restraints() = default;
  group_restraints(const group_restraints &) = delete;
  group_restraints &operator=(const group_restraints &) = delete;
  ~group_restraints();
};

template <>
struct public_layout<group_restraints> {
  using type = kvl_group_restraints;
};
// The class tables follow the class capacity of the atom classes.
constexpr auto group_restraints_arrays() {
  using G = group_restraints;
  constexpr auto per_restraint = [](const G &g) { return upper(g.maxgrsr); };
  return std::tuple{
      KVL_ARRAY(G, pacsr, [](const G &g) { return upper(g.maxpacsr); }),
      KVL_ARRAY(G, iarsr, [](const G &g) { return upper(g.atom_classes.maxgrpatm); }),
      KVL_ARRAY(G, iarsr2, [](const G &g) { return upper(g.atom_classes.maxgrpatm, g.atom_classes.maxgrpatm); }),
      KVL_ARRAY(G, iatt, per_restraint),
      KVL_ARRAY(G, ispec, per_restraint),
      KVL_ARRAY(G, indatt, [](const G &g) { return upper(g.maxindatt); }),
      KVL_ARRAY(G, ipacsr, per_restraint),
      KVL_ARRAY(G, itacsr, [](const G &g) { return upper(g.maxitacsr); }),
  };
}

// An empty record with every array at capacity 1, registered as the newest.
std::unique_ptr<group_restraints> new_group_restraints();
// Unlinks and releases it.
void free_group_restraints(group_restraints *g);
// Counts 0, capacities 1, owner and links null, atom classes initialised;
// then the arrays as alloc_group_restraints sizes them.
void init_group_restraints(group_restraints &g);
// alloc_atom_classes, then the eight arrays to their capacities (keeping
// contents); iarsr and iarsr2 follow the class capacity.
void alloc_group_restraints(group_restraints &g);
void dealloc_group_restraints(group_restraints &g);
// Raises every capacity (with those of the atom classes) to its count, then
// alloc_group_restraints.
void amaxgroup_restraints(group_restraints &g);
// No restraints, atom-list entries or parameters; both class tables zero.
void group_restraints_clear(group_restraints &g);

void init_atom_classes(atom_classes &ac);
void alloc_atom_classes(atom_classes &ac);
void dealloc_atom_classes(atom_classes &ac);
// Raises the entry and class capacities to their counts, then
// alloc_atom_classes (the owner's class tables follow at its next alloc).
void amaxatom_classes(atom_classes &ac);

// The fields that the atom-class accessors reach.
enum class atom_class_field { name, residue, atom };
// The text of class i (name) or of entry i (residue, atom), 1-based; null
// after an IndexError report under `routine` when i names no class or
// entry in use.
atom_class_text *atom_class_text_at(atom_classes *ac, atom_class_field field, int64_t i, std::string_view routine);

// Restraint r's header and parameters in the stores: 0, or 1 when its
// header lies outside the header store, 2 when its parameters lie outside
// the parameter store.
int group_restraint_view(const group_restraints &g, int r, std::span<const int32_t> &header,
                         std::span<const float> &params);

int64_t group_restraints_bytes(const group_restraints &g);
int64_t size_group_restraints(const registry<group_restraints> &reg, std::string_view name, int level);

}  // namespace kvl
