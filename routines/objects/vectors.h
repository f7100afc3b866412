// Growable vectors: rank-1 array fields with a count that grow by 6/5 as
// elements are added, and vector arrays (array fields of vectors).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "objects/array_field.h"
#include "runtime/termination.h"

namespace kvl {

// The array name that vector growth gives in failure reports.
inline constexpr std::string_view kVectorArrayName = "vec%d";

template <class T>
struct growable_vector {
  array_field<T, 1> storage;  // elements 1..capacity; unallocated while empty
  int32_t count = 0;          // elements in use

  // Capacity: the storage's upper bound, 0 while unallocated.
  int64_t capacity() const { return storage.allocated() ? storage.ubound() : 0; }

  // Empties the vector; an initial capacity above 0 allocates exactly that.
  void create(std::string_view routine, int initial_capacity = 0) {
    storage.release();
    count = 0;
    if (initial_capacity > 0) resize_1d(storage, 1, initial_capacity, false, routine, kVectorArrayName);
  }
  // The growth rule for n, then count := n.
  void set_size(int n, std::string_view routine) {
    KVL_ASSERT(n >= 0);
    grow(n, routine);
    count = n;
  }
  // Elements p..q := the first q - p + 1 values; count rises to at least q.
  template <class V>
  void fill(int p, int q, const V *values, std::string_view routine) {
    KVL_ASSERT(p >= 1 || q < p);
    grow(std::max(count, q), routine);
    count = std::max(count, q);
    for (int i = p; i <= q; ++i) assign(storage(i), values[i - p]);
  }
  // Element i := value; count rises to at least i.
  template <class V>
  void put(int i, const V &value, std::string_view routine) {
    KVL_ASSERT(i >= 1);
    grow(std::max(count, i), routine);
    count = std::max(count, i);
    assign(storage(i), value);
  }
  const T &get(int i) const {
    KVL_ASSERT(i >= 1 && i <= capacity());
    return storage(i);
  }
  T &at(int i) {
    KVL_ASSERT(i >= 1 && i <= capacity());
    return storage(i);
  }
  // dest[0 .. q-p] := elements p..q; nothing when q < p.
  void copy_out(T *dest, int p, int q) const {
    for (int i = p; i <= q; ++i) dest[i - p] = get(i);
  }
  // Bytes of the storage plus the count word.
  int64_t bytes() const { return storage.bytes() + 4; }

  // The growth rule: capacity c below n grows to max(n, 6c/5), keeping
  // the contents.
  void grow(int64_t n, std::string_view routine) {
    int64_t c = capacity();
    if (c >= n) return;
    resize_1d(storage, 1, std::max(n, 6 * c / 5), true, routine, kVectorArrayName);
  }

 private:
  template <class V>
  static void assign(T &element, const V &value) {
    if constexpr (is_text<T>::value)
      element.assign(std::string_view(value));
    else
      element = value;
  }
};

// Texts of the string vectors.
using string150 = text<150>;

// One internal-coordinate entry of a model: five values (the residue type's
// values 1, 5, 3, 2, 4), the model indices of its four atoms (0 = absent) and
// the improper flag.
struct ic_entry {
  float value[5] = {0, 0, 0, 0, 0};
  int32_t iatm[4] = {0, 0, 0, 0};
  logical improper;
};
static_assert(sizeof(ic_entry) == 40);

using int_vector = growable_vector<int32_t>;
using real_vector = growable_vector<float>;
using logical_vector = growable_vector<logical>;
using string_vector = growable_vector<string150>;
using ic_vector = growable_vector<ic_entry>;

// An array field of vectors of one kind; resized with resize_1d like any
// record array (vectors in the overlap move with their storage).
template <class T>
using vector_array = array_field<growable_vector<T>, 1>;

// Bytes of a vector held in a vector array: the vector and its storage.
template <class T>
int64_t element_bytes(const growable_vector<T> &v) {
  return static_cast<int64_t>(sizeof(growable_vector<T>)) + v.storage.bytes();
}

// Type letter of a vector's memory-report row.
template <class T>
constexpr char vector_type_letter() {
  if constexpr (std::is_same_v<T, int32_t>)
    return 'i';
  else if constexpr (std::is_same_v<T, float>)
    return 'r';
  else if constexpr (std::is_same_v<T, logical>)
    return 'l';
  else if constexpr (is_text<T>::value)
    return 'c';
  else
    return 's';
}

// Memory-report row of one vector (name, type letter, 1..capacity, the
// element size, the bytes); returns the bytes.
int64_t size_vector_row(std::string_view name, char letter, int64_t capacity, int64_t element_size, int64_t bytes,
                        int level);

// Bytes of a vector; at level 2 or more also its memory-report row.
template <class T>
int64_t size_vector(const growable_vector<T> &v, std::string_view name, int level) {
  return size_vector_row(name, vector_type_letter<T>(), v.capacity(), static_cast<int64_t>(sizeof(T)), v.bytes(),
                         level);
}

}  // namespace kvl
