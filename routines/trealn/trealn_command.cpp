/*
 * Aligns the entries of an alignment in groups by dynamic programming, with optional superposition
 * of their structures, and writes the reports and files asked for. trealn checks its arguments,
 * reads templates when a feature needs them, fills group_align_settings, chooses the order of
 * group pairs and then runs them. The matrices live in one trealn_matrices object, which the score
 * report still reads and which is released before the fitted structures are written. The fit atom
 * of each residue is handed on from the template step to the later superposition and quality
 * steps.
 */
#include "trealn/trealn_command.h"

#include <algorithm>
#include <vector>

#include "align_methods/align2d.h"
#include "align_methods/block_alignment.h"
#include "align_methods/group_dp.h"
#include "align_methods/structure/fitted_files.h"
#include "align_methods/structure/structure_fit.h"
#include "alignments/alignment_checks.h"
#include "alignments/alignment_read.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_matrices.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"
#include "trealn/group_alignment.h"
#include "trealn/quality.h"
#include "trealn/score_report.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "trealn";
// Only the standard residue types have a place in the matrix (the
// generalized names have none), so both matrix kinds use this size.
constexpr int kMatrixTypes = 21;

std::string logical9(bool v) { return format_logical(v, 9); }

void log_parameters(const trealn_args &a, const alignment &aln, const io_data &io) {
  std::string codes = "  ALIGN_CODES                                   : ";
  for (int e = 1; e <= aln.nseq; ++e) codes += std::string(rtrim(aln.alnseq(e).code.view())) + " ";
  lognote_str(codes);
  auto line = [](std::string_view label, const std::string &value) {
    lognote_str((std::string(label) + value).substr(0, 2000));
  };
  auto fixed = [](float v) { return format_fixed(v, 9, 4); };
  line("  Atom type for alignment (FIT_ATOMS)           : ", std::string(rtrim(a.fit_atoms)));
  line("  FIT                                           : ", logical9(a.fit));
  line("  IMPROVE_ALIGNMENT                             : ", logical9(a.improve_alignment));
  line("  WATER_IO, HETATM_IO, HYDROGEN_IO              : ",
       logical9(io.read_water) + logical9(io.read_hetatm) + logical9(io.read_hydrogen));
  line("  NO_TER                                        : ", logical9(a.no_ter));
  line("  OUTPUT                                        : ", std::string(rtrim(a.output)));
  line("  FIT_ON_FIRST                                  : ", logical9(a.fit_on_first));
  line("  WRITE_FIT                                     : ", logical9(a.write_fit));
  line("  FIT_PDBNAM                                    : ", logical9(a.fit_pdbnam));
  line("  WRITE_WHOLE_PDB                               : ", logical9(a.write_whole_pdb));
  line("  CURRENT_DIRECTORY                             : ", logical9(a.current_directory));
  std::string w;
  for (float x : a.feature_weights) w += fixed(x);
  line("  Feature weights (FEATURE_WEIGHTS)             : ", w);
  line("  NORMALIZE_PP_SCORES                           : ", logical9(a.normalize_pp_scores));
  line("  Gap initiation penalty (GAP_PENALTIES[1])     : ", format_fixed(a.gap_penalties_1d[0], 10, 4));
  line("  Gap extension penalty (GAP_PENALTIES[2])      : ", format_fixed(a.gap_penalties_1d[1], 10, 4));
  line("  Break-break bonus                             : ", format_fixed(a.break_break_bonus, 10, 4));
  line("  Gap_function (align2d flag)                    : ", logical9(a.gap_function));
  std::string g;
  for (float x : a.gap_penalties_2d) g += format_fixed(x, 6, 2);
  line("  2-D Gap penalties                             :", g);
  line("  GAP-GAP_SCORE                                 : ", fixed(a.gap_gap_score));
  line("  GAP-RESIDUE_SCORE                             : ", fixed(a.gap_residue_score));
  line("  Perform gap-residue and gap-gap correction    : ",
       logical9(is_defined(a.gap_gap_score) && is_defined(a.gap_residue_score)));
  line("  Residue type - residue type file (RR_FILE)    : ", std::string(rtrim(a.rr_file)));
  line("  OFF_DIAGONAL                                  : ", format_int(a.off_diagonal, 9));
  line("  OVERHANG                                      : ", format_int(a.overhang, 9));
  line("  LOCAL_ALIGNMENT                               : ", logical9(a.local_alignment));
  line("  MATRIX_OFFSET                                 : ", fixed(a.matrix_offset));
  line("  N_SUBOPT                                      : ", format_int(a.n_subopt, 9));
  line("  SUBOPT_OFFSET                                 : ", fixed(a.subopt_offset));
  line("  Gap introduction penalty (GAP_PENALTIES_3D_1) : ", fixed(a.gap_penalties_3d[0]));
  line("  Gap extension penalty (GAP_PENALTIES_3D_2)    : ", fixed(a.gap_penalties_3d[1]));
  line("  Max dist for equiv (2 * GAP_PENALTIES_3D_2)   : ", fixed(2.0f * a.gap_penalties_3d[1]));
  line("  ALIGN3D_TRF                                   : ", logical9(a.align3d_trf));
  line("  RMS_CUTOFF                                    : ", format_fixed(a.rms_cutoff, 6, 1));
  lognote_str("\\n\\n");
}

