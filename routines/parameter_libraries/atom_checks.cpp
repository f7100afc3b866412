#include "parameter_libraries/atom_checks.h"

#include <glib.h>

#include <algorithm>
#include <iterator>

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
constexpr std::string_view kElements[] = {
    "H",  "HE", "LI", "BE", "B",  "C",  "N",  "O",  "F",  "NE", "NA", "MG", "AL", "SI", "P",  "S",  "CL",
    "AR", "K",  "CA", "SC", "TI", "V",  "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE", "AS", "SE",
    "BR", "KR", "RB", "SR", "Y",  "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN", "SN", "SB",
    "TE", "I",  "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER",
    "TM", "YB", "LU", "HF", "TA", "W",  "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI", "PO", "AT",
    "RN", "FR", "RA", "AC", "TH", "PA", "U",  "NP", "PU", "AM", "CM", "BK", "CF", "ES", "FM", "MD", "NO",
    "LR", "RF", "DB", "SG", "BH", "HS", "MT", "DS", "RG", "CN", "NH", "FL", "MC", "LV", "TS", "OG", "D"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = g_ascii_toupper(c);
  return out;
}

}  // namespace

bool is_element_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 2) return false;
  const std::string key = upper(symbol);
  return std::find(std::begin(kElements), std::end(kElements), key) != std::end(kElements);
}

std::string element_from_names(std::string_view name, std::string_view resname, bool aligned, bool standard) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto trim = [&](std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
  };
  const std::string_view n = trim(name);
  if (n.empty()) return {};
  if (is_element_symbol(n) && upper(n) == upper(trim(resname))) return upper(n);
  const auto alpha = [](char c) { return g_ascii_isalpha(c) != 0; };
  // Two letters from column 13, a name of fewer than four characters.
  if (aligned && !standard && !name.empty() && alpha(name[0]) && n.size() >= 2 && n.size() < 4 && alpha(n[1]) &&
      is_element_symbol(n.substr(0, 2)))
    return upper(n.substr(0, 2));
  size_t k = 0;
  while (k < n.size() && !alpha(n[k])) ++k;
  if (k == n.size()) return {};
  if (is_element_symbol(n.substr(k, 1))) return upper(n.substr(k, 1));
  if (k + 1 < n.size() && is_element_symbol(n.substr(k, 2))) return upper(n.substr(k, 2));
  return {};
}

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
