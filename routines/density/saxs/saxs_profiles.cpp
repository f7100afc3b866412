// Model profiles and P(r), scale fitting and chi, and the experimental files.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "density/saxs/saxs.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/linear_algebra.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/stripes.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Computes model scattering profiles from atom pairs, fits them to measured data and reads the
// measured files. saxs_model_profile either sums over pairs at each s directly or first builds the
// distance histogram P(r) and transforms it; both leave the result in intensity. The fitting
// routines then scale profiles in place and derive chi over the band given by saxs_band_indices.
// Reading a profile replaces the s grid and divides the weights by the errors, so it belongs after
// set-up and before the model profile is computed. The data set record carries all this state
// between calls.
constexpr double kMinDist2 = static_cast<double>(1e-7f);

double pair_distance(const saxs_coords &c, int a, int b) {
  const double dx = c.x[a - 1] - c.x[b - 1], dy = c.y[a - 1] - c.y[b - 1], dz = c.z[a - 1] - c.z[b - 1];
  return std::sqrt(std::max(dx * dx + dy * dy + dz * dz, kMinDist2));
}

// Slot 0 means that the atom does not scatter; the pair loops skip such atoms.
int slot_of(const saxsdata &sd, int atom) { return atom >= 1 && atom <= sd.atmindx.extent() ? sd.atmindx(atom) : 0; }

std::string free_real(double v) {
  char b[64];
  std::snprintf(b, sizeof b, " %.7g", v);
  return b;
}

// Narrows the value to single precision and widens it again, so 0.1 is held as about 0.1000000015.
// v is left alone on failure.
bool file_real(const std::vector<std::string> &w, size_t i, double &v) {
  double d = 0.0;
  if (i >= w.size() || read_real_str(w[i], d) != 0) return false;
  v = static_cast<double>(static_cast<float>(d));
  return true;
}

using rolloff_fn = void (*)(double *, double *, double *, double *, double *, int *, int *, int *, double *, double *,
                            double *, double *, int *, int *);

