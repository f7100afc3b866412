// Score and identities along the best path, on striped SIMD lanes: the
// recursion of align_lingp (local without overhang, or global with
// overhangs and the diagonal band; no suboptimal passes, no chain breaks)
// in exact integers, carrying with each cell and gap state the identities
// of the path its traceback would take from there. Ties go as there: a gap
// before the diagonal, vertical before horizontal, a gap extended before
// one opened; the end cell is the last best cell in row order (local) or,
// in global alignment, (l1, l2) before the last column upwards before the
// last row leftwards. The count is then the traceback's.
// One object serves one query; once built it is only read, so several
// threads may score with it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kvl {

class identity_score_kernel {
 public:
  static constexpr int kMaxTypes = 26;
  static constexpr int kMaxClasses = 64;

  struct result {
    int64_t score = 0;   // the best gain (local: 0 when nothing aligns)
    int identities = 0;  // aligned pairs of one class along the path
  };

  // gains(q, d) = gains[q * ntypes + d] for query type q and database type
  // d; a gap of L positions adds go + L ge, with go < 0 and ge <= 0. A pair
  // is identical where the classes of its positions are equal (classes
  // 0..nclasses-1, at most kMaxClasses). Local alignment takes neither
  // overhang nor band. Other settings give no kernel (null).
  static std::unique_ptr<identity_score_kernel> make(std::span<const int32_t> gains, int ntypes,
                                                     std::span<const uint8_t> query,
                                                     std::span<const uint8_t> query_classes, int nclasses, int32_t go,
                                                     int32_t ge, bool local, int overhang, int off_diagonal);
  ~identity_score_kernel();
  identity_score_kernel(const identity_score_kernel &) = delete;
  identity_score_kernel &operator=(const identity_score_kernel &) = delete;

  static char letter(int type) { return static_cast<char>('A' + type); }

  // Score and identities against the database sequence, given as letters
  // of its types and its classes. None where the lanes do not give them: no
  // path within the band, an empty sequence, a type or class out of range,
  // a processor without AVX2, or sums that could reach 2^22 (beyond which
  // the single-precision aligner may round); the caller then asks the full
  // aligner.
  std::optional<result> score(std::string_view letters, std::span<const uint8_t> classes) const;

 private:
  identity_score_kernel() = default;
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace kvl
