/*
 * Measures distances between atoms at the current coordinates and turns them into a clash list
 * with a table of short distances, a histogram file of nearest distances, and a list of atom pairs
 * whose distances differ between symmetric copies. The first two visit each pair i < j once, skip
 * excluded pairs and share one binning function whose scale starts at 2. The model is only read;
 * results go to the log or to the named file.
 */
#include "energy/contact_reports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "energy/report_lines.h"
#include "parameter_libraries/atom_checks.h"
#include "restraint_store/excluded_pairs.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"

namespace kvl {

namespace {

float atom_distance(const model &m, int i, int j) {
  return dist3(m.cd.x(i), m.cd.y(i), m.cd.z(i), m.cd.x(j), m.cd.y(j), m.cd.z(j));
}

// Upper limit for atom loops: the smallest of the atom count and the three coordinate extents, and
// not below 0, so no loop runs past a coordinate array.
int real_atoms(const model &m) {
  int64_t n = m.cd.natm;
  n = std::min({n, m.cd.x.extent(), m.cd.y.extent(), m.cd.z.extent()});
  return static_cast<int>(std::max<int64_t>(n, 0));
}

// Bin of a distance: trunc(max(d - 2, 0) / width) + 1, at most nbins.
int bin_of(float d, float width, int nbins) {
  const float k = std::max(d - 2.0f, 0.0f) / width;
  // Compared as a float first, because casting a value too large for int is undefined. With width
  // 0.1, a distance of 2.35 gives k = 3.5 and bin 4; anything below 2 falls in bin 1.
  if (k >= static_cast<float>(nbins)) return nbins;
  return std::min(static_cast<int>(k) + 1, nbins);
}

std::string element_of(const model &m, int a) {
  if (a < 1 || a > m.cd.element.ubound()) return "  ";
  return std::string(m.cd.element(a).view());
}

}  // namespace

void short_contacts_report(const model &mdl) {
  // The sixteenth bin collects all distances from 3.5 up and is left out of the printed table.
  std::array<int, 16> bins{};
  logout_str("\\n\\nreport______> Distribution of short non-bonded contacts:\\n");
  const int n = real_atoms(mdl);
  const pair_atom_data pad = model_pair_atoms(mdl);
  for (int i = 1; i < n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      if (is_excluded_pair(i, j, pad, mdl.hash_contacts)) continue;
      const float d = atom_distance(mdl, i, j);
      if (d < 2.3f) {
        const bool hi = is_hydrogen_atom(atom_name(mdl, i), element_of(mdl, i));
        const bool hj = is_hydrogen_atom(atom_name(mdl, j), element_of(mdl, j));
        // Below 1.5 any pair is a clash; from there to 2.3 only a pair without hydrogens is. At
        // 1.8 two carbons are listed, but a hydrogen and an oxygen are not.
        if (d < 1.5f || (!hi && !hj)) {
          std::string line = "  serious non-bonded atom clash: ";
          append_int(line, i, 5);
          append_int(line, j, 5);
          append_fixed(line, d, 8, 3);
          logout_str(line);
        }
      }
      bins[static_cast<size_t>(bin_of(d, 0.1f, 16) - 1)] += 1;
    }
  }
  std::string l1 = "\\nDISTANCE1: ", l2 = "DISTANCE2: ", l3 = "FREQUENCY: ";
  for (int k = 1; k <= 15; ++k) {
    // The first lower edge is printed as 0 because bin 1 also takes everything under 2. Column 2
    // then reads 2.10 above 2.20.
    append_fixed(l1, k == 1 ? 0.0f : 2.0f + 0.1f * static_cast<float>(k - 1), 5, 2);
    append_fixed(l2, 2.0f + 0.1f * static_cast<float>(k), 5, 2);
    append_int(l3, bins[static_cast<size_t>(k - 1)], 5);
  }
  logout_str(l1);
  logout_str(l2);
  logout_str(l3);
  logout_str("");
}

