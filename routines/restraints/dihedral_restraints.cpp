/*
 * Puts one mixture restraint on a given dihedral of each residue that has the four atoms, enough
 * selected atoms and library classes. A first pass compares the class counts with the library and
 * the table, so a mismatch stops the call before anything is appended. For each residue the
 * aligned templates fill rows 0 to m-1 of a shared work area, the rows are averaged into class
 * weights, and weights, library means and deviations become the newest restraint of the model's
 * set. The later steps edit that newest restraint in place, so nothing else may be appended
 * between them.
 */
#include "restraints/dihedral_restraints.h"

#include <algorithm>
#include <string_view>

#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/distance_restraints.h"
#include "restraints/mdt_files.h"
#include "restraints/mixture_compression.h"
#include "restraints/restraint_checks.h"
#include "restraints/spline_restraints.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "r_dihedral";
constexpr float kSeparationLimit = 40.0f;
constexpr int kMultiGaussianForm = 4;
constexpr int kDihedralFeature = 3;

// The four atoms of dihedral d of residue i; false when the residue lacks
// the dihedral or an atom lies outside the model.
bool residue_dihedral_atoms(const model &mdl, int d, int i, std::array<int32_t, 4> &atoms) {
  const auto &table = mdl.idihres;
  if (!table.allocated() || i > table.ubound(3) || d > table.ubound(2)) return false;
  // The first atom entry decides whether the residue has the dihedral; the loop below then checks
  // the four numbers one by one.
  if (!int_given(table(1, d, i))) return false;
  for (int k = 0; k < 4; ++k) {
    atoms[static_cast<size_t>(k)] = table(k + 1, d, i);
    // A rejected atom leaves the array partly overwritten, so callers may use it only after a true
    // result.
    if (atoms[static_cast<size_t>(k)] < 1 || atoms[static_cast<size_t>(k)] > mdl.cd.natm) return false;
  }
  return true;
}

// Classes of dihedral d for residue type t; 0 when the library has no
// entry for the type.
int dihedral_classes(const libraries &libs, int d, int t) {
  const auto &n = libs.ndihopt;
  // Types outside the table count as having no classes, and so does a negative entry through the
  // max below; r_dihedral skips such residues.
  if (!n.allocated() || t < 1 || t > libs.nrestyp || t > n.ubound(2) || d > n.ubound(1)) return 0;
  return std::max(n(d, t), 0);
}

// Column (1..nclass, d, t) of a class table.
std::span<const float> class_column(const array_field<float, 3> &a, int nclass, int d, int t) {
  // Relies on the first index running fastest in storage, so that the classes of one (d, t) lie
  // side by side. There is no bounds check here: r_dihedral compares nclass with the library's
  // extent first.
  return {&a(1, d, t), static_cast<size_t>(nclass)};
}

// The table's last feature must hold the classes: at least nclass and 2
// bins, at most kMdtMaxBins. Status 1 with an error otherwise.
int check_class_bins(std::string_view routine, int nbinx, int nclass) {
  // Bin j of the table is read as the weight of class j, so a table with fewer bins than classes
  // cannot be used. Three classes on two bins fail, and a single class still needs two bins.
  if (nbinx > 1 && nbinx >= nclass && nbinx <= kMdtMaxBins) return 0;
  report_errorf(routine, ValueError,
                "The statistical table's last feature has %d bins; %d to %d are needed for %d classes", nbinx,
                std::max(nclass, 2), kMdtMaxBins, nclass);
  return 1;
}

}  // namespace

int check_target_entry(std::string_view routine, const alignment &aln, const model &mdl) {
  if (aln.nseq < 1) {
    wrtmsg(584, routine, {.I = {aln.nseq}});
    return 1;
  }
  // Residue numbers of the model index the alignment entry directly in r_dihedral, which is valid
  // only when both have the same length.
  if (aln.seq(aln.nseq).nres != mdl.seq.nres) {
    report_errorf(routine, SequenceMismatchError, "The model has %d residues, the last alignment entry %d",
                  mdl.seq.nres, aln.seq(aln.nseq).nres);
    return 1;
  }
  return 0;
}

// With templates, wghts1l or wghts1 gives m factors that sum to 1, and w is the sum of the rows
// scaled by them. Factors 0.75 and 0.25 on rows (1, 0) and (0.2, 0.8) give w = (0.8, 0.2). The
// prior must hold at least n values.
int component_weights(bool local, const dihedral_work &work, int m, std::span<const float> prior, int n,
                      std::vector<float> &w) {
  const size_t classes = static_cast<size_t>(n);
  w.assign(classes, 0.0f);
  if (m < 1) {
    std::copy_n(prior.begin(), classes, w.begin());
    return 0;
  }
  std::vector<float> v(static_cast<size_t>(m), 0.0f);
  if (int status = local ? wghts1l(work.similarity, v, m) : wghts1(work.identity, v, m); status != 0) return status;
  for (size_t j = 0; j < classes; ++j)
    for (size_t k = 0; k < static_cast<size_t>(m); ++k) w[j] += v[k] * work.pdf[k][j];
  return 0;
}