rolloff_fn rolloff_routine() {
  // A static initialiser runs once per process, so a failed search is remembered too and not
  // repeated at each fit.
  static rolloff_fn fn = [] {
    // Next to this library first, then on the library path.
    void *h = nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&saxs_rolloff_available), &info) != 0 && info.dli_fname) {
      std::string dir(info.dli_fname);
      // Keeps the directory with its slash. When the library's name has no slash the string
      // becomes empty, and the bare file name is then looked up in the usual way.
      dir.resize(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/') + 1);
      // Binding everything at load time makes an unresolved symbol show up here, where the
      // fallback can still act, and not in the middle of a fit.
      h = dlopen((dir + "libsaxs.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!h) h = dlopen("libsaxs.so", RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<rolloff_fn>(dlsym(h, "saxs_fit_test_")) : nullptr;
  }();
  return fn;
}

// Every data line of the file split into words, with its line number in the
// file; the read status.
int read_word_lines(FileHandle *fh, std::vector<std::vector<std::string>> &lines, std::vector<int> &numbers) {
  // Ends with 0 only at the end of the file. A read error returns 1 with the lines gathered so far
  // still in the vectors.
  std::string line;
  for (;;) {
    bool eof = false;
    if (dstr_readdataline(fh, line, &eof) != 0) return 1;
    if (eof) return 0;
    lines.push_back(split_words(line));
    numbers.push_back(line_numberf(fh));
  }
}

// The words of every data line of a file of at least two; the status.
int read_table_file(std::string_view path, std::string_view routine, std::vector<std::vector<std::string>> &lines,
                    std::vector<int> &numbers) {
  FileHandle *fh = file_open(path, "r");
  if (!fh) return 1;
  int st = read_word_lines(fh, lines, numbers), flag = 0;
  // The file is closed even after a failed read, and a failing close turns a good read into a
  // failure.
  file_close(fh, flag);
  if (st == 0 && flag != 0) st = 1;
  // Both readers divide by n - 1 to get a mean spacing, so a single data line cannot be accepted.
  if (st == 0 && lines.size() < 2) {
    report_errorf(routine, ValueError, "The file %s needs at least two data lines", std::string(path).c_str());
    st = 1;
  }
  return st;
}

// Word i of a data line as a finite number (single precision widened), or a
// report naming the file and line.
bool table_real(const std::vector<std::string> &w, size_t i, double &v, std::string_view routine, std::string_view path,
                int line) {
  // Column i counts from 0 here but from 1 in the message. The finiteness test comes after the
  // narrowing, so a number too large for single precision is refused as well.
  if (i < w.size() && file_real(w, i, v) && std::isfinite(v)) return true;
  report_errorf(routine, ValueError, "File %s, line %d: column %d %s", std::string(path).c_str(), line,
                static_cast<int>(i + 1),
                i < w.size() ? ("'" + w[i] + "' is not a finite number").c_str() : "is missing");
  return false;
}

}  // namespace

bool saxs_rolloff_available() { return rolloff_routine() != nullptr; }

// The returned spans point into buf, which must outlive them and stay unchanged while they are in
// use.
saxs_coords model_saxs_coords(const model &mdl, std::vector<double> (&buf)[3]) {
  const size_t n = static_cast<size_t>(std::max(mdl.cd.natm, 0));
  const float *src[3] = {mdl.cd.x.data(), mdl.cd.y.data(), mdl.cd.z.data()};
  for (int k = 0; k < 3; ++k) buf[k].assign(src[k], src[k] + n);
  return {buf[0], buf[1], buf[2]};
}

// The upper end is the first point above s_hi, so the band reaches one point past it. With s = 0,
// 0.1, 0.2, 0.3, 0.4 and limits 0.15 and 0.25 the band runs from point 3 (0.2) to point 4 (0.3).
void saxs_band_indices(const saxsdata &sd, int &i_low, int &i_hi) {
  const int m = static_cast<int>(std::min<int64_t>(sd.maxns, sd.s.extent()));
  i_hi = 0;
  for (int i = 1; i <= m; ++i)
    if (sd.s(i) > sd.s_hi) {
      i_hi = i;
      break;
    }
  // The scan covers the whole capacity, which may hold points past ns, so the result is cut back
  // to ns; ns also serves when no point exceeds s_hi.
  if (i_hi == 0 || i_hi > sd.ns) i_hi = sd.ns;
  i_low = 0;
  for (int i = 1; i <= m; ++i)
    if (sd.s(i) >= sd.s_low) {
      i_low = i;
      break;
    }
  // When no point reaches s_low the band starts at the first point.
  i_low = std::max(i_low, 1);
}

// Evaluates the Debye sum, the squares of all form factors plus 2 fa fb sinc(s d) for each pair,
// on the band points only. The rest of intensity is zero afterwards, and so is the whole profile
// after a failure.
int saxs_computeis(saxsdata &sd, const saxs_coords &c, std::span<const int> atoms) {
  int i_low = 1, i_hi = 0;
  saxs_band_indices(sd, i_low, i_hi);
  double *I = sd.intensity.data();
  std::fill(I, I + sd.intensity.extent(), 0.0);
  if (i_hi < i_low) return 0;
  const int nb = i_hi - i_low + 1;
  const double *s = sd.s.data() + (i_low - 1);
  // Points at the first band point of the slot's column, so fa, fb and s share the same 0-based
  // index below.
  auto column = [&](int slot) { return &sd.formfactor(i_low, slot); };
  const double *table = sd.use_lookup ? sd.sinc_lookup.data() : nullptr;
  const double density = sd.nlookup;
  const size_t n = atoms.size();
  const int nstripes = stripe_count(static_cast<long long>(n));
  std::vector<std::vector<double>> part(static_cast<size_t>(nstripes));
  std::vector<double> bad(static_cast<size_t>(nstripes), -1.0);  // a distance beyond the tables
  run_stripes(nstripes, [&](int stripe) {
    // Each thread's own allocation: no cache line shared with another stripe.
    std::vector<double> acc(static_cast<size_t>(nb), 0.0);
    // Rows are dealt out in turn, since early rows have more partners than late ones and equal
    // blocks would load the first thread most.
    for (size_t ia = static_cast<size_t>(stripe); ia < n; ia += static_cast<size_t>(nstripes)) {
      const int a = atoms[ia], sa = slot_of(sd, a);
      if (sa == 0) continue;
      const double *fa = column(sa);
      for (size_t ib = ia + 1; ib < n; ++ib) {
        const int b = atoms[ib], sb = slot_of(sd, b);
        if (sb == 0) continue;
        const double *fb = column(sb);
        const double d = pair_distance(c, a, b);
        double sn, cs;
        // Called for its range check alone; sn and cs are not used. As s increases along the grid,
        // one check covers the whole band for this pair.
        if (!saxs_sinc_cos(sd, s[nb - 1] * d, sn, cs)) {
          bad[static_cast<size_t>(stripe)] = d;
          return;
        }
        if (table) {
          // The last band point has the largest argument, checked above;
          // linear between entries, as saxs_sinc_cos.
          for (int i = 0; i < nb; ++i) {
            // nlookup is the number of table entries per unit of argument. With 1000, an argument
            // of 0.0123 gives u = 12.3, so entry 12 is moved three tenths of the way towards entry
            // 13.
            const double u = s[i] * d * density;
            const int64_t k = static_cast<int64_t>(u);
            const double v = table[k] + (u - static_cast<double>(k)) * (table[k + 1] - table[k]);
            acc[static_cast<size_t>(i)] += 2.0 * v * fa[i] * fb[i];
          }
        } else {
          for (int i = 0; i < nb; ++i) acc[static_cast<size_t>(i)] += 2.0 * sinc(s[i] * d) * fa[i] * fb[i];
        }
      }
      // An atom paired with itself has distance 0 and sinc 1, and counts once where the other
      // pairs count twice.
      for (int i = 0; i < nb; ++i) acc[static_cast<size_t>(i)] += fa[i] * fa[i];
    }
    part[static_cast<size_t>(stripe)] = std::move(acc);
  });
  // Must come before the merge: a stripe that stopped early never stored its sums, and its empty
  // part would be read past the end.
  for (double d : bad)
    if (d >= 0.0) {
      report_errorf("saxs_computeis", IndexError, "Pair distance %.3f beyond the lookup tables (nr * dr = %.3f)", d,
                    sd.nr * sd.dr);
      return 1;
    }
  std::vector<double> acc(static_cast<size_t>(nb), 0.0);
  // Parts are added in stripe order after the threads are done, so thread timing does not alter
  // the rounding of the result.
  for (const auto &p : part)
    for (int i = 0; i < nb; ++i) acc[static_cast<size_t>(i)] += p[static_cast<size_t>(i)];
  std::copy(acc.begin(), acc.end(), I + (i_low - 1));
  return 0;
}

// Builds the distance histogram with each pair weighted by its form factors at the first grid
// point; the dependence on s is put back by saxs_is_from_pr.
int saxs_computepr(saxsdata &sd, const saxs_coords &c, std::span<const int> atoms) {
  resize_1d(sd.p_r, 1, sd.nr, true, "saxs_computepr", "p_r");
  double *p = sd.p_r.data();
  std::fill(p, p + sd.nr, 0.0);
  auto f0 = [&](int slot) { return sd.formfactor(1, slot); };
  const size_t n = atoms.size();
  const int nstripes = stripe_count(static_cast<long long>(n));
  std::vector<std::vector<double>> part(static_cast<size_t>(nstripes));
  std::vector<char> beyond(static_cast<size_t>(nstripes), 0);
  run_stripes(nstripes, [&](int stripe) {
    std::vector<double> acc(static_cast<size_t>(sd.nr), 0.0);
    for (size_t ia = static_cast<size_t>(stripe); ia < n; ia += static_cast<size_t>(nstripes)) {
      const int a = atoms[ia], sa = slot_of(sd, a);
      if (sa == 0) continue;
      const double fa = f0(sa);
      for (size_t ib = ia + 1; ib < n; ++ib) {
        const int b = atoms[ib], sb = slot_of(sd, b);
        if (sb == 0) continue;
        // Rounds to the nearest bin centre (bin - 1) * dr. With dr = 0.1 a distance of 1.23 gives
        // 13.8, hence bin 13 with centre 1.2.
        const int64_t bin = static_cast<int64_t>(pair_distance(c, a, b) / sd.dr + 1.5);
        if (bin > sd.nr) {
          beyond[static_cast<size_t>(stripe)] = 1;
          return;
        }
        // Only pairs with ib above ia are visited, so the factor 2 stands for the other order.
        acc[static_cast<size_t>(bin - 1)] += 2.0 * fa * f0(sb);
      }
      // The self terms have distance 0 and go to bin 1; the transform needs them there, while
      // saxs_pr leaves them out of its output.
      acc[0] += fa * fa;
    }
    part[static_cast<size_t>(stripe)] = std::move(acc);
  });
  // One distance past the last bin fails the whole call and leaves p_r at zero, as nothing has
  // been merged yet.
  if (std::find(beyond.begin(), beyond.end(), 1) != beyond.end()) {
    MsgValues v;
    v.I = {sd.nr};
    wrtmsg(705, "saxs_computepr", v);
    return 1;
  }
  for (const auto &acc : part)
    for (int k = 0; k < sd.nr; ++k) p[k] += acc[static_cast<size_t>(k)];
  return 0;
}

// Transforms the histogram at every grid point up to ns, not just on the band as saxs_computeis
// does.
void saxs_is_from_pr(saxsdata &sd) {
  // The histogram knows the form factors at one s only, so this damping supplies a common fall
  // with s, for example exp(-0.0575), about 0.94, at s = 0.5. chi_gradient uses the same constant
  // and must change with it.
  const double damp = static_cast<double>(0.23f);
  for (int i = 1; i <= sd.ns; ++i) {
    const double s = sd.s(i);
    double sum = 0.0;
    for (int k = 1; k <= sd.nr; ++k) {
      if (sd.p_r(k) == 0.0) continue;
      sum += sd.p_r(k) * sinc(s * (k - 1) * sd.dr);
    }
    sd.intensity(i) = std::exp(-damp * s * s) * sum;
  }
}

// Replaces y by its convolution with a Gaussian cut off at four sigma on either side. A full width
// of 2.3548 with h = 0.5 gives sigma 1, half 8 and a kernel of 17 points.
void saxs_1dconvolve(std::span<double> y, double h, double fwhm) {
  logout_str("saxs_1dconcolve");
  const double sigma = fwhm / static_cast<double>(2.3548200130462646f);
  const int half = static_cast<int>(std::lround(4.0 * sigma / h));
  std::vector<double> kernel(static_cast<size_t>(2 * half + 1));
  for (int i = 1; i <= 2 * half + 1; ++i) {
    const double r = (i - half - 1) * h;
    kernel[static_cast<size_t>(i - 1)] = std::exp(-r * r / (2.0 * sigma * sigma)) / (sigma * 2.5066283095076436);
  }
  const int m = static_cast<int>(y.size());
  std::vector<double> z(y.size(), 0.0);
  // The first point is not spread, though it can receive from its neighbours; points at or below
  // the small threshold are passed over too.
  for (int k = 2; k <= m; ++k) {
    if (!(y[static_cast<size_t>(k - 1)] > static_cast<double>(1.2e-7f))) continue;
    // Clamped to the array, so the part of a peak that falls beyond either end is dropped.
    for (int j = std::max(k - half, 1); j <= std::min(k + half, m); ++j)
      z[static_cast<size_t>(j - 1)] += y[static_cast<size_t>(k - 1)] * kernel[static_cast<size_t>(j - k + half)];
  }
  // The sums are gathered apart because each input point must still be unsmoothed when it is read.
  std::copy(z.begin(), z.end(), y.begin());
}

// Gathers the fine bins of p_r into bins centred on r_exp. With dr = 0.5, h = 1 and centres 0, 1,
// 2 the second bin takes r = 0.5, 1.0 and 1.5, and r = 2.0 opens the third. The target must be
// cleared beforehand, since bin 1 is never written here.
int saxs_smooth_pr(saxsdata &sd, double h, int m) {
  if (sd.dr > h) {
    logout_str("sample_dr is smaller than dr in ini_saxs!\n");
    return 1;
  }
  // A zero bound makes the first distance above zero open bin 2, which keeps the self terms at r =
  // 0 out of the result.
  double bound = 0.0;
  int k = 1;
  for (int j = 2; j <= sd.nr; ++j) {
    const double rj = (j - 1) * sd.dr;
    if (rj <= bound) {
      sd.p_r_resamp(k) += sd.p_r(j);
    } else {
      ++k;
      if (k > m) return 0;
      bound = sd.r_exp(k) + h / 2.0;
      sd.p_r_resamp(k) = sd.p_r(j);
    }
  }
  if (sd.smooth_pr) {
    // The width 2 pi / s_max is the finest detail the data can resolve, about 12.6 for s_max =
    // 0.5.
    logout_str("smoothing");
    saxs_1dconvolve(std::span<double>(sd.p_r_resamp.data(), static_cast<size_t>(m)), sd.dr_exp,
                    static_cast<double>(6.2831854820251465f) / sd.s_max);
  } else {
    logout_str("no smoothing");
  }
  return 0;
}

// The routine name serves the log message only. For real space the histogram must succeed before
// the transform, which reads p_r.
int saxs_model_profile(saxsdata &sd, const saxs_coords &c, std::string_view routine) {
  const std::span<const int> atoms(sd.isaxsatm.data(), static_cast<size_t>(std::max(sd.nsaxsatm, 0)));
  const std::string_view sp = sd.spaceflag.trimmed();
  if (sp == "reciprocal") return saxs_computeis(sd, c, atoms);
  if (sp == "real") {
    if (saxs_computepr(sd, c, atoms) != 0) return 1;
    saxs_is_from_pr(sd);
    return 0;
  }
  logout_str("\n" + std::string(routine) + ": unrecognized spaceflag: " + std::string(sp) + "\n Bye, Bye... ");
  return 1;
}

int saxs_intens(saxsdata &sd, const model &mdl, std::string_view file, bool fit) {
  std::vector<double> buf[3];
  if (saxs_model_profile(sd, model_saxs_coords(mdl, buf), "saxs_intens") != 0) return 1;
  FileHandle *fh = file_open(file, "w");
  if (!fh) return 1;
  write_line(fh, "# nmesh=" + format_int(sd.ns, 7) + " meshdens=" + format_fixed(sd.ds, 14, 7));
  if (!fit) {
    for (int i = 1; i <= sd.ns; ++i)
      write_line(fh, format_fixed(sd.s(i), 22, 5) + format_fixed(sd.intensity(i), 22, 5));
  } else {
    int lo, hi;
    saxs_band_indices(sd, lo, hi);
    // Scaling also rewrites intensity, so it has to precede the loop that writes the model column.
    sd.scale = saxs_scale(sd, lo, hi);
    for (int i = 1; i <= sd.ns; ++i) {
      // Grid points without a measured value are written as 0 and do not stop the output.
      const double e = sd.int_exp.extent() >= i ? sd.int_exp(i) : 0.0;
      write_line(fh, format_fixed(sd.s(i), 7, 4) + "  " + format_fixed(sd.intensity(i), 22, 5) + "  " +
                         format_fixed(sd.use_offset ? e + sd.offset : e, 22, 5));
    }
  }
  int flag = 0;
  file_close(fh, flag);
  return flag != 0 ? 1 : 0;
}

int saxs_pr(saxsdata &sd, const model &mdl, std::string_view file) {
  const std::string_view sp = sd.spaceflag.trimmed();
  if (sp == "reciprocal") {
    report_error("saxs_pr", ValueError, "change spaceflag to <real> in ini_saxs!");
    return 1;
  }
  if (sp != "real") {
    logout_str("\nsaxs_intens: unrecognized spaceflag: " + std::string(sp) + "\n Bye, Bye... ");
    return 1;
  }
  std::vector<double> buf[3];
  const saxs_coords c = model_saxs_coords(mdl, buf);
  const std::span<const int> atoms(sd.isaxsatm.data(), static_cast<size_t>(std::max(sd.nsaxsatm, 0)));
  if (saxs_computepr(sd, c, atoms) != 0) return 1;
  // Without a measured P(r) the output takes over the model's own bins, which makes the spacings
  // equal and leads to the plain copy below.
  if (!sd.p_r_exp.allocated()) {
    sd.dr_exp = sd.dr;
    sd.nr_exp = sd.nr;
  }
  if (sd.p_r_resamp.extent() < sd.nr_exp) resize_1d(sd.p_r_resamp, 1, sd.nr_exp, true, "saxs_pr", "p_r_resamp");
  const double r_max = (sd.nr_exp - 1) * sd.dr_exp;
  if (std::fabs(sd.dr - sd.dr_exp) > static_cast<double>(0.001f)) {
    if (!sd.p_r_exp.allocated() || sd.r_exp.extent() < sd.nr_exp) {
      logout_str("saxs_pr: no experimental p_r read -");
      logout_str(" allocating p_r_exp and r_exp");
      resize_1d(sd.p_r_exp, 1, sd.nr_exp, true, "saxs_pr", "p_r_exp");
      resize_1d(sd.r_exp, 1, sd.nr_exp, false, "saxs_pr", "r_exp");
      for (int i = 1; i <= sd.nr_exp; ++i) sd.r_exp(i) = (i - 1) * sd.dr_exp;
    }
    // saxs_smooth_pr adds into its bins and leaves the first alone, so values from an earlier call
    // would otherwise survive.
    std::fill(sd.p_r_resamp.data(), sd.p_r_resamp.data() + sd.nr_exp, 0.0);
    if (saxs_smooth_pr(sd, sd.dr_exp, sd.nr_exp) != 0) return 1;
  } else {
    // Equal spacing allows a copy bin by bin, up to the shorter of the two lengths. Bin 1 holds
    // the self terms and is set to zero, in line with the resampled case.
    const int m = static_cast<int>(std::min<int64_t>(sd.nr_exp, sd.nr));
    for (int i = 2; i <= m; ++i) sd.p_r_resamp(i) = sd.p_r(i);
    sd.p_r_resamp(1) = 0.0;
  }
  // This word asks for the calculation alone; the result stays in p_r_resamp.
  if (file == "None") return 0;
  FileHandle *fh = file_open(file, "w");
  if (!fh) return 1;
  write_line(fh, "# r_max=" + format_fixed(r_max, 14, 3) + " sample_dr=" + format_fixed(sd.dr_exp, 8, 5));
  for (int i = 1; i <= sd.nr_exp; ++i)
    write_line(fh, format_fixed(static_cast<double>(static_cast<float>(i - 1) * static_cast<float>(sd.dr_exp)), 22, 5) +
                       "  " + format_fixed(sd.p_r_resamp(i), 22, 5));
  int flag = 0;
  file_close(fh, flag);
  return flag != 0 ? 1 : 0;
}

// Sums the squared products over points i1 to i2, 1-based and inclusive; an empty range gives 0.
double saxs_weighted_norm(std::span<const double> x, std::span<const double> y, int i1, int i2) {
  double n = 0.0;
  for (int i = i1; i <= i2; ++i) {
    const double v = x[static_cast<size_t>(i - 1)] * y[static_cast<size_t>(i - 1)];
    n += v * v;
  }
  return n;
}

// Least-squares fit of c, and of an offset added to the measured values if wanted, from weighted
// sums over the band. With unit weights, M = 1, 2 and E = 1, 3 the sums give c0 = 1.4, then offset
// 1 and c = 2, which fits both points exactly.
double saxs_scale(saxsdata &sd, int lo, int hi) {
  double sw = 0, se = 0, sm = 0, sem = 0, smm = 0;
  for (int i = lo; i <= hi; ++i) {
    const double W = sd.w_s(i) * sd.w_s(i), E = sd.int_exp(i), M = sd.intensity(i);
    sw += W;
    se += W * E;
    sm += W * M;
    sem += W * E * M;
    smm += W * M * M;
  }
  const double c0 = sem / smm;
  double c = c0;
  if (sd.use_offset) {
    sd.offset = (c0 * sm - se) / (sw - sm * sm / smm);
    c = (sm * sd.offset + sem) / smm;
  }
  if (sd.use_rolloff && rolloff_routine()) {
    // The outside routine takes its arguments by address, so the counts and flags go in as local
    // copies that it cannot change in the data set. c, the offset and the roll-off terms are
    // handed over as they are and may come back altered. This path returns before the scaling loop
    // below.
    int ns = sd.ns, ilo = lo, ihi = hi, off = sd.use_offset ? 1 : 0, conv = sd.use_conv ? 1 : 0;
    rolloff_routine()(sd.intensity.data(), sd.int_exp.data(), sd.w_s.data(), sd.sigma_exp.data(), sd.s.data(), &ns,
                      &ilo, &ihi, &c, &sd.rolloff_a, &sd.rolloff_b, &sd.offset, &off, &conv);
    return c;
  }
  if (sd.use_rolloff) logout_str("saxs_scale: libsaxs not found - fitting without roll-off");
  // Scales the whole grid, not just the band. Fitting again without recomputing the profile starts
  // from scaled values, so a plain fit would then return 1.
  for (int i = 1; i <= sd.ns; ++i) sd.intensity(i) *= c;
  return c;
}

double saxs_chi_single(saxsdata &sd, int lo, int hi) {
  double norm = 0.0;
  // After a profile is read w_s is the weight divided by the error, so w_s * sigma_exp is the
  // weight itself. With weights of 1 the norm is the number of band points and chi is the mean
  // squared deviation in units of the error.
  for (int i = lo; i <= hi; ++i) norm += (sd.w_s(i) * sd.sigma_exp(i)) * (sd.w_s(i) * sd.sigma_exp(i));
  // Must run before the sum below, which expects intensity to be scaled already.
  sd.scale = saxs_scale(sd, lo, hi);
  double chi = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const double E = sd.use_offset ? sd.int_exp(i) + sd.offset : sd.int_exp(i);
    const double d = E - sd.intensity(i);
    chi += sd.w_s(i) * sd.w_s(i) * d * d;
  }
  if (!(norm > 0.0)) {
    report_error("saxs_chi_single", ValueError, "The weighted norm of the band is zero");
    return 0.0;
  }
  return chi / norm;
}

