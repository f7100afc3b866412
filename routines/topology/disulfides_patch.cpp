/*
 * Finds pairs of SG atoms within the cutoff and joins the residues that hold them by patching the
 * model's topology. One path searches the model's own coordinates; the other searches each
 * template and carries its pairs over to the model through the alignment. Both end in patch_pairs
 * and then dihedral_atoms_model. The two outer entry points hold a topology_edit_kept around the
 * work, because a patch that fails midway leaves earlier ones applied.
 */
#include "topology/disulfides_patch.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "alignments/alignment_checks.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "structure_properties/disulfides.h"
#include "structure_properties/model_atoms.h"
#include "topology/model_topology.h"
#include "topology/patching.h"

namespace kvl {

namespace {

constexpr std::string_view kPatch = "DISU";

// Residue numbers are 1-based, so 3 gives 1, 2, 3; zero or a negative count gives an empty list.
std::vector<int> residues_1_to(int n) {
  std::vector<int> r(static_cast<size_t>(std::max(n, 0)));
  std::iota(r.begin(), r.end(), 1);
  return r;
}

// The SG atom of every residue; 0 where a residue has none or its position
// is undefined (undefined atoms would all meet at the sentinel point).
int sg_atoms(const coordinates &cd, int nres, std::vector<int> &atoms) {
  const std::vector<int> residues = residues_1_to(nres);
  if (int status = fndatmi(cd, nres, residues, "SG", atoms); status != 0) return status;
  for (int &a : atoms)
    if (a > 0 && !is_defined(cd.x(a))) a = 0;
  return 0;
}

// Stops at the first patch that fails and leaves the pairs before it patched, so a caller that
// needs all or nothing must restore the model itself.
int patch_pairs(const std::vector<std::pair<int, int>> &pairs, model &mdl, topology &top, libraries &libs) {
  for (const auto &[i, j] : pairs) {
    const int residues[2] = {i, j};
    if (int status = patch(residues, kPatch, mdl, top, libs); status != 0) return status;
  }
  return 0;
}

}  // namespace

int patch_ss_model(model &mdl, topology &top, libraries &libs) {
  constexpr std::string_view routine = "patch_ss_model";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  std::vector<int> sg;
  if (int status = sg_atoms(mdl.cd, mdl.seq.nres, sg); status != 0) return status;
  std::vector<std::pair<int, int>> pairs;
  if (int status = fndss(pairs, mdl.seq.nres, sg, mdl.cd, kDisulfideCutoff); status != 0) return status;
  // The whole list is checked before the first patch. Pairs (3, 8) and (8, 12) share residue 8, so
  // the call ends with message 523 and the topology untouched.
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].first == pairs[k].second) {
      wrtmsg(524, routine, {.I = {mdl.nss}});
      return 1;
    }
    for (size_t m = k + 1; m < pairs.size(); ++m) {
      const auto [a, b] = pairs[k];
      const auto [c, d] = pairs[m];
      if (a == c || a == d || b == c || b == d) {
        wrtmsg(523, routine);
        return 1;
      }
    }
  }
  if (int status = patch_pairs(pairs, mdl, top, libs); status != 0) return status;
  if (mdl.nss > 0) wrtmsg(522, routine, {.I = {mdl.nss}});
  // Comes after the patches so that it works on the topology with the new bridges in it.
  return dihedral_atoms_model(mdl, libs);
}

