// Data that callers attach to a model under keys of their choosing, and the
// model's trace file slot.
#pragma once

#include <memory>
#include <unordered_map>

namespace kvl {

using model_data_release = void (*)(void *data);

// A hash table keyed by pointer identity whose entries are (data, release
// callback). Replacing or removing an entry, or destroying the table, runs
// the entry's callback on its data when one is set (after the table has
// changed, so that a callback may use the table). A set that cannot
// allocate throws std::bad_alloc and changes nothing.
class model_data_table {
 public:
  model_data_table() = default;
  ~model_data_table() { destroy(); }
  model_data_table(const model_data_table &) = delete;
  model_data_table &operator=(const model_data_table &) = delete;

  // An empty table (an existing one is destroyed first).
  void create();
  // Releases every entry and the table.
  void destroy();
  bool exists() const { return table_ != nullptr; }
  // Stores (data, release) under the key, releasing an entry already there.
  void set(const void *key, void *data, model_data_release release);
  // The data under the key, or null.
  void *get(const void *key) const;
  // Removes and releases the key's entry; an absent key changes nothing.
  void remove(const void *key);
  unsigned size() const { return table_ ? static_cast<unsigned>(table_->size()) : 0; }

 private:
  struct entry {
    void *data;
    model_data_release release;
  };
  using table = std::unordered_map<const void *, entry>;
  // Owned; a plain pointer keeps the model a standard-layout record with
  // every compiler (clang's std::unique_ptr is not one).
  table *table_ = nullptr;
};

// The model's trace file: an open file handle (kvl_file) or null. Closing drops a
// failure: the last error is cleared and the release goes on.
class trace_file {
 public:
  trace_file() = default;
  ~trace_file() { close(); }
  trace_file(const trace_file &) = delete;
  trace_file &operator=(const trace_file &) = delete;
  void *handle() const { return handle_; }
  // Takes over an open handle (a handle held before is closed first).
  void set(void *handle);
  // Gives up the handle without closing it.
  void *release() {
    void *h = handle_;
    handle_ = nullptr;
    return h;
  }
  void close();

 private:
  void *handle_ = nullptr;
};

}  // namespace kvl
