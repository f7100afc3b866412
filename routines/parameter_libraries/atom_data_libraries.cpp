/*
 * Reads the radii, solvation and hydrogen-bond libraries line by line through library_file, and
 * scales radii. Each reader resets its outputs, opens the file and takes one record per non-blank
 * line until the end flag is set; a failed read or a bad number returns 1 at once. What the caller
 * sees after a failure is an empty result: rdvdw puts its type count back to 0, while rdsolv and
 * rdhbond publish their data after the whole file has been read.
 */
#include "parameter_libraries/atom_data_libraries.h"

#include <algorithm>
#include <cmath>

#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/library_files.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {
constexpr size_t kHbondLine = 200;
constexpr int kFirstCapacity = 100;

// Capacity for `count` types in arrays of capacity `cap`.
int64_t grown(int64_t cap, int64_t count) {
  // Growing by half keeps reallocations few: 101 types in an array of 100 give 150, and 2 types in
  // an array of 1 give the floor of 100.
  if (count <= cap) return cap;
  return std::max<int64_t>({count, cap * 3 / 2, kFirstCapacity});
}

int read_radii(library_file &file, array_field<text<4>, 1> &names, array_field<float, 2> &radii, int &ntypes,
               int &nsets) {
  constexpr std::string_view routine = "rdvdw";
  std::string line;
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  if (dstr_next_int(line, pos, nsets) != 0) return 1;
  // The second dimension of radii is sized to kMaxRadiusSets, so a larger set count would index
  // past it in the loop below.
  if (nsets > kMaxRadiusSets) {
    report_limit(routine, nsets, kMaxRadiusSets, "MAXMOD");
    return 1;
  }
  if (nsets < 0) {
    report_limit(routine, nsets, 0, "MAXMOD");
    return 1;
  }
  bool eof = false;
  for (;;) {
    if (file.data_line(line, &eof) != 0) return 1;
    if (eof) return 0;
    if (field_blank(line)) continue;
    const int n = ntypes + 1;
    // The two arrays are checked separately because the caller may pass them with different
    // capacities, or unallocated (counted as 0).
    const int64_t name_cap = names.allocated() ? names.ubound() : 0;
    if (n > name_cap) resize_1d(names, 1, grown(std::max<int64_t>(name_cap, 1), n), true, routine, "vdwatm");
    const int64_t radius_cap = radii.allocated() ? radii.ubound(1) : 0;
    if (n > radius_cap)
      resize_2d(radii, 1, grown(std::max<int64_t>(radius_cap, 1), n), 1, kMaxRadiusSets, true, routine, "vdwcnt");
    pos = 0;
    std::string name;
    dstr_next_word(line, name, pos, 4);
    names(n).assign(name);
    for (int s = 1; s <= nsets; ++s) {
      float r = 0.0f;
      if (dstr_next_float(line, pos, r) != 0) return 1;
      // The negated comparison also rejects NaN, for which every ordering test is false; a radius
      // of 0 is accepted.
      if (!(r >= 0.0f) || !std::isfinite(r)) {
        const std::string file_text = file.name();
        report_errorf(routine, ValueError, "Radius %g of atom type %s is not a size; file %s, line %d",
                      static_cast<double>(r), name.c_str(), file_text.c_str(), file.line_number());
        return 1;
      }
      radii(n, s) = r;
    }
    // The count goes up once all sets of the line are stored, so a row that fails halfway is not
    // counted.
    ntypes = n;
  }
}
}  // namespace

int rdvdw(std::string_view path, array_field<text<4>, 1> &names, array_field<float, 2> &radii, int &ntypes,
          int &nsets) {
  ntypes = 0;
  nsets = 0;
  library_file file(path);
  if (!file.opened()) return 1;
  // read_radii checks the capacity of the first dimension alone, so an array with fewer set
  // columns has to be widened before it runs.
  if (radii.allocated() && radii.ubound(2) < kMaxRadiusSets)
    resize_2d(radii, 1, std::max<int64_t>(radii.ubound(1), 1), 1, kMaxRadiusSets, true, "rdvdw", "vdwcnt");
  const int status = read_radii(file, names, radii, ntypes, nsets);
  if (status != 0) ntypes = 0;
  return status;
}

