// Picking, unpicking, compaction and re-indexing of restraints.
#include "restraints/picking.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "objects/model.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Compresses entries 1..npicked of the picked list (zeros dropped).
void compress_picked(restraints &r) {
  note_restraint_edit();
  // An empty list must leave before the address of its first entry is taken.
  if (r.npicked <= 0) return;
  r.npicked = drop_nonpositive(std::span<int32_t>(&r.indcsr(1), static_cast<size_t>(r.npicked)));
}

bool strength_passes(float f, std::span<const float> p, int modality, int form) {
  if (is_undefined(f)) return true;
  // A parameter that is not stored reads as 0 instead of running past the span.
  auto param = [&](int k) { return k >= 1 && k <= static_cast<int>(p.size()) ? p[k - 1] : 0.0f; };
  switch (form) {
    case 1:
    case 2:
    case 3: return f > param(2);
    // The deviations of a mixture are the last third of its parameters, and one below the filter
    // is enough. With modality 2 these are parameters 5 and 6: values 0.3 and 0.9 pass a filter of
    // 0.5.
    case 4:
      for (int k = 2 * modality + 1; k <= 3 * modality; ++k)
        if (param(k) < f) return true;
      return false;
    // The comparison is the other way round from the forms above: here the second parameter must
    // exceed the filter.
    case 7: return param(2) > f;
    default: return true;
  }
}

}  // namespace

bool csrrng(std::span<const int32_t> atoms, const array_field<int32_t, 1> &iresatm, int natm, const int32_t range[2],
            int &status) {
  status = 0;
  // Every atom is checked before any pair, so a bad index is reported even when an earlier pair
  // would have passed.
  for (const int32_t a : atoms)
    if (a < 1 || a > natm || a > iresatm.ubound()) {
      wrtmsg(299, "csrrng", {.I = {a}});
      status = 1;
      return false;
    }
  if (atoms.size() <= 1) return true;
  for (size_t i = 0; i < atoms.size(); ++i)
    for (size_t j = i + 1; j < atoms.size(); ++j) {
      // The separation is unsigned and one fitting pair is enough: residues 10, 10 and 14 with
      // range 2 to 5 pass through the separation of 4, although the first pair gives 0.
      const int sep = std::abs(iresatm(atoms[i]) - iresatm(atoms[j]));
      if (sep >= range[0] && sep <= range[1]) return true;
    }
  return false;
}

bool restraint_pickable(float filter, std::span<const float> params, int modality, std::span<const int32_t> atoms,
                        const array_field<int32_t, 1> &iresatm, int natm, const int32_t range[2], int min_selected,
                        int form, const array_field<logical, 1> &selected, int &status) {
  status = 0;
  // A restraint that fails on strength leaves here, so its atom indices are not checked and cannot
  // set the status.
  if (!strength_passes(filter, params, modality, form)) return false;
  if (!csrrng(atoms, iresatm, natm, range, status)) return false;
  const int n = nselat(atoms, selected, natm);
  // A fully selected restraint passes even when it has fewer atoms than min_selected, such as a
  // one-atom restraint with a minimum of 2.
  return n == static_cast<int>(atoms.size()) || n >= min_selected;
}

int pick_restraints(restraints &r, const array_field<logical, 1> &selected, int nsel, std::span<const float> filter,
                    const array_field<int32_t, 1> &iresatm, int natm, int min_selected) {
  note_restraint_edit();
  constexpr std::string_view routine = "pick_restraints";
  if (nsel <= 0) {
    wrtmsg(449, routine);
    if (natm <= 0) {
      wrtmsg(450, routine);
      return 1;
    }
  }
  // The old picks are copied to flags first because the list is rebuilt in the same array. The
  // extra slot lets restraint numbers index it from 1.
  std::vector<char> was_picked(static_cast<size_t>(r.ncsr) + 1, 0);
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = r.indcsr(k);
    if (i >= 1 && i <= r.ncsr) was_picked[static_cast<size_t>(i)] = 1;
  }
  r.npicked = 0;
  int status = 0;
  for (int i = 1; i <= r.ncsr; ++i) {
    // A restraint already picked stays picked without being tested, so picking adds to the list
    // and never removes from it.
    bool take = was_picked[static_cast<size_t>(i)] != 0;
    if (!take) {
      const std::span<const int32_t> h = restraint_header_view(r, i);
      const int group = h.size() >= 4 ? h[3] : 0;
      // The filter is indexed by the restraint's group, counted from 1: group 5 reads filter[4].
      const float f = group >= 1 && group <= static_cast<int>(filter.size()) ? filter[group - 1] : -999.0f;
      take =
          restraint_pickable(f, restraint_param_view(r, i), h.size() >= 2 ? h[1] : 0, restraint_atom_view(r, i),
                             iresatm, natm, r.residue_span_range, min_selected, h.empty() ? 0 : h[0], selected, status);
      if (status != 0) {
        // Keep what was picked before, so that a failed pick loses nothing.
        for (int j = i; j <= r.ncsr; ++j)
          if (was_picked[static_cast<size_t>(j)]) r.indcsr(++r.npicked) = j;
        return status;
      }
    }
    if (take) r.indcsr(++r.npicked) = i;
  }
  wrtmsg(612, routine, {.I = {nsel, r.npicked}});
  if (r.npicked == 0) wrtmsg(613, routine);
  return 0;
}

