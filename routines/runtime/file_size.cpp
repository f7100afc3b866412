/*
 * Measures regular files with stat, giving -1 for anything else.
 */
#include "runtime/file_size.h"

#include <sys/stat.h>

#include <cstdio>

namespace kvl {

int64_t file_bytes_left(const FileHandle *fh) {
  if (!fh || !fh->file) return -1;
  struct stat st;
  if (fstat(fileno(fh->file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // ftell leaves out what stdio has read ahead, so buffered bytes still count as left.
  const long at = std::ftell(fh->file);
  if (at < 0 || at > st.st_size) return -1;
  return static_cast<int64_t>(st.st_size) - at;
}

int64_t file_size_bytes(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace kvl
