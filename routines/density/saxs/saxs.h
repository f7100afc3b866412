// Small-angle scattering: set-up, form factors, model profiles, scale and
// chi, experimental files and the scattering energy term.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/model.h"

namespace kvl {

struct saxs_ini_args {
  std::vector<int> atoms;  // 1-based model atoms
  double s_min = 0.0, s_max = 0.5;
  int maxs = 100, ns = 100, natomtyp = 15;
  std::string represtyp = "heav", filename, wswitch = "unity";
  double s_hybrid = 0.0, s_low = 0.0, s_hi = 0.5;
  std::string spaceflag = "reciprocal";
  double rho_solv = static_cast<double>(0.334f);
  bool use_lookup = true;
  int nr = 5000;
  double dr = static_cast<double>(0.1f);
  int nr_exp = 300;
  double dr_exp = 1.0;
  bool use_offset = false, use_rolloff = false, use_conv = false, mixflag = false, pr_smooth = false;
};

// Coordinates of all model atoms in double precision.
struct saxs_coords {
  std::span<const double> x, y, z;
};

// Set-up of a data set for the model; returns the status.
int ini_saxs(saxsdata &sd, const model &mdl, const saxs_ini_args &a);
// Weights of the s grid from the weighting word.
void saxs_weights(saxsdata &sd);
// sinc and cos of x, from the tables with use_lookup (status 1 past the end).
bool saxs_sinc_cos(const saxsdata &sd, double x, double &sinc, double &cosv);

// Form-factor readers and slot rules.
void saxs_formca(saxsdata &sd);
void saxs_formallatm(saxsdata &sd);
void saxs_formheavatm(saxsdata &sd);
int saxs_assignformfactorca(int restyp);
int saxs_element_slot(std::string_view atom_name);
int saxs_assformfac_heavat(std::string_view atom_name, int restyp);
// Columns the representation's slot rules address (natomtyp + 1 must reach it).
int saxs_columns_needed(std::string_view represtyp);

// Profiles.
void saxs_band_indices(const saxsdata &sd, int &i_low, int &i_hi);
int saxs_computeis(saxsdata &sd, const saxs_coords &c, std::span<const int> atoms);
int saxs_computepr(saxsdata &sd, const saxs_coords &c, std::span<const int> atoms);
void saxs_is_from_pr(saxsdata &sd);
int saxs_smooth_pr(saxsdata &sd, double h, int m);
void saxs_1dconvolve(std::span<double> y, double h, double fwhm);
// The model profile by the space word; status 1 for an unknown word.
int saxs_model_profile(saxsdata &sd, const saxs_coords &c, std::string_view routine);
int saxs_intens(saxsdata &sd, const model &mdl, std::string_view file, bool fit);
int saxs_pr(saxsdata &sd, const model &mdl, std::string_view file);
saxs_coords model_saxs_coords(const model &mdl, std::vector<double> (&buf)[3]);

// Scale fitting and chi.
double saxs_weighted_norm(std::span<const double> x, std::span<const double> y, int i1, int i2);
double saxs_scale(saxsdata &sd, int i_low, int i_hi);
double saxs_chi_single(saxsdata &sd, int i_low, int i_hi);
// profiles: column k (0-based) of n data sets, each maxs of the first long.
int saxs_scale_mix(saxsdata &first, int n, std::vector<std::vector<double>> &profiles, int i_low, int i_hi,
                   std::vector<double> &factors);
int saxs_chi_mix(saxsdata &first, int i_low, int i_hi, int n, std::vector<std::vector<double>> &profiles, double &chi,
                 std::vector<double> &factors);
// The model profiles of the attached data sets, one column each, as long as
// the first data set's capacity.
std::vector<std::vector<double>> saxs_profile_columns(const energy_data &ed);
int saxs_chifun(energy_data &ed, const model &mdl, bool transfer_is);
// Whether the outside roll-off fit is available (loaded on first use).
bool saxs_rolloff_available();

// Experimental files.
int saxs_read_file(saxsdata &sd, std::string_view path);
int saxs_pr_read_file(saxsdata &sd, std::string_view path);

// The factor F(s) of the gradient: the nitrogen convolution with use_conv
// (with or without roll-off) and the fitted roll-off with use_rolloff.
double saxs_gradient_factor(const saxsdata &sd, double s);

// The scattering term: energy times scale, gradient added to (dx, dy, dz)
// of the selected atoms (1-based list). Status 1 on failure.
double saxs_score(energy_data &ed, bool deriv, const model &mdl, const saxs_coords &c, std::span<float> dx,
                  std::span<float> dy, std::span<float> dz, double scale, std::span<const int> selected, int &status);

// The SAXS list of energy data.
void saxsdata_pt_new(energy_data &ed, int position, saxsdata *sd);
void saxsdata_pt_del(energy_data &ed, int position);

}  // namespace kvl
