// Array tables: each record lists its array fields once, beside its struct,
// and that list drives the alloc operation's resizes, the release of every
// array, the byte count of the memory report and the check of each field's
// offset against the record's public C layout.
//
// An entry names the field (the name also goes into the resize failure
// report) and says how the record's alloc operation sizes it:
//   KVL_ARRAY(rec, field, bounds)                   resized on every alloc
//   KVL_ARRAY(rec, field, while_allocated(bounds))  resized only once created
//   KVL_ARRAY(rec, field, while_allocated(&rec::other, bounds))
//                                                   resized while `other` is
//   KVL_ARRAY(rec, field)                           sized by other code
// `bounds` is a captureless lambda taking the record (and the extra values
// that the alloc operation passes on) and returning the upper bound of each
// dimension; lower bounds are 1. Entries are resized in table order, so the
// order of a table is the order of the allocations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "objects/array_field.h"

namespace kvl {

// The public C layout of a library record: specialised beside each table.
template <class Rec>
struct public_layout;
template <class Rec>
using public_layout_t = typename public_layout<Rec>::type;

// Upper bounds of the dimensions of a field (lower bounds are 1).
template <class... I>
constexpr std::array<int64_t, sizeof...(I)> upper(I... hi) {
  return {static_cast<int64_t>(hi)...};
}

// How the alloc operation sizes a field: on every alloc, only while the
// field is allocated (it is created by other code), or never.
template <class F>
struct always_sized {
  static constexpr bool only_while_allocated = false;
  F bounds;
};
template <class F>
struct sized_while_allocated {
  static constexpr bool only_while_allocated = true;
  F bounds;
};
struct sized_elsewhere {};

// Sized while another field of the record is allocated (created with it).
template <class M, class F>
struct sized_with {
  static constexpr bool only_while_allocated = true;
  M other;
  F bounds;
};

template <class F>
constexpr sized_while_allocated<F> while_allocated(F bounds) {
  return {bounds};
}
template <class Rec, class T, int R, class F>
constexpr sized_with<array_field<T, R> Rec::*, F> while_allocated(array_field<T, R> Rec::*other, F bounds) {
  return {other, bounds};
}

template <class Rec, class Field, class Sizing>
struct array_entry {
  std::string_view name;
  Field Rec::*member;
  Sizing sizing;
};

namespace record_arrays_detail {
// Not constexpr: reached only when a field's offset differs from its offset
// in the public layout, which stops the compile-time evaluation of the table
// (objects/record_arrays_check.cpp) at the entry.
inline void field_offset_differs_from_public_layout() {}

template <class Rec, class T, int R, class S>
constexpr auto entry(std::string_view name, array_field<T, R> Rec::*member, size_t offset, size_t public_offset,
                     S sizing) {
  if (offset != public_offset) field_offset_differs_from_public_layout();
  if constexpr (std::is_same_v<S, sized_elsewhere> || requires { S::only_while_allocated; })
    return array_entry<Rec, array_field<T, R>, S>{name, member, sizing};
  else
    return array_entry<Rec, array_field<T, R>, always_sized<S>>{name, member, always_sized<S>{sizing}};
}
template <class Rec, class T, int R>
constexpr auto entry(std::string_view name, array_field<T, R> Rec::*member, size_t offset, size_t public_offset) {
  return entry(name, member, offset, public_offset, sized_elsewhere{});
}
}  // namespace record_arrays_detail

#define KVL_ARRAY(Rec, f, ...)                                      \
  ::kvl::record_arrays_detail::entry(#f, &Rec::f, offsetof(Rec, f), \
                                     offsetof(::kvl::public_layout_t<Rec>, f) __VA_OPT__(, ) __VA_ARGS__)

// Bytes of the elements of a field, for the memory report. Records held in
// an array field whose element type has an `element_bytes` overload count
// with what they own.
template <class T, int R>
int64_t field_bytes(const array_field<T, R> &a) {
  if constexpr (requires(const T &e) { element_bytes(e); }) {
    int64_t bytes = 0;
    for (const T &e : a) bytes += element_bytes(e);
    return bytes;
  } else {
    return a.bytes();
  }
}

// Resizes the fields that the table sizes, in table order (keeping contents
// when `keep`); `extra` goes to every bounds lambda after the record.
template <class Rec, class Table, class... Extra>
void resize_arrays(Rec &r, const Table &table, std::string_view routine, bool keep, const Extra &...extra) {
  std::apply(
      [&](const auto &...e) {
        auto one = [&](const auto &entry) {
          using S = std::remove_cvref_t<decltype(entry.sizing)>;
          auto &field = r.*entry.member;
          if constexpr (!std::is_same_v<S, sized_elsewhere>) {
            if constexpr (requires { entry.sizing.other; }) {
              if (!(r.*entry.sizing.other).allocated()) return;
            } else if (S::only_while_allocated && !field.allocated()) {
              return;
            }
            const auto hi = entry.sizing.bounds(r, extra...);
            std::array<bounds, std::tuple_size_v<decltype(hi)>> b{};
            for (size_t d = 0; d < b.size(); ++d) b[d] = bounds{1, hi[d]};
            field.resize(b, keep, routine, entry.name);
          }
        };
        (one(e), ...);
      },
      table);
}

// The alloc operations' common case: contents kept.
template <class Rec, class Table, class... Extra>
void alloc_arrays(Rec &r, const Table &table, std::string_view routine, const Extra &...extra) {
  resize_arrays(r, table, routine, true, extra...);
}

// Releases every field of the table.
template <class Rec, class Table>
void release_arrays(Rec &r, const Table &table) {
  std::apply([&](const auto &...e) { ((r.*e.member).release(), ...); }, table);
}

// Bytes of every field of the table.
template <class Rec, class Table>
int64_t array_bytes(const Rec &r, const Table &table) {
  return std::apply([&](const auto &...e) { return (int64_t{0} + ... + field_bytes(r.*e.member)); }, table);
}

}  // namespace kvl
