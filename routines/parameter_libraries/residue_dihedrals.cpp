/*
 * Fills the dihedral tables of the libraries record from one file: a line of dihedral names, a
 * line with the number of entries, then per entry a line with residue name and dihedral count,
 * followed by one line per dihedral. rdrdih drives the read and hands the dihedral lines to
 * read_dihedral, which stores the classes in radians, checks them and passes their weights through
 * wghnorm. Residue names must already be in the record's residue-type table, because
 * restyp_from_chmnam turns them into the type index of the tables. The first failure ends the read
 * with status 1 and leaves earlier entries in place.
 */
#include "parameter_libraries/residue_dihedrals.h"

#include <algorithm>
#include <string>
#include <vector>

#include "parameter_libraries/library_files.h"
#include "parameter_libraries/mainchain_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {
constexpr std::string_view kRoutine = "rdrdih";

// A count that must not be negative.
int read_count(const std::string &line, int &pos, int &value, const library_file &file) {
  if (dstr_next_int(line, pos, value) != 0) return 1;
  if (value < 0) {
    report_number(kRoutine, file);
    return 1;
  }
  return 0;
}

// Takes the next n numbers from the line and moves pos along, so calls in a row read consecutive
// groups; n = 0 gives an empty vector and success.
int read_floats(const std::string &line, int &pos, std::vector<float> &values, size_t n) {
  values.assign(n, 0.0f);
  for (float &v : values)
    if (dstr_next_float(line, pos, v) != 0) return 1;
  return 0;
}

// One dihedral line of residue type t, dihedral type k.
int read_dihedral(library_file &file, libraries &libs, int t, int k, bool radians) {
  std::string line;
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  for (int a = 1; a <= 4; ++a) {
    std::string spec;
    if (dstr_next_string(line, spec, pos, 4) != 0) return 1;
    libs.dihlib(a, k, t).assign(spec);
  }
  int m = 0;
  if (read_count(line, pos, m, file) != 0) return 1;
  libs.ndihopt(k, t) = m;
  // The class tables need room before the loop below stores class m; growth is already asked for
  // when m equals maxdihopt.
  if (m >= libs.maxdihopt) amaxlibraries(libs);
  libs.ndihopt_max = std::max(libs.ndihopt_max, m);
  std::vector<float> w, centre, width, bounds;
  const size_t n = static_cast<size_t>(m);
  // The order of these calls is the order on the line: m weights, m centres, m widths, then m
  // pairs of bounds. Three classes therefore take 3 + 3 + 3 + 6 = 15 numbers.
  if (read_floats(line, pos, w, n) != 0 || read_floats(line, pos, centre, n) != 0 ||
      read_floats(line, pos, width, n) != 0 || read_floats(line, pos, bounds, 2 * n) != 0)
    return 1;
  for (int c = 1; c <= m; ++c) {
    const size_t i = static_cast<size_t>(c - 1);
    auto angle = [radians](float v) { return radians ? v : deg2rad(v); };
    libs.wdihlib(c, k, t) = w[i];
    libs.adihlib(c, k, t) = angle(centre[i]);
    libs.sdihlib(c, k, t) = angle(width[i]);
    // Lower and upper bounds alternate, so class 2 (i = 1) takes bounds[2] and bounds[3].
    libs.dihcls(1, c, k, t) = angle(bounds[2 * i]);
    libs.dihcls(2, c, k, t) = angle(bounds[2 * i + 1]);
  }
  for (int c = 1; c <= m; ++c) {
    const float lo = libs.dihcls(1, c, k, t), hi = libs.dihcls(2, c, k, t), a = libs.adihlib(c, k, t);
    // A centre must lie within its class, ends included, and angles are not wrapped. In degrees, a
    // class from 170 to 190 with centre 180 passes, but the same class written as 170 to -170 is
    // refused, since 180 exceeds -170.
    if (lo > a || a > hi) {
      const std::string name(libs.chmres(t).trimmed());
      wrtmsg(223, kRoutine, {.I = {c, k}, .R = {a, lo, hi}, .S = {name}});
      return 1;
    }
  }
  std::vector<float> weights(n);
  for (int c = 1; c <= m; ++c) weights[static_cast<size_t>(c - 1)] = libs.wdihlib(c, k, t);
  if (wghnorm(weights, t) != 0) return 1;
  // wghnorm works on a plain vector, so its result has to be copied back into the table.
  for (int c = 1; c <= m; ++c) libs.wdihlib(c, k, t) = weights[static_cast<size_t>(c - 1)];
  return 0;
}
}  // namespace

