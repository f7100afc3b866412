/*
 * Logs restraints whose relative violation exceeds their type's cutoff, as table rows or detailed
 * blocks, and a summary line per physical type. For each type, wrviol walks the picked static
 * restraints and then builds restraints on the fly for the dynamic terms, passing each one to
 * Listing::candidate. That method computes the feature values into a buffer shared by the whole
 * listing, tests them, and hands violated ones to row or to wrt_viol_long. The summary takes its
 * numbers from rms_profile, which also receives the profile table's columns. A nonzero status at
 * any step stops the work and is returned to the caller.
 */
#include "energy/violation_listing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "energy/objective_function.h"
#include "energy/report_lines.h"
#include "energy/violation_long.h"
#include "energy/violations.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/features.h"
#include "restraint_forms/scratch.h"
#include "restraint_store/restraint_set.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Types count from 1, so type 1 reads names[0]. A type outside the list gives an empty name
// instead of a read past the end.
std::string name_of(std::span<const std::string> names, int t) {
  return t >= 1 && static_cast<size_t>(t) <= names.size() ? names[static_cast<size_t>(t - 1)] : std::string();
}

// The result has exactly w characters: a shorter text is filled with blanks and a longer one is
// cut, which keeps the columns after it in place.
std::string padded(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// State of one physical type's pass. It holds references and a borrowed buffer, so it must not
// outlive the call that made it.
struct Listing {
  bool detailed;
  int type;
  float cut;
  std::string name;
  model &mdl;
  energy_data &ed;
  libraries &libs;
  // Feature values of the current candidate, in radians for angles. Each candidate overwrites
  // them, so they are valid only until the next one.
  float *f;
  // Doubles as the row number and as the sign that the table header is still to be printed. wrviol
  // sets it back to 0 before each source of candidates, so each source gets its own header and
  // numbering.
  int rows = 0;

  void table_header(int group) {
    logout_str("\\n" + std::string(97, '-'));
    std::string line = "\\nFeature ";
    append_int(line, group, 2);
    line += std::string(27, ' ') + ": " + padded(name, 40) + "\\nList of the RVIOL violations larger than   : ";
    append_fixed(line, cut, 12, 4);
    line += "\\n\\n    #   ICSR  RESNO1/2 ATM1/2   INDATM1/2    FEAT   restr    viol   rviol   RESTR    VIOL   RVIOL";
    logout_str(line);
  }

  // Takes the first two atoms of a feature and writes number and code of both residues, then both
  // atom names, then both atom indices, in the order of the column titles.
  void atoms_columns(std::string &line, int a1, int a2) {
    for (int a : {a1, a2}) {
      const int r = atom_residue(mdl, a);
      append_int(line, r, 4);
      line += code_from_restyp(libs, residue_type(mdl, r));
    }
    line += ' ';
    line += atom_name(mdl, a1);
    line += atom_name(mdl, a2);
    append_int(line, a1, 5);
    append_int(line, a2, 5);
  }

  // Computes all measures before it logs anything, so a restraint that fails leaves neither a
  // partial row nor a gap in the numbering.
  int row(int icsr, std::span<const int32_t> header, std::span<const int> atoms, std::span<const float> params) {
    const RsrHeader h{header};
    const int nd = std::max(h.ndim(), 1);
    const ViolationInput vi{header, f, params, &ed};
    int status = 0;
    float viol = vmin(vi, status);
    if (status != 0) return status;
    float big = vheavy(vi, status);
    if (status != 0) return status;
    // At least two places are needed whatever the header says, because rsrmin and rsrheavy write
    // two means for a multi-binormal form.
    std::vector<float> restr(static_cast<size_t>(std::max(nd, 2))), best(static_cast<size_t>(std::max(nd, 2)));
    rsrmin(vi, restr.data(), status);
    if (status != 0) return status;
    const float rviol = rvmin(vi, status);
    if (status != 0) return status;
    rsrheavy(vi, best.data(), status);
    if (status != 0) return status;
    const float rbig = rvheavy(vi, status);
    if (status != 0) return status;
    // Degrees go into a copy, since the measures work on f in radians.
    std::vector<float> feat(f, f + nd);
    // viol and big are single numbers over all dimensions, so they can be turned into degrees only
    // if every dimension is an angle. The relative values rviol and rbig are never converted.
    bool all_angular = true;
    for (int d = 1; d <= nd; ++d) {
      const bool ang = feature_is_angle(h.feature_type(d), status);
      if (status != 0) return status;
      all_angular = all_angular && ang;
      if (!ang) continue;
      const size_t i = static_cast<size_t>(d - 1);
      feat[i] = angle_rad2deg(feat[i]);
      restr[i] = angle_rad2deg(restr[i]);
      best[i] = angle_rad2deg(best[i]);
    }
    if (all_angular) {
      viol = angle_rad2deg(viol);
      big = angle_rad2deg(big);
    }
    rows += 1;
    // Offset of the current dimension's atoms in the joint list. With two features of four atoms
    // each, the first line shows atoms[0] and atoms[1], the second atoms[4] and atoms[5].
    size_t first = 0;
    for (int d = 1; d <= nd; ++d) {
      const int n = h.dim_atoms(d, static_cast<int>(atoms.size()));
      const int a1 = n >= 1 && first < atoms.size() ? atoms[first] : 0;
      // A feature with a single atom shows that atom twice, which keeps the columns filled.
      const int a2 = n >= 2 && first + 1 < atoms.size() ? atoms[first + 1] : a1;
      first += static_cast<size_t>(std::max(n, 0));
      const size_t i = static_cast<size_t>(d - 1);
      std::string line;
      append_int(line, rows, 5);
      if (d == 1) {
        append_int(line, icsr, 7);
      } else {
        line += std::string(7, ' ');
      }
      atoms_columns(line, a1, a2);
      append_fixed(line, feat[i], 8, 2);
      append_fixed(line, restr[i], 8, 2);
      // The five measures belong to the restraint as a whole and stand on its first line. Later
      // lines leave 16 blanks, the width of VIOL and RVIOL of the local minimum, so that best[i]
      // falls under RESTR.
      if (d == 1) {
        for (float v : {viol, rviol, best[0], big, rbig}) append_fixed(line, v, 8, 2);
      } else {
        line += std::string(16, ' ');
        append_fixed(line, best[i], 8, 2);
      }
      logout_str(line);
    }
    return 0;
  }

  // One candidate: its features, the test, then the row or the block.
  int candidate(int icsr, int sel_index, std::span<const int32_t> header, std::span<const int> atoms,
                std::span<const float> params) {
    // The features must be computed first: the test, the row and the detailed block all read them
    // from f.
    const FeatureSource src = model_feature_source(mdl);
    int status = feature(src, atoms, header, f);
    if (status != 0) return status;
    const ViolationInput vi{header, f, params, &ed};
    const bool violated = restraint_violated(cut, vi, status);
    if (status != 0) return status;
    if (!violated) return 0;
    // The detailed block is written with a scale of 1, so its energy does not include the
    // schedule's scaling. It does not touch rows, so no table header appears in this mode.
    if (detailed)
      return wrt_viol_long(LongViolation{header, atoms, params, icsr, sel_index, name, &ed, 1.0f, f}, mdl, libs);
    // Printing the header only at the first violated restraint means that a source without
    // violations logs no empty table.
    if (rows == 0) table_header(header[3]);
    return row(icsr, header, atoms, params);
  }
};

// Class and type lookups return 0 for an atom index outside the array, and the callers below treat
// values under 1 as having no parameters.
int class_of(const model &m, int a) { return a >= 1 && a <= m.iatta.ubound() ? m.iatta(a) : 0; }
int type_of(const model &m, int a) { return a >= 1 && a <= m.iatttyp.ubound() ? m.iatttyp(a) : 0; }

// Static restraints come first, then at most one dynamic term, chosen by the type t and enabled by
// its flag in the energy data. Returns the first nonzero status.
int wrviol(Listing &L, const energy_selection &sel) {
  model &mdl = L.mdl;
  energy_data &ed = L.ed;
  const int t = L.type;
  const restraints &rs = mdl.restraints;
  int status = 0;
  L.rows = 0;
  for (int k = 1; k <= rs.npicked && k <= rs.indcsr.ubound(); ++k) {
    // k is the position in the picked list and i the index in the restraint set. Both are passed
    // on, because the detailed block prints the two.
    const int i = rs.indcsr(k);
    if (i < 1 || i > rs.ncsr) continue;
    const std::span<const int32_t> h = restraint_header_view(rs, i);
    // The header must reach entry 6, which holds the number of dimensions. Entry 3 is the physical
    // type, so restraints of other types are passed over here and met in their own pass.
    if (h.size() < 7 || h[3] != t) continue;
    if ((status = L.candidate(i, k, h, restraint_atom_view(rs, i), restraint_param_view(rs, i))) != 0) return status;
  }
  const std::span<const int> atoms = selected_atoms(sel);
  if (t == kTypeAtomClass && ed.dynamic_atom_group && mdl.gprsr && !atoms.empty()) {
    L.rows = 0;
    for (size_t k = 0; k < atoms.size(); ++k) {
      const int a = atoms[k];
      const int c = class_of(mdl, a);
      // An atom without a class is reported and skipped; it does not end the listing.
      if (c < 1) {
        std::string line = "wrviol___W> unknown atom type for atom: ";
        append_int(line, a, 5);
        logout_str(line);
        continue;
      }
      // A class entry below 1 means that the group restraints hold nothing for this class, which
      // is no error.
      if (c > mdl.gprsr->iarsr.ubound() || mdl.gprsr->iarsr(c) < 1) continue;
      std::span<const int32_t> h;
      std::span<const float> p;
      if (group_restraint_view(*mdl.gprsr, mdl.gprsr->iarsr(c), h, p) != 0 || h.size() < 7) continue;
      const int one[1] = {a};
      // These restraints have no index in the set, so the atom's position in the selection,
      // counted from 1, stands in for both indices.
      if ((status = L.candidate(static_cast<int>(k + 1), static_cast<int>(k + 1), h, one, p)) != 0) return status;
    }
  }
  // An unallocated pair list counts as empty, so the dynamic pair terms then do nothing.
  const int npairs = rs.iapairs.allocated() ? std::max(rs.napairs, 0) : 0;
  // Runs candidate over the pair list for terms that have no stored restraint. params_of fills two
  // parameters for the atoms, or returns false to skip the pair.
  auto pairs = [&](int form, const std::function<bool(int, int, float *)> &params_of) {
    L.rows = 0;
    // A made-up header in the layout of stored ones: form, modality 1, distance feature, physical
    // type t, two unused zeros here, and one dimension.
    const int32_t h[7] = {form, 1, FEAT_DISTANCE, t, 0, 0, 1};
    for (int k = 1; k <= npairs; ++k) {
      const int pair[2] = {rs.iapairs(1, k), rs.iapairs(2, k)};
      float p[2];
      if (!params_of(pair[0], pair[1], p)) continue;
      if (int st = L.candidate(k, k, h, pair, std::span<const float>(p, 2)); st != 0) return st;
    }
    return 0;
  };
  if (t == kTypeSphere && ed.dynamic_sphere) {
    status = pairs(FORM_LOWER_BOUND, [&](int a, int b, float *p) {
      const int ta = type_of(mdl, a), tb = type_of(mdl, b);
      if (ta < 1 || tb < 1 || ta > ed.svdwcnt.ubound() || tb > ed.svdwcnt.ubound()) return false;
      const float ra = ed.svdwcnt(ta), rb = ed.svdwcnt(tb);
      // Atoms with a radius of practically zero take no part in the sphere term.
      if (ra < 0.0001f || rb < 0.0001f) return false;
      // The lower bound is the sum of both radii: 1.7 and 1.5 give a bound of 3.2, with
      // sphere_stdv as its deviation.
      p[0] = ra + rb;
      p[1] = ed.sphere_stdv;
      return true;
    });
  } else if (t == kTypeCoulomb && ed.dynamic_coulomb) {
    status = pairs(FORM_COULOMB, [&](int a, int b, float *p) {
      // The relative violation of a Coulomb form is 0, and likewise for Lennard-Jones below, so
      // such pairs pass the test only when the cutoff is negative.
      if (a < 1 || b < 1 || a > mdl.charge.ubound() || b > mdl.charge.ubound()) return false;
      p[0] = mdl.charge(a);
      p[1] = mdl.charge(b);
      return true;
    });
  } else if (t == kTypeLennardJones && ed.dynamic_lennard) {
    status = pairs(FORM_LENNARD_JONES, [&](int a, int b, float *p) {
      const int ta = type_of(mdl, a), tb = type_of(mdl, b);
      if (ta < 1 || tb < 1 || ta > ed.aij.ubound(1) || tb > ed.aij.ubound(2)) return false;
      p[0] = ed.aij(ta, tb);
      p[1] = ed.bij(ta, tb);
      return true;
    });
  } else if (t == kTypeClassPair && ed.dynamic_korvanel && mdl.gprsr) {
    // This term cannot use the pairs helper, because header and parameters differ from pair to
    // pair and come from the group restraints, looked up by the two atom classes.
    const group_restraints &gr = *mdl.gprsr;
    L.rows = 0;
    for (int k = 1; k <= npairs; ++k) {
      const int pair[2] = {rs.iapairs(1, k), rs.iapairs(2, k)};
      const int ca = class_of(mdl, pair[0]), cb = class_of(mdl, pair[1]);
      if (ca < 1 || cb < 1 || ca > gr.iarsr2.ubound(1) || cb > gr.iarsr2.ubound(2) || gr.iarsr2(ca, cb) < 1) continue;
      std::span<const int32_t> h;
      std::span<const float> p;
      if (group_restraint_view(gr, gr.iarsr2(ca, cb), h, p) != 0 || h.size() < 7) continue;
      if ((status = L.candidate(k, k, h, pair, p)) != 0) return status;
    }
  }
  return status;
}

}  // namespace

