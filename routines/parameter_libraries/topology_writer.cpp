/*
 * Writes a topology as text records that the topology reader can take in again.
 * write_topology_file puts out the header, masses, declarations and automatic terms, then hands
 * each residue and patch to write_topology_residue, where a non-null patch pointer selects the
 * PRES form with its DELE records. Both forms share write_topology_tuples for bonds, angles,
 * dihedrals and impropers. Results of single writes are not looked at; the status comes from one
 * check of the file at the end.
 */
#include "parameter_libraries/topology_writer.h"

#include <algorithm>
#include <string>

#include "parameter_libraries/parameter_libraries.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/run_info.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// The text cut or blank-padded to n characters (An).
void append_text(std::string &line, std::string_view text, size_t n) {
  text = text.substr(0, n);
  line.append(text);
  line.append(n - text.size(), ' ');
}

std::string_view trim_both(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

void put(FileHandle *fh, const std::string &line) { write_line(fh, rtrim(line)); }

}  // namespace

void write_topology_tuples(FileHandle *fh, std::string_view prefix, const array_field<text<7>, 2> &list, int t,
                           int count) {
  // Twelve names a line: six bonds, four angles or three dihedrals. Tuples are never split between
  // lines, because the reader builds them from one line at a time. Eight bonds give a line of six
  // and a line of two.
  const int per_line = 12 / t;
  for (int first = 1; first <= count; first += per_line) {
    std::string line(prefix);
    const int last = std::min(count, first + per_line - 1);
    for (int k = first; k <= last; ++k)
      for (int i = 1; i <= t; ++i) {
        line += ' ';
        line += trim_both(list(i, k).view());
      }
    put(fh, line);
  }
}

void write_topology_residue(FileHandle *fh, const StringVector &names, const restyp &entry, const patchtyp *patch) {
  // The callers loop up to the highest type or patch number, so gaps without a definition arrive
  // here and are passed over.
  if (!entry.defined) return;
  const std::string name = strvec_getf(names, entry.iname, 80);
  std::string line = patch ? "PRES " : "RESI ";
  append_text(line, name, 4);
  line += "   ";
  append_fixed(line, entry.totcharge, 9, 5);
  put(fh, line);

  for (int i = 1; i <= entry.natm; ++i) {
    line = "ATOM ";
    append_text(line, entry.atiuprt(i).view(), patch ? 6 : 4);
    line += ' ';
    append_text(line, entry.atresrt(i).view(), 4);
    line += ' ';
    append_fixed(line, entry.charge(i), 10, 5);
    put(fh, line);
  }
  if (patch) {
    // One line per atom, as the reader takes a single name from each DELE ATOM record.
    for (int k = 1; k <= patch->ndelart; ++k) {
      line = "DELE ATOM ";
      append_text(line, strvec_getf(names, patch->delart(k)), 6);
      put(fh, line);
    }
    if (patch->ndelbnd > 0) write_topology_tuples(fh, "DELE BOND", patch->delbnd, 2, patch->ndelbnd);
    if (patch->ndelang > 0) write_topology_tuples(fh, "DELE ANGL", patch->delang, 3, patch->ndelang);
    if (patch->ndeldih > 0) write_topology_tuples(fh, "DELE DIHE", patch->deldih, 4, patch->ndeldih);
    if (patch->ndelimp > 0) write_topology_tuples(fh, "DELE IMPR", patch->delimp, 4, patch->ndelimp);
  }
  if (entry.nbnd > 0) write_topology_tuples(fh, "BOND", entry.bndrt, 2, entry.nbnd);
  if (entry.nang > 0) write_topology_tuples(fh, "ANGL", entry.angrt, 3, entry.nang);
  if (entry.ndih > 0) write_topology_tuples(fh, "DIHE", entry.dihrt, 4, entry.ndih);
  if (entry.nimp > 0) write_topology_tuples(fh, "IMPR", entry.imprt, 4, entry.nimp);
  for (int k = 1; k <= entry.nic; ++k) {
    line = "IC ";
    for (int i = 1; i <= 4; ++i) {
      append_text(line, entry.icart(i, k).view(), 5);
      line += ' ';
    }
    for (int v = 1; v <= 5; ++v) append_fixed(line, entry.ricrt(v, k), 10, 4);
    put(fh, line);
  }
  // The reader copies the file's defaults into each residue, so they are written back here residue
  // by residue and override the NONE defaults of the header.
  if (!patch) {
    line = "PATC FIRS ";
    append_text(line, entry.patch_first.view(), 4);
    line += " LAST ";
    append_text(line, entry.patch_last.view(), 4);
    put(fh, line);
  }
  write_line(fh, "");
}

int write_topology_file(FileHandle *fh, int natmtyp, const array_field<text<4>, 1> &atom_types, const topology &top) {
  if (!handle_given(fh, "write_topology_file")) return 1;
  put(fh, "* CHARMM 22 residue topology file created by " + std::string(rtrim(long_version())));
  put(fh, "* Atom type index does not correspond to original CHARMM atom type index.");
  put(fh, "* Other features might also differ from the original CHARMM.");
  // Up to the equals sign this must match kSubmodelMarker character for character, or the reader
  // would skip the line as a comment and lose the submodel.
  std::string line = "* KORVANEL topology.submodel = ";
  append_int(line, top.submodel, 3);
  put(fh, line);

  // Limited by the shortest of the three: with natmtyp 120, 100 names and 110 masses, 100 types
  // are looked at.
  int ntypes = std::min<int>(natmtyp, atom_types.allocated() ? static_cast<int>(atom_types.ubound()) : 0);
  ntypes = std::min<int>(ntypes, top.amrt.allocated() ? static_cast<int>(top.amrt.ubound()) : 0);
  for (int i = 1; i <= ntypes; ++i) {
    // A mass of exactly 0 is taken to mean that the type has no mass set, so it gets no MASS
    // record.
    if (top.amrt(i) == 0.0f) continue;
    line = "MASS  ";
    append_int(line, i, 4);
    line += ' ';
    append_text(line, atom_types(i).view(), 4);
    line += ' ';
    append_fixed(line, top.amrt(i), 9, 3);
    line += ' ';
    append_text(line, top.element(i).view(), 2);
    put(fh, line);
  }
  // Fixed text that does not depend on the topology; the reader here ignores DECL records.
  for (const char *decl : {"DECL -CA", "DECL -C", "DECL -O", "DECL +N", "DECL +HN", "DECL +CA"}) put(fh, decl);
  put(fh, "DEFA FIRS NONE LAST NONE");
  // The automatic terms the library asks for, so that reading the file back
  // gives the same flags.
  if (top.auto_angles || top.auto_dihedrals) {
    line = "AUTO";
    if (top.auto_angles) line += " ANGLES";
    if (top.auto_dihedrals) line += " DIHE";
    put(fh, line);
  }
  write_line(fh, "");

  const StringVector &names = global_name_list();
  const int nres = std::min<int>(top.nrestop, top.restyp.allocated() ? static_cast<int>(top.restyp.ubound()) : 0);
  for (int r = 1; r <= nres; ++r) write_topology_residue(fh, names, top.restyp(r), nullptr);
  const int npatch =
      std::min<int>(top.npatchtyp, top.patchtyp.allocated() ? static_cast<int>(top.patchtyp.ubound()) : 0);
  // The patch is passed twice: its residue part as the entry, and the whole for its deletion
  // lists.
  for (int p = 1; p <= npatch; ++p) write_topology_residue(fh, names, top.patchtyp(p).res, &top.patchtyp(p));
  return check_errorsf(fh);
}

}  // namespace kvl