int rdrdih(std::string_view path, libraries &libs, bool radians) {
  // Clearing the counts before the file is opened gives residue types that the file does not list
  // zero dihedrals, and keeps old counts from outliving a failed open.
  for (int32_t &v : libs.ndihopt) v = 0;
  for (int32_t &v : libs.ndihlib) v = 0;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  if (file.data_line(line) != 0) return 1;
  const std::vector<std::string> names = split_words(line, 4);
  if (static_cast<int>(names.size()) > kLibraryDihedrals) {
    report_limit(kRoutine, static_cast<long long>(names.size()), kLibraryDihedrals, "MDIHTYP");
    return 1;
  }
  // The loop covers the unused slots as well, so names from an earlier load do not remain.
  for (int k = 0; k < kLibraryDihedrals; ++k)
    libs.dihnam[k].assign(static_cast<size_t>(k) < names.size() ? names[static_cast<size_t>(k)] : "");
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  int entries = 0;
  if (read_count(line, pos, entries, file) != 0) return 1;
  if (entries > libs.maxrestyp) {
    report_limit(kRoutine, entries, libs.maxrestyp, "MRESTYP");
    return 1;
  }
  libs.ndihlib_max = 0;
  libs.ndihopt_max = 0;
  for (int e = 1; e <= entries; ++e) {
    if (file.data_line(line) != 0) return 1;
    pos = 0;
    std::string name;
    dstr_next_word(line, name, pos, 4);
    int n = 0;
    if (read_count(line, pos, n, file) != 0) return 1;
    if (n > kLibraryDihedrals) {
      report_limit(kRoutine, n, kLibraryDihedrals, "MDIHTYP");
      return 1;
    }
    libs.ndihlib_max = std::max(libs.ndihlib_max, n);
    const int t = restyp_from_chmnam(libs, name);
    if (t == 0) {
      wrtmsg(260, kRoutine, {.S = {name}});
      return 1;
    }
    // A residue name that occurs twice takes the count of its later entry, whose dihedrals
    // overwrite from k = 1.
    libs.ndihlib(t) = n;
    for (int k = 1; k <= n; ++k)
      if (read_dihedral(file, libs, t, k, radians) != 0) return 1;
  }
  if (libs.ndihopt_max >= libs.maxdihopt) amaxlibraries(libs);
  // Padding has to wait until ndihopt_max is final. If that is 3, a dihedral with one class gets
  // weight 0 and centre and width -999 in classes 2 and 3; dihcls is not padded, so its readers
  // must keep to ndihopt.
  for (int t = 1; t <= libs.maxrestyp; ++t)
    for (int k = 1; k <= libs.ndihlib(t); ++k)
      for (int c = libs.ndihopt(k, t) + 1; c <= libs.ndihopt_max; ++c) {
        libs.wdihlib(c, k, t) = 0.0f;
        libs.adihlib(c, k, t) = -999.0f;
        libs.sdihlib(c, k, t) = -999.0f;
      }
  std::vector<std::string> shown;
  for (const text<4> &d : libs.dihnam) shown.emplace_back(d.view());
  wrtmsg(263, kRoutine, {.I = {libs.ndihlib_max, libs.ndihopt_max}, .s = {shown}});
  return 0;
}

}  // namespace kvl
