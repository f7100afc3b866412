/*
 * Manages the life of a libraries record and its nested topology and parameters: creation, growth,
 * release and byte counts. Array bounds come from the tables in the header, so the code sets
 * counts and capacities first and then passes the table to alloc_arrays. The amax functions raise
 * capacities to the counts in use and reallocate. The nested members take their atom-type
 * capacity, and the topology also its residue-type capacity, from the enclosing record, which must
 * therefore have them set first.
 */
#include "objects/libraries.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

namespace {

constexpr std::string_view kAllocLibraries = "alloc_libraries";
constexpr std::string_view kAllocTopology = "alloc_topology";
constexpr std::string_view kAllocParameters = "alloc_parameters";

// Capacity for `count` entries of arrays whose current capacity is `old`
// (0 while unallocated): unchanged when it suffices, else the larger of the
// count and 3/2 of the old capacity, at least 10 for a first allocation.
int64_t grown_capacity(bool allocated, int64_t old, int64_t count) {
  if (!allocated) return std::max<int64_t>(count, 10);
  if (old >= count) return old;
  // With capacity 10, a count of 11 gives max(11, 15) = 15 and a count of 40 gives 40.
  return std::max<int64_t>(count, old * 3 / 2);
}

template <class T>
void resize_records(array_field<T, 1> &a, int n, std::string_view routine, std::string_view name,
                    void (*release)(T &)) {
  // Shrinking from 5 entries to 3 releases entries 4 and 5; when n is at or above the upper bound
  // the loop does nothing.
  for (int64_t i = n + 1; a.allocated() && i <= a.ubound(); ++i) release(a(i));
  resize_1d(a, 1, n, true, routine, name);
}

template <class T, int R>
int64_t largest_element(const array_field<T, R> &a) {
  // Starting from 0, an array with no positive element gives 0, which never raises a capacity
  // above its minimum of 1.
  int64_t largest = 0;
  for (const T &v : a) largest = std::max<int64_t>(largest, v);
  return largest;
}

}  // namespace

void patch_name_list::create() {
  reset();
  list_ = new StringVector();
  strvec_new(*list_);
}

void patch_name_list::reset() {
  if (!list_) return;
  // Frees the list's contents before the list object itself. The pointer is then nulled so that a
  // later reset, such as the one in the destructor, does nothing.
  strvec_free(*list_);
  delete list_;
  list_ = nullptr;
}

libraries::~libraries() {
  registries().libraries.unlink(this);
  dealloc_libraries(*this);
}

std::unique_ptr<libraries> new_libraries() {
  require_initialised();
  std::unique_ptr<libraries> libs = make_record<libraries>();
  init_libraries(*libs);
  // Linking follows init_libraries because that call sets newer and older to null, which would cut
  // a record already in the registry off from its neighbours.
  registries().libraries.link(libs.get());
  return libs;
}

void free_libraries(libraries *libs) {
  if (!libs) return;
  registries().libraries.unlink(libs);
  dealloc_libraries(*libs);
  destroy_record(libs);
}

void init_libraries(libraries &libs) {
  // Drops all arrays first, so nothing from an earlier use of the record survives into the new
  // defaults.
  dealloc_libraries(libs);
  libs.nrestyp = 0;
  // Counts start at 0 but capacities at 1, so the arrays sized from them get bounds of at least
  // one element.
  libs.maxrestyp = 1;
  libs.natmtyp = 0;
  libs.maxatmtyp = 1;
  libs.maxdihopt = 1;
  libs.nsslib = 0;
  libs.maxsslib = 1;
  libs.maxnresss = 1;
  libs.iblktyp = libs.igaptyp = libs.ihohtyp = 0;
  libs.rand = RandomState{};
  random_state_reset(libs.rand);
  libs.aux = auxiliary_state{};
  libs.idefatm = 0;
  std::fill(std::begin(libs.icodtyp), std::end(libs.icodtyp), 0);
  libs.nmnch = 0;
  // Clears the grid as one run of 21 * 36 * 36 = 27216 integers.
  std::fill(&libs.mnchgrid[0][0][0], &libs.mnchgrid[0][0][0] + sizeof(libs.mnchgrid) / sizeof(int32_t), 0);
  libs.mnchalph.assign("");
  libs.ndihopt_max = 0;
  libs.ndihlib_max = 0;
  for (text<4> &name : libs.dihnam) name.assign("");
  libs.nvdwset = 0;
  libs.ngroupings = 0;
  std::fill(std::begin(libs.nresgrp), std::end(libs.nresgrp), 0);
  for (auto &grouping : libs.resgrp)
    for (text<64> &line : grouping) line.assign("");
  libs.owner = nullptr;
  libs.newer = libs.older = nullptr;
  // Both calls read maxatmtyp, and the topology also maxrestyp, so they have to come after the
  // capacities above. The final alloc_libraries passes over both members again with the same
  // capacities.
  init_topology(libs.topology, libs);
  init_parameters(libs.parameters, libs);
  alloc_libraries(libs);
}

