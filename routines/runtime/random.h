// The library's random numbers: a subtractive generator (55-word table,
// modulus 10^9) whose whole state is one RandomState record.
#pragma once

#include <array>
#include <cstdint>

namespace kvl {

// Generator state, 59 32-bit words; kept inside the libraries object.
struct RandomState {
  int32_t seed = 0;                 // negative (or initialised == 0): reseed at the next draw
  int32_t index1 = 0;               // current table index, 1..55
  int32_t index2 = 0;               // second table index, 1..55
  int32_t initialised = 0;          // 0 until the first seeding
  std::array<int32_t, 55> table{};  // table[k - 1] holds word k, 0..modulus-1
};
static_assert(sizeof(RandomState) == 59 * sizeof(int32_t));

// A uniform deviate in [0, 1) (single precision, never rounded up to 1).
float random_uniform(RandomState &state);
// low + integer part of (high - low + 1) * u, with u in [0, 1) kept in double.
int random_int(RandomState &state, int low, int high);
// A standard normal deviate (polar form; two draws per attempt).
float random_gauss(RandomState &state);
// mean + sd * random_gauss, clamped to [low, high].
float random_gauss_clamped(RandomState &state, float mean, float sd, float low, float high);

// Stores the seed word, then draws and discards 200 deviates.
void random_seed_set(RandomState &state, int seed);
// The seed word (1 once a draw has seeded the table).
int random_seed_get(const RandomState &state);
// Draws and discards 50 * n deviates (nothing for n <= 0).
void random_perturb(RandomState &state, int n);
// A new state: only the initialised flag is cleared, so the first draw seeds
// from whatever the seed word holds.
void random_state_reset(RandomState &state);

}  // namespace kvl