int patch_ss_templates(alignment &aln, model &mdl, const io_data &io, topology &top, int cys_type, libraries &libs) {
  constexpr std::string_view routine = "patch_ss_templates";
  if (chk_aln_defined(aln, routine) != 0) return 1;
  if (check_model_atoms(mdl, routine) != 0) return 1;
  // The last entry is the model, so an alignment of one entry has no template and ends with
  // message 336.
  const int t_count = aln.nseq - 1;
  if (t_count < 1) {
    wrtmsg(336, routine);
    return 1;
  }
  if (int status = read_templates(aln, t_count, io, libs); status != 0) return status;
  if (int status = require_structures(aln, t_count, routine); status != 0) return status;

  for (int t = 1; t <= t_count; ++t) {
    structure &s = aln.struc(t);
    const int nres = aln.seq(t).nres;
    const std::vector<int> residues = residues_1_to(nres);
    std::vector<int> ca, sg;
    if (int status = fndatmi(s.cd, nres, residues, "CA", ca); status != 0) return status;
    if (int status = fndatmi(s.cd, nres, residues, "SG", sg); status != 0) return status;
    // Both arrays are resized when either is too short, since the loop below writes entries 1 to
    // nres of each.
    if (nres > 0 && (s.idsta1.ubound() < nres || s.idsta2.ubound() < nres)) {
      resize_1d(s.idsta1, 1, nres, true, routine, "idsta1");
      resize_1d(s.idsta2, 1, nres, true, routine, "idsta2");
    }
    // The atom lists count from 0 and the structure's arrays from 1, hence the shift. The SG
    // indices stored here are the ones the pair search below reads.
    for (int r = 1; r <= nres; ++r) {
      s.idsta1(r) = ca[static_cast<size_t>(r - 1)];
      s.idsta2(r) = sg[static_cast<size_t>(r - 1)];
    }
  }

  const int model_entry = aln.nseq;
  const sequence &mseq = aln.seq(model_entry);
  // Maps residue r of template t to its alignment position and from there to the model's residue.
  // If residue 5 sits at position 9 and the model has residue 7 there, the result is 7. A position
  // outside the alignment, a gap, or a number beyond either the entry or the model gives 0.
  auto model_residue = [&](int t, int r) {
    const int pos = aln.invaln(r, t);
    if (pos < 1 || pos > aln.naln) return 0;
    const int m = aln.ialn(pos, model_entry);
    return m >= 1 && m <= mseq.nres && m <= mdl.seq.nres ? m : 0;
  };
  std::vector<std::pair<int, int>> iss3;
  auto claimed = [&](int m) {
    return std::any_of(iss3.begin(), iss3.end(), [m](const auto &p) { return p.first == m || p.second == m; });
  };
  for (int t = 1; t <= t_count; ++t) {
    const structure &s = aln.struc(t);
    const int nres = aln.seq(t).nres;
    std::vector<std::pair<int, int>> pairs;
    const std::span<const int> sg(s.idsta2.data(), static_cast<size_t>(std::max(nres, 0)));
    if (int status = fndss(pairs, nres, sg, s.cd, kDisulfideCutoff); status != 0) return status;
    for (const auto &[i, j] : pairs) {
      const int mi = model_residue(t, i), mj = model_residue(t, j);
      // Both ends must land on model residues of cys_type; a template bridge with one end aligned
      // to a gap or another residue type is dropped without a message.
      if (mi <= 0 || mj <= 0 || mdl.seq.irestyp(mi) != cys_type || mdl.seq.irestyp(mj) != cys_type) continue;
      // Templates are taken in entry order. After template 1 gives (4, 20), a pair (4, 31) or a
      // second (4, 20) from template 2 is skipped, where patch_ss_model would treat a shared
      // residue as an error.
      if (claimed(mi) || claimed(mj)) continue;
      iss3.emplace_back(mi, mj);
    }
  }
  if (int status = patch_pairs(iss3, mdl, top, libs); status != 0) return status;
  if (mdl.nss > 0) wrtmsg(522, routine, {.I = {mdl.nss}});
  return dihedral_atoms_model(mdl, libs);
}

int model_patch_ss(model &mdl, libraries &libs) {
  if (libs.topology.nrestop == 0) {
    wrtmsg(583, "kvl_model_patch_ss_f");
    return 1;
  }
  topology_edit_kept kept(mdl);  // every bridge or none
  const int status = patch_ss_model(mdl, libs.topology, libs);
  append_pseudo_atoms(mdl);
  return kept.keep_if(status);
}

int model_patch_ss_templates(model &mdl, alignment &aln, const io_data &io, libraries &libs) {
  if (libs.topology.nrestop == 0) {
    wrtmsg(583, "kvl_model_patch_ss_templates_f");
    return 1;
  }
  topology_edit_kept kept(mdl);
  const int status = patch_ss_templates(aln, mdl, io, libs.topology, special_residues().icystyp, libs);
  append_pseudo_atoms(mdl);
  return kept.keep_if(status);
}

}  // namespace kvl