void alloc_libraries(libraries &libs, bool resize_matrix) {
  // The flag goes to every bounds function in the table, but only the one for rrwght uses it.
  alloc_arrays(libs, libraries_arrays(), kAllocLibraries, resize_matrix);
  alloc_topology(libs.topology, libs);
  alloc_parameters(libs.parameters, libs.maxatmtyp);
}

void dealloc_libraries(libraries &libs) {
  release_arrays(libs, libraries_arrays());
  dealloc_topology(libs.topology);
  dealloc_parameters(libs.parameters);
}

void amaxlibraries(libraries &libs, bool resize_matrix) {
  libs.maxrestyp = std::max(libs.maxrestyp, libs.nrestyp);
  libs.maxatmtyp = std::max(libs.maxatmtyp, libs.natmtyp);
  // Keeps room for one option more than the largest count: if the largest ndihopt is 3, maxdihopt
  // becomes at least 4. Like the other capacities here, it is only ever raised.
  libs.maxdihopt = static_cast<int32_t>(std::max<int64_t>(libs.maxdihopt, largest_element(libs.ndihopt) + 1));
  libs.maxsslib = std::max(libs.maxsslib, libs.nsslib);
  libs.maxnresss = static_cast<int32_t>(std::max<int64_t>(libs.maxnresss, largest_element(libs.nresss)));
  alloc_libraries(libs, resize_matrix);
  memory_status_after_growth("amaxlibraries");
}

// ---- topology ----

void init_topology(topology &top, const libraries &libs) {
  dealloc_topology(top);
  top.submodel = 3;
  top.nrestop = 0;
  top.nread = 0;
  top.nloaded = 0;
  top.auto_angles = false;
  top.auto_dihedrals = false;
  top.npatchtyp = 0;
  top.maxpatchtyp = 1;
  // dealloc_topology has released the old list, so a new empty one is made here and get() is not
  // null after initialisation.
  top.patch_names.create();
  alloc_topology(top, libs);
}

void alloc_topology(topology &top, const libraries &libs) {
  alloc_arrays(top, topology_arrays(), kAllocTopology, libs.maxatmtyp);
  // The table gives no bounds for restyp and patchtyp. Their entries own arrays, so they go
  // through resizers that release dropped entries first.
  resize_restyp_1d(top.restyp, libs.maxrestyp, kAllocTopology, "restyp");
  resize_patchtyp_1d(top.patchtyp, top.maxpatchtyp, kAllocTopology, "patchtyp");
}

void dealloc_topology(topology &top) {
  release_arrays(top, topology_arrays());  // every entry with what it owns
  top.patch_names.reset();
}

// ---- parameters ----

void init_parameters(parameters &prm, const libraries &libs) {
  dealloc_parameters(prm);
  prm.nbnd = prm.nang = prm.ndih = prm.nimp = 0;
  prm.maxbnd = prm.maxang = prm.maxdih = prm.maximp = 1;
  alloc_parameters(prm, libs.maxatmtyp);
}

void alloc_parameters(parameters &prm, int maxatmtyp) {
  alloc_arrays(prm, parameters_arrays(), kAllocParameters, maxatmtyp);
}

void dealloc_parameters(parameters &prm) { release_arrays(prm, parameters_arrays()); }

