/*
 * Builds per-residue profiles of energy or violation for one physical type, and writes a table of
 * profiles to a file. rms_profile_f prepares the selection, pair list and pseudo atoms and then
 * calls rms_profile, which goes through the picked restraints, the extra energy terms and the
 * dynamic term of that type. Each restraint or dynamic term is measured by one_term and collected
 * by an Accumulator. do_profile takes a filled table of sums and counts, adds a total column,
 * normalises and smooths it if asked, writes it out and copies the totals into the atoms' biso.
 */
#include "energy/energy_profiles.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "energy/dynamic_terms.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/report_lines.h"
#include "energy/violations.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_forms/scratch.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/selections.h"

namespace kvl {

namespace {

// What one term adds: its measures, energy and atoms.
struct Accumulator {
  // Energy wins when both flags are set.
  bool eprofile, vprofile;
  // cut1 limits the size of the heavy relative violation, cut2 the energy; each has its own
  // counter in stats.
  float cut1, cut2;
  // Arrays of the caller with nres elements, touched only when a profile flag is set, so they may
  // be null otherwise.
  float *sums;
  int32_t *counts;
  int nres;
  const model &mdl;
  TypeStats &stats;

  void add(std::span<const int> atoms, float v1, float v2, float rv2, float energy) {
    if (eprofile || vprofile) {
      // Energy is shared evenly among the atoms, while a violation goes to each atom in full. An
      // energy of 6 over 3 atoms, two of them in residue 4, adds 2 + 2 to that residue and raises
      // its count by 2, so counts are per atom and not per restraint.
      const float x = eprofile ? energy / static_cast<float>(atoms.size()) : std::fabs(rv2);
      for (int a : atoms) {
        const int r = atom_residue(mdl, a);
        if (r < 1 || r > nres) continue;
        sums[r - 1] += x;
        counts[r - 1] += 1;
      }
    }
    // Only squares are summed here; rms_profile takes the mean and the root at the end.
    stats.rms1 += v1 * v1;
    stats.rms2 += v2 * v2;
    stats.num += 1;
    if (std::fabs(rv2) > cut1) stats.numvi += 1;
    if (energy > cut2) stats.numvp += 1;
  }
};

// Feature values and the three measures of one term, then its energy by
// `energy_of`; added to the accumulator. Returns the status.
template <class EnergyOf>
int one_term(std::span<const int32_t> header, std::span<const int> atoms, std::span<const float> params,
             const EvalInputs &in, Accumulator &acc, float *f, EnergyOf energy_of) {
  const FeatureSource src{ConstXyz(in.xyz), in.mdl};
  // The features have to come first, because the three measures read them from f. The buffer must
  // have room for as many values as the header has dimensions.
  int status = feature(src, atoms, header, f);
  if (status != 0) return status;
  const ViolationInput vi{header, f, params, in.ed};
  const float v1 = vmin(vi, status);
  if (status != 0) return status;
  const float v2 = vheavy(vi, status);
  if (status != 0) return status;
  const float rv2 = rvheavy(vi, status);
  if (status != 0) return status;
  const float e = energy_of(status);
  if (status != 0) return status;
  // Reached only when all measures and the energy succeeded, so a failing term leaves the
  // accumulator as it was.
  acc.add(atoms, v1, v2, rv2, e);
  return 0;
}

// Both lookups give 0 for an atom outside their array, and the loops below pass over values under
// 1.
int pair_type(const model &m, int a) { return a >= 1 && a <= m.iatttyp.ubound() ? m.iatttyp(a) : 0; }
int atom_class_of(const model &m, int a) { return a >= 1 && a <= m.iatta.ubound() ? m.iatta(a) : 0; }

}  // namespace

// Covers one physical type g. stats holds running sums until the last step, so after an error it
// contains sums and not root mean squares.
int rms_profile(std::span<const float> schedule_scale, int g, float cut1, float cut2, model &mdl, energy_data &ed,
                const energy_selection &sel, libraries &libs, bool eprofile, bool vprofile, float *sums,
                int32_t *counts, int nres, TypeStats &stats) {
  stats = TypeStats{};
  // A profile needs both arrays. If either is null the flags are dropped and only stats is
  // computed, which is why this comes before the accumulator copies the flags.
  if (sums && counts)
    for (int r = 0; r < nres; ++r) sums[r] = 0.0f, counts[r] = 0;
  else
    eprofile = vprofile = false;
  Accumulator acc{eprofile, vprofile, cut1, cut2, sums, counts, nres, mdl, stats};
  const EvalInputs in = model_eval_inputs(mdl, sel, ed, 0, schedule_scale, &libs);
  const FormContext ctx = form_context(in);
  const float scale = type_scale(schedule_scale, g);
  // Sizes the feature buffer for the largest restraint recorded, with a floor of 2; the loop over
  // stored restraints refuses anything larger.
  const size_t ndim = static_cast<size_t>(std::max(largest_restraint_dimensions(), 2));
  work_floats<8> f(ndim);
  int ftype = 1;
  int status = 0;

  const restraints &rs = mdl.restraints;
  for (int k = 1; k <= rs.npicked && k <= rs.indcsr.ubound(); ++k) {
    const int i = rs.indcsr(k);
    if (i < 1 || i > rs.ncsr) continue;
    RestraintData rd{restraint_header_view(rs, i), restraint_atom_view(rs, i), restraint_param_view(rs, i)};
    // The header is used up to element 6: element 2 is the feature type, 3 the physical type and 6
    // the number of dimensions. A shorter header is skipped before any of these is read.
    if (rd.header.size() < 7 || rd.header[3] != g) continue;
    if (static_cast<size_t>(rd.header[6]) > ndim) {
      report_errorf("rms_profile", IndexError, "Restraint %d has more dimensions than any restraint recorded", i);
      return 1;
    }
    ftype = rd.header[2];
    status = one_term(rd.header, rd.atoms, rd.params, in, acc, f.data(),
                      [&](int &st) { return form_energy(false, scale, rd, ctx, st); });
    if (status != 0) return status;
  }

  if (ed.terms) {
    ftype = 1;
    // The sums so far are carried into the report and its results replace them, even on failure.
    // The two structs order their members differently, so the values are named one by one. The
    // accumulator refers to stats itself and goes on from the new values.
    EnergyReportSums s{stats.rms1, stats.rms2, stats.num, stats.numvi, stats.numvp};
    status = energy_terms_report(ed, &mdl, eprofile, vprofile, selected_atoms(sel), schedule_scale, g, sums, counts,
                                 nres, s, cut1, cut2, &libs);
    stats = TypeStats{s.num, s.numvi, s.numvp, s.rms1, s.rms2};
    if (status != 0) return status;
  }

  // The pair list seen as a flat run of atom numbers, two to a pair, so the third pair is at
  // elements 4 and 5. This relies on the two atoms of a pair lying next to each other in memory.
  const std::span<const int> pairs(rs.iapairs.allocated() ? rs.iapairs.data() : nullptr,
                                   rs.iapairs.allocated() ? static_cast<size_t>(2 * std::max(rs.napairs, 0)) : 0);
  // Runs one dynamic term over the pair list. params_of fills the two parameters, or returns false
  // for a pair that takes no part and is not counted; energy_of gives the energy.
  auto pair_loop = [&](int form, auto params_of, auto energy_of) {
    ftype = 1;
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
      const int pair[2] = {pairs[k], pairs[k + 1]};
      float p[2];
      if (!params_of(pair[0], pair[1], p)) continue;
      // Describes the pair as a one-dimensional distance restraint of the given form, so that
      // one_term can measure it like a stored one.
      const int32_t header[7] = {form, 1, FEAT_DISTANCE, 0, 0, 0, 1};
      status = one_term(header, pair, std::span<const float>(p, 2), in, acc, f.data(),
                        [&](int &st) { return energy_of(pair[0], pair[1], st); });
      // Leaves only the lambda; the check after the branches passes the failure on.
      if (status != 0) return status;
    }
    return 0;
  };

