/*
 * Writes the detailed log block of one restraint. wrt_viol_long first logs the indices and atoms
 * through identification, then evaluates the energy, then switches on the form to print its
 * parameters and measures. The small line helpers handle wrapping and labels, while deg, deg0,
 * force and slice turn raw parameters into what is shown. Parameters and features stay in radians
 * for all calculations, and only printed values are converted. Since lines are logged as they are
 * made, a failure midway leaves a partial block behind.
 */
#include "energy/violation_long.h"

#include <cmath>
#include <string>
#include <vector>

#include "energy/report_lines.h"
#include "energy/violations.h"
#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_store/shared_routines.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Values per log line before the text wraps; the three line writers share it.
constexpr size_t kPerLine = 99;

// "   label" then the values (F9.4 and a blank), 99 to a line.
void real_line(std::string_view label, const std::vector<float> &v) {
  // The loop body runs at least once, so an empty list still logs its label. Only the first line
  // carries the label: 150 values give a line of 99 and an unlabelled line of 51.
  size_t k = 0;
  do {
    std::string line = k == 0 ? "   " + std::string(label) : std::string();
    for (size_t j = 0; j < kPerLine && k < v.size(); ++j, ++k) {
      append_fixed(line, v[k], 9, 4);
      line += ' ';
    }
    logout_str(line);
  } while (k < v.size());
}

// Wraps like real_line, with each text set right in 9 characters so that it stands under the
// 9-wide integers of int_line.
void text_line(std::string_view label, const std::vector<std::string> &v) {
  size_t k = 0;
  do {
    std::string line = k == 0 ? "   " + std::string(label) : std::string();
    for (size_t j = 0; j < kPerLine && k < v.size(); ++j, ++k) line += right_text(v[k], 9) + ' ';
    logout_str(line);
  } while (k < v.size());
}

// With indent false the label starts at the margin; the wrapping is the same as in the other two
// writers.
void int_line(std::string_view label, const std::vector<int> &v, bool indent = true) {
  size_t k = 0;
  do {
    std::string line = k == 0 ? (indent ? "   " : "") + std::string(label) : std::string();
    for (size_t j = 0; j < kPerLine && k < v.size(); ++j, ++k) {
      append_int(line, v[k], 9);
      line += ' ';
    }
    logout_str(line);
  } while (k < v.size());
}

// For positions such as means. Standard deviations are widths, not positions, and go through deg0
// instead.
std::vector<float> deg(std::vector<float> v) {
  for (float &x : v) x = angle_rad2deg(x);
  return v;
}
std::vector<float> deg0(std::vector<float> v) {
  for (float &x : v) x = rad2deg(x);
  return v;
}
// Force constants are derived from the standard deviations as stored, so for angles they belong to
// radians even where the deviation is printed in degrees.
std::vector<float> force(std::vector<float> v) {
  for (float &x : v) x = st2for(x);
  return v;
}
// Parameters first..first+count-1 (0-based) taking every `step`-th.
std::vector<float> slice(std::span<const float> p, int first, int count, int step = 1) {
  // The step picks one coordinate out of interleaved pairs: first 3, count 2, step 2 takes p[3]
  // and p[5]. An index past the end yields 0, so a short parameter list still prints.
  std::vector<float> out;
  for (int k = 0; k < count; ++k) {
    const size_t i = static_cast<size_t>(first + k * step);
    out.push_back(i < p.size() ? p[i] : 0.0f);
  }
  return out;
}

// Logs both indices and the label, then one column per atom: the four text lists grow together in
// the loop, so entry k of each describes the same atom.
void identification(const LongViolation &r, const model &mdl, const libraries &libs) {
  std::string head = "\\nCsr, sel indices: ";
  append_int(head, r.index, 9);
  head += ' ';
  append_int(head, r.selection_index, 9);
  head += ' ';
  logout_str(head + std::string(r.label));
  std::vector<int> atoms(r.atoms.begin(), r.atoms.end());
  int_line("Atom indices : ", atoms);
  std::vector<std::string> names, types, resnames, resnums;
  // Takes the larger of the two atom counts as the limit for the type lookup.
  const int natm = mdl.cd.natm2 > mdl.cd.natm ? mdl.cd.natm2 : mdl.cd.natm;
  const std::span<const int32_t> ityp(mdl.iatttyp.data(), static_cast<size_t>(mdl.iatttyp.extent()));
  for (int a : r.atoms) {
    names.push_back(std::string(rtrim(atom_name(mdl, a))));
    types.push_back(atom_type_name(a, natm, ityp, libs));
    const int res = atom_residue(mdl, a);
    resnames.push_back(get_chmres(libs, residue_type(mdl, res)));
    resnums.push_back(residue_number(mdl, res));
  }
  text_line("IUPAC atoms  : ", names);
  text_line("CHARMM atoms : ", types);
  text_line("Residue names: ", resnames);
  text_line("Residue numbs: ", resnums);
}

}  // namespace