// Solves the normal equations A c = b for one factor per profile, where A holds the weighted
// products of the profiles and b their products with the measured data. On success the columns in
// M come back multiplied by their factors.
int saxs_scale_mix(saxsdata &sd, int n, std::vector<std::vector<double>> &M, int lo, int hi, std::vector<double> &c) {
  if (sd.use_offset) {
    logout_str("saxs_scale_mix: offset not implemented for mixtures");
    logout_str("                choose offset=False in ini_saxs \n");
    return 1;
  }
  std::vector<double> b(static_cast<size_t>(n), 0.0), A(static_cast<size_t>(n * n), 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = lo; i <= hi; ++i) {
      const double W = sd.w_s(i) * sd.w_s(i);
      b[static_cast<size_t>(k)] += W * sd.int_exp(i) * M[static_cast<size_t>(k)][static_cast<size_t>(i - 1)];
      for (int l = k; l < n; ++l)
        A[static_cast<size_t>(k * n + l)] += W * M[static_cast<size_t>(k)][static_cast<size_t>(i - 1)] *
                                             M[static_cast<size_t>(l)][static_cast<size_t>(i - 1)];
    }
  // Only the upper triangle was summed; the matrix is symmetric, so the rest is mirrored.
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < k; ++l) A[static_cast<size_t>(k * n + l)] = A[static_cast<size_t>(l * n + k)];
  const double a11 = A[0];
  if (!(a11 != 0.0)) {
    report_error("saxs_scale_mix", ValueError, "The first profile is zero on the band");
    return 1;
  }
  c.assign(static_cast<size_t>(n), 0.0);
  if (n == 2) {
    // Dividing by a11 brings the entries near 1, and the last division undoes it. With A = 4, 2,
    // 2, 3 and b = 10, 8 the determinant is 0.5 and the factors are 1.75 and 1.5.
    const double p11 = A[0] / a11, p12 = A[1] / a11, p22 = A[3] / a11, D = p11 * p22 - p12 * p12;
    if (D == 0.0) {
      report_error("saxs_scale_mix", ValueError, "Singular mixture matrix");
      return 1;
    }
    c[0] = ((p22 * b[0] - p12 * b[1]) / D) / a11;
    c[1] = ((p11 * b[1] - p12 * b[0]) / D) / a11;
    // A negative share has no meaning in a mixture, so that profile is dropped and the other is
    // fitted alone.
    if (c[0] < 0.0) {
      c[0] = 0.0;
      c[1] = b[1] / A[3];
    } else if (c[1] < 0.0) {
      c[1] = 0.0;
      c[0] = b[0] / a11;
    }
    logout_str("scalefacs(1)=" + free_real(c[0]));
    logout_str("scalefacs(2)=" + free_real(c[1]));
  } else {
    std::vector<float> inv(A.size());
    // matinv works in single precision, so the matrix is scaled by a11 before narrowing; large
    // intensities could otherwise lose their range. This branch also serves a single profile, and
    // it does not limit the signs of the factors.
    for (size_t i = 0; i < A.size(); ++i) inv[i] = static_cast<float>(A[i] / a11);
    int ierr = 0;
    matinv(inv, n, n, ierr);
    if (ierr != 0) return 1;
    for (int k = 0; k < n; ++k) {
      double v = 0.0;
      for (int l = 0; l < n; ++l)
        v += static_cast<double>(inv[static_cast<size_t>(k * n + l)]) * b[static_cast<size_t>(l)];
      c[static_cast<size_t>(k)] = v / a11;
    }
  }
  for (int k = 0; k < n; ++k)
    for (int i = 1; i <= sd.ns; ++i) M[static_cast<size_t>(k)][static_cast<size_t>(i - 1)] *= c[static_cast<size_t>(k)];
  return 0;
}

