// Dihedral angles of residues: the four-point dihedral, the nine residue
// dihedral types of the residue-dihedral library (with the branch-atom
// check), the dihedrals across disulfide bridges, the model's table of
// dihedral atoms, the status reports, and the ".dih" table file.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/sequence.h"
#include "runtime/geometry.h"

namespace kvl {

// Status codes of the dihedral evaluators, reported by errdih.
enum dihedral_status : int {
  DIH_OK = 0,
  DIH_DEGENERATE = 1,
  DIH_UNDEFINED_ATOM = 2,
  DIH_LONG_BOND1 = 3,  // 4 and 5: the second and third bond
  DIH_ATOM_MISSING = 6,
  DIH_NOT_DEFINED = 7,
  DIH_BRANCH_REVERSED = 8,
  DIH_SS_ATOM_MISSING = 10,
};

// The dihedral r1-r2-r3-r4 in radians, in (-pi, pi] (IUPAC sign); -999 when
// the geometry is degenerate.
float dihedral_points(const Vec3 &r1, const Vec3 &r2, const Vec3 &r3, const Vec3 &r4);
// The same for four atoms (1-based indices of the coordinate set).
float dihedral_idx(const coordinates &cd, int a1, int a2, int a3, int a4);

// Refills the model's idihres from the residue-dihedral library (-999 as
// first index where a dihedral's atoms are missing or span two chains), then
// the bridge entries (ss_dihedral_atoms). Returns the status.
int dihedral_atoms_model(model &mdl, const libraries &libs);
// Chi2 (CA-CB-SG-SG') and Chi3 (CB-SG-SG'-CB') of the first residue of each
// disulfide pair and Chi2 of the second. Returns the status.
int ss_dihedral_atoms(model &mdl);

// Looks up the four atom specifications relative to residue `residue`
// among all atoms of that residue index. `atoms` gets the indices (0 where
// absent). Returns the value in radians; -999 with status 6 (an atom
// missing), 1 (degenerate, or a failed look-up) or 0.
float dihedral_named(const coordinates &cd, int nres, int residue, std::span<const std::string> specs,
                     std::array<int, 4> &atoms, int &status);
// The value of dihedral type k (1..9) of residue i; -999 when undefined.
// Problems are reported through errdih, naming `structure` (the structure's
// code or file; empty: the model); `ierr` becomes 1 only for a status errdih
// does not know.
float dihedral_residue(const coordinates &cd, const sequence &seq, int k, bool degrees, bool branch_check, int i,
                       int &ierr, const libraries &libs, std::string_view structure = {});

// A dihedral table: nres rows by ncol columns, column k = dihedral type k,
// stored column by column; -999 marks an undefined value.
struct dihedral_table {
  int nres = 0;
  int ncol = 0;
  std::vector<float> values;
  void reset(int residues, int columns) {
    nres = residues;
    ncol = columns;
    values.assign(static_cast<size_t>(std::max(residues, 0)) * static_cast<size_t>(std::max(columns, 0)), kUndefined);
  }
  float &at(int residue, int type) {
    return values[static_cast<size_t>(type - 1) * static_cast<size_t>(nres) + static_cast<size_t>(residue - 1)];
  }
  float at(int residue, int type) const {
    return values[static_cast<size_t>(type - 1) * static_cast<size_t>(nres) + static_cast<size_t>(residue - 1)];
  }
};

// Fills every residue's first ncol dihedral types (ncol at most 9), then the
// disulfide dihedrals (dihdisn). Reports name `structure` as
// dihedral_residue's do. Returns ierr.
int dihedrals_table(const coordinates &cd, const sequence &seq, int ncol, bool degrees, bool branch_check,
                    dihedral_table &table, const libraries &libs, std::string_view structure = {});
// Pairs cysteine SG atoms closer than 2.4 A and fills Chi2..Chi5 of both
// residues of each pair (columns beyond the table are left out).
void dihdisn(const coordinates &cd, const sequence &seq, bool degrees, dihedral_table &table);
// The dihedrals CA-CB-SG-SG', CB-SG-SG'-CB' and SG-SG'-CB'-CA' across the
// bridge of residues i and j, with their statuses (0, 1 or 10).
void ss_dihedrals(const coordinates &cd, int nres, bool degrees, int i, int j, std::array<int, 3> &statuses,
                  std::array<float, 3> &values);
// Reports a dihedral status for residue i and type k and resets it (to 1 for
// an unknown status). The report names the dihedral (Chi1), the residue as
// its file numbers it (THR 120:A) and `structure` (empty: "the model").
void errdih(int &status, int residue, const coordinates &cd, const sequence &seq, int k, const libraries &libs,
            std::string_view structure = {});
// The name of dihedral type k: Alpha, Phi, Psi, Omega, Chi1..Chi5 for 1..9,
// "type K" otherwise.
std::string dihedral_type_name(int k);
// Residue i as its file numbers it: topology name, number and chain
// ("THR 120:A"); its index ("residue 5") where the model holds no number.
std::string residue_label(const coordinates &cd, const sequence &seq, const libraries &libs, int i);

// Writes a ".dih" file: per residue its number (5 characters), name (4),
// chain (first character) and the ncol values in degrees. Returns the status.
int write_dihedrals(std::string_view path, const dihedral_table &table, std::span<const std::string> resnums,
                    std::span<const std::string> resnames, std::span<const std::string> chains);

// ---- library sides of the dihedral exports (residue i 1-based) ----
// A residue outside the sequence (message 214) or a dihedral type outside
// 1..9 is reported under `routine` with status 1.

// The four atoms of dihedral type k of residue i that coordinates_dihedral
// measures (the alternative branch atom where it takes that: CG2 for Chi1
// of VAL, THR and ILE, CD2 for Chi2 of LEU); empty when the type is not
// defined for the residue or an atom is missing. Returns the status.
int coordinates_dihatoms(const coordinates &cd, const sequence &seq, const libraries &libs, int k, int i,
                         std::vector<int> &atoms, std::string_view routine);
// Degrees, branch check on; -999 when undefined.
float coordinates_dihedral(const coordinates &cd, const sequence &seq, const libraries &libs, int k, int i, int &status,
                           std::string_view routine);
// From residue `start` on, the first residue named `name` ("*" any) that
// has dihedral type k in the model's idihres: its atoms (four zeros when
// none) and its index (0 when none).
int model_find_dihedrals(const model &mdl, const libraries &libs, std::string_view name, int k, int start,
                         std::array<int, 4> &atoms);
// From residue `start` on, the first residue named `name` for which every
// name j is found in the residue at offset j; its index (0 when none) and
// the atoms (those of the last candidate when none).
int model_find_atoms(const model &mdl, const libraries &libs, std::string_view name,
                     std::span<const std::string> atom_names, std::span<const int> offsets, int start,
                     std::vector<int> &atoms);

}  // namespace kvl
