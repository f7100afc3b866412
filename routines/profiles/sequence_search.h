// Search of a sequence database with a target sequence: one alignment per
// chain, identities and scores, significance by shuffling and by comparison
// with neighbouring chains, the ranked report and the relatives of the
// significant chains read from their group lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/sequence_db.h"
#include "runtime/random.h"

namespace kvl {

struct sequence_search_args {
  int randomizations = 0;  // shuffles per chain; none when 1 or less
  int list_length = 20;    // chains listed
  int off_diagonal = 100000;
  int overhang = 0;
  float gap_opening = -900.0f, gap_extension = -50.0f;
  float signif_cutoff[2] = {4.0f, 5.0f};  // minimum key; largest distance below the reference key
  std::string_view rr_file;
  float matrix_offset = 0.0f;
  float randomization_cutoff = 0.0f;  // with neighbour statistics: shuffle only chains whose SIGNI3 exceeds it
  std::string_view data_file;         // the top list as a file; none when empty
  std::string_view group_file;
  std::string_view identity_words;  // "SHORTER"
  std::string_view output_words;    // "LONG", "VERY_LONG"
  std::string_view alignment_features;
  std::string_view related_file;  // PIR file of the group members
  bool local = false;
  bool neighbour_statistics = false;
  int window_size = 1000;
  // Every chain through the full aligner on the calling thread, also where
  // the score-only pass or the threaded aligner would serve (the reference
  // for tests and benchmarks).
  bool plain_scores = false;
  // Each shuffle of each chain draws from a generator of its own, seeded
  // from one draw of the libraries' generator (logged), the chain's code
  // and residues and the shuffle number, so shuffles can be drawn on any
  // thread in any order and a chain's SIGNI does not depend on its place.
  bool chain_streams = false;
  // With chain_streams and 2 or more (below randomizations): every chain
  // first gets this many shuffles, and only chains that could still enter
  // the list get more (see sequence_search below); 0 gives every chain all.
  int screen_randomizations = 0;
};

// Per chain, in database order. A chain whose shuffles all score alike
// has SIGNI -999 (no significance, below every ranked chain).
struct sequence_search_values {
  std::vector<float> score, pid, other_pid, signi, signi2, signi3;
  std::vector<int> nid;
  std::vector<int> shuffles;  // shuffles behind SIGNI
};

// Searches the database with the alignment's one sequence; the alignment
// then holds the target followed by the relatives of the significant
// chains. `ranking` receives the database indices (1-based) of the listed
// chains in rank order and `values` the per-chain results. Returns the
// status.
//
// Screened shuffles: a chain shuffled c times (starting with
// screen_randomizations, doubling up to randomizations) gets no more when
// its bound B = (1 + 3.5/sqrt(c)) max(z, 0) + 3.5/sqrt(c), z its SIGNI from
// c shuffles, lies below Z, the list_length-th largest SIGNI among the
// chains shuffled in full (each round first shuffles in full the
// list_length chains whose score stands highest above their shuffles' mean,
// in their spread or the median spread if larger, and the target's own
// chain). Every
// listed chain then holds the SIGNI of all its shuffles, the same value as
// without the screen, and every other chain a SIGNI below Z.
int sequence_search(const sequence_db &db, alignment &aln, const io_data &io, libraries &libs,
                    const sequence_search_args &args, sequence_db_window &w, std::vector<int> *ranking = nullptr,
                    sequence_search_values *values = nullptr);

// Swaps trunc(1.5 n) random pairs of the row's elements.
void shuffle_residues(std::span<int> row, RandomState &state);

// Sort keys of sortlist: 1 SIGNI, 2 SIGNI2, 3 %ID, 4 score, 5 chain length.
struct sortlist_keys {
  std::span<const float> signi, signi2, pid, score;
  std::span<const int> length;
};
// Fills places 1..n of the permutation (of entries 1..N, N = the keys'
// length) with the largest keys in decreasing order, the earlier entry first
// on ties; the places after n keep the rest. Returns the status.
int sortlist(int n, int selector, const sortlist_keys &keys, std::vector<int> &perm);

// Reads the group line of `code` from the group file and the members it
// lists from the PIR file into the alignment's next entries; `codes` holds
// the codes of the entries present and receives the new ones. A code
// without a group line adds nothing. Returns the status.
int addgrp(std::string_view code, std::vector<std::string> &codes, alignment &aln, const io_data &io,
           std::string_view group_file, std::string_view related_file, libraries &libs);

}  // namespace kvl
