// The libraries record (residue and atom types, data-library tables, the
// random-number state) with its members: the residue topology library
// (topology, with one restyp per residue type and one patchtyp per patch)
// and the force-field parameters.
#pragma once

#include <korvanel/kvl_libraries.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "runtime/random.h"
#include "runtime/string_vector.h"

namespace kvl {

// Topology submodels (columns of atmmod, radius sets of vdwcnt).
inline constexpr int kSubmodels = 11;
// Fixed table sizes of the libraries record.
inline constexpr int kCodeTableSize = 256;
inline constexpr int kMnchPhi = 36;
inline constexpr int kMnchPsi = 36;
inline constexpr int kMnchResidues = 21;
inline constexpr int kResidueGroupings = 5;  // MRESGRP
inline constexpr int kResidueGroups = 22;    // MRESCLS
inline constexpr int kLibraryDihedrals = 9;
inline constexpr int kSsCutoffs = 6;

// The auxiliary block serialised with the random-number state.
struct auxiliary_state {
  int32_t word[2] = {0, 0};
  int32_t table[97] = {};
};
static_assert(sizeof(auxiliary_state) == 99 * sizeof(int32_t));

// An owned patch-name list; absent until created.
class patch_name_list {
 public:
  patch_name_list() = default;
  ~patch_name_list() { reset(); }
  patch_name_list(const patch_name_list &) = delete;
  patch_name_list &operator=(const patch_name_list &) = delete;
  // A new empty list (capacity 32) in place of the old one.
  void create();
  void reset();
  StringVector *get() const { return list_; }

