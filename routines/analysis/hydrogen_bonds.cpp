/*
 * Lists the donor-acceptor pairs that pass tests on sequence separation, distance and angle.
 * rdhbond first sorts the model's atoms into donors and acceptors; each donor is then tried
 * against each acceptor, cheapest tests first, and a pair that passes becomes one text line. The
 * class file is read before the output is opened, so a failed read leaves an existing listing as
 * it was.
 */
#include "analysis/hydrogen_bonds.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "parameter_libraries/atom_data_libraries.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/text.h"
#include "structure_properties/chain_column.h"

namespace kvl {

namespace {

constexpr float kShortest = 2.5f;
constexpr float kLongest = 3.5f;
constexpr float kSmallestAngle = 120.0f;

// Takes a 1-based index. An index of 0 wraps to the largest size_t, fails the comparison and gives
// an empty string, as does one past the end.
std::string field_of(std::span<const std::string> v, int i) {
  return static_cast<size_t>(i - 1) < v.size() ? v[static_cast<size_t>(i - 1)] : std::string();
}

std::string fixed(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  out.resize(n, ' ');
  return out;
}

}  // namespace

int write_hbonds(std::string_view class_file, const coordinates &cd, const sequence &seq,
                 std::span<const std::string> chains, std::span<const std::string> resnames, std::string_view output) {
  std::vector<std::string> names;
  for (int r = 1; r <= seq.nres; ++r) names.emplace_back(rtrim(field_of(resnames, r)));
  hbond_classes classes;
  if (rdhbond(class_file, cd, seq.nres, names, classes) != 0) return 1;
  FileHandle *fh = nullptr;
  if (file_openf(fh, output, "w") != 0) return 1;
  write_line(fh, "#   DONOR                ACCEPTOR");
  write_line(fh, "#   RES    ATOM          RES    ATOM    HBOND_TYPE  DISTANCE ANGLE(D-A-AA)");
  const ConstXyz c(std::span<const float>(cd.x.data(), static_cast<size_t>(cd.natm)),
                   std::span<const float>(cd.y.data(), static_cast<size_t>(cd.natm)),
                   std::span<const float>(cd.z.data(), static_cast<size_t>(cd.natm)));
  // Residue columns: number (5), blank, chain, blank, name (4), blank, atom (4).
  const size_t width = chain_column_width(chains);
  // Relies on the column width shared by all chains, so the fields after the chain id line up.
  auto residue_part = [&](int atom) {
    const int r = cd.iresatm(atom);
    return std::string(cd.resnum(r).view()) + ' ' + chain_column(field_of(chains, r), width) + ' ' +
           fixed(field_of(resnames, r), 4) + ' ' + fixed(cd.atmnam(atom).view(), 4);
  };
  for (size_t d = 0; d < classes.donors.size(); ++d) {
    const int donor = classes.donors[d];
    if (donor < 1 || donor > cd.natm) continue;
    for (size_t a = 0; a < classes.acceptors.size(); ++a) {
      // acceptors, partners and acceptor_class run in parallel: entry a of each describes the same
      // acceptor.
      const int acceptor = classes.acceptors[a], partner = classes.partners[a];
      if (acceptor < 1 || acceptor > cd.natm) continue;
      // Compares residue indices, not chains: 10 and 11 are skipped, 10 and 12 go on, and the
      // residues on either side of a chain break count as adjacent.
      if (std::abs(cd.iresatm(donor) - cd.iresatm(acceptor)) < 2) continue;
      const float distance =
          dist3(cd.x(donor), cd.y(donor), cd.z(donor), cd.x(acceptor), cd.y(acceptor), cd.z(acceptor));
      // Both limits are inclusive, and the negated form also drops a NaN distance.
      if (!(distance >= kShortest && distance <= kLongest)) continue;
      const float angle = partner >= 1 && partner <= cd.natm ? atom_angle(c, donor, acceptor, partner) : kUndefined;
      if (!(angle >= kSmallestAngle)) continue;
      std::string line = residue_part(donor) + "    " + residue_part(acceptor) + "    " +
                         fixed(classes.donor_class[d], 2) + '-' + fixed(classes.acceptor_class[a], 2) + "     ";
      append_fixed(line, distance, 6, 2);
      line += "    ";
      append_fixed(line, angle, 6, 2);
      write_line(fh, rtrim(line));
    }
  }
  // Write errors are collected once after the last line, and the file is closed whether or not
  // there were any.
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status != 0 ? 1 : 0;
}

}  // namespace kvl
