/*
 * Creates, grows, measures and frees sequence profiles and PSSM databases. The array work goes
 * through the tables declared beside each struct, so allocation, release and byte counts follow
 * the same list of fields. Allocation takes its bounds from the record, so capacities have to be
 * set before it is called.
 */
#include "objects/profile.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

namespace {

constexpr std::string_view kAllocProfile = "alloc_profile";

}  // namespace

profile::~profile() { registries().profiles.unlink(this); }

std::unique_ptr<profile> new_profile() {
  require_initialised();
  std::unique_ptr<profile> p = make_record<profile>();
  alloc_profile(*p);
  registries().profiles.link(p.get());
  return p;
}

void init_profile(profile &p) {
  // Allocation keeps existing contents, so the old arrays are released first; otherwise entries of
  // the previous use would survive in the new ones.
  dealloc_profile(p);
  p.nseq = p.npos = 0;
  p.maxseq = p.maxpos = 1;
  p.matrix_offset = 0.0f;
  p.n_prof_iterations = 0;
  p.gap_penalties_1d[0] = kGapOpening1d;
  p.gap_penalties_1d[1] = kGapExtension1d;
  p.owner = nullptr;
  p.newer = p.older = nullptr;
  alloc_profile(p);
}

void alloc_profile(profile &p) { alloc_arrays(p, profile_arrays(), kAllocProfile); }

void dealloc_profile(profile &p) {
  release_arrays(p, profile_arrays());
  p.rr_file.reset();
  p.filename.reset();
}

void free_profile(profile *p) {
  if (!p) return;
  registries().profiles.unlink(p);
  dealloc_profile(*p);
  destroy_record(p);
}

void amaxprofile(profile &p) {
  // Notes both capacities before they are raised. With maxseq 10 and nseq 12, maxseq becomes 12;
  // if allocation throws, it returns to 10, or to the extent of iprofile if that is smaller.
  capacities_kept capacities(held(p.maxseq, p.iprofile), held(p.maxpos, p.sprofile));
  p.maxseq = std::max(p.maxseq, p.nseq);
  p.maxpos = std::max(p.maxpos, p.npos);
  alloc_profile(p);
  capacities.keep();
  memory_status_after_growth("amaxprofile");
}

// The text held by rr_file and filename is not added to the count.
int64_t profile_bytes(const profile &p) {
  return static_cast<int64_t>(sizeof(profile)) + array_bytes(p, profile_arrays());
}

int64_t size_profile(const registry<profile> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, profile_bytes);
}

pssmdbobj::~pssmdbobj() { registries().pssmdbs.unlink(this); }

std::unique_ptr<pssmdbobj> new_pssmdbobj() {
  require_initialised();
  std::unique_ptr<pssmdbobj> db = make_record<pssmdbobj>();
  registries().pssmdbs.link(db.get());
  return db;
}

void alloc_pssmdbobj(pssmdbobj &db) { alloc_arrays(db, pssmdbobj_arrays(), "alloc_pssmdbobj"); }

void free_pssmdbobj(pssmdbobj *db) {
  if (!db) return;
  registries().pssmdbs.unlink(db);
  // Every matrix goes with the array, also one beyond npssm.
  db->npssm = 0;
  release_arrays(*db, pssmdbobj_arrays());
  destroy_record(db);
}

}  // namespace kvl