int saxs_chi_mix(saxsdata &sd, int lo, int hi, int n, std::vector<std::vector<double>> &M, double &chi,
                 std::vector<double> &c) {
  double norm = 0.0;
  for (int i = lo; i <= hi; ++i) norm += (sd.w_s(i) * sd.sigma_exp(i)) * (sd.w_s(i) * sd.sigma_exp(i));
  // Leaves scaled columns in M, which is why the model value below is their plain sum.
  if (saxs_scale_mix(sd, n, M, lo, hi, c) != 0) return 1;
  chi = 0.0;
  for (int i = lo; i <= hi; ++i) {
    double m = 0.0;
    for (int k = 0; k < n; ++k) m += M[static_cast<size_t>(k)][static_cast<size_t>(i - 1)];
    const double d = sd.int_exp(i) - m;
    chi += sd.w_s(i) * sd.w_s(i) * d * d;
  }
  if (!(norm > 0.0)) {
    report_error("saxs_chi_mix", ValueError, "The weighted norm of the band is zero");
    return 1;
  }
  chi /= norm;
  return 0;
}

// Needs at least one attached data set. The columns are copies, zero past a shorter profile, so
// fitting them leaves the data sets' intensities alone until a caller writes them back.
std::vector<std::vector<double>> saxs_profile_columns(const energy_data &ed) {
  const saxsdata &first = *ed.saxs->saxs;
  std::vector<std::vector<double>> M;
  for (const saxsdata_node *p = ed.saxs; p; p = p->next) {
    std::vector<double> col(static_cast<size_t>(first.maxns), 0.0);
    const int64_t m = std::min<int64_t>(first.maxns, p->saxs->intensity.extent());
    std::copy(p->saxs->intensity.data(), p->saxs->intensity.data() + m, col.begin());
    M.push_back(std::move(col));
  }
  return M;
}

