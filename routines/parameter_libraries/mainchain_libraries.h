// Main-chain conformation libraries: the class grid (MNCHDEF_LIB), the class
// parameters (MNCH_LIB), per-residue class weights (MNCH1_LIB) and the two
// process-wide residue-pair class-weight tables (MNCH2_LIB, MNCH3_LIB).
#pragma once

#include <span>
#include <string_view>

#include "objects/libraries.h"

namespace kvl {

inline constexpr int kMaxMainchainClasses = 6;  // MAXMNCH

// Class weights per pair of residue types: (class, first type, second type).
struct pair_class_weights {
  float w[kMnchResidues][kMnchResidues][kMaxMainchainClasses] = {};
  float &at(int cls, int t1, int t2) { return w[t1 - 1][t2 - 1][cls - 1]; }
  float at(int cls, int t1, int t2) const { return w[t1 - 1][t2 - 1][cls - 1]; }
};
pair_class_weights &wmnch2();
pair_class_weights &wmnch3();

// The class grid and alphabet into the record; `nletters` is the number of
// letters of the alphabet. Returns the status.
int rdvantor(std::string_view path, libraries &libs, int &nletters);
// Class centres, widths and coefficients (amnch, smnch, rmnch); the file's
// class count into nmnch. The file's angles are degrees unless `radians`.
int rdclass(std::string_view path, libraries &libs, bool radians = false);
// Per-residue class weights (wmnch); the file's class count into nmnch.
int rdrwgh1(std::string_view path, libraries &libs);
// Per-pair class weights into `table`; the file's class count into nmnch.
int rdrwgh2(std::string_view path, libraries &libs, pair_class_weights &table);
// Scales the weights to sum 1. Weights summing to almost 0 (message 264)
// or further than 0.01 from 1 (message 265) are refused: status 1, weights
// unchanged. `label` is the residue type reported.
int wghnorm(std::span<float> weights, int label);

}  // namespace kvl
