// The striped kernels are parasail's (Farrar's method, with its own choice
// of SSE4.1 or AVX2 at run time). parasail charges `open` for the first gap
// position and `extend` for each further one. Its lazy pass along the query
// needs opening to cost more than extending, so a gap opening of 0 is
// refused (the caller then takes the plain recursion). Gains and gaps are
// divided by their greatest common divisor (every score is a multiple of
// it), so that small steps can run in 8-bit lanes first.
#include "align_methods/local_score.h"

#include <dlfcn.h>
#include <parasail.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/log.h"

namespace kvl {

int32_t divide_by_common_divisor(std::vector<int32_t> &gains, int32_t &go, int32_t &ge) {
  int32_t g = std::gcd(go, ge);
  for (const int32_t x : gains) g = std::gcd(g, x);
  if (g <= 1) return 1;
  go /= g;
  ge /= g;
  for (int32_t &x : gains) x /= g;
  return g;
}

namespace {

// parasail is loaded by the first kernel made, so that a process that scores
// nothing does not load it. If it cannot be loaded every entry fails (null
// matrices and profiles), no kernel is made and callers take the recursion.
// clang-format off
#define KVL_PARASAIL_FUNCTIONS(X) \
  X(parasail_matrix_create) X(parasail_matrix_free) X(parasail_matrix_set_value) X(parasail_matrix_pssm_create) \
  X(parasail_profile_create_8) X(parasail_profile_create_16) X(parasail_profile_create_32) X(parasail_profile_free) \
  X(parasail_result_free) X(parasail_result_is_saturated) X(parasail_sw_striped_profile_8) \
  X(parasail_sw_striped_profile_16) X(parasail_sw_striped_profile_32)
// clang-format on

struct parasail_api {
#define KVL_PARASAIL_MEMBER(name) decltype(&::name) name;
  KVL_PARASAIL_FUNCTIONS(KVL_PARASAIL_MEMBER)
#undef KVL_PARASAIL_MEMBER
  std::string failure;  // why it could not be loaded; empty when it was
};

template <class F>
struct unloaded;
template <class R, class... A>
struct unloaded<R (*)(A...)> {
  static R call(A...) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
};

parasail_api load_parasail() {
  parasail_api a;
#define KVL_PARASAIL_UNLOADED(name) a.name = &unloaded<decltype(&::name)>::call;
  KVL_PARASAIL_FUNCTIONS(KVL_PARASAIL_UNLOADED)
#undef KVL_PARASAIL_UNLOADED
  void *handle = dlopen(KVL_PARASAIL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    a.failure = why != nullptr ? why : KVL_PARASAIL_LIBRARY " could not be opened";
    return a;
  }
  parasail_api found;
  std::string missing;
#define KVL_PARASAIL_FIND(name)                                           \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (found.name == nullptr && missing.empty()) missing = #name;
  KVL_PARASAIL_FUNCTIONS(KVL_PARASAIL_FIND)
#undef KVL_PARASAIL_FIND
  if (missing.empty()) return found;
  a.failure = KVL_PARASAIL_LIBRARY " lacks " + missing;
  return a;
}

const parasail_api &parasail() {
  static const parasail_api table = load_parasail();
  return table;
}

#define parasail_matrix_create (parasail().parasail_matrix_create)
#define parasail_matrix_free (parasail().parasail_matrix_free)
#define parasail_matrix_set_value (parasail().parasail_matrix_set_value)
#define parasail_matrix_pssm_create (parasail().parasail_matrix_pssm_create)
#define parasail_profile_create_8 (parasail().parasail_profile_create_8)
#define parasail_profile_create_16 (parasail().parasail_profile_create_16)
#define parasail_profile_create_32 (parasail().parasail_profile_create_32)
#define parasail_profile_free (parasail().parasail_profile_free)
#define parasail_result_free (parasail().parasail_result_free)
#define parasail_result_is_saturated (parasail().parasail_result_is_saturated)
#define parasail_sw_striped_profile_8 (parasail().parasail_sw_striped_profile_8)
#define parasail_sw_striped_profile_16 (parasail().parasail_sw_striped_profile_16)
#define parasail_sw_striped_profile_32 (parasail().parasail_sw_striped_profile_32)

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Rows 0..nrows-1 of gains (row(p) gives the scores of position p per
// database type) against the target types, in 64-bit arithmetic.
template <class Row>
int64_t best_local(int nrows, Row row, std::span<const uint8_t> target, int32_t go, int32_t ge) {
  const size_t n = target.size();
  std::vector<int64_t> h(n + 1, 0), f(n + 1, 0);
  int64_t best = 0;
  for (int p = 0; p < nrows; ++p) {
    const int32_t *r = row(p);
    int64_t e = 0, left = 0, diag = 0;
    for (size_t k = 1; k <= n; ++k) {
      const int64_t up = h[k];
      f[k] = std::max(up + go + ge, f[k] + ge);
      e = std::max(left + go + ge, e + ge);
      const int64_t v = std::max({f[k], e, int64_t{0}, diag + r[target[k - 1]]});
      diag = up;
      h[k] = left = v;
      best = std::max(best, v);
    }
  }
  return best;
}

struct matrix_free {
  void operator()(parasail_matrix_t *m) const { parasail_matrix_free(m); }
};
using shared_matrix = std::shared_ptr<parasail_matrix_t>;

// The largest single step of the 8-bit lanes: scores then saturate well
// before a step could carry them past the lanes' range unseen.
constexpr int64_t kByteStep = 24;
constexpr int64_t kShortStep = 8192;

struct result_ptr {
  parasail_result_t *r = nullptr;
  ~result_ptr() {
    if (r != nullptr) parasail_result_free(r);
  }
};

}  // namespace

std::string_view simd_library_failure() { return parasail().failure; }

std::string simd_library_warning(std::string_view why) {
  return "The SIMD library " KVL_PARASAIL_LIBRARY " could not be loaded (" + std::string(why) +
         "): local scores come from the plain aligner, many times slower";
}

bool simd_library_usable(std::string_view routine) {
  const std::string_view why = simd_library_failure();
  if (why.empty()) return true;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) report_warning(routine, simd_library_warning(why));
  return false;
}

struct local_score_kernel::impl {
  std::vector<int32_t> gains;  // rows of ntypes, divided by unit
  std::vector<uint8_t> query;  // empty for a position-specific matrix
  int ntypes = 0, nrows = 0;
  int32_t go = 0, ge = 0;  // divided by unit
  int32_t unit = 1;        // common divisor of the gains and gaps
  int lanes = 8;           // narrowest lanes the single steps fit: 8, 16 or 32 bits
  std::string profile_text;
  shared_matrix matrix;
  parasail_profile_t *p8 = nullptr;
  // The wider profiles are made when a score first saturates the narrower
  // lanes (or at once when the steps are too large for them).
  mutable parasail_profile_t *p16 = nullptr, *p32 = nullptr;
  mutable std::once_flag p16_made, p32_made;
  ~impl() {
    for (parasail_profile_t *p : {p8, p16, p32})
      if (p != nullptr) parasail_profile_free(p);
  }
  // Divides gains and gaps by their greatest common divisor.
  void reduce() { unit = divide_by_common_divisor(gains, go, ge); }
  int64_t reference(std::string_view letters) const {
    std::vector<uint8_t> target(letters.size());
    for (size_t k = 0; k < letters.size(); ++k) target[k] = static_cast<uint8_t>(letters[k] - 'A');
    if (!query.empty())
      return best_local(
          nrows, [&](int p) { return gains.data() + static_cast<size_t>(query[p]) * ntypes; }, target, go, ge);
    return best_local(
        nrows, [&](int p) { return gains.data() + static_cast<size_t>(p) * ntypes; }, target, go, ge);
  }
  bool make_profiles() {
    if (!matrix) return false;
    pick_instruction_sets();
    int64_t step = std::max<int64_t>(-int64_t{go} - ge, -int64_t{ge});
    for (const int32_t g : gains) step = std::max<int64_t>(step, g < 0 ? -int64_t{g} : g);
    lanes = step <= kByteStep ? 8 : step <= kShortStep ? 16 : 32;
    if (lanes == 8) return (p8 = parasail_profile_create_8(profile_text.data(), nrows, matrix.get())) != nullptr;
    return (lanes == 16 ? short_profile() : wide_profile()) != nullptr;
  }
  const parasail_profile_t *short_profile() const {
    std::call_once(p16_made, [this] { p16 = parasail_profile_create_16(profile_text.data(), nrows, matrix.get()); });
    return p16;
  }
  const parasail_profile_t *wide_profile() const {
    std::call_once(p32_made, [this] { p32 = parasail_profile_create_32(profile_text.data(), nrows, matrix.get()); });
    return p32;
  }
  // The first call of each parasail entry picks its instruction set; made
  // once, before any kernel is shared, so that later calls only read.
  static void pick_instruction_sets() {
    static const bool picked = [] {
      parasail_matrix_t *m = parasail_matrix_create("A", 1, -1);
      if (parasail_profile_t *p = parasail_profile_create_8("A", 1, m)) {
        if (parasail_result_t *r = parasail_sw_striped_profile_8(p, "A", 1, 1, 1)) parasail_result_free(r);
        parasail_profile_free(p);
      }
      if (parasail_profile_t *p = parasail_profile_create_16("A", 1, m)) {
        if (parasail_result_t *r = parasail_sw_striped_profile_16(p, "A", 1, 1, 1)) parasail_result_free(r);
        parasail_profile_free(p);
      }
      if (parasail_profile_t *p = parasail_profile_create_32("A", 1, m)) {
        if (parasail_result_t *r = parasail_sw_striped_profile_32(p, "A", 1, 1, 1)) parasail_result_free(r);
        parasail_profile_free(p);
      }
      parasail_matrix_free(m);
      return true;
    }();
    (void)picked;
  }
};

local_score_kernel::~local_score_kernel() = default;

std::unique_ptr<local_score_kernel> local_score_kernel::square(std::span<const int32_t> gains, int ntypes,
                                                               std::span<const uint8_t> query, int32_t go, int32_t ge) {
  if (ntypes < 1 || ntypes > kMaxTypes || gains.size() < static_cast<size_t>(ntypes) * ntypes || go >= 0 || ge > 0)
    return nullptr;
  std::unique_ptr<local_score_kernel> k(new local_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  m.gains.assign(gains.begin(), gains.begin() + static_cast<ptrdiff_t>(ntypes) * ntypes);
  m.ntypes = ntypes;
  m.go = go;
  m.ge = ge;
  m.reduce();
  const std::string alphabet(kAlphabet, static_cast<size_t>(ntypes));
  m.matrix = shared_matrix(parasail_matrix_create(alphabet.c_str(), 0, 0), matrix_free{});
  if (!m.matrix) return nullptr;
  // parasail's rows are the database letters, its columns the query's.
  for (int q = 0; q < ntypes; ++q)
    for (int d = 0; d < ntypes; ++d)
      parasail_matrix_set_value(m.matrix.get(), d, q, m.gains[static_cast<size_t>(q) * ntypes + d]);
  return k->with_query(query);
}

std::unique_ptr<local_score_kernel> local_score_kernel::with_query(std::span<const uint8_t> query) const {
  const impl &from = *p_;
  if (from.query.empty() && from.nrows > 0) return nullptr;  // position-specific
  std::unique_ptr<local_score_kernel> k(new local_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  m.gains = from.gains;
  m.ntypes = from.ntypes;
  m.go = from.go;
  m.ge = from.ge;
  m.unit = from.unit;
  m.matrix = from.matrix;
  m.query.assign(query.begin(), query.end());
  m.nrows = static_cast<int>(query.size());
  m.profile_text.resize(query.size());
  for (size_t p = 0; p < query.size(); ++p) {
    if (query[p] >= m.ntypes) return nullptr;
    m.profile_text[p] = letter(query[p]);
  }
  if (!query.empty() && !m.make_profiles()) return nullptr;
  return k;
}

std::unique_ptr<local_score_kernel> local_score_kernel::positions(std::span<const int32_t> gains, int npos, int ntypes,
                                                                  int32_t go, int32_t ge) {
  if (ntypes < 1 || ntypes > kMaxTypes || npos < 0 ||
      gains.size() < static_cast<size_t>(ntypes) * static_cast<size_t>(npos) || go >= 0 || ge > 0)
    return nullptr;
  std::unique_ptr<local_score_kernel> k(new local_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  m.gains.assign(gains.begin(), gains.begin() + static_cast<ptrdiff_t>(ntypes) * npos);
  m.ntypes = ntypes;
  m.nrows = npos;
  m.go = go;
  m.ge = ge;
  m.reduce();
  if (npos > 0) {
    const std::string alphabet(kAlphabet, static_cast<size_t>(ntypes));
    m.matrix = shared_matrix(parasail_matrix_pssm_create(alphabet.c_str(), m.gains.data(), npos), matrix_free{});
    if (!m.matrix) return nullptr;
  }
  m.profile_text.assign(static_cast<size_t>(npos), 'A');
  if (npos > 0 && !m.make_profiles()) return nullptr;
  return k;
}

int64_t local_score_kernel::score(std::string_view letters) const {
  const impl &m = *p_;
  if (letters.empty() || m.nrows == 0) return 0;
  const int n = static_cast<int>(letters.size());
  const int open = -(m.go + m.ge), extend = -m.ge;
  if (m.lanes <= 8) {
    result_ptr r;
    r.r = parasail_sw_striped_profile_8(m.p8, letters.data(), n, open, extend);
    if (r.r != nullptr && !parasail_result_is_saturated(r.r)) return int64_t{m.unit} * r.r->score;
  }
  if (m.lanes <= 16) {
    result_ptr r;
    const parasail_profile_t *p16 = m.short_profile();
    if (p16 != nullptr) r.r = parasail_sw_striped_profile_16(p16, letters.data(), n, open, extend);
    if (r.r != nullptr && !parasail_result_is_saturated(r.r)) return int64_t{m.unit} * r.r->score;
  }
  {
    result_ptr r;
    const parasail_profile_t *p32 = m.wide_profile();
    if (p32 != nullptr) r.r = parasail_sw_striped_profile_32(p32, letters.data(), n, open, extend);
    if (r.r != nullptr && !parasail_result_is_saturated(r.r)) return int64_t{m.unit} * r.r->score;
  }
  return int64_t{m.unit} * m.reference(letters);
}

int64_t local_score_reference(std::span<const int32_t> gains, int ntypes, std::span<const uint8_t> query,
                              std::span<const uint8_t> target, int32_t go, int32_t ge) {
  return best_local(
      static_cast<int>(query.size()),
      [&](int p) { return gains.data() + static_cast<size_t>(query[static_cast<size_t>(p)]) * ntypes; }, target, go,
      ge);
}

}  // namespace kvl
