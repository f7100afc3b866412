/*
 * Loads the atom file of an alignment entry into its structure record and keeps the keys that tell
 * whether stored data still belong to the entry. read_template_structure decides whether a read is
 * needed, finds and opens the file, and passes it to read_template_pdb, which reads into a scratch
 * sequence and compares that with the entry before accepting it. The loaded flag is cleared at the
 * start of both and set again only on acceptance or when the structure in memory is still current.
 * Keys are written by alnstructure_mark and compared by templ_prop_stale, for this structure and
 * for the properties derived from it.
 */
#include "alignments/template_structures.h"

#include <algorithm>
#include <string>

#include "alignments/alignment_checks.h"
#include "file_formats/coordinate_reader.h"
#include "file_formats/mmcif_reader.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/compressed_files.h"
#include "runtime/file_search.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

std::string_view cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// Searches the entry's atom file in the directories of the input settings;
// the found path becomes the entry's located path.
int locate(alignment &aln, int i, const io_data &io) {
  std::string path;
  alnsequence &hdr = aln.alnseq(i);
  if (int status = pdb_filenamef(string_list(io.atom_files_directory.get()), hdr.atom_file.view(), path); status != 0)
    return status;
  hdr.found_atom_file.set(path);
  return 0;
}

void no_structure(int i, const alignment &aln, std::string_view routine) {
  wrtmsg(288, routine, {.I = {i}, .S = {cut(aln.alnseq(i).code.view(), 40)}});
}

}  // namespace

bool seq_has_structure(const sequence &seq) {
  // Only the first 80 characters of the type are searched.
  std::string type(cut(seq.prottyp.view(), 80));
  lowcase(type);
  return type.find("structure") != std::string::npos;
}

int read_templates(alignment &aln, int n, const io_data &io, libraries &libs) {
  for (int i = 1; i <= n; ++i)
    if (int status = read_template_structure(aln, i, io, libs); status != 0) return status;
  return 0;
}

int read_template_structure(alignment &aln, int i, const io_data &io, libraries &libs) {
  structure &s = aln.struc(i);
  s.loaded = false;
  if (!seq_has_structure(aln.seq(i))) return 0;
  // The search must run before the staleness test, because that test compares the stored key with
  // the path found here.
  if (s.search_atom_file)
    if (int status = locate(aln, i, io); status != 0) return status;
  // A current key counts only while the structure still holds its atoms.
  if (!templ_prop_stale(CACHE_STRUCTURE, i, aln) && s.acc.allocated()) {
    s.loaded = true;
    return 0;
  }
  // Nothing usable is in memory and the path has not been searched for in this call, so it is
  // located now. The flag stays set, and later calls search at once.
  if (!s.search_atom_file) {
    s.search_atom_file = true;
    if (int status = locate(aln, i, io); status != 0) return status;
  }
  const std::string path(aln.alnseq(i).found_atom_file.view());
  if (!file_exists_z(path)) {
    // The template is missing: a failure for the caller too.
    no_structure(i, aln, "read_template_structure");
    error_setf(IOError, "Atom file not found: " + path);
    return 1;
  }
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "r"); status != 0) return status;
  const close_on_unwind closer(fh);
  int status = read_template_pdb(fh, aln, i, io, libs);
  file_closef(fh, status);
  return status;
}

