// Resizable array fields: the one array type of every library record.
//
// An array_field<T, R> has rank R (1..4), a lower bound and an extent per
// dimension, and owns its elements, stored first index fastest. Its layout is
// the public kvl_array, so callers reach it through the typed views. A resize
// names the calling operation and the array for its failure report
// (catalogue message 215): kind 1 release failed, 2 allocation failed (also an
// element count beyond the address range), 3 upper bound below lower bound.
#pragma once

#include <korvanel/kvl_arrays.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "objects/field_types.h"

namespace kvl {

// Bounds of one dimension: lo..hi.
struct bounds {
  int64_t lo;
  int64_t hi;
};

// Failure kinds of message 215.
enum resize_failure : int { RESIZE_RELEASE = 1, RESIZE_ALLOCATION = 2, RESIZE_BOUNDS = 3 };

// Thrown by every failed array allocation, after message 215 was written
// (on the calling thread; a stripe's body leaves the report to the export
// that the failure ends).
struct allocation_failure : std::bad_alloc {
  const char *what() const noexcept override { return "array allocation failed"; }
};

namespace array_detail {
// Writes message 215 under `routine` with the kind and the array's name.
void report_failure(int kind, std::string_view routine, std::string_view name);
// Reports, then throws allocation_failure for kind 2 (the export ends with
// a MemoryError); abnormal termination for kind 3, the error stop for 1.
[[noreturn]] void failure_stop(int kind, std::string_view routine, std::string_view name);
// Storage for `count` elements of `size` bytes (all bytes zero with
// `zeroed`), or null with `code` set when the byte count overflows the
// address range or the allocator fails.
void *allocate(int64_t count, size_t size, int *code, bool zeroed = false);
void release(void *storage);
// Number of elements of the bounds, false when it overflows.
bool element_count(const bounds *b, int rank, int64_t *count);
}  // namespace array_detail

// Element kind code of an element type.
template <class T>
constexpr int32_t element_kind() {
  if constexpr (std::is_same_v<T, logical>)
    return KVL_ELEM_LOGICAL;
  else if constexpr (is_text<T>::value)
    return KVL_ELEM_TEXT;
  else if constexpr (std::is_same_v<T, double>)
    return KVL_ELEM_REAL8;
  else if constexpr (std::is_same_v<T, float>)
    return KVL_ELEM_REAL4;
  else if constexpr (std::is_same_v<T, int32_t>)
    return KVL_ELEM_INT4;
  else if constexpr (std::is_same_v<T, int64_t>)
    return KVL_ELEM_INT8;
  else if constexpr (std::is_same_v<T, int16_t>)
    return KVL_ELEM_INT2;
  else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>)
    return KVL_ELEM_BYTE;
  else
    return KVL_ELEM_RECORD;
}

template <class T, int R>
class array_field : private kvl_array {
  static_assert(R >= 1 && R <= 4, "array fields have rank 1 to 4");

 public:
  using value_type = T;
  static constexpr int rank_value = R;

  array_field() noexcept { clear_header(); }
  ~array_field() { release(); }
  array_field(const array_field &) = delete;
  array_field &operator=(const array_field &) = delete;
  array_field(array_field &&other) noexcept : kvl_array(other.header()) { other.clear_header(); }
  array_field &operator=(array_field &&other) noexcept {
    if (this != &other) {
      release();
      header() = other.header();
      other.clear_header();
    }
    return *this;
  }

  bool allocated() const { return kvl_array::allocated != 0; }
  int64_t lbound(int d = 1) const { return dim[d - 1].lbound; }
  int64_t ubound(int d = 1) const { return dim[d - 1].lbound + dim[d - 1].extent - 1; }
  // Extent of dimension d; 0 while unallocated.
  int64_t extent(int d = 1) const { return allocated() ? dim[d - 1].extent : 0; }
  // Number of elements; 0 while unallocated.
  int64_t count() const {
    if (!allocated()) return 0;
    int64_t n = 1;
    for (int d = 0; d < R; ++d) n *= dim[d].extent;
    return n;
  }
  // Bytes of the elements (the size counter); 0 while unallocated.
  int64_t bytes() const { return count() * static_cast<int64_t>(sizeof(T)); }
  bool same_bounds(const std::array<bounds, R> &b) const {
    if (!allocated()) return false;
    for (int d = 0; d < R; ++d)
      if (dim[d].lbound != b[d].lo || ubound(d + 1) != b[d].hi) return false;
    return true;
  }

