// Exports of the sequence-database search and filter.
#include <korvanel/kvl_sequence_search.h>

#include <vector>

#include "objects/array_views.h"
#include "objects/handles.h"
#include "profiles/sequence_filter.h"
#include "profiles/sequence_search.h"
#include "runtime/export_checks.h"

using namespace kvl;

namespace {

// Each export below turns flat C arguments into a call of the C++ search or filter. The pointers
// are checked first, then database windows are taken, the routine runs, the windows are given
// back, and only then are results handed to the caller, with the status set last. Both search
// exports meet in search(), which fills the text and array settings of args and copies the results
// out; the filter exports call seqfilter directly. Result data is written only when the routine
// returned 0, so a caller has to look at the status before reading it.
void search(kvl_sequence_db *db, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, sequence_search_args &args,
            const float gap_penalties[2], const float signif_cutoff[2], const char *rr_file, const char *data_file,
            const char *group_file, const char *identity_words, const char *output_words,
            const char *alignment_features, const char *related_file, int *ranking, float *values, int *shuffle_counts,
            int *status) {
  // Only the pointers that the search cannot do without are listed here. The result arrays
  // ranking, values and shuffle_counts may each be null, and are then skipped below. This check
  // comes before the window is taken, so the early return has nothing to release.
  if (!objects_given({db, aln, io, libs, gap_penalties, signif_cutoff}, "kvl_sequence_db_search"))
    return set_status(status, 1);
  args.gap_opening = gap_penalties[0];
  args.gap_extension = gap_penalties[1];
  args.signif_cutoff[0] = signif_cutoff[0];
  args.signif_cutoff[1] = signif_cutoff[1];
  args.rr_file = text_arg(rr_file);
  args.data_file = text_arg(data_file);
  args.group_file = text_arg(group_file);
  args.identity_words = text_arg(identity_words);
  args.output_words = text_arg(output_words);
  args.alignment_features = text_arg(alignment_features);
  args.related_file = text_arg(related_file);
  sequence_db &d = rec(db);
  // The window is released on the one path that follows, whatever st turns out to be. A return
  // added between these two calls would have to release it as well.
  sequence_db_window *w = get_sequence_db_window(&d);
  std::vector<int> order;
  sequence_search_values v;
  const int st = sequence_search(d, rec(aln), rec(io), rec(libs), args, *w, &order, &v);
  release_sequence_db_window(w, &d);
  // The search numbers chains from 1 and the C interface from 0, so an order of 3, 1 is written as
  // 2, 0. As many entries are written as the search ranked, and the caller's array must have room
  // for them.
  if (st == 0 && ranking != nullptr)
    for (size_t k = 0; k < order.size(); ++k) ranking[k] = order[k] - 1;
  if (st == 0 && values != nullptr)
    for (size_t i = 0; i < v.score.size(); ++i) {
      // Rows follow the database order of the chains, not the ranking, so a value of the k-th
      // ranked chain is found in row ranking[k]. Seven columns are filled, and the identity count
      // is turned into a float to fit among them. A new column needs KVL_SEQUENCE_SEARCH_VALUES to
      // be large enough, or it would run into the next row.
      float *row = values + i * KVL_SEQUENCE_SEARCH_VALUES;
      row[0] = v.score[i];
      row[1] = static_cast<float>(v.nid[i]);
      row[2] = v.pid[i];
      row[3] = v.other_pid[i];
      row[4] = v.signi[i];
      row[5] = v.signi2[i];
      row[6] = v.signi3[i];
    }
  // The plain search passes null here, so only the screened one can return counts, one for each
  // entry of v.shuffles.
  if (st == 0 && shuffle_counts != nullptr)
    for (size_t i = 0; i < v.shuffles.size(); ++i) shuffle_counts[i] = v.shuffles[i];
  set_status(status, st);
}

// Gathers the settings that both search exports take as plain numbers. The gap penalties, cutoffs
// and texts are still missing from the result; search() adds them once the pointers have been
// checked.
sequence_search_args scalar_args(int n_randomizations, int list_length, int off_diagonal, int overhang,
                                 float matrix_offset, float randomization_cutoff, int local_alignment,
                                 int neighbour_statistics, int window_size) {
  sequence_search_args args;
  args.randomizations = n_randomizations;
  args.list_length = list_length;
  args.off_diagonal = off_diagonal;
  args.overhang = overhang;
  args.matrix_offset = matrix_offset;
  args.randomization_cutoff = randomization_cutoff;
  // Only the lowest bit of the two flags counts: 1 and 3 switch the option on, 0 and 2 leave it
  // off.
  args.local = local_alignment & 1;
  args.neighbour_statistics = neighbour_statistics & 1;
  args.window_size = window_size;
  return args;
}

}  // namespace

// Leaves chain_streams and screen_randomizations as sequence_search_args initialises them, which
// is what separates this search from the screened one.
KVL_API void kvl_sequence_db_search(kvl_sequence_db *db, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                    int n_randomizations, int list_length, int off_diagonal, int overhang,
                                    const float gap_penalties[2], const float signif_cutoff[2], const char *rr_file,
                                    float matrix_offset, float randomization_cutoff, const char *data_file,
                                    const char *group_file, const char *identity_words, const char *output_words,
                                    const char *alignment_features, const char *related_file, int local_alignment,
                                    int neighbour_statistics, int window_size, int *ranking, float *values,
                                    int *status) {
  sequence_search_args args = scalar_args(n_randomizations, list_length, off_diagonal, overhang, matrix_offset,
                                          randomization_cutoff, local_alignment, neighbour_statistics, window_size);
  search(db, aln, io, libs, args, gap_penalties, signif_cutoff, rr_file, data_file, group_file, identity_words,
         output_words, alignment_features, related_file, ranking, values, nullptr, status);
}

