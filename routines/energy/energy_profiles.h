// Per physical restraint type: the violation statistics of every term of
// that type and its per-residue energy or violation profile; the profile
// file with its totals and smoothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/selections.h"

namespace kvl {

// Statistics of one type.
struct TypeStats {
  int32_t num = 0;
  int32_t numvi = 0;
  int32_t numvp = 0;
  float rms1 = 0.0f;
  float rms2 = 0.0f;
};

// Residue-by-type tables: column t (1..ntypes) of one type, column
// ntypes + 1 the totals; each column holds one entry per residue.
struct ProfileTable {
  int nres = 0;
  int ntypes = 0;
  std::vector<float> value;
  std::vector<int32_t> count;
  ProfileTable(int nres_, int ntypes_)
      : nres(nres_),
        ntypes(ntypes_),
        value(static_cast<size_t>(nres_) * static_cast<size_t>(ntypes_ + 1), 0.0f),
        count(static_cast<size_t>(nres_) * static_cast<size_t>(ntypes_ + 1), 0) {}
  float *values(int col) { return value.data() + static_cast<size_t>(col - 1) * static_cast<size_t>(nres); }
  int32_t *counts(int col) { return count.data() + static_cast<size_t>(col - 1) * static_cast<size_t>(nres); }
  float &v(int res, int col) { return values(col)[res - 1]; }
  int32_t &n(int res, int col) { return counts(col)[res - 1]; }
};

// Evaluates every term of type g over the current coordinates, pair list and
// selection: statistics against the two cut-offs and, with a profile flag,
// the profile of the type (sums and counts, one per residue, nres entries).
// The pair list and pseudo atoms must be current. Returns the status.
int rms_profile(std::span<const float> schedule_scale, int g, float cut1, float cut2, model &mdl, energy_data &ed,
                const energy_selection &sel, libraries &libs, bool eprofile, bool vprofile, float *sums,
                int32_t *counts, int nres, TypeStats &stats);

// Totals (and normalisation), smoothing, the profile file and the
// temperature factors of the model's atoms. Returns the status.
int do_profile(bool eprofile, bool normalise, model &mdl, std::string_view file, int window, float energy,
               ProfileTable &table, const libraries &libs);

// Smooths every column with half-width t (weights 0.1 (t + 1 - |k - i|)).
void smooth_profile(int t, ProfileTable &table);

// One type's profile and RMS values of a selection (the export's library
// side): sums and counts get one entry per residue.
int rms_profile_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                  const int32_t residue_span_range[2], bool eprofile, bool vprofile, int g,
                  std::span<const float> schedule_scale, std::vector<float> &sums, std::vector<int32_t> &counts,
                  float &rms1, float &rms2);

}  // namespace kvl
