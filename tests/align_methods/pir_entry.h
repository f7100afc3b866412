// Alignments for the alignment-method tests: PIR entries of sequences, and
// alignments that only label matrices with their codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "objects/alignment.h"

namespace kvltest {

inline std::string sequence_entry(const std::string &code, const std::string &seq, const std::string &resolution = "") {
  return ">P1;" + code + "\nsequence:" + code + ":::::::" + resolution + ":\n" + seq + "*\n";
}

// An alignment of entries with these codes and nothing else.
inline std::unique_ptr<kvl::alignment> code_labels(const std::vector<std::string> &codes) {
  auto labels = kvl::new_alignment();
  labels->nseq = static_cast<int>(codes.size());
  kvl::amaxalignment(*labels);
  for (int e = 1; e <= labels->nseq; ++e) labels->alnseq(e).code.set(codes[e - 1]);
  return labels;
}

}  // namespace kvltest
