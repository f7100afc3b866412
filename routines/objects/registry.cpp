/*
 * Keeps the process-wide state behind record creation in function-local statics, each built on
 * first use, so code that runs during static initialisation can already reach it.
 */
#include "objects/registry.h"

#include <cstdio>

#include "runtime/termination.h"

namespace kvl {

object_registries &registries() {
  static object_registries r;
  return r;
}

release_hooks &object_release_hooks() {
  static release_hooks h;
  return h;
}

// Only the heads are cleared; live records keep their own links.
void reset_registries() { registries() = object_registries{}; }

namespace {
bool &initialised_flag() {
  static bool flag = false;
  return flag;
}
}  // namespace

bool is_initialised() { return initialised_flag(); }
void set_initialised(bool value) { initialised_flag() = value; }

void require_initialised() {
  if (is_initialised()) return;
  std::fputs(" FATAL ERROR: Korvanel not initialized\n", stdout);
  exitf(1);
}

}  // namespace kvl
