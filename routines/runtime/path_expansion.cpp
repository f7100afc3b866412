/*
 * Expands references in file names in two passes: the library and job markers are filled first
 * from two registered getters, then other references from the environment. The three public forms
 * share one expansion and differ in what they do about an undefined name: ignore it, report it or
 * return false. The getters sit in one process-wide record without a lock, so set them before
 * other threads expand paths.
 */
#include "runtime/path_expansion.h"

#include <glib.h>

#include <optional>

#include "runtime/log.h"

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

namespace {

// Expansion; the first reference to an unset variable (or an empty name)
// goes to `undefined` when given.
std::string expand(std::string_view path, std::optional<std::string> *undefined) {
  std::string s(path);
  if (s.find('$') == std::string::npos) return s;

  // These values go in before the environment pass, so a reference inside a getter's value, such
  // as a library directory of "${HOME}/lib", is itself expanded below.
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
    // In "a/${B}c" the opener is at 2 and the closer at 5, so the name is the one character at 4,
    // and four characters are replaced.
    std::string name = s.substr(open + 2, close > open + 2 ? close - open - 2 : 0);
    std::string value = name.empty() ? std::string() : getenvf(name);
    // getenvf gives an empty string for unset and empty variables alike, so the environment is
    // asked again: a variable set to nothing counts as defined.
    if (undefined && !*undefined && (name.empty() || !g_getenv(name.c_str()))) *undefined = name;
    s.replace(open, close - open + 1, value);
    // Inserted text is skipped, so a variable whose value mentions itself cannot loop for ever.
    offset = open + value.size();
  }
  return s;
}

}  // namespace

std::string file_expand(std::string_view path) { return expand(path, nullptr); }

int file_expand_checked(std::string_view path, std::string &expanded, std::string_view routine) {
  std::optional<std::string> undefined;
  // The expansion is stored even when the call then fails, with nothing in place of the undefined
  // name.
  expanded = expand(path, &undefined);
  if (!undefined) return 0;
  const std::string given(path);
  report_errorf(routine, ValueError, "Undefined environment variable '%s' in file name %s", undefined->c_str(),
                given.c_str());
  return 1;
}

bool file_expand_defined(std::string_view path, std::string &expanded) {
  std::optional<std::string> undefined;
  expanded = expand(path, &undefined);
  return !undefined;
}

}  // namespace kvl