  // Elements by library index (each within its bounds).
  template <class... I>
  requires(sizeof...(I) == R) T &operator()(I... index) {
    const int64_t ix[R] = {static_cast<int64_t>(index)...};
    return *address(ix);
  }
  template <class... I>
  requires(sizeof...(I) == R) const T &operator()(I... index) const {
    const int64_t ix[R] = {static_cast<int64_t>(index)...};
    return *const_cast<array_field *>(this)->address(ix);
  }
  T *data() { return static_cast<T *>(base); }
  const T *data() const { return static_cast<const T *>(base); }
  T *begin() { return data(); }
  T *end() { return data() + count(); }
  const T *begin() const { return data(); }
  const T *end() const { return data() + count(); }

  // Resizes to the bounds (what every record's alloc operation does). With
  // `keep` the elements whose indices lie in both the old and the new bounds
  // are retained; every other element takes its kind's new value (0, blanks,
  // a record's defaults). Unchanged bounds return at once. A failed
  // allocation throws allocation_failure after message 215; the field then
  // keeps its old storage, except a rank-1 field whose elements were not to
  // be retained (released first), which is unallocated.
  void resize(const std::array<bounds, R> &b, bool keep, std::string_view routine, std::string_view name) {
    resize_impl(b, keep, routine, name, nullptr);
  }
  // Rank 1 only: an allocation failure is returned as the allocator's code
  // (also stored in `status`) instead of ending the process; the field then
  // keeps its old storage when elements were to be retained, else it is
  // unallocated.
  int resize(const std::array<bounds, R> &b, bool keep, std::string_view routine, std::string_view name,
             int &status) requires(R == 1) {
    return resize_impl(b, keep, routine, name, &status);
  }

