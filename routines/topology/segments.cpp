/*
 * Builds one new segment in a model and completes its topology. genseg drives the work: mktop adds
 * the residues and atoms, mkilst turns the library's named terms into lists of atom indices,
 * mkauto derives the bonded neighbours and, if asked, angles and dihedrals from the bond list, and
 * addics and the end patches finish the segment. The stages share the model's counters and lists,
 * so each relies on what the earlier ones stored. Status 0 means success, while an atom that is
 * merely absent is reported as index 0.
 */
#include "topology/segments.h"

#include <algorithm>
#include <string>
#include <vector>

#include "model_queries/model_accessors.h"
#include "objects/group_restraints.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "parameter_libraries/topology_reader.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/model_atoms.h"
#include "topology/model_topology.h"
#include "topology/patching.h"

namespace kvl {

namespace {

std::string_view trim_both(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// The atom class of an atom in the group restraints attached to the model;
// 0 when none are attached.
int atom_class(const model &mdl, const libraries &libs, int type, std::string_view name, std::string_view element) {
  return mdl.gprsr ? iatmcls(type, name, element, mdl.gprsr->atom_classes, libs) : 0;
}

// Room for `natm` atoms: the capacity becomes natm + 20 when it is smaller.
void room_for_atoms(model &mdl, int natm) {
  // Growing adds 20 spare places so that adding atoms one by one does not resize the model at each
  // atom.
  if (natm <= mdl.cd.maxatm) return;
  mdl.cd.maxatm = natm + 20;
  amaxmodel(mdl);
}

// Null covers a type below 1, an unallocated table and a type past its end, so callers can skip
// residues the library does not describe.
const restyp *entry_of(const topology &top, int type) {
  if (type < 1 || !top.restyp.allocated() || type > top.restyp.ubound()) return nullptr;
  return &top.restyp(type);
}

// The names of term k of a list of name tuples, as atom specifications.
std::vector<std::string> tuple_specs(const array_field<text<7>, 2> &names, int n, int k) {
  std::vector<std::string> specs;
  specs.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) specs.emplace_back(names(i, k).view());
  return specs;
}

// "C +N" (bond) or "C CA +N O" (improper) across the peptide bond.
bool is_peptide_term(std::span<const std::string> specs) {
  // The order of the names counts: the tuple must list them exactly as here, apart from
  // surrounding blanks.
  static const std::string_view bond[] = {"C", "+N"};
  static const std::string_view plane[] = {"C", "CA", "+N", "O"};
  std::span<const std::string_view> want;
  if (specs.size() == 2)
    want = bond;
  else if (specs.size() == 4)
    want = plane;
  else
    return false;
  for (size_t i = 0; i < specs.size(); ++i)
    if (trim_both(specs[i]) != want[i]) return false;
  return true;
}

// The residue-type line and the name and index lines of the term warnings.
std::string term_residue_line(int label, std::span<const int> residues) {
  std::string line = "              residue type, indices: ";
  append_int(line, label, 5);
  line += ' ';
  for (int r : residues) {
    append_int(line, r, 5);
    line += ' ';
  }
  return line;
}

void warn_term_atoms(std::span<const std::string> specs, std::span<const int> atoms) {
  // Names are cut or padded to five columns and followed by a blank, which lines them up with the
  // five-column indices of the second line. An index of 0 there marks the atom that was not found.
  std::string names = "              atom names           : ";
  for (const std::string &s : specs) {
    std::string_view v = std::string_view(s).substr(0, 5);
    names.append(v);
    names.append(5 - v.size(), ' ');
    names += ' ';
  }
  logwarn_str(names.substr(0, 500));
  std::string indices = "              atom indices         : ";
  for (int a : atoms) {
    append_int(indices, a, 5);
    indices += ' ';
  }
  logwarn_str(indices.substr(0, 500));
}

}  // namespace

int atom_in_residue(const model &mdl, int r, std::string_view name) {
  const coordinates &cd = mdl.cd;
  const int nres = mdl.seq.nres;
  // A residue number outside the model gives 0, not an error, so a "+N" that points past the last
  // residue simply counts as a missing atom.
  if (r < 1 || r > nres || rtrim(name).empty()) return 0;
  auto matches = [&](int a) { return cd.iresatm(a) == r && indexw(cd.atmnam(a).view(), name) != 0; };
  // With residues starting at atoms 1, 11 and 21 and 32 atoms in all, residue 1 is searched in 1
  // to 10 and then in 21 to 32. For the last residue this range already reaches natm, so the
  // second scan is empty.
  const int last = std::min(r < nres ? cd.iatmr1(r + 1) - 1 : cd.natm, cd.natm);
  for (int a = std::max(cd.iatmr1(r), 1); a <= last; ++a)
    if (matches(a)) return a;
  // Atoms appended to the residue by a patch lie after the last residue.
  for (int a = std::max(last + 1, cd.iatmr1(nres)); a <= cd.natm; ++a)
    if (matches(a)) return a;
  return 0;
}

// The status reports only whether the specification could be parsed. A well-formed name whose atom
// is absent returns 0 with atom = 0, so callers must test both.
int find_model_atom(std::string_view spec, std::span<const int> residues, const model &mdl, int &atom) {
  atom = 0;
  std::string padded(spec);
  if (padded.size() < 4) padded.resize(4, ' ');
  int residue = 0;
  atom_spec parsed;
  if (atmparse(padded, residues, residue, parsed) != 0) return 1;
  atom = atom_in_residue(mdl, residue, parsed.name);
  return 0;
}

int find_model_atoms(std::span<const std::string> specs, std::span<const int> residues, const model &mdl,
                     std::vector<int> &atoms, bool &all_found) {
  atoms.assign(specs.size(), 0);
  all_found = true;
  for (size_t k = 0; k < specs.size(); ++k) {
    // A specification that begins with a blank is treated as a broken term and stops the search
    // with an error, unlike an absent atom, which only clears all_found.
    if (!specs[k].empty() && specs[k][0] == ' ') {
      wrtmsg(247, "fndatms");
      all_found = false;
      return 1;
    }
    if (find_model_atom(specs[k], residues, mdl, atoms[k]) != 0) {
      all_found = false;
      return 1;
    }
    if (atoms[k] == 0) all_found = false;
  }
  return 0;
}

bool has_topology(const topology &top, int type) {
  const restyp *entry = entry_of(top, type);
  return entry && entry->natm > 0;
}

// The new segment is the last one in the model throughout, which is why the stages after mktop
// find it through seq.nseg. Lists of terms come before patches, and the patches work on the
// finished segment.
int genseg(bool patch_default, std::span<const int> templates, int t, int offset, model &mdl, topology &top,
           std::span<const int> types, alignment &aln, libraries &libs) {
  const int nseg_before = mdl.seq.nseg;
  if (int status = mktop(templates, t, offset, mdl, types, top, aln, libs); status != 0) return status;
  // A segment without atoms was dropped again: nothing of it to complete.
  if (mdl.seq.nseg == nseg_before) return 0;
  // mkilst must precede mkauto, because the bonds it stores are the only source for the neighbour
  // table, the automatic angles and the automatic dihedrals.
  if (int status = mkilst(mdl, top, libs); status != 0) return status;
  if (int status = mkauto(mdl, top.auto_angles, top.auto_dihedrals); status != 0) return status;

  const int s = mdl.seq.nseg;
  const int i1 = mdl.seq.iress1(s), i2 = mdl.seq.iress2(s);
  for (int r = i1; r <= i2; ++r) {
    const restyp *entry = entry_of(top, mdl.seq.irestyp(r));
    if (!entry) continue;
    const int residue[1] = {r};
    if (int status = addics(residue, mdl, *entry); status != 0) return status;
  }

  const int first = seg_end(mdl, i1, i2);
  const int last = seg_begin(mdl, i1, i2);
  // When first and last are the same residue, it receives both patches, the patch_first one before
  // the patch_last one. An entry naming "NONE" leaves its end unpatched.
  if (patch_default && last >= first) {
    if (const restyp *entry = entry_of(top, mdl.seq.irestyp(first)); entry && entry->patch_first.trimmed() != "NONE") {
      lognote_str("");
      const int residue[1] = {first};
      if (int status = patch(residue, entry->patch_first.trimmed(), mdl, top, libs); status != 0) return status;
    }
    if (const restyp *entry = entry_of(top, mdl.seq.irestyp(last)); entry && entry->patch_last.trimmed() != "NONE") {
      lognote_str("");
      const int residue[1] = {last};
      if (int status = patch(residue, entry->patch_last.trimmed(), mdl, top, libs); status != 0) return status;
    }
  }

  // Runs after the patches so that it sees the atoms and terms they leave in the model.
  if (int status = dihedral_atoms_model(mdl, libs); status != 0) return status;
  if (loglevel_on(LOG_NOTE) > 0)
    lognote_str("\\ngenseg______> segment topology constructed from sequence and RTF:\\n" + topology_count_table(mdl));
  return 0;
}

// Works in two passes over the residues: the first records types and numbers and adds up the
// library atoms, so that the atom arrays can be enlarged once, and the second creates the atoms.
// Any early return lets the guard restore the three counts.
int mktop(std::span<const int> templates, int t, int offset, model &mdl, std::span<const int> types, topology &top,
          alignment &aln, libraries &libs) {
  sequence &seq = mdl.seq;
  coordinates &cd = mdl.cd;
  const int nres_old = seq.nres, nseg_old = seq.nseg, natm_old = cd.natm;
  const int n = static_cast<int>(types.size());
  // A segment that fails leaves the model's counts as they were.
  values_kept counts(seq.nres, seq.nseg, cd.natm);
  const int s = nseg_old + 1;
  // Room for the segment and its residues has to exist before iress1, iress2 and the residue types
  // are written below.
  if (s > seq.maxseg || nres_old + n > seq.maxres) {
    seq.maxseg = std::max(seq.maxseg, s);
    seq.maxres = std::max(seq.maxres, nres_old + n);
    amaxmodel(mdl);
  }
  seq.nseg = s;
  seq.nres = nres_old + n;
  seq.iress1(s) = nres_old + 1;
  seq.iress2(s) = nres_old + n;
  seq.segid(s).assign("");

  int total = 0;
  for (int k = 0; k < n; ++k) {
    const int r = nres_old + 1 + k;
    const int type = types[static_cast<size_t>(k)];
    seq.irestyp(r) = type;
    if (type < 1) {
      wrtmsg(260, "mktop", {.S = {get_chmres(libs, type)}});
      return 1;
    }
    // Numbers past 9999 take the insertion-code column as well.
    if (r > 99999) {
      report_errorf("mktop", OverflowError, "Residue %d cannot be numbered in the 5 columns of a residue number", r);
      return 1;
    }
    cd.resnum(r).assign(r <= 9999 ? i_str(r, 4) + " " : i_str(r, 5));
    if (has_topology(top, type)) total += top.restyp(type).natm;
  }
  // With 100 atoms present, 50 to add and a capacity of 120, the capacity becomes 170. Residues
  // without library atoms are not in the total; addblkatms makes room for theirs as it goes.
  if (cd.natm + total > cd.maxatm) {
    cd.maxatm = cd.natm + total + 20;
    amaxmodel(mdl);
  }
  for (int r = nres_old + 1; r <= seq.nres; ++r) {
    // The start must be set before the residue's atoms are added, since natm + 1 is the index the
    // first of them will get.
    cd.iatmr1(r) = cd.natm + 1;
    const int type = seq.irestyp(r);
    const int residue[1] = {r};
    const int status = has_topology(top, type) ? addatms(residue, false, top.restyp(type), mdl, libs, top)
                                               : addblkatms(r, templates, t, offset, mdl, aln, libs);
    if (status != 0) return status;
  }
  // Each residue adds at least one atom or fails, so this happens only for an empty list of types.
  // The call still succeeds, and genseg recognises the case by the unchanged segment count.
  if (cd.natm == natm_old) {
    seq.nres = nres_old;
    seq.nseg = nseg_old;
  }
  // From here the guard no longer restores the counts; this has to stay after the last failing
  // return.
  counts.keep();
  return 0;
}

// Outside patch mode each entry atom becomes a new atom of the single given residue. In patch mode
// the atom name selects the residue among those given, and an atom already there is updated in
// place instead of being duplicated.
int addatms(std::span<const int> residues, bool patch_mode, const restyp &entry, model &mdl, libraries &libs,
            const topology &top) {
  if (entry.natm <= 0) return 0;
  if (!patch_mode && residues.size() > 1) {
    wrtmsg(247, "addatms");
    return 1;
  }
  coordinates &cd = mdl.cd;
  for (int i = 1; i <= entry.natm; ++i) {
    int residue = residues.empty() ? 0 : residues.front();
    std::string name(entry.atiuprt(i).view().substr(0, 4));
    int atom = 0;
    if (patch_mode) {
      atom_spec parsed;
      if (atmparse(entry.atiuprt(i).view(), residues, residue, parsed) != 0) return 1;
      name = parsed.name.substr(0, 4);
      if (residue < 1 || residue > mdl.seq.nres) {
        // A patch atom in a residue the model does not have cannot be placed.
        report_warning("addatms", "Patch atom outside the model; skipped: " + std::string(entry.atiuprt(i).trimmed()));
        continue;
      }
      atom = atom_in_residue(mdl, residue, name);
    }
    // A matched atom keeps its index, so terms that refer to it stay valid. A new patch atom goes
    // to the end of the model even if its residue lies earlier, which is why atom_in_residue also
    // scans the tail.
    if (atom == 0) {
      room_for_atoms(mdl, cd.natm + 1);
      atom = ++cd.natm;
    }
    cd.iresatm(atom) = residue;
    cd.atmnam(atom).assign(name);
    const int type = atom_type_index(libs, entry.atresrt(i).view());
    mdl.iatttyp(atom) = type;
    if (type >= 1 && top.element.allocated() && type <= top.element.ubound())
      cd.element(atom) = top.element(type);
    else
      cd.element(atom).assign("");
    // Set after the element because the class lookup takes it as input; an atom type outside the
    // element table passes a blank element.
    mdl.iatta(atom) = atom_class(mdl, libs, mdl.seq.irestyp(residue), name, cd.element(atom).view());
    mdl.charge(atom) = entry.charge(i);
  }
  return 0;
}

// Gives residue r atoms copied by name from the template residues aligned with it, for residues
// with no library atoms. Coordinates are not copied here, only names, elements and default
// properties.
int addblkatms(int r, std::span<const int> templates, int t, int offset, model &mdl, alignment &aln, libraries &libs) {
  constexpr std::string_view routine = "addblkatms";
  // With an offset of 10, model residue 12 is residue 2 of alignment entry t.
  const int re = r - offset;  // the residue of entry t
  if (re < 1 || re > aln.naln || t < 1 || t > aln.nseq || re > aln.seq(t).nres) {
    wrtmsg(717, routine, {.I = {re}});
    return 1;
  }
  coordinates &cd = mdl.cd;
  room_for_atoms(mdl, cd.natm + 1);
  const int undefined_type = atom_type_index(libs, "UNDF");
  const int first_new = cd.natm + 1;
  const int pos = aln.invaln(re, t);
  // The block residue becomes what its templates have (the entry's code
  // still says block after an earlier generation gave it a type); any other
  // type keeps its own and takes atoms only from template residues of it.
  const int own_type = pos >= 1 && pos <= aln.naln ? restyp_from_code(libs, aln.caln(pos, t).c[0]) : 0;
  const bool block = is_block_restyp(libs, own_type);
  for (int j : templates) {
    if (j < 1 || j > aln.nseq || pos < 1 || pos > aln.naln) continue;
    const int rt = aln.ialn(pos, j);
    // A template with a gap at this position, or whose structure is not loaded, contributes
    // nothing and is not an error.
    if (rt == 0 || !aln.struc(j).loaded) continue;
    const sequence &tseq = aln.seq(j);
    const coordinates &tcd = aln.struc(j).cd;
    if (rt < 1 || rt > tseq.nres || !tcd.iatmr1.allocated() || rt > tcd.iatmr1.ubound()) {
      wrtmsg(299, routine, {.I = {rt}});
      return 1;
    }
    if (!block && tseq.irestyp(rt) != own_type) continue;
    // For a block residue each contributing template overwrites the type, in the model and in the
    // alignment alike, so the last one decides it.
    mdl.seq.irestyp(r) = tseq.irestyp(rt);
    aln.seq(t).irestyp(re) = tseq.irestyp(rt);
    const int a1 = tcd.iatmr1(rt), a2 = res_last_atom(tcd, tseq.nres, rt);
    for (int a = a1; a <= a2; ++a) {
      if (a < 1 || a > tcd.natm) {
        wrtmsg(299, routine, {.I = {a}});
        return 1;
      }
      bool present = false;
      // Atoms are merged by name over the templates: N, CA, C from one and N, CA, CB from the next
      // give N, CA, C, CB. The search starts at first_new so that equal names in other residues do
      // not count.
      for (int b = first_new; b <= cd.natm && !present; ++b) present = cd.atmnam(b) == tcd.atmnam(a);
      if (present) continue;
      room_for_atoms(mdl, cd.natm + 1);
      const int atom = ++cd.natm;
      cd.iresatm(atom) = r;
      cd.atmnam(atom) = tcd.atmnam(a);
      cd.element(atom) = tcd.element(a);
      mdl.iatttyp(atom) = undefined_type;
      mdl.iatta(atom) = atom_class(mdl, libs, mdl.seq.irestyp(r), cd.atmnam(atom).view(), cd.element(atom).view());
      mdl.charge(atom) = 0.0f;
    }
  }
  // A residue left without atoms is a failure, which makes mktop drop the whole segment.
  if (cd.natm < first_new) {
    const std::string code(aln.alnseq(t).code.view());
    wrtmsg(631, routine,
           {.I = {static_cast<int>(templates.size()), re, pos},
            .S = {std::string(1, code_from_restyp(libs, own_type)), code}});
    return 1;
  }
  return 0;
}

// Appends the library terms of the last segment to the model's lists. The counts summed first are
// an upper limit, because getf leaves out terms that name undefined or missing atoms.
int mkilst(model &mdl, const topology &top, libraries &libs) {
  model_topology &mt = mdl.model_topology;
  const int s = mdl.seq.nseg;
  const int i1 = mdl.seq.iress1(s), i2 = mdl.seq.iress2(s);
  int64_t nang = 0, nbnd = 0, ndih = 0, nimp = 0;
  for (int r = i1; r <= i2; ++r)
    if (const restyp *e = entry_of(top, mdl.seq.irestyp(r))) {
      nang += e->nang;
      nbnd += e->nbnd;
      ndih += e->ndih;
      nimp += e->nimp;
    }
  bool grew = grow_list_capacity(mt.maxang, mt.nang + nang);
  // The call stands before "|| grew" so that it runs even when an earlier list has already grown;
  // the other way round, short-circuiting would leave this capacity unchanged.
  grew = grow_list_capacity(mt.maxbnd, mt.nbnd + nbnd) || grew;
  grew = grow_list_capacity(mt.maxdih, mt.ndih + ndih) || grew;
  grew = grow_list_capacity(mt.maximp, mt.nimp + nimp) || grew;
  if (grew) amaxmodel(mdl);

  enum { kBonds, kImpropers, kAngles, kDihedrals };
  // Each kind of term is completed for the whole segment before the next, so a list holds its
  // terms in residue order.
  for (int pass : {kBonds, kImpropers, kAngles, kDihedrals})
    for (int r = i1; r <= i2; ++r) {
      const int type = mdl.seq.irestyp(r);
      const restyp *e = entry_of(top, type);
      if (!e) continue;
      const int residue[1] = {r};
      int status = 0;
      switch (pass) {
        case kBonds:
          status = addtrms(residue, type, e->bndrt, e->nbnd, {mt.nbnd, mt.iatb, mt.maxbnd, 2}, mdl, libs);
          break;
        case kImpropers:
          status = addtrms(residue, type, e->imprt, e->nimp, {mt.nimp, mt.iati, mt.maximp, 4}, mdl, libs);
          break;
        case kAngles:
          status = addtrms(residue, type, e->angrt, e->nang, {mt.nang, mt.iata, mt.maxang, 3}, mdl, libs);
          break;
        default: status = addtrms(residue, type, e->dihrt, e->ndih, {mt.ndih, mt.iatd, mt.maxdih, 4}, mdl, libs); break;
      }
      if (status != 0) return status;
    }
  if (loglevel_on(LOG_NOTE) > 0)
    lognote_str("\\nmkilst______> segment topology constructed from sequence and RTF:\\n" + topology_count_table(mdl));
  return 0;
}

int addtrms(std::span<const int> residues, int label, const array_field<text<7>, 2> &names, int nterms, term_list list,
            model &mdl, libraries &libs) {
  for (int k = 1; k <= nterms; ++k) {
    const std::vector<std::string> specs = tuple_specs(names, list.n, k);
    if (int status = getf(residues, label, specs, list, mdl, libs); status != 0) return status;
  }
  return 0;
}

// Claims the next place in the list first and gives it back whenever the term is rejected. Only
// parse errors and a full list return 1; a term with undefined or missing atoms is left out and
// the build goes on.
int getf(std::span<const int> residues, int label, std::span<const std::string> specs, term_list list, model &mdl,
         libraries &libs) {
  for (const std::string &s : specs)
    if (trim_both(s) == "UNDF") return 0;
  const bool peptide = is_peptide_term(specs);
  const int k = ++list.count;
  if (k > list.capacity || !list.atoms.allocated() || k > list.atoms.ubound(2)) {
    wrtmsg(223, "getf", {.I = {k, list.capacity}, .S = {"MAXBND"}});
    --list.count;
    return 1;
  }
  std::vector<int> atoms;
  bool all_found = false;
  if (find_model_atoms(specs, residues, mdl, atoms, all_found) != 0) {
    --list.count;
    return 1;
  }
  // Written before the term is known to be complete; if it is rejected, the lowered count lets the
  // next term overwrite this place.
  for (int i = 0; i < list.n; ++i) list.atoms(i + 1, k) = atoms[static_cast<size_t>(i)];
  const int nres = mdl.seq.nres;
  if (!all_found) {
    --list.count;
    // The last residue has no following N, so its peptide bond and plane are dropped without a
    // warning. Any other missing atom is reported.
    const bool last_residue_peptide = peptide && residues.size() == 1 && residues.front() == nres;
    if (!last_residue_peptide) {
      logwarn_str(
          ("\\ngetf_______W> RTF restraint not found in the atoms list:\\n" + term_residue_line(label, residues))
              .substr(0, 500));
      warn_term_atoms(specs, atoms);
    }
    return 0;
  }
  if (peptide && residues.size() == 1 && residues.front() < nres) {
    const int next = residues.front() + 1;
    const int next_type = mdl.seq.irestyp(next);
    if (restyp_is_hetatm(libs, next_type)) {
      const int ca = atom_in_residue(mdl, next, "CA");
      const std::string_view element = ca > 0 ? trim_both(mdl.cd.element(ca).view()) : std::string_view();
      // A next residue of HETATM type is accepted as an amino acid only if it has a CA atom whose
      // element is carbon or blank. A calcium ion, whose atom is also named CA, is told apart by
      // its element.
      if (ca == 0 || (!element.empty() && element != "C")) {
        --list.count;
        logwarn_str(("\\ngetf_______W> Skipping RTF peptide bond restraint to a HETATM (" +
                     std::string(rtrim(get_chmres(libs, next_type))) +
                     ")\\n              that does not appear to be a modified amino acid\\n" +
                     term_residue_line(label, residues))
                        .substr(0, 500));
        warn_term_atoms(specs, atoms);
      }
    }
  }
  return 0;
}

// Generates in up to two rounds. The first stores what fits and counts everything; if the count
// exceeds the capacity, the arrays grow and that list is made again. With room for 100 angles and
// 130 found, nang returns as 130, maxang becomes 130 and the second round stores them all.
int mkauto(model &mdl, bool auto_angles, bool auto_dihedrals) {
  if (int status = mkbnds(mdl); status != 0) return status;
  model_topology &mt = mdl.model_topology;
  if (auto_angles)
    if (int status = mkangs(mdl, false); status != 0) return status;
  if (auto_dihedrals)
    if (int status = mkdihs(mdl, false); status != 0) return status;
  // Both flags must be taken before the capacities are raised, since afterwards the comparisons
  // would be false and the incomplete lists would stay.
  const bool redo_angles = auto_angles && mt.nang > mt.maxang;
  const bool redo_dihedrals = auto_dihedrals && mt.ndih > mt.maxdih;
  if (mt.nang > mt.maxang || mt.ndih > mt.maxdih) {
    mt.maxang = std::max(mt.maxang, mt.nang);
    mt.maxdih = std::max(mt.maxdih, mt.ndih);
    amaxmodel(mdl);
  }
  if (redo_angles)
    if (int status = mkangs(mdl, true); status != 0) return status;
  if (redo_dihedrals)
    if (int status = mkdihs(mdl, true); status != 0) return status;
  return 0;
}

// Rebuilds the neighbour table from the bonds of the whole model, not just the new segment. Bonds
// 1-2 and 2-3 give atom 2 two neighbours, 1 and 3. A bond listed twice counts twice towards the
// limit of five.
int mkbnds(model &mdl) {
  constexpr std::string_view routine = "mkbnds";
  model_topology &mt = mdl.model_topology;
  const int natm = mdl.cd.natm;
  for (int a = 1; a <= natm; ++a) mt.natc(a) = 0;
  for (int k = 1; k <= mt.nbnd; ++k) {
    const int p = mt.iatb(1, k), q = mt.iatb(2, k);
    if (std::min(p, q) < 1) {
      wrtmsg(299, routine, {.I = {std::min(p, q), natm}});
      return 1;
    }
    if (std::max(p, q) > natm) {
      wrtmsg(299, routine, {.I = {std::max(p, q), natm}});
      return 1;
    }
    ++mt.natc(p);
    ++mt.natc(q);
    // Tested before the neighbours are stored, so the first index of iatc stays within 1 to 5.
    if (mt.natc(p) > 5 || mt.natc(q) > 5) {
      wrtmsg(471, routine, {.I = {p, q, mt.natc(p), mt.natc(q)}});
      return 1;
    }
    mt.iatc(mt.natc(p), p) = q;
    mt.iatc(mt.natc(q), q) = p;
  }
  return 0;
}

// Walks from each atom a through a neighbour b to a neighbour c of b, so it needs the table of
// mkbnds. Numbering restarts at 1, so the angles already in the list, including those from the
// library, are replaced.
int mkangs(model &mdl, bool fill) {
  model_topology &mt = mdl.model_topology;
  int i = 0;
  for (int a = 1; a <= mdl.cd.natm; ++a)
    for (int kb = 1; kb <= mt.natc(a); ++kb) {
      const int b = mt.iatc(kb, a);
      for (int kc = 1; kc <= mt.natc(b); ++kc) {
        const int c = mt.iatc(kc, b);
        if (a == b || b == c) {
          mt.nang = i;
          wrtmsg(247, "unqang");
          return 1;
        }
        if (a == c) continue;
        // Each angle is met from both ends, and for three different atoms the two sums add up to
        // 3, so exactly one direction gives 1. For 1-2-3 the sum is 0 + 0 + 1 = 1 and it is kept;
        // for 3-2-1 it is 1 + 1 + 0 = 2 and it is skipped.
        const int order = (b < a) + (c < b) + (a < c);
        if (order != 1) continue;
        ++i;
        if (i > mt.maxang) {
          // The counting round goes on past the capacity without storing, so that mkauto learns
          // the full number needed.
          if (!fill) continue;
          mt.nang = i - 1;
          wrtmsg(223, "mkangs", {.I = {i, mt.maxang}, .S = {"MAXANG"}});
          return 1;
        }
        mt.iata(1, i) = a;
        mt.iata(2, i) = b;
        mt.iata(3, i) = c;
      }
    }
  mt.nang = i;
  return 0;
}

// Takes each bond p-q as the central one and pairs the other neighbours of p with those of q,
// replacing the whole list. Two bonded atoms with four neighbours each give 3 x 3 = 9 dihedrals.
// No direction test is needed, as a bond is visited once per listing.
int mkdihs(model &mdl, bool fill) {
  model_topology &mt = mdl.model_topology;
  int i = 0;
  for (int k = 1; k <= mt.nbnd; ++k) {
    const int p = mt.iatb(1, k), q = mt.iatb(2, k);
    for (int ka = 1; ka <= mt.natc(p); ++ka) {
      const int a = mt.iatc(ka, p);
      for (int kd = 1; kd <= mt.natc(q); ++kd) {
        const int d = mt.iatc(kd, q);
        // a == q and d == p would run back along the central bond, and a == d is a ring of three
        // atoms, which has no four distinct atoms.
        if (a == d || a == q || d == p) continue;
        ++i;
        if (i > mt.maxdih) {
          if (!fill) continue;
          mt.ndih = i - 1;
          wrtmsg(223, "mkdihs", {.I = {i, mt.maxdih}, .S = {"MAXDIH"}});
          return 1;
        }
        mt.iatd(1, i) = a;
        mt.iatd(2, i) = p;
        mt.iatd(3, i) = q;
        mt.iatd(4, i) = d;
      }
    }
  }
  mt.ndih = i;
  return 0;
}

// Adds the entry's internal coordinates for the given residues to the end of the model's list.
// Absent atoms are tolerated, but a name that cannot be parsed ends the call with the earlier
// entries already added.
int addics(std::span<const int> residues, model &mdl, const restyp &entry) {
  for (int k = 1; k <= entry.nic; ++k) {
    int atoms[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      if (find_model_atom(entry.icart(i + 1, k).view(), residues, mdl, atoms[i]) != 0) return 1;
    // A '*' in the third name marks an improper, whose first bond joins atoms 1 and 3 instead of 1
    // and 2. An entry is kept if either its first or its last bond has both atoms, so a stored
    // entry may hold zeros.
    const bool improper = entry.icart(3, k).view().find('*') != std::string_view::npos;
    const bool first_bond = improper ? (atoms[0] > 0 && atoms[2] > 0) : (atoms[0] > 0 && atoms[1] > 0);
    const bool last_bond = atoms[2] > 0 && atoms[3] > 0;
    if (!first_bond && !last_bond) continue;
    ic_entry ic;
    // The library rows are reordered, not copied straight: values 0 to 4 come from rows 1, 5, 3, 2
    // and 4.
    ic.value[0] = entry.ricrt(1, k);
    ic.value[1] = entry.ricrt(5, k);
    ic.value[2] = entry.ricrt(3, k);
    ic.value[3] = entry.ricrt(2, k);
    ic.value[4] = entry.ricrt(4, k);
    for (int i = 0; i < 4; ++i) ic.iatm[i] = atoms[i];
    ic.improper = improper;
    mdl.ic.put(mdl.ic.count + 1, ic, "addics");
  }
  return 0;
}

}  // namespace kvl
