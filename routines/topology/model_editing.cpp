/*
 * Edits a model in place: segment ids and residue numbers, the atom order inside residues, and
 * residue types. The entry points check their input before writing, except that reorder_atoms can
 * stop with earlier residues already reordered. Each edit then marks what depends on it as
 * changed, through the sequence stamp or the coordinate mark, and reordering also rebuilds the
 * dihedral atom table. mutate_model finds its residues through selection_get_picres.
 */
#include "topology/model_editing.h"

#include <algorithm>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/utf8_text.h"
#include "structure_properties/dihedrals.h"

namespace kvl {

namespace {

// A residue number in 4 columns and a blank insertion code; "****" when
// it does not fit.
std::string residue_number(int n) {
  std::string s = sformat("%4d", n);
  // Negative numbers lose a column to the sign: -999 fits, -1000 becomes asterisks just as 10000
  // does.
  if (s.size() > 4) s = "****";
  return s + " ";
}

// Reorders residue i; 0, or 1 after a report.
int reorder_residue(model &mdl, const libraries &libs, int i) {
  constexpr std::string_view routine = "reorder_atoms";
  coordinates &cd = mdl.cd;
  const int nres = mdl.seq.nres;
  const int type = mdl.seq.irestyp(i);
  const std::string name = get_chmres(libs, type);
  if (type == 0) {
    wrtmsg(255, routine, {.S = {name}});
    return 1;
  }
  const topology &top = libs.topology;
  const bool listed = top.restyp.allocated() && type <= top.restyp.ubound();
  const int e = listed ? top.restyp(type).natm : 0;
  const int first = cd.iatmr1(i);
  const int m = res_last_atom(cd, nres, i) - first + 1;
  // The atom count must equal that of the topology entry; the last residue may have one more.
  if (!(m == e || (i == nres && m == e + 1))) {
    wrtmsg(490, routine, {.I = {i, m, e}, .S = {name}});
    return 1;
  }
  const restyp &entry = top.restyp(type);
  // Works like a selection sort: at step j the first j - 1 places are settled, and the wanted atom
  // trades places with the one at j. With the entry N, CA, C and the residue CA, N, C, the first
  // step swaps places 1 and 2 and the other steps find their atom in place.
  for (int j = 1; j <= std::min(m, e); ++j) {
    const std::string_view wanted = rtrim(entry.atiuprt(j).view());
    int found = 0;
    for (int k = 1; k <= m && found == 0; ++k)
      if (indexw(cd.atmnam(first + k - 1).view(), wanted) != 0) found = k;
    if (found == 0) {
      // A last residue without an atom O is tolerated; place j keeps whichever atom stands there.
      if (i == nres && wanted == "O") {
        wrtmsg(488, routine, {.I = {i}, .S = {name, std::string(wanted)}});
        continue;
      }
      wrtmsg(489, routine, {.I = {i}, .S = {name, std::string(wanted)}});
      return 1;
    }
    // Whole records move, names included, so the search in the next step sees the new order.
    if (found != j) swap_atoms(mdl, first + found - 1, first + j - 1, true);
  }
  return 0;
}

}  // namespace

int rename_segments(model &mdl, std::span<const std::string> ids, std::span<const int> numbers) {
  constexpr std::string_view routine = "rename_segments";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  // A name cut to the width of a chain id could become another chain's.
  for (const std::string &id : ids)
    if (rtrim(id).size() > kChainWidth) {
      // The ids are all checked before the first is assigned, so a name that is too long leaves
      // the model unchanged.
      const std::string name(rtrim(id)), length = length_words(name);
      report_errorf(routine, ValueError, "Chain id '%s' has a name of %s; a chain name holds at most %d bytes",
                    name.c_str(), length.c_str(), static_cast<int>(kChainWidth));
      return 1;
    }
  sequence &seq = mdl.seq;
  coordinates &cd = mdl.cd;
  const int nids = static_cast<int>(ids.size());
  if (nids < seq.nseg) wrtmsg(615, routine, {.I = {nids, seq.nseg}});
  if (nids > seq.nseg) wrtmsg(616, routine, {.I = {nids, seq.nseg}});
  for (int s = 1; s <= seq.nseg; ++s) {
    seq.segid(s).assign(s <= nids ? std::string_view(ids[static_cast<size_t>(s - 1)]) : std::string_view());
    const int given = s <= static_cast<int>(numbers.size()) ? numbers[static_cast<size_t>(s - 1)] : kNotGiven;
    // Without a given number a segment counts from its first residue index: one that spans
    // residues 101 to 150 keeps 101 to 150, and with 5 given it gets 5 to 54.
    int number = int_given(given) ? given : seq.iress1(s);
    for (int r = seq.iress1(s); r <= seq.iress2(s); ++r) cd.resnum(r).assign(residue_number(number++));
  }
  bump_seq_stamp(seq);
  coordinates_mark_dirty(cd);
  return 0;
}

int reorder_atoms(model &mdl, const libraries &libs) {
  int status = 0;
  for (int i = 1; i <= mdl.seq.nres && status == 0; ++i) status = reorder_residue(mdl, libs, i);
  // Done after a failure too, since residues before the failing one, and part of that one, may
  // have moved.
  coordinates_mark_dirty(mdl.cd);
  // The quadruples follow the atoms also after a failure part of the way.
  const int rebuilt = dihedral_atoms_model(mdl, libs);
  // A reordering failure takes precedence over the result of the rebuild.
  return status != 0 ? status : rebuilt;
}

int kvl_model_reorder_atoms_f(model &mdl, const libraries &libs) {
  constexpr std::string_view routine = "kvl_model_reorder_atoms_f";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  if (libs.topology.nrestop == 0) {
    wrtmsg(583, routine);
    return 1;
  }
  return reorder_atoms(mdl, libs);
}

int selection_get_picres(const model &mdl, std::span<const int> atoms, std::vector<int> &flags) {
  flags.clear();
  const coordinates &cd = mdl.cd;
  const int n = std::max(cd.natm, cd.natm2);
  // An index must also lie within iresatm, which is read below for each atom.
  const int64_t known = cd.iresatm.allocated() ? cd.iresatm.ubound() : 0;
  for (int a : atoms)
    if (a < 1 || a > n || a > known) {
      report_errorf("selection_get_picres", KorvanelError, "Atom index %d is out of range %d-%d", a, 1, n);
      return 1;
    }
  flags.assign(static_cast<size_t>(std::max(mdl.seq.nres, 0)), 0);
  for (int a : atoms) {
    // An atom whose residue index is outside 1..nres sets no flag, and repeated atoms set the same
    // one. Atoms in residues 1, 1 and 3 of a four-residue model give 1, 0, 1, 0.
    const int r = cd.iresatm(a);
    if (r >= 1 && r <= mdl.seq.nres) flags[static_cast<size_t>(r - 1)] = 1;
  }
  return 0;
}

int mutate_model(model &mdl, const libraries &libs, std::span<const int> atoms, std::string_view name) {
  const int type = restyp_from_chmnam(libs, rtrim(name));
  if (type == 0) {
    // The length is passed along because a string_view need not end in a null character.
    report_errorf("mutate_model", KorvanelError, "CHARMM residue type '%.*s' unrecognized",
                  static_cast<int>(name.size()), name.data());
    return 1;
  }
  std::vector<int> flags;
  if (selection_get_picres(mdl, atoms, flags) != 0) return 1;
  // The notes first: one that fails leaves every residue as it was.
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    if (!flags[static_cast<size_t>(r - 1)]) continue;
    const std::string number(rtrim(mdl.cd.resnum(r).view()));
    const std::string old(rtrim(get_chmres(libs, mdl.seq.irestyp(r))));
    lognote_str(sformat("mutate_mode_> Model residue %s changed from %s to %s", number.c_str(), old.c_str(),
                        std::string(name).c_str()));
  }
  bump_seq_stamp(mdl.seq);
  // Only the type index changes; the atoms still belong to the old residue type until the topology
  // is generated again.
  for (int r = 1; r <= mdl.seq.nres; ++r)
    if (flags[static_cast<size_t>(r - 1)]) mdl.seq.irestyp(r) = type;
  return 0;
}

}  // namespace kvl