int read_template_pdb(FileHandle *fh, alignment &aln, int i, const io_data &io, libraries &libs) {
  constexpr std::string_view routine = "read_template_pdb";
  structure &s = aln.struc(i);
  s.loaded = false;
  alloc_structure(s, std::max(aln.seq(i).maxres, 1));
  // The file's residues go to a separate sequence, so the entry's own residues are still there to
  // be compared with them.
  sequence read;
  alloc_sequence(read);
  const std::string format = is_mmcif_filename(fh) ? "mmcif" : "pdb";
  // Residue types that this read adds go again when the template is refused.
  const int types_before = libs.nrestyp, capacity_before = libs.maxrestyp;
  int status = rdpdb_or_mmcif_limited(fh, io, s.cd, read, true, range_of(aln.seq(i)), libs);
  if (status != 0) {
    no_structure(i, aln, routine);
    dealloc_structure(s);
    return status;
  }
  sequence &entry = aln.seq(i);
  // The file may hold more residues than the entry has room for; the entry grows first, and the
  // structure is then sized to match it.
  if (read.nres > entry.maxres) {
    entry.maxres = read.nres;
    alloc_sequence(entry);
  }
  alloc_structure(s, entry.maxres);
  status = report_restyp_mismatch(format, i, s.cd, read, aln, routine, libs);
  if (status != 0) {
    no_structure(i, aln, routine);
    dealloc_structure(s);
  } else {
    replace_blk_residues(entry, read, libs);
  }
  if (entry.nseg > 0 && entry.nseg == read.nseg)
    for (int k = 1; k <= entry.nseg; ++k) {
      // Only blank ids and "@" are filled from the file, and only when both sides have the same
      // number of chains; ids given in the alignment stay.
      const std::string_view id = entry.segid(k).trimmed();
      if (id.empty() || id == "@") entry.segid(k) = read.segid(k);
    }
  if (status == 0) {
    // The flag and the key of slot 1 are set together, after the sequence comparison has passed.
    s.loaded = true;
    alnstructure_mark(CACHE_STRUCTURE, i, true, aln);
  } else if (libs.nrestyp > types_before) {
    drop_residue_types(libs, types_before, capacity_before);
  }
  return status;
}

void alnstructure_mark(int slot, int i, bool valid, alignment &aln) {
  alnsequence &hdr = aln.alnseq(i);
  const sequence &seq = aln.seq(i);
  const size_t k = static_cast<size_t>(slot - 1);
  // A valid key is a copy of both range ends, their chains and the located path. A later change to
  // any of these in the entry therefore makes the slot stale without a further call.
  if (valid) {
    for (int end = 0; end < 2; ++end) {
      hdr.cache_chain[k][end] = seq.rng_chain[end];
      hdr.cache_resnum[k][end] = seq.rng_resnum[end];
    }
    hdr.cache_file[k].set(hdr.found_atom_file.view());
  } else {
    // These markers stand in for a real range. One mismatch is enough for templ_prop_stale, so
    // they work as long as they are not the entry's own range values.
    hdr.cache_chain[k][0].assign("#");
    hdr.cache_chain[k][1].assign("=");
    hdr.cache_resnum[k][0].assign("12@");
    hdr.cache_resnum[k][1].assign("23@");
    hdr.cache_file[k].reset();
  }
}

bool templ_prop_stale(int slot, int i, const alignment &aln) {
  const alnsequence &hdr = aln.alnseq(i);
  const sequence &seq = aln.seq(i);
  const size_t k = static_cast<size_t>(slot - 1);
  // All five parts have to agree: two residue numbers, two chains and the path.
  const bool current = same_str(hdr.cache_resnum[k][0].view(), seq.rng_resnum[0].view()) &&
                       same_str(hdr.cache_resnum[k][1].view(), seq.rng_resnum[1].view()) &&
                       hdr.cache_chain[k][0] == seq.rng_chain[0] && hdr.cache_chain[k][1] == seq.rng_chain[1] &&
                       hdr.cache_file[k].view() == hdr.found_atom_file.view();
  return !current;
}

void replace_blk_residues(sequence &entry, const sequence &read, libraries &libs) {
  // Residues are matched by index, up to the shorter of the two sequences.
  const int n = std::min(entry.nres, read.nres);
  for (int j = 1; j <= n; ++j) {
    if (entry.irestyp(j) != libs.iblktyp) continue;
    const int t = read.irestyp(j);
    const char code = code_from_restyp(libs, t);
    // A type that is itself a block is taken over as it is.
    if (code == '.') {
      entry.irestyp(j) = t;
      continue;
    }
    const std::string chm = get_chmres(libs, t);
    wrtmsg(706, "replace_blk_residues", {.S = {chm, std::string(1, code)}});
    const std::string pdb = pdbnam_from_restyp(libs, t);
    const bool het = restyp_is_hetatm(libs, t);
    // The file has an ordinary residue where the alignment has a block. The entry must stay a
    // block but carry the file's names, so a '.' type with those names is looked up, and added
    // only if there is none; repeated residues then share one type.
    int blk = find_residue_type(libs, '.', pdb, chm, het);
    if (blk == 0) blk = add_residue_type(libs, '.', pdb, chm, het);
    entry.irestyp(j) = blk;
  }
}

}  // namespace kvl
