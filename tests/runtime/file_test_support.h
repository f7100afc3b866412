// Helpers for file-layer tests: an in-memory stream for stream handles, and
// the scratch helpers of support/scratch.h.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace kvltest {

// An in-memory stream behind the stream-handle callbacks. Lines are handed
// out split at LF only, line end included (as a script's file object does).
struct MemStream {
  std::string data;
  size_t pos = 0;
  std::string written;
  int write_calls = 0;
  bool fail_writes = false;
  int closed = 0;

  static size_t read_buffer(void *self, void *buffer, size_t n, int *error) {
    auto *s = static_cast<MemStream *>(self);
    *error = 0;
    size_t take = std::min(n, s->data.size() - s->pos);
    std::copy_n(s->data.data() + s->pos, take, static_cast<char *>(buffer));
    s->pos += take;
    return take;
  }
  static void read_line(void *self, GString *line, int *error) {
    auto *s = static_cast<MemStream *>(self);
    *error = 0;
    size_t end = s->data.find('\n', s->pos);
    end = end == std::string::npos ? s->data.size() : end + 1;
    g_string_assign(line, "");
    g_string_append_len(line, s->data.data() + s->pos, static_cast<gssize>(end - s->pos));
    s->pos = end;
  }
  static void write(void *self, const void *bytes, size_t n, int *error) {
    auto *s = static_cast<MemStream *>(self);
    ++s->write_calls;
    *error = s->fail_writes ? 1 : 0;
    if (!s->fail_writes) s->written.append(static_cast<const char *>(bytes), n);
  }
  static void close(void *self) { ++static_cast<MemStream *>(self)->closed; }
};

}  // namespace kvltest
