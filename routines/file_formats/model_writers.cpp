/*
 * Writes a model to an open file in one of five coordinate layouts. write_model is the entry: it
 * checks the model, the format name, the file handle and the index arrays, builds the list of
 * atoms, and then hands over to one writer. PDB and mmCIF go to writers declared elsewhere; the
 * other three layouts are built here, line by line in fixed columns. Those three index the residue
 * and chain arrays without checks of their own, so they rely on write_model having run
 * check_model_indices first. They also leave late write errors to its closing check.
 */
#include "file_formats/model_writers.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "file_formats/fixed_line.h"
#include "file_formats/mmcif_writer.h"
#include "file_formats/pdb_writer.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/run_info.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Atoms are numbered from 1; one past the end of the charge array counts as uncharged rather than
// being read out of bounds.
float charge_of(const model &mdl, int atom) { return atom <= mdl.charge.extent() ? mdl.charge(atom) : 0.0f; }

// Summed in double so that rounding does not build up over many float charges; used for the
// closing log messages.
double total_charge(const model &mdl) {
  double sum = 0.0;
  for (int i = 1; i <= mdl.cd.natm; ++i) sum += charge_of(mdl, i);
  return sum;
}

// The fallback 0 is no valid type: wrgrasp refuses it and radius_of gives it a radius of 0.
int atom_type_of(const model &mdl, int atom) { return atom <= mdl.iatttyp.extent() ? mdl.iatttyp(atom) : 0; }

// Radius of an atom type in the topology library's current submodel; 0
// when the radius table does not cover it.
float radius_of(const libraries &libs, int type) {
  const int submodel = libs.topology.submodel;
  // Both indices are tested before the lookup, since the submodel is a library setting that may
  // lie outside the table.
  if (type < 1 || type > libs.vdwcnt.extent(1) || submodel < 1 || submodel > libs.vdwcnt.extent(2)) return 0.0f;
  return libs.vdwcnt(type, submodel);
}

std::vector<int> all_atoms_order(const model &mdl) {
  std::vector<int> order(static_cast<size_t>(mdl.cd.natm));
  std::iota(order.begin(), order.end(), 1);
  return order;
}

// The caller's atom indices must lie in 1..natm (message 214 otherwise).
int check_selection(const model &mdl, std::span<const int> selected) {
  // The whole selection is checked before write_model calls a writer, so a bad index leaves
  // nothing half written.
  for (const int atom : selected)
    if (atom < 1 || atom > mdl.cd.natm) {
      wrtmsg(214, "write_model", {.I = {atom, 1, mdl.cd.natm}});
      return 1;
    }
  return 0;
}

// Both bounds are inclusive, so a range whose high is below its low refuses every index.
bool index_in(int index, int low, int high) {
  if (index >= low && index <= high) return true;
  wrtmsg(214, "write_model", {.I = {index, low, high}});
  return false;
}

// Callers can edit a model's arrays directly: the residue of every atom, the
// first atom of every residue and the residues of every chain must lie
// within the model before its arrays are indexed by them.
int check_model_indices(const model &mdl) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  // The count itself is among the minima, so the test below fails when an array is shorter than
  // the count or the count is negative. With nres 120 and 100 residue numbers, residues is 100 and
  // 120 is refused.
  const int residues =
      static_cast<int>(std::min<int64_t>({seq.nres, seq.irestyp.extent(), cd.iatmr1.extent(), cd.resnum.extent()}));
  const int atoms = static_cast<int>(std::min<int64_t>({cd.natm, cd.iresatm.extent(), cd.x.extent()}));
  // The counts must pass before the loops, which use them as bounds for reading the arrays.
  if (!index_in(seq.nres, 0, residues) || !index_in(cd.natm, 0, atoms)) return 1;
  for (int i = 1; i <= cd.natm; ++i)
    if (!index_in(cd.iresatm(i), 1, seq.nres)) return 1;
  for (int r = 1; r <= seq.nres; ++r)
    if (!index_in(cd.iatmr1(r), 1, cd.natm)) return 1;
  const int chains = static_cast<int>(std::min<int64_t>({seq.nseg, seq.iress1.extent(), seq.iress2.extent()}));
  if (!index_in(seq.nseg, 0, chains) || !index_in(mdl.nss, 0, static_cast<int>(mdl.iss.extent(2)))) return 1;
  // A last residue one before the first is allowed and means an empty chain, such as 5 to 4.
  for (int s = 1; s <= seq.nseg; ++s)
    if (!index_in(seq.iress1(s), 1, seq.nres) || !index_in(seq.iress2(s), seq.iress1(s) - 1, seq.nres)) return 1;
  return 0;
}

