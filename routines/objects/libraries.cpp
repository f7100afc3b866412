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
  return std::max<int64_t>(count, old * 3 / 2);
}

template <class T>
void resize_records(array_field<T, 1> &a, int n, std::string_view routine, std::string_view name,
                    void (*release)(T &)) {
  for (int64_t i = n + 1; a.allocated() && i <= a.ubound(); ++i) release(a(i));
  resize_1d(a, 1, n, true, routine, name);
}

template <class T, int R>
int64_t largest_element(const array_field<T, R> &a) {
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
  dealloc_libraries(libs);
  libs.nrestyp = 0;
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
  init_topology(libs.topology, libs);
  init_parameters(libs.parameters, libs);
  alloc_libraries(libs);
}

void alloc_libraries(libraries &libs, bool resize_matrix) {
  constexpr std::string_view r = kAllocLibraries;
  const int nr = libs.maxrestyp, na = libs.maxatmtyp, nd = libs.maxdihopt;
  const int nss = libs.maxsslib, nres = libs.maxnresss;
  resize_1d(libs.nresss, 1, nss, true, r, "nresss");
  resize_1d(libs.itypss, 1, nss, true, r, "itypss");
  resize_3d(libs.dstss, 1, nres, 1, nres, 1, nss, true, r, "dstss");
  resize_2d(libs.sscut, 1, kSsCutoffs, 1, nss, true, r, "sscut");
  resize_1d(libs.brkres, 1, nr, true, r, "brkres");
  resize_1d(libs.chmres, 1, nr, true, r, "chmres");
  resize_1d(libs.kvlres, 1, nr, true, r, "kvlres");
  resize_1d(libs.hetatm, 1, nr, true, r, "hetatm");
  resize_1d(libs.stdres, 1, nr, true, r, "stdres");
  resize_1d(libs.stdres_nodef, 1, nr, true, r, "stdres_nodef");
  resize_3d(libs.amnch, 1, 6, 1, 2, 1, nr, true, r, "amnch");
  resize_3d(libs.smnch, 1, 6, 1, 2, 1, nr, true, r, "smnch");
  resize_2d(libs.rmnch, 1, 6, 1, nr, true, r, "rmnch");
  resize_2d(libs.wmnch, 1, 6, 1, nr, true, r, "wmnch");
  if (resize_matrix || !libs.rrwght.allocated()) resize_2d(libs.rrwght, 1, nr, 1, nr, true, r, "rrwght");
  resize_3d(libs.adihlib, 1, nd, 1, kLibraryDihedrals, 1, nr, true, r, "adihlib");
  resize_4d(libs.dihcls, 1, 2, 1, nd, 1, kLibraryDihedrals, 1, nr, true, r, "dihcls");
  resize_3d(libs.sdihlib, 1, nd, 1, kLibraryDihedrals, 1, nr, true, r, "sdihlib");
  resize_3d(libs.wdihlib, 1, nd, 1, kLibraryDihedrals, 1, nr, true, r, "wdihlib");
  resize_1d(libs.ndihlib, 1, nr, true, r, "ndihlib");
  resize_2d(libs.ndihopt, 1, kLibraryDihedrals, 1, nr, true, r, "ndihopt");
  resize_3d(libs.dihlib, 1, 4, 1, kLibraryDihedrals, 1, nr, true, r, "dihlib");
  resize_2d(libs.vdwcnt, 1, na, 1, kSubmodels, true, r, "vdwcnt");
  resize_2d(libs.vdwcnt14, 1, na, 1, kSubmodels, true, r, "vdwcnt14");
  resize_1d(libs.chmatm, 1, na, true, r, "chmatm");
  alloc_topology(libs.topology, libs);
  alloc_parameters(libs.parameters, libs.maxatmtyp);
}

void dealloc_libraries(libraries &libs) {
  libs.nresss.release();
  libs.itypss.release();
  libs.dstss.release();
  libs.sscut.release();
  libs.brkres.release();
  libs.chmres.release();
  libs.kvlres.release();
  libs.hetatm.release();
  libs.stdres.release();
  libs.stdres_nodef.release();
  libs.amnch.release();
  libs.smnch.release();
  libs.rmnch.release();
  libs.wmnch.release();
  libs.rrwght.release();
  libs.adihlib.release();
  libs.dihcls.release();
  libs.sdihlib.release();
  libs.wdihlib.release();
  libs.ndihlib.release();
  libs.ndihopt.release();
  libs.dihlib.release();
  libs.vdwcnt.release();
  libs.vdwcnt14.release();
  libs.chmatm.release();
  dealloc_topology(libs.topology);
  dealloc_parameters(libs.parameters);
}

