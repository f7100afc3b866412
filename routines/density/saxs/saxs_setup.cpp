// Set-up of a scattering data set, the form-factor files and slot rules, and
// the SAXS list of energy data.
#include <algorithm>
#include <cmath>
#include <string>

#include "density/saxs/saxs.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/selections.h"

namespace kvl {

namespace {

// Both constants are rounded to single precision before being widened, so they differ from the
// exact double values after about seven digits. Writing them as plain double literals would
// slightly shift every solvent width and form factor.
constexpr double kTwoThirds = static_cast<double>(2.0f / 3.0f);
constexpr double kFourPi = static_cast<double>(12.566370964050293f);

std::string fx(double v, int w, int d) { return format_fixed(v, w, d); }

std::string free_real(double v) {
  char b[64];
  std::snprintf(b, sizeof b, " %.7g", v);
  return b;
}

// A word as a single-precision real widened; false when it is no number.
bool word_real(const std::vector<std::string> &w, size_t i, double &v) {
  // An index past the last word counts as no number, so a line that is too short fails in the same
  // way as one with unreadable text.
  if (i >= w.size()) return false;
  double d = 0.0;
  if (read_real_str(w[i], d) != 0) return false;
  // The round trip through float drops the digits beyond single precision, which keeps file values
  // at the precision of the constants above.
  v = static_cast<double>(static_cast<float>(d));
  return true;
}

// Turns a volume v into the width of the Gaussian used for displaced solvent, v^(2/3) / 4π. For v
// = 8 that is 4 / 12.566, about 0.318. A negative v gives NaN, because pow has no real result for
// a fractional power of it; ini_saxs looks for this after the form factors are built.
double solvent_width(double v) { return std::pow(v, kTwoThirds) / kFourPi; }

// One line of an element file: five Gaussian amplitudes a with their exponents b, a constant c and
// a volume v. g is not read from the file but derived from v by solvent_width.
struct element_coefs {
  double a[5] = {}, b[5] = {}, c = 0.0, v = 0.0, g = 0.0;
};

// Reads up to natomtyp element lines; false on an unreadable line (file
// closed either way).
bool read_elements(saxsdata &sd, std::string_view routine, std::vector<element_coefs> &out) {
  FileHandle *fh = file_open(sd.formfactor_file.trimmed(), "r");
  if (!fh) return false;
  bool ok = true;
  std::string line;
  for (int i = 1;; ++i) {
    bool eof = false;
    if (dstr_readdataline(fh, line, &eof) != 0 || eof) break;
    // The limit is tested after a line has been read, so surplus lines produce the message but
    // still count as success. It also guarantees that out holds no more than natomtyp entries,
    // which the callers need to stay inside the form-factor array.
    if (i > sd.natomtyp) {
      logout_str("\n" + std::string(routine) +
                 ":More formfactors in FILE than specified in natomtyp\n ignoring these lines");
      break;
    }
    const std::vector<std::string> w = split_words(line);
    element_coefs e;
    bool good = true;
    // Word 0 is a label and is skipped. Words 1 to 5 are a, word 6 is c, words 7 to 11 are b and
    // word 12 is v, so a line needs 13 words. For j = 0 the pair read is words 1 and 7.
    for (int j = 0; j < 5; ++j) good = good && word_real(w, 1 + j, e.a[j]) && word_real(w, 7 + j, e.b[j]);
    good = good && word_real(w, 6, e.c) && word_real(w, 12, e.v);
    // A bad line ends the reading, but the elements before it stay in out. The return value is how
    // a caller learns that the list is cut short.
    if (!good) {
      ok = false;
      break;
    }
    e.g = solvent_width(e.v);
    out.push_back(e);
  }
  int flag = 0;
  file_close(fh, flag);
  return ok;
}

// Expects q to be (s / 4π)² already, not s. At q = 0 each exponential is 1 and the result is c
// plus the sum of the five amplitudes.
double element_f(const element_coefs &e, double q) {
  double f = e.c;
  for (int j = 0; j < 5; ++j) f += e.a[j] * std::exp(-e.b[j] * q);
  return f;
}

}  // namespace

// The numbers count form-factor columns, including the extra one that ini_saxs adds after
// natomtyp. It compares them with natomtyp + 1, so "CA" needs natomtyp of at least 20, "allh" 9
// and "heav" 13. An unknown name gives 0, which asks for nothing.
int saxs_columns_needed(std::string_view represtyp) {
  if (represtyp == "CA") return 21;
  if (represtyp == "allh") return 10;
  if (represtyp == "heav") return 14;
  return 0;
}

// Fills one column per file line from two Gaussians and a constant, minus the solvent term. Line i
// becomes column i, so the order of the lines must follow the residue type numbers that
// saxs_assignformfactorca returns. The array and the grid s must be set up beforehand.
void saxs_formca(saxsdata &sd) {
  FileHandle *fh = file_open(sd.formfactor_file.trimmed(), "r");
  if (!fh) return;
  std::string line;
  bool warned = false, complete = true;
  for (int i = 1;; ++i) {
    bool eof = false;
    if (dstr_readdataline(fh, line, &eof) != 0 || eof) break;
    if (i > sd.natomtyp) {
      logout_str("saxs_formca: More formfactors in FILE than specified");
      logout_str("    in natomtyp - ignoring these...");
      logout_str("    -> natomtyp = " + std::to_string(sd.natomtyp) + "\n");
      break;
    }
    std::vector<std::string> w = split_words(line);
    if (w.size() < 4) {
      logout_str("saxs_formca: Not enough columns in formfactor file");
      logout_str("  ----- exit ----- \n");
      complete = false;
      break;
    }
    if (w.size() > 7 && i == 1 && !warned) {
      logout_str("saxs_formca: More parameters in file than needed - ");
      logout_str(" omitted everything beyond column 7!\n");
      warned = true;
    }
    double a1, b1, a2, b2, c, v;
    if (!word_real(w, 1, a1) || !word_real(w, 2, b1) || !word_real(w, 3, a2) || !word_real(w, 4, b2) ||
        !word_real(w, 5, c) || !word_real(w, 6, v)) {
      complete = false;
      break;
    }
    const double g = solvent_width(v);
    for (int k = 1; k <= sd.ns; ++k) {
      const double s2 = sd.s(k) * sd.s(k);
      // Here the exponents b multiply s² directly, whereas the element files use (s / 4π)². The
      // two kinds of file are therefore not interchangeable. At s = 0 the value is a1 + a2 + c -
      // rho_solv * v.
      sd.formfactor(k, i) = a1 * std::exp(-b1 * s2) + a2 * std::exp(-b2 * s2) + c - sd.rho_solv * v * std::exp(-g * s2);
    }
  }
  int flag = 0;
  file_close(fh, flag);
  // The extra column is zeroed so that atoms pointing at it have no scattering. With natomtyp = 20
  // it is column 21, the slot given to unrecognized residue types.
  if (complete)
    for (int k = 1; k <= sd.ns; ++k) sd.formfactor(k, sd.natomtyp + 1) = 0.0;
}

// Gives each element line its own column, in file order, which matches the numbers from
// saxs_element_slot. The solvent term uses s² itself, while the Gaussians of the element take the
// scaled q.
void saxs_formallatm(saxsdata &sd) {
  std::vector<element_coefs> el;
  read_elements(sd, "saxs_formallatm", el);
  for (size_t i = 0; i < el.size(); ++i)
    for (int k = 1; k <= sd.ns; ++k) {
      const double s = sd.s(k), q = (s / kFourPi) * (s / kFourPi);
      sd.formfactor(k, static_cast<int>(i) + 1) =
          element_f(el[i], q) - sd.rho_solv * el[i].v * std::exp(-el[i].g * s * s);
    }
}

// Builds 14 columns for heavy atoms merged with their hydrogens. Unlike the all-hydrogen case, an
// unreadable line stops it before any column is written.
void saxs_formheavatm(saxsdata &sd) {
  std::vector<element_coefs> el;
  if (!read_elements(sd, "saxs_formheavatm", el)) return;
  // Each pair is an element line and a number of hydrogens, and its row is the slot returned by
  // saxs_assformfac_heavat. Row 4 is {3, 3}, element 3 with three hydrogens. Reordering the rows
  // without changing that function would give atoms the wrong form factor.
  static constexpr int kGroups[14][2] = {{3, 0}, {3, 1}, {3, 2}, {3, 3},  {4, 0},  {4, 1}, {4, 2},
                                         {4, 3}, {5, 0}, {5, 1}, {10, 0}, {10, 1}, {9, 0}, {15, 0}};
  const int nel = static_cast<int>(el.size());
  for (int grp = 0; grp < 14; ++grp) {
    const int e = kGroups[grp][0], h = kGroups[grp][1];
    for (int k = 1; k <= sd.ns; ++k) {
      double f = 0.0;
      // A group whose element has no line in the file gets zero instead of reading past el. The
      // last group needs element 15, so with natomtyp = 13, the smallest value ini_saxs accepts,
      // its column is zero.
      if (e <= sd.natomtyp && e <= nel && (h == 0 || nel >= 1)) {
        const double s = sd.s(k), q = (s / kFourPi) * (s / kFourPi);
        const element_coefs &E = el[static_cast<size_t>(e - 1)];
        f = element_f(E, q) - sd.rho_solv * E.v * std::exp(-E.g * s * s);
        if (h > 0) {
          const element_coefs &H = el[0];
          // Hydrogens are taken from the first element line and simply added, each with its own
          // solvent term, as if they sat at the centre of the heavy atom.
          f += h * (element_f(H, q) - sd.rho_solv * H.v * std::exp(-H.g * s * s));
        }
      }
      if (grp + 1 <= sd.formfactor.extent(2)) sd.formfactor(k, grp + 1) = f;
    }
  }
}

// Residue types 1 to 20 are their own column number. Any other type, including the 0 that ini_saxs
// passes when it finds none, is logged and sent to column 21.
int saxs_assignformfactorca(int restyp) {
  if (restyp >= 1 && restyp <= 20) return restyp;
  logout_str("\nsaxs_assignformfactorca:unrecognized residue type " + std::to_string(restyp));
  return 21;
}

int saxs_element_slot(std::string_view name) {
  switch (name.empty() ? ' ' : name[0]) {
    case 'C': return 3;
    case 'N': return 4;
    case 'O': return 5;
    case 'M': return 8;
    case 'P': return 9;
    case 'S': return 10;
    default: return 1;
  }
}

// Maps an atom name n and residue type t to a row of kGroups, counted from 1. The same name can
// carry different numbers of hydrogens in different residues: "CB" gives 4 for type 1 but 2 for
// type 17, which is {3, 1}, one hydrogen. A type not listed for a name, including 0, takes the
// last choice on its line.
int saxs_assformfac_heavat(std::string_view n, int t) {
  auto in = [t](std::initializer_list<int> l) { return std::find(l.begin(), l.end(), t) != l.end(); };
  auto is = [&n](std::string_view list) { return indexw(list, n) > 0; };
  if (n == "CA") return in({6, 24}) ? 3 : 2;
  if (n == "CT") return 4;
  if (n == "C") return 1;
  if (n == "CB") return t == 1 ? 4 : t == 6 ? 1 : in({8, 17, 18}) ? 2 : 3;
  if (n == "CG") return in({3, 5, 7, 12, 19, 20, 22, 27}) ? 1 : t == 10 ? 2 : 3;
  if (n == "CG1") return t == 8 ? 3 : 4;
  if (n == "CG2") return 4;
  if (n == "CD") return in({4, 14, 23}) ? 1 : 3;
  if (n == "CD1") return in({5, 19, 20}) ? 2 : in({8, 10}) ? 4 : 1;
  if (n == "CD2") return in({5, 7, 20, 26}) ? 2 : t == 10 ? 4 : 1;
  if (n == "CE") return t == 9 ? 3 : t == 11 ? 4 : 1;
  if (n == "CE1") return in({5, 7, 20, 26, 27}) ? 2 : 1;
  if (n == "CE2") return in({5, 20}) ? 2 : 1;
  if (n == "CE3") return t == 19 ? 2 : 1;
  if (n == "CZ") return t == 5 ? 2 : 1;
  if (n == "CZ1") return 1;
  if (n == "CZ2" || n == "CZ3") return t == 19 ? 2 : 1;
  if (is("CH2 CHA CHC CHD")) return 2;
  if (is("CAA CBA CBB CBC CAD CBD")) return 3;
  if (n == "N") return in({13, 37}) ? 5 : 6;
  if (n == "ND") return 5;
  if (n == "ND1") return t == 7 ? 6 : 5;
  if (n == "ND2") return t == 12 ? 7 : 5;
  if (n == "NH1" || n == "NH2") return t == 15 ? 7 : 5;
  if (n == "NE") return t == 15 ? 6 : 5;
  if (n == "NE1") return t == 19 ? 6 : 5;
  if (n == "NE2") return in({14, 23}) ? 7 : 5;
  if (n == "NZ") return t == 9 ? 8 : 5;
  if (is("NA NB NC")) return 5;
  if (is("O OE1 OE2 OD1 OD2 O1A O2A OXT OT1 OT2")) return 9;
  if (n == "OG") return t == 16 ? 10 : 9;
  if (n == "OG1") return t == 17 ? 10 : 9;
  if (n == "OH") return t == 20 ? 10 : 9;
  if (n == "SD") return 11;
  if (n == "SG") return t == 2 ? 12 : 11;
  if (n == "P") return 13;
  if (n == "AU") return 14;
  // An unknown name does not stop the set-up: it is logged and treated as row 1, element 3 without
  // hydrogens.
  logout_str("\nsaxs_assformfac_heavat: ATOM <" + std::string(n) + "> unknown \n");
  return 1;
}

// The stored values are the square roots of the weights that ini_saxs logs: s where the log says
// s^2. With "hybrid" and s_hybrid = 0.1, s = 0.05 gets 0.1 and s = 0.3 gets 0.3. It reads s,
// wswitch and s_hybrid, so these must be set first.
void saxs_weights(saxsdata &sd) {
  const std::string_view w = sd.wswitch.trimmed();
  for (int i = 1; i <= sd.ns; ++i) {
    const double s = sd.s(i);
    sd.w_s(i) = w == "sq" ? s : w == "hybrid" ? std::max(s, sd.s_hybrid) : 1.0;
  }
}

// Gives sinc and cosine of x, from the tables when use_lookup is set. False means x lies outside
// the table; sn and cs are then left untouched, so the result must be tested before they are used.
bool saxs_sinc_cos(const saxsdata &sd, double x, double &sn, double &cs) {
  if (!sd.use_lookup) {
    sn = sinc(x);
    cs = std::cos(x);
    return true;
  }
  // Linear between the two entries around x: the profile and the term stay
  // continuous in the distances, so the analytic gradient is theirs.
  const double u = x * sd.nlookup;
  // Written as a negated comparison so that NaN is rejected along with negative values. The upper
  // limit keeps entry k + 1, needed for the interpolation, inside the table.
  if (!(u >= 0.0) || u >= static_cast<double>(sd.sinc_lookup.extent() - 1)) return false;
  const int64_t k = static_cast<int64_t>(u);
  // With nlookup = 500 and x = 0.5031, u is 251.55, so k = 251 and t = 0.55: the result lies 55
  // percent of the way from the entry for 0.502 to the one for 0.504.
  const double t = u - static_cast<double>(k);
  const double *sl = sd.sinc_lookup.data() + k, *cl = sd.cos_lookup.data() + k;
  sn = sl[0] + t * (sl[1] - sl[0]);
  cs = cl[0] + t * (cl[1] - cl[0]);
  return true;
}

// Fills sd in steps that depend on each other: limits and grid, then weights, then form factors,
// then the slot of each selected atom. Returns 0 on success and 1 on failure. The early returns
// leave sd partly filled, so it must not be used after them.
int ini_saxs(saxsdata &sd, const model &mdl, const saxs_ini_args &a) {
  constexpr std::string_view R = "ini_saxs";
  int status = 0;
  const int natm = mdl.cd.natm;
  const int count = static_cast<int>(a.atoms.size());
  sd.nsaxsatm = count;
  resize_1d(sd.isaxsatm, 1, std::max(count, 1), false, R, "isaxsatm");
  std::copy(a.atoms.begin(), a.atoms.end(), sd.isaxsatm.data());
  std::vector<logical> flags(static_cast<size_t>(std::max(natm, 1)));
  // A failed selection is remembered in status but does not stop the set-up; the 1 is returned at
  // the very end.
  if (selection_set_picatm(mdl, a.atoms, flags) != 0) status = 1;

  sd.reserved_flag = false;
  sd.s_min = a.s_min;
  sd.s_max = a.s_max;
  // Step and entries per unit are reciprocal: 500 * 0.002 = 1. The table code below repeats both
  // numbers as literals, so all of these places must change together or lookups will land on the
  // wrong entries.
  sd.lookup_step = 0.002;
  sd.nlookup = 500;
  sd.maxns = std::max(a.maxs, a.ns);
  // Keeps the low-pass limit inside the sampled range: a value above s_max is replaced by s_max.
  // The test on s_low below does the same at the lower end.
  if (a.s_hi <= a.s_max) {
    sd.s_hi = a.s_hi;
    logout_str("ini_saxs: specified low-pass:  s_hi=" + fx(sd.s_hi, 6, 4));
  } else {
    sd.s_hi = sd.s_max;
    logout_str("ini_saxs: specified low-pass > maxs! - set s_hi = maxs = " + free_real(sd.s_max));
  }
  if (a.s_low < a.s_min || a.s_low < 0.0) {
    logout_str("ini_saxs: impossible choice of s_low - set s_low = s_min");
    logout_str("             specified s_low=" + fx(a.s_low, 6, 4) + " s_min=" + fx(a.s_min, 6, 4));
    logout_str("             set s_low=" + fx(a.s_min, 6, 4));
    sd.s_low = sd.s_min;
  } else {
    sd.s_low = a.s_low;
    logout_str("ini_saxs: specified hi-pass: s_low=" + fx(sd.s_low, 6, 4));
  }
  logout_str("############ sampling parameters #################");
  logout_str(" s_min = " + fx(sd.s_min, 6, 4) + ", s_max = " + fx(sd.s_max, 6, 4));
  logout_str(" s_low = " + fx(sd.s_low, 6, 4) + ", s_hi = " + fx(sd.s_hi, 6, 4));
  logout_str("#################################################");

  sd.dr = a.dr;
  sd.ns = a.ns;
  sd.nr = a.nr;
  sd.dr_exp = a.dr_exp;
  sd.nr_exp = a.nr_exp;
  sd.natomtyp = a.natomtyp;
  sd.represtyp.assign(a.represtyp);
  sd.formfactor_file.assign(a.filename);
  // The ns points include both ends, hence ns - 1 intervals. From 0 to 0.5 with 51 points the step
  // is 0.01.
  sd.ds = (sd.s_max - sd.s_min) / (sd.ns - 1);
  for (auto *f : {&sd.intensity, &sd.s, &sd.w_s}) resize_1d(*f, 1, sd.maxns, true, R, "s");

  // Sized for the largest argument, nr * dr * s_max. With nr = 100, dr = 0.1 and s_max = 0.5 that
  // is 5, giving 2501 entries from 0 to 5; saxs_sinc_cos refuses x = 5 and above.
  const int64_t nlook = static_cast<int64_t>(sd.nr * sd.s_max * sd.dr * 500.0) + 1;
  if (a.use_lookup) {
    sd.use_lookup = true;
    resize_1d(sd.sinc_lookup, 1, nlook, true, R, "sinc_lookup");
    resize_1d(sd.cos_lookup, 1, nlook, true, R, "cos_lookup");
    sd.sinc_lookup(1) = 1.0;
    sd.cos_lookup(1) = 1.0;
    for (int64_t k = 2; k <= nlook; ++k) {
      const double x = static_cast<double>(k - 1) * 0.002;
      sd.sinc_lookup(k) = sinc(x);
      sd.cos_lookup(k) = std::cos(x);
    }
    logout_str("ini_saxs: use_lookup = True");
    logout_str("          using lookup tables for sinc and cos");
  } else {
    sd.use_lookup = false;
    logout_str("ini_saxs: use_lookup = False");
    logout_str("          no lookup tables used");
  }
  // This switch and the next three are turned on here but not off: when the argument is false, the
  // value already in sd remains. use_lookup and smooth_pr, in contrast, are set either way.
  if (a.use_offset) {
    sd.use_offset = true;
    logout_str("ini_saxs: use_offset = True");
    logout_str("          allow for additive const in experimental data");
  }
  if (a.use_rolloff) {
    sd.use_rolloff = true;
    logout_str("ini_saxs: use_rolloff= True");
    logout_str("          allow for Gaussian rolloff - make sure you have ");
    logout_str("          libsaxs, which is NOT part of korvanel ");
  }
  if (a.use_conv) {
    sd.use_conv = true;
    logout_str("ini_saxs: use_conv= True - convolute with nitrogen formfactor");
  }
  if (a.mixflag) {
    sd.mixflag = true;
    logout_str("ini_saxs: mixflag = True");
    logout_str("      more than one conformation simultaneously");
    logout_str("      make sure that set in FIRST saxsstructure");
  }
  if (a.mixflag && a.use_offset) {
    logout_str("ini_saxs: use_offset AND mixflag does not work\n");
    report_error(R, ValueError, "use_offset and mixflag cannot be combined");
    return 1;
  }
  if (sd.ns >= 1) sd.s(1) = sd.s_min;
  // The grid is built by repeated addition, so rounding can leave the last point a few digits away
  // from s_max.
  for (int i = 2; i <= sd.ns; ++i) sd.s(i) = sd.s(i - 1) + sd.ds;

  if (a.wswitch == "unity") {
    sd.wswitch.assign("unity");
    sd.s_hybrid = 0.0;
    logout_str("ini_saxs: wswitch = <unity> ");
    logout_str("          using w(s) = 1 for all s");
  } else if (a.wswitch == "sq") {
    sd.wswitch.assign("sq");
    sd.s_hybrid = 0.0;
    logout_str("ini_saxs: wswitch = <sq>");
    logout_str("          using w(s) = s^2\n");
  } else if (a.wswitch == "hybrid") {
    sd.wswitch.assign("hybrid");
    sd.s_hybrid = a.s_hybrid;
    logout_str("ini_saxs: wswitch = <hybrid>");
    logout_str("          using w(s) = " + fx(sd.s_hybrid * sd.s_hybrid, 8, 5) + " for s < " + fx(sd.s_hybrid, 8, 5) +
               ", otherwise s^2");
  } else {
    sd.wswitch.assign("unity");
    sd.s_hybrid = 0.0;
    logout_str("ini_saxs: unknown wswitch");
    logout_str("          using w(s) = 1");
  }
  // Has to come after the grid and the choice of wswitch, since it reads both.
  saxs_weights(sd);
  sd.rho_solv = a.rho_solv;
  logout_str("ini_saxs: rho_solv = " + fx(sd.rho_solv, 8, 6));
  logout_str("          electron density of solvent in e/A^3\n");

  const std::string &rep = a.represtyp;
  if (rep == "heav") {
    logout_str("ini_saxs: represtyp = <heav>");
    logout_str("          Heavy atom mode");
  } else if (rep == "allh") {
    logout_str("ini_saxs: represtyp = <allh>");
    logout_str("          All hydrogen mode");
  } else if (rep == "CA") {
    logout_str("ini_saxs: represtyp = <CA>");
    logout_str("          reduced representation - make sure ");
    logout_str("          that only CA or CB atoms are used");
  } else {
    logout_str("ini_saxs: unrecognized restyp");
    logout_str("          choose <CA>, <allh>, or <heav>\n");
    logout_str("---- STOPPED in ini_saxs -------");
    report_error(R, ValueError, "Unknown representation <" + rep + ">");
    return 1;
  }
  // Checked before the array is sized, so that the highest slot number the representation needs
  // has a column. For "heav", natomtyp = 12 gives 13 columns where 14 are needed, and is refused.
  if (sd.natomtyp + 1 < saxs_columns_needed(rep)) {
    report_error(R, ValueError,
                 "natomtyp = " + std::to_string(sd.natomtyp) + " is too small for representation <" + rep +
                     ">; at least " + std::to_string(saxs_columns_needed(rep) - 1) + " is needed");
    return 1;
  }
  resize_2d(sd.formfactor, 1, sd.maxns, 1, sd.natomtyp + 1, true, R, "formfactor");
  {
    // The readers below return nothing and simply leave when the file does not open. Opening it
    // once here turns that case into a failed set-up.
    FileHandle *probe = file_open(sd.formfactor_file.trimmed(), "r");
    if (!probe) return 1;
    int flag = 0;
    file_close(probe, flag);
  }
  if (rep == "heav") saxs_formheavatm(sd);
  if (rep == "allh") saxs_formallatm(sd);
  if (rep == "CA") saxs_formca(sd);
  // A file made for another representation can give values that are no
  // numbers (a negative volume under a fractional power): every profile of
  // the set-up would then be NaN.
  for (int slot = 1; slot <= sd.natomtyp + 1; ++slot)
    for (int k = 1; k <= sd.ns; ++k)
      if (!std::isfinite(sd.formfactor(k, slot))) {
        report_errorf(R, ValueError,
                      "Form factor %d of file %s is not a number at s = %.4f: the file does not fit representation "
                      "<%s>",
                      slot, std::string(sd.formfactor_file.trimmed()).c_str(), sd.s(k), rep.c_str());
        return 1;
      }

  sd.spaceflag.assign(a.spaceflag);
  if (a.spaceflag == "reciprocal") {
    logout_str("ini_saxs: spaceflag=<reciprocal>");
    logout_str("          compute I(s) in reciprocal space");
  } else if (a.spaceflag == "real") {
    logout_str("ini_saxs: spaceflag=<real>");
    logout_str("          compute I(s) in real space via P(r)");
    logout_str("          dr= " + fx(sd.dr, 8, 6) + ", nr= " + format_int(sd.nr, 8));
    // The distance histogram is needed in real-space mode alone, so reciprocal mode does not
    // allocate it here.
    resize_1d(sd.p_r, 1, sd.nr, true, R, "p_r");
    // The first bin stands for distance 0, so nr bins reach (nr - 1) * dr: 201 bins of 0.5 cover
    // 100.
    logout_str("       =>  max Diameter = " + fx((sd.nr - 1) * sd.dr, 10, 4));
  } else {
    logout_str("ini_saxs: unrecognized spaceflag");
    logout_str("          choose <reciprocal> or <real> ");
    logout_str("          set to <reciprocal> ");
    sd.spaceflag.assign("reciprocal");
  }

  resize_1d(sd.atmindx, 1, std::max(natm, 1), true, R, "atmindx");
  // Slot 0 marks an atom outside the selection, as the slot rules return numbers from 1 upwards.
  std::fill(sd.atmindx.data(), sd.atmindx.data() + sd.atmindx.extent(), 0);
  for (int i = 1; i <= natm; ++i) {
    if (!flags[static_cast<size_t>(i - 1)]) continue;
    const int res = mdl.cd.iresatm(i);
    // Type 0 stands for a residue that is out of range or has no type table. The slot rules accept
    // it and use their fallback choices.
    const int t = mdl.seq.irestyp.allocated() && res >= 1 && res <= mdl.seq.irestyp.extent() ? mdl.seq.irestyp(res) : 0;
    const std::string_view name = mdl.cd.atmnam(i).trimmed();
    // The last branch can only mean "heav", because any other representation has already returned
    // with an error.
    sd.atmindx(i) = rep == "CA"     ? saxs_assignformfactorca(t)
                    : rep == "allh" ? saxs_element_slot(name)
                                    : saxs_assformfac_heavat(name, t);
  }
  if (a.pr_smooth) {
    sd.smooth_pr = true;
    logout_str("ini_saxs: smoothing of p_r according to s_max= " + fx(sd.s_max, 8, 6));
  } else {
    sd.smooth_pr = false;
  }
  return status;
}

// Inserts a node so that it ends up at the given position, counted from 0. In a list A, B, C,
// position 1 gives A, new, B, C. Zero or a negative position puts it at the head, and one past the
// end appends it. The node stores the pointer sd itself, not a copy of the data.
void saxsdata_pt_new(energy_data &ed, int position, saxsdata *sd) {
  // release gives up automatic ownership: from here the linked list holds the node until
  // saxsdata_pt_del destroys it.
  saxsdata_node *node = make_record<saxsdata_node>().release();
  node->saxs = sd;
  if (!ed.saxs || position <= 0) {
    node->next = ed.saxs;
    ed.saxs = node;
    return;
  }
  saxsdata_node *at = ed.saxs;
  for (int k = 0; k < position - 1 && at->next; ++k) at = at->next;
  node->next = at->next;
  at->next = node;
}

// Removes the node at a position counted from 0. A position past the end removes the last node, so
// 5 in a list of three takes the third, and a negative one removes the head. An empty list is left
// as it is.
void saxsdata_pt_del(energy_data &ed, int position) {
  if (!ed.saxs) return;
  // Walking with a pointer to the link, not to the node, lets the head be removed by the same
  // assignment as any other node.
  saxsdata_node **link = &ed.saxs;
  for (int k = 0; k < position && (*link)->next; ++k) link = &(*link)->next;
  saxsdata_node *gone = *link;
  *link = gone->next;
  // The node is destroyed after the list has been joined around it, because its next pointer is
  // still needed for that.
  destroy_record(gone);
}

}  // namespace kvl