int saxs_chifun(energy_data &ed, const model &mdl, bool transfer_is) {
  if (!ed.saxs) {
    report_error("saxs_chifun", ValueError, "No SAXS data sets are attached");
    return 1;
  }
  std::vector<double> buf[3];
  const saxs_coords c = model_saxs_coords(mdl, buf);
  if (transfer_is) logout_str("transfer_is = True - do not calculate I(s) again");
  int n = 0;
  // The loop also counts the data sets, so it runs even when the profiles are kept as they are.
  for (saxsdata_node *p = ed.saxs; p; p = p->next, ++n)
    if (!transfer_is && saxs_model_profile(*p->saxs, c, "saxs_intens") != 0) return 1;
  saxsdata &first = *ed.saxs->saxs;
  if (first.mixflag) {
    std::vector<std::vector<double>> M = saxs_profile_columns(ed);
    int lo, hi;
    saxs_band_indices(first, lo, hi);
    double chi = 0.0;
    std::vector<double> f;
    if (saxs_chi_mix(first, lo, hi, n, M, chi, f) != 0) return 1;
    int k = 0;
    // Only the factors are stored here; the intensities stay unscaled, unlike in saxs_score. The
    // chi of the mixture goes to the first data set alone.
    for (saxsdata_node *p = ed.saxs; p; p = p->next, ++k) p->saxs->scale = f[static_cast<size_t>(k)];
    first.chi = chi;
    return 0;
  }
  for (saxsdata_node *p = ed.saxs; p; p = p->next) {
    int lo, hi;
    saxs_band_indices(*p->saxs, lo, hi);
    p->saxs->chi = saxs_chi_single(*p->saxs, lo, hi);
  }
  return 0;
}

