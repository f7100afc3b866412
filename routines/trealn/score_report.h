// The position-by-position agreement table of two groups of alignment
// entries, written as notes.
#pragma once

#include <span>

#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

struct score_report_input {
  int length = 0;       // alignment positions reported
  bool scored = false;  // a dissimilarity matrix and a total score are given
  float total_score = 0.0f;
  const float *matrix = nullptr;  // rrdist, leading dimension ld
  int64_t ld = 0;
  std::span<const int> row_of;     // per position: its matrix row (group 1), 0 for none
  std::span<const int> column_of;  // per position: its matrix column (group 2)
  bool structures = false;         // the entries carry structures
};

// Writes the table of the groups' residues, the dissimilarity used and the
// distances to the groups' mean structures.
void score_report(const alignment &aln, std::span<const int> g1, std::span<const int> g2, const score_report_input &in,
                  const libraries &libs);
// The same with group 1 = entries 1..nseq-1 and group 2 = entry nseq.
void score_report_all(const alignment &aln, const score_report_input &in, const libraries &libs);

}  // namespace kvl
