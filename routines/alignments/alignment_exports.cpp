// Exports of the alignment family.
#include <glib.h>
#include <korvanel/kvl_alignments.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alignments/alignment_append.h"
#include "alignments/alignment_checks.h"
#include "alignments/alignment_edit.h"
#include "alignments/alignment_ops.h"
#include "alignments/alignment_read.h"
#include "alignments/alignment_write.h"
#include "alignments/describe.h"
#include "alignments/residue_transfer.h"
#include "file_formats/pdb_writer.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

namespace {

// Entry i (0-based) of a live alignment, checked.
bool entry_given(kvl_alignment *aln, int i, const char *routine) {
  // The && order matters: rec(aln) is only read for its entry count once the handle has been
  // accepted. With 4 entries, i = 3 is tested as entry 4 and passes, while i = 4 becomes 5 and is
  // refused with a report under the caller's routine name.
  return objects_given({aln}, routine) && entry_in_range(rec(aln), i + 1, routine);
}

}  // namespace

// Codes and atom file names arrive as flat character blocks, which fixed_fields cuts into ncodes
// fields of code_len characters and natom_files fields of atom_file_len.
KVL_API void kvl_alignment_read(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *codes,
                                int code_len, int ncodes, const char *atom_files, int atom_file_len, int natom_files,
                                kvl_file *fh, int remove_gaps, const char *format, int *eof, int allow_alternatives,
                                int *status) {
  // Written before the handles are tested, so that the early return leaves 0 in eof rather than
  // whatever the caller had there.
  set_status(eof, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_read")) return set_status(status, 1);
  int end = 0;
  // Flags count by their lowest bit alone: 1 and -1 both switch an option on, 2 does not. The same
  // masking is used for the flags of the other exports here.
  const int st = read_alignment_file(fh, fixed_fields(codes, code_len, ncodes),
                                     fixed_fields(atom_files, atom_file_len, natom_files), rec(aln), rec(io),
                                     remove_gaps & 1, text_arg(format), end, rec(libs), allow_alternatives & 1);
  // The end-of-file flag is handed over whatever the status is, so a caller can tell a read that
  // met the end from one that failed earlier.
  set_status(eof, end);
  set_status(status, st);
}

// Follows the same order as kvl_alignment_read: eof is cleared, the handles are tested, then both
// results are passed on. It takes no list of codes, and a caller looping over a file stops on eof
// or on a nonzero status.
KVL_API void kvl_alignment_read_one(kvl_alignment *aln, kvl_file *fh, kvl_io_data *io, kvl_libraries *libs,
                                    int remove_gaps, const char *format, int allow_alternatives, int *eof,
                                    int *status) {
  set_status(eof, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_read_one")) return set_status(status, 1);
  int end = 0;
  const int st = read_alignment_one(fh, rec(aln), rec(io), rec(libs), remove_gaps & 1, text_arg(format),
                                    allow_alternatives & 1, end);
  set_status(eof, end);
  set_status(status, st);
}

KVL_API void kvl_alignment_write(kvl_alignment *aln, kvl_libraries *libs, kvl_file *fh, const char *format,
                                 const char *features, int conservation_count, int restricted_conservation,
                                 int *status) {
  if (!objects_given({aln, libs}, "kvl_alignment_write")) return set_status(status, 1);
  set_status(status, kvl_alignment_write_f(rec(aln), rec(libs), fh, text_arg(format), text_arg(features),
                                           conservation_count, restricted_conservation & 1));
}

KVL_API void kvl_alignment_clear(kvl_alignment *aln) {
  // There is no status argument, so a refused handle simply leaves the call without effect.
  if (objects_given({aln}, "kvl_alignment_clear")) alignment_clear(rec(aln));
}

// Null stands both for a refused handle and for a line index outside the comment lines.
KVL_API char *kvl_alignment_comment_get(kvl_alignment *aln, int i) {
  if (!objects_given({aln}, "kvl_alignment_comment_get")) return nullptr;
  std::string line;
  if (alignment_comment_get(rec(aln), i + 1, line) != 0) return nullptr;
  // The local string ends with this function, so the caller receives a separate GLib copy and has
  // to free it.
  return glib_strdup(line);
}

// The status of alignment_comment_set is dropped here; for an index out of range the caller gets
// the error report and an unchanged alignment.
KVL_API void kvl_alignment_comment_set(kvl_alignment *aln, int i, const char *line) {
  if (objects_given({aln}, "kvl_alignment_comment_set")) alignment_comment_set(rec(aln), i + 1, text_arg(line));
}

KVL_API void kvl_alignment_ncomment_set(kvl_alignment *aln, int n) {
  if (objects_given({aln}, "kvl_alignment_ncomment_set")) alignment_ncomment_set(rec(aln), n);
}

// Entries are counted from 1 inside and from 0 outside, so a find_code result of 0 comes out as
// -1, the same value as for a refused handle.
KVL_API int kvl_alignment_find_code(kvl_alignment *aln, const char *code) {
  if (!objects_given({aln}, "kvl_alignment_find_code")) return -1;
  return find_code(rec(aln), text_arg(code)) - 1;
}

// The list is shifted from 0-based to 1-based numbers, so {0, 2} becomes {1, 3}. A null `entries`
// or an n of 0 or less gives an empty list, with which alnsequence_del keeps every entry.
KVL_API void kvl_alnsequence_del(kvl_alignment *aln, const int *entries, int n) {
  if (!objects_given({aln}, "kvl_alnsequence_del")) return;
  std::vector<int> list;
  for (int k = 0; entries && k < n; ++k) list.push_back(entries[k] + 1);
  alnsequence_del(rec(aln), list);
}

// The two indices count differently: ires is 0-based and shifted here, whereas iseq is already
// 1-based and goes through unchanged. Shifting iseq as well would edit the next entry.
KVL_API void kvl_alnresidue_type_set(kvl_alignment *aln, int ires, int iseq, int restyp, kvl_libraries *libs) {
  if (objects_given({aln, libs}, "kvl_alnresidue_type_set"))
    alnresidue_type_set(rec(aln), ires + 1, iseq, restyp, rec(libs));
}

// ires is the number of residues that stay ahead of the gaps, not a residue index, so it is not
// shifted; 0 means in front of the first residue. iseq is 1-based.
KVL_API void kvl_alnresidue_add_gaps(kvl_alignment *aln, int ires, int iseq, int ngap) {
  if (objects_given({aln}, "kvl_alnresidue_add_gaps")) alnresidue_add_gaps(rec(aln), ires, iseq, ngap);
}

// Takes its arguments in the same way as kvl_alnresidue_add_gaps. A stretch that is not made of
// gaps throughout is left alone, and nothing tells the caller so.
KVL_API void kvl_alnresidue_remove_gaps(kvl_alignment *aln, int ires, int iseq, int ngap) {
  if (objects_given({aln}, "kvl_alnresidue_remove_gaps")) alnresidue_remove_gaps(rec(aln), ires, iseq, ngap);
}

// True is returned as -1, so callers should test for nonzero rather than for 1. An index out of
// range gives 0, the same as an entry without a structure.
KVL_API int kvl_alnsequence_has_structure(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alnsequence_has_structure")) return 0;
  return alnsequence_has_structure(rec(aln), i + 1) ? -1 : 0;
}

// A structure that is already loaded is kept and gives status 0; to force a new read, call
// kvl_alnstructure_invalidate first.
KVL_API void kvl_alnstructure_read(kvl_alignment *aln, int i, kvl_io_data *io, kvl_libraries *libs, int *status) {
  if (!entry_given(aln, i, "kvl_alnstructure_read") || !objects_given({io, libs}, "kvl_alnstructure_read"))
    return set_status(status, 1);
  set_status(status, alnstructure_read(rec(aln), i + 1, rec(io), rec(libs)));
}

// Unlike kvl_alnstructure_read, this reads from the open file given and does so even when the
// entry is already loaded.
KVL_API void kvl_alnstructure_read_pdb(kvl_file *fh, kvl_alignment *aln, int i, kvl_io_data *io, kvl_libraries *libs,
                                       int *status) {
  if (!entry_given(aln, i, "kvl_alnstructure_read_pdb") || !objects_given({fh, io, libs}, "kvl_alnstructure_read_pdb"))
    return set_status(status, 1);
  set_status(status, alnstructure_read_pdb(fh, rec(aln), i + 1, rec(io), rec(libs)));
}

// Works on a coordinates and a sequence handle, not on an alignment entry, so the caller has to
// pass two that belong together.
KVL_API void kvl_alnstructure_write(const kvl_coordinates *cd, const kvl_sequence *seq, kvl_file *fh,
                                    const kvl_libraries *libs, int *status) {
  if (!objects_given({cd, seq, fh, libs}, "kvl_alnstructure_write")) return set_status(status, 1);
  set_status(status, wrpdb_structure(fh, rec(cd), rec(seq), rec(libs)));
}

KVL_API void kvl_alnstructure_invalidate(kvl_alignment *aln, int i) {
  if (entry_given(aln, i, "kvl_alnstructure_invalidate")) alnstructure_invalidate(rec(aln), i + 1);
}

// `start` is the cursor of the search: 0 begins at the first position, and passing the returned
// position back finds the next insertion. -1 means that nothing more was found or that an argument
// was refused, with first and last then 0. A hit gives first and last as 1-based residue numbers
// of the last entry.
KVL_API int kvl_alignment_next_insert(kvl_alignment *aln, int start, int *newpos, int *first, int *last, int minlen,
                                      int maxlen, int extension) {
  int pos = start, f = 0, l = 0;
  if (objects_given({aln}, "kvl_alignment_next_insert"))
    aln_next_insert(rec(aln), pos, f, l, minlen, maxlen, extension);
  else
    pos = -1;
  set_status(newpos, pos);
  set_status(first, f);
  set_status(last, l);
  return pos;
}

// Used with the same cursor protocol as kvl_alignment_next_insert, and likewise returns the
// position both as the result and in newpos.
KVL_API int kvl_alignment_next_delete(kvl_alignment *aln, int start, int *newpos, int *first, int *last,
                                      int extension) {
  int pos = start, f = 0, l = 0;
  if (objects_given({aln}, "kvl_alignment_next_delete"))
    aln_next_delete(rec(aln), pos, f, l, extension);
  else
    pos = -1;
  set_status(newpos, pos);
  set_status(first, f);
  set_status(last, l);
  return pos;
}

// The handle points at the entry's slot inside the alignment and is not a copy. Deleting entries
// moves later ones to lower slots, so a handle taken before kvl_alnsequence_del may afterwards
// show another entry.
KVL_API kvl_sequence *kvl_alignment_sequence_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_sequence_get")) return nullptr;
  return handle(&rec(aln).seq(i + 1));
}

// Hands out the slot as it stands without reading an atom file; call kvl_alnstructure_read
// beforehand when the coordinates are needed. The slot is tied to the alignment as in
// kvl_alignment_sequence_get.
KVL_API kvl_structure *kvl_alignment_structure_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_structure_get")) return nullptr;
  return handle(&rec(aln).struc(i + 1));
}

