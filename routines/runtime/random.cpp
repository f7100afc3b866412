/*
 * Makes pseudo-random numbers by subtracting pairs of words in a circular table and scaling the
 * difference by 1e-9. Each deviate comes through draw, which seeds the table on demand, so no
 * set-up call is needed. The caller's record is the whole state: equal records give equal
 * sequences, and threads sharing one must lock it themselves.
 */
#include "runtime/random.h"

#include <cmath>
#include <cstdlib>

namespace kvl {

namespace {

constexpr int64_t kModulus = 1000000000;
constexpr int64_t kSeedConstant = 161803398;
constexpr int kStride = 21;
constexpr int kWarmups = 4;
constexpr int kOffset = 31;
constexpr double kScale = 1e-9;
// Largest single-precision value below 1.
constexpr float kBelowOne = 0x1.fffffep-1f;

// Words are numbered from 1; k must be in 1..55.
int32_t &word(RandomState &s, int k) { return s.table[static_cast<size_t>(k - 1)]; }

void seed_table(RandomState &s) {
  s.initialised = 1;
  // The seed's sign is dropped, so 5 and -5 fill the same table. A seed of 2000000000 leaves
  // -838196602 here, which the next step brings to 161803398.
  int64_t mj = (kSeedConstant - std::llabs(static_cast<int64_t>(s.seed))) % kModulus;
  // Large seeds would leave a negative word that later steps cannot bring
  // back into range; keep every word in 0..modulus-1.
  if (mj < 0) mj += kModulus;
  word(s, 55) = static_cast<int32_t>(mj);
  int64_t mk = 1;
  for (int i = 1; i <= 54; ++i) {
    // 21 and 55 share no factor, so i = 1..54 reaches each of words 1..54 once, in the order 21,
    // 42, 8 and so on.
    word(s, (kStride * i) % 55) = static_cast<int32_t>(mk);
    if (i == 54) break;
    int64_t next = mj - mk;
    if (next < 0) next += kModulus;
    mj = mk;
    mk = next;
  }
  for (int pass = 0; pass < kWarmups; ++pass) {
    for (int i = 1; i <= 55; ++i) {
      // The partner is 31 words ahead, wrapping round: word 32 for i = 1, word 1 for i = 25.
      int64_t v = static_cast<int64_t>(word(s, i)) - word(s, 1 + (i + 30) % 55);
      if (v < 0) v += kModulus;
      word(s, i) = static_cast<int32_t>(v);
    }
  }
  s.index1 = 0;
  s.index2 = kOffset;
  // A negative seed left in place would reseed the table at every draw.
  s.seed = 1;
}

// One step of the generator: the new table word, 0..modulus-1.
int64_t draw(RandomState &s) {
  if (s.seed < 0 || s.initialised == 0) seed_table(s);
  if (++s.index1 == 56) s.index1 = 1;
  if (++s.index2 == 56) s.index2 = 1;
  int64_t mj = static_cast<int64_t>(word(s, s.index1)) - word(s, s.index2);
  if (mj < 0) mj += kModulus;
  word(s, s.index1) = static_cast<int32_t>(mj);
  return mj;
}

}  // namespace

float random_uniform(RandomState &state) {
  float u = static_cast<float>(static_cast<double>(draw(state)) * kScale);
  // A draw of 999999999 rounds to 1.0f in single precision, hence the cap.
  return u < kBelowOne ? u : kBelowOne;
}

int random_int(RandomState &state, int low, int high) {
  double u = static_cast<double>(draw(state)) * kScale;
  // Worked out in double, so a wide range cannot overflow int. For 1..6 and u = 0.5 the span is 6
  // and the result 1 + 3 = 4.
  double span = static_cast<double>(high) - static_cast<double>(low) + 1.0;
  return static_cast<int>(static_cast<int64_t>(low) + static_cast<int64_t>(std::trunc(span * u)));
}

float random_gauss(RandomState &state) {
  float s1, r;
  do {
    float u1 = random_uniform(state);
    float u2 = random_uniform(state);
    s1 = 2.0f * u1 - 1.0f;
    float s2 = 2.0f * u2 - 1.0f;
    r = s2 * s2 + s1 * s1;
  } while (r >= 1.0f || r == 0.0f);  // r == 0 would give 0 * infinity
  // The pair's second deviate is dropped rather than kept for the next call, so the record remains
  // the full state.
  return s1 * std::sqrt(-2.0f * std::log(r) / r);
}

float random_gauss_clamped(RandomState &state, float mean, float sd, float low, float high) {
  float x = mean + sd * random_gauss(state);
  if (x < low) return low;
  if (x > high) return high;
  return x;
}

void random_seed_set(RandomState &state, int seed) {
  state.seed = seed;
  for (int i = 0; i < 200; ++i) draw(state);
}

int random_seed_get(const RandomState &state) { return state.seed; }

void random_perturb(RandomState &state, int n) {
  // The count is 64-bit because 50 * n passes the int range once n exceeds 42949672.
  for (int64_t i = 0; i < 50 * static_cast<int64_t>(n); ++i) draw(state);
}

void random_state_reset(RandomState &state) { state.initialised = 0; }

}  // namespace kvl
