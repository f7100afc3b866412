// Small routines that restraint making, picking, the pair lists, the
// features and the reports share. They keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/model_members.h"

namespace kvl {

// Force constant and standard deviation of a harmonic restraint:
// sd = 0.54318464 / sqrt(k).
inline constexpr float kForceToSdFactor = 0.54318464f;

// Number of the atoms whose selection flag is set. An atom outside
// 1..natm is an internal inconsistency: message 596, then the process ends.
int nselat(std::span<const int32_t> atoms, const array_field<logical, 1> &selected, int natm);

// Name comparison of find_tuple_match: (record element, tuple element).
using tuple_predicate = bool (*)(std::string_view record_element, std::string_view tuple_element);

// First record in first..last of the table (a (n, records) array of names)
// whose n names match the tuple read forwards or, failing that, backwards;
// 0 when none. Records outside the table's bounds are not visited.
template <size_t N>
int find_tuple_match(std::span<const std::string_view> tuple, const array_field<text<N>, 2> &table, int first, int last,
                     tuple_predicate match) {
  const int64_t n = static_cast<int64_t>(tuple.size());
  if (n < 1 || !table.allocated() || table.lbound(1) != 1 || table.ubound(1) < n) return 0;
  const int64_t lo = std::max<int64_t>(first, table.lbound(2));
  const int64_t hi = std::min<int64_t>(last, table.ubound(2));
  for (int64_t r = lo; r <= hi; ++r) {
    bool forwards = true;
    for (int64_t k = 1; k <= n && forwards; ++k) forwards = match(table(k, r).view(), tuple[k - 1]);
    if (forwards) return static_cast<int>(r);
    bool backwards = true;
    for (int64_t k = 1; k <= n && backwards; ++k) backwards = match(table(n + 1 - k, r).view(), tuple[k - 1]);
    if (backwards) return static_cast<int>(r);
  }
  return 0;
}

// Force constant of a standard deviation; 1e-10 after message 437 below 1e-6.
float st2for(float sd);
// Standard deviation of a force constant; 1e10 after message 438 below 1e-6.
float for2st(float k);

// Atoms of dimension d (1..ndim) of a restraint header (words h[0] = word 1):
// the stored count for d > 1, the rest of the total for d = 1; 0 for a
// dimension the header does not hold.
int rsr_dim_natoms(std::span<const int32_t> header, int d, int ndim, int natoms);

// Status 0 when the length is the number of physical restraint types;
// otherwise message 683 under the routine and status 1.
int check_phys_type_array(std::string_view routine, std::string_view array_name, int length);

// Appends one restraint (header form, modality, feature, group, atom and
// parameter counts, one dimension; form 9 gets a second dimension of 4
// atoms) and adds it to the end of the picked list.
void add_picked_restraint(restraints &r, std::span<const int32_t> atoms, std::span<const float> params, int form,
                          int modality, int feature, int group);

// Removes the entries that are not positive, keeping the order; returns
// the new length.
int drop_nonpositive(std::span<int32_t> list);

// Residue separation tests. The linked residue pairs are given flat:
// links[2k], links[2k + 1] for pair k. Both tests share one signature so the
// pair lists can choose one through a pointer.
using rsep_test = bool (*)(int a, int b, int min, int max, std::span<const int32_t> links);
bool rsep_in_range_signed(int a, int b, bool is_signed, int min, int max);
bool rsep_in_range(int a, int b, int min, int max, std::span<const int32_t> links = {});
bool rsep_in_range_links(int a, int b, int min, int max, std::span<const int32_t> links);

}  // namespace kvl
