// Members of a model that the restraint, energy and optimisation code fill:
// the restraint set, pseudo atoms, symmetry, the excluded-pair hash and the
// rigid bodies.
#pragma once

#include <korvanel/kvl_objects.h>

#include <cstdint>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/vectors.h"

namespace kvl {

struct restraints {
  int32_t nindatm = 0;
  int32_t maxindatm = 1;
  int32_t ncsr = 0;  // restraints
  int32_t maxcsr = 1;
  int32_t nitcsr = 0;
  int32_t maxitcsr = 1;
  int32_t nexcl = 0;  // explicitly excluded pairs
  int32_t maxexcl = 1;
  int32_t npicked = 0;
  int32_t napairs = 0;  // pairs of the non-bonded pair list
  int32_t maxapairs = 1;
  int32_t npcsr = 0;
  int32_t maxpcsr = 1;
  int32_t apairs_stamp = 1;
  int32_t residue_span_range[2] = {0, 0};
  int32_t narrays = 0;
  int32_t maxarrays = 1;
  vector_array<float> arrays;       // shared parameter vectors
  array_field<float, 1> pcsr;       // parameter store
  array_field<int32_t, 2> iapairs;  // (2, maxapairs)
  array_field<int32_t, 1> iatm;     // first atom position of each restraint in indatm
  array_field<int32_t, 1> indatm;   // atoms of all restraints
  array_field<int32_t, 1> indcsr;   // picked restraints
  array_field<int32_t, 1> ipcsr;    // first parameter of each restraint in pcsr
  array_field<int32_t, 1> itcsr;    // headers of all restraints
  array_field<int32_t, 1> ispec;    // header position of each restraint in itcsr
  array_field<int32_t, 2> iexcl;    // (2, maxexcl)
};

template <>
struct public_layout<restraints> {
  using type = kvl_restraints;
};
constexpr auto restraints_arrays() {
  constexpr auto per_restraint = [](const restraints &r) { return upper(r.maxcsr); };
  return std::tuple{
      KVL_ARRAY(restraints, pcsr, [](const restraints &r) { return upper(r.maxpcsr); }),
      KVL_ARRAY(restraints, iapairs, [](const restraints &r) { return upper(2, r.maxapairs); }),
      KVL_ARRAY(restraints, iatm, per_restraint),
      KVL_ARRAY(restraints, indatm, [](const restraints &r) { return upper(r.maxindatm); }),
      KVL_ARRAY(restraints, indcsr, per_restraint),
      KVL_ARRAY(restraints, ipcsr, per_restraint),
      KVL_ARRAY(restraints, itcsr, [](const restraints &r) { return upper(r.maxitcsr); }),
      KVL_ARRAY(restraints, ispec, per_restraint),
      KVL_ARRAY(restraints, iexcl, [](const restraints &r) { return upper(2, r.maxexcl); }),
      KVL_ARRAY(restraints, arrays, [](const restraints &r) { return upper(r.maxarrays); }),
  };
}

struct pseudo_atoms {
  int32_t nindpsd = 0;
  int32_t maxindpsd = 1;
  int32_t npsdsv = 0;
  int32_t maxpsdsv = 1;
  int32_t npsd = 0;  // pseudo atoms
  int32_t maxpsd = 1;
  array_field<float, 1> psdsv;
  array_field<int32_t, 1> iatpsd;
  array_field<int32_t, 1> indpsd;
  array_field<int32_t, 1> ipsd;
  array_field<int32_t, 1> ipsdsv;
  array_field<int32_t, 1> ipstyp;
  array_field<int32_t, 1> npsdef;
};

template <>
struct public_layout<pseudo_atoms> {
  using type = kvl_pseudo_atoms;
};
constexpr auto pseudo_atoms_arrays() {
  constexpr auto per_pseudo_atom = [](const pseudo_atoms &p) { return upper(p.maxpsd); };
  return std::tuple{
      KVL_ARRAY(pseudo_atoms, psdsv, [](const pseudo_atoms &p) { return upper(p.maxpsdsv); }),
      KVL_ARRAY(pseudo_atoms, iatpsd, per_pseudo_atom),
      KVL_ARRAY(pseudo_atoms, indpsd, [](const pseudo_atoms &p) { return upper(p.maxindpsd); }),
      KVL_ARRAY(pseudo_atoms, ipsd, per_pseudo_atom),
      KVL_ARRAY(pseudo_atoms, ipsdsv, per_pseudo_atom),
      KVL_ARRAY(pseudo_atoms, ipstyp, per_pseudo_atom),
      KVL_ARRAY(pseudo_atoms, npsdef, per_pseudo_atom),
  };
}

struct symmetry {
  int32_t natmsym = 0;  // atom pairs
  int32_t maxatmsym = 1;
  int32_t nsegsym = 0;  // segments
  int32_t maxsegsym = 1;
  array_field<float, 1> wghsym;
  array_field<int32_t, 1> isegsym;
  array_field<int32_t, 1> iatsym1;
  array_field<int32_t, 1> iatsym2;
};

template <>
struct public_layout<symmetry> {
  using type = kvl_symmetry;
};
constexpr auto symmetry_arrays() {
  constexpr auto per_pair = [](const symmetry &s) { return upper(s.maxatmsym); };
  return std::tuple{
      KVL_ARRAY(symmetry, iatsym1, per_pair),
      KVL_ARRAY(symmetry, iatsym2, per_pair),
      KVL_ARRAY(symmetry, wghsym, per_pair),
      KVL_ARRAY(symmetry, isegsym, [](const symmetry &s) { return upper(s.maxsegsym); }),
  };
}

struct hash_contacts {
  int32_t nbuckets = 0;
  int32_t maxbuckets = 1;
  array_field<int32_t, 1> nentries;  // pairs in each bucket
  int32_t maxentries = 4;            // pair capacity of one bucket
  array_field<int32_t, 2> ientry;    // (maxentries, maxbuckets)
  array_field<int32_t, 2> jentry;
};

template <>
struct public_layout<hash_contacts> {
  using type = kvl_hash_contacts;
};
constexpr auto hash_contacts_arrays() {
  constexpr auto entries = [](const hash_contacts &h) { return upper(h.maxentries, h.maxbuckets); };
  return std::tuple{
      KVL_ARRAY(hash_contacts, nentries, [](const hash_contacts &h) { return upper(h.maxbuckets); }),
      KVL_ARRAY(hash_contacts, ientry, entries),
      KVL_ARRAY(hash_contacts, jentry, entries),
  };
}

// One node of a model's rigid-body list.
struct rigid_body {
  int32_t natm = 0;
  int32_t maxatm = 0;
  array_field<int32_t, 1> indatm;
  float centre[3] = {0, 0, 0};
  float orientation[4] = {0, 0, 0, 0};
  float scale = 1.0f;
  float inverse_scale = 1.0f;
  float mass = 0.0f;
  float inertia[3] = {0, 0, 0};
  float dyn_v3[3] = {0, 0, 0};  // dynamics state of the optimisers
  float dyn_v4[4] = {0, 0, 0, 0};
  float dyn_w[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  array_field<float, 2> bodypos;  // (3, maxatm)
  logical active;
  rigid_body *prev = nullptr;
  rigid_body *next = nullptr;
};

template <>
struct public_layout<rigid_body> {
  using type = kvl_rigid_body;
};
// Sized by the rigid-body definitions; released with the node.
constexpr auto rigid_body_arrays() { return std::tuple{KVL_ARRAY(rigid_body, indatm), KVL_ARRAY(rigid_body, bodypos)}; }

// Releases the list from `head` onwards (each node's arrays, then the node)
// and sets `head` to null; on a node's `next` it releases the tail.
void free_rigid_bodies(rigid_body *&head);

// The model's rigid-body list, owning its nodes.
class rigid_body_list {
 public:
  rigid_body_list() = default;
  ~rigid_body_list() { free_rigid_bodies(head_); }
  rigid_body_list(const rigid_body_list &) = delete;
  rigid_body_list &operator=(const rigid_body_list &) = delete;
  rigid_body *head() const { return head_; }
  rigid_body *&head_ref() { return head_; }
  int count() const;