  // At most one branch runs: the one whose type is g, and only if its switch is on.
  if (ed.dynamic_atom_group && g == kTypeAtomClass && mdl.gprsr) {
    ftype = FEAT_ACCESSIBILITY;
    for (int a : selected_atoms(sel)) {
      const int c = atom_class_of(mdl, a);
      // An atom without a class is reported and skipped, whereas a class without a restraint is
      // passed over silently. Neither is an error.
      if (c < 1) {
        wrtmsg(570, "rms_profile", {.I = {a}});
        continue;
      }
      if (c > mdl.gprsr->iarsr.ubound()) continue;
      const int r = mdl.gprsr->iarsr(c);
      if (r < 1) continue;
      std::span<const int32_t> header;
      std::span<const float> params;
      if (group_restraint_view(*mdl.gprsr, r, header, params) != 0 || header.size() < 7) {
        report_errorf("rms_profile", IndexError, "Group restraint %d lies outside the group-restraint stores", r);
        return 1;
      }
      const int atom[1] = {a};
      // The energy function looks up the class and its restraint again, so its lookup rules and
      // those above must stay in step, or measures and energy would belong to different
      // restraints.
      status = one_term(header, atom, params, in, acc, f.data(),
                        [&](int &st) { return atom_class_restraint_energy(false, a, in, st); });
      if (status != 0) return status;
    }
  } else if (ed.dynamic_sphere && g == kTypeSphere) {
    status = pair_loop(
        FORM_LOWER_BOUND,
        [&](int a, int b, float *p) {
          const int ta = pair_type(mdl, a), tb = pair_type(mdl, b);
          if (ta < 1 || tb < 1 || ta > ed.svdwcnt.ubound() || tb > ed.svdwcnt.ubound()) return false;
          const float ra = ed.svdwcnt(ta), rb = ed.svdwcnt(tb);
          // A pair is left out entirely, and not counted, when either value is practically zero.
          if (ra < 0.0001f || rb < 0.0001f) return false;
          // The lower bound is the sum of both values: 1.7 and 1.5 give 3.2.
          p[0] = ra + rb;
          p[1] = ed.sphere_stdv;
          return true;
        },
        [&](int a, int b, int &st) { return sphere_pair_energy(false, a, b, in, st); });
  } else if (ed.dynamic_coulomb && g == kTypeCoulomb) {
    status = pair_loop(
        FORM_COULOMB,
        [&](int a, int b, float *p) {
          // Only atoms outside the charge array are skipped. A pair with a zero charge still
          // counts as a term and so lowers the mean.
          if (a < 1 || b < 1 || a > mdl.charge.ubound() || b > mdl.charge.ubound()) return false;
          p[0] = mdl.charge(a);
          p[1] = mdl.charge(b);
          return true;
        },
        [&](int a, int b, int &st) { return coulomb_pair_energy(false, a, b, in, st); });
  } else if (ed.dynamic_lennard && g == kTypeLennardJones) {
    status = pair_loop(
        FORM_LENNARD_JONES,
        [&](int a, int b, float *p) {
          const int ta = pair_type(mdl, a), tb = pair_type(mdl, b);
          // The bounds come from aij alone, so bij must have at least the same shape.
          if (ta < 1 || tb < 1 || ta > ed.aij.ubound(1) || tb > ed.aij.ubound(2)) return false;
          p[0] = ed.aij(ta, tb);
          p[1] = ed.bij(ta, tb);
          return true;
        },
        [&](int a, int b, int &st) { return lj_pair_energy(false, a, b, in, st); });
  } else if (ed.dynamic_korvanel && g == kTypeClassPair && mdl.gprsr) {
    ftype = 1;
    const group_restraints &gr = *mdl.gprsr;
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
      const int pair[2] = {pairs[k], pairs[k + 1]};
      const int ca = atom_class_of(mdl, pair[0]), cb = atom_class_of(mdl, pair[1]);
      if (ca < 1 || cb < 1 || ca > gr.iarsr2.ubound(1) || cb > gr.iarsr2.ubound(2)) continue;
      const int r = gr.iarsr2(ca, cb);
      if (r < 1) continue;
      std::span<const int32_t> header;
      std::span<const float> params;
      if (group_restraint_view(gr, r, header, params) != 0 || header.size() < 7) {
        report_errorf("rms_profile", IndexError, "Group restraint %d lies outside the group-restraint stores", r);
        return 1;
      }
      // As with single atoms, class_pair_energy repeats the table lookup in the same class order.
      status = one_term(header, pair, params, in, acc, f.data(),
                        [&](int &st) { return class_pair_energy(false, pair[0], pair[1], in, st); });
      if (status != 0) return status;
    }
  }
  if (status != 0) return status;

  // Without any term the values stay 0 and the division is avoided.
  if (stats.num >= 1) {
    stats.rms1 = std::sqrt(stats.rms1 / static_cast<float>(stats.num));
    stats.rms2 = std::sqrt(stats.rms2 / static_cast<float>(stats.num));
    int st = 0;
    // Angle features are measured in radians and reported in degrees, so 0.5236 becomes about 30.
    // The test uses the last feature type set above.
    if (feature_is_angle(ftype, st) && st == 0) {
      stats.rms1 = angle_rad2deg(stats.rms1);
      stats.rms2 = angle_rad2deg(stats.rms2);
    }
  }
  return 0;
}