int kvl_restraints_pick_f(model &mdl, std::span<const int32_t> atoms, const int32_t range[2], int min_selected,
                          std::span<const float> filter) {
  constexpr std::string_view routine = "kvl_restraints_pick_f";
  if (check_phys_type_array(routine, "restraints_filter", static_cast<int>(filter.size())) != 0) return 1;
  if (check_model_atoms(mdl, routine) != 0) return 1;
  // The larger count is used so that atoms numbered past natm can be given too.
  const int natm = std::max(mdl.cd.natm2, mdl.cd.natm);
  array_field<logical, 1> selected;
  resize_1d(selected, 1, std::max(natm, 1), false, routine, "picatm");
  for (int a = 1; a <= std::max(natm, 1); ++a) selected(a) = false;
  int nsel = 0;
  for (const int32_t a : atoms) {
    if (a < 1 || a > natm) {
      wrtmsg(596, routine, {.I = {a, natm}});
      return 1;
    }
    // A repeated atom counts once: 4, 4, 7 gives nsel 2.
    if (!selected(a)) {
      selected(a) = true;
      ++nsel;
    }
  }
  // A failed pick leaves the picked list and the range as they were.
  restraint_additions_kept kept(mdl);
  // The range is changed after the guard above is made, so that a failure can bring the earlier
  // range back.
  set_residue_span_range(mdl.restraints, range);
  return kept.keep_if(pick_restraints(mdl.restraints, selected, nsel, filter, mdl.cd.iresatm, natm, min_selected));
}

int unpick_restraints(restraints &r, std::span<const int32_t> atoms, bool compress) {
  note_restraint_edit();
  int count = 0;
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = r.indcsr(k);
    if (i < 1 || i > r.ncsr) continue;
    const std::span<const int32_t> own = restraint_atom_view(r, i);
    if (own.size() != atoms.size()) continue;
    bool all = true;
    for (const int32_t a : atoms)
      if (std::find(own.begin(), own.end(), a) == own.end()) {
        all = false;
        break;
      }
    if (all) {
      // A zero marks the entry while positions stay put. Without compress the zeros remain in the
      // list and npicked still counts them; the loops here skip them.
      r.indcsr(k) = 0;
      ++count;
    }
  }
  if (compress) {
    compress_picked(r);
    wrtmsg(441, "unpick_restraints", {.I = {count}});
  }
  return count;
}

int kvl_restraints_unpick_f(model &mdl, std::span<const int32_t> atoms) {
  if (check_model_atoms(mdl, "kvl_restraints_unpick_f") != 0) return 1;
  unpick_restraints(mdl.restraints, atoms, true);
  return 0;
}

int rmdupl(restraints &r) {
  note_restraint_edit();
  // A dihedral reads the same from either end, so atoms 1-2-3-4 also match 4-3-2-1.
  auto same4 = [](std::span<const int32_t> a, const int32_t *b) {
    return std::equal(a.begin(), a.end(), b) || std::equal(a.rbegin(), a.rend(), b);
  };
  int count = 0;
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = r.indcsr(k);
    if (i < 1 || i > r.ncsr) continue;
    const std::span<const int32_t> hi = restraint_header_view(r, i);
    const std::span<const int32_t> ai = restraint_atom_view(r, i);
    // Only cosine restraints (form 7) on a single dihedral (feature 3) are candidates for removal.
    if (hi.size() < 4 || hi[0] != 7 || hi[2] != 3 || ai.size() < 4) continue;
    const std::span<const int32_t> mine = ai.first(4);
    // Searching just the later entries keeps one of several equal restraints: if entries 2 and 5
    // match, 2 is dropped and 5 stays.
    for (int l = k + 1; l <= r.npicked; ++l) {
      const int j = r.indcsr(l);
      if (j < 1 || j > r.ncsr) continue;
      const std::span<const int32_t> hj = restraint_header_view(r, j);
      const std::span<const int32_t> aj = restraint_atom_view(r, j);
      if (hj.size() < 4 || hj[3] == 4) continue;
      bool redundant = false;
      if (hj[2] == 3 && aj.size() >= 4) redundant = same4(mine, aj.data());
      // Feature 4 may hold two dihedrals in eight atoms, as the Phi/Psi mixtures do, so a cosine
      // restraint is redundant when it repeats either half.
      if (hj[2] == 4) {
        if (aj.size() >= 4) redundant = same4(mine, aj.data());
        if (!redundant && aj.size() >= 8) redundant = same4(mine, aj.data() + 4);
      }
      if (redundant) {
        r.indcsr(k) = 0;
        ++count;
        break;
      }
    }
  }
  // Closing the gaps waits until the scan is over, because moving entries would upset both loop
  // positions.
  compress_picked(r);
  if (count > 0) wrtmsg(427, "rmdupl", {.I = {count}});
  return count;
}

