/*
 * Resolves two residue ids to an index range and prints one row per residue in it. The exported
 * command first checks that the model has atoms, then stores the ids as the model's range, and
 * passes the same ids to the writer, which resolves them again for itself. A failed check or open
 * returns before any row is written.
 */
#include "top/pdb_xref.h"

#include "file_formats/model_read.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// The residue of an id, or `fallback` when it names none of the model's.
int residue_of(std::string_view id, const model &mdl, int fallback) {
  // Whatever the look-up returns outside 1..nres becomes the fallback, so the result is a usable
  // index as long as the model has residues.
  const int r = resid_or_index(rtrim(id), mdl.cd, mdl.seq);
  return r >= 1 && r <= mdl.seq.nres ? r : fallback;
}

void write_trimmed(FileHandle *fh, const std::string &line) { write_line(fh, rtrim(line)); }

}  // namespace

int write_pdb_xref(std::string_view path, const model &mdl, std::string_view first_id, std::string_view last_id,
                   const libraries &libs) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  const int nres = mdl.seq.nres;
  const int first = nres > 0 ? residue_of(first_id, mdl, 1) : 0;
  const int last = nres > 0 ? residue_of(last_id, mdl, nres) : 0;
  // Both ends count: residues 5 to 9 give 9 - 5 + 1 = 5. A model without residues has 0 at both
  // ends and length 0.
  const int length = first == 0 || last == 0 ? 0 : last - first + 1;
  const auto id_of = [&](int r) { return r > 0 ? resid_string(r, mdl.cd, mdl.seq) : std::string("UNDEFD "); };
  write_trimmed(fh, "Cross-referencing residue numbers in MODEL     : " + std::string(rtrim(path)));
  write_trimmed(fh, sformat("Beginning residue index (int), PDB number (str): %6d %s", first, id_of(first).c_str()));
  write_trimmed(fh, sformat("Ending    residue index (int), PDB number (str): %6d %s", last, id_of(last).c_str()));
  write_trimmed(fh, sformat("Length [residues]                              : %6d", length));
  // When first is 0 the test r >= 1 fails at once, so an empty model yields the four heading lines
  // and no rows.
  for (int r = first; r >= 1 && r <= last; ++r) {
    const std::string name = pdbnam_from_restyp(libs, mdl.seq.irestyp(r));
    write_trimmed(fh, sformat("INT_RESNUM PDB_RESNUM RESNAM: %6d %s %-3.3s", r, id_of(r).c_str(), name.c_str()));
  }
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

int kvl_top_write_pdb_xref_f(model &mdl, const libraries &libs, std::string_view path, std::string_view first_id,
                             std::string_view last_id) {
  if (int status = check_model_atoms(mdl, "kvl_top_write_pdb_xref_f"); status != 0) return status;
  set_model_range(first_id, last_id, mdl);
  return write_pdb_xref(path, mdl, first_id, last_id, libs);
}

}  // namespace kvl