// The header needs at least three entries and f at least one value, as both are read without a
// check. Returns 0, or the status of the step that failed.
int wrt_viol_long(const LongViolation &r, const model &mdl, const libraries &libs) {
  int status = 0;
  const int ftype = r.header[2];
  const bool ang = feature_is_angle(ftype, status);
  if (status != 0) return status;
  identification(r, mdl, libs);
  const float e = form_value(r.scale, r.f, r.header, r.params, r.ed, status);
  if (status != 0) return status;
  const ViolationInput vi{r.header, r.f, r.params, r.ed};
  const std::span<const float> p = r.params;
  const int n = r.header[1];
  // For display only. The measures below get r.f itself through vi.
  const float f1 = ang ? angle_rad2deg(r.f[0]) : r.f[0];
  // Reads past the end of the parameters give 0, as in slice.
  auto p_at = [&](size_t i) { return i < p.size() ? p[i] : 0.0f; };
  switch (r.header[0]) {
    case FORM_LOWER_BOUND:
    case FORM_UPPER_BOUND:
    case FORM_GAUSSIAN: {
      static const char *const kAng[3] = {"Lower bound o: ", "Upper bound o: ", "Mean [o]     : "};
      static const char *const kLin[3] = {"Lower bound  : ", "Upper bound  : ", "Mean         : "};
      // Picks the label by form number, which relies on the three forms of this case being
      // numbered 1, 2 and 3 in the order of the labels.
      const int k = r.header[0] - 1;
      real_line(ang ? kAng[k] : kLin[k], {ang ? angle_rad2deg(p_at(0)) : p_at(0)});
      real_line(ang ? "Stand dev [o]: " : "Stand dev    : ", {ang ? rad2deg(p_at(1)) : p_at(1)});
      // Uses the stored deviation, not the converted one printed on the line before.
      real_line(ang ? "Force cns [r]: " : "Force cns    : ", {st2for(p_at(1))});
      const float rv = rvmin(vi, status);
      if (status != 0) return status;
      real_line("Rel.violation: ", {rv});
      real_line("Feature, Ener: ", {f1, e, r.scale});
      break;
    }
    case FORM_MULTI_GAUSSIAN: {
      real_line("Weights      : ", slice(p, 0, n));
      // One relative violation per component, so the reader can compare the feature with every
      // mean and not just the nearest.
      std::vector<float> vs(static_cast<size_t>(std::max(n, 0)));
      for (int k = 1; k <= n; ++k) {
        vs[static_cast<size_t>(k - 1)] = mg_component_rdelta(k, vi, status);
        if (status != 0) return status;
      }
      // Parameters come as n weights, n means, n deviations. For n = 2 the means are p[2] and
      // p[3], the deviations p[4] and p[5].
      const std::vector<float> means = slice(p, n, n), sds = slice(p, 2 * n, n);
      real_line(ang ? "Means [o]    : " : "Means        : ", ang ? deg(means) : means);
      real_line(ang ? "Stand devs o : " : "Stand devs   : ", ang ? deg0(sds) : sds);
      real_line("Force cns [r]: ", force(sds));
      real_line("Rel.violation: ", vs);
      real_line("Feature, Ener: ", {f1, e, r.scale});
      break;
    }
    case FORM_LENNARD_JONES: {
      real_line("A, B                     : ", {p_at(0), p_at(1)});
      // Rewrites A and B as well depth and zero-energy distance. For A = 4 and B = 2, eps is
      // 0.5^12 / 4, about 0.00006, and rho is 4 / 0.5 = 8, the same as A * A / B.
      const float eps = std::pow(p_at(1) / p_at(0), 12.0f) / 4.0f;
      const float rho = p_at(0) / std::pow(4.0f * eps, 1.0f / 12.0f);
      real_line("Eps, rho(E=0)            : ", {eps, rho});
      float m[2] = {0.0f, 0.0f};
      rsrmin(vi, m, status);
      if (status != 0) return status;
      const float v = vmin(vi, status);
      if (status != 0) return status;
      real_line("Best distance, difference: ", {m[0], v});
      real_line("Distance, Energy         : ", {r.f[0], e, r.scale});
      break;
    }
    case FORM_COULOMB:
      real_line("Charges 1 and 2             : ", {p_at(0), p_at(1)});
      // Without energy data the dielectric constant is shown as 0.
      real_line("Relative dielectric const   : ", {r.ed ? r.ed->relative_dielectric : 0.0f});
      real_line("Distance, Energy            : ", {r.f[0], e, r.scale});
      break;
    // Here header[1] is the periodicity, and the second parameter is printed as the force constant
    // directly, without st2for.
    case FORM_COSINE: {
      std::string line = "   Periodicity  : ";
      append_int(line, n, 4);
      logout_str(line + " ");
      real_line(ang ? "Phase [o]    : " : "Phase        : ", {ang ? angle_rad2deg(p_at(0)) : p_at(0)});
      real_line("Force cns [r]: ", {p_at(1)});
      float m[2] = {0.0f, 0.0f};
      rsrmin(vi, m, status);
      if (status != 0) return status;
      real_line("Ngh. minimum : ", {ang ? angle_rad2deg(m[0]) : m[0]});
      const float v = vmin(vi, status);
      if (status != 0) return status;
      real_line("Violation    : ", {ang ? angle_rad2deg(v) : v});
      real_line("Feature, Ener: ", {f1, e, r.scale});
      break;
    }
    // This form has nothing to add to the identification already logged.
    case FORM_FACTOR: break;
    case FORM_MULTI_BINORMAL: {
      // Layout for n components: n weights, n pairs of means, n pairs of deviations, n
      // correlations. For n = 1 these are p[0], p[1..2], p[3..4] and p[5]. The step of 2 separates
      // the first from the second coordinate.
      const std::vector<float> m1 = slice(p, n, n, 2), m2 = slice(p, n + 1, n, 2);
      const std::vector<float> s1 = slice(p, 3 * n, n, 2), s2 = slice(p, 3 * n + 1, n, 2);
      real_line("Weights      : ", slice(p, 0, n));
      real_line(ang ? "Means [o]    : " : "Means        : ", ang ? deg(m1) : m1);
      real_line(ang ? "Means [o]    : " : "Means        : ", ang ? deg(m2) : m2);
      real_line(ang ? "Stand devs o : " : "Stand devs   : ", ang ? deg0(s1) : s1);
      real_line(ang ? "Stand devs o : " : "Stand devs   : ", ang ? deg0(s2) : s2);
      real_line("Force cns [r]: ", force(s1));
      real_line("Force cns [r]: ", force(s2));
      real_line("Correlations : ", slice(p, 5 * n, n));
      const float rv = rvmin(vi, status);
      if (status != 0) return status;
      real_line("Rel.violation: ", {rv});
      real_line("Features, Ener: ", {f1, ang ? angle_rad2deg(r.f[1]) : r.f[1], e, r.scale});
      break;
    }
    case FORM_SPLINE: {
      // rsrheavy writes one value per dimension when a spline has more than one, so the buffer
      // follows header[6] and never has fewer than two places.
      std::vector<float> m(static_cast<size_t>(std::max(2, r.header.size() >= 7 ? r.header[6] : 1)), 0.0f);
      rsrheavy(vi, m.data(), status);
      if (status != 0) return status;
      real_line("Minimum [o]  : ", {ang ? angle_rad2deg(m[0]) : m[0]});
      const float rv = rvheavy(vi, status);
      if (status != 0) return status;
      real_line("Rel.violation: ", {rv});
      real_line("Feature, Ener: ", {f1, e, r.scale});
      break;
    }
    // The identification has been logged by now. Through candidate and wrviol the 1 also ends the
    // whole listing.
    default: wrtmsg(309, "wrt_viol_long", {.I = {r.header[0]}}); return 1;
  }
  return 0;
}

}  // namespace kvl
