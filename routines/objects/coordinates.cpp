#include "objects/coordinates.h"

#include <algorithm>

#include "objects/memory_report.h"
#include "objects/sequence.h"

namespace kvl {

namespace {
int64_t coordinate_array_bytes(const coordinates &cd) {
  return size_array(cd.iresatm) + size_array(cd.iatmr1) + size_array(cd.occ) + size_array(cd.biso) +
         size_array(cd.x) + size_array(cd.y) + size_array(cd.z) + size_array(cd.atmacc) + size_array(cd.atmnam) +
         size_array(cd.element) + size_array(cd.resnum);
}
}  // namespace

void init_coordinates(coordinates &cd) { cd = coordinates{}; }

void alloc_coordinates(coordinates &cd, int maxres) {
  constexpr std::string_view routine = "alloc_coordinates";
  resize_1d(cd.occ, 1, cd.maxatm, true, routine, "occ");
  resize_1d(cd.biso, 1, cd.maxatm, true, routine, "biso");
  resize_1d(cd.atmacc, 1, cd.maxatm, true, routine, "atmacc");
  resize_1d(cd.x, 1, cd.maxatm, true, routine, "x");
  resize_1d(cd.y, 1, cd.maxatm, true, routine, "y");
  resize_1d(cd.z, 1, cd.maxatm, true, routine, "z");
  resize_1d(cd.iresatm, 1, cd.maxatm, true, routine, "iresatm");
  resize_1d(cd.atmnam, 1, cd.maxatm, true, routine, "atmnam");
  resize_1d(cd.element, 1, cd.maxatm, true, routine, "element");
  resize_1d(cd.iatmr1, 1, maxres, true, routine, "iatmr1");
  resize_1d(cd.resnum, 1, maxres, true, routine, "resnum");
}

void dealloc_coordinates(coordinates &cd) {
  cd.iresatm.release();
  cd.iatmr1.release();
  cd.occ.release();
  cd.biso.release();
  cd.x.release();
  cd.y.release();
  cd.z.release();
  cd.atmacc.release();
  cd.atmnam.release();
  cd.element.release();
  cd.resnum.release();
}

void amaxcoordinates(coordinates &cd, int maxres) {
  cd.maxatm = std::max(cd.maxatm, cd.natm);
  alloc_coordinates(cd, maxres);
  memory_status_after_growth("amaxcoordinates");
}

int64_t size_coordinates(const coordinates &cd) { return sizeof(coordinates) + coordinate_array_bytes(cd); }

void alloc_structure(structure &s, int maxres) {
  constexpr std::string_view routine = "alloc_structure";
  alloc_coordinates(s.cd, maxres);
  resize_2d(s.idihc, 1, maxres, 1, 9, true, routine, "idihc");
  resize_1d(s.imnchw, 1, maxres, true, routine, "imnchw");
  resize_1d(s.idsta1, 1, maxres, true, routine, "idsta1");
  resize_1d(s.idsta2, 1, maxres, true, routine, "idsta2");
  resize_1d(s.neigh, 1, maxres, true, routine, "neigh");
  resize_2d(s.ineigh, 1, 50, 1, maxres, true, routine, "ineigh");
  resize_1d(s.isstruc, 1, maxres, true, routine, "isstruc");
  resize_2d(s.dih, 1, maxres, 1, 9, true, routine, "dih");
  resize_1d(s.acc, 1, maxres, true, routine, "acc");
  resize_1d(s.curvn, 1, maxres, true, routine, "curvn");
}

void dealloc_structure(structure &s) {
  dealloc_coordinates(s.cd);
  s.idihc.release();
  s.imnchw.release();
  s.idsta1.release();
  s.idsta2.release();
  s.neigh.release();
  s.ineigh.release();
  s.isstruc.release();
  s.dih.release();
  s.acc.release();
  s.curvn.release();
  s.loaded = false;
}

void amaxstructure(structure &s, sequence &seq) {
  s.cd.maxatm = std::max(s.cd.maxatm, s.cd.natm);
  seq.maxres = std::max(seq.maxres, seq.nres);
  seq.maxseg = std::max(seq.maxseg, seq.nseg);
  alloc_sequence(seq);
  alloc_structure(s, seq.maxres);
  memory_status_after_growth("amaxstructure");
}

int64_t structure_bytes(const structure &s) {
  int64_t bytes = sizeof(structure);
  if (s.acc.allocated())
    bytes += coordinate_array_bytes(s.cd) + size_array(s.idihc) + size_array(s.imnchw) + size_array(s.idsta1) +
             size_array(s.idsta2) + size_array(s.neigh) + size_array(s.ineigh) + size_array(s.isstruc) +
             size_array(s.dih) + size_array(s.acc) + size_array(s.curvn);
  return bytes;
}

int64_t size_structure(const array_field<structure, 1> &structures, std::string_view name, int level) {
  int64_t total = 0, largest = 0;
  for (const structure &s : structures) {
    int64_t b = structure_bytes(s);
    total += b;
    largest = std::max(largest, b);
  }
  if (level >= 2)
    memory_report_row(name, 's', structures.allocated() ? structures.lbound() : 1,
                      structures.allocated() ? structures.ubound() : 0, largest, total);
  return total;
}

}  // namespace kvl
