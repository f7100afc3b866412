/*
 * Shrinks Gaussian mixture restraints in place: light components are dropped, near-identical ones
 * of the multi-Gaussian form are merged first, and if the count fell the remaining weights are
 * rescaled to sum to 1. `compress_last_restraint` picks the routine by the form in header[0], then
 * adjusts the store's parameter total or removes the restraint when no component is left.
 * header[1] holds the component count and header[5] the parameter count, and the two have to
 * change together.
 */
#include "restraints/mixture_compression.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "restraint_store/restraint_set.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr float kLightWeight = 1e-4f;
constexpr float kSameValue = 1e-4f;
constexpr int kGaussianForm = 3;
constexpr int kMultiGaussianForm = 4;

// Components kept: weight above 1e-4, at least `cutoff` of the heaviest
// and a defined first mean. `wmax` is taken by the caller.
std::vector<int> kept_components(std::span<const float> w, std::span<const float> first_mean, int n, float wmax,
                                 float cutoff) {
  std::vector<int> keep;
  // The absolute weight test comes first, so the division is not reached when all weights are
  // zero.
  for (int j = 0; j < n; ++j)
    if (w[j] > kLightWeight && w[j] / wmax >= cutoff && is_defined(first_mean[j])) keep.push_back(j);
  return keep;
}

// Gathers the kept components of `blocks` consecutive blocks of `width` x n
// values to the front, block by block.
void compact(std::span<float> p, int n, const std::vector<int> &keep, std::span<const int> widths) {
  // Reads through the old block size n while packing. With n = 3, components 0 and 2 kept and
  // widths of 1, w0 w1 w2 a0 a1 a2 becomes w0 w2 a0 a2.
  std::vector<float> out;
  int start = 0;
  for (int width : widths) {
    for (int j : keep)
      for (int c = 0; c < width; ++c) out.push_back(p[start + j * width + c]);
    start += width * n;
  }
  std::copy(out.begin(), out.end(), p.begin());
}

int renormalise(std::span<float> w, int k, std::string_view routine) {
  float sum = 0.0f;
  for (int j = 0; j < k; ++j) sum += w[j];
  if (real_zero(sum)) {
    wrtmsg(398, routine);
    return 1;
  }
  for (int j = 0; j < k; ++j) w[j] /= sum;
  return 0;
}

float largest(std::span<const float> w, int n) {
  // Needs n of at least 1, which both callers check beforehand.
  float wmax = w[0];
  for (int j = 1; j < n; ++j) wmax = std::max(wmax, w[j]);
  return wmax;
}

}  // namespace

int cmpr_multigauss(std::span<int32_t> header, std::span<float> params, float cutoff) {
  const int n = header[1];
  if (n < 1 || params.size() < static_cast<size_t>(3 * n)) return 0;
  std::span<float> w = params.subspan(0, n), a = params.subspan(n, n), s = params.subspan(2 * n, n);
  // Taken before merging, so the cutoff is relative to the heaviest original component and a
  // merged weight may exceed it.
  const float wmax = largest(w, n);
  for (int e = 0; e < n - 1; ++e)
    for (int l = e + 1; l < n; ++l)
      if (std::fabs(a[e] - a[l]) < kSameValue && std::fabs(s[e] - s[l]) < kSameValue) {
        // Merging moves weight to the earlier component and keeps the total; the zeroed one then
        // fails the weight test. Weights 0.3, 0.3, 0.4 with the first two alike become 0.6, 0,
        // 0.4.
        w[e] += w[l];
        w[l] = 0.0f;
      }
  const std::vector<int> keep = kept_components(w, a, n, wmax, cutoff);
  const int k = static_cast<int>(keep.size());
  // A merge leaves at least one zero weight, so equal counts mean nothing changed and the weights
  // stay unscaled.
  if (k == n) return 0;
  header[1] = k;
  header[5] = 3 * k;
  if (k < 1) return 0;
  const int widths[] = {1, 1, 1};
  compact(params, n, keep, widths);
  if (renormalise(params, k, "cmpr_multigauss") != 0) return 1;
  // A single component needs no weight, so the form changes and only two parameters remain,
  // shifted forward in ascending order.
  if (k == 1) {
    header[0] = kGaussianForm;
    header[5] = 2;
    params[0] = params[1];
    params[1] = params[2];
  }
  return 0;
}

int cmpr_binormal(std::span<int32_t> header, std::span<float> params, float cutoff) {
  const int n = header[1];
  if (n < 1 || params.size() < static_cast<size_t>(6 * n)) return 0;
  std::span<const float> w = params.subspan(0, n);
  std::vector<float> first_mean(static_cast<size_t>(n));
  // The second block holds two values per component, so the first mean of component j sits at n +
  // 2j.
  for (int j = 0; j < n; ++j) first_mean[static_cast<size_t>(j)] = params[n + 2 * j];
  const std::vector<int> keep = kept_components(w, first_mean, n, largest(w, n), cutoff);
  const int k = static_cast<int>(keep.size());
  if (k == n) return 0;
  header[1] = k;
  header[5] = 6 * k;
  if (k < 1) return 0;
  const int widths[] = {1, 2, 2, 1};
  compact(params, n, keep, widths);
  return renormalise(params, k, "cmpr_binormal");
}

void remove_last_restraint(restraints &r) {
  note_restraint_edit();
  const int i = r.ncsr;
  if (i < 1) return;
  // Only the final picked entry is compared, so a pick of this restraint has to be the latest one.
  if (r.npicked > 0 && r.indcsr(r.npicked) == i) r.npicked -= 1;
  truncate_restraints(r, i);
}

int compress_last_restraint(float cutoff, bool &kept, restraints &r) {
  note_restraint_edit();
  kept = r.ncsr >= 1;
  if (!kept) return 0;
  const int i = r.ncsr;
  std::span<int32_t> header = restraint_header_view(r, i);
  // Other forms are left alone and still count as kept.
  if (header.size() < 7 || (header[0] != kMultiGaussianForm && header[0] != kBinormalForm)) return 0;
  const int old_count = header[5];
  const int64_t first = r.ipcsr(i);
  if (old_count < 0 || first < 1 || first + old_count - 1 > r.npcsr) return 0;
  std::span<float> params(&r.pcsr(first), static_cast<size_t>(old_count));
  const int status =
      header[0] == kMultiGaussianForm ? cmpr_multigauss(header, params, cutoff) : cmpr_binormal(header, params, cutoff);
  // A status of 0 with `kept` false means that all components were dropped; a nonzero status means
  // that rescaling failed.
  if (status != 0 || header[1] < 1) {
    remove_last_restraint(r);
    kept = false;
    return status;
  }
  // Correct only because the last restraint's parameters end the array. Three Gaussians reduced to
  // one go from 9 parameters to 2, lowering the total by 7.
  r.npcsr += header[5] - old_count;
  return 0;
}

}  // namespace kvl