 private:
  StringVector *list_ = nullptr;
};

// One residue definition of the topology library (also the head of a patch).
struct restyp {
  int32_t natm = 0;
  array_field<float, 1> charge;  // (atom capacity)
  float totcharge = 0.0f;
  array_field<float, 2> ricrt;  // (5, IC capacity)
  int32_t nang = 0;
  int32_t nbnd = 0;
  int32_t ndih = 0;
  int32_t nic = 0;
  int32_t nimp = 0;
  int32_t iname = 0;  // position in the process-wide name list
  logical defined{false};
  array_field<text<7>, 2> bndrt;    // (2, bond capacity)
  array_field<text<7>, 2> angrt;    // (3, angle capacity)
  array_field<text<7>, 2> dihrt;    // (4, dihedral capacity)
  array_field<text<7>, 2> imprt;    // (4, improper capacity)
  array_field<text<7>, 2> icart;    // (4, IC capacity)
  array_field<text<6>, 1> atiuprt;  // atom names
  array_field<text<4>, 1> atresrt;  // atom type names
  array_field<text<4>, 2> atmmod;   // (atom capacity, 11)
  text<4> patch_first{"NONE"};
  text<4> patch_last{"NONE"};
};

template <>
struct public_layout<restyp> {
  using type = kvl_restyp;
};
// The atom and internal-coordinate arrays grow to a capacity that their
// alloc operation computes and passes on; the bond, angle, dihedral and
// improper lists are sized by the topology reader.
constexpr auto restyp_atom_arrays() {
  constexpr auto atoms = [](const restyp &, int64_t cap) { return upper(cap); };
  return std::tuple{
      KVL_ARRAY(restyp, charge, atoms),
      KVL_ARRAY(restyp, atiuprt, atoms),
      KVL_ARRAY(restyp, atresrt, atoms),
      KVL_ARRAY(restyp, atmmod, [](const restyp &, int64_t cap) { return upper(cap, kSubmodels); }),
  };
}
constexpr auto restyp_ic_arrays() {
  return std::tuple{
      KVL_ARRAY(restyp, ricrt, [](const restyp &, int64_t cap) { return upper(5, cap); }),
      KVL_ARRAY(restyp, icart, [](const restyp &, int64_t cap) { return upper(4, cap); }),
  };
}
constexpr auto restyp_arrays() {
  return std::tuple_cat(restyp_atom_arrays(), restyp_ic_arrays(),
                        std::tuple{KVL_ARRAY(restyp, bndrt), KVL_ARRAY(restyp, angrt), KVL_ARRAY(restyp, dihrt),
                                   KVL_ARRAY(restyp, imprt)});
}

// One patch: a residue definition followed by its deletions.
struct patchtyp {
  restyp res;
  int32_t ndelart = 0;
  int32_t ndelbnd = 0;
  int32_t ndeldih = 0;
  int32_t ndelang = 0;
  int32_t ndelimp = 0;
  array_field<int32_t, 1> delart;  // (deleted-atom capacity)
  array_field<text<7>, 2> delbnd;  // (2, capacity)
  array_field<text<7>, 2> deldih;  // (4, capacity)
  array_field<text<7>, 2> delang;  // (3, capacity)
  array_field<text<7>, 2> delimp;  // (4, capacity)
};

template <>
struct public_layout<patchtyp> {
  using type = kvl_patchtyp;
};
// delart grows like the entry's atom arrays; the deletion lists are sized
// by the topology reader.
constexpr auto patchtyp_atom_arrays() {
  return std::tuple{KVL_ARRAY(patchtyp, delart, [](const patchtyp &, int64_t cap) { return upper(cap); })};
}
constexpr auto patchtyp_arrays() {
  return std::tuple_cat(patchtyp_atom_arrays(), std::tuple{KVL_ARRAY(patchtyp, delbnd), KVL_ARRAY(patchtyp, deldih),
                                                           KVL_ARRAY(patchtyp, delang), KVL_ARRAY(patchtyp, delimp)});
}

struct topology {
  int32_t submodel = 3;
  int32_t nrestop = 0;  // largest residue type the library defines
  int32_t nread = 0;    // read counter
  int32_t nloaded = 0;  // > 0 once a file was read successfully
  logical auto_angles{false};
  logical auto_dihedrals{false};
  int32_t npatchtyp = 0;
  int32_t maxpatchtyp = 1;
  array_field<kvl::restyp, 1> restyp;      // (maxrestyp of the libraries)
  array_field<kvl::patchtyp, 1> patchtyp;  // (maxpatchtyp)
  array_field<float, 1> amrt;              // (maxatmtyp) masses
  array_field<text<2>, 1> element;         // (maxatmtyp)
  patch_name_list patch_names;
};

template <>
struct public_layout<topology> {
  using type = kvl_topology;
};
// amrt and element follow the atom-type capacity the alloc operation is
// given; restyp and patchtyp hold entries that it sizes with their own
// resize.
constexpr auto topology_arrays() {
  constexpr auto atom_types = [](const topology &, int maxatmtyp) { return upper(maxatmtyp); };
  return std::tuple{
      KVL_ARRAY(topology, amrt, atom_types),
      KVL_ARRAY(topology, element, atom_types),
      KVL_ARRAY(topology, restyp),
      KVL_ARRAY(topology, patchtyp),
  };
}

struct parameters {
  int32_t nbnd = 0;
  int32_t maxbnd = 1;
  int32_t nang = 0;
  int32_t maxang = 1;
  int32_t ndih = 0;
  int32_t maxdih = 1;
  int32_t nimp = 0;
  int32_t maximp = 1;
  array_field<text<4>, 2> bnd;  // (2, maxbnd)
  array_field<text<4>, 2> ang;  // (3, maxang)
  array_field<text<4>, 2> dih;  // (4, maxdih)
  array_field<text<4>, 2> imp;  // (4, maximp)
  array_field<float, 1> fbnd;
  array_field<float, 1> fang;
  array_field<float, 1> fdih;
  array_field<float, 1> fimp;
  array_field<float, 1> abnd;
  array_field<float, 1> aang;
  array_field<float, 1> adih;
  array_field<float, 1> aimp;
  array_field<int32_t, 1> idih;
  array_field<int32_t, 1> iimp;
  array_field<float, 1> eminat;   // (maxatmtyp)
  array_field<float, 1> eminat2;  // 1-4 pairs
  array_field<float, 1> rminat;
  array_field<float, 1> rminat2;
};

template <>
struct public_layout<parameters> {
  using type = kvl_parameters;
};
// Per-atom-type arrays follow the atom-type capacity the alloc operation is
// given.
constexpr auto parameters_arrays() {
  constexpr auto bonds = [](const parameters &p, int) { return upper(p.maxbnd); };
  constexpr auto angles = [](const parameters &p, int) { return upper(p.maxang); };
  constexpr auto dihedrals = [](const parameters &p, int) { return upper(p.maxdih); };
  constexpr auto impropers = [](const parameters &p, int) { return upper(p.maximp); };
  constexpr auto atom_types = [](const parameters &, int maxatmtyp) { return upper(maxatmtyp); };
  return std::tuple{
      KVL_ARRAY(parameters, bnd, [](const parameters &p, int) { return upper(2, p.maxbnd); }),
      KVL_ARRAY(parameters, ang, [](const parameters &p, int) { return upper(3, p.maxang); }),
      KVL_ARRAY(parameters, dih, [](const parameters &p, int) { return upper(4, p.maxdih); }),
      KVL_ARRAY(parameters, imp, [](const parameters &p, int) { return upper(4, p.maximp); }),
      KVL_ARRAY(parameters, fbnd, bonds),
      KVL_ARRAY(parameters, fang, angles),
      KVL_ARRAY(parameters, fdih, dihedrals),
      KVL_ARRAY(parameters, fimp, impropers),
      KVL_ARRAY(parameters, abnd, bonds),
      KVL_ARRAY(parameters, aang, angles),
      KVL_ARRAY(parameters, adih, dihedrals),
      KVL_ARRAY(parameters, aimp, impropers),
      KVL_ARRAY(parameters, idih, dihedrals),
      KVL_ARRAY(parameters, iimp, impropers),
      KVL_ARRAY(parameters, eminat, atom_types),
      KVL_ARRAY(parameters, rminat, atom_types),
      KVL_ARRAY(parameters, eminat2, atom_types),
      KVL_ARRAY(parameters, rminat2, atom_types),
  };
}

struct libraries {
  int32_t nrestyp = 0;
  int32_t maxrestyp = 1;
  int32_t natmtyp = 0;
  int32_t maxatmtyp = 1;
  int32_t maxdihopt = 1;
  int32_t nsslib = 0;
  int32_t maxsslib = 1;
  int32_t maxnresss = 1;
  array_field<int32_t, 1> nresss;  // (maxsslib)
  array_field<int32_t, 1> itypss;  // (maxsslib)
  array_field<float, 3> dstss;     // (maxnresss, maxnresss, maxsslib)
  array_field<float, 2> sscut;     // (6, maxsslib)
  int32_t iblktyp = 0;
  int32_t igaptyp = 0;
  int32_t ihohtyp = 0;
  RandomState rand;
  auxiliary_state aux;
  array_field<text<25>, 1> brkres;  // PDB residue names
  array_field<text<4>, 1> chmres;   // topology residue names
  array_field<text<1>, 1> kvlres;   // one-letter codes
  array_field<logical, 1> hetatm;
  array_field<int8_t, 1> stdres;        // standard type of each type
  array_field<int8_t, 1> stdres_nodef;  // explicitly given standard type
  int32_t idefatm = 0;
  int32_t icodtyp[kCodeTableSize] = {};  // by character value; entry 0: idefatm
  int32_t nmnch = 0;
  int32_t mnchgrid[kMnchResidues][kMnchPsi][kMnchPhi] = {};  // (36, 36, 21)
  text<64> mnchalph;
  int32_t ndihopt_max = 0;
  int32_t ndihlib_max = 0;
  text<4> dihnam[kLibraryDihedrals];
  array_field<float, 3> amnch;      // (6, 2, maxrestyp)
  array_field<float, 3> smnch;      // (6, 2, maxrestyp)
  array_field<float, 2> rmnch;      // (6, maxrestyp)
  array_field<float, 2> wmnch;      // (6, maxrestyp)
  array_field<float, 2> rrwght;     // (n, n): n = maxrestyp when the residue-type library was read
  array_field<float, 3> adihlib;    // (maxdihopt, 9, maxrestyp)
  array_field<float, 4> dihcls;     // (2, maxdihopt, 9, maxrestyp)
  array_field<float, 3> sdihlib;    // (maxdihopt, 9, maxrestyp)
  array_field<float, 3> wdihlib;    // (maxdihopt, 9, maxrestyp)
  array_field<int32_t, 1> ndihlib;  // (maxrestyp)
  array_field<int32_t, 2> ndihopt;  // (9, maxrestyp)
  array_field<text<4>, 3> dihlib;   // (4, 9, maxrestyp)
  array_field<float, 2> vdwcnt;     // (maxatmtyp, 11)
  array_field<float, 2> vdwcnt14;   // (maxatmtyp, 11)
  array_field<text<4>, 1> chmatm;   // atom type names
  int32_t nvdwset = 0;
  int32_t ngroupings = 0;
  int32_t nresgrp[kResidueGroupings] = {};
  kvl::topology topology;
  kvl::parameters parameters;
  void *owner = nullptr;
  libraries *newer = nullptr;
  libraries *older = nullptr;
  text<64> resgrp[kResidueGroupings][kResidueGroups];  // (22, 5) member lines