  // The first step of a resize that leaves the field as it is until other
  // resizes have their storage too: the header of new storage for the
  // bounds (allocation_failure after message 215 when it cannot be had).
  // Its elements are new, except, for a rank-1 field of records with
  // `keep`, the slots of the elements it keeps: those (`kept_at`, `kept`
  // of them) are left unmade for commit_staged() to move the kept elements
  // into. commit_staged() then gives the field that storage, which cannot
  // fail; abandon_staged() releases it instead.
  kvl_array stage_storage(const std::array<bounds, R> &b, bool keep, std::string_view routine, std::string_view name,
                          int64_t &kept_at, int64_t &kept) const {
    for (int d = 0; d < R; ++d)
      if (b[d].hi < b[d].lo) array_detail::failure_stop(RESIZE_BOUNDS, routine, name);
    int64_t n = 0;
    int code = 0;
    T *fresh = nullptr;
    if (array_detail::element_count(b.data(), R, &n))
      fresh = static_cast<T *>(array_detail::allocate(n, sizeof(T), &code, std::is_arithmetic_v<T>));
    if (!fresh) array_detail::failure_stop(RESIZE_ALLOCATION, routine, name);
    kept_at = kept = 0;
    if constexpr (!std::is_arithmetic_v<T>) {
      if (R == 1 && keep && allocated()) {
        const int64_t lo = std::max(b[0].lo, dim[0].lbound), hi = std::min(b[0].hi, ubound(1));
        if (lo <= hi) {
          kept_at = lo - b[0].lo;
          kept = hi - lo + 1;
        }
      }
      int64_t k = 0;
      try {
        for (; k < kept_at; ++k) ::new (static_cast<void *>(fresh + k)) T();
        for (k = kept_at + kept; k < n; ++k) ::new (static_cast<void *>(fresh + k)) T();
      } catch (...) {
        std::destroy_n(fresh, std::min(k, kept_at));
        if (k > kept_at + kept) std::destroy(fresh + kept_at + kept, fresh + k);
        array_detail::release(fresh);
        throw;
      }
    }
    array_field out;
    out.base = fresh;
    out.kvl_array::allocated = 1;
    int64_t stride = static_cast<int64_t>(sizeof(T));
    for (int d = 0; d < R; ++d) {
      out.dim[d] = kvl_array_dim{b[d].lo, b[d].hi - b[d].lo + 1, stride};
      stride *= out.dim[d].extent;
    }
    const kvl_array header = out.header();
    out.clear_header();
    return header;
  }
  // The field takes the storage of stage_storage(), the elements whose
  // indices lie in both bounds moved into it with `keep`.
  void commit_staged(kvl_array &storage, bool keep, int64_t kept_at, int64_t kept) noexcept {
    static_assert(std::is_nothrow_move_assignable_v<T> && std::is_nothrow_move_constructible_v<T>,
                  "kept elements move without failing");
    array_field &fresh = *from_c(&storage);
    if (kept > 0) {
      T *from = data() + (fresh.dim[0].lbound + kept_at - dim[0].lbound);
      std::uninitialized_move(from, from + kept, fresh.data() + kept_at);
    } else if (keep && allocated()) {
      std::array<bounds, R> overlap{};
      bool retain = true;
      for (int d = 0; d < R; ++d) {
        overlap[d] = bounds{std::max(fresh.dim[d].lbound, dim[d].lbound), std::min(fresh.ubound(d + 1), ubound(d + 1))};
        if (overlap[d].lo > overlap[d].hi) retain = false;
      }
      if (retain) move_overlap(fresh.data(), fresh.dim, overlap);
    }
    release();
    header() = storage;
    fresh.clear_header();
  }
  // Releases the storage of stage_storage() that no field took.
  static void abandon_staged(kvl_array &storage, int64_t kept_at, int64_t kept) noexcept {
    array_field &fresh = *from_c(&storage);
    if (!fresh.allocated()) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      std::destroy_n(fresh.data(), kept_at);
      std::destroy(fresh.data() + kept_at + kept, fresh.end());
    }
    array_detail::release(fresh.base);
    fresh.clear_header();
  }

  // Releases the elements; the field becomes unallocated.
  void release() noexcept {
    if (!allocated()) return;
    if constexpr (!std::is_trivially_destructible_v<T>) std::destroy_n(data(), count());
    array_detail::release(base);
    clear_header();
  }

  kvl_array *c_array() { return this; }
  const kvl_array *c_array() const { return this; }
  // The field behind a public array record (kind, rank and size checked by
  // the caller).
  static array_field *from_c(kvl_array *a) { return static_cast<array_field *>(a); }

 private:
  kvl_array &header() { return *this; }
  const kvl_array &header() const { return *this; }

  void clear_header() {
    base = nullptr;
    kvl_array::allocated = 0;
    rank = R;
    kind = element_kind<T>();
    elem_size = static_cast<int32_t>(sizeof(T));
    for (auto &d : dim) d = kvl_array_dim{0, 0, 0};
  }

  T *address(const int64_t *ix) {
    char *p = static_cast<char *>(base);
    for (int d = 0; d < R; ++d) {
      assert(ix[d] >= dim[d].lbound && ix[d] < dim[d].lbound + dim[d].extent);
      p += (ix[d] - dim[d].lbound) * dim[d].stride;
    }
    return reinterpret_cast<T *>(p);
  }

  int resize_impl(const std::array<bounds, R> &b, bool keep, std::string_view routine, std::string_view name,
                  int *status) {
    if (status) *status = 0;
    for (int d = 0; d < R; ++d)
      if (b[d].hi < b[d].lo) array_detail::failure_stop(RESIZE_BOUNDS, routine, name);
    if (same_bounds(b)) return 0;

    std::array<bounds, R> overlap{};
    bool retain = allocated() && keep;
    if (retain) {
      for (int d = 0; d < R; ++d) {
        overlap[d] = bounds{std::max(b[d].lo, dim[d].lbound), std::min(b[d].hi, ubound(d + 1))};
        if (overlap[d].lo > overlap[d].hi) retain = false;
      }
    }
    // Rank 1 frees the old storage first when nothing is retained.
    if (R == 1 && !retain) release();

    int64_t n = 0;
    int code = 0;
    T *fresh = nullptr;
    if (array_detail::element_count(b.data(), R, &n))
      fresh = static_cast<T *>(array_detail::allocate(n, sizeof(T), &code, std::is_arithmetic_v<T>));
    else
      code = ENOMEM;
    if (!fresh) {
      if (status) {
        array_detail::report_failure(RESIZE_ALLOCATION, routine, name);
        *status = code;
        return code;
      }
      array_detail::failure_stop(RESIZE_ALLOCATION, routine, name);
    }
    // Rank 1 moves the kept run into raw storage; higher ranks construct
    // every element and move the overlap in. Numbers come zeroed from the
    // allocator: fresh pages are not touched before they are used.
    const bool move_in = R == 1 && retain;
    const int64_t kept_at = move_in ? overlap[0].lo - b[0].lo : 0;
    const int64_t kept = move_in ? overlap[0].hi - overlap[0].lo + 1 : 0;
    if constexpr (!std::is_arithmetic_v<T>) {
      for (int64_t k = 0; k < kept_at; ++k) ::new (static_cast<void *>(fresh + k)) T();
      for (int64_t k = kept_at + kept; k < n; ++k) ::new (static_cast<void *>(fresh + k)) T();
    }
    if (move_in) {
      T *from = data() + (overlap[0].lo - dim[0].lbound);
      std::uninitialized_move(from, from + kept, fresh + kept_at);
    }

    kvl_array_dim fresh_dim[R];
    int64_t stride = static_cast<int64_t>(sizeof(T));
    for (int d = 0; d < R; ++d) {
      fresh_dim[d] = kvl_array_dim{b[d].lo, b[d].hi - b[d].lo + 1, stride};
      stride *= fresh_dim[d].extent;
    }
    if (retain && !move_in) move_overlap(fresh, fresh_dim, overlap);
    release();

    base = fresh;
    kvl_array::allocated = 1;
    for (int d = 0; d < R; ++d) dim[d] = fresh_dim[d];
    return 0;
  }

  // Moves the elements of the overlap from the current storage into `fresh`,
  // one run of the first dimension at a time.
  void move_overlap(T *fresh, const kvl_array_dim *fresh_dim, const std::array<bounds, R> &overlap) {
    int64_t ix[R];
    for (int d = 0; d < R; ++d) ix[d] = overlap[d].lo;
    const int64_t run = overlap[0].hi - overlap[0].lo + 1;
    for (;;) {
      int64_t from = 0, to = 0;
      for (int d = 0; d < R; ++d) {
        from += (ix[d] - dim[d].lbound) * (dim[d].stride / static_cast<int64_t>(sizeof(T)));
        to += (ix[d] - fresh_dim[d].lbound) * (fresh_dim[d].stride / static_cast<int64_t>(sizeof(T)));
      }
      std::move(data() + from, data() + from + run, fresh + to);
      int d = 1;
      for (; d < R; ++d) {
        if (++ix[d] <= overlap[d].hi) break;
        ix[d] = overlap[d].lo;
      }
      if (d >= R) break;
    }
  }
};

