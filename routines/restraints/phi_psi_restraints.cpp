// Phi/psi multi-binormal restraints over the main-chain classes.
#include <algorithm>
#include <string_view>

#include "parameter_libraries/mainchain_libraries.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/dihedral_restraints.h"
#include "restraints/distance_restraints.h"
#include "restraints/mdt_files.h"
#include "restraints/mixture_compression.h"
#include "restraints/restraint_checks.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Builds one Phi/Psi mixture restraint per residue whose eight dihedral atoms exist and are
// sufficiently selected. For each residue the main loop finds the atoms and the residue group,
// gathers class rows from the templates and a prior from the library weights, and passes both with
// the class means, deviations and correlations to binormal_mixture, which appends the restraint.
// The new restraint is then compressed and checked while it is still the last of the set, since
// compression and removal work on the last one. The target must be the last entry of the
// alignment.
constexpr std::string_view kRoutine = "r_phi_psi_binormal";
constexpr int kPhi = 2, kPsi = 3;
constexpr int kPhiPsiGroup = 25;
constexpr int kDihedralFeature = 4;  // binormal dimensions: dihedral angles
constexpr int kGroups = kMnchResidues;

// The eight atoms of Phi and Psi of residue i; false when either dihedral
// is missing or an atom lies outside the model.
bool phi_psi_atoms(const model &mdl, int i, std::array<int32_t, 8> &atoms) {
  const auto &table = mdl.idihres;
  if (!table.allocated() || i > table.ubound(3) || kPsi > table.ubound(2)) return false;
  // The first atom of a dihedral tells whether it is defined; the range test at the end then
  // covers all eight.
  if (!int_given(table(1, kPhi, i)) || !int_given(table(1, kPsi, i))) return false;
  for (int k = 0; k < 4; ++k) {
    atoms[static_cast<size_t>(k)] = table(k + 1, kPhi, i);
    atoms[static_cast<size_t>(k + 4)] = table(k + 1, kPsi, i);
  }
  return std::all_of(atoms.begin(), atoms.end(), [&](int32_t a) { return a >= 1 && a <= mdl.cd.natm; });
}

// Residue group (standard type) of residue i of the sequence; 0 when the
// type has none in 1..21.
int residue_group(const sequence &seq, const libraries &libs, int i) {
  // The index is not checked here, so i must be a valid residue; the caller clamps the neighbours
  // of the chain ends for this reason.
  const int t = seq.irestyp(i);
  if (t < 1 || !libs.stdres.allocated() || t > libs.stdres.ubound()) return 0;
  const int g = libs.stdres(t);
  return g >= 1 && g <= kGroups ? g : 0;
}

}  // namespace

triplet_class_weights &wmnch4() {
  // One table for the whole program, created at the first call; whatever fills it must run before
  // prior 4 is used, and changes are seen by every later restraint.
  static triplet_class_weights table;
  return table;
}

int binormal_mixture(int group, bool local, std::span<const float> prior, std::span<const float> mean_pairs,
                     std::span<const float> sd_pairs, std::span<const float> correlations, int g, restraints &r,
                     int nbinx, const std::array<int32_t, 8> &atoms, const dihedral_work &work, int m) {
  if (nbinx < g || g < 1 || g > kMaxMainchainClasses) {
    report_errorf("binormal_mixture", ValueError,
                  "The statistical table's last feature has %d bins; %d main-chain classes need as many", nbinx, g);
    return 1;
  }
  std::vector<float> params;
  // The weights must come first in params; the appended blocks rely on g values being there
  // already.
  if (int status = component_weights(local, work, m, prior, g, params); status != 0) return status;
  const size_t n = static_cast<size_t>(g);
  params.reserve(6 * n);
  // The layout is g weights, 2g means, 2g deviations, g correlations. With g = 2 that is 2 + 4 + 4
  // + 2 = 12 parameters, the means running Phi 1, Psi 1, Phi 2, Psi 2.
  params.insert(params.end(), mean_pairs.begin(), mean_pairs.begin() + static_cast<std::ptrdiff_t>(2 * n));
  params.insert(params.end(), sd_pairs.begin(), sd_pairs.begin() + static_cast<std::ptrdiff_t>(2 * n));
  params.insert(params.end(), correlations.begin(), correlations.begin() + static_cast<std::ptrdiff_t>(n));
  // Two dimensions: Phi on the first four atoms, Psi on the other four.
  const int32_t np = static_cast<int32_t>(6 * n);
  // Words 5 and 6 must equal the real number of atoms and parameters, because condense_restraints
  // copies the stores by these counts.
  const int32_t header[10] = {kBinormalForm, g, kDihedralFeature, group, 8, np, 2, 0, kDihedralFeature, 4};
  append_restraint(r, header, atoms, params);
  return 0;
}

