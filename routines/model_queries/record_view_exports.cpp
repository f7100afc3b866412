// Exports of the record views: rows and runs of a record's arrays copied in
// one call, checked against the record's counts.
#include <glib.h>
#include <korvanel/kvl_record_views.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "model_queries/model_accessors.h"
#include "objects/alignment.h"
#include "objects/coordinates.h"
#include "objects/handles.h"
#include "objects/sequence.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// first .. first + n - 1 (0-based) within 0 .. count - 1 and within the
// array's extent; otherwise an IndexError naming what was asked.
bool range_held(int first, int n, int64_t count, int64_t extent, const char *what, const char *routine) {
  if (n < 0) {
    report_errorf(routine, IndexError, "A count of %d %s", n, what);
    return false;
  }
  // The sum is formed in 64 bits, so a first near the int limit cannot wrap past the test. With
  // count and extent 10, first 7 and n 3 pass (7 .. 9), while first 8 gives 11 and is refused. An
  // empty run passes even at first equal to the count.
  if (first < 0 || int64_t{first} + n > count || int64_t{first} + n > extent) {
    report_errorf(routine, IndexError, "%s %lld .. %lld are not all held (%lld)", what, static_cast<long long>(first),
                  static_cast<long long>(int64_t{first} + n - 1), static_cast<long long>(count));
    return false;
  }
  return true;
}

// A null buffer passes only for n of 0, where nothing is copied. A negative n with a buffer passes
// too, so callers pair this with range_held, which refuses it.
bool buffer_given(const void *p, int n, const char *routine) {
  if (p || n == 0) return true;
  report_error(routine, ValueError, "No buffer given");
  return false;
}

}  // namespace

// Copies whole entries, named by 0-based numbers in the caller's order, into consecutive rows of
// naln cells. The checks all come before the first write, so a refused call leaves residues
// untouched.
KVL_API void kvl_alignment_rows_get(kvl_alignment *aln, const int *entries, int n_entries, int *residues, int *status) {
  constexpr const char *routine = "kvl_alignment_rows_get";
  if (!objects_given({aln}, routine) || !counts_valid(routine, {n_entries})) return set_status(status, 1);
  const alignment &a = rec(aln);
  const int64_t naln = a.naln;
  // With no positions the rows are empty, so a null residues is accepted then.
  if (n_entries > 0 && (!entries || (naln > 0 && !residues))) {
    report_error(routine, ValueError, "No buffer given");
    return set_status(status, 1);
  }
  // Element access checks its bounds by an assert alone, so counts beyond the extents must be
  // caught here.
  if (naln > a.ialn.extent(1) || a.nseq > a.ialn.extent(2)) {
    report_errorf(routine, IndexError, "The alignment holds %lld positions of %d entries in a smaller array",
                  static_cast<long long>(naln), a.nseq);
    return set_status(status, 1);
  }
  for (int k = 0; k < n_entries; ++k)
    if (entries[k] < 0 || entries[k] >= a.nseq) {
      report_errorf(routine, IndexError, "No alignment entry %d (%d entries)", entries[k], a.nseq);
      return set_status(status, 1);
    }
  for (int k = 0; k < n_entries; ++k) {
    // Rows lie naln apart: with naln 100, entries {2, 0} put entry 2 in cells 0 .. 99 and entry 0
    // in 100 .. 199.
    int *row = residues + k * naln;
    // The array counts residues from 1 and keeps 0 for a gap, so the caller sees residue 5 as 4
    // and a gap as -1.
    for (int64_t p = 1; p <= naln; ++p) row[p - 1] = a.ialn(p, int64_t{entries[k]} + 1) - 1;
  }
  set_status(status, 0);
}

KVL_API void kvl_sequence_restyp_get(kvl_sequence *seq, int first, int n, int *types, int *status) {
  constexpr const char *routine = "kvl_sequence_restyp_get";
  if (!objects_given({seq}, routine) || !buffer_given(types, n, routine)) return set_status(status, 1);
  const sequence &s = rec(seq);
  if (!range_held(first, n, s.nres, s.irestyp.extent(), "Residues", routine)) return set_status(status, 1);
  // Only the index shifts from 0-based to 1-based; the type values are passed on as stored.
  for (int r = 0; r < n; ++r) types[r] = s.irestyp(int64_t{first} + r + 1);
  set_status(status, 0);
}

KVL_API void kvl_sequence_chain_ends_get(kvl_sequence *seq, int n, int *last, int *status) {
  constexpr const char *routine = "kvl_sequence_chain_ends_get";
  if (!objects_given({seq}, routine) || !buffer_given(last, n, routine)) return set_status(status, 1);
  const sequence &s = rec(seq);
  if (!range_held(0, n, s.nseg, s.iress2.extent(), "Chains", routine)) return set_status(status, 1);
  // Here the value shifts as well: a chain ending at library residue 120 is given as 119.
  for (int c = 0; c < n; ++c) last[c] = s.iress2(int64_t{c} + 1) - 1;
  set_status(status, 0);
}

