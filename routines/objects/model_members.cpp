#include "objects/model_members.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "objects/memory_report.h"
#include "objects/registry.h"

namespace kvl {

// ---- restraints ----

void init_restraints(restraints &r) {
  const int32_t span[2] = {r.residue_span_range[0], r.residue_span_range[1]};
  r = restraints{};
  r.residue_span_range[0] = span[0];
  r.residue_span_range[1] = span[1];
}

void alloc_restraints(restraints &r) {
  constexpr std::string_view routine = "alloc_restraints";
  resize_1d(r.pcsr, 1, r.maxpcsr, true, routine, "pcsr");
  resize_2d(r.iapairs, 1, 2, 1, r.maxapairs, true, routine, "iapairs");
  resize_1d(r.iatm, 1, r.maxcsr, true, routine, "iatm");
  resize_1d(r.indatm, 1, r.maxindatm, true, routine, "indatm");
  resize_1d(r.indcsr, 1, r.maxcsr, true, routine, "indcsr");
  resize_1d(r.ipcsr, 1, r.maxcsr, true, routine, "ipcsr");
  resize_1d(r.itcsr, 1, r.maxitcsr, true, routine, "itcsr");
  resize_1d(r.ispec, 1, r.maxcsr, true, routine, "ispec");
  resize_2d(r.iexcl, 1, 2, 1, r.maxexcl, true, routine, "iexcl");
  resize_1d(r.arrays, 1, r.maxarrays, true, routine, "arrays");
}

void dealloc_restraints(restraints &r) {
  r.pcsr.release();
  r.iapairs.release();
  r.iatm.release();
  r.indatm.release();
  r.indcsr.release();
  r.ipcsr.release();
  r.itcsr.release();
  r.ispec.release();
  r.iexcl.release();
  r.arrays.release();  // every vector's storage, then the array
}

void amaxrestraints(restraints &r) {
  r.maxapairs = std::max(r.maxapairs, r.napairs);
  r.maxcsr = std::max(r.maxcsr, r.ncsr);
  r.maxitcsr = std::max(r.maxitcsr, r.nitcsr);
  r.maxindatm = std::max(r.maxindatm, r.nindatm);
  r.maxpcsr = std::max(r.maxpcsr, r.npcsr);
  r.maxexcl = std::max(r.maxexcl, r.nexcl);
  r.maxarrays = std::max(r.maxarrays, r.narrays);
  alloc_restraints(r);
  memory_status_after_growth("amaxrestraints");
}

int64_t size_restraints(const restraints &r) {
  int64_t bytes = sizeof(restraints) + size_array(r.pcsr) + size_array(r.iapairs) + size_array(r.iatm) +
                  size_array(r.indatm) + size_array(r.indcsr) + size_array(r.ipcsr) + size_array(r.itcsr) +
                  size_array(r.ispec) + size_array(r.iexcl);
  for (const real_vector &v : r.arrays) bytes += static_cast<int64_t>(sizeof(real_vector)) + v.storage.bytes();
  return bytes;
}

// ---- pseudo atoms ----

void init_pseudo_atoms(pseudo_atoms &p) {
  p = pseudo_atoms{};
  alloc_pseudo_atoms(p);
}

void alloc_pseudo_atoms(pseudo_atoms &p) {
  constexpr std::string_view routine = "alloc_pseudo_atoms";
  resize_1d(p.psdsv, 1, p.maxpsdsv, true, routine, "psdsv");
  resize_1d(p.iatpsd, 1, p.maxpsd, true, routine, "iatpsd");
  resize_1d(p.indpsd, 1, p.maxindpsd, true, routine, "indpsd");
  resize_1d(p.ipsd, 1, p.maxpsd, true, routine, "ipsd");
  resize_1d(p.ipsdsv, 1, p.maxpsd, true, routine, "ipsdsv");
  resize_1d(p.ipstyp, 1, p.maxpsd, true, routine, "ipstyp");
  resize_1d(p.npsdef, 1, p.maxpsd, true, routine, "npsdef");
}

void dealloc_pseudo_atoms(pseudo_atoms &p) {
  p.psdsv.release();
  p.iatpsd.release();
  p.indpsd.release();
  p.ipsd.release();
  p.ipsdsv.release();
  p.ipstyp.release();
  p.npsdef.release();
}

void amaxpseudo_atoms(pseudo_atoms &p) {
  p.maxindpsd = std::max(p.maxindpsd, p.nindpsd);
  p.maxpsdsv = std::max(p.maxpsdsv, p.npsdsv);
  p.maxpsd = std::max(p.maxpsd, p.npsd);
  alloc_pseudo_atoms(p);
  memory_status_after_growth("amaxpseudo_atoms");
}

int64_t size_pseudo_atoms(const pseudo_atoms &p) {
  return sizeof(pseudo_atoms) + size_array(p.psdsv) + size_array(p.iatpsd) + size_array(p.indpsd) +
         size_array(p.ipsd) + size_array(p.ipsdsv) + size_array(p.ipstyp) + size_array(p.npsdef);
}

// ---- symmetry ----

void init_symmetry(symmetry &s) { s = symmetry{}; }

void alloc_symmetry(symmetry &s) {
  constexpr std::string_view routine = "alloc_symmetry";
  resize_1d(s.iatsym1, 1, s.maxatmsym, true, routine, "iatsym1");
  resize_1d(s.iatsym2, 1, s.maxatmsym, true, routine, "iatsym2");
  resize_1d(s.wghsym, 1, s.maxatmsym, true, routine, "wghsym");
  resize_1d(s.isegsym, 1, s.maxsegsym, true, routine, "isegsym");
}

void dealloc_symmetry(symmetry &s) {
  s.wghsym.release();
  s.isegsym.release();
  s.iatsym1.release();
  s.iatsym2.release();
}

void amaxsymmetry(symmetry &s) {
  s.maxatmsym = std::max(s.maxatmsym, s.natmsym);
  s.maxsegsym = std::max(s.maxsegsym, s.nsegsym);
  alloc_symmetry(s);
  memory_status_after_growth("amaxsymmetry");
}

int64_t size_symmetry(const symmetry &s) {
  return sizeof(symmetry) + size_array(s.wghsym) + size_array(s.isegsym) + size_array(s.iatsym1) +
         size_array(s.iatsym2);
}

// ---- excluded-pair hash ----

void init_hash_contacts(hash_contacts &h) { h = hash_contacts{}; }

void alloc_hash_contacts(hash_contacts &h) {
  constexpr std::string_view routine = "alloc_hash_contacts";
  resize_1d(h.nentries, 1, h.maxbuckets, true, routine, "nentries");
  resize_2d(h.ientry, 1, h.maxentries, 1, h.maxbuckets, true, routine, "ientry");
  resize_2d(h.jentry, 1, h.maxentries, 1, h.maxbuckets, true, routine, "jentry");
}

void dealloc_hash_contacts(hash_contacts &h) {
  h.nentries.release();
  h.ientry.release();
  h.jentry.release();
}

void amaxhash_contacts(hash_contacts &h) {
  h.maxbuckets = std::max(h.maxbuckets, h.nbuckets);
  alloc_hash_contacts(h);
  memory_status_after_growth("amaxhash_contacts");
}

int64_t size_hash_contacts(const hash_contacts &h) {
  return sizeof(hash_contacts) + size_array(h.nentries) + size_array(h.ientry) + size_array(h.jentry);
}

// ---- rigid bodies ----

void free_rigid_bodies(rigid_body *&head) {
  rigid_body *node = head;
  if (node && node->prev) node->prev->next = nullptr;
  while (node) {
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
  body.scale = magnitude > 1e-10f ? magnitude : 1e-10f;  // NaN too
  body.inverse_scale = 1.0f / body.scale;
}

int64_t size_rigid_bodies(const rigid_body_list &list) {
  int64_t bytes = 0;
  for (const rigid_body *b = list.head(); b; b = b->next)
    bytes += sizeof(rigid_body) + size_array(b->indatm) + size_array(b->bodypos);
  return bytes;
}

}  // namespace kvl
