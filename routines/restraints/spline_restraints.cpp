// Spline restraints: ranges, sampled blocks, conversion and tables.
#include "restraints/spline_restraints.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"

namespace kvl {

namespace {

constexpr float kPi = 3.1415927f;

// Reads are one-based and k outside 1..size yields 0, so a short parameter list never reads out of
// bounds.
float param(std::span<const float> p, int k) { return k >= 1 && k <= static_cast<int>(p.size()) ? p[k - 1] : 0.0f; }

// Same rule as param for header words. A header of six words gives 0 for word 7, which rsrrng
// raises to one dimension.
int word(std::span<const int32_t> h, int k) { return k >= 1 && k <= static_cast<int>(h.size()) ? h[k - 1] : 0; }

// Dihedral features take values all round the circle; a bond angle does not,
// and a user feature's range is not known here.
bool periodic_feature(int type) { return type == FEAT_DIHEDRAL || type == FEAT_DIHEDRAL2; }

// Value of a restraint (header, parameters) at feature value x.
float value_at(std::span<const int32_t> h, std::span<const float> p, const energy_data *edat, float x, int &status) {
  // The work size comes from header word 2, raised to at least 1. Only one feature value is passed
  // on, so this serves one-dimensional restraints.
  std::vector<float> work(form_work_size(std::max(word(h, 2), 1)));
  return form_value(1.0f, &x, h, p, edat, status, work);
}

// Counter of the spline tables written in this process.
int &table_counter() {
  static int counter = 0;
  return counter;
}

std::string table_name(std::string_view code, int counter) {
  std::string name = "default";
  gennam2("spl.", code, code, counter, 1, name, "");
  return name;
}

std::string fmtf(const char *f, double v) {
  // Room enough for "%10.5f" of the largest float: a sign, 39 digits, the point and 5 decimals
  // make 46 characters.
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string fmti(const char *f, int v) {
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

int write_tables(const model &mdl, const libraries &libs, int i, std::span<const int32_t> h, std::span<const float> p,
                 const energy_data *edat, std::span<const float> block, int n) {
  const int counter = ++table_counter();
  const float xlow = block[1], xup = block[2], step = block[3];
  // A header for the sampled block, laid out like the one of a stored restraint, lets value_at
  // evaluate the spline just as it evaluates the source form. Words 3 to 5 are carried over and
  // word 6 is the block length.
  const std::vector<int32_t> sh = {kSplineForm, n, word(h, 3), word(h, 4), word(h, 5), 2 * n + 6, 1};
  int status = 0;
  FileHandle *fh = nullptr;
  if (file_openf(fh, table_name("S", counter), "w") != 0) return 1;
  // Restraint i is still in the set here: the conversion only took it off the picked list, so its
  // atoms can be read by the old index.
  const std::span<const int32_t> atoms = restraint_atom_view(mdl.restraints, i);
  std::string caption = "#CAPTION_TEXT ";
  caption += std::to_string(i);
  for (int k = 1; k <= 4; ++k) caption += fmti("%4d", word(h, k));
  caption += " ";
  for (size_t k = 0; k < 2; ++k) caption += fmti("%5d", k < atoms.size() ? atoms[k] : 0);
  // Stays four blanks unless the second atom and its residue are both in range, which keeps the
  // caption's columns fixed.
  std::string resname = "    ";
  if (atoms.size() >= 2 && atoms[1] >= 1 && atoms[1] <= mdl.cd.natm) {
    const int res = mdl.cd.iresatm(atoms[1]);
    if (res >= 1 && res <= mdl.seq.nres) {
      const std::string nm = get_chmres(libs, mdl.seq.irestyp(res));
      resname = nm.substr(0, 4);
      resname.resize(4, ' ');
    }
  }
  caption += ' ';
  caption += resname;
  write_line(fh, caption);
  float x = xlow;
  // The S table has one row per knot, with the value of the source form. A failed evaluation ends
  // the loop, but the file is still closed before the status is tested.
  for (int k = 1; k <= n && status == 0; ++k, x += step) {
    const float v = value_at(h, p, edat, x, status);
    std::string line = fmti("%4d", k);
    line += fmtf("%10.5f", x);
    line += fmtf("%10.5f", v);
    write_line(fh, line);
  }
  int close_status = 0;
  file_closef(fh, close_status);
  if (status != 0 || close_status != 0) return 1;
  if (file_openf(fh, table_name("I", counter), "w") != 0) return 1;
  x = xlow;
  const float dx = (xup - xlow) / 199.0f;
  for (int k = 1; k <= 200 && status == 0; ++k, x += dx) {
    const float v = value_at(h, p, edat, x, status);
    const float s = status == 0 ? value_at(sh, block, edat, x, status) : 0.0f;
    std::string line = fmti("%4d", k);
    line += fmtf("%10.5f", x);
    line += fmtf("%10.5f", v);
    line += fmtf("%10.5f", s);
    write_line(fh, line);
  }
  file_closef(fh, close_status);
  return status != 0 || close_status != 0 ? 1 : 0;
}

}  // namespace

int rsrrng(std::span<const int32_t> h, std::span<const float> p, float w, float &xlow, float &xup) {
  constexpr std::string_view routine = "rsrrng";
  const int form = word(h, 1), ftype = word(h, 3), ndim = std::max(word(h, 7), 1);
  // Tested before the angle branch, which would otherwise hand this form a one-dimensional range.
  if (form == kBinormalForm) {
    wrtmsg(407, routine, {.I = {2}});
    return 1;
  }
  int status = 0;
  const bool angle = feature_is_angle(ftype, status);
  if (status != 0) return status;
  // Angle features take the full circle whatever their form or w. The forms refused in the switch
  // below are therefore refused on other features only; form 7 on a dihedral gets -pi to pi.
  if (angle) {
    xlow = -kPi;
    xup = kPi;
    return 0;
  }
  switch (form) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 8: wrtmsg(202, routine); return 1;
    case 3:
      // Centre and width: with parameters 3.8 and 0.1 and w = 5 the range is 3.3 to 4.3.
      xlow = param(p, 1) - w * param(p, 2);
      xup = param(p, 1) + w * param(p, 2);
      break;
    case 4: {
      const int m = word(h, 2);
      if (m < 1) {
        wrtmsg(202, routine);
        return 1;
      }
      // With m components, parameters m+1..2m are the centres and 2m+1..3m the widths. The lowest
      // and the highest centre set the two ends, each with its own width: centres 4 and 6, widths
      // 0.5 and 0.2 and w = 2 give 3 to 6.4.
      int lo = 1, hi = 1;
      for (int k = 2; k <= m; ++k) {
        if (param(p, m + k) < param(p, m + lo)) lo = k;
        if (param(p, m + k) > param(p, m + hi)) hi = k;
      }
      xlow = param(p, m + lo) - w * param(p, 2 * m + lo);
      xup = param(p, m + hi) + w * param(p, 2 * m + hi);
      break;
    }
    case kSplineForm:
      // Parameters 2 and 3 are the limits crspline stores in block[1] and block[2]. A spline keeps
      // its range, so w plays no part.
      xlow = param(p, 2);
      xup = param(p, 3);
      return 0;
    default:
      if (ndim >= 2) {
        wrtmsg(407, routine, {.I = {ndim}});
        return 1;
      }
      return user_form_get_range(h, ftype, word(h, 2), p, w, xlow, xup);
  }
  // Feature type 1 gets no negative range: centre 1, width 0.5 and w = 3 would start at -0.5 and
  // start at 0 instead.
  if (ftype == 1 && xlow <= 0.0f) xlow = 0.0f;
  return 0;
}

int crspline(const restraints &r, int i, const energy_data *edat, float w, int min_knots, float h,
             std::vector<float> &block, int &n, float &xlow, float &xup) {
  const std::span<const int32_t> hd = restraint_header_view(r, i);
  const std::span<const float> p = restraint_param_view(r, i);
  int status = rsrrng(hd, p, w, xlow, xup);
  if (status != 0) return status;
  // Written as a negated comparison so that a NaN spacing is refused too. An infinite or NaN range
  // stops here as well, before it can reach a conversion to int.
  if (!(h > 0.0f) || !std::isfinite(xup - xlow)) {
    report_errorf("crspline", ValueError, "Knot spacing must be positive: %g", static_cast<double>(h));
    return 1;
  }
  // The 2 adds the first knot and one interval beyond the range. The sum is done in double and
  // limited before the casts to int below.
  const double span = (static_cast<double>(xup) - xlow) / h + 2.0;
  if (span > 1.0e7) {
    report_errorf("crspline", ValueError, "Too many spline knots for the range: %g", span);
    return 1;
  }
  // A dihedral wraps: its grid is periodic, n knots spaced period / n (at
  // most h), so the energy and its slope agree at -pi and pi.
  const bool periodic = periodic_feature(word(hd, 3)) && word(hd, 7) <= 1;
  if (periodic) {
    const float period = xup - xlow;
    // The small subtraction keeps rounding from adding a knot when h divides the period. For a
    // period of 6.2832 and h = 0.5 the ratio 12.57 gives 13 knots and a spacing of 0.4833.
    n = std::max(static_cast<int>(std::ceil(period / h - 1.0e-4f)), min_knots);
    n = std::max(n, 2);
    h = period / static_cast<float>(n);
  } else {
    n = std::max(static_cast<int>(span), min_knots);
    n = std::max(n, 2);
    // The upper limit moves out to the last knot. A range of 0 to 1 with h = 0.3 gives span 5.33,
    // hence 5 knots and a limit of 1.2.
    xup = xlow + static_cast<float>(n - 1) * h;
  }
  block.assign(static_cast<size_t>(2 * n + 6), 0.0f);
  // Block layout: periodic flag (-1 periodic, 1 not), lower limit, upper limit, spacing, the
  // slopes at both limits, n knot values, then the n numbers spline_setup derives from them.
  block[0] = periodic ? -1.0f : 1.0f;
  block[1] = xlow;
  block[2] = xup;
  block[3] = h;
  float x = xlow;
  for (int k = 0; k < n; ++k, x += h) {
    // Periodic knots are placed from their index, so rounding errors do not add up around the
    // circle.
    if (periodic) x = xlow + static_cast<float>(k) * h;
    block[6 + static_cast<size_t>(k)] = value_at(hd, p, edat, x, status);
    if (status != 0) return status;
  }
  const SplineDim dim{block[0], xlow, xup, h, 0.0f, 0.0f};
  float *y = block.data() + 6;
  // Has to run before the two spline_deriv calls, which read the second half of the block that it
  // fills.
  spline_setup(dim.flag, h, y, n, y + n);
  block[4] = spline_deriv(dim, y, y + n, n, xlow);
  block[5] = spline_deriv(dim, y, y + n, n, xup);
  return 0;
}

int spline_restraints(model &mdl, const energy_data *edat, const libraries &libs, float h, float w,
                      const int32_t selector[3], int min_knots, std::string_view output) {
  note_restraint_edit();
  constexpr std::string_view routine = "spline_restraints";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  optvar opt;
  if (read_optvar("SPLINE", output, opt, "OUTPUT", true, true) != 0) return 1;
  const bool tables = optvar_test(opt, "SPLINE");
  restraints &r = mdl.restraints;
  // Fixed before the loop, so the splines appended to the picked list during the loop are not
  // visited themselves.
  const int start_count = r.npicked;
  int converted = 0, status = 0;
  std::vector<float> block;
  for (int k = 1; k <= start_count && status == 0; ++k) {
    const int i = r.indcsr(k);
    if (i < 1 || i > r.ncsr) continue;
    // Header, parameters and atoms are copied because appending a restraint can move the arrays
    // the views point into, and write_tables needs the old values afterwards.
    const std::vector<int32_t> hd(restraint_header_view(r, i).begin(), restraint_header_view(r, i).end());
    if (word(hd, 1) != selector[0] || word(hd, 3) != selector[1] || word(hd, 4) != selector[2]) continue;
    int n = 0;
    float xlow = 0, xup = 0;
    status = crspline(r, i, edat, w, min_knots, h, block, n, xlow, xup);
    if (status != 0) break;
    const std::vector<float> p(restraint_param_view(r, i).begin(), restraint_param_view(r, i).end());
    const std::vector<int32_t> atoms(restraint_atom_view(r, i).begin(), restraint_atom_view(r, i).end());
    // Zeroed rather than erased, so the positions still to be visited do not shift; the zeros are
    // dropped after the loop.
    r.indcsr(k) = 0;
    add_picked_restraint(r, atoms, block, kSplineForm, n, word(hd, 3), word(hd, 4));
    ++converted;
    if (tables) status = write_tables(mdl, libs, i, hd, p, edat, block, n);
  }
  wrtmsg(463, routine, {.I = {converted}});
  // Converted entries were replaced by the new restraints at the end.
  const int before = r.npicked;
  // Runs after a failure too, so no zeroed entry stays in the list. With 5 picked and 2 converted
  // the count goes from 7 back to 5, and a different count is reported as an error.
  if (r.npicked > 0) r.npicked = drop_nonpositive(std::span<int32_t>(&r.indcsr(1), static_cast<size_t>(r.npicked)));
  if (status == 0 && r.npicked != start_count) {
    wrtmsg(247, routine, {.I = {r.npicked, before}});
    status = 1;
  }
  return status;
}

int kvl_restraints_spline_f(model &mdl, const energy_data *edat, const libraries &libs, float h, float w,
                            const int32_t selector[3], int min_knots, std::string_view output) {
  // Every conversion of the call or none.
  restraint_additions_kept kept(mdl);
  const int32_t range[2] = {0, 99999};
  set_residue_span_range(mdl.restraints, range);
  return kept.keep_if(spline_restraints(mdl, edat, libs, h, w, selector, min_knots, output));
}

int spline_last_restraint(restraints &r, const energy_data *edat, float w, int min_knots, float h) {
  note_restraint_edit();
  const int i = r.ncsr;
  if (i < 1) return 0;
  std::vector<float> block;
  int n = 0;
  float xlow = 0, xup = 0;
  // The block is complete before the set is touched, so a failure here leaves the restraint as it
  // was.
  const int status = crspline(r, i, edat, w, min_knots, h, block, n, xlow, xup);
  if (status != 0) return status;
  std::span<int32_t> hd = restraint_header_view(r, i);
  const int old = hd[5];
  // The old parameters are replaced where they stand, which works because those of the last
  // restraint end the array. With 100 values in use, 2 of them old, and n = 20, the new total is
  // 100 - 2 + 46 = 144.
  const int need = r.npcsr - old + 2 * n + 6;
  if (need > r.maxpcsr) {
    r.maxpcsr = std::max(2 * r.maxpcsr, std::max(need + 20, 1000));
    amaxrestraints(r);
    // Growing can move the header storage, so the view is taken again before it is written to.
    hd = restraint_header_view(r, i);
  }
  r.npcsr = need;
  std::copy(block.begin(), block.end(), &r.pcsr(r.ipcsr(i)));
  hd[0] = kSplineForm;
  hd[1] = n;
  hd[5] = 2 * n + 6;
  return 0;
}

}  // namespace kvl