KVL_API char *kvl_sequence_codes_get(kvl_sequence *seq, kvl_libraries *libs, int *status) {
  constexpr const char *routine = "kvl_sequence_codes_get";
  // Failure is set first, so the early null returns need no status of their own.
  set_status(status, 1);
  if (!objects_given({seq, libs}, routine)) return nullptr;
  const sequence &s = rec(seq);
  // The count is tested against itself, so what can fail is a negative nres or an array shorter
  // than it.
  if (!range_held(0, s.nres, s.nres, s.irestyp.extent(), "Residues", routine)) return nullptr;
  std::string codes;
  codes.reserve(static_cast<std::size_t>(s.nres));
  for (int r = 1; r <= s.nres; ++r) codes.push_back(code_from_restyp(rec(libs), s.irestyp(r)));
  set_status(status, 0);
  return glib_strdup(codes);
}

namespace {

bool atoms_held(const coordinates &c, int first, int n, const void *buffer, const char *routine) {
  if (!buffer_given(buffer, n, routine)) return false;
  // The three axes are separate arrays, so the shortest limits the run.
  const int64_t extent = std::min({c.x.extent(), c.y.extent(), c.z.extent()});
  return range_held(first, n, c.natm, extent, "Atoms", routine);
}

// Every value finite (per atom `per_atom` of them, the first for atom
// first + 1); otherwise a ValueError naming the atom by its number.
bool all_finite(const float *values, int64_t count, int per_atom, int first, const char *what, const char *routine) {
  const float *end = values + count;
  const float *bad = std::find_if(values, end, [](float v) { return !std::isfinite(v); });
  if (bad == end) return true;
  // Integer division turns the value's offset into its atom: with first 10 and three values per
  // atom, offset 7 gives 10 + 2 + 1, atom 13.
  report_errorf(routine, ValueError, "Atom %lld has %s that is not a finite number (%g)",
                static_cast<long long>(int64_t{first} + (bad - values) / per_atom + 1), what,
                static_cast<double>(*bad));
  return false;
}

}  // namespace

KVL_API void kvl_coordinates_xyz_get(kvl_coordinates *cd, int first, int n, float *xyz, int *status) {
  constexpr const char *routine = "kvl_coordinates_xyz_get";
  if (!objects_given({cd}, routine) || !atoms_held(rec(cd), first, n, xyz, routine)) return set_status(status, 1);
  const coordinates &c = rec(cd);
  for (int k = 0; k < n; ++k) {
    const int64_t a = int64_t{first} + k + 1;
    xyz[3 * k] = c.x(a);
    xyz[3 * k + 1] = c.y(a);
    xyz[3 * k + 2] = c.z(a);
  }
  set_status(status, 0);
}

KVL_API void kvl_coordinates_xyz_set(kvl_coordinates *cd, int first, int n, const float *xyz, int *status) {
  constexpr const char *routine = "kvl_coordinates_xyz_set";
  // atoms_held must come before all_finite: it refuses a null buffer and a negative n, which would
  // put the end of the scan before its start.
  if (!objects_given({cd}, routine) || !atoms_held(rec(cd), first, n, xyz, routine) ||
      !all_finite(xyz, 3 * int64_t{n}, 3, first, "a coordinate", routine))
    return set_status(status, 1);
  coordinates &c = rec(cd);
  for (int k = 0; k < n; ++k) {
    const int64_t a = int64_t{first} + k + 1;
    c.x(a) = xyz[3 * k];
    c.y(a) = xyz[3 * k + 1];
    c.z(a) = xyz[3 * k + 2];
  }
  if (n > 0) coordinates_mark_dirty(c);
  set_status(status, 0);
}

KVL_API void kvl_coordinates_biso_set(kvl_coordinates *cd, int first, int n, const float *biso, int *status) {
  constexpr const char *routine = "kvl_coordinates_biso_set";
  if (!objects_given({cd}, routine)) return set_status(status, 1);
  coordinates &c = rec(cd);
  // biso is checked against its own extent, as atoms_held looks at x, y and z alone.
  if (!buffer_given(biso, n, routine) || !range_held(first, n, c.natm, c.biso.extent(), "Atoms", routine) ||
      !all_finite(biso, n, 1, first, "a temperature factor", routine))
    return set_status(status, 1);
  for (int k = 0; k < n; ++k) c.biso(int64_t{first} + k + 1) = biso[k];
  set_status(status, 0);
}
