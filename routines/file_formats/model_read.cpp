#include "file_formats/model_read.h"

#include <glib.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "file_formats/coordinate_reader.h"
#include "objects/array_field.h"
#include "objects/model.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_type_budget.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/model_atoms.h"

namespace kvl {

void set_model_range(std::string_view first, std::string_view last, model &mdl) {
  const std::string_view ids[2] = {rtrim(first), rtrim(last)};
  for (int k = 0; k < 2; ++k) {
    const auto [number, chain] = canonical_resid(ids[k], mdl.cd, mdl.seq);
    mdl.seq.rng_resnum[k].assign(std::string_view(number).substr(0, 5));
    mdl.seq.rng_chain[k].assign(chain);
  }
}

namespace {

int read_model_steps(model &mdl, const io_data &io, libraries &libs, FileHandle *fh, std::string_view format,
                     bool keep_disulfides) {
  if (int status = read_model(fh, mdl, format, io, libs); status != 0) return status;
  append_pseudo_atoms(mdl);
  const pseudo_atoms &p = mdl.pseudo_atoms;
  for (int k = 1; k <= p.nindpsd && k <= p.indpsd.ubound(); ++k) {
    const int atom = p.indpsd(k);
    if (atom < 1 || atom > mdl.cd.natm) {
      wrtmsg(581, "kvl_model_read2_f", {.I = {atom, mdl.cd.natm}});
      return 1;
    }
  }
  // Atom classes come from attached group restraints; models hold none yet.
  if (!keep_disulfides) mdl.nss = 0;
  return dihedral_atoms_model(mdl, libs);
}

}  // namespace

int kvl_model_read2_f(model &mdl, const io_data &io, libraries &libs, FileHandle *fh, std::string_view format,
                      std::string_view first_id, std::string_view last_id, bool keep_disulfides) {
  const int types_before = libs.nrestyp, capacity_before = libs.maxrestyp;
  // The read goes into new atoms and residues; the model's own stay aside
  // and come back when the read is refused.
  // The range is resolved against the model's residues ("1$3" counts from
  // them) and kept to be put back.
  chain_text chains[2] = {mdl.seq.rng_chain[0], mdl.seq.rng_chain[1]};
  text<5> numbers[2] = {mdl.seq.rng_resnum[0], mdl.seq.rng_resnum[1]};
  set_model_range(first_id, last_id, mdl);
  // The model's atoms and residues step aside (moved, not copied); the
  // read fills new arrays of the same capacities, so a model read again
  // grows nothing, and the old ones are freed once the read is taken.
  coordinates kept_cd;
  sequence kept_seq;
  std::swap(kept_cd, mdl.cd);
  std::swap(kept_seq, mdl.seq);
  mdl.cd.stamp = kept_cd.stamp;
  mdl.seq.stamp = kept_seq.stamp;
  mdl.cd.maxatm = kept_cd.maxatm;
  mdl.seq.maxres = kept_seq.maxres;
  mdl.seq.maxseg = kept_seq.maxseg;
  for (int end = 0; end < 2; ++end) {
    mdl.seq.rng_chain[end] = kept_seq.rng_chain[end];
    mdl.seq.rng_resnum[end] = kept_seq.rng_resnum[end];
  }
  try {
    if (kept_seq.irestyp.allocated()) alloc_sequence(mdl.seq);
    if (kept_cd.x.allocated()) alloc_coordinates(mdl.cd, mdl.seq.maxres);
  } catch (const std::bad_alloc &) {
    std::swap(kept_cd, mdl.cd);
    std::swap(kept_seq, mdl.seq);
    for (int end = 0; end < 2; ++end) {
      mdl.seq.rng_chain[end] = chains[end];
      mdl.seq.rng_resnum[end] = numbers[end];
    }
    report_errorf("read_model", MemoryError, "Out of memory while reading %s", file_name(fh).c_str());
    return 1;
  }
  const float objfunc = mdl.objfunc, seq_id = mdl.seq_id;
  const int nss = mdl.nss, npsd = mdl.pseudo_atoms.npsd, nindpsd = mdl.pseudo_atoms.nindpsd;
  const std::string header(mdl.extra_header.view());
  int status = 1;
  bool out_of_memory = false;
  try {
    residue_type_budget budget(libs, kMaxUnknownResidueNames);
    status = read_model_steps(mdl, io, libs, fh, format, keep_disulfides);
  } catch (const residue_types_exhausted &) {
    status = 1;
  } catch (const std::bad_alloc &) {
    out_of_memory = true;
    report_errorf("read_model", MemoryError, "Out of memory while reading %s", file_name(fh).c_str());
    status = 1;
  }
  if (status == 0) return 0;
  // The residue types this read added for unknown names go.
  if (out_of_memory || libs.nrestyp > types_before) drop_residue_types(libs, types_before, capacity_before);
  const int cd_stamp = mdl.cd.stamp, seq_stamp = mdl.seq.stamp;
  std::swap(kept_cd, mdl.cd);
  std::swap(kept_seq, mdl.seq);
  // Past every stamp the refused read used: nothing it cached is taken for current.
  mdl.cd.stamp = std::max(mdl.cd.stamp, cd_stamp) + 1;
  mdl.seq.stamp = std::max(mdl.seq.stamp, seq_stamp) + 1;
  for (int end = 0; end < 2; ++end) {
    mdl.seq.rng_chain[end] = chains[end];
    mdl.seq.rng_resnum[end] = numbers[end];
  }
  mdl.objfunc = objfunc;
  mdl.seq_id = seq_id;
  mdl.nss = std::min(nss, mdl.maxss);
  mdl.pseudo_atoms.npsd = std::min(npsd, mdl.pseudo_atoms.maxpsd);
  mdl.pseudo_atoms.nindpsd = std::min(nindpsd, mdl.pseudo_atoms.maxindpsd);
  // (the text never grew smaller than the one kept, so this allocates nothing)
  if (GString *text = mdl.extra_header.get()) glib_string_assign(text, header.c_str());
  // Arrays the read sized to its own atoms follow the model's capacities again.
  amaxmodel(mdl);
  return status;
}

}  // namespace kvl
