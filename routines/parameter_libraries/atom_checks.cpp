#include "parameter_libraries/atom_checks.h"

#include "parameter_libraries/identifiers.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
std::string_view first_two_adjusted(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  s = s.substr(b);
  return s.substr(0, std::min<size_t>(s.size(), 2));
}
}  // namespace

bool is_hydrogen_atom(std::string_view name, std::string_view element) {
  const std::string_view el = rtrim(first_two_adjusted(element));
  if (!el.empty()) return el == "H";
  const std::string_view nm = first_two_adjusted(name);
  if (!nm.empty() && nm[0] == 'H') return true;
  return !name.empty() && name[0] >= '0' && name[0] <= '9' && nm.size() >= 2 && nm[1] == 'H';
}

void chk_structure(std::string_view file_name, const coordinates &cd, const sequence &seq) {
  int prev_residue = 0;
  for (int a = 1; a <= cd.natm; ++a) {
    if (!field_equal(cd.atmnam(a).view(), "CA")) continue;
    const int r = cd.iresatm(a);
    if (r == prev_residue && r >= 1 && r <= seq.nres)
      wrtmsg(686, "chk_structure", {.S = {resid_string(r, cd, seq), file_name}});
    prev_residue = r;
  }
}

}  // namespace kvl