// The number of cutoffs sets the number of types visited. A failure leaves what has been logged so
// far in place and skips the closing line.
int violation_listing(bool detailed, std::span<const float> viol_report_cut, std::span<const std::string> names,
                      model &mdl, energy_data &ed, const energy_selection &sel, libraries &libs) {
  if (detailed) {
    logout_str("\\n\\nDetailed listing of all violated selected restraints:\\n\\n");
  } else {
    logout_str(
        "\\n\\n\\nList of the violated restraints:\\n   A restraint is violated when the relative difference\\n"
        "   from the best value (RVIOL) is larger than CUTOFF.\\n\\n"
        "   ICSR   ... index of a restraint in the current set.\\n"
        "   RESNO  ... residue numbers of the first two atoms.\\n"
        "   ATM    ... IUPAC atom names of the first two atoms.\\n"
        "   FEAT   ... the value of the feature in the model.\\n"
        "   restr  ... the mean of the basis restraint with the "
        "smallest\\n"
        "              difference from the model (local minimum).\\n"
        "   viol   ... difference from the local minimum.\\n"
        "   rviol  ... relative difference from the local minimum.\\n"
        "   RESTR  ... the best value (global minimum).\\n"
        "   VIOL   ... difference from the best value.\\n"
        "   RVIOL  ... relative difference from the best value.\\n");
  }
  const size_t ndim = static_cast<size_t>(std::max(largest_restraint_dimensions(), 2));
  // One buffer serves all types. It is sized for the largest restraint, with room for at least two
  // values, and lives outside the loop because each Listing keeps only a pointer to it.
  work_floats<8> f(ndim);
  for (size_t t = 1; t <= viol_report_cut.size(); ++t) {
    Listing L{detailed, static_cast<int>(t), viol_report_cut[t - 1], name_of(names, static_cast<int>(t)), mdl, ed, libs,
              f.data()};
    if (int status = wrviol(L, sel); status != 0) return status;
  }
  if (detailed) logout_str("\\n" + std::string(87, '-'));
  return 0;
}

