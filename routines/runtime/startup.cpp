/*
 * Keeps one process-wide flag, false until set_initialised is given true.
 */
#include "runtime/startup.h"

namespace kvl {

namespace {
bool g_initialised = false;
}

bool is_initialised() { return g_initialised; }
void set_initialised(bool value) { g_initialised = value; }

}  // namespace kvl