int rdsolv(std::string_view path, int max_types, int column, solvation_table &out) {
  constexpr std::string_view routine = "rdsolv";
  out = solvation_table{};
  library_file file(path);
  if (!file.opened()) return 1;
  solvation_table table;
  std::string line;
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  int columns = 0;
  if (dstr_next_int(line, pos, columns) != 0) return 1;
  // Checked before any type is read; a column outside the file's range would leave the chosen
  // value at 0 for every type.
  if (column < 1 || column > columns) {
    wrtmsg(229, routine, {.I = {columns, column}});
    return 1;
  }
  bool eof = false;
  for (;;) {
    if (file.data_line(line, &eof) != 0) return 1;
    if (eof) break;
    if (field_blank(line)) continue;
    if (static_cast<int>(table.names.size()) + 1 > max_types) {
      report_limit(routine, static_cast<long long>(table.names.size()) + 1, max_types, "MAXATMTYP");
      return 1;
    }
    pos = 0;
    std::string name;
    dstr_next_word(line, name, pos, 4);
    float first = 0.0f;
    float value = 0.0f;
    float chosen = 0.0f;
    if (dstr_next_float(line, pos, first) != 0) return 1;
    // All columns are read even after the chosen one, so a short line is an error. With 3 columns
    // and column 2, "C 1.0 0.5 0.7 0.9" gives first 1.0 and selected 0.7.
    for (int c = 1; c <= columns; ++c) {
      if (dstr_next_float(line, pos, value) != 0) return 1;
      if (c == column) chosen = value;
    }
    table.names.push_back(name);
    table.first.push_back(first);
    table.selected.push_back(chosen);
  }
  out = std::move(table);
  return 0;
}

float scale_radii(std::span<const float> radii, float factor, std::span<float> scaled) {
  // The negative result tells an empty list from radii that are all 0.
  if (radii.empty()) return -2.0f;
  float largest = 0.0f;
  for (size_t i = 0; i < radii.size() && i < scaled.size(); ++i) {
    scaled[i] = radii[i] * factor;
    // The first scaled value replaces the initial 0, so the maximum also holds for negative
    // products. Radii 1.5 and 2.0 with factor 0.5 give 0.75 and 1.0, and the result is 2.0.
    largest = i == 0 ? scaled[i] : std::max(largest, scaled[i]);
  }
  return 2.0f * largest;
}

int rdhbond(std::string_view path, const coordinates &cd, int nres, std::span<const std::string> residue_names,
            hbond_classes &out) {
  out = hbond_classes{};
  library_file file(path);
  if (!file.opened()) return 1;
  struct entry {
    std::string residue, cls, kind, atom, partner;
  };
  std::vector<entry> entries;
  std::string line;
  bool eof = false;
  for (;;) {
    if (file.fixed_line(line, kHbondLine, &eof) != 0) return 1;
    if (eof) break;
    if (field_blank(line)) continue;
    // Fields sit in fixed columns: residue 1-3, class 5-6, kind 8-15, atom 17-19, partner 21-23.
    // Leading blanks are kept and count in the comparison below, and substr throws when a field
    // would start past the end of the line.
    auto cut = [&line](size_t from, size_t n) { return std::string(rtrim(std::string_view(line).substr(from, n))); };
    entries.push_back({cut(0, 3), cut(4, 2), cut(7, 8), cut(16, 3), cut(20, 3)});
  }
  for (int a = 1; a <= cd.natm; ++a) {
    const int r = cd.iresatm(a);
    if (r < 1 || r > nres || static_cast<size_t>(r) > residue_names.size()) continue;
    const std::string_view resname = rtrim(residue_names[static_cast<size_t>(r - 1)]);
    const std::string_view atom = rtrim(cd.atmnam(a).view());
    // The search goes on after a match, so an atom listed both as DONOR and as ACCEPTOR enters
    // both lists; entries of another kind are ignored.
    for (const entry &e : entries) {
      if (e.residue != resname || e.atom != atom) continue;
      if (e.kind == "DONOR") {
        out.donors.push_back(find_atom_in_residue(cd, nres, r, e.atom));
        out.donor_class.push_back(e.cls);
      } else if (e.kind == "ACCEPTOR") {
        out.acceptors.push_back(find_atom_in_residue(cd, nres, r, e.atom));
        // The three acceptor lists must grow together, so an entry without a partner still adds a
        // 0.
        out.partners.push_back(e.partner.empty() ? 0 : find_atom_in_residue(cd, nres, r, e.partner));
        out.acceptor_class.push_back(e.cls);
      }
    }
  }
  return 0;
}

}  // namespace kvl
