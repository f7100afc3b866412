// The SOAP energy terms: orientation-dependent, accessibility and pairwise
// statistical potentials as energy terms of an energy data's list.
#pragma once

#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_features.h>

#include <string>
#include <string_view>

#include "energy/terms/soap_potentials.h"

namespace kvl {

struct energy_data;

// One term: the file name and its potential (null until loaded).
template <class P>
struct soap_term_data {
  std::string file;
  P *potential = nullptr;
};

// Energy-term callbacks of the three kinds.
int soap_od_eval(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx,
                 float *dy, float *dz, kvl_energy_report *report, kvl_energy_data *edat, kvl_libraries *libs);
int soap_access_eval(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx,
                     float *dy, float *dz, kvl_energy_report *report, kvl_energy_data *edat, kvl_libraries *libs);
int soap_pair_eval(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy, float *dx,
                   float *dy, float *dz, kvl_energy_report *report, kvl_energy_data *edat, kvl_libraries *libs);
void soap_od_release(void *data);
void soap_access_release(void *data);
void soap_pair_release(void *data);

// The create operations: the orientation-dependent and pairwise terms load
// their potential first (status 1 and no term on failure); the
// accessibility term loads it at its first evaluation.
int kvl_soap_od_create_f(energy_data &ed, int position, int physical_type, std::string_view file);
void kvl_soap_access_create_f(energy_data &ed, int position, int physical_type, std::string_view file);
int kvl_soap_pair_create_f(energy_data &ed, int position, int physical_type, std::string_view file);

}  // namespace kvl
