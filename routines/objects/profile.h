// Sequence profiles and databases of position-specific score matrices.
#pragma once

#include <korvanel/kvl_profile.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"

namespace kvl {

inline constexpr float kGapOpening1d = 900.0f;
inline constexpr float kGapExtension1d = 50.0f;

struct profile {
  int32_t nseq = 0;    // sequences
  int32_t npos = 0;    // positions
  int32_t maxseq = 1;  // sequence capacity (every per-sequence array)
  int32_t maxpos = 1;  // position capacity (first dimension of sprofile)
  array_field<int32_t, 1> iprofile;
  array_field<int32_t, 2> sprofile;  // (maxpos, maxseq): residue types
  array_field<text<40>, 1> code;
  array_field<text<1>, 1> prottyp;
  array_field<int32_t, 1> iter;
  array_field<int32_t, 1> i1res;
  array_field<int32_t, 1> i2res;
  array_field<int32_t, 1> j1res;
  array_field<int32_t, 1> j2res;
  array_field<int32_t, 1> neqv;
  array_field<int32_t, 1> nres;
  array_field<float, 1> fid;
  array_field<double, 1> evalue;
  float matrix_offset = 0.0f;
  int32_t n_prof_iterations = 0;
  float gap_penalties_1d[2] = {kGapOpening1d, kGapExtension1d};
  owned_string rr_file;
  owned_string filename;
  void *owner = nullptr;
  profile *newer = nullptr;
  profile *older = nullptr;

  profile() = default;
  profile(const profile &) = delete;
  profile &operator=(const profile &) = delete;
  ~profile();
};

template <>
struct public_layout<profile> {
  using type = kvl_profile;
};
constexpr auto profile_arrays() {
  constexpr auto per_sequence = [](const profile &p) { return upper(p.maxseq); };
  return std::tuple{
      KVL_ARRAY(profile, iprofile, per_sequence),
      KVL_ARRAY(profile, sprofile, [](const profile &p) { return upper(p.maxpos, p.maxseq); }),
      KVL_ARRAY(profile, code, per_sequence),
      KVL_ARRAY(profile, prottyp, per_sequence),
      KVL_ARRAY(profile, iter, per_sequence),
      KVL_ARRAY(profile, i1res, per_sequence),
      KVL_ARRAY(profile, i2res, per_sequence),
      KVL_ARRAY(profile, j1res, per_sequence),
      KVL_ARRAY(profile, j2res, per_sequence),
      KVL_ARRAY(profile, neqv, per_sequence),
      KVL_ARRAY(profile, nres, per_sequence),
      KVL_ARRAY(profile, fid, per_sequence),
      KVL_ARRAY(profile, evalue, per_sequence),
  };
}

// One position-specific score matrix.
struct pssm {
  int32_t npos = 0;
  array_field<int16_t, 2> wmat;  // (npos, 20)
  text<600> name;
};

template <>
struct public_layout<pssm> {
  using type = kvl_pssm;
};
// wmat is sized by the reader.
constexpr auto pssm_arrays() { return std::tuple{KVL_ARRAY(pssm, wmat)}; }

struct pssmdbobj {
  int32_t npssm = 0;
  array_field<pssm, 1> ipssm;  // (max(npssm, 1)), made by the reader
  void *owner = nullptr;
  pssmdbobj *newer = nullptr;
  pssmdbobj *older = nullptr;

  pssmdbobj() = default;
  pssmdbobj(const pssmdbobj &) = delete;
  pssmdbobj &operator=(const pssmdbobj &) = delete;
  ~pssmdbobj();
};

template <>
struct public_layout<pssmdbobj> {
  using type = kvl_pssmdbobj;
};
constexpr auto pssmdbobj_arrays() {
  return std::tuple{KVL_ARRAY(pssmdbobj, ipssm, [](const pssmdbobj &db) { return upper(std::max(db.npssm, 1)); })};
}

// An empty profile with every array at capacity 1, registered as the newest.
std::unique_ptr<profile> new_profile();
// The same empty state for a work profile outside the registry (links and
// owner null, strings released, capacities 1).
void init_profile(profile &p);
// Brings the thirteen arrays to the capacities, keeping contents.
void alloc_profile(profile &p);
// Releases the arrays and both strings.
void dealloc_profile(profile &p);
void free_profile(profile *p);
// Raises maxseq and maxpos to nseq and npos, then alloc_profile; a failed
// allocation leaves both and every array as they were.
void amaxprofile(profile &p);
int64_t profile_bytes(const profile &p);
int64_t size_profile(const registry<profile> &reg, std::string_view name, int level);

// An empty PSSM database (no matrices allocated), registered as the newest.
std::unique_ptr<pssmdbobj> new_pssmdbobj();
// Sizes ipssm to max(npssm, 1) matrices, keeping the existing ones.
void alloc_pssmdbobj(pssmdbobj &db);
void free_pssmdbobj(pssmdbobj *db);

}  // namespace kvl