void condense_restraints(restraints &r) {
  note_restraint_edit();
  const int old_count = r.ncsr;
  // The picked list is in increasing order; sort defensively so that no
  // source is overwritten before it is copied.
  if (r.npicked > 0) std::sort(&r.indcsr(1), &r.indcsr(1) + r.npicked);
  int words = 0, natoms = 0, nparams = 0, kept = 0;
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = r.indcsr(k);
    // After the sort zeros come first and repeats are adjacent, so comparing with the previous
    // entry is enough to copy each restraint once.
    if (i < 1 || i > r.ncsr || (kept > 0 && i == r.indcsr(k - 1))) continue;
    const std::span<const int32_t> h = restraint_header_view(r, i);
    const int nh = static_cast<int>(h.size());
    const int na = h.size() >= 5 ? h[4] : 0;
    const int np = h.size() >= 6 ? h[5] : 0;
    // Counts and start positions are read before anything moves, since the copies below may
    // overwrite the header they come from.
    const int hs = r.ispec(i), as = r.iatm(i), ps = r.ipcsr(i);
    ++kept;
    for (int w = 0; w < nh; ++w) r.itcsr(words + 1 + w) = r.itcsr(hs + w);
    // Blocks slide down in the same store, which works front to back because the target is not
    // past the source. With atom counts 2, 4, 2 and restraints 1 and 3 kept, atoms 7 and 8 move to
    // places 3 and 4.
    for (int w = 0; w < na; ++w) r.indatm(natoms + 1 + w) = r.indatm(as + w);
    for (int w = 0; w < np; ++w) r.pcsr(nparams + 1 + w) = r.pcsr(ps + w);
    r.ispec(kept) = words + 1;
    r.iatm(kept) = natoms + 1;
    r.ipcsr(kept) = nparams + 1;
    words += nh;
    natoms += na;
    nparams += np;
  }
  r.ncsr = kept;
  r.nitcsr = words;
  r.nindatm = natoms;
  r.npcsr = nparams;
  // Every survivor is picked and has a new number, so restraint numbers held elsewhere are stale
  // after this.
  r.npicked = kept;
  for (int k = 1; k <= kept; ++k) r.indcsr(k) = k;
  wrtmsg(443, "condense_restraints", {.I = {old_count, r.ncsr}});
}

int reindex_restraints(model &mdl, const model &other) {
  note_restraint_edit();
  constexpr std::string_view routine = "reindex_restraints";
  const int nres = mdl.seq.nres, onres = other.seq.nres;
  // Different lengths give a message but no failure; residues past the shorter sequence simply
  // have no counterpart.
  if (nres != onres) wrtmsg(500, routine, {.I = {nres, onres}});
  const int onatm = other.cd.natm;
  // Indexed by the other model's atom number; 0 means that no atom of this model matches.
  std::vector<int32_t> map(static_cast<size_t>(std::max(onatm, 0)) + 1, 0);
  const int common = std::min(nres, onres);
  for (int i = 1; i <= common; ++i) {
    const int first = other.cd.iatmr1(i), last = res_last_atom(other.cd, onres, i);
    for (int a = std::max(first, 1); a <= std::min(last, onatm); ++a) {
      const std::string name(rtrim(other.cd.atmnam(a).view()));
      if (name.empty()) continue;
      map[static_cast<size_t>(a)] = find_atom_in_residue(mdl.cd, nres, i, name);
    }
  }
  // Each restraint is translated whole or not at all: an untranslatable one
  // keeps its atoms and is left unpicked.
  restraints &r = mdl.restraints;
  std::vector<int32_t> moved;
  // The earlier picks are discarded: afterwards the list holds every translatable restraint,
  // including those that were not picked before.
  r.npicked = 0;
  for (int i = 1; i <= r.ncsr; ++i) {
    const std::span<const int32_t> atoms = restraint_atom_view(r, i);
    moved.assign(atoms.begin(), atoms.end());
    bool ok = true;
    for (int32_t &a : moved) {
      // Translation works on a copy, so a miss halfway leaves the stored atoms whole: with 5
      // mapped and 9 not, the restraint still reads 5, 9.
      if (a < 1 || a > onatm || map[static_cast<size_t>(a)] < 1) {
        ok = false;
        break;
      }
      a = map[static_cast<size_t>(a)];
    }
    if (!ok) continue;
    if (!moved.empty()) std::copy(moved.begin(), moved.end(), &r.indatm(r.iatm(i)));
    r.indcsr(++r.npicked) = i;
  }
  // Restraints that could not be translated do not change the status; they show just by their
  // absence from the picked list.
  return 0;
}

int kvl_restraints_reindex_f(model &mdl, const model &other) {
  constexpr std::string_view routine = "kvl_restraints_reindex_f";
  // Both models are checked, since the map reads residue and atom data from each.
  if (check_model_atoms(mdl, routine) != 0 || check_model_atoms(other, routine) != 0) return 1;
  return reindex_restraints(mdl, other);
}

}  // namespace kvl
