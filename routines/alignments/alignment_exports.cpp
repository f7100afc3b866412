// Exports of the alignment family.
#include <glib.h>
#include <korvanel/kvl_alignments.h>

#include <cstring>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/alignment_ops.h"
#include "alignments/alignment_read.h"
#include "alignments/alignment_write.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "structure_files/formats/pdb_writer.h"
#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

namespace {

alignment &lib(kvl_alignment *a) { return *reinterpret_cast<alignment *>(a); }
libraries &lib(kvl_libraries *l) { return *reinterpret_cast<libraries *>(l); }
const io_data &lib(kvl_io_data *io) { return *reinterpret_cast<const io_data *>(io); }
model &lib(kvl_model *m) { return *reinterpret_cast<model *>(m); }


void set(int *out, int value) {
  if (out) *out = value;
}

// The fields of a fixed-width character array; a field ends at its first NUL.
std::vector<std::string> fields(const char *buffer, int len, int n) {
  std::vector<std::string> out;
  if (!buffer || len <= 0) return out;
  for (int k = 0; k < n; ++k) {
    const char *f = buffer + static_cast<size_t>(k) * static_cast<size_t>(len);
    const void *nul = std::memchr(f, '\0', static_cast<size_t>(len));
    const size_t size = nul ? static_cast<size_t>(static_cast<const char *>(nul) - f) : static_cast<size_t>(len);
    out.emplace_back(rtrim(std::string_view(f, size)));
  }
  return out;
}

std::string_view arg(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// Entry i (0-based) of a live alignment, checked.
bool entry_given(kvl_alignment *aln, int i, const char *routine) {
  return objects_given({aln}, routine) && entry_in_range(lib(aln), i + 1, routine);
}

}  // namespace

KVL_API void kvl_alignment_read(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *codes,
                                int code_len, int ncodes, const char *atom_files, int atom_file_len,
                                int natom_files, kvl_file *fh, int remove_gaps, const char *format, int *eof,
                                int allow_alternatives, int *status) {
  set(eof, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_read")) return set(status, 1);
  int end = 0;
  const int st = read_alignment_file(fh, fields(codes, code_len, ncodes), fields(atom_files, atom_file_len, natom_files),
                                     lib(aln), lib(io), remove_gaps & 1, arg(format), end, lib(libs),
                                     allow_alternatives & 1);
  set(eof, end);
  set(status, st);
}

KVL_API void kvl_alignment_read_one(kvl_alignment *aln, kvl_file *fh, kvl_io_data *io, kvl_libraries *libs,
                                    int remove_gaps, const char *format, int allow_alternatives, int *eof,
                                    int *status) {
  set(eof, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_read_one")) return set(status, 1);
  int end = 0;
  const int st =
      read_alignment_one(fh, lib(aln), lib(io), lib(libs), remove_gaps & 1, arg(format), allow_alternatives & 1, end);
  set(eof, end);
  set(status, st);
}

KVL_API void kvl_alignment_write(kvl_alignment *aln, kvl_libraries *libs, kvl_file *fh, const char *format,
                                 const char *features, int conservation_count, int restricted_conservation,
                                 int *status) {
  if (!objects_given({aln, libs}, "kvl_alignment_write")) return set(status, 1);
  set(status, kvl_alignment_write_f(lib(aln), lib(libs), fh, arg(format), arg(features), conservation_count,
                                    restricted_conservation & 1));
}

KVL_API void kvl_alignment_clear(kvl_alignment *aln) {
  if (objects_given({aln}, "kvl_alignment_clear")) alignment_clear(lib(aln));
}

KVL_API char *kvl_alignment_comment_get(kvl_alignment *aln, int i) {
  if (!objects_given({aln}, "kvl_alignment_comment_get")) return nullptr;
  std::string line;
  if (alignment_comment_get(lib(aln), i + 1, line) != 0) return nullptr;
  return g_strndup(line.data(), line.size());
}

KVL_API void kvl_alignment_comment_set(kvl_alignment *aln, int i, const char *line) {
  if (objects_given({aln}, "kvl_alignment_comment_set")) alignment_comment_set(lib(aln), i + 1, arg(line));
}

KVL_API void kvl_alignment_ncomment_set(kvl_alignment *aln, int n) {
  if (objects_given({aln}, "kvl_alignment_ncomment_set")) alignment_ncomment_set(lib(aln), n);
}

KVL_API int kvl_alignment_find_code(kvl_alignment *aln, const char *code) {
  if (!objects_given({aln}, "kvl_alignment_find_code")) return -1;
  return find_code(lib(aln), arg(code)) - 1;
}

KVL_API void kvl_alnsequence_del(kvl_alignment *aln, const int *entries, int n) {
  if (!objects_given({aln}, "kvl_alnsequence_del")) return;
  std::vector<int> list;
  for (int k = 0; entries && k < n; ++k) list.push_back(entries[k] + 1);
  alnsequence_del(lib(aln), list);
}

KVL_API void kvl_alnresidue_type_set(kvl_alignment *aln, int ires, int iseq, int restyp, kvl_libraries *libs) {
  if (objects_given({aln, libs}, "kvl_alnresidue_type_set")) alnresidue_type_set(lib(aln), ires + 1, iseq, restyp, lib(libs));
}

KVL_API void kvl_alnresidue_add_gaps(kvl_alignment *aln, int ires, int iseq, int ngap) {
  if (objects_given({aln}, "kvl_alnresidue_add_gaps")) alnresidue_add_gaps(lib(aln), ires, iseq, ngap);
}

KVL_API void kvl_alnresidue_remove_gaps(kvl_alignment *aln, int ires, int iseq, int ngap) {
  if (objects_given({aln}, "kvl_alnresidue_remove_gaps")) alnresidue_remove_gaps(lib(aln), ires, iseq, ngap);
}

KVL_API int kvl_alnsequence_has_structure(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alnsequence_has_structure")) return 0;
  return alnsequence_has_structure(lib(aln), i + 1) ? -1 : 0;
}

KVL_API void kvl_alnstructure_read(kvl_alignment *aln, int i, kvl_io_data *io, kvl_libraries *libs, int *status) {
  if (!entry_given(aln, i, "kvl_alnstructure_read") || !objects_given({io, libs}, "kvl_alnstructure_read"))
    return set(status, 1);
  set(status, alnstructure_read(lib(aln), i + 1, lib(io), lib(libs)));
}

KVL_API void kvl_alnstructure_read_pdb(kvl_file *fh, kvl_alignment *aln, int i, kvl_io_data *io,
                                       kvl_libraries *libs, int *status) {
  if (!entry_given(aln, i, "kvl_alnstructure_read_pdb") || !objects_given({fh, io, libs}, "kvl_alnstructure_read_pdb"))
    return set(status, 1);
  set(status, alnstructure_read_pdb(fh, lib(aln), i + 1, lib(io), lib(libs)));
}

KVL_API void kvl_alnstructure_write(const kvl_coordinates *cd, const kvl_sequence *seq, kvl_file *fh,
                                    const kvl_libraries *libs, int *status) {
  if (!objects_given({cd, seq, fh, libs}, "kvl_alnstructure_write")) return set(status, 1);
  set(status, wrpdb_structure(fh, *reinterpret_cast<const coordinates *>(cd), *reinterpret_cast<const sequence *>(seq),
                              *reinterpret_cast<const libraries *>(libs)));
}

KVL_API void kvl_alnstructure_invalidate(kvl_alignment *aln, int i) {
  if (entry_given(aln, i, "kvl_alnstructure_invalidate")) alnstructure_invalidate(lib(aln), i + 1);
}

KVL_API int kvl_alignment_next_insert(kvl_alignment *aln, int start, int *newpos, int *first, int *last,
                                      int minlen, int maxlen, int extension) {
  int pos = start, f = 0, l = 0;
  if (objects_given({aln}, "kvl_alignment_next_insert"))
    aln_next_insert(lib(aln), pos, f, l, minlen, maxlen, extension);
  else
    pos = -1;
  set(newpos, pos);
  set(first, f);
  set(last, l);
  return pos;
}

KVL_API int kvl_alignment_next_delete(kvl_alignment *aln, int start, int *newpos, int *first, int *last,
                                      int extension) {
  int pos = start, f = 0, l = 0;
  if (objects_given({aln}, "kvl_alignment_next_delete"))
    aln_next_delete(lib(aln), pos, f, l, extension);
  else
    pos = -1;
  set(newpos, pos);
  set(first, f);
  set(last, l);
  return pos;
}

KVL_API kvl_sequence *kvl_alignment_sequence_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_sequence_get")) return nullptr;
  return reinterpret_cast<kvl_sequence *>(&lib(aln).seq(i + 1));
}

KVL_API kvl_structure *kvl_alignment_structure_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_structure_get")) return nullptr;
  return reinterpret_cast<kvl_structure *>(&lib(aln).struc(i + 1));
}

KVL_API kvl_alnsequence *kvl_alignment_alnsequence_get(kvl_alignment *aln, int i) {
  if (!entry_given(aln, i, "kvl_alignment_alnsequence_get")) return nullptr;
  return reinterpret_cast<kvl_alnsequence *>(&lib(aln).alnseq(i + 1));
}

KVL_API void kvl_alnsequence_check_model(kvl_alignment *aln, int i, kvl_model *mdl, kvl_libraries *libs,
                                         int *status) {
  if (!entry_given(aln, i, "kvl_alnsequence_check_model") || !objects_given({mdl, libs}, "kvl_alnsequence_check_model"))
    return set(status, 1);
  set(status, chk_aln_model(lib(mdl).seq, lib(aln).seq(i + 1), lib(libs)));
}

KVL_API void kvl_alignment_check_seqstruc(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                                          int *count, int *status) {
  set(count, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_check_seqstruc")) return set(status, 1);
  int n = 0;
  set(status, check_alignment_seqstruc(lib(aln), lib(io), lib(libs), cutoff, n));
  set(count, n);
}

KVL_API void kvl_alignment_check_structures(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                            float cutoff, int *count, int *status) {
  set(count, 0);
  if (!objects_given({aln, io, libs}, "kvl_alignment_check_structures")) return set(status, 1);
  int n = 0;
  set(status, check_alignment_structures(lib(aln), lib(io), lib(libs), cutoff, n));
  set(count, n);
}
