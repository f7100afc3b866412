/*
 * Finds, for each residue, the other residues that have an atom within a contact distance, and
 * writes the result as a text table. neighs first wraps each residue in a sphere, uses the spheres
 * to skip distant pairs, and compares atoms only for the rest. write_neighbours prints the lists
 * it fills. The writer takes the options and the distance again, only for its header lines, so a
 * caller has to pass the values used in the search.
 */
#include "structure_properties/neighbours.h"

#include <algorithm>
#include <cmath>

#include "parameter_libraries/identifiers.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/chain_column.h"

namespace kvl {

namespace {

// A residue's atoms and the sphere about their centre that holds them all.
struct residue_extent {
  // last < first means no atoms; in_contact then returns false before it looks at the centre,
  // which is left at zero.
  int first = 0, last = -1;
  double cx = 0.0, cy = 0.0, cz = 0.0, radius = 0.0;
};

std::string field_of(std::span<const std::string> v, int i) {
  return static_cast<size_t>(i - 1) < v.size() ? v[static_cast<size_t>(i - 1)] : std::string();
}

std::string fixed(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  out.resize(n, ' ');
  return out;
}

}  // namespace

int neighs(const coordinates &cd, int nres, float contact, int options, int width, neighbour_lists &out) {
  out.width = width;
  out.count.assign(static_cast<size_t>(std::max(nres, 0)), 0);
  out.lists.assign(static_cast<size_t>(std::max(nres, 0)), {});
  // The result is already sized here, so the refused option leaves a count of 0 and an empty list
  // for each residue.
  if ((options & kNeighbourSidechainOnly) != 0) {
    wrtmsg(294, "neighs");
    return 1;
  }
  // Bounding spheres: a pair of residues farther apart than their radii plus
  // the contact distance cannot be in contact and is not scanned atom by atom.
  std::vector<residue_extent> ext(static_cast<size_t>(std::max(nres, 0)));
  for (int i = 1; i <= nres; ++i) {
    residue_extent &e = ext[static_cast<size_t>(i - 1)];
    e.first = cd.iatmr1(i);
    e.last = res_last_atom(cd, nres, i);
    const int n = e.last - e.first + 1;
    if (n <= 0) continue;
    for (int a = e.first; a <= e.last; ++a) {
      e.cx += cd.x(a);
      e.cy += cd.y(a);
      e.cz += cd.z(a);
    }
    e.cx /= n;
    e.cy /= n;
    e.cz /= n;
    for (int a = e.first; a <= e.last; ++a) {
      const double dx = cd.x(a) - e.cx, dy = cd.y(a) - e.cy, dz = cd.z(a) - e.cz;
      e.radius = std::max(e.radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  auto in_contact = [&](const residue_extent &p, const residue_extent &q) {
    if (p.last < p.first || q.last < q.first) return false;
    const double dx = p.cx - q.cx, dy = p.cy - q.cy, dz = p.cz - q.cz;
    // A small margin keeps pairs at exactly the contact distance for the
    // atom test below.
    const double reach = p.radius + q.radius + contact + 1e-3;
    // No atom lies farther from its centre than the radius, so this loses no contact: with radii 2
    // and 3, contact 6 and centres 12 apart, the closest atoms are at least 12 - 5 = 7 apart.
    if (dx * dx + dy * dy + dz * dz > reach * reach) return false;
    for (int a = p.first; a <= p.last; ++a)
      for (int b = q.first; b <= q.last; ++b)
        if (dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)) <= contact) return true;
    return false;
  };
  for (int i = 1; i <= nres; ++i) {
    int &count = out.count[static_cast<size_t>(i - 1)];
    std::vector<int> &list = out.lists[static_cast<size_t>(i - 1)];
    // Each pair is tested from both sides, so i gets j and j gets i, unless a list is full; rising
    // j keeps the list sorted.
    for (int j = 1; j <= nres; ++j) {
      if (j == i || !in_contact(ext[static_cast<size_t>(i - 1)], ext[static_cast<size_t>(j - 1)])) continue;
      if (count + 1 > width) {
        wrtmsg(292, "neighs", {.I = {width + 1, width}});
        // With width 3 and neighbours 2, 5, 7 and 9 the list ends as 2, 5, 9 and count stays 3. At
        // width 0 the list is empty and there is no last entry to replace.
        if (!list.empty()) list.back() = j;
        continue;
      }
      ++count;
      list.push_back(j);
    }
  }
  return 0;
}

int write_neighbours(std::string_view path, const neighbour_lists &nb, std::span<const std::string> resnums,
                     std::span<const std::string> resnames, std::span<const std::string> chains, int options,
                     float contact) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  write_line(fh, "NEAREST NEIGHBOURS");
  write_line(fh, "FORMAT   : RES INDEX (I4,1X), RES NUMBER (A5,1X), ");
  const size_t width = chain_column_width(chains);
  write_line(fh, sformat("           RES TYPE (A3,1X), CHAIN ID (A%zu,1X),", width));
  write_line(fh, "           NUMBER OF NEIGHBOURS (I3)");
  write_line(fh, "           (FOLLOWED BY THAT MANY NEIGHBOURS INDICES)");
  write_line(fh, std::string("ONLY SDCH: ") + ((options & kNeighbourSidechainOnly) != 0 ? "YES" : "NO"));
  write_line(fh, "CONT DIST: " + format_fixed(contact, 6, 2));
  const int n = static_cast<int>(nb.count.size());
  write_line(fh, "TOTAL RES: " + format_int(n, 6));
  write_line(fh, "START --------------------------------------------");
  for (int i = 1; i <= n; ++i) {
    const int count = nb.count[static_cast<size_t>(i - 1)];
    std::string line;
    append_int(line, i, 4);
    line += ' ' + fixed(field_of(resnums, i), 5) + ' ' + fixed(field_of(resnames, i), 3) + ' ' +
            chain_column(field_of(chains, i), width) + ' ';
    append_int(line, count, 3);
    write_line(fh, rtrim(line));
    // A residue without neighbours gets no second line, so a reader must go by the count.
    if (count > 0) {
      std::string indices;
      for (int j : nb.lists[static_cast<size_t>(i - 1)]) indices += sformat("%5d", j);
      write_line(fh, indices);
    }
  }
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

}  // namespace kvl