KVL_API void kvl_sequence_db_search_screened(
    kvl_sequence_db *db, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int n_randomizations,
    int list_length, int off_diagonal, int overhang, const float gap_penalties[2], const float signif_cutoff[2],
    const char *rr_file, float matrix_offset, float randomization_cutoff, const char *data_file, const char *group_file,
    const char *identity_words, const char *output_words, const char *alignment_features, const char *related_file,
    int local_alignment, int neighbour_statistics, int window_size, int screen_randomizations, int *ranking,
    float *values, int *shuffle_counts, int *status) {
  sequence_search_args args = scalar_args(n_randomizations, list_length, off_diagonal, overhang, matrix_offset,
                                          randomization_cutoff, local_alignment, neighbour_statistics, window_size);
  // These two settings must be in place before search() runs, since it hands args on to the
  // sequence search without touching them.
  args.chain_streams = true;
  args.screen_randomizations = screen_randomizations;
  search(db, aln, io, libs, args, gap_penalties, signif_cutoff, rr_file, data_file, group_file, identity_words,
         output_words, alignment_features, related_file, ranking, values, shuffle_counts, status);
}

// Runs the filter for its files alone: the groups are not asked for, so seqfilter is called
// without its last argument.
KVL_API void kvl_sequence_db_filter(kvl_sequence_db *db, kvl_libraries *libs, const float gap_penalties[2],
                                    float matrix_offset, const char *rr_file, int identity_cutoff, int length_limit,
                                    const char *group_file, const char *representatives_file, int window_size,
                                    int *status) {
  if (!objects_given({db, libs, gap_penalties}, "kvl_sequence_db_filter")) return set_status(status, 1);
  sequence_db &d = rec(db);
  // The filter works with two windows on the same database at once, so each gets its own. They are
  // given back in the reverse order, whether or not the filter succeeded.
  sequence_db_window *w1 = get_sequence_db_window(&d);
  sequence_db_window *w2 = get_sequence_db_window(&d);
  const int st =
      seqfilter(gap_penalties[0], gap_penalties[1], matrix_offset, text_arg(rr_file), identity_cutoff, length_limit, d,
                text_arg(group_file), text_arg(representatives_file), *w1, *w2, window_size, rec(libs));
  release_sequence_db_window(w2, &d);
  release_sequence_db_window(w1, &d);
  set_status(status, st);
}

// Does the same filtering as kvl_sequence_db_filter and also returns the groups as two flat
// arrays. The four outputs are required here. They are set to null and 0 right after the check, so
// a filter that fails or finds no groups leaves them empty; if the check itself fails they are not
// touched.
KVL_API void kvl_sequence_db_filter_groups(kvl_sequence_db *db, kvl_libraries *libs, const float gap_penalties[2],
                                           float matrix_offset, const char *rr_file, int identity_cutoff,
                                           int length_limit, const char *group_file, const char *representatives_file,
                                           int window_size, int **chains, int *n_chains, int **group_sizes,
                                           int *n_groups, int *status) {
  if (!objects_given({db, libs, gap_penalties, chains, n_chains, group_sizes, n_groups},
                     "kvl_sequence_db_filter_groups"))
    return set_status(status, 1);
  *chains = *group_sizes = nullptr;
  *n_chains = *n_groups = 0;
  sequence_db &d = rec(db);
  sequence_db_window *w1 = get_sequence_db_window(&d);
  sequence_db_window *w2 = get_sequence_db_window(&d);
  std::vector<std::vector<int>> groups;
  const int st =
      seqfilter(gap_penalties[0], gap_penalties[1], matrix_offset, text_arg(rr_file), identity_cutoff, length_limit, d,
                text_arg(group_file), text_arg(representatives_file), *w1, *w2, window_size, rec(libs), &groups);
  release_sequence_db_window(w2, &d);
  release_sequence_db_window(w1, &d);
  // The groups are laid end to end, with their sizes beside them. Groups {4, 7} and {9} give
  // chains 4, 7, 9 and sizes 2, 1, so n_chains is 3 and n_groups is 2. A reader finds where a
  // group starts by adding up the sizes before it. The numbers are passed on as seqfilter gave
  // them, without the shift by one that the ranking gets.
  if (st == 0 && !groups.empty()) {
    std::vector<int32_t> flat, sizes;
    for (const std::vector<int> &g : groups) {
      sizes.push_back(static_cast<int32_t>(g.size()));
      flat.insert(flat.end(), g.begin(), g.end());
    }
    *chains = copy_ints(flat.data(), static_cast<int>(flat.size()));
    *n_chains = static_cast<int>(flat.size());
    *group_sizes = copy_ints(sizes.data(), static_cast<int>(sizes.size()));
    *n_groups = static_cast<int>(sizes.size());
  }
  set_status(status, st);
}
