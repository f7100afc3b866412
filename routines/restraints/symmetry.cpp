// Symmetry definitions and regions.
#include "restraints/symmetry.h"

#include <algorithm>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

// Room for nseg segments and natm atom pairs; a failed allocation changes
// nothing.
void reserve_symmetry(symmetry &s, int nseg, int natm) {
  if (nseg <= s.maxsegsym && natm <= s.maxatmsym) return;
  // Segments grow by half or to 20 beyond the need, whichever is larger: from 100, a request for
  // 101 gives 150, while from 10, a request for 11 gives 31.
  if (nseg > s.maxsegsym) s.maxsegsym = std::max(3 * s.maxsegsym / 2, nseg + 20);
  if (natm > s.maxatmsym) s.maxatmsym = natm + 20;
  amaxsymmetry(s);
}

}  // namespace

void add_symmetry_segment(symmetry &s) {
  reserve_symmetry(s, s.nsegsym + 1, s.natmsym);
  s.nsegsym += 1;
  // A segment is stored only by the position of its first pair, so it must be opened before its
  // pairs are appended.
  s.isegsym(s.nsegsym) = s.natmsym + 1;
}

int define_symmetry(symmetry &s, std::span<const int32_t> atoms1, std::span<const int32_t> atoms2, bool append,
                    bool same_segment, float weight) {
  constexpr std::string_view routine = "define_symmetry";
  const int n1 = static_cast<int>(atoms1.size()), n2 = static_cast<int>(atoms2.size());
  if (n1 != n2) {
    wrtmsg(595, routine, {.I = {n1, n2}});
    return 1;
  }
  // Both tables grow before the definitions change.
  const int nseg = append ? s.nsegsym : 0, natm = append ? s.natmsym : 0;
  // With no segment to continue, one is opened even if the caller asked for the same segment, so
  // the pairs always belong to one.
  const bool new_segment = !same_segment || nseg == 0;
  const int nseg_after = nseg + (new_segment ? 1 : 0);
  reserve_symmetry(s, nseg_after, natm + n1);
  // Said before the change, which cannot fail from here on.
  wrtmsg(645, routine, {.I = {nseg_after, natm + n1}});
  // Without append both counts fall to 0 here and the old definitions are overwritten. With
  // append, 2 segments and 10 pairs plus 4 new pairs in a new segment become 3 and 14.
  s.nsegsym = nseg;
  s.natmsym = natm;
  if (new_segment) add_symmetry_segment(s);
  for (int k = 0; k < n1; ++k) {
    s.natmsym += 1;
    KVL_ASSERT(s.natmsym <= s.maxatmsym);
    s.iatsym1(s.natmsym) = atoms1[static_cast<size_t>(k)];
    s.iatsym2(s.natmsym) = atoms2[static_cast<size_t>(k)];
    s.wghsym(s.natmsym) = weight;
  }
  return 0;
}

int kvl_symmetry_define_f(model &mdl, std::span<const int32_t> atoms1, std::span<const int32_t> atoms2, bool append,
                          bool same_segment, float weight) {
  constexpr std::string_view routine = "kvl_symmetry_define_f";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  const int natm = std::max(mdl.cd.natm, mdl.cd.natm2);
  // Both lists are checked to the end before define_symmetry is called, so one bad atom number
  // leaves the definitions unchanged.
  for (const auto list : {atoms1, atoms2})
    for (const int32_t a : list)
      if (a < 1 || a > natm) {
        wrtmsg(596, routine, {.I = {a, natm}});
        return 1;
      }
  return define_symmetry(mdl.symmetry, atoms1, atoms2, append, same_segment, weight);
}

// Grows a region from a random start among atoms whose atmacc exceeds the cutoff, adding the
// candidate nearest to the region's centre each time. The result goes into biso, 1 for members and
// 0 for the rest, replacing its former values.
int make_region(coordinates &cd, float cutoff, int size, RandomState &rand) {
  constexpr std::string_view routine = "make_region";
  if (size < 1) {
    report_errorf(routine, ValueError, "Region size must be at least 1: %d", size);
    return 1;
  }
  std::vector<int> candidates;
  for (int i = 1; i <= cd.natm; ++i)
    if (cd.atmacc(i) > cutoff) candidates.push_back(i);
  const int nc = static_cast<int>(candidates.size());
  // Having at least size candidates guarantees that the growth loop always finds one that is not
  // yet a member.
  if (nc < size) {
    wrtmsg(647, routine, {.I = {size, nc}});
    return 1;
  }
  std::vector<char> member(candidates.size(), 0);
  std::vector<int> region;
  const int start_pos = random_int(rand, 1, nc) - 1;
  member[static_cast<size_t>(start_pos)] = 1;
  region.push_back(candidates[static_cast<size_t>(start_pos)]);
  while (static_cast<int>(region.size()) < size) {
    // The centre is the plain mean of the member positions, worked out anew after each addition
    // because it moves as the region grows.
    double cx = 0, cy = 0, cz = 0;
    for (const int a : region) {
      cx += cd.x(a);
      cy += cd.y(a);
      cz += cd.z(a);
    }
    const double m = static_cast<double>(region.size());
    const float gx = static_cast<float>(cx / m), gy = static_cast<float>(cy / m), gz = static_cast<float>(cz / m);
    float best = 9.9e30f;
    int best_pos = -1;
    for (int k = 0; k < nc; ++k) {
      if (member[static_cast<size_t>(k)]) continue;
      const int a = candidates[static_cast<size_t>(k)];
      const float dx = cd.x(a) - gx, dy = cd.y(a) - gy, dz = cd.z(a) - gz;
      const float d = dx * dx + dy * dy + dz * dz;
      // The second test accepts the first free candidate whatever its distance, so best_pos is
      // valid as an index below. On equal distances the lower atom number wins.
      if (d < best || best_pos < 0) {
        best = d;
        best_pos = k;
      }
    }
    member[static_cast<size_t>(best_pos)] = 1;
    region.push_back(candidates[static_cast<size_t>(best_pos)]);
  }
  float sum = 0.0f;
  for (int i = 1; i <= cd.natm; ++i) cd.biso(i) = 0.0f;
  for (const int a : region) {
    cd.biso(a) = 1.0f;
    sum += cd.atmacc(a);
  }
  wrtmsg(646, routine, {.I = {size, region.front()}, .R = {sum}});
  return 0;
}

int kvl_model_make_region_f(model &mdl, RandomState &rand, float cutoff, int size) {
  if (check_model_atoms(mdl, "kvl_model_make_region_f") != 0) return 1;
  return make_region(mdl.cd, cutoff, size, rand);
}

}  // namespace kvl
