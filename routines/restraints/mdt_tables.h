// Statistical (MDT) tables and their feature library: growth, cell
// indexing, the bin of a value, the range check of a table against the
// library, the read-out of one row, the classification of a table's
// features and the built-in feature types. The records are the plain C
// structures of the interface (kvl_mdt.h); features and bins are numbered
// from 1 in every operation here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <korvanel/kvl_mdt.h>

namespace kvl {

using mdt = kvl_mdt;
using mdt_library = kvl_mdt_library;
using libfeature = kvl_mdt_libfeature;

inline constexpr int kMdtReadinFlags = 14;
// Largest number of bins of a table's last feature.
inline constexpr int kMdtMaxBins = 50;

// Feature i (from 1) of the table, library feature k (from 1).
kvl_mdt_feature &mdt_feature(mdt &t, int i);
const kvl_mdt_feature &mdt_feature(const mdt &t, int i);
libfeature &mdt_libfeature(mdt_library &lib, int k);
const libfeature &mdt_libfeature(const mdt_library &lib, int k);

void mdt_nfeat_setf(mdt &t, int n);
void mdt_nelems_setf(mdt &t, int n);
void mdt_feature_set_libindex(mdt &t, int i, int k);
int mdt_feature_get_libindex(const mdt &t, int i);
int mdt_feature_get_nbins(const mdt &t, int i);
void mdt_feature_set_range(mdt &t, int i, int istart, int iend);
void mdt_feature_get_range(const mdt &t, int i, int &istart, int &iend);
// Stores cell i (1..nelems) converted to the table's storage type.
void mdt_set_value(mdt &t, int i, double value);
// Cell i (1..nelems) as a real; 0 for an unknown storage type.
double mdt_get_value(const mdt &t, int i);

void mdt_libfeature_nbins_setf(mdt_library &lib, int k, int n);
int mdt_libfeature_get_nbins(const mdt_library &lib, int k);
void mdt_libfeature_set_symbol(mdt_library &lib, int k, int j, std::string_view text);
void mdt_libfeature_set_symbol_number(mdt_library &lib, int k, int j, int m);
void mdt_libfeature_set_range(mdt_library &lib, int k, int j, float low, float high);
// Status 1 after its error for a number outside the library or never
// registered; nothing changes then.
int mdt_libfeature_itsymb_set(mdt_library &lib, int k, int kind);

// First bin j (1..n) of feature k with low <= x < high; n + 1 with a
// warning when none holds the value.
int iclsbin(float x, const mdt_library &lib, int k, int n);
// Range check: defaults of istart/iend, bin counts, strides. Status 1 after
// its error.
int ichkmdt(const mdt_library &lib, mdt &t);
// 0-based cell index of one bin per feature (the table's ranges checked).
int64_t mdt_cell_index(const mdt &t, std::span<const int> bins);
// Readin flags and protein count of the first n features.
void mdt_classify_features(std::span<int32_t, kMdtReadinFlags> readin, int n, const mdt &t, int &nprot,
                           const mdt_library &lib);
// Whether every feature of the table reads the target (protein B) alone:
// its rows are then the same whatever templates an alignment holds.
bool mdt_reads_target_only(const mdt &t, const mdt_library &lib);
// Values along the last feature at the other features' bins (bins has one
// entry per feature; its last entry is overwritten). `count` gets the
// number of values. Status 1 after its error.
int pdf_weights_from_mdt(const mdt &t, std::span<float> values, std::span<int> bins, int &count);
// Registers the 17 built-in features (numbers 1 to 67).
void mdt_register_builtin_features(mdt_library &lib);

// Registers library feature `number` (from 1): name, codes, and the readin
// flags of `deps` up to its first value that is 0 or negative.
void mdt_libfeature_register(mdt_library &lib, int number, std::string_view name, int icode, int iprot, int aux_int,
                             int aux_flag, std::span<const int> deps);

// The record operations of the interface.
void mdt_library_init(mdt_library &lib);
void mdt_library_dealloc(mdt_library &lib);
void mdt_init(mdt &t);
void mdt_dealloc(mdt &t);
// Cell size in bytes of the storage type; 0 for an unknown type.
int mdt_bin_size(const mdt &t);
// Bin count of one library feature: symbols of dropped bins freed, new bins
// empty. A negative count is refused with an error.
void libfeature_nbins_set(libfeature &f, int n);

}  // namespace kvl
