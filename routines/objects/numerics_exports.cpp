// Random-number exports over the state of a libraries object.
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_numerics.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "runtime/random.h"

using namespace kvl;

namespace {
// Takes the rand member straight from the record, with no null test of its own, so each export
// tests libs before it calls this.
RandomState &state(kvl_libraries *libs) { return record(libs)->rand; }
}  // namespace

KVL_API void kvl_libraries_rand_seed_set(kvl_libraries *libs, int seed) {
  if (libs) random_seed_set(state(libs), seed);
}

KVL_API int kvl_libraries_rand_seed_get(kvl_libraries *libs) { return libs ? random_seed_get(state(libs)) : 0; }

KVL_API float kvl_random_number(kvl_libraries *libs) { return libs ? random_uniform(state(libs)) : 0.0f; }

// A null libs gives 0 even when 0 lies outside the requested range, as with low 5 and high 9.
KVL_API int kvl_random_integer(kvl_libraries *libs, int low, int high) {
  return libs ? random_int(state(libs), low, high) : 0;
}

KVL_API void kvl_random_perturb(kvl_libraries *libs, int n) {
  if (libs) random_perturb(state(libs), n);
}
