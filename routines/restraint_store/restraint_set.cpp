/*
 * Stores restraints in shared flat arrays and adds, reads, truncates and clears them. Restraint i
 * has a header in itcsr, atoms in indatm and parameters in pcsr, which start at ispec(i), iatm(i)
 * and ipcsr(i); header words 5 and 6 give the atom and parameter counts. The adding functions
 * check their input, then append_restraint grows the storage, copies the three parts to the ends
 * of the stores and picks the restraint. The counts decide which entries are in use, so a failed
 * addition is undone by restoring them. Reads go through bounds-checked views, which also resolve
 * shared spline arrays.
 */
#include "restraint_store/restraint_set.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "objects/registry.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_forms/spline_params.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/pseudo_atoms.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "structure_properties/model_atoms.h"

namespace kvl {

namespace {

// Word w (1-based) of a header; 0 beyond its end.
int32_t word(std::span<const int32_t> h, size_t w) { return w >= 1 && w <= h.size() ? h[w - 1] : 0; }

// Used entries from..from+n-1 of a rank-1 store holding `used` entries.
template <class T>
bool inside(const array_field<T, 1> &a, int64_t from, int64_t n, int64_t used) {
  // The length is subtracted on the right so that a large start cannot overflow. With 10 used
  // entries and n = 3, from may be 1 to 8.
  return a.allocated() && from >= 1 && n >= 0 && from - 1 <= std::min<int64_t>(used, a.ubound()) - n;
}

// The shared array of a one-parameter spline, when it names an existing one.
const real_vector *named_array(const restraints &r, float value) {
  // The value is truncated to an index: with three arrays, anything from 1 to just below 4 is
  // accepted, and 3.7 names array 3. Values that are not finite must be refused before the cast.
  if (!std::isfinite(value) || value < 1.0f || value >= static_cast<float>(r.narrays) + 1.0f) return nullptr;
  const int k = static_cast<int>(value);
  if (!r.arrays.allocated() || k > r.arrays.ubound()) return nullptr;
  return &r.arrays(k);
}

std::span<const float> vector_values(const real_vector &v) {
  const int64_t n = std::clamp<int64_t>(v.count, 0, v.capacity());
  return n > 0 ? std::span<const float>(v.storage.data(), static_cast<size_t>(n)) : std::span<const float>();
}

// Nearest integer of a value, halves away from zero; false for a value that
// is not finite or does not fit.
bool nearest_int(float v, int &out) {
  // The limit lies inside the range of int, so the conversion cannot overflow. 2.5 gives 3 and
  // -2.5 gives -3.
  if (!std::isfinite(v) || std::fabs(v) > 2.0e9f) return false;
  out = static_cast<int>(std::lround(v));
  return true;
}

}  // namespace

namespace {
uint64_t &edit_counter() {
  // Starts at 1 and only rises. One counter serves all restraint sets of the process, so an edit
  // of one set also looks like a change to the others.
  static uint64_t n = 1;
  return n;
}
}  // namespace

void note_restraint_edit() { ++edit_counter(); }
uint64_t restraint_edit_count() { return edit_counter(); }

// Makes room before entries are written. The caller raises nitcsr and narrays beforehand, while
// the other needs are passed as additions to the current counts. All capacities are settled first,
// so amaxrestraints runs at most once.
void grow_restraints(restraints &r, int new_restraints, int new_params, int new_atoms) {
  note_restraint_edit();
  bool changed = false;
  // The test is >= where the others use >, so a restraint slot stays spare: with maxcsr = 2048, a
  // need of 2048 already doubles it to 4096.
  if (const int need = r.ncsr + new_restraints; need >= r.maxcsr) {
    r.maxcsr = std::max(2 * r.maxcsr, std::max(need, 2048));
    changed = true;
  }
  if (r.nitcsr > r.maxitcsr) {
    r.maxitcsr = std::max(2 * r.maxitcsr, std::max(r.nitcsr + 80, 2048));
    changed = true;
  }
  if (const int need = r.npcsr + new_params; need > r.maxpcsr) {
    r.maxpcsr = std::max(2 * r.maxpcsr, std::max(need, 8192));
    changed = true;
  }
  if (const int need = r.nindatm + new_atoms; need > r.maxindatm) {
    r.maxindatm = std::max(2 * r.maxindatm, std::max(need, 8192));
    changed = true;
  }
  if (r.narrays > r.maxarrays) {
    r.maxarrays = std::max(2 * r.maxarrays, std::max(r.narrays, 10));
    changed = true;
  }
  if (changed) amaxrestraints(r);
}

// Drops restraint first and all after it by moving the ends of the stores back to where it began;
// if its header starts at word 8, nitcsr becomes 7. It needs 1 <= first <= ncsr, because the
// starts are read unchecked. The picked list and the shared arrays are not changed.
void truncate_restraints(restraints &r, int first) {
  note_restraint_edit();
  r.nitcsr = r.ispec(first) - 1;
  r.nindatm = r.iatm(first) - 1;
  r.npcsr = r.ipcsr(first) - 1;
  r.ncsr = first - 1;
}

void set_residue_span_range(restraints &r, const int32_t range[2]) {
  r.residue_span_range[0] = range[0];
  r.residue_span_range[1] = range[1];
}

std::span<int32_t> restraint_header_view(restraints &r, int i) {
  if (i < 1 || i > r.ncsr || !r.ispec.allocated() || i > r.ispec.ubound()) return {};
  const int64_t start = r.ispec(i);
  // A header ends one word before the next one starts, and the last ends at nitcsr. Headers must
  // therefore stay contiguous and in restraint order.
  const int64_t end = i < r.ncsr && i < r.ispec.ubound() ? r.ispec(i + 1) - 1 : r.nitcsr;
  if (!inside(r.itcsr, start, end - start + 1, r.nitcsr)) return {};
  return std::span<int32_t>(&r.itcsr(start), static_cast<size_t>(end - start + 1));
}

std::span<const int32_t> restraint_header_view(const restraints &r, int i) {
  return restraint_header_view(const_cast<restraints &>(r), i);
}

std::span<const int32_t> restraint_atom_view(const restraints &r, int i) {
  const std::span<const int32_t> h = restraint_header_view(r, i);
  if (h.empty() || i > r.iatm.ubound()) return {};
  const int64_t start = r.iatm(i), n = std::max(word(h, 5), 0);
  if (n == 0 || !inside(r.indatm, start, n, r.nindatm)) return {};
  return std::span<const int32_t>(&r.indatm(start), static_cast<size_t>(n));
}

std::span<const float> restraint_param_view(const restraints &r, int i) {
  const std::span<const int32_t> h = restraint_header_view(r, i);
  if (h.empty() || i > r.ipcsr.ubound()) return {};
  const int64_t start = r.ipcsr(i), n = std::max(word(h, 6), 0);
  if (n == 0 || !inside(r.pcsr, start, n, r.npcsr)) return {};
  // A lone spline parameter is the number of a shared array, so the view shows that array's values
  // and may be longer than header word 6 says.
  if (n == 1 && word(h, 1) == kSplineForm) {
    const real_vector *shared = named_array(r, r.pcsr(start));
    return shared ? vector_values(*shared) : std::span<const float>();
  }
  return std::span<const float>(&r.pcsr(start), static_cast<size_t>(n));
}

int append_restraint(restraints &r, std::span<const int32_t> header, std::span<const int32_t> atoms,
                     std::span<const float> params) {
  note_restraint_edit();
  const int first_word = r.nitcsr + 1;
  const int nparams = static_cast<int>(params.size()), natoms = static_cast<int>(atoms.size());
  {
    // The grows size for the raised counts, which are kept only once the
    // storage is had.
    values_kept counts(r.ncsr, r.npicked, r.nitcsr);
    r.ncsr += 1;
    r.npicked += 1;
    r.nitcsr += static_cast<int>(header.size());
    grow_restraints(r, 1, nparams, natoms);
    if (r.npicked > r.maxcsr) {  // a picked list longer than the set
      r.maxcsr = std::max(r.npicked, 2 * r.maxcsr);
      amaxrestraints(r);
    }
  }
  // The counts went back to their old values when the block above ended, so they are raised again
  // here, now that the storage exists.
  r.nitcsr += static_cast<int>(header.size());
  r.ncsr += 1;
  r.npicked += 1;
  const int i = r.ncsr;
  r.indcsr(r.npicked) = i;
  std::copy(header.begin(), header.end(), &r.itcsr(first_word));
  r.ispec(i) = first_word;
  // Each start is taken before its count moves. With npcsr = 100 and 4 parameters, ipcsr(i) is 101
  // and npcsr becomes 104.
  r.ipcsr(i) = r.npcsr + 1;
  if (nparams > 0) std::copy(params.begin(), params.end(), &r.pcsr(r.npcsr + 1));
  r.npcsr += nparams;
  r.iatm(i) = r.nindatm + 1;
  if (natoms > 0) std::copy(atoms.begin(), atoms.end(), &r.indatm(r.nindatm + 1));
  r.nindatm += natoms;
  return i;
}

// Additions append to the stores, so their counts are enough to undo them. The picked list is
// copied whole, because unpicking resets its count and later additions then overwrite its entries.
restraint_additions_kept::restraint_additions_kept(model &mdl) : mdl_(mdl) {
  const restraints &r = mdl.restraints;
  const int64_t picked = r.indcsr.allocated() ? std::clamp<int64_t>(r.npicked, 0, r.indcsr.ubound()) : 0;
  if (picked > 0) picked_.assign(&r.indcsr(1), &r.indcsr(1) + picked);
  const int32_t counts[7] = {r.ncsr, r.npicked, r.nitcsr, r.npcsr, r.nindatm, r.narrays, r.nexcl};
  std::copy(std::begin(counts), std::end(counts), counts_);
  std::copy(std::begin(r.residue_span_range), std::end(r.residue_span_range), span_);
  const pseudo_atoms &p = mdl.pseudo_atoms;
  const int32_t pseudo[4] = {p.npsd, p.nindpsd, p.npsdsv, mdl.cd.natm2};
  std::copy(std::begin(pseudo), std::end(pseudo), pseudo_);
}

restraint_additions_kept::~restraint_additions_kept() {
  if (kept_) return;
  note_restraint_edit();
  restraints &r = mdl_.restraints;
  // The order must match the list saved in the constructor; a count added to one belongs in the
  // other too.
  int32_t *counts[7] = {&r.ncsr, &r.npicked, &r.nitcsr, &r.npcsr, &r.nindatm, &r.narrays, &r.nexcl};
  for (size_t k = 0; k < 7; ++k) *counts[k] = counts_[k];
  // The picked list's storage only grows: the kept entries fit.
  const int64_t fits =
      r.indcsr.allocated() ? std::min<int64_t>(static_cast<int64_t>(picked_.size()), r.indcsr.ubound()) : 0;
  if (fits > 0) std::copy(picked_.begin(), picked_.begin() + fits, &r.indcsr(1));
  std::copy(std::begin(span_), std::end(span_), r.residue_span_range);
  pseudo_atoms &p = mdl_.pseudo_atoms;
  p.npsd = pseudo_[0];
  p.nindpsd = pseudo_[1];
  p.npsdsv = pseudo_[2];
  // natm2 goes back with the pseudo-atom counts, since each pseudo atom also holds an atom slot of
  // the model.
  mdl_.cd.natm2 = pseudo_[3];
}

model *model_of_restraints(const restraints &r) {
  model *owner = nullptr;
  // The owner is found by address, not by content, so a set outside the registered models gives
  // null.
  registries().models.for_each([&](model &m) {
    if (&m.restraints == &r) owner = &m;
  });
  return owner;
}

int kvl_restraints_add_f(restraints &r, int natm_all, int form, int group, std::span<const int32_t> features,
                         std::span<const int32_t> modalities, std::span<const int32_t> atom_counts,
                         std::span<const int32_t> atoms, std::span<const float> params, bool share, int &shared_index) {
  constexpr std::string_view routine = "kvl_restraints_add_f";
  shared_index = 0;
  const size_t n = atom_counts.size();
  // Each list holds one entry per dimension, and the atom counts must add up to the atom list:
  // counts of 2 and 4 need six atoms.
  bool counts_match = n >= 1 && features.size() == n && modalities.size() == n;
  int64_t total = 0;
  for (const int32_t c : atom_counts) {
    if (c < 0) counts_match = false;
    total += c;
  }
  if (!counts_match || total != static_cast<int64_t>(atoms.size())) {
    wrtmsg(691, routine);
    return 1;
  }

  const int ndim = static_cast<int>(n);
  std::vector<int32_t> header = {
      form, modalities[0], features[0], group, static_cast<int32_t>(total), static_cast<int32_t>(params.size()), ndim};
  // Each further dimension adds three words, so a two-dimensional header has 10. Word 5 keeps the
  // atom total over all dimensions.
  for (size_t d = 1; d < n; ++d) {
    header.push_back(modalities[d]);
    header.push_back(features[d]);
    header.push_back(atom_counts[d]);
  }

  const int number = r.ncsr + 1;
  if (form == kSplineForm && params.size() == 1) {
    const real_vector *shared = named_array(r, params[0]);
    if (!shared) {
      const float v = params[0];
      const int k = std::isfinite(v) && std::fabs(v) < 2.0e9f ? static_cast<int>(v) : 0;
      wrtmsg(673, routine, {.I = {k, r.narrays}});
      return 1;
    }
    const std::span<const float> values = vector_values(*shared);
    // The stored header keeps a parameter count of 1, so the check gets a copy that carries the
    // shared array's real length.
    std::vector<int32_t> checked = header;
    checked[5] = static_cast<int32_t>(values.size());
    if (check_restraint_form(checked, values, number, routine, user_form_count(), true) != 0) return 1;
    shared_index = static_cast<int>(params[0]);
  } else if (check_restraint_form(header, params, number, routine, user_form_count(), false) != 0) {
    return 1;
  }
  if (check_atom_indices(atoms, 1, static_cast<int>(atoms.size()), routine) != 0) return 1;
  for (const int32_t a : atoms)
    if (a > natm_all) {
      wrtmsg(596, routine, {.I = {a, natm_all}});
      return 1;
    }

  largest_restraint_dimensions() = std::max(largest_restraint_dimensions(), ndim);
  // A failed allocation leaves the set as it was.
  values_kept counts(r.ncsr, r.npicked, r.nitcsr, r.npcsr, r.nindatm, r.narrays);
  const int i = append_restraint(r, header, atoms, params);

  // Spline values derived from the given knots.
  const int derived = params.size() != 1 ? spline_param_count(header) : 0;
  if (derived >= 1) {
    grow_restraints(r, 0, derived, 0);
    // The new restraint is the last one, so its parameter block can be lengthened in place at the
    // end of pcsr. With 10 given and 6 derived values, word 6 becomes 16 before the setup runs
    // over the whole block.
    r.npcsr += derived;
    std::span<int32_t> stored = restraint_header_view(r, i);
    stored[5] += derived;
    setup_spline_params(std::span<float>(&r.pcsr(r.ipcsr(i)), static_cast<size_t>(stored[5])), stored);
  }

  // Only a spline reads a single parameter as a shared array, so other
  // forms keep their parameters whatever the flag says.
  if (share && form == kSplineForm && shared_index == 0) {
    std::span<int32_t> stored = restraint_header_view(r, i);
    const int count = stored[5];
    r.narrays += 1;
    if (r.narrays > r.maxarrays) {
      r.maxarrays = std::max(std::max(2 * r.maxarrays, 10), r.narrays);
      amaxrestraints(r);
    }
    real_vector &target = r.arrays(r.narrays);
    target.set_size(count, routine);
    // The values move to the shared array and its number stays behind as the only parameter. For a
    // block of 16 values starting at 101, npcsr falls from 116 to 101.
    for (int k = 1; k <= count; ++k) target.storage(k) = r.pcsr(r.ipcsr(i) + k - 1);
    r.pcsr(r.ipcsr(i)) = static_cast<float>(r.narrays);
    stored[5] = 1;
    r.npcsr = r.ipcsr(i);
    shared_index = r.narrays;
  }
  counts.keep();
  return 0;
}

int kvl_restraints_get_f(const restraints &r, int index, restraint_record &out) {
  constexpr std::string_view routine = "kvl_restraints_get_f";
  out = restraint_record{};
  if (index < 0 || index >= r.ncsr) {
    wrtmsg(214, routine, {.I = {index, 0, r.ncsr - 1}});
    return 1;
  }
  const int i = index + 1;
  const std::span<const int32_t> h = restraint_header_view(r, i);
  const int ndim = word(h, 7);
  // A header takes 3 * ndim + 4 words, 7 for one dimension and 10 for two. Without this test,
  // word() would fill the missing ones with zeros.
  if (h.size() < 7 || ndim < 1 || h.size() < 3 * static_cast<size_t>(ndim) + 4) {
    report_errorf(routine, IndexError, "Header of restraint %d lies outside the header store", index);
    return 1;
  }
  out.group = word(h, 4);
  for (int d = 1; d <= ndim; ++d) {
    // For d = 2 the modality is word 8 and the feature word 9, as kvl_restraints_add_f lays them
    // out.
    out.modalities.push_back(word(h, d == 1 ? 2 : 3 * static_cast<size_t>(d) + 2));
    out.features.push_back(word(h, d == 1 ? 3 : 3 * static_cast<size_t>(d) + 3));
  }
  const std::span<const int32_t> atoms = restraint_atom_view(r, i);
  const std::span<const float> params = restraint_param_view(r, i);
  out.atoms.assign(atoms.begin(), atoms.end());
  out.params.assign(params.begin(), params.end());
  return 0;
}

// The values select the kind of record: a first value that rounds to 0 means an excluded pair,
// three values mean a pseudo atom, and the rest are read as a restraint. The test for 0 comes
// first, so it wins whatever the number of values.
int add_restraint(model &mdl, std::span<const float> values, std::span<const std::string> atom_ids) {
  constexpr std::string_view routine = "add_restraint";
  const size_t m = values.size();
  int first = 0;
  if (m < 1 || !nearest_int(values[0], first)) {
    wrtmsg(399, routine);
    return 1;
  }
  const std::vector<std::string> ids(atom_ids.begin(), atom_ids.end());

  if (first == 0) {  // an excluded pair
    if (atom_ids.size() != 2) {
      wrtmsg(691, routine);
      return 1;
    }
    int pair[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      pair[k] = indxatm2(atom_ids[static_cast<size_t>(k)], mdl.cd, mdl.seq, status);
      if (status != 0) return 1;
      if (pair[k] == 0) {
        wrtmsg(445, routine, {.S = {k == 0 ? "1" : "2"}});
        return 1;
      }
    }
    add_excluded_pair(mdl.restraints, pair[0], pair[1]);
    return 0;
  }

  std::vector<int> resolved;
  bool all_found = false;
  auto resolve = [&]() -> int {
    if (indxatms2(atom_ids, mdl.cd, mdl.seq, resolved, all_found) != 0) return 1;
    if (!all_found) {
      wrtmsg(442, routine, {.s = {ids}});
      return 1;
    }
    return 0;
  };

  if (m == 3) {  // a pseudo atom
    int kind = 0, count = 0;
    if (!nearest_int(values[1], kind) || !nearest_int(values[2], count)) {
      wrtmsg(399, routine);
      return 1;
    }
    if (static_cast<int64_t>(atom_ids.size()) != count) {
      wrtmsg(691, routine);
      return 1;
    }
    if (resolve() != 0) return 1;
    const std::vector<int32_t> atoms(resolved.begin(), resolved.end());
    if (check_pseudo_atom(kind, atoms, mdl.cd.natm, routine) != 0) return 1;
    // Pseudo atoms are numbered after the real atoms in order of definition: with 100 real atoms
    // and 2 pseudo atoms, the record must say 103.
    const int next = mdl.cd.natm + mdl.pseudo_atoms.npsd + 1;
    if (first != next) {
      report_errorf(routine, IndexError, "Pseudo atom index %d is not the next atom index %d", first, next);
      return 1;
    }
    define_pseudo_atom(mdl, first, kind, atoms);
    return 0;
  }

  // a restraint: seven header values, then the parameters
  int w[7] = {};
  bool readable = m >= 7;
  for (size_t k = 0; k < 7 && readable; ++k) readable = nearest_int(values[k], w[k]);
  // The header and its parameters must account for all values, so w[5] = 2 needs m = 9. The 64-bit
  // sum cannot wrap for a huge w[5].
  if (!readable || w[5] < 0 || static_cast<int64_t>(m) != 7 + static_cast<int64_t>(w[5])) {
    wrtmsg(399, routine);
    return 1;
  }
  const int form = w[0], natoms = w[4];
  if (static_cast<int64_t>(atom_ids.size()) != natoms || (form == kBinormalForm && natoms < 4)) {
    wrtmsg(691, routine);
    return 1;
  }
  if (resolve() != 0) return 1;
  const std::vector<int32_t> atoms(resolved.begin(), resolved.end());
  const std::span<const float> params = values.subspan(7);
  restraints &r = mdl.restraints;
  values_kept counts(r.ncsr, r.npicked, r.nitcsr, r.npcsr, r.nindatm);
  if (form == kBinormalForm) {
    // Both dimensions get the same modality and feature, and the second is given 4 atoms. Fewer
    // than 4 atoms were refused above, so the first dimension's share, w[4] - 4, is not negative.
    const int32_t header[10] = {w[0], w[1], w[2], w[3], w[4], w[5], 2, w[1], w[2], 4};
    append_restraint(mdl.restraints, header, atoms, params);
  } else {
    const int32_t header[7] = {w[0], w[1], w[2], w[3], w[4], w[5], 1};
    append_restraint(mdl.restraints, header, atoms, params);
  }
  counts.keep();
  return 0;
}

int kvl_restraints_top_add_f(model &mdl, std::span<const float> values, std::span<const std::string> atom_ids) {
  int status = 0;
  if (check_model_atoms(mdl, "kvl_restraints_top_add_f") != 0) status = 1;
  if (status != 0) return status;
  return add_restraint(mdl, values, atom_ids);
}

// Zeroes the counts and leaves the capacities as they are, so the stores can be refilled without
// growing again.
void kvl_restraints_clear_f(model &mdl) {
  note_restraint_edit();
  restraints &r = mdl.restraints;
  r.ncsr = 0;
  r.nitcsr = 0;
  r.npcsr = 0;
  r.nindatm = 0;
  r.nexcl = 0;
  r.npicked = 0;
  r.narrays = 0;
  mdl.pseudo_atoms.npsd = 0;
  mdl.pseudo_atoms.nindpsd = 0;
  mdl.pseudo_atoms.npsdsv = 0;
  mdl.symmetry.nsegsym = 0;
  mdl.symmetry.natmsym = 0;
  free_rigid_bodies(mdl.rigid_bodies.head_ref());
  // This comes after npsd is zeroed, so it works from an empty pseudo-atom list.
  append_pseudo_atoms(mdl);
}

void kvl_restraints_unpick_all_f(restraints &r) {
  note_restraint_edit();
  // The restraints stay stored and only lose their selection; the next one appended is picked at
  // position 1.
  r.npicked = 0;
}

}  // namespace kvl
