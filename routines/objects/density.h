// Experimental data records: the electron-density map and the SAXS data set.
#pragma once

#include <korvanel/kvl_density.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"

namespace kvl {

// FWHM-to-sigma factor of a Gaussian, the single-precision constant widened.
inline constexpr double kSigmaFactor = static_cast<double>(0.4246609f);

struct density {
  float resolution = 0.0f;
  float voxel_size = 0.0f;  // 0: taken from the map file
  int32_t nx = 0;
  int32_t ny = 0;
  int32_t nz = 0;
  float origin[3] = {};
  float map_sum_sq = 0.0f;
  int32_t filter_type = 0;   // 0 NONE .. 4 LAPLACIAN
  int32_t density_type = 0;  // 1 SPHERE .. 5 TRACE, set by the reader
  float score = 0.0f;
  double ccf_norm = 0.0;
  double sigma_factor = kSigmaFactor;
  int32_t ccf_type = 0;  // 1 CCF, 2 LCCF, set by the reader
  void *owner = nullptr;
  array_field<float, 1> filter_values;  // (2), made by the reader
  array_field<float, 3> grid;           // (nz, ny, nx), made by the reader
  density *newer = nullptr;
  density *older = nullptr;

  density() = default;
  density(const density &) = delete;
  density &operator=(const density &) = delete;
  ~density();
};

template <>
struct public_layout<density> {
  using type = kvl_density;
};
// Both made by the map reader.
constexpr auto density_arrays() { return std::tuple{KVL_ARRAY(density, filter_values), KVL_ARRAY(density, grid)}; }

using saxs_text = text<600>;

struct saxsdata {
  int32_t ns = 0;
  int32_t maxns = 1;  // capacity of s, w_s, intensity, int_exp, sigma_exp, formfactor
  int32_t natomtyp = 1;
  int32_t reserved_count = 1;
  double s_max = 1.0;
  double s_min = 0.0;
  double ds = 0.0;
  double s_low = 0.0;
  double s_hi = 0.0;
  double s_hybrid = 0.0;
  double norm_exp = 1.0;
  double scale = 1.0;
  double offset = 0.0;
  double rolloff_a = 0.0;
  double rolloff_b = 0.0;
  double chi = 0.0;
  // Single-precision constants widened, as the SAXS code computes with them.
  double rho_solv = static_cast<double>(0.334f);
  double dr = static_cast<double>(0.1f);
  double dr_exp = 1.0;
  int32_t nr_exp = 300;   // capacity of p_r_exp, r_exp, p_r_sig, p_r_resamp
  int32_t nlookup = 100;  // capacity of sinc_lookup, cos_lookup
  double lookup_step = static_cast<double>(0.1f);
  array_field<int32_t, 1> atmindx;  // made by the set-up
  array_field<double, 1> s;
  array_field<double, 1> w_s;
  array_field<double, 1> intensity;
  array_field<double, 1> p_r;         // (nr)
  array_field<double, 2> formfactor;  // (maxns, natomtyp): one column per type
  array_field<int32_t, 1> isaxsatm;   // (nsaxsatm)
  int32_t nsaxsatm = 1;
  int32_t nr = 5000;
  array_field<double, 1> int_exp;
  array_field<double, 1> sigma_exp;
  array_field<double, 1> p_r_exp;
  array_field<double, 1> r_exp;
  array_field<double, 1> p_r_sig;
  array_field<double, 1> p_r_resamp;
  logical use_lookup{true};
  logical use_offset;
  logical use_rolloff;
  logical use_conv;
  logical mixflag;
  logical smooth_pr;
  logical reserved_flag;  // a profile was read since the last set-up
  array_field<double, 1> sinc_lookup;
  array_field<double, 1> cos_lookup;
  saxsdata *newer = nullptr;
  saxsdata *older = nullptr;
  saxs_text space_word{"reciprocal"};
  saxs_text spaceflag{"reciprocal"};
  saxs_text represtyp;  // blank until the set-up
  saxs_text wswitch{"unity"};
  saxs_text formfactor_file;
  float map_sum_sq = 0.0f;

  saxsdata() = default;
  saxsdata(const saxsdata &) = delete;
  saxsdata &operator=(const saxsdata &) = delete;
  ~saxsdata();
};

template <>
struct public_layout<saxsdata> {
  using type = kvl_saxsdata;
};
// atmindx is made by the set-up.
constexpr auto saxsdata_arrays() {
  constexpr auto per_s = [](const saxsdata &sd) { return upper(sd.maxns); };
  constexpr auto per_r_exp = [](const saxsdata &sd) { return upper(sd.nr_exp); };
  constexpr auto lookup = [](const saxsdata &sd) { return upper(sd.nlookup); };
  return std::tuple{
      KVL_ARRAY(saxsdata, s, per_s),
      KVL_ARRAY(saxsdata, w_s, per_s),
      KVL_ARRAY(saxsdata, intensity, per_s),
      KVL_ARRAY(saxsdata, p_r, [](const saxsdata &sd) { return upper(sd.nr); }),
      KVL_ARRAY(saxsdata, formfactor, [](const saxsdata &sd) { return upper(sd.maxns, sd.natomtyp); }),
      KVL_ARRAY(saxsdata, int_exp, per_s),
      KVL_ARRAY(saxsdata, sigma_exp, per_s),
      KVL_ARRAY(saxsdata, p_r_exp, per_r_exp),
      KVL_ARRAY(saxsdata, p_r_resamp, per_r_exp),
      KVL_ARRAY(saxsdata, r_exp, per_r_exp),
      KVL_ARRAY(saxsdata, p_r_sig, per_r_exp),
      KVL_ARRAY(saxsdata, sinc_lookup, lookup),
      KVL_ARRAY(saxsdata, cos_lookup, lookup),
      KVL_ARRAY(saxsdata, isaxsatm, [](const saxsdata &sd) { return upper(sd.nsaxsatm); }),
      KVL_ARRAY(saxsdata, atmindx),
  };
}

// An empty density (no grid), registered as the newest.
std::unique_ptr<density> new_density();
// Unlinks it, drops it from every energy data, releases its arrays and it.
void free_density(density *d);
int64_t density_bytes(const density &d);
int64_t size_density(const registry<density> &reg, std::string_view name, int level);

// A SAXS data set with the defaults and its arrays at their capacities,
// registered as the newest.
std::unique_ptr<saxsdata> new_saxsdata();
// Brings every array except atmindx to its capacity, keeping contents.
void alloc_saxsdata(saxsdata &sd);
// Releases every array.
void dealloc_saxsdata(saxsdata &sd);
// Unlinks it, drops it from every energy data's SAXS list, releases it.
void free_saxsdata(saxsdata *sd);
int64_t saxsdata_bytes(const saxsdata &sd);
int64_t size_saxsdata(const registry<saxsdata> &reg, std::string_view name, int level);

}  // namespace kvl