dihedral_work new_dihedral_work(int n) {
  const size_t nt = static_cast<size_t>(std::max(n - 1, 0));
  dihedral_work work;
  work.identity.assign(nt, 0.0f);
  work.similarity.assign(nt, 0.0f);
  work.pdf.assign(nt, std::vector<float>(kMdtMaxBins, 0.0f));
  return work;
}

// Templates with a gap at p are skipped, so rows are packed: if templates 1 and 3 have a residue
// there, they take rows 1 and 2 and m ends at 2. A failure returns at once, with m already
// counting the unfinished row.
int template_class_rows(int i, int p, int n, std::span<const float> mask, dihedral_work &work, int &m, const mdt &t,
                        const mdt_library &lib, alignment &aln, const libraries &libs, const energy_data &ed) {
  m = 0;
  for (int k = 1; k <= n - 1; ++k) {
    const int r = aln.ialn(p, k);
    if (r < 1) continue;
    ++m;
    work.identity[static_cast<size_t>(m - 1)] = aln.fractglsim(k, n);
    if (int status = getpdf(r, i, k, n, p, mask, work, m, t, lib, aln, libs, ed); status != 0) return status;
    int status = 0;
    work.similarity[static_cast<size_t>(m - 1)] = residue_ngh_diff(aln, r, k, n, ed, libs, status);
    if (status != 0) return status;
  }
  return 0;
}

// Reads the table row chosen by the leading features, zeroes the classes the mask forbids and
// rescales the rest to sum 1. With mask (0.5, 0, 0.5) the values (0.2, 0.3, 0.2) become (0.5, 0,
// 0.5).
int getpdf(int r, int i, int k, int n, int p, std::span<const float> mask, dihedral_work &work, int m, const mdt &t,
           const mdt_library &lib, alignment &aln, const libraries &libs, const energy_data &ed) {
  constexpr std::string_view routine = "getpdf";
  if (work.pdf.size() < static_cast<size_t>(m)) work.pdf.resize(static_cast<size_t>(m));
  // The reference is taken after the resize, which may move the rows.
  std::vector<float> &row = work.pdf[static_cast<size_t>(m - 1)];
  row.assign(kMdtMaxBins, 0.0f);
  std::vector<int> bins(static_cast<size_t>(std::max(t.nfeat, 1)), 0);
  int flag = 0;
  // The last feature is the class itself, whose distribution is wanted, so at most nfeat - 1
  // features are binned: with nfeat 4 and nfeat_indexed 4, three are.
  const int leading = std::clamp(t.nfeat_indexed, 0, std::max(t.nfeat - 1, 0));
  if (int status = mdt_bins_at_position(flag, leading, bins, aln, k, p, n, r, i, lib, t, libs, ed); status != 0)
    return status;
  if (flag != 0) {
    wrtmsg(389, routine);
    return 1;
  }
  int count = 0;
  if (int status = pdf_weights_from_mdt(t, row, bins, count); status != 0) return status;
  count = std::min(count, kMdtMaxBins);
  float sum = 0.0f;
  int counted = 0;
  for (int j = 0; j < count; ++j) {
    // Bins beyond the end of the mask get weight 0 and are cleared like forbidden classes, so no
    // probability falls on bins without a class.
    const float w = static_cast<size_t>(j) < mask.size() ? mask[static_cast<size_t>(j)] : 0.0f;
    if (w < 1e-6f) {
      row[static_cast<size_t>(j)] = 0.0f;
    } else {
      sum += row[static_cast<size_t>(j)];
      ++counted;
    }
  }
  // The mask leaves no class to carry the distribution, which is an error and not a case for the
  // uniform fallback.
  if (counted == 0) {
    wrtmsg(392, routine, {.I = {t.nbinx}});
    return 1;
  }
  // Too little weight for a meaningful division: the permitted classes share it equally, 1/3 each
  // when three are permitted, and the others keep the zero set above.
  if (sum < 1e-4f) {
    wrtmsg(393, routine);
    const float uniform = 1.0f / static_cast<float>(counted);
    for (int j = 0; j < count; ++j) {
      const float w = static_cast<size_t>(j) < mask.size() ? mask[static_cast<size_t>(j)] : 0.0f;
      if (w >= 1e-6f) row[static_cast<size_t>(j)] = uniform;
    }
    return 0;
  }
  for (int j = 0; j < count; ++j) row[static_cast<size_t>(j)] /= sum;
  return 0;
}

