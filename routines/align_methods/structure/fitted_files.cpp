/*
 * Writes each entry's structure to a new coordinate file and then makes that file the entry's atom
 * file. The structure held in memory is written directly, or, for whole files, the source is read
 * again and moved by the transformation that lays its atoms on the structure in memory.
 * write_fitted_structures works in a fixed order: locate the sources, derive the new names, check
 * them all, write, and rename the entries last.
 */
#include "align_methods/structure/fitted_files.h"

#include <filesystem>
#include <vector>

#include "align_methods/structure/structure_fit.h"
#include "file_formats/coordinate_reader.h"
#include "file_formats/pdb_writer.h"
#include "runtime/file_handle.h"
#include "runtime/file_search.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "write_fitted_structures";

// Two existing files are compared by identity, so different paths or links to one file match.
// Otherwise the normalised absolute paths decide, which also works for a file not yet written:
// "x.fit" and "./x.fit" are equal.
bool same_file(const std::string &a, const std::string &b) {
  namespace fs = std::filesystem;
  std::error_code ec1, ec2;
  if (fs::exists(a, ec1) && fs::exists(b, ec2)) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
  }
  std::error_code ec;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ec && pa == pb;
}

// The file entry e was read from.
std::string source_of(const alignment &aln, int e) {
  // The located path wins; the name as given serves only when no path has been recorded.
  const alnsequence &h = aln.alnseq(e);
  return std::string(h.found_atom_file.view().empty() ? h.atom_file.view() : h.found_atom_file.view());
}

// Reads the located source again and rewrites it, moved onto the template.
int write_whole(alignment &aln, int e, const std::string &target, const io_data &io, libraries &libs,
                const fitted_file_settings &s, const std::vector<int> &fit) {
  // The structure in memory may already have been moved, while the source still has its original
  // coordinates. Fitting the fresh copy onto the one in memory recovers the rotation and
  // translation to apply to the whole file.
  const std::string source(aln.alnseq(e).found_atom_file.view());
  structure scratch;
  sequence read;
  alloc_sequence(read);
  alloc_structure(scratch, std::max(aln.seq(e).maxres, 1));
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, source, "r"); status != 0) return status;
  int status = rdpdb_or_mmcif_limited(fh, io, scratch.cd, read, true, range_of(aln.seq(e)), libs);
  // Closed before the status is tested, so a failed read does not leave the file open.
  file_closef(fh, status);
  if (status != 0) return status;
  const coordinates &tmpl = aln.struc(e).cd;
  // The fit atom indices were found in the structure in memory and are used for the fresh copy
  // too, so both must hold the same number of atoms.
  if (scratch.cd.natm != tmpl.natm) {
    wrtmsg(530, kRoutine, {.I = {scratch.cd.natm, tmpl.natm}, .S = {std::string_view(source).substr(0, 200)}});
    return 1;
  }
  std::vector<int> positions(fit.size());
  // Residue k is paired with residue k, both being the same chain: three residues give 1, 2, 3.
  for (size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<int>(k) + 1;
  Fit2xyzResult f;
  if (s.fit) {
    // The default half distance of 3.5 makes the cutoff 7.0. When fitting is off, f keeps its
    // initial values and those are passed to the writer.
    if (int st = fit2xyz(true, atoms_xyz(tmpl), atoms_xyz(scratch.cd), fit, fit, positions, positions,
                         2.0f * s.half_distance, f);
        st != 0)
      return st;
  }
  return wrpdb3(source, target, f.r, f.t);
}

}  // namespace

int check_fitted_name(const alignment &aln, const std::string &name, std::string_view routine) {
  // Every entry is tested, not just the one being named, because a new name for one entry may be
  // the source of another.
  for (int source = 1; source <= aln.nseq; ++source)
    if (same_file(name, source_of(aln, source))) {
      report_errorf(routine, IOError,
                    "Fitted file %s would overwrite the atom file of entry %d; choose another extension", name.c_str(),
                    source);
      return 1;
    }
  return 0;
}

void split_fit_file_extension(const char *buffer, int length, fitted_file_settings &s) {
  s.old_extension.clear();
  s.new_extension.clear();
  if (buffer == nullptr || length <= 0) return;
  // The buffer must hold 2 * length characters and needs no terminator. With length 5, ".pdb .fit
  // " gives ".pdb" and ".fit". A null buffer or a length below 1 leaves both extensions empty,
  // dropping the default too.
  const std::string_view all(buffer, 2 * static_cast<size_t>(length));
  s.old_extension = std::string(rtrim(all.substr(0, static_cast<size_t>(length))));
  s.new_extension = std::string(rtrim(all.substr(static_cast<size_t>(length))));
}

int write_fitted_structures(alignment &aln, const io_data &io, libraries &libs, const fitted_file_settings &s) {
  const int n = aln.nseq;
  // Done before the names are derived and checked, since both steps use the located path.
  if (s.whole_pdb)
    for (int e = 1; e <= n; ++e) {
      std::string path;
      if (int status = pdb_filenamef(string_list(io.atom_files_directory.get()), aln.alnseq(e).atom_file.view(), path);
          status != 0)
        return status;
      aln.alnseq(e).found_atom_file.set(path);
    }
  std::vector<std::string> names;
  for (int e = 1; e <= n; ++e) {
    const alnsequence &h = aln.alnseq(e);
    names.push_back(derived_file_name(h.atom_file.view(), h.found_atom_file.view(), s.old_extension, s.new_extension,
                                      s.current_directory));
  }
  // All names are checked before the first file is opened, so a clash at the last entry leaves
  // nothing half done.
  for (int e = 1; e <= n; ++e)
    if (int status = check_fitted_name(aln, names[static_cast<size_t>(e - 1)], kRoutine); status != 0) return status;
  std::vector<std::vector<int>> fit;
  if (s.whole_pdb)
    if (int status = find_fit_atoms(aln, n, s.fit_atoms, fit); status != 0) return status;
  for (int e = 1; e <= n; ++e) {
    const std::string &target = names[static_cast<size_t>(e - 1)];
    if (s.whole_pdb) {
      if (int status = write_whole(aln, e, target, io, libs, s, fit[static_cast<size_t>(e - 1)]); status != 0)
        return status;
      continue;
    }
    FileHandle *fh = nullptr;
    if (int status = file_openf(fh, target, "w"); status != 0) return status;
    int status = wrpdb_structure(fh, aln.struc(e).cd, aln.seq(e), libs);
    file_closef(fh, status);
    if (status != 0) return status;
  }
  // Reached only when every file was written. Until then the entries keep their old names, though
  // files finished before a failure stay on disk.
  for (int e = 1; e <= n; ++e) aln.alnseq(e).atom_file.set(names[static_cast<size_t>(e - 1)]);
  return 0;
}

}  // namespace kvl
