/*
 * Widens the deviations of mixture restraints whose components lie too far apart, and checks the
 * numbers of a restraint or the size of a statistical table. The restraint functions read the
 * form, the component count n and the feature from the header. A mixture's parameters are three
 * blocks of n: weights, means, deviations. Findings go out through wrtmsg, and a nonzero return
 * marks those that should stop the caller.
 */
#include "restraints/restraint_checks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "restraint_forms/features.h"
#include "restraint_store/restraint_set.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr int kGaussianForm = 3;
constexpr int kMultiGaussianForm = 4;
constexpr float kWidestDeviation = 50.0f;

}  // namespace

int limit_mixture_separation(restraints &r, int k, float limit, std::string_view caller) {
  note_restraint_edit();
  std::span<const int32_t> header = restraint_header_view(r, k);
  if (header.size() < 7 || header[0] != kMultiGaussianForm) return 0;
  const int n = header[1];
  const int64_t first = r.ipcsr(k);
  // The 3n parameters must fit in the store: with n = 2 and first = 11 they fill places 11 to 16,
  // so npcsr must be at least 16.
  if (n < 1 || first < 1 || first + 3 * n - 1 > r.npcsr) return 0;
  int status = 0;
  const bool angular = feature_is_angle(header[2], status);
  if (status != 0) return status;
  float *mean = &r.pcsr(first + n);
  float *sd = &r.pcsr(first + 2 * n);
  for (int f = 0; f < n - 1; ++f)
    for (int i = f + 1; i < n; ++i) {
      const float d = angular ? std::fabs(angle_diffu_rad(mean[f], mean[i])) : std::fabs(mean[f] - mean[i]);
      const float zf = d / sd[f], zi = d / sd[i];
      const float z = std::max(zf, zi);
      // The negated test also skips a z that is not a number.
      if (!(z > limit)) continue;
      // One ratio for both keeps their proportion. With limit 2, means 0 and 10 and deviations 1
      // and 4, zf is 10 and the ratio 5, so the deviations become 5 and 20 and the larger z drops
      // to 2.
      const float ratio = z / limit;
      float new_f = sd[f] * ratio, new_i = sd[i] * ratio;
      // Above 50 a component keeps its old deviation only if its own z was within the limit; one
      // that was too narrow itself is still widened.
      if (new_f > kWidestDeviation && zf <= limit) new_f = sd[f];
      if (new_i > kWidestDeviation && zi <= limit) new_i = sd[i];
      std::string line = format_int(k, 5) + " ";
      for (float v : {mean[f], mean[i], sd[f], sd[i], zf, zi, new_f, new_i}) line += format_fixed(v, 8, 3);
      wrtmsg(644, caller, {.S = {line}});
      // Stored at once, so later pairs are measured with the widened values.
      sd[f] = new_f;
      sd[i] = new_i;
    }
  return 0;
}

int check_restraint_params(int natm, const restraints &r, int k, std::string_view caller) {
  std::span<const int32_t> header = restraint_header_view(r, k);
  if (header.size() < 7) return 0;
  std::span<const float> p = restraint_param_view(r, k);
  if (header[0] == kGaussianForm && p.size() >= 2 && p[1] < 0.0f) {
    wrtmsg(449, caller, {.I = {k}, .R = {p[1]}});
  } else if (header[0] == kMultiGaussianForm) {
    const int n = header[1];
    // For n = 2 the weights are p[0] and p[1] and the deviations p[4] and p[5].
    for (int j = 0; j < n && p.size() >= static_cast<size_t>(3 * n); ++j)
      if (p[j] < 0.0f || p[2 * n + j] < 0.0f) {
        wrtmsg(448, caller, {.I = {k}});
        return 1;
      }
  }
  for (int32_t atom : restraint_atom_view(r, k))
    if (atom < 1 || atom > natm) {
      wrtmsg(299, caller, {.I = {k, atom}});
      return 1;
    }
  return 0;
}

int check_mdt_for_restraint_type(int t, int nprot, const alignment &aln, int nbinx, int ndihc, int nmnch,
                                 std::string_view routine, int limit, bool target_only) {
  if (nprot < 2 && aln.nseq > 1) {
    if (!target_only) wrtmsg(446, routine);
  } else if (nprot >= 2 && aln.nseq == 1) {
    wrtmsg(386, routine);
  }
  if (t >= 1 && t <= 8) {
    if (nbinx > ndihc + 1) {
      wrtmsg(223, routine, {.I = {nbinx, ndihc + 1}, .S = {"NDIHC"}});
      return 1;
    }
  } else if (t == 9) {
    if (nbinx != nmnch) {
      wrtmsg(447, routine, {.I = {nbinx, nmnch}});
      return 1;
    }
    if (nbinx > limit) {
      wrtmsg(223, routine, {.I = {nbinx, limit}, .S = {"MRNGCORR"}});
      return 1;
    }
  } else if (t < 10 || t > 24) {
    wrtmsg(235, routine, {.I = {t}});
    return 1;
  }
  return 0;
}

}  // namespace kvl