int dmin_histogram(const model &mdl, std::string_view file) {
  constexpr int kBins = 150;
  std::array<int, kBins> bins{};
  const int n = real_atoms(mdl);
  const pair_atom_data pad = model_pair_atoms(mdl);
  for (int i = 1; i < n; ++i) {
    float dmin = 8.5e37f;
    // Only later atoms are searched, so dmin is the nearest distance among j > i, and the last
    // atom has no entry of its own.
    for (int j = i + 1; j <= n; ++j)
      if (!is_excluded_pair(i, j, pad, mdl.hash_contacts)) dmin = std::min(dmin, atom_distance(mdl, i, j));
    // The start value survives when every later atom is excluded; such an atom is left out instead
    // of being counted in the last bin.
    if (dmin == 8.5e37f) continue;
    bins[static_cast<size_t>(bin_of(dmin, 0.02f, kBins) - 1)] += 1;
  }
  double sum = 0.0;
  int total = 0;
  for (int k = 1; k <= kBins; ++k) {
    // The average is built from bin midpoints, 2.01 for bin 1, not from the distances themselves.
    // The 150 bins span 2 to 5, and a distance outside counts as the first or last midpoint.
    sum += bins[static_cast<size_t>(k - 1)] * (2.0 + 0.02 * (k - 0.5));
    total += bins[static_cast<size_t>(k - 1)];
  }
  FileHandle *fh = file_open(file, "w");
  if (!fh) return 1;
  std::string line = "# AVERAGE: ";
  append_fixed(line, sum / std::max(total, 1), 8, 3);
  write_line(fh, rtrim(line));
  for (int k = 1; k <= kBins; ++k) {
    line.clear();
    append_fixed(line, 2.0 + 0.02 * k, 8, 3);
    append_int(line, bins[static_cast<size_t>(k - 1)], 6);
    write_line(fh, rtrim(line));
  }
  int status = 0;
  file_close(fh, status);
  return status != 0 ? 1 : 0;
}

// Entry k pairs atom iatsym1(k) with its counterpart iatsym2(k). For each two entries of a
// segment, the distance inside the first copy is compared with the same distance inside the
// second.
void symmetry_report(const model &mdl, const symmetry &sym, float cutoff) {
  std::string head =
      "\\nreport__> Symmetry breaking contribution to -Ln[Molec.pdf]:\\n"
      "          All Diff larger than cutoff are reported: ";
  append_fixed(head, cutoff, 10, 5);
  head += "\\n\\n";
  for (const char *l : {"Atm1A", "Atm2A", "Atm1B", "Atm2B"}) head += right_text(l, 6);
  for (const char *l : {"WghA", "WghB", "DistA", "DistB", "Diff", "Term"}) head += right_text(l, 8);
  head += "\\n" + std::string(72, '-');
  logout_str(head);
  const int n = real_atoms(mdl);
  auto inside = [n](int a) { return a >= 1 && a <= n; };
  const int npos = std::min<int>(
      sym.natmsym, static_cast<int>(std::min({sym.iatsym1.extent(), sym.iatsym2.extent(), sym.wghsym.extent()})));
  for (int s = 1; s <= sym.nsegsym && s <= sym.isegsym.ubound(); ++s) {
    const int first = sym.isegsym(s);
    // A segment ends just before the next one starts, and the last ends at npos: starts 1 and 11
    // with npos 25 give 1..10 and 11..25.
    const int last = std::min(s < sym.nsegsym && s + 1 <= sym.isegsym.ubound() ? sym.isegsym(s + 1) - 1 : npos, npos);
    for (int k = std::max(first, 1); k <= last; ++k) {
      for (int l = k + 1; l <= last; ++l) {
        const int a1 = sym.iatsym1(k), b1 = sym.iatsym1(l), a2 = sym.iatsym2(k), b2 = sym.iatsym2(l);
        if (!inside(a1) || !inside(b1) || !inside(a2) || !inside(b2)) continue;
        const float d1 = atom_distance(mdl, a1, b1), d2 = atom_distance(mdl, a2, b2);
        const float diff = d1 - d2;
        if (std::fabs(diff) <= cutoff) continue;
        std::string line;
        for (int a : {a1, b1, a2, b2}) append_int(line, a, 6);
        const float wk = sym.wghsym(k), wl = sym.wghsym(l);
        // The last column is the squared difference times both weights: distances 5.0 and 4.5 with
        // weights 1 and 2 give 0.25 * 2 = 0.5.
        for (float v : {wk, wl, d1, d2, diff, diff * diff * wk * wl}) append_fixed(line, v, 8, 3);
        logout_str(line);
      }
    }
  }
}

}  // namespace kvl
