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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

// Resizes that take effect together: stage() gets the new storage of one
// field and leaves the field as it is; commit() gives every staged field
// its storage (the kept elements moved in), in the order staged, and
// cannot fail. A transaction left without commit() releases what it got,
// so a failed allocation leaves every field as it was. A field held in an
// element of another field is staged before that other field. The steps
// of a record's tables are held in place; only a transaction of many
// fields takes heap storage for the steps beyond them.
class array_transaction {
 public:
  array_transaction() = default;
  array_transaction(const array_transaction &) = delete;
  array_transaction &operator=(const array_transaction &) = delete;
  ~array_transaction() {
    for (size_t k = 0; k < count_; ++k) {
      step &s = at(k);
      s.act(s, false);
    }
  }

  // The new storage of the field (null when the bounds are its own): its
  // elements beyond the kept ones may be set before the commit.
  template <class T, int R>
  array_field<T, R> *stage(array_field<T, R> &field, const std::type_identity_t<std::array<bounds, R>> &b, bool keep,
                           std::string_view routine, std::string_view name) {
    static_assert(sizeof(array_field<T, R>) == sizeof(kvl_array), "a field is its header");
    if (field.same_bounds(b)) return nullptr;
    if (count_ >= kInline && more_.size() < count_ + 1 - kInline) more_.push_back(std::make_unique<step>());
    step &s = at(count_);
    s.storage = field.stage_storage(b, keep, routine, name, s.kept_at, s.kept);
    s.field = &field;
    s.keep = keep;
    s.act = [](step &st, bool commit) noexcept {
      auto &f = *static_cast<array_field<T, R> *>(st.field);
      if (commit)
        f.commit_staged(st.storage, st.keep, st.kept_at, st.kept);
      else
        array_field<T, R>::abandon_staged(st.storage, st.kept_at, st.kept);
    };
    ++count_;
    return array_field<T, R>::from_c(&s.storage);
  }
  void commit() noexcept {
    for (size_t k = 0; k < count_; ++k) {
      step &s = at(k);
      s.act(s, true);
    }
    count_ = 0;
  }

 private:
  struct step {
    kvl_array storage;
    void *field;
    int64_t kept_at, kept;
    void (*act)(step &, bool commit) noexcept;
    bool keep;
  };
  step &at(size_t k) { return k < kInline ? inline_[k] : *more_[k - kInline]; }
  static constexpr size_t kInline = 16;
  step inline_[kInline];
  size_t count_ = 0;
  std::vector<std::unique_ptr<step>> more_;
};

// Stages the resizes of the fields that the table sizes, in table order
// (keeping contents when `keep`); `extra` goes to every bounds lambda
// after the record.
template <class Rec, class Table, class... Extra>
void stage_arrays(array_transaction &t, Rec &r, const Table &table, std::string_view routine, bool keep,
                  const Extra &...extra) {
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
            t.stage(field, b, keep, routine, entry.name);
          }
        };
        (one(e), ...);
      },
      table);
}

// Resizes the fields that the table sizes, all or none: a failed
// allocation leaves every field of the table as it was.
template <class Rec, class Table, class... Extra>
void resize_arrays(Rec &r, const Table &table, std::string_view routine, bool keep, const Extra &...extra) {
  // A record whose fields are all unallocated (a new one) keeps nothing:
  // its fields are sized one after another, and a failure releases those
  // sized before it.
  const bool fresh = std::apply(
      [&](const auto &...e) {
        auto unallocated = [&](const auto &entry) {
          using S = std::remove_cvref_t<decltype(entry.sizing)>;
          if constexpr (std::is_same_v<S, sized_elsewhere>)
            return true;
          else if constexpr (requires { entry.sizing.other; })
            return !(r.*entry.sizing.other).allocated() && !(r.*entry.member).allocated();
          else
            return !(r.*entry.member).allocated();
        };
        return (unallocated(e) && ...);
      },
      table);
  if (fresh) {
    try {
      std::apply(
          [&](const auto &...e) {
            auto one = [&](const auto &entry) {
              using S = std::remove_cvref_t<decltype(entry.sizing)>;
              if constexpr (!std::is_same_v<S, sized_elsewhere>) {
                if constexpr (!S::only_while_allocated) {
                  const auto hi = entry.sizing.bounds(r, extra...);
                  std::array<bounds, std::tuple_size_v<decltype(hi)>> b{};
                  for (size_t d = 0; d < b.size(); ++d) b[d] = bounds{1, hi[d]};
                  (r.*entry.member).resize(b, false, routine, entry.name);
                }
              }
            };
            (one(e), ...);
          },
          table);
    } catch (...) {
      std::apply(
          [&](const auto &...e) {
            auto one = [&](const auto &entry) {
              using S = std::remove_cvref_t<decltype(entry.sizing)>;
              if constexpr (!std::is_same_v<S, sized_elsewhere>) (r.*entry.member).release();
            };
            (one(e), ...);
          },
          table);
      throw;
    }
    return;
  }
  array_transaction t;
  stage_arrays(t, r, table, routine, keep, extra...);
  t.commit();
}

// The values of some fields (a record's capacities), put back when the
// scope is left without keep(): a grow raises the capacities, resizes the
// arrays to them and keeps them only once every allocation has succeeded.
template <class T, size_t N>
class values_kept {
 public:
  template <class... U>
  explicit values_kept(T &first, U &...rest) : fields_{&first, &rest...}, values_{first, rest...} {}
  values_kept(const values_kept &) = delete;
  values_kept &operator=(const values_kept &) = delete;
  ~values_kept() {
    if (!kept_)
      for (size_t i = 0; i < N; ++i) *fields_[i] = values_[i];
  }
  void keep() { kept_ = true; }

 private:
  std::array<T *, N> fields_;
  std::array<T, N> values_;
  bool kept_ = false;
};
template <class T, class... U>
values_kept(T &, U &...) -> values_kept<T, 1 + sizeof...(U)>;

// A capacity and the array dimension that holds it.
struct held_capacity {
  int32_t *cap;
  int32_t entry;  // its value when the grow began
  const kvl_array *array;
  int dim;
};
template <class T, int R>
held_capacity held(int32_t &cap, const array_field<T, R> &a, int d = 1) {
  return {&cap, cap, a.c_array(), d};
}

// The capacities a grow raises. Unless keep() is called once every
// allocation has succeeded, leaving the scope brings each back to its value
// when the grow began, never above what its array holds (a caller may have
// raised it before the grow): no record claims storage it does not have.
template <size_t N>
class capacities_kept {
 public:
  template <class... H>
  explicit capacities_kept(H... h) : held_{h...} {}
  capacities_kept(const capacities_kept &) = delete;
  capacities_kept &operator=(const capacities_kept &) = delete;
  ~capacities_kept() {
    if (kept_) return;
    for (const held_capacity &h : held_) {
      *h.cap = h.entry;
      if (h.array->allocated) *h.cap = static_cast<int32_t>(std::min<int64_t>(*h.cap, h.array->dim[h.dim - 1].extent));
    }
  }
  void keep() { kept_ = true; }

 private:
  std::array<held_capacity, N> held_;
  bool kept_ = false;
};
template <class... H>
capacities_kept(H...) -> capacities_kept<sizeof...(H)>;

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
