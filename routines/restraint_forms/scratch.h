// Scratch storage of the evaluation routines. Small counts live on the
// stack; larger ones take a held heap block that only grows, so evaluation
// allocates only when a restraint is larger than any seen before. Blocks are
// stacked by depth, so a callback that evaluates restraints itself gets its
// own block.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "objects/array_field.h"

namespace kvl {

class held_floats {
 public:
  // `routine` names the caller in the report of a failed allocation, which
  // ends the process.
  explicit held_floats(size_t n, std::string_view routine = "held_floats") {
    if (depth() >= levels().size()) levels().emplace_back();
    std::vector<float> &v = levels()[depth()++];
    if (v.size() < n) {
      try {
        v.resize(n);
      } catch (const std::exception &) {
        array_detail::failure_stop(RESIZE_ALLOCATION, routine, "work");
      }
    }
    data_ = v.data();
  }
  ~held_floats() { --depth(); }
  held_floats(const held_floats &) = delete;
  held_floats &operator=(const held_floats &) = delete;
  float *data() { return data_; }

 private:
  static std::deque<std::vector<float>> &levels() {
    static std::deque<std::vector<float>> blocks;
    return blocks;
  }
  static size_t &depth() {
    static size_t d = 0;
    return d;
  }
  float *data_;
};

// n floats, uninitialised: on the stack up to N, else a held block.
template <size_t N>
class work_floats {
 public:
  explicit work_floats(size_t n) {
    if (n <= N) {
      data_ = local_.data();
    } else {
      held_.emplace(n);
      data_ = held_->data();
    }
  }
  work_floats(const work_floats &) = delete;
  work_floats &operator=(const work_floats &) = delete;
  float *data() { return data_; }
  float &operator[](size_t i) { return data_[i]; }

 private:
  std::array<float, N> local_;
  std::optional<held_floats> held_;
  float *data_;
};

// n values of a small count, uninitialised: on the stack up to N, else on
// the heap (for counts that real restraints do not reach).
template <class T, size_t N>
class small_array {
 public:
  explicit small_array(size_t n) : data_(n <= N ? local_.data() : (heap_.resize(n), heap_.data())) {}
  small_array(const small_array &) = delete;
  small_array &operator=(const small_array &) = delete;
  T *data() { return data_; }
  T &operator[](size_t i) { return data_[i]; }

 private:
  std::array<T, N> local_;
  std::vector<T> heap_;
  T *data_;
};

}  // namespace kvl
