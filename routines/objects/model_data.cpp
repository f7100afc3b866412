#include "objects/model_data.h"

#include "runtime/file_handle.h"

#include "runtime/log.h"

namespace kvl {

namespace {

struct data_entry {
  void *data;
  model_data_release release;
};

void release_entry(gpointer p) {
  auto *entry = static_cast<data_entry *>(p);
  if (entry->release) entry->release(entry->data);
  g_free(entry);
}

}  // namespace

void model_data_table::create() {
  destroy();
  table_ = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, release_entry);
}

void model_data_table::destroy() {
  if (!table_) return;
  GHashTable *t = table_;
  table_ = nullptr;
  g_hash_table_destroy(t);
}

void model_data_table::set(const void *key, void *data, model_data_release release) {
  if (!table_) create();
  auto *entry = g_new(data_entry, 1);
  entry->data = data;
  entry->release = release;
  g_hash_table_insert(table_, const_cast<void *>(key), entry);
}

void *model_data_table::get(const void *key) const {
  if (!table_) return nullptr;
  auto *entry = static_cast<data_entry *>(g_hash_table_lookup(table_, key));
  return entry ? entry->data : nullptr;
}

void model_data_table::remove(const void *key) {
  if (table_) g_hash_table_remove(table_, key);
}

void trace_file::set(void *handle) {
  close();
  handle_ = handle;
}

void trace_file::close() {
  if (!handle_) return;
  void *h = handle_;
  handle_ = nullptr;
  int flag = 0;
  file_close(static_cast<FileHandle *>(h), flag);
  if (flag != 0) error_clear();
}

}  // namespace kvl
