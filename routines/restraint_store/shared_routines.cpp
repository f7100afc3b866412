/*
 * Counts selected atoms, converts between force constants and standard deviations, reads atom
 * counts from restraint headers, builds simple restraints and tests residue separations. The
 * functions do not call one another, and the only one that changes a restraint set does so through
 * append_restraint. Bad input is met in different ways: an atom out of range ends the process, a
 * tiny constant gives a message and a limit value, and a missing header word reads as 0.
 */
#include "restraint_store/shared_routines.h"

#include <cmath>
#include <cstdlib>

#include "objects/model.h"
#include "restraint_store/restraint_set.h"
#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

int nselat(std::span<const int32_t> atoms, const array_field<logical, 1> &selected, int natm) {
  int n = 0;
  // An unallocated flag array makes the limit 0, so the first atom in the list already stops the
  // process.
  const int64_t limit = std::min<int64_t>(natm, selected.allocated() ? selected.ubound() : 0);
  for (const int32_t a : atoms) {
    if (a < 1 || a > limit) {
      wrtmsg(596, "nselat", {.I = {a, natm}});
      abnormal_stop("");
    }
    if (selected(a)) ++n;
  }
  return n;
}

float st2for(float sd) {
  if (sd < 1e-6f) {
    wrtmsg(437, "st2for");
    return 1e-10f;
  }
  // The inverse of for2st: sd 0.1 gives 5.43 squared, about 29.5, and for2st(29.5) gives 0.1
  // again.
  const float q = kForceToSdFactor / sd;
  return q * q;
}

float for2st(float k) {
  if (k < 1e-6f) {
    wrtmsg(438, "for2st");
    return 1e10f;
  }
  return kForceToSdFactor / std::sqrt(k);
}

int rsr_dim_natoms(std::span<const int32_t> header, int d, int ndim, int natoms) {
  auto stored = [&](int k) -> int {
    const size_t w = 3 * static_cast<size_t>(k) + 4;  // 1-based word of dimension k's atom count
    return w <= header.size() ? header[w - 1] : 0;
  };
  if (d < 1 || d > ndim) return 0;
  if (d > 1) return stored(d);
  // Dimension 1 has no stored count. With 8 atoms and a second dimension of 4, word 10 holds 4 and
  // dimension 1 gets 8 - 4 = 4.
  int n = natoms;
  for (int k = 2; k <= ndim; ++k) n -= stored(k);
  return n;
}

int check_phys_type_array(std::string_view routine, std::string_view array_name, int length) {
  const int nphys = physical_restraint_type_count();
  if (length == nphys) return 0;
  wrtmsg(683, routine, {.I = {nphys, length}, .S = {array_name}});
  return 1;
}

void add_picked_restraint(restraints &r, std::span<const int32_t> atoms, std::span<const float> params, int form,
                          int modality, int feature, int group) {
  const int natoms = static_cast<int>(atoms.size());
  const int nparams = static_cast<int>(params.size());
  if (form == kBinormalForm) {
    const int32_t header[10] = {form, modality, feature, group, natoms, nparams, 2, modality, feature, 4};
    append_restraint(r, header, atoms, params);
  } else {
    const int32_t header[7] = {form, modality, feature, group, natoms, nparams, 1};
    append_restraint(r, header, atoms, params);
  }
}

int drop_nonpositive(std::span<int32_t> list) {
  size_t kept = 0;
  for (const int32_t v : list)
    if (v > 0) list[kept++] = v;
  return static_cast<int>(kept);
}

bool rsep_in_range_signed(int a, int b, bool is_signed, int min, int max) {
  const int s = is_signed ? a - b : std::abs(a - b);
  return min <= s && s <= max;
}

bool rsep_in_range(int a, int b, int min, int max, std::span<const int32_t>) {
  const int s = std::abs(a - b);
  return min <= s && s <= max;
}

bool rsep_in_range_links(int a, int b, int min, int max, std::span<const int32_t> links) {
  const int direct = std::abs(a - b);
  if (direct < min) return false;
  bool within = direct <= max;
  for (size_t k = 0; k + 1 < links.size(); k += 2) {
    const int g = links[k], h = links[k + 1];
    // Length of the path that crosses the link, which itself counts as one step. For a = 5, b = 50
    // and link 10-45, p1 is 5 + 5 + 1 = 11 although the direct separation is 45.
    const int p1 = std::abs(a - g) + std::abs(b - h) + 1;
    const int p2 = std::abs(b - g) + std::abs(a - h) + 1;
    // One path below min rejects the pair at once, even when an earlier link had put it within
    // max.
    if (p1 < min || p2 < min) return false;
    if (p1 <= max || p2 <= max) within = true;
  }
  return within;
}

}  // namespace kvl
