// The coordinates record (atoms of a molecule) and the structure record
// (a template structure of one alignment entry).
#pragma once

#include <korvanel/kvl_objects.h>

#include <cstdint>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"

namespace kvl {

struct sequence;

struct coordinates {
  int32_t natm = 0;                 // atoms
  int32_t natm2 = 0;                // addressable atoms: atoms plus pseudo atoms
  int32_t maxatm = 1;               // atom capacity
  int32_t stamp = 1;                // change counter
  array_field<int32_t, 1> iresatm;  // residue of each atom
  array_field<int32_t, 1> iatmr1;   // first atom of each residue
  array_field<float, 1> occ;
  array_field<float, 1> biso;
  array_field<float, 1> x;  // -999.0 marks an undefined coordinate
  array_field<float, 1> y;
  array_field<float, 1> z;
  array_field<float, 1> atmacc;
  array_field<text<4>, 1> atmnam;
  array_field<text<2>, 1> element;
  array_field<text<5>, 1> resnum;  // residue numbers
};

template <>
struct public_layout<coordinates> {
  using type = kvl_coordinates;
};
// Per-atom arrays follow maxatm, per-residue arrays the residue capacity
// that the alloc operation is given.
constexpr auto coordinates_arrays() {
  constexpr auto atoms = [](const coordinates &cd, int) { return upper(cd.maxatm); };
  constexpr auto residues = [](const coordinates &, int maxres) { return upper(maxres); };
  return std::tuple{
      KVL_ARRAY(coordinates, occ, atoms),       KVL_ARRAY(coordinates, biso, atoms),
      KVL_ARRAY(coordinates, atmacc, atoms),    KVL_ARRAY(coordinates, x, atoms),
      KVL_ARRAY(coordinates, y, atoms),         KVL_ARRAY(coordinates, z, atoms),
      KVL_ARRAY(coordinates, iresatm, atoms),   KVL_ARRAY(coordinates, atmnam, atoms),
      KVL_ARRAY(coordinates, element, atoms),   KVL_ARRAY(coordinates, iatmr1, residues),
      KVL_ARRAY(coordinates, resnum, residues),
  };
}

struct structure {
  logical loaded{false};
  logical search_atom_file{true};
  coordinates cd;
  array_field<int32_t, 2> idihc;  // (residue, dihedral type)
  array_field<int32_t, 1> imnchw;
  array_field<int32_t, 1> idsta1;
  array_field<int32_t, 1> idsta2;
  array_field<int32_t, 1> neigh;
  array_field<int32_t, 2> ineigh;  // (50, residue)
  array_field<int32_t, 1> isstruc;
  array_field<float, 2> dih;  // (residue, dihedral type), degrees
  array_field<float, 1> acc;
  array_field<float, 1> curvn;
};

template <>
struct public_layout<structure> {
  using type = kvl_structure;
};
// The per-residue arrays, sized for the residue capacity the alloc
// operation is given.
constexpr auto structure_arrays() {
  constexpr auto residues = [](const structure &, int maxres) { return upper(maxres); };
  constexpr auto by_dihedral = [](const structure &, int maxres) { return upper(maxres, 9); };
  return std::tuple{
      KVL_ARRAY(structure, idihc, by_dihedral),
      KVL_ARRAY(structure, imnchw, residues),
      KVL_ARRAY(structure, idsta1, residues),
      KVL_ARRAY(structure, idsta2, residues),
      KVL_ARRAY(structure, neigh, residues),
      KVL_ARRAY(structure, ineigh, [](const structure &, int maxres) { return upper(50, maxres); }),
      KVL_ARRAY(structure, isstruc, residues),
      KVL_ARRAY(structure, dih, by_dihedral),
      KVL_ARRAY(structure, acc, residues),
      KVL_ARRAY(structure, curvn, residues),
  };
}

// Arrays unallocated, natm and natm2 0, maxatm 1, stamp 1.
void init_coordinates(coordinates &cd);
// Sizes the per-atom arrays to maxatm and iatmr1, resnum to `maxres`.
void alloc_coordinates(coordinates &cd, int maxres);
// Releases the eleven arrays; counts and capacity keep their values.
void dealloc_coordinates(coordinates &cd);
// Raises maxatm to natm, then alloc_coordinates with `maxres`.
void amaxcoordinates(coordinates &cd, int maxres);
int64_t size_coordinates(const coordinates &cd);
// Marks the coordinates changed.
inline void coordinates_mark_dirty(coordinates &cd) { ++cd.stamp; }

// Sizes the coordinates and the ten per-residue arrays for `maxres` residues.
void alloc_structure(structure &s, int maxres);
// Stages alloc_structure's resizes in a transaction.
void stage_structure(array_transaction &t, structure &s, int maxres);
// Releases every array; loaded becomes false, search_atom_file stays.
void dealloc_structure(structure &s);
// Raises the structure's and the sequence's capacities to their counts,
// then alloc_sequence and alloc_structure.
void amaxstructure(structure &s, sequence &seq);
// Bytes of one structure.
int64_t structure_bytes(const structure &s);

}  // namespace kvl