// The fit atom of every residue of the entries with a structure, also
// kept as their distance atoms.
int fit_atom_maps(alignment &aln, std::string_view name, std::vector<std::vector<int>> &fit) {
  fit.assign(static_cast<size_t>(aln.nseq), {});
  for (int e = 1; e <= aln.nseq; ++e) {
    const int nres = aln.seq(e).nres;
    std::vector<int> &atoms = fit[static_cast<size_t>(e - 1)];
    if (!aln.struc(e).loaded) {
      // Zeros keep fit[e - 1] indexable by residue for entries without a structure.
      atoms.assign(static_cast<size_t>(std::max(nres, 0)), 0);
      continue;
    }
    std::vector<int> residues(static_cast<size_t>(std::max(nres, 0)));
    for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
    structure &st = aln.struc(e);
    // atoms receives one atom index per residue. Copying them to idsta1 makes group_mean_xyz
    // average the chosen fit atoms; the copy stops at the shorter of the two ranges.
    if (int status = fndatmi(st.cd, nres, residues, name, atoms); status != 0) return status;
    // The structure features measure between these atoms.
    for (int r = 1; r <= std::min(nres, static_cast<int>(st.idsta1.ubound())); ++r)
      st.idsta1(r) = atoms[static_cast<size_t>(r - 1)];
  }
  return 0;
}

}  // namespace

// Refuses weights that the chosen mode cannot use: similarity mode leaves w[0] and w[5] free,
// PROFILE just w[0]. trealn calls it on the weights as given, before they are normalised or
// templates are read.
int check_parameters(const std::array<float, 6> &w, bool sequence_similarity_mode, std::string_view align_what) {
  constexpr std::string_view routine = "check_parameters";
  if (sequence_similarity_mode && (w[1] != 0.0f || w[2] != 0.0f || w[3] != 0.0f || w[4] != 0.0f)) {
    wrtmsg(391, routine);
    return 1;
  }
  if (align_what == "PROFILE" && (w[1] != 0.0f || w[2] != 0.0f || w[3] != 0.0f || w[4] != 0.0f || w[5] != 0.0f)) {
    wrtmsg(400, routine);
    return 1;
  }
  return 0;
}

// Brings the matrix to 0..1 and moves the gap penalties with it, so that their relation to the
// scores is kept. A negative sign marks similarities, which outside similarity mode are first
// turned into distances. Values {-2, 4} with opening -3 become {6, 0} and 9, then {1, 0} and 1.5.
// The matrix, sign and penalties change in place, so a second call would work on values already
// scaled.
void scale_rr_matrix(std::span<float> rr, float &sign, bool similarity_mode, dp_options &dp) {
  if (rr.empty()) return;
  if (sign < 0.0f && !similarity_mode) {
    const float m = *std::max_element(rr.begin(), rr.end());
    for (float &v : rr) v = m - v;
    const float m2 = *std::max_element(rr.begin(), rr.end());
    // m2 is the spread of the original values, 6 in that example, since the largest similarity has
    // become 0.
    dp.opening = m2 - dp.opening;
    dp.extension = m2 - dp.extension;
    dp.break_bonus = -dp.break_bonus;
    sign = 1.0f;
  }
  const auto [lo_it, hi_it] = std::minmax_element(rr.begin(), rr.end());
  // Copied out of the iterators, because the scaling loop overwrites the elements they point to.
  const float lo = *lo_it, hi = *hi_it;
  // A constant matrix is only shifted.
  const float range = hi > lo ? hi - lo : 1.0f;
  for (float &v : rr) v = (v - lo) / range;
  dp.opening = (dp.opening - lo) / range;
  dp.extension = (dp.extension - lo) / range;
  // Zero means no bonus and is left alone; shifting it by lo could turn it into one.
  if (dp.break_bonus != 0.0f) dp.break_bonus = (dp.break_bonus - lo) / range;
}