 private:
  rigid_body *head_ = nullptr;
};

// A new node (scale 1, no arrays) linked at the end of the list.
rigid_body &rigid_body_append(rigid_body_list &list);
// A new node linked at the front of the list.
rigid_body &rigid_body_prepend(rigid_body_list &list);
// Sets the scale factor: its absolute value, at least 1e-10, and the inverse.
void rigid_body_set_scale(rigid_body &body, float scale);
// Bytes of a list for the memory report.
int64_t size_rigid_bodies(const rigid_body_list &list);

void init_restraints(restraints &r);
void alloc_restraints(restraints &r);
void dealloc_restraints(restraints &r);
void amaxrestraints(restraints &r);
int64_t size_restraints(const restraints &r);

void init_pseudo_atoms(pseudo_atoms &p);
void alloc_pseudo_atoms(pseudo_atoms &p);
void dealloc_pseudo_atoms(pseudo_atoms &p);
void amaxpseudo_atoms(pseudo_atoms &p);
int64_t size_pseudo_atoms(const pseudo_atoms &p);

void init_symmetry(symmetry &s);
void alloc_symmetry(symmetry &s);
void dealloc_symmetry(symmetry &s);
void amaxsymmetry(symmetry &s);
int64_t size_symmetry(const symmetry &s);

void init_hash_contacts(hash_contacts &h);
void alloc_hash_contacts(hash_contacts &h);
void dealloc_hash_contacts(hash_contacts &h);
void amaxhash_contacts(hash_contacts &h);
int64_t size_hash_contacts(const hash_contacts &h);

}  // namespace kvl