void amaxlibraries(libraries &libs, bool resize_matrix) {
  libs.maxrestyp = std::max(libs.maxrestyp, libs.nrestyp);
  libs.maxatmtyp = std::max(libs.maxatmtyp, libs.natmtyp);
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
  top.patch_names.create();
  alloc_topology(top, libs);
}

void alloc_topology(topology &top, const libraries &libs) {
  resize_1d(top.amrt, 1, libs.maxatmtyp, true, kAllocTopology, "amrt");
  resize_1d(top.element, 1, libs.maxatmtyp, true, kAllocTopology, "element");
  resize_restyp_1d(top.restyp, libs.maxrestyp, kAllocTopology, "restyp");
  resize_patchtyp_1d(top.patchtyp, top.maxpatchtyp, kAllocTopology, "patchtyp");
}

void dealloc_topology(topology &top) {
  for (restyp &r : top.restyp) dealloc_restyp(r);
  for (patchtyp &p : top.patchtyp) dealloc_patchtyp(p);
  top.restyp.release();
  top.patchtyp.release();
  top.amrt.release();
  top.element.release();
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
  constexpr std::string_view r = kAllocParameters;
  resize_2d(prm.bnd, 1, 2, 1, prm.maxbnd, true, r, "bnd");
  resize_2d(prm.ang, 1, 3, 1, prm.maxang, true, r, "ang");
  resize_2d(prm.dih, 1, 4, 1, prm.maxdih, true, r, "dih");
  resize_2d(prm.imp, 1, 4, 1, prm.maximp, true, r, "imp");
  resize_1d(prm.fbnd, 1, prm.maxbnd, true, r, "fbnd");
  resize_1d(prm.fang, 1, prm.maxang, true, r, "fang");
  resize_1d(prm.fdih, 1, prm.maxdih, true, r, "fdih");
  resize_1d(prm.fimp, 1, prm.maximp, true, r, "fimp");
  resize_1d(prm.abnd, 1, prm.maxbnd, true, r, "abnd");
  resize_1d(prm.aang, 1, prm.maxang, true, r, "aang");
  resize_1d(prm.adih, 1, prm.maxdih, true, r, "adih");
  resize_1d(prm.aimp, 1, prm.maximp, true, r, "aimp");
  resize_1d(prm.idih, 1, prm.maxdih, true, r, "idih");
  resize_1d(prm.iimp, 1, prm.maximp, true, r, "iimp");
  resize_1d(prm.eminat, 1, maxatmtyp, true, r, "eminat");
  resize_1d(prm.rminat, 1, maxatmtyp, true, r, "rminat");
  resize_1d(prm.eminat2, 1, maxatmtyp, true, r, "eminat2");
  resize_1d(prm.rminat2, 1, maxatmtyp, true, r, "rminat2");
}

void dealloc_parameters(parameters &prm) {
  prm.bnd.release();
  prm.ang.release();
  prm.dih.release();
  prm.imp.release();
  prm.fbnd.release();
  prm.fang.release();
  prm.fdih.release();
  prm.fimp.release();
  prm.abnd.release();
  prm.aang.release();
  prm.adih.release();
  prm.aimp.release();
  prm.idih.release();
  prm.iimp.release();
  prm.eminat.release();
  prm.eminat2.release();
  prm.rminat.release();
  prm.rminat2.release();
}

void amaxparameters(parameters &prm, int maxatmtyp) {
  prm.maxbnd = std::max(prm.maxbnd, prm.nbnd);
  prm.maxang = std::max(prm.maxang, prm.nang);
  prm.maxdih = std::max(prm.maxdih, prm.ndih);
  prm.maximp = std::max(prm.maximp, prm.nimp);
  alloc_parameters(prm, maxatmtyp);
  memory_status_after_growth("amaxparameters");
}

// ---- residue and patch entries ----

void init_restyp(restyp &r) {
  dealloc_restyp(r);
  r = restyp{};
}

void resize_restyp_1d(array_field<restyp, 1> &a, int n, std::string_view routine, std::string_view name) {
  resize_records(a, n, routine, name, dealloc_restyp);
}

void resize_patchtyp_1d(array_field<patchtyp, 1> &a, int n, std::string_view routine, std::string_view name) {
  resize_records(a, n, routine, name, dealloc_patchtyp);
}

void alloc_natm_restyp(restyp &r) {
  constexpr std::string_view routine = "alloc_natm_restyp";
  const int64_t old = r.charge.allocated() ? r.charge.ubound() : 0;
  const int64_t cap = grown_capacity(r.charge.allocated(), old, r.natm);
  if (r.charge.allocated() && cap == old) return;
  resize_1d(r.charge, 1, cap, true, routine, "charge");
  resize_1d(r.atiuprt, 1, cap, true, routine, "atiuprt");
  resize_1d(r.atresrt, 1, cap, true, routine, "atresrt");
  resize_2d(r.atmmod, 1, cap, 1, kSubmodels, true, routine, "atmmod");
}