void normalize_feature_weights(std::array<float, 6> &weights) {
  float sum = 0.0f;
  for (float x : weights) sum += x;
  // Only sums above 1 change the weights: {1, 1, 0, 0, 0, 0} becomes two halves, while a single
  // weight of 0.5 stays 0.5.
  for (float &x : weights) x /= std::max(1.0f, sum);
}

// Removes, within entries first..last, the columns in which none of them has a character other
// than - or a space. Rows A-C and G-T become AC- and GT-. The other entries are not touched, so
// columns may no longer match between the blocks, and naln stays the same. A range outside the
// entries is ignored.
void compact_block_columns(alignment &aln, int first, int last) {
  if (first < 1 || first > aln.nseq || last < 1 || last > aln.nseq) return;
  int kept = 0;
  for (int p = 1; p <= aln.naln; ++p) {
    bool any = false;
    for (int e = first; e <= last; ++e) {
      const char c = aln.caln(p, e).c[0];
      any = any || (c != '-' && c != ' ');
    }
    if (!any) continue;
    ++kept;
    // kept never exceeds p, so a column is read before anything is written over it.
    if (kept == p) continue;
    for (int e = first; e <= last; ++e) {
      aln.ialn(kept, e) = aln.ialn(p, e);
      aln.caln(kept, e) = aln.caln(p, e);
    }
  }
  // The freed cells would otherwise still hold the characters and residue numbers that were moved
  // to the left.
  for (int p = kept + 1; p <= aln.naln; ++p)
    for (int e = first; e <= last; ++e) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).assign("-");
    }
}

