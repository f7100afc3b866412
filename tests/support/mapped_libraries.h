// Test helper: whether a shared library is mapped into this process.
#pragma once

#include <link.h>

#include <cstring>

namespace kvltest {

// True when a mapped object's file name starts with `prefix` (such as
// "libhdf5").
inline bool library_mapped(const char *prefix) {
  return dl_iterate_phdr(
             [](dl_phdr_info *info, size_t, void *data) -> int {
               const char *want = static_cast<const char *>(data);
               const char *slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
               const char *name = slash ? slash + 1 : info->dlpi_name;
               return name && std::strncmp(name, want, std::strlen(want)) == 0 ? 1 : 0;
             },
             const_cast<char *>(prefix)) != 0;
}

}  // namespace kvltest
