/*
 * Checks 1-based indices against the model's arrays before reading them, so a bad index gives 0 or
 * blanks of fixed width.
 */
#include "energy/report_lines.h"

#include <algorithm>

namespace kvl {

int atom_residue(const model &mdl, int a) {
  if (a < 1 || a > mdl.cd.iresatm.ubound()) return 0;
  return mdl.cd.iresatm(a);
}

int residue_type(const model &mdl, int r) {
  // An r inside the array but beyond nres is refused too.
  if (r < 1 || r > mdl.seq.nres || r > mdl.seq.irestyp.ubound()) return 0;
  return mdl.seq.irestyp(r);
}

std::string residue_number(const model &mdl, int r) {
  if (r < 1 || r > mdl.cd.resnum.ubound()) return std::string(5, ' ');
  return std::string(mdl.cd.resnum(r).view());
}

std::string atom_name(const model &mdl, int a) {
  if (a < 1 || a > mdl.cd.atmnam.ubound()) return std::string(4, ' ');
  return std::string(mdl.cd.atmnam(a).view());
}

int model_residue_count(const model &mdl) {
  int64_t n = mdl.seq.nres;
  // An unallocated iatmr1 gives 0; nres 120 with iatmr1 ending at 100 gives 100.
  n = std::min<int64_t>(n, mdl.cd.iatmr1.allocated() ? mdl.cd.iatmr1.ubound() : 0);
  return static_cast<int>(std::max<int64_t>(n, 0));
}

std::string right_text(std::string_view s, int w) {
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<size_t>(w)));
  // This unsigned subtraction cannot wrap, as longer texts returned above; "abc" in 5 columns gets
  // two blanks.
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + std::string(s);
}

}  // namespace kvl