void amaxparameters(parameters &prm, int maxatmtyp) {
  // Pairs each capacity with an array that it bounds, such as maxbnd with fbnd. keep() runs only
  // once alloc_parameters has returned, so an exception during allocation leaves this object
  // without that confirmation.
  capacities_kept capacities(held(prm.maxbnd, prm.fbnd), held(prm.maxang, prm.fang), held(prm.maxdih, prm.idih),
                             held(prm.maximp, prm.iimp));
  prm.maxbnd = std::max(prm.maxbnd, prm.nbnd);
  prm.maxang = std::max(prm.maxang, prm.nang);
  prm.maxdih = std::max(prm.maxdih, prm.ndih);
  prm.maximp = std::max(prm.maximp, prm.nimp);
  alloc_parameters(prm, maxatmtyp);
  capacities.keep();
  memory_status_after_growth("amaxparameters");
}

// ---- residue and patch entries ----

void resize_restyp_1d(array_field<restyp, 1> &a, int n, std::string_view routine, std::string_view name) {
  resize_records(a, n, routine, name, dealloc_restyp);
}

void resize_patchtyp_1d(array_field<patchtyp, 1> &a, int n, std::string_view routine, std::string_view name) {
  resize_records(a, n, routine, name, dealloc_patchtyp);
}

void alloc_natm_restyp(restyp &r) {
  constexpr std::string_view routine = "alloc_natm_restyp";
  // The upper bound of charge serves as the capacity of all four atom arrays, which are sized
  // together. With 10 allocated, natm = 12 gives a capacity of 15, while natm = 8 returns early.
  const int64_t old = r.charge.allocated() ? r.charge.ubound() : 0;
  const int64_t cap = grown_capacity(r.charge.allocated(), old, r.natm);
  if (r.charge.allocated() && cap == old) return;
  alloc_arrays(r, restyp_atom_arrays(), routine, cap);
}

void alloc_nic_restyp(restyp &r) {
  constexpr std::string_view routine = "alloc_nic_restyp";
  // The capacity is the second dimension here; the first is fixed at 4 for icart and 5 for ricrt.
  const int64_t old = r.icart.allocated() ? r.icart.ubound(2) : 0;
  const int64_t cap = grown_capacity(r.icart.allocated(), old, r.nic);
  if (r.icart.allocated() && cap == old) return;
  alloc_arrays(r, restyp_ic_arrays(), routine, cap);
}

void alloc_ndelart_patchtyp(patchtyp &p) {
  // Only delart grows here; the other deletion lists are left as they are.
  const int64_t old = p.delart.allocated() ? p.delart.ubound() : 0;
  const int64_t cap = grown_capacity(p.delart.allocated(), old, p.ndelart);
  if (p.delart.allocated() && cap == old) return;
  alloc_arrays(p, patchtyp_atom_arrays(), "alloc_ndelart_patchtyp", cap);
}

void dealloc_restyp(restyp &r) { release_arrays(r, restyp_arrays()); }

void dealloc_patchtyp(patchtyp &p) {
  // The patch table covers only the deletion arrays, so the embedded residue needs its own
  // release.
  dealloc_restyp(p.res);
  release_arrays(p, patchtyp_arrays());
}

// ---- sizes ----

int64_t size_restyp(const restyp &r) { return sizeof(restyp) + array_bytes(r, restyp_arrays()); }

int64_t size_patchtyp(const patchtyp &p) {
  // sizeof(patchtyp) already includes the embedded residue, so only the arrays of res are added;
  // calling size_restyp would count its fixed part twice.
  return sizeof(patchtyp) + array_bytes(p.res, restyp_arrays()) + array_bytes(p, patchtyp_arrays());
}

int64_t size_topology(const topology &top) {
  // Leaves out sizeof(topology), because libraries_bytes already counts it within
  // sizeof(libraries). The same holds for size_parameters.
  int64_t bytes = array_bytes(top, topology_arrays());
  // Each patch name adds its length plus one, so a name of 4 characters adds 5 bytes.
  if (const StringVector *names = top.patch_names.get())
    for (int i = 1; i <= names->count(); ++i) bytes += static_cast<int64_t>(names->item(i).size()) + 1;
  return bytes;
}

int64_t size_parameters(const parameters &prm) { return array_bytes(prm, parameters_arrays()); }

int64_t libraries_bytes(const libraries &libs) {
  // The fixed part holds the code table, the random-number state, the
  // auxiliary block, the main-chain grid and the residue-group lines.
  return sizeof(libraries) + array_bytes(libs, libraries_arrays()) + size_topology(libs.topology) +
         size_parameters(libs.parameters);
}

int64_t size_libraries(const registry<libraries> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, libraries_bytes);
}

}  // namespace kvl
