// Score-only local alignment (Smith-Waterman with affine gaps) on striped
// SIMD lanes. Scores run in 8-bit lanes where the steps (divided by their
// common divisor) are small, else in 16-bit lanes; a score that saturates
// them is redone in wider lanes, so the result is always the exact integer
// score.
// One object serves one query (a residue sequence with a square matrix, or
// a position-specific matrix); once built it is only read, so several
// threads may score with it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// Why the SIMD library of the striped kernels could not be loaded (it is
// loaded by the first call); empty when it was. Without it no kernel is
// made and callers take the plain recursion.
std::string_view simd_library_failure();
// The warning that names the failure.
std::string simd_library_warning(std::string_view why);
// Whether the SIMD library is loaded; the first call that finds it is not
// writes the warning to the log (once per process). Calling thread only.
bool simd_library_usable(std::string_view routine);

// Divides the gains and gap costs of a score-only kernel by their greatest
// common divisor (narrower lanes then hold more) and returns it: the unit
// the kernel's scores are multiplied by. 1 when there is none above 1.
int32_t divide_by_common_divisor(std::vector<int32_t> &gains, int32_t &go, int32_t &ge);

class local_score_kernel {
 public:
  // Residue types 0..ntypes-1 (ntypes at most kMaxTypes). A gap of L
  // positions adds go + L ge, with go < 0 and ge <= 0; other settings give
  // no kernel (null).
  static constexpr int kMaxTypes = 26;

  // gains(q, d) = gains[q * ntypes + d] for query type q and database type d.
  static std::unique_ptr<local_score_kernel> square(std::span<const int32_t> gains, int ntypes,
                                                    std::span<const uint8_t> query, int32_t go, int32_t ge);
  // gains(p, d) = gains[p * ntypes + d] for query position p (0-based).
  static std::unique_ptr<local_score_kernel> positions(std::span<const int32_t> gains, int npos, int ntypes, int32_t go,
                                                       int32_t ge);
  // A kernel of another query with this one's matrix and gaps (made from
  // `square`; null for a position-specific kernel or a type out of range).
  std::unique_ptr<local_score_kernel> with_query(std::span<const uint8_t> query) const;
  ~local_score_kernel();
  local_score_kernel(const local_score_kernel &) = delete;
  local_score_kernel &operator=(const local_score_kernel &) = delete;

  // The letters the kernel reads for types 0..ntypes-1.
  static char letter(int type) { return static_cast<char>('A' + type); }
  // Best local score of the query against the database sequence, given as
  // letters of its types; 0 for an empty sequence.
  int64_t score(std::string_view letters) const;

 private:
  local_score_kernel() = default;
  struct impl;
  std::unique_ptr<impl> p_;
};

// The plain recursion, the reference for the kernel: best local score of
// query types against database types with gains(q, d) per pair of types.
int64_t local_score_reference(std::span<const int32_t> gains, int ntypes, std::span<const uint8_t> query,
                              std::span<const uint8_t> target, int32_t go, int32_t ge);

}  // namespace kvl