int r_phi_psi_binormal(const restraint_make_args &args, const mdt &t, const mdt_library &lib) {
  model &mdl = args.mdl;
  alignment &aln = args.aln;
  const libraries &libs = args.libs;
  restraints &rs = mdl.restraints;
  const int n = aln.nseq;
  if (int status = check_target_entry(kRoutine, aln, mdl); status != 0) return status;
  const sequence &target = aln.seq(n);
  const int g_classes = libs.nmnch;
  // Just the class dimension is tested here, once for all residues; the group dimension is tested
  // per residue, where a short table skips the residue instead of failing.
  const bool tables = libs.amnch.allocated() && libs.smnch.allocated() && libs.rmnch.allocated() &&
                      libs.wmnch.allocated() && libs.amnch.ubound(1) >= g_classes &&
                      libs.smnch.ubound(1) >= g_classes && libs.rmnch.ubound(1) >= g_classes &&
                      libs.wmnch.ubound(1) >= g_classes;
  if (g_classes < 1 || g_classes > kMaxMainchainClasses || !tables) {
    report_errorf(kRoutine, ValueError, "No main-chain class library is loaded (%d classes)", g_classes);
    return 1;
  }
  if (t.nbinx < g_classes || t.nbinx > kMdtMaxBins) {
    report_errorf(kRoutine, ValueError,
                  "The statistical table's last feature has %d bins; the %d main-chain classes need %d to %d", t.nbinx,
                  g_classes, g_classes, kMdtMaxBins);
    return 1;
  }
  const int natm = mdl.cd.natm;
  const int nres = mdl.seq.nres;
  dihedral_work work = new_dihedral_work(n);
  const size_t ng = static_cast<size_t>(g_classes);
  std::vector<float> mask(ng), prior(ng), means(2 * ng), sds(2 * ng), corr(ng);
  std::array<int32_t, 8> atoms{};
  for (int i = 1; i <= nres; ++i) {
    if (!phi_psi_atoms(mdl, i, atoms)) continue;
    const std::span<const int32_t> all(atoms);
    // Phi and Psi are counted separately, so an atom they share counts twice: one selected shared
    // atom gives 2 of 8. All eight pass whatever min_selected is.
    const int w = nselat(all.first(4), args.sel1.picatm, natm) + nselat(all.last(4), args.sel1.picatm, natm);
    if (w != 8 && w < args.min_selected) continue;
    const int g = residue_group(target, libs, i);
    if (g < 1 || g > libs.wmnch.ubound(2) || g > libs.amnch.ubound(3) || g > libs.smnch.ubound(3) ||
        g > libs.rmnch.ubound(2))
      continue;  // no class parameters for the group
    // Clamping makes an end residue its own neighbour, so residue 1 uses its own group as the
    // preceding one and no index leaves 1..nres.
    const int gp = residue_group(target, libs, std::max(i - 1, 1));
    const int gn = residue_group(target, libs, std::min(i + 1, nres));
    for (int c = 1; c <= g_classes; ++c) mask[static_cast<size_t>(c - 1)] = libs.wmnch(c, g);
    const int p = aln.invaln(i, n);
    int m = 0;
    // Template rows need a second alignment entry besides the target and an aligned position for
    // the residue; otherwise m stays 0 and no rows are handed on.
    if (!args.prior_only && n >= 2 && p >= 1 && p <= aln.naln) {
      if (int status = template_class_rows(i, p, n, mask, work, m, t, lib, aln, libs, args.ed); status != 0)
        return status;
    }
    // A neighbour without a group has no pair or triplet weights: zero.
    for (int c = 1; c <= g_classes; ++c) {
      float &x = prior[static_cast<size_t>(c - 1)];
      // Prior 1 looks at the residue alone, 2 adds the preceding group, 3 the following one and 4
      // both. Another value ends the run with status 1.
      switch (args.phi_psi_prior) {
        case 1: x = libs.wmnch(c, g); break;
        case 2: x = gp >= 1 ? wmnch2().at(c, g, gp) : 0.0f; break;
        case 3: x = gn >= 1 ? wmnch3().at(c, g, gn) : 0.0f; break;
        case 4: x = gp >= 1 && gn >= 1 ? wmnch4().at(c, g, gp, gn) : 0.0f; break;
        default: wrtmsg(235, kRoutine, {.I = {args.phi_psi_prior}}); return 1;
      }
    }
    for (int c = 1; c <= g_classes; ++c) {
      const size_t u = static_cast<size_t>(c - 1);
      // Phi and Psi values are interleaved by class: class 3 fills slots 4 and 5, the order
      // binormal_mixture copies.
      means[2 * u] = libs.amnch(c, 1, g);
      means[2 * u + 1] = libs.amnch(c, 2, g);
      sds[2 * u] = libs.smnch(c, 1, g);
      sds[2 * u + 1] = libs.smnch(c, 2, g);
      corr[u] = libs.rmnch(c, g);
    }
    if (int status =
            binormal_mixture(kPhiPsiGroup, args.local, prior, means, sds, corr, g_classes, rs, t.nbinx, atoms, work, m);
        status != 0)
      return status;
    bool kept = true;
    if (int status = compress_last_restraint(args.component_cutoff, kept, rs); status != 0) return status;
    // The restraint is already gone here, so rs.ncsr names an earlier one that must not be checked
    // or removed.
    if (!kept) continue;
    if (int status = check_restraint_params(natm, rs, rs.ncsr, kRoutine); status != 0) {
      // Takes away just the restraint that failed; those of earlier residues stay.
      remove_last_restraint(rs);
      return status;
    }
  }
  return 0;
}

}  // namespace kvl