// The PDB residue name as stored (3 characters).
std::string stored_pdb_name(const libraries &libs, int type) { return pdbnam_from_restyp(libs, type).substr(0, 3); }

// Columns 13-16 of a GRASP atom line.
std::string grasp_atom_name(std::string_view name, std::string_view element) {
  // Padded to four characters so the digit test and the substr below have text to work on. "CA"
  // becomes " CA ", while a hydrogen named "1HB" keeps its digit in column 13 as "1HB ".
  std::string adjusted(left_adjusted(name).substr(0, 4));
  adjusted.resize(4, ' ');
  if (is_hydrogen_atom(name, element) && (adjusted[0] == '1' || adjusted[0] == '2' || adjusted[0] == '3'))
    return adjusted;
  return " " + adjusted.substr(0, 3);
}

}  // namespace

int write_model(FileHandle *fh, const model &mdl, std::span<const int> selected, std::string_view format, bool no_ter,
                bool all_atoms, std::string_view extra, const libraries &libs) {
  int status = 0;
  if (check_model_atoms(mdl, "write_model") != 0) status = 1;
  if (status != 0) return status;
  optvar fmt;
  if (int st = read_optvar("PDB MMCIF GRASP CHARMM UHBD", format, fmt, "FILE_FORMAT", false, false); st != 0) return st;
  // Runs before any output, so a refused handle or index array leaves the file untouched.
  if (!handle_given(fh, "write_model") || check_model_indices(mdl) != 0) return 1;

  // Stays empty for GRASP, CHARMM and UHBD without all_atoms; their writers take no list and go
  // through atoms 1..natm, whatever was selected.
  std::vector<int> order;
  if (all_atoms) {
    order = all_atoms_order(mdl);
  } else if (optvar_test(fmt, "PDB") || optvar_test(fmt, "MMCIF")) {
    if (check_selection(mdl, selected) != 0) return 1;
    order.assign(selected.begin(), selected.end());
  }

  if (optvar_test(fmt, "PDB"))
    status = wrpdb(fh, mdl.cd, mdl.seq, order, no_ter, extra, libs, &mdl);
  else if (optvar_test(fmt, "MMCIF"))
    status = wrmmcif(fh, mdl, order, extra, libs);
  else if (optvar_test(fmt, "GRASP"))
    status = wrgrasp(fh, mdl, libs);
  else if (optvar_test(fmt, "CHARMM"))
    status = wrchrm(fh, mdl, libs);
  else
    status = wruhbd(fh, mdl, libs);
  if (status != 0) return status;
  // Picks up write errors that a writer did not test for after its own last lines.
  return check_errorsf(fh);
}

