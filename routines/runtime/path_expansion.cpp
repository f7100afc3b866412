#include "runtime/path_expansion.h"

#include <glib.h>

namespace kvl {

namespace {

struct MarkerSources {
  MarkerSource library_dir = nullptr;
  MarkerSource job_name = nullptr;
};

MarkerSources &marker_sources() {
  static MarkerSources s;
  return s;
}

std::string source_value(MarkerSource source) {
  const char *v = source ? source() : nullptr;
  return v ? std::string(v) : std::string();
}

// Replaces every occurrence of `marker`, scanning on after each inserted value.
void replace_all(std::string &s, std::string_view marker, const std::string &value) {
  size_t pos = 0;
  while ((pos = s.find(marker, pos)) != std::string::npos) {
    s.replace(pos, marker.size(), value);
    pos += value.size();
  }
}

// Finds the next "${name}" (or, failing that, "$(name)") reference at or
// after `from`: sets the start of the opener and the position of the closer.
bool find_reference(const std::string &s, size_t from, size_t &open, size_t &close) {
  open = s.find("${", from);
  close = s.find('}', from);
  if (open != std::string::npos && close != std::string::npos && close >= open) return true;
  open = s.find("$(", from);
  close = s.find(')', from);
  return open != std::string::npos && close != std::string::npos && close >= open;
}

}  // namespace

void set_marker_sources(MarkerSource library_dir, MarkerSource job_name) {
  marker_sources() = MarkerSources{library_dir, job_name};
}

std::string getenvf(std::string_view name) {
  std::string key(name);
  const char *v = g_getenv(key.c_str());
  return v ? std::string(v) : std::string();
}

std::string file_expand(std::string_view path) {
  std::string s(path);
  if (s.find('$') == std::string::npos) return s;

  std::string lib = source_value(marker_sources().library_dir);
  replace_all(s, "${LIB}", lib);
  replace_all(s, "$(LIB)", lib);
  std::string job = source_value(marker_sources().job_name);
  replace_all(s, "${JOB}", job);
  replace_all(s, "$(JOB)", job);

  size_t offset = 0;
  size_t open = 0;
  size_t close = 0;
  while (offset <= s.size() && find_reference(s, offset, open, close)) {
    std::string name = s.substr(open + 2, close > open + 2 ? close - open - 2 : 0);
    std::string value = name.empty() ? std::string() : getenvf(name);
    s.replace(open, close - open + 1, value);
    offset = open + value.size();
  }
  return s;
}

}  // namespace kvl