// Replaces every column, the total included, by a weighted mean over residues i - t to i + t. For
// t = 2 the weights are 0.1, 0.2, 0.3, 0.2, 0.1. At the ends the window is cut and the remaining
// weights are divided by their own sum, which for residue 1 is 0.3 + 0.2 + 0.1 = 0.6.
void smooth_profile(int t, ProfileTable &table) {
  // Results wait here until the column is done, because the following residues still need the raw
  // values of their neighbours.
  std::vector<float> fresh(static_cast<size_t>(table.nres));
  for (int col = 1; col <= table.ntypes + 1; ++col) {
    float *v = table.values(col);
    for (int i = 1; i <= table.nres; ++i) {
      float sum = 0.0f, wsum = 0.0f;
      for (int k = std::max(1, i - t); k <= std::min(table.nres, i + t); ++k) {
        const float w = 0.1f * static_cast<float>(t + 1 - std::abs(k - i));
        sum += w * v[k - 1];
        wsum += w;
      }
      fresh[static_cast<size_t>(i - 1)] = sum / std::max(wsum, 0.1f);
    }
    std::copy(fresh.begin(), fresh.end(), v);
  }
}

// The table is changed in place, and its totals and normalised values are already set when the
// file is opened. Totals have to be formed before the columns are divided, and smoothing has to
// come after both.
int do_profile(bool eprofile, bool normalise, model &mdl, std::string_view file, int window, float energy,
               ProfileTable &table, const libraries &libs) {
  const int m = table.ntypes, nres = table.nres;
  if (eprofile && normalise) wrtmsg(492, "do_profile");
  for (int r = 1; r <= nres; ++r) {
    float vs = 0.0f;
    int32_t cs = 0;
    for (int j = 1; j <= m; ++j) vs += table.v(r, j), cs += table.n(r, j);
    table.n(r, m + 1) = cs;
    if (normalise) {
      // The total is the overall mean and not the sum of the normalised columns: sums 4 and 6 with
      // counts 2 and 1 give columns 2 and 6 but a total of 10 / 3 = 3.33. A count of 0 divides by
      // 1.
      table.v(r, m + 1) = vs / static_cast<float>(std::max(cs, 1));
      for (int j = 1; j <= m; ++j) table.v(r, j) /= static_cast<float>(std::max(table.n(r, j), 1));
    } else {
      table.v(r, m + 1) = vs;
    }
  }
  logout_str("\\n\\n");
  FileHandle *fh = file_open(file, "w");
  if (!fh) return 1;
  auto header_line = [&](const std::string &line) {
    logout_str(line);
    write_line(fh, rtrim(line));
  };
  // For a name of blanks only the search returns npos, so the start is held to the name's length
  // to keep substr in range.
  header_line(std::string(eprofile ? "# Energy of each residue is written to: "
                                   : "# Heavy relative violation of each residue is written to: ") +
              std::string(rtrim(file.substr(std::min(file.find_first_not_of(' '), file.size())))));
  header_line(normalise ? "# The profile IS normalized by the number of restraints."
                        : "# The profile is NOT normalized by the number of restraints.");
  // Only raw energies can be compared with the given total, since normalising and smoothing both
  // change the sum.
  if (eprofile && !normalise) {
    float s = 0.0f;
    for (int r = 1; r <= nres; ++r) s += table.v(r, m + 1);
    if (std::fabs(energy - s) > 0.01f * energy) wrtmsg(573, "do_profile", {.R = {energy, s}});
  }
  // Half-width of the window: 10 gives 4, so 9 residues are averaged and reported, and 4 gives 1,
  // so 3 are. Windows below 4 give 0 and no smoothing.
  const int t = std::max(window / 2 - 1, 0);
  std::string line = "# The profiles are smoothed over a window of residues: ";
  append_int(line, 2 * t + 1, 4);
  header_line(line);
  if (t >= 1) smooth_profile(t, table);
  // Adds up the type columns after smoothing, without the total column, which would count
  // everything twice.
  double total = 0.0;
  for (int j = 1; j <= m; ++j)
    for (int r = 1; r <= nres; ++r) total += table.v(r, j);
  line = "# The sum of all numbers in the file: ";
  append_fixed(line, total, 12, 4);
  header_line(line);
  // Two string columns, for residue number and name, then a numeric one for each type and one for
  // the total.
  line = "#COLUMNS S S  ";
  for (int j = 1; j <= m + 1; ++j) line += "N ";
  write_line(fh, line);
  line = "# RESID  RES ";
  for (int j = 1; j <= m; ++j) append_int(line, j, 12);
  write_line(fh, line + "     TOTAL");
  for (int r = 1; r <= nres; ++r) {
    line = "  " + residue_number(mdl, r) + " " + get_chmres(libs, residue_type(mdl, r)) + " ";
    for (int j = 1; j <= m + 1; ++j) append_general(line, table.v(r, j), 12, 2);
    write_line(fh, line);
  }
  int status = 0;
  file_close(fh, status);
  // Returning here keeps biso unchanged when the file could not be finished.
  if (status != 0) return 1;
  // The file is complete: each atom takes its residue's total.
  for (int r = 1; r <= nres; ++r) {
    const int last = res_last_atom(mdl.cd, mdl.seq.nres, r);
    // The value is the total as written, after any normalising and smoothing. The bounds skip atom
    // numbers below 1 or past the end of biso.
    for (int a = mdl.cd.iatmr1(r); a <= last && a <= mdl.cd.biso.ubound(); ++a)
      if (a >= 1) mdl.cd.biso(a) = table.v(r, m + 1);
  }
  return 0;
}