int wrgrasp(FileHandle *fh, const model &mdl, const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  if (check_pdb_chain_names(cd, seq, all_atoms_order(mdl), nullptr, "GRASP", "wrgrasp") != 0) return 1;
  // A separate pass ahead of the first line, so an atom without a valid type is reported before
  // any output.
  for (int i = 1; i <= cd.natm; ++i) {
    const int type = atom_type_of(mdl, i);
    if (type < 1 || type > libs.natmtyp) {
      wrtmsg(203, "wrgrasp", {.I = {i, type}});
      return 1;
    }
  }
  write_line(fh, "GRASP PDB FILE");
  if (int status = check_errorsf(fh); status != 0) return status;
  write_line(fh, "FORMAT NUMBER= 1");
  write_line(fh, expdta_line());

  // Indexed by chain number from 1, with one entry for each chain that the loop below updates.
  std::vector<int> ter = ter_table(seq, libs, &mdl);
  const std::vector<int> order = all_atoms_order(mdl);
  // Counts records from 1, with each atom and TER adding one. If the first chain has 10 atoms, the
  // last of them brings it to 11 and the TER line carries 12.
  int counter = 1;
  for (int e = 1; e <= cd.natm; ++e) {
    ++counter;
    const int r = cd.iresatm(e);
    const int s = chain_of_residue(seq, r);
    const int type = seq.irestyp(r);
    fixed_line line;
    line.put(1, restyp_is_hetatm(libs, type) ? "HETATM" : "ATOM  ");
    line.put(7, format_int(e, 5));
    line.put(13, grasp_atom_name(cd.atmnam(e).view(), cd.element(e).view()));
    line.put(18, stored_pdb_name(libs, type));
    line.put(22, std::string(1, s > 0 ? seq.segid(s).c[0] : ' '));
    line.put(23, cd.resnum(r).view());
    line.put(31, format_fixed(cd.x(e), 8, 3));
    line.put(39, format_fixed(cd.y(e), 8, 3));
    line.put(47, format_fixed(cd.z(e), 8, 3));
    // Can still be 0.00 for a valid type, when the radius table does not cover the current
    // submodel.
    line.put(55, format_fixed(radius_of(libs, atom_type_of(mdl, e)), 6, 2));
    line.put(61, format_fixed(charge_of(mdl, e), 7, 3));
    line.write(fh);

    // An atom outside every chain gets no TER, and its chain number must not index the table.
    if (s < 1) continue;
    // A reference, so that the -1 set below stays in the table and marks this chain's TER as
    // written.
    int &entry = ter[static_cast<size_t>(s)];
    if (!ter_due(cd, order, static_cast<size_t>(e), entry)) continue;
    entry = -1;
    ++counter;
    fixed_line t;
    t.put(1, "TER   ");
    t.put(7, format_int(e, 5));
    t.put(18, stored_pdb_name(libs, type));
    t.put(23, cd.resnum(r).view());
    t.put(73, format_int(s, 2));
    t.put(75, "SG");
    t.put(77, format_int(counter, 4));
    t.write(fh);
  }
  write_line(fh, "END");
  wrtmsg(566, "wrgrasp", {.I = {seq.nres, cd.natm}, .R = {total_charge(mdl)}});
  return 0;
}

int wrchrm(FileHandle *fh, const model &mdl, const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  std::string title = "* Produced by KORVANEL: ";
  title += rtrim(left_adjusted(current_time()));
  write_line(fh, title);
  // Tested once after the title to stop early on an unwritable file; later failures are left to
  // write_model.
  if (int status = check_errorsf(fh); status != 0) return status;
  write_line(fh, "*");
  write_line(fh, sformat("%5d", cd.natm));
  for (int i = 1; i <= cd.natm; ++i) {
    const int r = cd.iresatm(i);
    const int s = chain_of_residue(seq, r);
    fixed_line line;
    line.put(1, format_int(i, 5));
    // The residue's position in the model goes here; its own residue number follows in column 57.
    line.put(6, format_int(r, 5));
    line.put(12, get_chmres(libs, seq.irestyp(r)));
    line.put(17, left_adjusted(cd.atmnam(i).view()).substr(0, 4));
    line.put(21, format_fixed(cd.x(i), 10, 5));
    line.put(31, format_fixed(cd.y(i), 10, 5));
    line.put(41, format_fixed(cd.z(i), 10, 5));
    line.put(52, format_int(s, 2));
    line.put(54, "SG");
    line.put(57, left_adjusted(cd.resnum(r).view().substr(1)));
    line.put(61, format_fixed(charge_of(mdl, i), 10, 5));
    line.write(fh);
  }
  wrtmsg(566, "wrchrm", {.I = {seq.nres, cd.natm}, .R = {total_charge(mdl)}});
  return 0;
}

// Writes atom lines only, with no title or end line, and numbers residues by their position in the
// model. Unlike the other two writers here, it tests for errors after each line and stops at the
// first failure.
int wruhbd(FileHandle *fh, const model &mdl, const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  for (int i = 1; i <= cd.natm; ++i) {
    const int r = cd.iresatm(i);
    fixed_line line;
    line.put(1, "ATOM  ");
    line.put(7, format_int(r, 4));
    line.put(12, stored_pdb_name(libs, seq.irestyp(r)));
    line.put(16, cd.atmnam(i).view());
    line.put(22, format_fixed(cd.x(i), 8, 3));
    line.put(30, format_fixed(cd.y(i), 8, 3));
    line.put(38, format_fixed(cd.z(i), 8, 3));
    line.put(46, format_fixed(charge_of(mdl, i), 8, 3));
    line.write(fh);
    if (int status = check_errorsf(fh); status != 0) return status;
  }
  wrtmsg(567, "wruhbd", {.I = {seq.nres, cd.natm}, .R = {total_charge(mdl)}});
  return 0;
}

}  // namespace kvl