  libraries() = default;
  libraries(const libraries &) = delete;
  libraries &operator=(const libraries &) = delete;
  ~libraries();
};

template <>
struct public_layout<libraries> {
  using type = kvl_libraries;
};
// Per-residue-type arrays follow maxrestyp, per-atom-type arrays maxatmtyp.
// The alloc operation's flag `resize_matrix` decides whether rrwght takes
// the new residue-type capacity or keeps its bounds (see alloc_libraries).
constexpr auto libraries_arrays() {
  using L = libraries;
  constexpr auto residue_types = [](const L &l, bool) { return upper(l.maxrestyp); };
  constexpr auto per_library = [](const L &l, bool) { return upper(l.maxsslib); };
  constexpr auto dihedral_options = [](const L &l, bool) { return upper(l.maxdihopt, kLibraryDihedrals, l.maxrestyp); };
  constexpr auto main_chain = [](const L &l, bool) { return upper(6, 2, l.maxrestyp); };
  constexpr auto main_chain_weights = [](const L &l, bool) { return upper(6, l.maxrestyp); };
  constexpr auto radii = [](const L &l, bool) { return upper(l.maxatmtyp, kSubmodels); };
  return std::tuple{
      KVL_ARRAY(L, nresss, per_library),
      KVL_ARRAY(L, itypss, per_library),
      KVL_ARRAY(L, dstss, [](const L &l, bool) { return upper(l.maxnresss, l.maxnresss, l.maxsslib); }),
      KVL_ARRAY(L, sscut, [](const L &l, bool) { return upper(kSsCutoffs, l.maxsslib); }),
      KVL_ARRAY(L, brkres, residue_types),
      KVL_ARRAY(L, chmres, residue_types),
      KVL_ARRAY(L, kvlres, residue_types),
      KVL_ARRAY(L, hetatm, residue_types),
      KVL_ARRAY(L, stdres, residue_types),
      KVL_ARRAY(L, stdres_nodef, residue_types),
      KVL_ARRAY(L, amnch, main_chain),
      KVL_ARRAY(L, smnch, main_chain),
      KVL_ARRAY(L, rmnch, main_chain_weights),
      KVL_ARRAY(L, wmnch, main_chain_weights),
      // Unchanged bounds leave the array as it is.
      KVL_ARRAY(L, rrwght,
                [](const L &l, bool resize_matrix) {
                  return resize_matrix || !l.rrwght.allocated() ? upper(l.maxrestyp, l.maxrestyp)
                                                                : upper(l.rrwght.ubound(1), l.rrwght.ubound(2));
                }),
      KVL_ARRAY(L, adihlib, dihedral_options),
      KVL_ARRAY(L, dihcls, [](const L &l, bool) { return upper(2, l.maxdihopt, kLibraryDihedrals, l.maxrestyp); }),
      KVL_ARRAY(L, sdihlib, dihedral_options),
      KVL_ARRAY(L, wdihlib, dihedral_options),
      KVL_ARRAY(L, ndihlib, residue_types),
      KVL_ARRAY(L, ndihopt, [](const L &l, bool) { return upper(kLibraryDihedrals, l.maxrestyp); }),
      KVL_ARRAY(L, dihlib, [](const L &l, bool) { return upper(4, kLibraryDihedrals, l.maxrestyp); }),
      KVL_ARRAY(L, vdwcnt, radii),
      KVL_ARRAY(L, vdwcnt14, radii),
      KVL_ARRAY(L, chmatm, [](const L &l, bool) { return upper(l.maxatmtyp); }),
  };
}

// Creates an empty libraries record (init_libraries), registered as the newest.
std::unique_ptr<libraries> new_libraries();
// Unlinks and releases a record made by new_libraries.
void free_libraries(libraries *libs);
// Defaults, then the topology and parameters, then alloc_libraries.
void init_libraries(libraries &libs);
// Brings every array of the record and its members to the capacities.
// Without `resize_matrix` the residue-residue matrix keeps its size: residue
// types added for unknown names in coordinate files need no row of it.
void alloc_libraries(libraries &libs, bool resize_matrix = true);
// Releases every array, the topology and the parameters.
void dealloc_libraries(libraries &libs);
// Raises the capacities to their counts (see the .cpp), then alloc_libraries.
void amaxlibraries(libraries &libs, bool resize_matrix = true);

void init_topology(topology &top, const libraries &libs);
void alloc_topology(topology &top, const libraries &libs);
void dealloc_topology(topology &top);

void init_parameters(parameters &prm, const libraries &libs);
// Sizes the entry arrays to their capacities and the per-atom-type arrays to maxatmtyp.
void alloc_parameters(parameters &prm, int maxatmtyp);
void dealloc_parameters(parameters &prm);
// Raises the entry capacities to their counts, then alloc_parameters.
void amaxparameters(parameters &prm, int maxatmtyp);

// Resizes a record array to 1..n keeping contents; entries beyond n are
// released first, new entries take their defaults.
void resize_restyp_1d(array_field<restyp, 1> &a, int n, std::string_view routine, std::string_view name);
void resize_patchtyp_1d(array_field<patchtyp, 1> &a, int n, std::string_view routine, std::string_view name);
// Grow the atom, internal-coordinate or deleted-atom arrays of one entry to
// hold its count (at least 10, else 3/2 of the old capacity).
void alloc_natm_restyp(restyp &r);
void alloc_nic_restyp(restyp &r);
void alloc_ndelart_patchtyp(patchtyp &p);
void dealloc_restyp(restyp &r);
void dealloc_patchtyp(patchtyp &p);

// Byte counts for the memory report.
int64_t size_restyp(const restyp &r);
int64_t size_patchtyp(const patchtyp &p);
inline int64_t element_bytes(const restyp &r) { return size_restyp(r); }
inline int64_t element_bytes(const patchtyp &p) { return size_patchtyp(p); }
int64_t size_topology(const topology &top);
int64_t size_parameters(const parameters &prm);
// Bytes of one libraries record with its members.
int64_t libraries_bytes(const libraries &libs);
// Bytes of every live libraries record; at level 2 and above also the row.
int64_t size_libraries(const registry<libraries> &reg, std::string_view name, int level);

}  // namespace kvl