// Resize calls in argument order: the field, then lower and upper bound of each
// dimension, the keep flag, the calling operation and the array's name.
template <class T>
void resize_1d(array_field<T, 1> &a, int64_t lo, int64_t hi, bool keep, std::string_view routine,
               std::string_view name) {
  a.resize({bounds{lo, hi}}, keep, routine, name);
}
template <class T>
int resize_1d(array_field<T, 1> &a, int64_t lo, int64_t hi, bool keep, std::string_view routine, std::string_view name,
              int &status) {
  return a.resize({bounds{lo, hi}}, keep, routine, name, status);
}
template <class T>
void resize_2d(array_field<T, 2> &a, int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, bool keep,
               std::string_view routine, std::string_view name) {
  a.resize({bounds{lo1, hi1}, bounds{lo2, hi2}}, keep, routine, name);
}
template <class T>
void resize_3d(array_field<T, 3> &a, int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, int64_t lo3, int64_t hi3,
               bool keep, std::string_view routine, std::string_view name) {
  a.resize({bounds{lo1, hi1}, bounds{lo2, hi2}, bounds{lo3, hi3}}, keep, routine, name);
}
template <class T>
void resize_4d(array_field<T, 4> &a, int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, int64_t lo3, int64_t hi3,
               int64_t lo4, int64_t hi4, bool keep, std::string_view routine, std::string_view name) {
  a.resize({bounds{lo1, hi1}, bounds{lo2, hi2}, bounds{lo3, hi3}, bounds{lo4, hi4}}, keep, routine, name);
}

// Size counter: bytes of an array field (0 when unallocated).
template <class T, int R>
int64_t size_array(const array_field<T, R> &a) {
  return a.bytes();
}

namespace testing {
// Makes the allocation after the next `successes` allocations of array
// storage fail once (for tests of the failure paths); negative disarms.
void fail_allocation_after(int successes);
// Whether the failure asked for is still to come.
bool allocation_failure_pending();
}  // namespace testing

}  // namespace kvl