int saxs_read_file(saxsdata &sd, std::string_view path) {
  std::vector<std::vector<std::string>> lines;
  std::vector<int> numbers;
  if (read_table_file(path, "saxs_read", lines, numbers) != 0) return 1;
  const std::string file(path);
  const int n = static_cast<int>(lines.size());
  const int status = 0;
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].size() < 2 || lines[k].size() != lines.back().size()) {
      report_errorf("saxs_read", ValueError,
                    "File %s, line %d: every data line of a profile needs the same two or three columns", file.c_str(),
                    numbers[k]);
      return 1;
    }
  // Reading divides the weights by the errors in place, so a second read would divide them twice.
  if (sd.reserved_flag) {
    report_error("saxs_read", ValueError, "The data set already holds a profile; set it up again before reading");
    return 1;
  }
  // The grid's spacing, band and fits take the s values in increasing order.
  double previous = 0.0;
  for (int k = 1; k <= n; ++k) {
    const int line = numbers[static_cast<size_t>(k - 1)];
    double s = 0.0;
    if (!table_real(lines[static_cast<size_t>(k - 1)], 0, s, "saxs_read", file, line)) return 1;
    // Compared after narrowing to single precision, so two values that differ only beyond it count
    // as equal and are refused.
    if (k > 1 && !(s > previous)) {
      report_errorf("saxs_read", ValueError,
                    "File %s, line %d: s = %g is not above the s of the data line before it (%g, line %d); the "
                    "s values of a profile must increase strictly from line to line",
                    file.c_str(), line, s, previous, numbers[static_cast<size_t>(k - 2)]);
      return 1;
    }
    previous = s;
  }
  if (n != sd.ns) {
    logout_str("saxs_read: ns other than specified in ini_saxs");
    logout_str("           ns_old = " + format_int(sd.ns, 6) + " changed to ns_file = " + format_int(n, 6));
    sd.ns = n;
    if (n > sd.maxns) {
      sd.maxns = n;
      logout_str("more frequencies than specified in ini_saxs(maxs)");
      logout_str("exit...");
      report_errorf("saxs_read", ValueError,
                    "File %s, line %d: more data lines (%d) than the set-up holds (maxs = %d); set the data set up "
                    "again with maxs of at least %d",
                    file.c_str(), numbers[static_cast<size_t>(sd.w_s.extent() < n ? sd.w_s.extent() : n - 1)], n,
                    static_cast<int>(sd.w_s.extent()), n);
      return 1;
    }
  }
  if (sd.w_s.extent() < n || sd.s.extent() < n) {
    report_error("saxs_read", ValueError, "The data set is not set up for this profile");
    return 1;
  }
  resize_1d(sd.int_exp, 1, sd.maxns, true, "saxs_read", "int_exp");
  resize_1d(sd.sigma_exp, 1, sd.maxns, true, "saxs_read", "sigma_exp");
  // Used when the file has no error column: 0.3 times the last intensity, so a last value of 10
  // gives about 3. A last value of zero or below is then refused by the check on positive errors.
  double def_err = 0.0;
  if (lines.back().size() < 3) {
    logout_str("saxs_read: No experimental error specified");
    logout_str("           error set to 0.3 I(s_max)");
    double last = 0.0;
    if (!table_real(lines.back(), 1, last, "saxs_read", file, numbers.back())) return 1;
    def_err = static_cast<double>(0.3f * static_cast<float>(last));
  }
  for (int k = 1; k <= n; ++k) {
    const auto &w = lines[static_cast<size_t>(k - 1)];
    const int line = numbers[static_cast<size_t>(k - 1)];
    double s, I, e = def_err;
    if (!table_real(w, 0, s, "saxs_read", file, line) || !table_real(w, 1, I, "saxs_read", file, line) ||
        (w.size() >= 3 && !table_real(w, 2, e, "saxs_read", file, line)))
      return 1;
    if (!(e > 0.0)) {
      report_errorf("saxs_read", ValueError, "File %s, line %d: experimental error of data line %d is not positive",
                    file.c_str(), line, k);
      return 1;
    }
    sd.s(k) = s;
    sd.int_exp(k) = I;
    sd.sigma_exp(k) = e;
    // Folds the error into the weight, so the chi sums, which square w_s, weight each point by 1 /
    // e^2.
    sd.w_s(k) /= e;
  }
  // Set only once every line has been taken over.
  sd.reserved_flag = true;
  if (sd.s(n) != sd.s_max) {
    logout_str("saxs_read: s_max in file differs from initial value");
    logout_str("       old s_max = " + format_fixed(sd.s_max, 8, 5) + " -> s_max = " + format_fixed(sd.s(n), 8, 5));
    sd.s_max = sd.s(n);
  }
  if (sd.s(1) != sd.s_min) {
    logout_str("saxs_read: s_min in file differs from initial value");
    logout_str("       old s_min = " + format_fixed(sd.s_min, 8, 5) + " -> s_min = " + format_fixed(sd.s(1), 8, 5));
    sd.s_min = sd.s(1);
  }
  // This is the mean spacing; the s values need not be evenly spaced. A range of 0 to 0.5 over 101
  // lines gives 0.005.
  sd.ds = (sd.s(n) - sd.s(1)) / (n - 1);
  int lo, hi;
  // The band is found again because the s values and ns may both have changed.
  saxs_band_indices(sd, lo, hi);
  sd.norm_exp = saxs_weighted_norm(std::span<const double>(sd.int_exp.data(), static_cast<size_t>(n)),
                                   std::span<const double>(sd.w_s.data(), static_cast<size_t>(n)), lo, hi);
  logout_str("saxs_read: Norm (=Integral) of SAXS data: " + format_fixed(sd.norm_exp, 20, 5) +
             " - integral ranged from s_low=" + format_fixed(sd.s_low, 8, 4) +
             " to s_hi=" + format_fixed(sd.s_hi, 8, 4));
  logout_str("       i_low=" + format_int(lo, 5) + " i_hi=" + format_int(hi, 5));
  return status;
}

