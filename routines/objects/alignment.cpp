#include "objects/alignment.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

namespace {

constexpr std::string_view kAlloc = "alloc_alignment";

// Sets the one-letter cells of positions p1..p2 and entries e1..e2 to "-".
void gap_cells(alignment &aln, int64_t p1, int64_t p2, int64_t e1, int64_t e2) {
  for (int64_t e = e1; e <= e2; ++e)
    for (int64_t p = p1; p <= p2; ++p) aln.caln(p, e).assign("-");
}

}  // namespace

alignment::~alignment() { registries().alignments.unlink(this); }

std::unique_ptr<alignment> new_alignment() {
  require_initialised();
  std::unique_ptr<alignment> aln = make_record<alignment>();
  alloc_alignment(*aln);
  registries().alignments.link(aln.get());
  return aln;
}

void free_alignment(alignment *aln) {
  if (!aln) return;
  registries().alignments.unlink(aln);
  dealloc_alignment(*aln);
  destroy_record(aln);
}

void alloc_alignment(alignment &aln) {
  const int64_t old_slots = aln.seq.extent();
  const int64_t old_positions = aln.caln.extent(1);
  const int maxaln = aln.maxaln, maxseq = aln.maxseq;

  // All or none: every new storage is had before any array changes. An
  // entry's structure arrays are staged before the array that holds it.
  array_transaction t;
  stage_arrays(t, aln, alignment_cell_arrays(), kAlloc, true);
  stage_arrays(t, aln, alignment_position_arrays(), kAlloc, true);
  for (int64_t e = 1; e <= std::min<int64_t>(maxseq, old_slots); ++e)
    if (aln.struc(e).acc.allocated()) stage_structure(t, aln.struc(e), aln.seq(e).maxres);
  const std::array<bounds, 1> slots{bounds{1, maxseq}};
  array_field<sequence, 1> *seq = t.stage(aln.seq, slots, true, kAlloc, "seq");
  t.stage(aln.alnseq, slots, true, kAlloc, "alnseq");
  if (seq)
    for (int64_t e = old_slots + 1; e <= maxseq; ++e) alloc_sequence((*seq)(e));
  t.stage(aln.struc, slots, true, kAlloc, "struc");

  // Entries that fall off release what they own before the arrays shrink.
  for (int64_t e = maxseq + 1; e <= old_slots; ++e) {
    dealloc_structure(aln.struc(e));
    dealloc_sequence(aln.seq(e));
    dealloc_alnsequence(aln.alnseq(e));
  }
  t.commit();
  gap_cells(aln, old_positions + 1, maxaln, 1, maxseq);
  gap_cells(aln, 1, maxaln, old_slots + 1, maxseq);
}

void dealloc_alignment(alignment &aln) {
  aln.nseq = 0;
  release_arrays(aln, alignment_arrays());
}

void amaxalignment(alignment &aln) {
  capacities_kept capacities(held(aln.maxseq, aln.seq), held(aln.maxaln, aln.ialn), held(aln.maxcomment, aln.comment));
  aln.maxseq = std::max(aln.maxseq, aln.nseq);
  aln.maxaln = std::max(aln.maxaln, aln.naln);
  aln.maxcomment = std::max(aln.maxcomment, aln.ncomment);
  alloc_alignment(aln);
  capacities.keep();
  memory_status_after_growth("amaxalignment");
}

void amaxalignment_ahead(alignment &aln) {
  // A capacity below its count grows by half at least: one-by-one appends
  // move each kept entry a bounded number of times.
  const auto ahead = [](int32_t cap, int32_t count) {
    return count <= cap ? cap : static_cast<int32_t>(std::max<int64_t>(count, cap + int64_t{cap} / 2 + 4));
  };
  capacities_kept capacities(held(aln.maxseq, aln.seq), held(aln.maxaln, aln.ialn), held(aln.maxcomment, aln.comment));
  aln.maxseq = ahead(aln.maxseq, aln.nseq);
  aln.maxaln = ahead(aln.maxaln, aln.naln);
  aln.maxcomment = ahead(aln.maxcomment, aln.ncomment);
  alloc_alignment(aln);
  capacities.keep();
  memory_status_after_growth("amaxalignment");
}

void dealloc_alnsequence(alnsequence &h) {
  h.code.reset();
  h.found_atom_file.reset();
  h.atom_file.reset();
  for (owned_string &f : h.cache_file) f.reset();
}

int64_t size_alnsequence(const alnsequence &) { return sizeof(alnsequence); }

int64_t alignment_bytes(const alignment &aln) { return sizeof(alignment) + array_bytes(aln, alignment_arrays()); }

int64_t size_alignment(const registry<alignment> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, alignment_bytes);
}

}  // namespace kvl