namespace {

// The group alignment's settings from the command's arguments, the
// normalised feature weights `w` and the chosen words; `rr` receives the
// residue-residue matrix the settings point to.
int group_settings(const trealn_args &a, const alignment &aln, const std::array<float, 6> &w, float break_bonus,
                   bool structures, bool fix_pos, const optvar &output, const optvar &weights_type,
                   const std::string &what, const std::string &comparison, std::vector<float> &rr, libraries &libs,
                   group_align_settings &s) {
  const auto &g2d = a.gap_penalties_2d;
  // Set before scale_rr_matrix below, which rescales opening, extension and bonus together with
  // the matrix.
  s.dp.opening = a.gap_penalties_1d[0];
  s.dp.extension = a.gap_penalties_1d[1];
  s.dp.break_bonus = break_bonus;
  s.dp.sign = 1.0f;
  // Without a weight on the residue matrix no file is read here, rr stays empty and r.rr is null.
  if (w[0] != 0.0f) {
    rr.assign(static_cast<size_t>(kMatrixTypes) * kMatrixTypes, 0.0f);
    if (int status = rdrrwght_as(a.rr_file, rr_matrix{rr.data(), kMatrixTypes}, s.dp.sign, libs); status != 0)
      return status;
    scale_rr_matrix(rr, s.dp.sign, a.sequence_similarity_mode, s.dp);
  }
  // A weight in w[5] overrides the sign left by the matrix: SIMILAR scores are marked by -1,
  // distances by 1.
  if (w[5] != 0.0f) s.dp.sign = optvar_test(weights_type, "SIMILAR") ? -1.0f : 1.0f;
  s.dp.off_diagonal = a.off_diagonal;
  s.dp.overhang = a.overhang;
  s.dp.local = a.local_alignment;
  s.dp.matrix_offset = a.matrix_offset;
  s.dp.n_subopt = a.n_subopt;
  s.dp.subopt_offset = a.subopt_offset;
  // Element 0 switches variable gaps on; the 2-D penalties follow from element 1.
  s.gap_record[0] = a.gap_function ? 1.0f : 0.0f;
  std::copy(g2d.begin(), g2d.end(), s.gap_record.begin() + 1);
  s.max_gap_length = a.max_gap_length;
  s.output = &output;
  s.structures = structures;

  dissimilarity_settings &f = s.features;
  std::copy(w.begin(), w.end(), f.weights.begin());
  f.normalize_pp_scores = a.normalize_pp_scores;
  f.gap_gap_score = a.gap_gap_score;
  f.gap_residue_score = a.gap_residue_score;
  f.output = &output;
  f.fix_pos = fix_pos;
  f.fix_offsets = a.fix_offsets;
  f.conformation_window = a.conformation_window;
  f.pp_matrix_input = a.pp_matrix_input;
  f.pp_matrix_to_file = a.pp_matrix_to_file;
  f.pp_matrix_output = a.pp_matrix_output;
  residue_feature_settings &r = f.residue;
  r.align_what = what;
  r.read_from_file = a.pp_matrix_from_file;
  r.pp_matrix_input = a.pp_matrix_input;
  r.sequence_weighting = a.sequence_weighting;
  r.pseudocount_weight = a.profile_pseudocount_weight;
  r.profile_product = a.profile_product;
  r.comparison_type = comparison;
  r.matrix_comparison = a.matrix_comparison;
  // The settings keep a pointer into rr, so the caller's vector must outlive them and not be
  // resized.
  r.rr = rr.empty() ? nullptr : rr.data();
  r.background_frequencies_file = a.background_frequencies_file;
  r.profile_rr_file = a.rr_file;
  r.lambda = a.profile_lambda;
  structure_feature_settings &st = f.structure;
  st.fit = a.fit;
  st.improve_alignment = a.improve_alignment;
  st.align3d_trf = a.align3d_trf;
  st.gap_penalties_3d[0] = a.gap_penalties_3d[0];
  st.gap_penalties_3d[1] = a.gap_penalties_3d[1];
  // Opening and extension are not copied to st.dp, because rr_distance_matrix2 fills them from
  // gap_penalties_3d.
  st.dp.off_diagonal = a.off_diagonal;
  st.dp.local = a.local_alignment;
  st.dp.matrix_offset = a.matrix_offset_3d;
  st.dp.sign = 1.0f;
  st.max_gap_length = a.max_gap_length;
  // Taken before the groups are aligned, like the copy of the alignment in ialn_ini.
  st.ini_length = aln.naln;
  return 0;
}

// The two blocks as the groups, aligned as one pair (ALIGNMENT_TYPE
// PAIRWISE, or TREE with a block).
void block_pairs(int n, int block, trealn_groups &groups, std::vector<std::array<int, 2>> &pairs) {
  std::vector<int> g1, g2;
  for (int e = 1; e <= n; ++e) (e <= block ? g1 : g2).push_back(e);
  groups.members = {g1, g2};
  // The two lengths are read from the per-entry list before the list of two replaces it. With 5
  // entries and block 2 the groups are {1, 2} and {3, 4, 5}, with the lengths of entries 1 and 5.
  groups.length = {groups.length[0], groups.length[static_cast<size_t>(n - 1)]};
  pairs.push_back({1, 2});
}

// The pairs of a guide tree (ALIGNMENT_TYPE TREE): built from every pair's
// alignment, or from the distance matrix file given.
int guide_tree_pairs(const trealn_args &a, alignment &aln, group_align_settings &s, trealn_matrices &m, libraries &libs,
                     std::vector<float> &distpp, std::vector<int32_t> &neqpos_pair,
                     std::vector<std::array<int, 2>> &pairs) {
  const int n = aln.nseq;
  if (field_blank(a.tree_distance_input)) {
    guide_tree_settings t;
    t.length_based_overhang = a.length_based_overhang;
    t.overhang_length_fraction = a.overhang_length_fraction;
    t.overhang_length_limit = a.overhang_length_limit;
    t.rms_cutoff = a.rms_cutoff;
    t.fit_atoms = a.fit_atoms;
    t.dendrogram_output = a.dendrogram_output;
    return trealn_guide_tree(aln, t, s, m, libs, distpp, neqpos_pair, pairs);
  }
  distpp.assign(static_cast<size_t>(n) * n, 0.0f);
  int l1 = 0, l2 = 0;
  if (int status = read_pp_matrix(rtrim(a.tree_distance_input), l1, l2, distpp.data(), n, n); status != 0)
    return status;
  // The stored matrix must have one row and one column per entry, or its distances would belong to
  // other pairs.
  if (l1 != n || l2 != n) {
    report_errorf(kRoutine, ValueError, "The distance matrix is %d x %d; %d x %d expected", l1, l2, n, n);
    return 1;
  }
  return tree_pairs(aln, distpp, a.dendrogram_output, pairs);
}

// The order in which the groups are aligned, by ALIGNMENT_TYPE: the two
// blocks, a guide tree, or every entry onto the first (PROGRESSIVE).
int alignment_pairs(const trealn_args &a, alignment &aln, const std::string &kind, int block, bool block_given,
                    group_align_settings &s, trealn_matrices &m, libraries &libs, trealn_groups &groups,
                    std::vector<float> &distpp, std::vector<int32_t> &neqpos_pair,
                    std::vector<std::array<int, 2>> &pairs) {
  const int n = aln.nseq;
  const bool tree = kind == "TREE";
  if (kind == "PAIRWISE" || (tree && block_given)) {
    // A tree needs every pair aligned; with a block only the two blocks are.
    if (tree) report_warning(kRoutine, "ALIGNMENT_TYPE TREE with align_block: the two blocks are aligned pairwise");
    block_pairs(n, block, groups, pairs);
    return 0;
  }
  // Outside the block case each entry starts as a group of its own, so the group numbers in the
  // pairs equal entry numbers.
  groups.members.clear();
  for (int e = 1; e <= n; ++e) groups.members.push_back({e});
  if (tree) return guide_tree_pairs(a, aln, s, m, libs, distpp, neqpos_pair, pairs);
  if (a.align_block > 1) wrtmsg(527, kRoutine);
  // Four entries give {1, 2}, {1, 3}, {1, 4}.
  for (int e = 2; e <= n; ++e) pairs.push_back({1, e});
  return 0;
}

// The score report of the alignment made (or of the one given).
void report_scores(alignment &aln, const trealn_args &a, trealn_matrices &m, bool aligned, bool structures, float score,
                   int length, libraries &libs) {
  // Must run while m still holds its matrices, since the report gets a pointer into rrdist.
  // Without an alignment step just the length and the structure flag are filled in.
  score_report_input in;
  in.length = length;
  std::vector<int> rows, cols;
  if (aligned) {
    for (int k = 1; k <= length; ++k) {
      rows.push_back(m.idisp(k, 1));
      cols.push_back(m.idisp(k, 2));
    }
    in.scored = a.improve_alignment;
    in.total_score = score;
    in.matrix = m.rrdist.data();
    in.ld = m.rrdist.extent(1);
    // Assigned after the loop has filled both lists, as push_back can move their storage.
    in.row_of = rows;
    in.column_of = cols;
  }
  in.structures = structures;
  score_report_all(aln, in, libs);
}

// The template properties the weighted features and the gap function use:
// accessibility, secondary structure and straightness.
int template_features(const trealn_args &a, alignment &aln, int n, const std::array<float, 6> &w, libraries &libs) {
  // Each property is computed only when a feature weight or a non-zero 2-D gap penalty uses it:
  // penalty 2 needs accessibility, 0 and 1 secondary structure, 3 straightness. The templates must
  // have been read before.
  const auto &g2d = a.gap_penalties_2d;
  if (w[2] > 0.0f || (a.gap_function && g2d[2] != 0.0f))
    if (int status = mkapsa(aln, n, 8, a.accessibility_type, libs); status != 0) return status;
  if (w[3] > 0.0f || (a.gap_function && (g2d[0] != 0.0f || g2d[1] != 0.0f)))
    if (int status = ss_templates(aln, n, libs, 1); status != 0) return status;
  if (a.gap_function && g2d[3] != 0.0f)
    if (int status = straightness_templates(aln, n); status != 0) return status;
  return 0;
}

}  // namespace

