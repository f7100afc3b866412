// Path markers: "${LIB}", "${JOB}" and environment variables in file names.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The path with its markers expanded: "${LIB}"/"$(LIB)" by the library
// directory, "${JOB}"/"$(JOB)" by the job name, then "${NAME}"/"$(NAME)" by
// the environment variable NAME (nothing when unset or empty).
std::string file_expand(std::string_view path);
// The same for a file about to be opened or deleted: a reference to an unset
// variable (or an empty name) is reported under `routine` (status 1).
int file_expand_checked(std::string_view path, std::string &expanded, std::string_view routine);
// The same without a report: false when a referenced variable is unset.
bool file_expand_defined(std::string_view path, std::string &expanded);

// Where the "${LIB}" and "${JOB}" markers take their values. Start-up and run
// information register their getters here; a null getter, or one returning
// null, expands to nothing.
using MarkerSource = const char *(*)();
void set_marker_sources(MarkerSource library_dir, MarkerSource job_name);

// Value of an environment variable; empty when unset.
std::string getenvf(std::string_view name);

}  // namespace kvl