// Each preparation step runs only if the one before it succeeded, and the selection is released
// either way. sums and counts get one element per residue, but stay empty if the scale array or
// the selection is refused.
int rms_profile_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                  const int32_t residue_span_range[2], bool eprofile, bool vprofile, int g,
                  std::span<const float> schedule_scale, std::vector<float> &sums, std::vector<int32_t> &counts,
                  float &rms1, float &rms2) {
  rms1 = rms2 = 0.0f;
  sums.clear();
  counts.clear();
  if (check_phys_type_array("rms_profile_f", "schedule_scale", static_cast<int>(schedule_scale.size())) != 0) return 1;
  set_residue_span_range(mdl.restraints, residue_span_range);
  energy_selection sel;
  if (new_energy_selection(mdl, atoms, sel) != 0) return 1;
  const int nres = model_residue_count(mdl);
  sums.assign(static_cast<size_t>(nres), 0.0f);
  counts.assign(static_cast<size_t>(nres), 0);
  int method = 0;
  int status = preppdf(mdl, sel, ed, method, libs, schedule_scale);
  if (status == 0) status = pair_list_update(model_eval_inputs(mdl, sel, ed, method, schedule_scale, &libs));
  if (status == 0 && mdl.pseudo_atoms.npsd > 0) status = update_pseudo_atoms(mdl);
  if (status == 0) {
    TypeStats stats;
    // Both cutoffs are 0 because the violation counts they control stay in the local stats; only
    // the two root mean squares are handed back.
    status = rms_profile(schedule_scale, g, 0.0f, 0.0f, mdl, ed, sel, libs, eprofile, vprofile, sums.data(),
                         counts.data(), nres, stats);
    rms1 = stats.rms1;
    rms2 = stats.rms2;
  }
  free_energy_selection(sel);
  return status;
}

}  // namespace kvl