// Runs the command and returns its status; score and quality_score are 0 unless the steps that set
// them are reached. aln changes on the way, in its columns, entry count, coordinates and at the
// end naln, and an error return does not restore them.
int trealn(const trealn_args &a, alignment &aln, const io_data &io, libraries &libs, float &score,
           float &quality_score) {
  score = 0.0f;
  quality_score = 0.0f;
  if (int status = chk_aln_defined(aln, kRoutine); status != 0) return status;
  if (int status = chk_subopt(a.n_subopt, a.subopt_offset, kRoutine); status != 0) return status;

  optvar output, weights_type, alignment_type, align_what, comparison_type;
  if (read_optvar("QUALITY ALIGNMENT DISSIMILARITY_MATRIX", a.output, output, "OUTPUT", true, true) != 0 ||
      read_optvar("SIMILAR DISTANCE", a.weights_type, weights_type, "WEIGHTS_TYPE", false, false) != 0 ||
      read_optvar("PAIRWISE TREE PROGRESSIVE", a.alignment_type, alignment_type, "ALIGNMENT_TYPE", false, false) != 0 ||
      read_optvar("BLOCK ALIGNMENT LAST PROFILE", a.align_what, align_what, "ALIGN_WHAT", false, false) != 0 ||
      read_optvar("PSSM MAT", a.comparison_type, comparison_type, "COMPARISON_TYPE", false, false) != 0)
    return 1;
  const std::string what(rtrim(align_what.chosen));
  if (int status = check_parameters(a.feature_weights, a.sequence_similarity_mode, what); status != 0) return status;
  const bool quality = optvar_test(output, "QUALITY");
  const std::string kind(rtrim(alignment_type.chosen));

  // Profiles compared by PSSM start from blocks without columns that hold nothing but gaps. The
  // sequences are updated afterwards because cells have moved.
  if (a.feature_weights[0] > 0.0f && what == "PROFILE" && optvar_test(comparison_type, "PSSM")) {
    compact_block_columns(aln, 1, a.align_block);
    compact_block_columns(aln, a.align_block + 1, aln.nseq);
    aln_update_seqs(aln, libs);
  }
  if (loglevel_on(LOG_NOTE) > 0) log_parameters(a, aln, io);

  // The given weights stay as they are in a; from here on the normalised copy decides which
  // features are used.
  std::array<float, 6> w = a.feature_weights;
  normalize_feature_weights(w);
  // The bonus is scaled with the residue matrix, which is not loaded when w[0] is 0.
  float break_bonus = w[0] == 0.0f ? 0.0f : a.break_break_bonus;

  // A last entry named _fix_pos is not aligned itself; lowering nseq hides it from the loops
  // below, while fix_pos tells the features that it is there.
  const bool fix_pos = aln.nseq >= 1 && rtrim(aln.alnseq(aln.nseq).code.view()) == "_fix_pos";
  if (fix_pos) --aln.nseq;
  // Fewer than two entries leave nothing to align; that ends the command with a message but a
  // success status.
  if (aln.nseq < 2) {
    wrtmsg(327, kRoutine);
    return 0;
  }
  int block = a.align_block;
  bool block_given = true;
  // An align_block outside 1..nseq - 1 falls back to 1. block_given remembers this: TREE then
  // builds a real tree, and compaction works entry by entry instead of by block.
  if (block < 1 || block >= aln.nseq) {
    block = 1;
    wrtmsg(276, kRoutine);
    block_given = false;
  }
  if (a.off_diagonal <= a.overhang) {
    wrtmsg(316, kRoutine, {.I = {a.off_diagonal, a.overhang}});
    return 1;
  }

  const int n = aln.nseq;
  trealn_matrices m;
  std::vector<std::vector<int>> fit;
  // Weights w[1] to w[5], the fitted files, the fit on the first entry and the quality output need
  // structures; the gap function needs the templates too, but does not set this flag.
  const bool structures = a.write_fit || a.fit_on_first || quality || *std::max_element(w.begin() + 1, w.end()) > 0.0f;
  if (structures || a.gap_function) {
    if (int status = read_templates(aln, n, io, libs); status != 0) return status;
    if (int status = fit_atom_maps(aln, a.fit_atoms, fit); status != 0) return status;
    // A copy of the alignment as it stands before group compaction and dynamic programming move
    // its residues.
    m.ialn_ini.resize({bounds{1, aln.maxaln}, bounds{1, n}}, false, kRoutine, "ialn_ini");
    for (int e = 1; e <= n; ++e)
      for (int p = 1; p <= aln.maxaln; ++p) m.ialn_ini(p, e) = aln.ialn(p, e);
  }
  if (quality)
    for (int e = 1; e <= n; ++e)
      if (!aln.struc(e).loaded) {
        wrtmsg(711, kRoutine);
        return 1;
      }
  if (int status = template_features(a, aln, n, w, libs); status != 0) return status;

  group_align_settings s;
  std::vector<float> rr;
  const std::string comparison(rtrim(comparison_type.chosen));
  if (int status = group_settings(a, aln, w, break_bonus, structures, fix_pos, output, weights_type, what, comparison,
                                  rr, libs, s);
      status != 0)
    return status;

  // Starting lengths of the entries.
  trealn_groups groups;
  // Lengths start at naln. With improvement, each block or single entry is compacted in ialn
  // first, and its members get the resulting length.
  groups.length.assign(static_cast<size_t>(n), aln.naln);
  if (a.improve_alignment) {
    auto compact = [&](int first, int last) {
      std::vector<int> members;
      for (int e = first; e <= last; ++e) members.push_back(e);
      int length = aln.naln;
      compact_group_columns(aln.ialn, aln.maxaln, length, members);
      for (int e : members) groups.length[static_cast<size_t>(e - 1)] = length;
    };
    if (block_given) {
      compact(1, block);
      compact(block + 1, n);
    } else {
      for (int e = 1; e <= n; ++e) compact(e, e);
    }
  }
  // Comes before the pairs are chosen, because building a guide tree is already given these
  // matrices.
  trealn_alloc(aln, m.fix_offsets_array, m.rrdist, m.gapdst, m.idisp);

  std::vector<std::array<int, 2>> pairs;
  std::vector<float> distpp;
  // Handed to the guide tree and later to the quality output; it stays zero when no tree is built.
  std::vector<int32_t> neqpos_pair(static_cast<size_t>(n) * n, 0);
  const bool tree = kind == "TREE";
  if (int status = alignment_pairs(a, aln, kind, block, block_given, s, m, libs, groups, distpp, neqpos_pair, pairs);
      status != 0)
    return status;

  int length = aln.naln;
  // Fitting alone also goes through trealn_align_groups; with neither flag, length stays naln and
  // the given alignment is reported as it is.
  const bool aligned = a.fit || a.improve_alignment;
  if (aligned)
    if (int status = trealn_align_groups(aln, pairs, groups, s, m, libs, score, length); status != 0) return status;

  if (!optvar_test(output, "ALIGNMENT")) report_scores(aln, a, m, aligned, structures, score, length, libs);
  // Releases the large arrays, which the steps below do not use; the report above was their last
  // reader.
  m = trealn_matrices{};

  // Comes before the fitted files and the quality step, so that both see the coordinates it
  // leaves.
  if (a.fit_on_first)
    if (int status = superpose_on_first(aln, a.fit, a.rms_cutoff, fit); status != 0) return status;
  if (a.write_fit) {
    fitted_file_settings fs;
    fs.old_extension = a.old_extension;
    fs.new_extension = a.new_extension;
    fs.current_directory = a.current_directory;
    fs.whole_pdb = a.write_whole_pdb;
    // Without the transform, rr_distance_matrix2 takes twice this value as its cutoff.
    fs.half_distance = a.gap_penalties_3d[1];
    fs.fit = a.fit;
    fs.fit_atoms = std::string(a.fit_atoms);
    if (int status = write_fitted_structures(aln, io, libs, fs); status != 0) return status;
  }
  if (quality) {
    quality_settings q;
    q.rms_cutoff = a.rms_cutoff;
    q.write_fit = a.write_fit;
    q.structure_weight = w[1] != 0.0f;
    q.tree = tree;
    q.old_extension = a.old_extension;
    q.new_extension = a.new_extension;
    q.current_directory = a.current_directory;
    quality_result out;
    if (int status = write_quality_output(aln, io, q, fit, neqpos_pair, out); status != 0) return status;
    quality_score = out.percent;
  }
  // The new length is carried in length until here; an error return above skips this assignment.
  if (aligned) aln.naln = length;
  return 0;
}

}  // namespace kvl
