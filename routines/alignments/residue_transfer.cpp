/*
 * Carries residue data across an alignment: numbers and chain ids from template to model,
 * predicted secondary structure from one entry to the others, and the alignment state of residues
 * into atom temperature factors. The two functions that start with kvl_ check the atoms and then
 * hand over to the matching worker. The workers that change a model finish their own checks first,
 * so a non-zero status comes before their first write to it.
 */
#include "alignments/residue_transfer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/alignment_read.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kNumbRoutine = "transfer_res_numb";

std::vector<std::string> atom_names(const coordinates &cd) {
  std::vector<std::string> names;
  for (int a = 1; a <= cd.natm; ++a) names.emplace_back(rtrim(cd.atmnam(a).view()));
  return names;
}

// The next insertion code after `code`: blank gives "A".
char next_insertion(char code) { return code == ' ' ? 'A' : static_cast<char>(code + 1); }

}  // namespace

int kvl_model_res_num_from_f(model &mdl, const model &tpl, const alignment &aln, const libraries &libs) {
  constexpr std::string_view routine = "kvl_model_res_num_from_f";
  if (int st = check_model_atoms(mdl, routine); st != 0) return st;
  if (int st = check_model_atoms(tpl, routine); st != 0) return st;
  return transfer_res_numb(aln, mdl, tpl, libs);
}

int transfer_res_numb(const alignment &aln, model &mdl, const model &tpl, const libraries &libs) {
  // (template residue, model residue) at each position.
  std::vector<std::pair<int, int>> pairs;
  if (aln.naln > 0) {
    if (aln.nseq < 2) {
      wrtmsg(336, kNumbRoutine);
      return 1;
    }
    logout_str("  #      ALGNMT CODE\n");
    logout_str("  1  " + std::string(aln.alnseq(1).code.view()));
    logout_str("  2  " + std::string(aln.alnseq(2).code.view()));
    // Entry 1 has to match the template and entry 2 the model, because the positions collected
    // below index straight into both.
    if (int st = chk_aln_model(tpl.seq, aln.seq(1), libs); st != 0) return st;
    if (int st = chk_aln_model(mdl.seq, aln.seq(2), libs); st != 0) return st;
    for (int p = 1; p <= aln.naln; ++p) pairs.emplace_back(aln.ialn(p, 1), aln.ialn(p, 2));
  } else {
    compatm(atom_names(mdl.cd), atom_names(tpl.cd));
    // Without positions, residues pair by index up to the shorter chain length; model residues
    // past that keep their old numbers.
    for (int p = 1; p <= std::min(mdl.seq.nres, tpl.seq.nres); ++p) pairs.emplace_back(p, p);
  }

  // Pairs are visited in alignment order, so when a residue opposite a gap copies the number of m
  // - 1, that one has already been replaced. Template "  10 ", gap, gap gives the model "  10 ", "
  // 10A", "  10B".
  for (const auto &[t, m] : pairs) {
    if (m <= 0 || m > mdl.seq.nres) continue;
    if (t > 0 && t <= tpl.seq.nres) {
      mdl.cd.resnum(m) = tpl.cd.resnum(t);
      const int mc = chain_of_residue(mdl.seq, m), tc = chain_of_residue(tpl.seq, t);
      // The id belongs to the whole chain and is written again for each aligned residue, so the
      // last aligned pair of a chain decides it.
      if (mc > 0 && tc > 0) mdl.seq.segid(mc) = tpl.seq.segid(tc);
    } else if (m == 1) {
      mdl.cd.resnum(1).assign("   1 ");
      wrtmsg(341, kNumbRoutine);
    } else {
      text<5> number = mdl.cd.resnum(m - 1);
      // The fifth character of a residue number is its insertion code.
      number.c[4] = next_insertion(number.c[4]);
      mdl.cd.resnum(m) = number;
    }
  }
  coordinates_mark_dirty(mdl.cd);
  bump_seq_stamp(mdl.seq);

  // Duplicates are looked for within one chain only, and they are reported without changing the
  // status.
  for (int s = 1; s <= mdl.seq.nseg; ++s)
    for (int i = mdl.seq.iress1(s); i <= mdl.seq.iress2(s); ++i)
      for (int j = i + 1; j <= mdl.seq.iress2(s); ++j)
        if (mdl.cd.resnum(i) == mdl.cd.resnum(j))
          wrtmsg(342, kNumbRoutine, {.I = {i, j}, .S = {mdl.cd.resnum(i).view()}});
  return 0;
}

void transfer_res_prop(alignment &aln, int a) {
  allocate_aln_predss(aln);
  for (int e = 1; e <= aln.nseq; ++e) {
    // Entry a is the source and is left alone; the caller passes a within 1..nseq.
    if (e == a) continue;
    for (int p = 1; p <= aln.naln; ++p) {
      aln.iconf(p, e) = aln.iconf(p, a);
      aln.pred_ss(p, e) = aln.pred_ss(p, a);
    }
  }
}

int kvl_model_color_f(model &mdl, const alignment &aln) {
  if (int st = check_model_atoms(mdl, "kvl_model_color_f"); st != 0) return st;
  return color_aln_model(aln, mdl);
}

int color_aln_model(const alignment &aln, model &mdl) {
  constexpr std::string_view routine = "color_aln_model";
  if (aln.nseq != 2 || aln.naln < 1) {
    wrtmsg(345, routine);
    return 1;
  }
  const sequence &entry = aln.seq(1);
  // Residue r of the model is taken as residue r of entry 1, so both length and types must agree
  // before atoms are coloured by that index.
  if (mdl.seq.nres != entry.nres) {
    wrtmsg(346, routine, {.I = {mdl.seq.nres, entry.nres}});
    return 1;
  }
  for (int r = 1; r <= entry.nres; ++r)
    if (mdl.seq.irestyp(r) != entry.irestyp(r)) {
      wrtmsg(347, routine, {.I = {r, mdl.seq.irestyp(r), entry.irestyp(r)}});
      return 1;
    }
  for (int r = 1; r <= entry.nres; ++r) {
    const int p = aln.invaln(r, 1);
    if (p < 1 || p > aln.naln) continue;  // a residue the rows do not place
    // A neighbouring gap in entry 1 overrides the 2 set here. With rows "AC-D" and "A-GD", A gets
    // 0, C gets 1 although it faces a gap, and D gets 1.
    float code = aln.ialn(p, 2) == 0 ? 2.0f : 0.0f;
    // Both neighbours count, position 1 and position naln included.
    if (p + 1 <= aln.naln && aln.ialn(p + 1, 1) == 0) code = 1.0f;
    if (p - 1 >= 1 && aln.ialn(p - 1, 1) == 0) code = 1.0f;
    const int last = res_last_atom(mdl.cd, mdl.seq.nres, r);
    for (int a = mdl.cd.iatmr1(r); a <= last; ++a) mdl.cd.biso(a) = code;
  }
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

}  // namespace kvl