// The parameters are laid out as n weights, n means and n deviations, so three classes give nine
// values. The bins are checked and the weights computed before the append, which is why a failure
// leaves the set unchanged.
int dihedral_mixture(int group, bool local, std::span<const float> prior, std::span<const float> means,
                     std::span<const float> sds, int nclass, restraints &r, int nbinx,
                     const std::array<int32_t, 4> &atoms, const dihedral_work &work, int m) {
  if (int status = check_class_bins("dihedral_mixture", nbinx, nclass); status != 0) return status;
  std::vector<float> params;
  if (int status = component_weights(local, work, m, prior, nclass, params); status != 0) return status;
  const size_t n = static_cast<size_t>(nclass);
  params.insert(params.end(), means.begin(), means.begin() + static_cast<std::ptrdiff_t>(n));
  params.insert(params.end(), sds.begin(), sds.begin() + static_cast<std::ptrdiff_t>(n));
  const int32_t header[7] = {kMultiGaussianForm, nclass, kDihedralFeature, group, 4, static_cast<int32_t>(3 * n), 1};
  append_restraint(r, header, atoms, params);
  return 0;
}

// Works through the residues in order and stops at the first failure; restraints already made for
// earlier residues stay in the set.
int r_dihedral(int d, int group, const restraint_make_args &args, const mdt &t, const mdt_library &lib) {
  model &mdl = args.mdl;
  alignment &aln = args.aln;
  const libraries &libs = args.libs;
  restraints &rs = mdl.restraints;
  const int n = aln.nseq;
  if (int status = check_target_entry(kRoutine, aln, mdl); status != 0) return status;
  const int natm = mdl.cd.natm;
  const auto &adih = libs.adihlib;
  const int max_classes = adih.allocated() ? static_cast<int>(adih.ubound(1)) : 0;

  // Every class count against the table before anything is made.
  std::array<int32_t, 4> atoms{};
  // This pass ignores the atom selection, so a class count that does not fit fails the call even
  // on an unselected residue.
  for (int i = 1; i <= mdl.seq.nres; ++i) {
    if (!residue_dihedral_atoms(mdl, d, i, atoms)) continue;
    const int nclass = dihedral_classes(libs, d, aln.seq(n).irestyp(i));
    if (nclass < 1) continue;
    if (nclass > max_classes) {
      report_errorf(kRoutine, IndexError, "Residue %d has %d classes of dihedral %d; the library holds %d", i, nclass,
                    d, max_classes);
      return 1;
    }
    if (int status = check_class_bins(kRoutine, t.nbinx, nclass); status != 0) return status;
  }

  dihedral_work work = new_dihedral_work(n);
  for (int i = 1; i <= mdl.seq.nres; ++i) {
    if (!residue_dihedral_atoms(mdl, d, i, atoms)) continue;
    const int w = nselat(atoms, args.sel1.picatm, natm);
    // Four selected atoms pass whatever min_selected is; with fewer, the count must reach it.
    if (w != 4 && w < args.min_selected) continue;
    const int type = aln.seq(n).irestyp(i);
    const int nclass = dihedral_classes(libs, d, type);
    if (nclass < 1) continue;  // no classes of this dihedral for the type
    const int p = aln.invaln(i, n);
    int m = 0;
    // When this is skipped, or no template has a residue at p, m stays 0 and dihedral_mixture
    // takes the library weights instead.
    if (!args.prior_only && n >= 2 && p >= 1 && p <= aln.naln) {
      const std::span<const float> mask = class_column(libs.wdihlib, nclass, d, type);
      if (int status = template_class_rows(i, p, n, mask, work, m, t, lib, aln, libs, args.ed); status != 0)
        return status;
    }
    if (int status = dihedral_mixture(group, args.local, class_column(libs.wdihlib, nclass, d, type),
                                      class_column(libs.adihlib, nclass, d, type),
                                      class_column(libs.sdihlib, nclass, d, type), nclass, rs, t.nbinx, atoms, work, m);
        status != 0)
      return status;
    bool kept = true;
    if (int status = compress_last_restraint(args.component_cutoff, kept, rs); status != 0) return status;
    // The new restraint has been dropped, so the last one in the set belongs to an earlier residue
    // and must not be touched by the steps below.
    if (!kept) continue;
    const int k = rs.ncsr;
    int status = limit_mixture_separation(rs, k, kSeparationLimit, kRoutine);
    // The component count is read from the stored header because compression may have lowered it
    // below nclass; a single component is left without a spline.
    if (status == 0 && restraint_header_view(rs, k)[1] >= 2 && args.spline_on_create)
      status = spline_last_restraint(rs, &args.ed, args.spline_range, args.spline_min_points, args.spline_dx);
    if (status == 0) status = check_restraint_params(natm, rs, k, kRoutine);
    // Takes back the restraint of this residue, so that one which failed a follow-up step does not
    // remain in the set.
    if (status != 0) {
      remove_last_restraint(rs);
      return status;
    }
  }
  return 0;
}

}  // namespace kvl