void alloc_nic_restyp(restyp &r) {
  constexpr std::string_view routine = "alloc_nic_restyp";
  const int64_t old = r.icart.allocated() ? r.icart.ubound(2) : 0;
  const int64_t cap = grown_capacity(r.icart.allocated(), old, r.nic);
  if (r.icart.allocated() && cap == old) return;
  resize_2d(r.ricrt, 1, 5, 1, cap, true, routine, "ricrt");
  resize_2d(r.icart, 1, 4, 1, cap, true, routine, "icart");
}

void alloc_ndelart_patchtyp(patchtyp &p) {
  const int64_t old = p.delart.allocated() ? p.delart.ubound() : 0;
  const int64_t cap = grown_capacity(p.delart.allocated(), old, p.ndelart);
  if (p.delart.allocated() && cap == old) return;
  resize_1d(p.delart, 1, cap, true, "alloc_ndelart_patchtyp", "delart");
}

void dealloc_restyp(restyp &r) {
  r.charge.release();
  r.ricrt.release();
  r.bndrt.release();
  r.angrt.release();
  r.dihrt.release();
  r.imprt.release();
  r.icart.release();
  r.atiuprt.release();
  r.atresrt.release();
  r.atmmod.release();
}

void dealloc_patchtyp(patchtyp &p) {
  dealloc_restyp(p.res);
  p.delart.release();
  p.delbnd.release();
  p.deldih.release();
  p.delang.release();
  p.delimp.release();
}

// ---- sizes ----

namespace {
int64_t restyp_array_bytes(const restyp &r) {
  return size_array(r.charge) + size_array(r.ricrt) + size_array(r.bndrt) + size_array(r.angrt) +
         size_array(r.dihrt) + size_array(r.imprt) + size_array(r.icart) + size_array(r.atiuprt) +
         size_array(r.atresrt) + size_array(r.atmmod);
}
}  // namespace

int64_t size_restyp(const restyp &r) { return sizeof(restyp) + restyp_array_bytes(r); }

int64_t size_patchtyp(const patchtyp &p) {
  return sizeof(patchtyp) + restyp_array_bytes(p.res) + size_array(p.delart) + size_array(p.delbnd) +
         size_array(p.deldih) + size_array(p.delang) + size_array(p.delimp);
}

int64_t size_topology(const topology &top) {
  int64_t bytes = size_array(top.amrt) + size_array(top.element);
  for (const restyp &r : top.restyp) bytes += size_restyp(r);
  for (const patchtyp &p : top.patchtyp) bytes += size_patchtyp(p);
  if (const StringVector *names = top.patch_names.get())
    for (int i = 1; i <= names->count(); ++i) bytes += static_cast<int64_t>(names->item(i).size()) + 1;
  return bytes;
}

int64_t size_parameters(const parameters &prm) {
  return size_array(prm.bnd) + size_array(prm.ang) + size_array(prm.dih) + size_array(prm.imp) +
         size_array(prm.fbnd) + size_array(prm.fang) + size_array(prm.fdih) + size_array(prm.fimp) +
         size_array(prm.abnd) + size_array(prm.aang) + size_array(prm.adih) + size_array(prm.aimp) +
         size_array(prm.idih) + size_array(prm.iimp) + size_array(prm.eminat) + size_array(prm.eminat2) +
         size_array(prm.rminat) + size_array(prm.rminat2);
}

int64_t libraries_bytes(const libraries &libs) {
  // The fixed part holds the code table, the random-number state, the
  // auxiliary block, the main-chain grid and the residue-group lines.
  int64_t bytes = sizeof(libraries);
  bytes += size_array(libs.nresss) + size_array(libs.itypss) + size_array(libs.dstss) + size_array(libs.sscut) +
           size_array(libs.brkres) + size_array(libs.chmres) + size_array(libs.kvlres) + size_array(libs.hetatm) +
           size_array(libs.stdres) + size_array(libs.stdres_nodef) + size_array(libs.amnch) +
           size_array(libs.smnch) + size_array(libs.rmnch) + size_array(libs.wmnch) + size_array(libs.rrwght) +
           size_array(libs.adihlib) + size_array(libs.dihcls) + size_array(libs.sdihlib) +
           size_array(libs.wdihlib) + size_array(libs.ndihlib) + size_array(libs.ndihopt) +
           size_array(libs.dihlib) + size_array(libs.vdwcnt) + size_array(libs.vdwcnt14) + size_array(libs.chmatm);
  return bytes + size_topology(libs.topology) + size_parameters(libs.parameters);
}

int64_t size_libraries(const registry<libraries> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, libraries_bytes);
}

}  // namespace kvl
