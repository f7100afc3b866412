/*
 * Derives an atom's element from its name, residue name and column alignment, and tells hydrogens
 * from other atoms. Explicit evidence is tried before guesses from letters, and an empty result
 * means that no element was recognised. A separate check reports residues that hold more than one
 * CA atom.
 */
#include "parameter_libraries/atom_checks.h"

#include <glib.h>

#include <algorithm>

#include "parameter_libraries/identifiers.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
// Skips spaces only, whereas trim also removes tabs.
std::string_view first_two_adjusted(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  s = s.substr(b);
  return s.substr(0, std::min<size_t>(s.size(), 2));
}

bool is_alpha(char c) { return g_ascii_isalpha(c) != 0; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (g_ascii_toupper(a[k]) != g_ascii_toupper(b[k])) return false;
  return true;
}

// The two letters of a name that starts in column 13 (n: the name without
// blanks, b: the blanks before it), where they may name an element.
bool column13_letters(std::string_view n, size_t b, bool aligned) {
  // A leading blank leaves column 13 empty, as in " CA" for an alpha carbon, while "CA" without it
  // may be calcium. Four-character names fill that column for lack of room, so they prove nothing
  // and are excluded.
  return aligned && b == 0 && n.size() >= 2 && n.size() < 4 && is_alpha(n[0]) && is_alpha(n[1]);
}

}  // namespace

std::string_view column13_element(std::string_view name, bool aligned) {
  size_t b = 0;
  while (b < name.size() && is_blank(name[b])) ++b;
  const std::string_view n = trim(name);
  return column13_letters(n, b, aligned) ? element_symbol(n.substr(0, 2)) : std::string_view();
}

// Tries the strongest evidence first: a name equal to its residue's, as for ions, then the column
// 13 pair, then the first letter alone, and last that letter with its successor.
std::string_view element_from_names(std::string_view name, std::string_view resname, bool aligned, bool standard) {
  size_t b = 0, e = name.size();
  while (b < e && is_blank(name[b])) ++b;
  while (e > b && is_blank(name[e - 1])) --e;
  const std::string_view n = name.substr(b, e - b);
  if (n.empty()) return {};
  if (const std::string_view res = trim(resname); res.size() == n.size() && equal_nocase(n, res))
    if (const std::string_view ion = element_symbol(n); !ion.empty()) return ion;
  // Two letters from column 13, a name of fewer than four characters.
  if (!standard && column13_letters(n, b, aligned))
    if (const std::string_view two = element_symbol(n.substr(0, 2)); !two.empty()) return two;
  // Leading digits and signs are passed over, so "1HB" is judged from its H.
  size_t k = 0;
  while (k < n.size() && !is_alpha(n[k])) ++k;
  if (k == n.size()) return {};
  if (const std::string_view one = element_symbol(n.substr(k, 1)); !one.empty()) return one;
  // Reached when the single letter is no element: for "ZN", Z fails and the pair is tried.
  if (k + 1 < n.size()) return element_symbol(n.substr(k, 2));
  return {};
}

bool is_hydrogen_atom(std::string_view name, std::string_view element) {
  const std::string_view el = rtrim(first_two_adjusted(element));
  // A given element decides alone; the name counts only when the element is blank.
  if (!el.empty()) return el == "H" || el == "D" || el == "T";
  const std::string_view nm = first_two_adjusted(name);
  if (!nm.empty() && nm[0] == 'H') return true;
  // Covers names with a digit in front, such as "1HB", whose first two characters are "1H".
  return !name.empty() && name[0] >= '0' && name[0] <= '9' && nm.size() >= 2 && nm[1] == 'H';
}

void chk_structure(std::string_view file_name, const coordinates &cd, const sequence &seq) {
  int prev_residue = 0;
  for (int a = 1; a <= cd.natm; ++a) {
    if (!field_equal(cd.atmnam(a).view(), "CA")) continue;
    const int r = cd.iresatm(a);
    // Only CA atoms update prev_residue, so two of them match even with other atoms between. The
    // range test keeps invalid residue numbers from resid_string.
    if (r == prev_residue && r >= 1 && r <= seq.nres)
      wrtmsg(686, "chk_structure", {.S = {resid_string(r, cd, seq), file_name}});
    prev_residue = r;
  }
}

}  // namespace kvl
