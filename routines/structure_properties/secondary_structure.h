// Secondary structure from CA atoms (windows of CA-CA distances compared
// with the ideal elements of the secondary-structure library), the
// straightness of the chain at each residue, and the ".ssm" table file.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/sequence.h"

namespace kvl {

// Codes: library codes (1 strand, 2 helix), -2 kink, -1 terminus, 0 none.
inline constexpr int kSsKink = -2;
inline constexpr int kSsTerminus = -1;
// Straightness where it is not computed (degrees).
inline constexpr float kStraightnessUnset = 40.0f;

// Per library entry and window start residue: P1 (distance RMS of the
// window), P2 (largest distance deviation), P3 (strand entries: distance to
// the nearest CA of another strand residue).
struct ss_p_records {
  int nentries = 0;
  int nres = 0;
  std::vector<std::array<float, 3>> values;
  void reset(int entries, int residues) {
    nentries = entries;
    nres = residues;
    values.assign(static_cast<size_t>(std::max(entries, 0)) * static_cast<size_t>(std::max(residues, 0)),
                  std::array<float, 3>{0.0f, 0.0f, 0.0f});
  }
  std::array<float, 3> &at(int entry, int residue) {
    return values[static_cast<size_t>(entry - 1) * static_cast<size_t>(nres) + static_cast<size_t>(residue - 1)];
  }
  const std::array<float, 3> &at(int entry, int residue) const {
    return values[static_cast<size_t>(entry - 1) * static_cast<size_t>(nres) + static_cast<size_t>(residue - 1)];
  }
};

// The secondary-structure code of every residue (codes sized nres) and the
// P records; `ca` gets each residue's CA atom (0 when absent). Returns the
// status of the CA look-up.
int ss_ca(std::span<int> codes, const coordinates &cd, int nres, const libraries &libs, int strand_code,
          ss_p_records &p, std::vector<int> &ca);
// Whether residue i belongs to an element of code e (its own code, or a
// terminus or kink next to one).
bool in_ss_element(std::span<const int> codes, int i, int e);

// Straightness (degrees) of every residue of the sequence's chains; 40 within
// three residues of a chain end. Coincident CA atoms are reported as an
// error (status 1) and leave 40 at that residue; the others are computed.
int straightness(std::span<float> values, const sequence &seq, const coordinates &cd);

// Writes a ".ssm" table; the P values come from entries `strand_entry` and
// `helix_entry` (0: none, printed as zeros). Returns the status.
int write_ss_table(std::string_view path, std::span<const int> codes, std::span<const std::string> resnums,
                   std::span<const std::string> resnames, std::span<const std::string> chains, std::span<const int> ca,
                   int strand_entry, int helix_entry, const ss_p_records &p);

// The last library entry of code e; 0 when none.
int last_ss_entry(const libraries &libs, int e);

}  // namespace kvl
