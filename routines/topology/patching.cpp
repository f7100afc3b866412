/*
 * Changes a model's atoms and bonded terms to fit one library patch, then renumbers what refers to
 * atoms by index. patch first appends the new atoms, internal coordinates and terms under
 * provisional numbers; mkinewat then marks deletions, builds the old-to-new table inewat and moves
 * the per-atom arrays. Internal coordinates go through newind directly, the four bonded lists
 * through deltrms. That order matters: the table must cover the appended atoms, and deleted tuples
 * are looked up by name in the renumbered model. model_patch wraps the sequence so that a failure
 * does not leave a half-patched model.
 */
#include "topology/patching.h"

#include <algorithm>
#include <string>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/model_atoms.h"
#include "topology/model_topology.h"
#include "topology/segments.h"

namespace kvl {

namespace {

constexpr std::string_view kPatch = "patch";
// Written over the name of a deleted atom as a temporary mark; the numbering loop of mkinewat
// recognises deletions by this text alone.
constexpr std::string_view kDeleted = "####";

// Takes column k of the name table as n atom specifications, the form in which find_model_atoms
// receives a deleted bond, angle, dihedral or improper.
std::vector<std::string> tuple_specs(const array_field<text<7>, 2> &names, int n, int k) {
  std::vector<std::string> specs;
  for (int i = 1; i <= n; ++i) specs.emplace_back(names(i, k).view());
  return specs;
}

// Moves a per-atom array to the new numbering (entries numbered 0 dropped).
template <class T>
void renumber_atoms(array_field<T, 1> &a, const std::vector<int> &inewat, int natm) {
  // The copy is needed because numbers can move both ways: an appended atom 11 may become 3 while
  // atom 4 becomes 5, so moving in place would overwrite entries not yet read.
  std::vector<T> old(static_cast<size_t>(natm) + 1);
  for (int i = 1; i <= natm; ++i) old[static_cast<size_t>(i)] = a(i);
  for (int i = 1; i <= natm; ++i)
    if (const int j = inewat[static_cast<size_t>(i)]; j > 0) a(j) = old[static_cast<size_t>(i)];
}

// The count note of a patch.
void patch_notes(std::span<const int> residues, std::string_view name, const model &mdl, const libraries &libs) {
  // Leaves before building the text when notes are switched off.
  if (loglevel_on(LOG_NOTE) <= 0) return;
  std::string line = "patch_______> segment topology patched using RTF:  ";
  for (int r : residues) line += std::string(mdl.cd.resnum(r).view()) + " ";
  line += ";  ";
  for (int r : residues) line += get_chmres(libs, mdl.seq.irestyp(r)) + " ";
  line += ";  ";
  std::string_view trimmed = rtrim(name);
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  line += std::string(trimmed) + " ";
  lognote_str(line.substr(0, 2000));
  lognote_str(topology_count_table(mdl));
}

}  // namespace

int newind(int old, const std::vector<int> &inewat, int &status) {
  if (old == 0) return 0;
  // inewat has one entry more than there are atoms, so its size is the first index out of range.
  // The result may still be 0, which means that the atom was deleted.
  if (old >= 1 && static_cast<size_t>(old) < inewat.size()) return inewat[static_cast<size_t>(old)];
  wrtmsg(247, "newind");
  status = 1;
  return 0;
}

int mkinewat(std::span<const int> residues, const patchtyp &p, int natm_old, std::vector<int> &inewat, model &mdl) {
  coordinates &cd = mdl.cd;
  const int natm = cd.natm;
  const int nres = mdl.seq.nres;
  // Deletions are marked by name before any number is given out, since the numbering below has to
  // know a residue's first deleted atom when it reaches it. A specification that yields atom 0 is
  // passed over.
  for (int k = 1; k <= p.ndelart; ++k) {
    const std::string spec = strvec_getf(global_name_list(), p.delart(k), 6);
    int atom = 0;
    if (find_model_atom(spec, residues, mdl, atom) != 0) return 1;
    if (atom > 0) cd.atmnam(atom).assign(kDeleted);
  }

  // Entries start at 0, so an atom that gets no number below counts as deleted.
  inewat.assign(static_cast<size_t>(natm) + 1, 0);
  int next = 0;
  for (int r = 1; r <= nres; ++r) {
    const int first = cd.iatmr1(r);
    // The last residue ends at natm_old, not natm: appended atoms sit beyond natm_old whatever
    // their residue, and are found through iresatm instead.
    const int last = r < nres ? cd.iatmr1(r + 1) - 1 : natm_old;
    bool placed = false;
    // Example with natm_old 10, a residue of atoms 1 to 5, atom 3 deleted and atoms 11 and 12
    // appended to it: 1 and 2 keep their numbers, 11 and 12 become 3 and 4, atom 3 gets 0, and 4
    // and 5 become 5 and 6.
    auto place_appended = [&] {
      for (int b = natm_old + 1; b <= natm; ++b)
        if (cd.iresatm(b) == r) inewat[static_cast<size_t>(b)] = ++next;
      placed = true;
    };
    for (int a = std::max(first, 1); a <= std::min(last, natm_old); ++a) {
      if (cd.atmnam(a).view() == kDeleted) {
        if (!placed) place_appended();
      } else {
        inewat[static_cast<size_t>(a)] = ++next;
      }
    }
    // Without a deleted atom in the residue, its appended atoms follow its last old atom.
    if (!placed) place_appended();
  }

  // Atoms the patch appended start undefined; every atom keeps its own
  // coordinates when the numbering changes.
  for (int b = natm_old + 1; b <= natm; ++b) {
    cd.x(b) = cd.y(b) = cd.z(b) = -999.0f;
    cd.occ(b) = cd.biso(b) = cd.atmacc(b) = 0.0f;
  }
  // The arrays may move only now, because the numbering loop reads iresatm and atmnam by old
  // index.
  renumber_atoms(cd.iresatm, inewat, natm);
  renumber_atoms(mdl.iatttyp, inewat, natm);
  renumber_atoms(mdl.iatta, inewat, natm);
  renumber_atoms(mdl.charge, inewat, natm);
  renumber_atoms(cd.atmnam, inewat, natm);
  renumber_atoms(cd.element, inewat, natm);
  for (auto *a : {&cd.x, &cd.y, &cd.z, &cd.occ, &cd.biso, &cd.atmacc}) renumber_atoms(*a, inewat, natm);

  // First atom of each residue; a residue left without atoms starts where
  // the next one does.
  for (int r = 1; r <= nres; ++r) cd.iatmr1(r) = 0;
  // Running downwards leaves the lowest atom of a residue as the last one written, which makes it
  // the first atom.
  for (int a = next; a >= 1; --a) {
    const int r = cd.iresatm(a);
    if (r >= 1 && r <= nres) cd.iatmr1(r) = a;
  }
  // Also downwards, so that the next residue's start is already settled when an empty residue
  // copies it. An empty last residue starts at next + 1, one past the last atom.
  for (int r = nres; r >= 1; --r)
    if (cd.iatmr1(r) == 0) cd.iatmr1(r) = r < nres ? cd.iatmr1(r + 1) : next + 1;
  cd.natm = next;
  return 0;
}

int deltrms(std::span<const int> residues, const array_field<text<7>, 2> &deleted, int ndeleted,
            const std::vector<int> &inewat, array_field<int32_t, 2> &list, int n, int32_t &count, model &mdl) {
  int status = 0;
  // Indices are converted first, so the comparison below sets new numbers against the new numbers
  // that the lookup returns.
  for (int j = 1; j <= count; ++j)
    for (int i = 1; i <= n; ++i) {
      list(i, j) = newind(list(i, j), inewat, status);
      if (status != 0) return status;
    }
  std::vector<bool> keep(static_cast<size_t>(count) + 1, true);
  for (int d = 1; d <= ndeleted; ++d) {
    std::vector<int> atoms;
    bool all_found = false;
    if (find_model_atoms(tuple_specs(deleted, n, d), residues, mdl, atoms, all_found) != 0) return 1;
    // A tuple whose atoms are not all present has nothing to match; terms that contain a deleted
    // atom are dropped through their 0 index further down.
    if (!all_found) continue;
    for (int j = 1; j <= count; ++j) {
      // A term reads the same from either end: a deleted angle 5-7-9 also matches one stored as
      // 9-7-5. The first match ends the search for this tuple.
      bool forward = true, backward = true;
      for (int i = 1; i <= n; ++i) {
        forward = forward && list(i, j) == atoms[static_cast<size_t>(i - 1)];
        backward = backward && list(n + 1 - i, j) == atoms[static_cast<size_t>(i - 1)];
      }
      if (forward || backward) {
        keep[static_cast<size_t>(j)] = false;
        break;
      }
    }
  }
  int kept = 0;
  for (int j = 1; j <= count; ++j) {
    bool ok = keep[static_cast<size_t>(j)];
    for (int i = 1; i <= n && ok; ++i) ok = list(i, j) != 0;
    if (!ok) continue;
    ++kept;
    // Compacting in place works because kept does not exceed j, so no unread term is overwritten.
    for (int i = 1; i <= n; ++i) list(i, kept) = list(i, j);
  }
  count = kept;
  return 0;
}

int patch(std::span<const int> residues, std::string_view name, model &mdl, topology &top, libraries &libs) {
  if (int status = check_model_atoms(mdl, kPatch); status != 0) return status;
  const int nres = mdl.seq.nres;
  if (residues.empty()) {
    wrtmsg(283, kPatch, {.I = {0, 0}});
    return 1;
  }
  for (int r : residues)
    if (r < 1 || r > nres) {
      wrtmsg(214, kPatch, {.I = {r, 1, nres}});
      return 1;
    }
  name = rtrim(name);
  const bool disulfide = name == "DISU";
  if (disulfide) {
    if (residues.size() < 2) {
      wrtmsg(283, kPatch, {.I = {static_cast<int>(residues.size()), residues.front()}});
      return 1;
    }
    const int a = residues[0], b = residues[1];
    // A pair already recorded, in either order, ends the call with status 0 before anything is
    // changed.
    for (int m = 1; m <= mdl.nss; ++m)
      if ((mdl.iss(1, m) == a && mdl.iss(2, m) == b) || (mdl.iss(1, m) == b && mdl.iss(2, m) == a)) {
        wrtmsg(481, kPatch);
        return 0;
      }
    const std::string name_a = get_chmres(libs, mdl.seq.irestyp(a));
    const std::string name_b = get_chmres(libs, mdl.seq.irestyp(b));
    // Other residue names bring a message, but the patch goes on.
    if (rtrim(name_a) != "CYS" || rtrim(name_b) != "CYS") wrtmsg(408, kPatch, {.S = {name_a, name_b}});
  }

  const StringVector *names = top.patch_names.get();
  const int number = names ? strvec_find(*names, name) : 0;
  if (number < 1 || number > top.npatchtyp) {
    wrtmsg(482, kPatch, {.S = {name}});
    return 1;
  }
  const patchtyp &p = top.patchtyp(number);
  // Taken before addatms, as it is the border between old and appended atoms that mkinewat relies
  // on.
  const int natm_old = mdl.cd.natm;
  if (int status = addatms(residues, true, p.res, mdl, libs, top); status != 0) return status;
  if (int status = addics(residues, mdl, p.res); status != 0) return status;

  model_topology &mt = mdl.model_topology;
  // The sum is formed in 64 bits so that it cannot overflow int. In the following lines the call
  // stands before "|| grew", since the other order would skip it once one list had grown. A single
  // amaxmodel then serves the four lists.
  bool grew = grow_list_capacity(mt.maxbnd, int64_t{mt.nbnd} + p.res.nbnd);
  grew = grow_list_capacity(mt.maxang, int64_t{mt.nang} + p.res.nang) || grew;
  grew = grow_list_capacity(mt.maxdih, int64_t{mt.ndih} + p.res.ndih) || grew;
  grew = grow_list_capacity(mt.maximp, int64_t{mt.nimp} + p.res.nimp) || grew;
  if (grew) amaxmodel(mdl);
  // Terms are added under the provisional numbering, while atoms due for deletion still exist;
  // deltrms converts them together with the old terms.
  if (int s = addtrms(residues, number, p.res.bndrt, p.res.nbnd, {mt.nbnd, mt.iatb, mt.maxbnd, 2}, mdl, libs)) return s;
  if (int s = addtrms(residues, number, p.res.angrt, p.res.nang, {mt.nang, mt.iata, mt.maxang, 3}, mdl, libs)) return s;
  if (int s = addtrms(residues, number, p.res.dihrt, p.res.ndih, {mt.ndih, mt.iatd, mt.maxdih, 4}, mdl, libs)) return s;
  if (int s = addtrms(residues, number, p.res.imprt, p.res.nimp, {mt.nimp, mt.iati, mt.maximp, 4}, mdl, libs)) return s;

  std::vector<int> inewat;
  if (int status = mkinewat(residues, p, natm_old, inewat, mdl); status != 0) return status;
  int status = 0;
  // An internal coordinate that names a deleted atom stays in the list, with 0 in that place.
  for (int k = 1; k <= mdl.ic.count; ++k) {
    ic_entry &ic = mdl.ic.at(k);
    for (int32_t &atom : ic.iatm) {
      atom = newind(atom, inewat, status);
      if (status != 0) return status;
    }
  }
  if ((status = deltrms(residues, p.delbnd, p.ndelbnd, inewat, mt.iatb, 2, mt.nbnd, mdl)) != 0) return status;
  if ((status = deltrms(residues, p.delang, p.ndelang, inewat, mt.iata, 3, mt.nang, mdl)) != 0) return status;
  if ((status = deltrms(residues, p.deldih, p.ndeldih, inewat, mt.iatd, 4, mt.ndih, mdl)) != 0) return status;
  if ((status = deltrms(residues, p.delimp, p.ndelimp, inewat, mt.iati, 4, mt.nimp, mdl)) != 0) return status;

  if ((status = mkauto(mdl, top.auto_angles, top.auto_dihedrals)) != 0) return status;
  patch_notes(residues, name, mdl, libs);

  if (disulfide) {
    const int n = mdl.nss + 1;
    if (n > mdl.maxss) {
      // Capacity at least doubles and starts at 32: from 0 it becomes 32, and a 33rd pair makes it
      // 64.
      mdl.maxss = std::max(2 * mdl.maxss, std::max(n, 32));
      amaxmodel(mdl);
    }
    // The lower residue number is stored first, whatever order the caller gave.
    mdl.iss(1, n) = std::min(residues[0], residues[1]);
    mdl.iss(2, n) = std::max(residues[0], residues[1]);
    mdl.nss = n;
  }
  return 0;
}

int model_patch(model &mdl, libraries &libs, std::string_view name, std::span<const int> residues) {
  if (libs.topology.nrestop == 0) {
    wrtmsg(583, "kvl_model_patch_f");
    return 1;
  }
  topology_edit_kept kept(mdl);  // the whole patch or nothing of it
  if (int status = patch(residues, name, mdl, libs.topology, libs); status != 0) return status;
  // Follows patch because the count of real atoms is settled only there.
  append_pseudo_atoms(mdl);
  return kept.keep_if(dihedral_atoms_model(mdl, libs));
}

}  // namespace kvl
