// Test helpers: capture the log channel and load a small message catalogue.
#pragma once

#include <korvanel/kvl_log.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvltest {

// Sends every enabled log line to `lines`, with the default switches and no
// last error; restores standard output and the switches when destroyed.
class LogCapture {
 public:
  LogCapture() {
    for (int k = 0; k < 5; ++k) saved_[k] = kvl_log_get(k);
    const int defaults[5] = {1, 0, 1, 1, 0};
    for (int k = 0; k < 5; ++k) kvl_log_set(k, defaults[k]);
    kvl_log_function_set(&LogCapture::sink, nullptr, this);
    kvl_error_clear();
  }
  ~LogCapture() {
    kvl_log_function_set(nullptr, nullptr, nullptr);
    for (int k = 0; k < 5; ++k) kvl_log_set(k, saved_[k]);
    kvl_error_clear();
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> lines;
  // All captured lines joined with line feeds.
  std::string text() const {
    std::string all;
    for (const auto &l : lines) all += l + "\n";
    return all;
  }
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

 private:
  static void sink(void *self, const char *text) { static_cast<LogCapture *>(self)->lines.emplace_back(text); }
  int saved_[5];
};

// True when numbered message `number` was written (any routine).
inline bool wrote_message(const LogCapture &cap, int number) {
  const std::string n = std::to_string(number);
  const std::string tag = std::string(4 - std::min<size_t>(4, n.size()), '_') + n;
  return cap.contains(tag + "E>") || cap.contains(tag + "W>") || cap.contains(tag + "_>");
}

// Replaces the process catalogue by the given text (entries: number, type, "text").
inline void load_catalogue(std::string_view text) {
  int status = kvl::rdmsg_text("test-catalogue", text);
  if (status != 0) throw std::runtime_error("test catalogue did not load");
}

}  // namespace kvltest