// Unlike a profile, a P(r) file can be read again, since its arrays are simply replaced. Lines may
// differ in their number of columns, and r is not checked for order.
int saxs_pr_read_file(saxsdata &sd, std::string_view path) {
  std::vector<std::vector<std::string>> lines;
  std::vector<int> numbers;
  if (read_table_file(path, "saxs_pr_read", lines, numbers) != 0) return 1;
  const std::string file(path);
  const int n = static_cast<int>(lines.size());
  if (n != sd.nr_exp) {
    logout_str("saxs_pr_read: nr_exp = " + format_int(n, 6));
    sd.nr_exp = n;
  }
  for (auto *f : {&sd.p_r_exp, &sd.p_r_sig, &sd.r_exp}) resize_1d(*f, 1, n, true, "saxs_read", "p_r_exp");
  if (lines.front().size() < 3) logout_str("saxs_p_r_read: No experimental error specified");
  for (int k = 1; k <= n; ++k) {
    const auto &w = lines[static_cast<size_t>(k - 1)];
    const int line = numbers[static_cast<size_t>(k - 1)];
    // A line without a third column gets an error of 1.
    double r, p, e = 1.0;
    if (!table_real(w, 0, r, "saxs_pr_read", file, line) || !table_real(w, 1, p, "saxs_pr_read", file, line) ||
        (w.size() >= 3 && !table_real(w, 2, e, "saxs_pr_read", file, line)))
      return 1;
    sd.r_exp(k) = r;
    sd.p_r_exp(k) = p;
    sd.p_r_sig(k) = e;
  }
  // saxs_pr compares this mean spacing with the model's dr to choose between copying and
  // resampling. Distances from 0 to 50 in 51 lines give 1.
  sd.dr_exp = (sd.r_exp(n) - sd.r_exp(1)) / (n - 1);
  logout_str("saxs_pr_read: dr_exp = " + format_fixed(sd.dr_exp, 8, 5));
  return 0;
}

}  // namespace kvl
