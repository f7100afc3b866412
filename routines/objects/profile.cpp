#include "objects/profile.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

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

void alloc_profile(profile &p) {
  const int32_t maxseq = p.maxseq;
  resize_1d(p.iprofile, 1, maxseq, true, kAllocProfile, "iprofile");
  resize_2d(p.sprofile, 1, p.maxpos, 1, maxseq, true, kAllocProfile, "sprofile");
  resize_1d(p.code, 1, maxseq, true, kAllocProfile, "code");
  resize_1d(p.prottyp, 1, maxseq, true, kAllocProfile, "prottyp");
  for (auto [a, name] : {std::pair{&p.iter, "iter"}, std::pair{&p.i1res, "i1res"}, std::pair{&p.i2res, "i2res"},
                         std::pair{&p.j1res, "j1res"}, std::pair{&p.j2res, "j2res"}, std::pair{&p.neqv, "neqv"},
                         std::pair{&p.nres, "nres"}})
    resize_1d(*a, 1, maxseq, true, kAllocProfile, name);
  resize_1d(p.fid, 1, maxseq, true, kAllocProfile, "fid");
  resize_1d(p.evalue, 1, maxseq, true, kAllocProfile, "evalue");
}

void dealloc_profile(profile &p) {
  p.iprofile.release();
  p.sprofile.release();
  p.code.release();
  p.prottyp.release();
  for (auto *a : {&p.iter, &p.i1res, &p.i2res, &p.j1res, &p.j2res, &p.neqv, &p.nres}) a->release();
  p.fid.release();
  p.evalue.release();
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
  p.maxseq = std::max(p.maxseq, p.nseq);
  p.maxpos = std::max(p.maxpos, p.npos);
  alloc_profile(p);
  memory_status_after_growth("amaxprofile");
}

int64_t profile_bytes(const profile &p) {
  int64_t bytes = static_cast<int64_t>(sizeof(profile)) + size_array(p.iprofile) + size_array(p.sprofile) +
                  size_array(p.code) + size_array(p.prottyp) + size_array(p.fid) + size_array(p.evalue);
  for (const auto *a : {&p.iter, &p.i1res, &p.i2res, &p.j1res, &p.j2res, &p.neqv, &p.nres}) bytes += size_array(*a);
  return bytes;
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

void alloc_pssmdbobj(pssmdbobj &db) { resize_1d(db.ipssm, 1, std::max(db.npssm, 1), true, "alloc_pssmdbobj", "ipssm"); }

void free_pssmdbobj(pssmdbobj *db) {
  if (!db) return;
  registries().pssmdbs.unlink(db);
  // Every matrix goes with the array, also one beyond npssm.
  db->npssm = 0;
  db->ipssm.release();
  destroy_record(db);
}

}  // namespace kvl
