// Library start and end: the one-time initialisation, the completion of the
// installation paths at kvl_start, and the launcher's entry.
#pragma once

#include <string>

// is_initialised and set_initialised live with the object registries.
#include "objects/registry.h"

namespace kvl {

// True once the one-time initialisation has begun.
bool init_done();

// The one-time initialisation: log handler, run clock, libs.lib, catalogue.
// Runs its steps once per process, even when one of them failed.
void common_init(int &status);
// The completion done by every kvl_start.
void read_libraries(int &status);
// Loads the default data tables at kvl_start: the model-parameter, MDT-list,
// atom-equivalence and feature-name libraries.
void load_default_tables(int &status);
// Memory report, closing times and total CPU time; exit status 0.
[[noreturn]] void finish();
// Writes the usage line; exit status 1.
[[noreturn]] void usage_stop();

// The platform directory: DYNLIB, "/", the executable type.
std::string platform_dir();

// Library-side operations of the start and end exports.
int kvl_init_cmdline_f(const int &argc, char **libdir, char **platdir, int &status);
int kvl_start_f(int &status);
[[noreturn]] void kvl_end_f();
std::string kvl_incdir_f();
std::string kvl_dynlibdir_f();

// Set by the launcher; not read by the library.
void embedded_set(int flag);
int embedded();

// Returns the start-up flags to their load-time state (for tests).
void startup_reset();

}  // namespace kvl
