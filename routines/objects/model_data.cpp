/*
 * Keeps caller data attached to a model by key, and closes the model's trace file. Both classes
 * update their own pointer or table before they call out, so a release callback finds the entry
 * already gone or replaced, and a second close or destroy finds nothing to do.
 */
#include "objects/model_data.h"

#include <memory>
#include <utility>

#include "runtime/file_handle.h"

#include "runtime/log.h"

namespace kvl {

void model_data_table::create() {
  // Allocated before the old table goes, so a failed allocation leaves the old entries attached.
  auto made = std::make_unique<table>();
  destroy();
  table_ = made.release();
}

void model_data_table::destroy() {
  if (!table_) return;
  const std::unique_ptr<table> t(std::exchange(table_, nullptr));
  for (auto &[key, e] : *t)
    if (e.release) e.release(e.data);
}

void model_data_table::set(const void *key, void *data, model_data_release release) {
  if (!table_) create();
  const auto [at, added] = table_->try_emplace(key, entry{data, release});
  if (added) return;
  const entry old = at->second;
  at->second = entry{data, release};
  if (old.release) old.release(old.data);
}

void *model_data_table::get(const void *key) const {
  if (!table_) return nullptr;
  const auto at = table_->find(key);
  return at == table_->end() ? nullptr : at->second.data;
}

void model_data_table::remove(const void *key) {
  if (!table_) return;
  const auto at = table_->find(key);
  if (at == table_->end()) return;
  // Copied out because erase() invalidates the iterator, and the callback runs after it.
  const entry old = at->second;
  table_->erase(at);
  if (old.release) old.release(old.data);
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
