/*
 * Implements the parts of a model that have their own arrays: restraints, pseudo atoms, symmetry,
 * the excluded-pair hash and the rigid bodies. The first four follow one pattern, in which a table
 * of arrays drives allocation, release and byte counts, and growth raises the capacities to the
 * counts before it allocates. Capacities only go up until an init call resets them. Rigid bodies
 * are instead nodes of a doubly linked list that the model owns.
 */
#include "objects/model_members.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "objects/memory_report.h"
#include "objects/registry.h"

namespace kvl {

// ---- restraints ----

void init_restraints(restraints &r) {
  // The residue range outlives the reset, because new_model sets it before init_model gets here;
  // all other fields return to their defaults.
  const int32_t span[2] = {r.residue_span_range[0], r.residue_span_range[1]};
  r = restraints{};
  r.residue_span_range[0] = span[0];
  r.residue_span_range[1] = span[1];
}

void alloc_restraints(restraints &r) { alloc_arrays(r, restraints_arrays(), "alloc_restraints"); }

void dealloc_restraints(restraints &r) {
  release_arrays(r, restraints_arrays());  // arrays: every vector's storage, then the array
}

void amaxrestraints(restraints &r) {
  // One array stands for each capacity: iatm also represents indcsr, ipcsr and ispec, which share
  // maxcsr.
  capacities_kept capacities(held(r.maxapairs, r.iapairs, 2), held(r.maxcsr, r.iatm), held(r.maxitcsr, r.itcsr),
                             held(r.maxindatm, r.indatm), held(r.maxpcsr, r.pcsr), held(r.maxexcl, r.iexcl, 2),
                             held(r.maxarrays, r.arrays));
  r.maxapairs = std::max(r.maxapairs, r.napairs);
  // With maxcsr 1 and ncsr 250 the capacity becomes 250, and a later ncsr of 10 leaves it there.
  r.maxcsr = std::max(r.maxcsr, r.ncsr);
  r.maxitcsr = std::max(r.maxitcsr, r.nitcsr);
  r.maxindatm = std::max(r.maxindatm, r.nindatm);
  r.maxpcsr = std::max(r.maxpcsr, r.npcsr);
  r.maxexcl = std::max(r.maxexcl, r.nexcl);
  r.maxarrays = std::max(r.maxarrays, r.narrays);
  alloc_restraints(r);
  capacities.keep();
  // Runs after the new arrays are in place, so the reported total includes them.
  memory_status_after_growth("amaxrestraints");
}

int64_t size_restraints(const restraints &r) { return sizeof(restraints) + array_bytes(r, restraints_arrays()); }

// ---- pseudo atoms ----

void init_pseudo_atoms(pseudo_atoms &p) {
  p = pseudo_atoms{};
  // Unlike the other init functions here, this one allocates at once, so the arrays exist at
  // capacity 1 before alloc_model runs, and model_bytes counts them on that basis.
  alloc_pseudo_atoms(p);
}

void alloc_pseudo_atoms(pseudo_atoms &p) { alloc_arrays(p, pseudo_atoms_arrays(), "alloc_pseudo_atoms"); }

void dealloc_pseudo_atoms(pseudo_atoms &p) { release_arrays(p, pseudo_atoms_arrays()); }

void amaxpseudo_atoms(pseudo_atoms &p) {
  capacities_kept capacities(held(p.maxindpsd, p.indpsd), held(p.maxpsdsv, p.psdsv), held(p.maxpsd, p.iatpsd));
  p.maxindpsd = std::max(p.maxindpsd, p.nindpsd);
  p.maxpsdsv = std::max(p.maxpsdsv, p.npsdsv);
  // Sizes the per-pseudo-atom arrays only; room for these atoms among the coordinates comes from
  // amaxmodel, which adds npsd to natm.
  p.maxpsd = std::max(p.maxpsd, p.npsd);
  alloc_pseudo_atoms(p);
  capacities.keep();
  memory_status_after_growth("amaxpseudo_atoms");
}

int64_t size_pseudo_atoms(const pseudo_atoms &p) {
  return sizeof(pseudo_atoms) + array_bytes(p, pseudo_atoms_arrays());
}

// ---- symmetry ----

void init_symmetry(symmetry &s) { s = symmetry{}; }

void alloc_symmetry(symmetry &s) { alloc_arrays(s, symmetry_arrays(), "alloc_symmetry"); }

void dealloc_symmetry(symmetry &s) { release_arrays(s, symmetry_arrays()); }

void amaxsymmetry(symmetry &s) {
  capacities_kept capacities(held(s.maxatmsym, s.iatsym1), held(s.maxsegsym, s.isegsym));
  // Covers both atom index arrays and the weights, which hold one element per pair.
  s.maxatmsym = std::max(s.maxatmsym, s.natmsym);
  s.maxsegsym = std::max(s.maxsegsym, s.nsegsym);
  alloc_symmetry(s);
  capacities.keep();
  memory_status_after_growth("amaxsymmetry");
}

int64_t size_symmetry(const symmetry &s) { return sizeof(symmetry) + array_bytes(s, symmetry_arrays()); }

// ---- excluded-pair hash ----

void init_hash_contacts(hash_contacts &h) { h = hash_contacts{}; }

void alloc_hash_contacts(hash_contacts &h) { alloc_arrays(h, hash_contacts_arrays(), "alloc_hash_contacts"); }

void dealloc_hash_contacts(hash_contacts &h) { release_arrays(h, hash_contacts_arrays()); }

void amaxhash_contacts(hash_contacts &h) {
  capacities_kept capacities(held(h.maxbuckets, h.nentries));
  // Only the number of buckets grows. maxentries stays as it is, so 1000 buckets at the default of
  // 4 give ientry and jentry 4000 elements each.
  h.maxbuckets = std::max(h.maxbuckets, h.nbuckets);
  alloc_hash_contacts(h);
  capacities.keep();
  memory_status_after_growth("amaxhash_contacts");
}

int64_t size_hash_contacts(const hash_contacts &h) {
  return sizeof(hash_contacts) + array_bytes(h, hash_contacts_arrays());
}

// ---- rigid bodies ----

void free_rigid_bodies(rigid_body *&head) {
  // Copied first because `head` may itself be the previous node's `next`, which the line below
  // sets to null. Given A.next in a list A, B, C, this releases B and C and leaves A as the end.
  rigid_body *node = head;
  if (node && node->prev) node->prev->next = nullptr;
  while (node) {
    // Takes the node over before the step to the next one; it is deleted at the end of the pass,
    // after its `next` has been read.
    std::unique_ptr<rigid_body> owned(node);
    node = node->next;
  }
  head = nullptr;
}

int rigid_body_list::count() const {
  int n = 0;
  for (const rigid_body *b = head_; b; b = b->next) ++n;
  return n;
}

rigid_body &rigid_body_append(rigid_body_list &list) {
  // The list owns the node from here on, and no step between release() and the linking can throw.
  // Finding the end walks the whole list, whereas prepending takes constant time.
  rigid_body *node = make_record<rigid_body>().release();
  rigid_body *&head = list.head_ref();
  if (!head) {
    head = node;
  } else {
    rigid_body *last = head;
    while (last->next) last = last->next;
    last->next = node;
    node->prev = last;
  }
  return *node;
}

rigid_body &rigid_body_prepend(rigid_body_list &list) {
  rigid_body *node = make_record<rigid_body>().release();
  rigid_body *&head = list.head_ref();
  node->next = head;
  if (head) head->prev = node;
  head = node;
  return *node;
}

void rigid_body_set_scale(rigid_body &body, float scale) {
  const float magnitude = std::fabs(scale);
  // A comparison with NaN is false, so NaN falls to the minimum as zero does. A scale of -2 gives
  // 2 and an inverse of 0.5; 0 gives 1e-10 and an inverse of about 1e10, avoiding a division by
  // zero.
  body.scale = magnitude > 1e-10f ? magnitude : 1e-10f;  // NaN too
  body.inverse_scale = 1.0f / body.scale;
}

// Adds the full node size as well as its arrays, as nodes are separate allocations; an empty list
// gives 0.
int64_t size_rigid_bodies(const rigid_body_list &list) {
  int64_t bytes = 0;
  for (const rigid_body *b = list.head(); b; b = b->next)
    bytes += sizeof(rigid_body) + array_bytes(*b, rigid_body_arrays());
  return bytes;
}

}  // namespace kvl
