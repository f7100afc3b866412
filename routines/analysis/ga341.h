// GA341 model assessment: pair and surface statistical potentials of one
// chain, Z-scored against shuffles of its sequence on the same backbone and
// combined with the chain's compactness and the sequence identity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// The score and its seven components.
struct ga341_result {
  float score = 0.0f;
  float compactness = 0.0f;
  float pair_energy = 0.0f;
  float surface_energy = 0.0f;
  float combined_energy = 0.0f;
  float z_pair = 0.0f;
  float z_surface = 0.0f;
  float z_combined = 0.0f;
};

inline constexpr size_t kGa341PairValues = 40 * 40 * 7 * 30;
inline constexpr size_t kGa341SurfaceValues = 20 * 20;

// Reads `count` values, one per line after `skip` leading fields, into
// `table`. A file that cannot be opened (IOError), or that ends early or
// holds a line without a value (FileFormatError), is reported under
// `routine`; status 0 or 1.
int read_ga341_table(const std::string &path, size_t count, int skip, std::string_view routine,
                     std::vector<double> &table);

// The subtractive generator of the shuffles (process-wide state): a negative
// seed, or the first call, re-initialises it and sets the seed to 1.
float ga341_random(long &seed);

// Assesses the chain `chain` ("_": the first chain with a non-HETATM residue)
// with the sequence identity `identity` (a fraction; negative: the model's
// seq_id / 100). Writes the report; stores the result when `result` is given.
// Status 0 or 1.
int ga341_evaluate(const model &mdl, const libraries &libs, const std::string &surface_path,
                   const std::string &pair_path, std::string_view chain, double identity, ga341_result *result);

// The assessment of the export: the tables named by libs.lib, chain "_", the
// model's sequence identity.
int kvl_assess_ga341_f(const model &mdl, const libraries &libs, ga341_result &result);

// The assessment chosen by name: "GA341" or nothing (empty name).
int kvl_assess_model_f(const model &mdl, const libraries &libs, std::string_view method, float *score);

}  // namespace kvl
