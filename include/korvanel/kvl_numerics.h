/* Random numbers: one subtractive generator per libraries object, so a run
 * is reproducible from the seed stored there. */
#ifndef KORVANEL_KVL_NUMERICS_H
#define KORVANEL_KVL_NUMERICS_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

struct kvl_libraries;

/* A NULL libraries object draws nothing: the getters return 0. */

/* Stores the seed (a negative seed reseeds at the next draw), then draws and
 * discards 200 deviates. */
KVL_API void kvl_libraries_rand_seed_set(struct kvl_libraries *libs, int seed);
/* The seed word: 1 once a draw has seeded the generator. */
KVL_API int kvl_libraries_rand_seed_get(struct kvl_libraries *libs);
/* A uniform deviate in [0, 1). */
KVL_API float kvl_random_number(struct kvl_libraries *libs);
/* An integer from low to high inclusive. */
KVL_API int kvl_random_integer(struct kvl_libraries *libs, int low, int high);
/* Draws and discards 50 x n deviates. */
KVL_API void kvl_random_perturb(struct kvl_libraries *libs, int n);

KVL_END_DECLS

#endif
