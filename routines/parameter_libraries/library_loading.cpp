/*
 * Fills a libraries record by running the single-file readers in a fixed order and checking what
 * each one stored against what came before. read_all_libs drives the work: the atom types from
 * RADII_LIB become the reference for the 1-4 radii, and the alphabet length from the class grid
 * becomes the reference for the class counts of the four files after it. The record is filled in
 * place, so a failure part-way leaves whatever was already read in it.
 */
#include "parameter_libraries/library_loading.h"

#include <vector>

#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/residue_data_libraries.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/install_paths.h"
#include "runtime/messages.h"

namespace kvl {

namespace {
constexpr std::string_view kRoutine = "read_all_libs";

// The 1-4 radii: names into a scratch list checked against the atom types.
int read_radii14(libraries &libs) {
  const std::string &path = setting(Setting::RADII14_LIB);
  array_field<text<4>, 1> names;
  int ntypes = 0;
  int nsets = 0;
  if (rdvdw(path, names, libs.vdwcnt14, ntypes, nsets) != 0) return 1;
  // The names array counts from 1 and the list from 0, so type t lands at list[t - 1], which is
  // where check_atom_types_names looks for it.
  std::vector<std::string> list;
  for (int t = 1; t <= ntypes; ++t) list.emplace_back(names(t).view());
  if (check_atom_types_names(list, libs, path) != 0) return 1;
  if (nsets != libs.nvdwset) {
    wrtmsg(629, kRoutine, {.I = {nsets, libs.nvdwset}, .S = {path}});
    return 1;
  }
  return 0;
}

// The class and weight readers overwrite nmnch with the count of their own file. The check
// therefore has to follow each of them directly; the next read would hide a mismatch.
int check_class_count(const libraries &libs, int letters, int message) {
  if (libs.nmnch == letters) return 0;
  wrtmsg(message, kRoutine, {.I = {libs.nmnch, letters}});
  return 1;
}

int read_mainchain(libraries &libs) {
  // Set once by the grid file and then held fixed: with an alphabet of 6 letters, the four files
  // read next must each give 6 classes.
  int letters = 0;
  if (rdvantor(setting(Setting::MNCHDEF_LIB), libs, letters) != 0) return 1;
  if (rdclass(setting(Setting::MNCH_LIB), libs) != 0 || check_class_count(libs, letters, 632) != 0) return 1;
  if (rdrwgh1(setting(Setting::MNCH1_LIB), libs) != 0 || check_class_count(libs, letters, 633) != 0) return 1;
  if (rdrwgh2(setting(Setting::MNCH2_LIB), libs, wmnch2()) != 0 || check_class_count(libs, letters, 634) != 0) return 1;
  if (rdrwgh2(setting(Setting::MNCH3_LIB), libs, wmnch3()) != 0 || check_class_count(libs, letters, 635) != 0) return 1;
  return 0;
}
}  // namespace

int check_atom_types_names(std::span<const std::string> names, const libraries &libs, std::string_view path) {
  constexpr std::string_view routine = "check_atom_types_names";
  // The counts are compared first because the loop below indexes names up to natmtyp - 1.
  if (static_cast<int>(names.size()) != libs.natmtyp) {
    wrtmsg(628, routine, {.I = {static_cast<int>(names.size())}, .S = {path}});
    return 1;
  }
  for (int t = 1; t <= libs.natmtyp; ++t) {
    const std::string &name = names[static_cast<size_t>(t - 1)];
    if (!field_equal(name, libs.chmatm(t).view())) {
      const std::string own(libs.chmatm(t).trimmed());
      wrtmsg(630, routine, {.S = {rtrim(name), own, path}});
      return 1;
    }
  }
  return 0;
}

int read_all_libs(libraries &libs, FileHandle *restyp_file) {
  if (read_restyp_lib(restyp_file, libs) != 0) return 1;
  if (rdresgrp(setting(Setting::RESGRP_LIB), libs) != 0) return 1;
  if (rdsstruc(setting(Setting::SSTRUC_LIB), libs) != 0) return 1;
  if (rdrdih(setting(Setting::RESDIH_LIB), libs) != 0) return 1;
  if (rdvdw(setting(Setting::RADII_LIB), libs.chmatm, libs.vdwcnt, libs.natmtyp, libs.nvdwset) != 0) return 1;
  // The lookup needs the atom types that rdvdw has just stored. An index of 0 means that the
  // library has no such type, which ends the loading.
  iundftyp() = atom_type_index(libs, "UNDF");
  if (iundftyp() == 0) {
    wrtmsg(627, kRoutine);
    return 1;
  }
  // The capacity only goes up here: 45 types with room for 40 raise it to 45, while 30 types leave
  // it at 40.
  if (libs.natmtyp > libs.maxatmtyp) {
    libs.maxatmtyp = libs.natmtyp;
    amaxlibraries(libs);
  }
  // The status is kept rather than acted on, so that alloc_libraries runs after a failed read too
  // and the arrays do not stay in the shape the reader gave them.
  const int radii14 = read_radii14(libs);
  // The radii arrays grow by their own rule; bring them back to the record's shape.
  alloc_libraries(libs);
  if (radii14 != 0) return 1;
  if (read_mainchain(libs) != 0) return 1;
  float kind = 0.0f;
  if (rdrrwght(setting(Setting::RR_MAT), rrwght_matrix(libs), kind, libs) != 0) return 1;
  // The matrix file states its own kind, and only a distance matrix is accepted.
  if (kind != kDistanceMatrix) {
    wrtmsg(636, kRoutine, {.R = {kind}});
    return 1;
  }
  return 0;
}

void parameters_clear(parameters &prm) {
  // Resetting the counts is enough to drop the bonded entries. Their values and the array
  // capacities stay, and the next read overwrites them from entry 1.
  prm.nbnd = prm.nang = prm.ndih = prm.nimp = 0;
  for (float &v : prm.eminat) v = 0.0f;
  for (float &v : prm.rminat) v = 0.0f;
}

}  // namespace kvl
