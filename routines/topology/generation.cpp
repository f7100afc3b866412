#include "topology/generation.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/model_atoms.h"
#include "topology/model_topology.h"
#include "topology/segments.h"

namespace kvl {

namespace {

// A model's residue is of the target's type. A residue of a type without
// residue topology (other than the block residue, which stands for what
// its templates have) takes its atoms from templates of its own type: one
// at least must have such a residue aligned to it.
int check_template_types(const alignment &aln, int t, const topology &top, const libraries &libs,
                         std::string_view routine) {
  const sequence &entry = aln.seq(t);
  for (int r = 1; r <= entry.nres; ++r) {
    const int pos = r <= aln.invaln.ubound(1) ? aln.invaln(r, t) : 0;
    // The code names the type: an earlier generation may have given a block
    // residue the type of its templates.
    const int type = pos >= 1 && pos <= aln.naln ? restyp_from_code(libs, aln.caln(pos, t).c[0]) : entry.irestyp(r);
    if (has_topology(top, entry.irestyp(r)) || is_block_restyp(libs, type)) continue;
    bool found = false;
    for (int j = 1; j <= aln.nseq && !found; ++j) {
      if (j == t || pos < 1 || pos > aln.naln) continue;
      const int rt = aln.ialn(pos, j);
      found = rt >= 1 && rt <= aln.seq(j).nres && aln.seq(j).irestyp(rt) == type;
    }
    if (found) continue;
    const std::string code(aln.alnseq(t).code.view()), name(rtrim(pdbnam_from_restyp(libs, type)));
    report_errorf(routine, ValueError,
                  "Residue %d of alignment entry %s (alignment position %d) is %s, code %c, a type without residue "
                  "topology, and no template has a %s residue aligned to it to take its atoms from: give the "
                  "residue a type the topology library defines, or align it with a template residue of its type",
                  r, code.c_str(), pos, name.c_str(), code_from_restyp(libs, type), name.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int generate_topology(int iseq, bool patch_default, alignment &aln, model &mdl, topology &top, const io_data &io,
                      libraries &libs) {
  constexpr std::string_view routine = "generate_topology";
  if (int status = chk_aln_defined(aln, routine); status != 0) return status;
  if (iseq < 0 || iseq >= aln.nseq) {
    wrtmsg(214, routine, {.I = {iseq, 0, aln.nseq - 1}});
    return 1;
  }
  const int t = iseq + 1;
  bump_seq_stamp(mdl.seq);
  coordinates_mark_dirty(mdl.cd);

  const sequence &entry = aln.seq(t);
  std::vector<int> templates;
  for (int r = 1; r <= entry.nres; ++r) {
    if (has_topology(top, entry.irestyp(r))) continue;
    if (aln.nseq < 2) {
      wrtmsg(477, routine, {.I = {aln.nseq}});
      return 1;
    }
    for (int j = 1; j <= aln.nseq; ++j) {
      if (j == t) continue;
      if (int status = read_template_structure(aln, j, io, libs); status != 0) return status;
      templates.push_back(j);
    }
    break;
  }
  if (int status = check_template_types(aln, t, top, libs, routine); status != 0) return status;

  // Model residue r is residue r - offset of the entry, also when the model
  // already held residues.
  const int offset = mdl.seq.nres;
  for (int s = 1; s <= entry.nseg; ++s) {
    std::vector<int> types;
    for (int r = entry.iress1(s); r <= entry.iress2(s); ++r) types.push_back(entry.irestyp(r));
    if (int status = genseg(patch_default, templates, t, offset, mdl, top, types, aln, libs); status != 0)
      return status;
  }

  const std::vector<char> ids = default_chain_ids(mdl.seq.nseg);
  for (int s = 1; s <= mdl.seq.nseg; ++s)
    mdl.seq.segid(s).assign(std::string_view(&ids[static_cast<size_t>(s - 1)], 1));
  return 0;
}

namespace {

// The residue types of an alignment entry, which a block residue's
// templates may change; put back unless kept.
class entry_types_kept {
 public:
  entry_types_kept(alignment &aln, int t) : aln_(aln), t_(t) {
    if (t < 1 || t > aln.nseq) return;
    const sequence &entry = aln.seq(t);
    const int64_t n = entry.irestyp.allocated() ? std::clamp<int64_t>(entry.nres, 0, entry.irestyp.extent()) : 0;
    types_.assign(entry.irestyp.data(), entry.irestyp.data() + n);
  }
  entry_types_kept(const entry_types_kept &) = delete;
  entry_types_kept &operator=(const entry_types_kept &) = delete;
  ~entry_types_kept() {
    if (kept_ || types_.empty()) return;
    sequence &entry = aln_.seq(t_);
    if (entry.irestyp.extent() >= static_cast<int64_t>(types_.size()))
      std::copy(types_.begin(), types_.end(), entry.irestyp.data());
  }
  void keep() { kept_ = true; }

 private:
  alignment &aln_;
  int t_;
  std::vector<int32_t> types_;
  bool kept_ = false;
};

}  // namespace

int generate_topology_f(model &mdl, alignment &aln, const io_data &io, libraries &libs, int iseq, bool patch_default) {
  constexpr std::string_view routine = "generate_topology_f";
  if (libs.topology.nrestop == 0) {
    wrtmsg(589, routine);
    return 1;
  }
  // A generation that fails leaves the model and the entry as they were.
  topology_edit_kept kept(mdl);
  entry_types_kept types(aln, iseq + 1);
  if (int status = generate_topology(iseq, patch_default, aln, mdl, libs.topology, io, libs); status != 0)
    return status;
  if (mdl.seq.nseg == 0) {
    wrtmsg(590, routine, {.S = {aln.alnseq(iseq + 1).code.view().substr(0, 40)}});
    return 1;
  }
  append_pseudo_atoms(mdl);
  kept.keep();
  types.keep();
  return 0;
}

}  // namespace kvl
