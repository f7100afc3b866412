// Path markers: "${LIB}", "${JOB}" and environment variables in file names.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The path with its markers expanded: "${LIB}"/"$(LIB)" by the library
// directory, "${JOB}"/"$(JOB)" by the job name, then "${NAME}"/"$(NAME)" by
// the environment variable NAME (nothing when unset or empty).
std::string file_expand(std::string_view path);

// Where the "${LIB}" and "${JOB}" markers take their values. Start-up and run
// information register their getters here; a null getter, or one returning
// null, expands to nothing.
using MarkerSource = const char *(*)();
void set_marker_sources(MarkerSource library_dir, MarkerSource job_name);

// Value of an environment variable; empty when unset.
std::string getenvf(std::string_view name);

}  // namespace kvl