KVL_API kvl_alnsequence *kvl_alignment_alnsequence_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_alnsequence_get")) return nullptr;
  return handle(&rec(aln).alnseq(i + 1));
}

KVL_API void kvl_alnsequence_check_model(kvl_alignment *aln, int i, kvl_model *mdl, kvl_libraries *libs, int *status) {
  if (!entry_given(aln, i, "kvl_alnsequence_check_model") || !objects_given({mdl, libs}, "kvl_alnsequence_check_model"))
    return set_status(status, 1);
  set_status(status, chk_aln_model(rec(mdl).seq, rec(aln).seq(i + 1), rec(libs)));
}

// count is 0 when a handle is refused, and otherwise takes the number of rows even if the check
// ends with a nonzero status.
KVL_API void kvl_alignment_check_seqstruc(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                                          int *count, int *status) {
  set_status(count, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_check_seqstruc")) return set_status(status, 1);
  int n = 0;
  set_status(status, check_alignment_seqstruc(rec(aln), rec(io), rec(libs), cutoff, n));
  set_status(count, n);
}

KVL_API void kvl_alignment_check_structures(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                                            int *count, int *status) {
  set_status(count, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_check_structures")) return set_status(status, 1);
  int n = 0;
  set_status(status, check_alignment_structures(rec(aln), rec(io), rec(libs), cutoff, n));
  set_status(count, n);
}

// On success `removed` may receive a GLib array of nremoved integers that the caller frees. It
// stays null, with nremoved 0, when the edit fails or has no trimmed range to list.
KVL_API void kvl_alignment_edit(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int overhang,
                                const char *edit_codes, int edit_len, int nedit, const char *cover_codes, int cover_len,
                                int ncover, int minimum, int by_chain, int **removed, int *nremoved, int *status) {
  if (removed) *removed = nullptr;
  set_status(nremoved, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_edit")) return set_status(status, 1);
  std::vector<int> list;
  // The list's room is made before the alignment changes.
  const size_t bound = static_cast<size_t>(edit_removed_bound(rec(aln)));
  // The smart pointer carries g_free, so the block is released on every path that does not hand it
  // over. If the entry with the most segments has 3, the bound is 6 integers: a start and an end
  // count for each.
  std::unique_ptr<int, decltype(&g_free)> room(
      removed ? static_cast<int *>(glib_alloc0_n(bound, sizeof(int))) : nullptr, g_free);
  const int st = edit_alignment(rec(aln), overhang, rec(io), fixed_fields(edit_codes, edit_len, nedit),
                                fixed_fields(cover_codes, cover_len, ncover), minimum, by_chain & 1, list, rec(libs));
  // A caller that passes null for `removed` still gets the alignment edited, but no counts, and
  // nremoved remains 0.
  if (st == 0 && !list.empty() && removed) {
    // Copying is capped at the size that was allocated, so the block cannot be overrun even if the
    // list and its bound were to disagree.
    const size_t n = std::min(list.size(), bound);
    std::memcpy(room.get(), list.data(), n * sizeof(int));
    *removed = room.release();
    set_status(nremoved, static_cast<int>(n));
  }
  set_status(status, st);
}

KVL_API void kvl_alignment_append_sequence(kvl_alignment *aln, const char *sequence, kvl_libraries *libs, int *status) {
  if (!objects_given({aln, libs}, "kvl_alignment_append_sequence")) return set_status(status, 1);
  set_status(status, append_sequence(rec(aln), text_arg(sequence), rec(libs)));
}

// Reports no status; if one of the three handles is refused, the alignment stays as it was.
KVL_API void kvl_alignment_append_model(kvl_alignment *aln, const kvl_model *mdl, const kvl_libraries *libs,
                                        const char *atom_file, const char *code) {
  if (objects_given({aln, mdl, libs}, "kvl_alignment_append_model"))
    sequence_to_ali(rec(aln), rec(mdl), text_arg(atom_file), text_arg(code), rec(libs));
}

// Only mdl is open to change; the template, the alignment and the libraries are taken as const.
KVL_API void kvl_model_res_num_from(kvl_model *mdl, const kvl_model *tpl, const kvl_alignment *aln,
                                    const kvl_libraries *libs, int *status) {
  if (!objects_given({mdl, tpl, aln, libs}, "kvl_model_res_num_from")) return set_status(status, 1);
  set_status(status, kvl_model_res_num_from_f(rec(mdl), rec(tpl), rec(aln), rec(libs)));
}

// The entry index is 0-based, and one out of range leaves the alignment untouched after the
// report.
KVL_API void kvl_transfer_res_prop(kvl_alignment *aln, int i) {
  if (entry_given(aln, i, "kvl_transfer_res_prop")) transfer_res_prop(rec(aln), i + 1);
}

KVL_API void kvl_model_color(kvl_model *mdl, const kvl_alignment *aln, int *status) {
  if (!objects_given({mdl, aln}, "kvl_model_color")) return set_status(status, 1);
  set_status(status, kvl_model_color_f(rec(mdl), rec(aln)));
}

KVL_API void kvl_alignment_describe(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int *status) {
  if (!objects_given({aln, io, libs}, "kvl_alignment_describe")) return set_status(status, 1);
  set_status(status, describe(rec(aln), rec(io), rec(libs)));
}
