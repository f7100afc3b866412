// Model property files: solvent accessibility (".sol", ".psa"), neighbours
// (".ngh"), dihedrals (".dih"), secondary structure (".ssm"), straightness
// and hydrogen bonds (".hbnds"), written under one file-name base; the last
// computed property is left in the model's temperature factors.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/optvar.h"

namespace kvl {

// Settings of one property command.
struct property_settings {
  int acc_type = 1;  // 1 contact, 2 accessible surface
  float neighbour_cutoff = 0.0f;
  int column = 1;         // per-residue value for PSA (1-10) and dihedral type for DIH
  std::string_view base;  // file-name base; blank: no files
  float probe = 0.0f;     // 0: 1.4, written back
  float step = 0.0f;      // 0: 0.05, written back
  std::string_view hbond_classes;
  float radii_factor = 1.0f;
};

// Computes and writes the chosen outputs in the fixed order PSA, NGH, DIH,
// SSM, CRV, HBONDS; stops at the first failure. `chains` holds each
// residue's chain id. Returns the status.
int write_data(model &mdl, const libraries &libs, const optvar &output, property_settings &settings,
               std::span<const std::string> chains);

// The command: checks the model, parses OUTPUT ("PSA ATOMIC_SOL NGH DIH SSM
// CRV HBONDS", one or more, "ALL" for every word) and runs write_data.
int kvl_model_write_data_f(model &mdl, const energy_data &edat, const libraries &libs, int acc_type,
                           float neighbour_cutoff, int column, std::string_view output, std::string_view base,
                           float probe, float step, std::string_view hbond_classes);

}  // namespace kvl
