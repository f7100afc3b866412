// Score-only global alignment with affine gaps, free end gaps up to an
// overhang and a diagonal band, on striped SIMD lanes: the recursion of
// align_lingp (global, no suboptimal passes, no chain breaks) in exact
// integers. Cells outside the band score as excluded; leading and trailing
// gaps of up to `overhang` positions cost nothing, longer leading gaps pay
// opening + (L - overhang) extension.
// One object serves one query; once built it is only read, so several
// threads may score with it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kvl {

class global_score_kernel {
 public:
  static constexpr int kMaxTypes = 26;

  // gains(q, d) = gains[q * ntypes + d] for query type q and database type
  // d. A gap of L positions adds go + L ge, with go < 0 and ge <= 0; other
  // settings give no kernel (null).
  static std::unique_ptr<global_score_kernel> square(std::span<const int32_t> gains, int ntypes,
                                                     std::span<const uint8_t> query, int32_t go, int32_t ge,
                                                     int overhang, int off_diagonal);
  // A kernel of another query with this one's matrix and settings (null for
  // a type out of range).
  std::unique_ptr<global_score_kernel> with_query(std::span<const uint8_t> query) const;
  ~global_score_kernel();
  global_score_kernel(const global_score_kernel &) = delete;
  global_score_kernel &operator=(const global_score_kernel &) = delete;

  static char letter(int type) { return static_cast<char>('A' + type); }
  std::span<const uint8_t> query() const;

  // Best global score of the query against the database sequence, given as
  // letters of its types. None where the lanes do not give it: no path
  // within the band, an empty sequence, a processor without AVX2, or sums
  // that could reach 2^22 (beyond which the single-precision aligner may
  // round); the caller then asks the full aligner.
  std::optional<int64_t> score(std::string_view letters) const;

 private:
  global_score_kernel() = default;
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace kvl
