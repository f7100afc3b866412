/*
 * Fills the residue-type table of a libraries record from lines of five bar-terminated fields,
 * then derives the look-up data from it. Each line appends one type, and map_restyp_to_stdres at
 * once sets its standard type, taking nrestyp as the index of the type just stored. The first 21
 * types map to themselves; later ones are resolved through the code table, which is therefore
 * built as soon as type 21 arrives. After the loop the code table is rebuilt for the whole table
 * and the special types are located by PDB name.
 */
#include "parameter_libraries/restyp_library.h"

#include <algorithm>
#include <array>
#include <string>

#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "read_restyp_lib";
constexpr size_t kLineWidth = 500;
constexpr int kFields = 5;

// The five "|"-terminated fields of a line; a field without its closing
// "|" is empty and so is every later one. False when the line holds no "|".
bool split_fields(std::string_view line, std::array<std::string_view, kFields> &fields) {
  if (line.find('|') == std::string_view::npos) return false;
  size_t start = 0;
  for (std::string_view &f : fields) {
    size_t bar = start <= line.size() ? line.find('|', start) : std::string_view::npos;
    if (bar == std::string_view::npos) {
      f = std::string_view();
      // One past the end makes the test above fail for the remaining fields. "ATOM|ALA|A" gives
      // ATOM, ALA and three empty fields, as the A has no closing bar.
      start = line.size() + 1;
      continue;
    }
    f = line.substr(start, bar - start);
    start = bar + 1;
  }
  return true;
}

std::string_view ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

}  // namespace

int map_restyp_to_stdres(libraries &libs, char stdcode) {
  const int i = libs.nrestyp;
  if (i <= kStandardTypes) {
    libs.stdres(i) = static_cast<int8_t>(i);
    libs.stdres_nodef(i) = 0;
    if (i == kStandardTypes) {
      // Type 22 is the first whose standard code is looked up, so the table must exist by now.
      // Entry 0 is still 0 here if none of the 21 lines was a DEFATM line.
      make_code_table(libs);
      if (libs.icodtyp[0] == 0) {
        wrtmsg(219, "map_restyp_to_stdres", {.I = {kStandardTypes}});
        return 1;
      }
    }
    return 0;
  }
  // A blank standard code falls back to the DEFATM type in stdres, while stdres_nodef keeps 0 to
  // show that no standard type was named.
  if (stdcode == ' ') {
    libs.stdres(i) = static_cast<int8_t>(libs.idefatm);
    libs.stdres_nodef(i) = 0;
    return 0;
  }
  const int k = restyp_from_code(libs, stdcode);
  const std::string code(1, stdcode);
  if (k == 0 || k > kStandardTypes) {
    // No valid standard type: the entry keeps 0 rather than a type beyond
    // the standard ones.
    libs.stdres(i) = libs.stdres_nodef(i) = 0;
    wrtmsg(k == 0 ? 217 : 220, "map_restyp_to_stdres", {.I = {kStandardTypes}, .S = {code}});
    return 1;
  }
  libs.stdres(i) = libs.stdres_nodef(i) = static_cast<int8_t>(k);
  return 0;
}

int read_restyp_lib(FileHandle *fh, libraries &libs) {
  // Topology entries are indexed by residue type, so renumbering the types under a loaded topology
  // would attach its definitions to the wrong residues.
  if (libs.topology.nread > 0 || libs.topology.nrestop > 0 || libs.parameters.nbnd > 0) {
    wrtmsg(321, kRoutine);
    return 1;
  }
  if (!handle_given(fh, kRoutine)) return 1;
  int status = 0;
  libs.nrestyp = 0;
  libs.idefatm = 0;
  libs.icodtyp[0] = 0;

  std::string line(kLineWidth, ' ');
  for (;;) {
    bool eof = false;
    if (readdatalinef(fh, std::span<char>(line), &eof) != 0) {
      status = 1;
      break;
    }
    if (eof) break;
    std::array<std::string_view, kFields> f;
    const bool has_bars = split_fields(line, f);
    const std::string cls = has_bars ? first_word(f[0]) : std::string();
    if (cls != "ATOM" && cls != "HETATM" && cls != "DEFATM") {
      wrtmsg(273, kRoutine, {.S = {line}});
      status = 1;
      break;
    }

    const int n = ++libs.nrestyp;
    if (n > libs.maxrestyp) {
      // Type 91 in a table of 90 raises the capacity to 135.
      libs.maxrestyp = std::max(n, std::max(90, 3 * libs.maxrestyp / 2));
      alloc_libraries(libs, true);
    }
    libs.hetatm(n) = cls == "HETATM";
    libs.brkres(n).assign(rtrim(ltrim(f[1])));
    const std::string code = first_word(f[2]);
    libs.kvlres(n).assign(code.empty() ? std::string_view(" ") : std::string_view(code).substr(0, 1));
    const std::string chm = first_word(f[4], 4);
    libs.chmres(n).assign(chm);
    const std::string std_code = first_word(f[3], 10);
    const char stdcode = std_code.empty() ? ' ' : std_code[0];

    if (cls == "DEFATM") {
      if (n > kStandardTypes) {
        wrtmsg(227, kRoutine, {.I = {kStandardTypes}, .S = {chm}});
        status = 1;
        break;
      }
      // Set before the mapping call, because the DEFATM line may itself be type 21, where the
      // mapping checks that a default exists.
      libs.idefatm = n;
      libs.icodtyp[0] = n;
    }
    if (map_restyp_to_stdres(libs, stdcode) != 0) {
      status = 1;
      break;
    }
  }

  // Also reached after a failed line, so the types read up to then still get their codes and the
  // status stays 1.
  make_code_table(libs);
  if (libs.rrwght.extent(1) < libs.nrestyp) alloc_libraries(libs, true);
  residue_specials &sp = special_residues();
  const struct {
    const char *name;
    int *index;
  } required[] = {{"GAP", &libs.igaptyp}, {"GLY", &sp.iglytyp}, {"HOH", &libs.ihohtyp}, {"CYS", &sp.icystyp},
                  {"PRO", &sp.iprotyp},   {"BRK", &sp.ibrktyp}, {"BLK", &libs.iblktyp}};
  for (const auto &r : required) {
    const int t = restyp_from_pdbnam(libs, r.name);
    if (t == 0) {
      wrtmsg(255, kRoutine, {.S = {r.name}});
      return 1;
    }
    *r.index = t;
  }
  sp.gapcode = code_from_restyp(libs, libs.igaptyp);
  sp.brkcode = code_from_restyp(libs, sp.ibrktyp);
  sp.glycode = code_from_restyp(libs, sp.iglytyp);
  sp.cyscode = code_from_restyp(libs, sp.icystyp);
  sp.procode = code_from_restyp(libs, sp.iprotyp);
  return status;
}

}  // namespace kvl