// schedule_scale and both cutoff lists must hold at least table.ntypes entries, since they are
// indexed without a check. names and per_type may be shorter.
int violation_summary(ProfileTable &table, std::span<const float> schedule_scale,
                      std::span<const float> viol_report_cut, std::span<const float> viol_report_cut2, model &mdl,
                      energy_data &ed, const energy_selection &sel, bool eprofile, bool vprofile, libraries &libs,
                      std::span<const std::string> names, std::span<const float> per_type) {
  logout_str(
      "\\n\\nSummary of the restraint violations: \\n\\n   NUM     ... number of restraints.\\n"
      "   NUMVI   ... number of restraints with RVIOL > VIOL_REPORT_CUT[i].\\n"
      "   RVIOL   ... relative difference from the best value.\\n"
      "   NUMVP   ... number of restraints with -Ln(pdf) > VIOL_REPORT_CUT2[i].\\n"
      "   RMS_1   ... RMS(feature, minimally_violated_basis_restraint, NUMB).\\n"
      "   RMS_2   ... RMS(feature, best_value, NUMB).\\n"
      "   MOL.PDF ... scaled contribution to -Ln(Molecular pdf).\\n");
  // The title widths mirror the row built below (2, 35, three of 7, two of 8, 15 and 7, with the
  // blanks between), so a change to one needs the same change to the other.
  logout_str(right_text("#", 2) + " " + right_text("RESTRAINT_GROUP", 35) + "  " + right_text("NUM", 7) + " " +
             right_text("NUMVI", 7) + right_text("NUMVP", 7) + right_text("RMS_1", 8) + right_text("RMS_2", 8) + " " +
             right_text("MOL.PDF", 15) + " " + right_text("S_i", 7));
  logout_str(std::string(102, '-'));
  const int nphys = table.ntypes;
  for (int t = 1; t <= nphys; ++t) {
    const size_t i = static_cast<size_t>(t - 1);
    TypeStats s;
    // Besides the statistics in s, this call is given the table's value and count columns of type
    // t to fill.
    const int status = rms_profile(schedule_scale, t, viol_report_cut[i], viol_report_cut2[i], mdl, ed, sel, libs,
                                   eprofile, vprofile, table.values(t), table.counts(t), table.nres, s);
    if (status != 0) return status;
    std::string line;
    append_int(line, t, 2);
    line += ' ';
    line += padded(name_of(names, t).substr(0, 35), 35);
    line += ": ";
    append_int(line, s.num, 7);
    line += ' ';
    append_int(line, s.numvi, 7);
    append_int(line, s.numvp, 7);
    line += ' ';
    append_fixed(line, s.rms1, 7, 3);
    line += ' ';
    append_fixed(line, s.rms2, 7, 3);
    line += ' ';
    // A type beyond the end of per_type is shown with a contribution of 0.
    append_general(line, i < per_type.size() ? per_type[i] : 0.0f, 15, 5);
    line += ' ';
    append_fixed(line, schedule_scale[i], 7, 3);
    logout_str(line);
  }
  return 0;
}

}  // namespace kvl
