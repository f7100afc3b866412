// Input settings for reading coordinate files.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/field_types.h"
#include "objects/registry.h"

namespace kvl {

// An owned NUL-terminated vector of directory names (GLib string vector).
class directory_list {
 public:
  directory_list() = default;
  ~directory_list() { g_strfreev(dirs_); }
  directory_list(const directory_list &) = delete;
  directory_list &operator=(const directory_list &) = delete;
  char **get() const { return dirs_; }
  // Takes over a vector made with GLib's allocator.
  void reset(char **dirs = nullptr) {
    g_strfreev(dirs_);
    dirs_ = dirs;
  }

 private:
  char **dirs_ = nullptr;
};

struct io_data {
  logical read_hetatm{false};
  logical read_hydrogen{false};
  logical read_water{false};
  logical convert_modified{true};
  directory_list atom_files_directory;
  io_data *newer = nullptr;
  io_data *older = nullptr;

  io_data() = default;
  io_data(const io_data &) = delete;
  io_data &operator=(const io_data &) = delete;
  ~io_data();
};

// Fixed bytes that the memory report counts per record.
inline constexpr int64_t kIoDataBytes = 20;

std::unique_ptr<io_data> new_io_data();
void free_io_data(io_data *io);
int64_t size_io_data(const registry<io_data> &reg, std::string_view name, int level);

}  // namespace kvl
