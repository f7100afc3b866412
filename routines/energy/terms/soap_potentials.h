// The statistical potentials of the SOAP terms, read from HDF5 files: an
// orientation-dependent pair potential, an accessibility potential and a
// pairwise distance potential held as cubic-spline records. Each kind keeps
// a process-wide cache from file name to potential; a potential is shared
// by every term that names its file and freed (with the model data kept
// under its keys) when the last of them is released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// One class: its type entries (each natom + 1 names: a residue name, then
// natom atom names) and its name. "*" matches any name.
struct soap_class {
  std::vector<std::vector<std::string>> entries;
  std::string name;
};

struct soap_class_group {
  int natom = 1;  // 1 for atom classes, 2 for tuple and bond classes
  std::vector<soap_class> classes;
  // Scan settings of a bond-class group.
  bool disulfide = false;
  int32_t bond_span_range[2] = {-1, -1};
  bool intra_chain_only = false;
  bool inter_chain_only = false;
  // The bond filter is on unless the span range is (-1, -1).
  bool bond_filter() const { return bond_span_range[0] != -1 || bond_span_range[1] != -1; }
};

struct soap_od_potential {
  int refcount = 1;
  float first_bin[4] = {};
  int32_t size[4] = {};
  float bin_width[4] = {};
  float inv_width[4] = {};
  int64_t stride[6] = {};
  float cutoff = 0.0f;
  soap_class_group tuples;
  soap_class_group bonds;
  std::vector<float> cells;
};

struct soap_access_potential {
  int refcount = 1;
  soap_class_group classes;
  int32_t nbins = 0;
  int32_t surftyp = 0;
  float first_bin = 0.0f;
  float inv_width = 0.0f;
  std::vector<float> cells;  // (class, bin), bins fastest
};

struct soap_pair_potential {
  int refcount = 1;
  soap_class_group classes;
  float cutoff = 0.0f;
  int32_t record_length = 0;   // L = 2 N + 6
  int32_t nbins = 0;           // N
  std::vector<float> splines;  // (class 1, class 2, L), L fastest
  soap_class_group bonds;
  // The spline record of a class pair (1-based classes).
  const float *record(int c1, int c2) const;
};

// Largest number of values a dataset or class table of a potential file
// may hold; larger sizes are a FileFormatError before anything is sized.
inline constexpr int64_t kSoapMaxValues = int64_t{1} << 26;

// Loads through the cache: an entry for the name has its reference count
// raised; otherwise the file is read (an entry whose read failed is not
// kept). Null after a reported failure.
soap_od_potential *soap_od_load(std::string_view path);
soap_access_potential *soap_access_load(std::string_view path);
soap_pair_potential *soap_pair_load(std::string_view path);

// Lowers the reference count; at 0 the entry leaves its cache, the data
// attached to models under its keys is released and the potential freed.
void soap_od_unref(soap_od_potential *p);
void soap_access_unref(soap_access_potential *p);
void soap_pair_unref(soap_pair_potential *p);

// The cached potential of a file name, or null (no reference taken).
soap_od_potential *soap_od_cached(std::string_view path);
soap_access_potential *soap_access_cached(std::string_view path);
soap_pair_potential *soap_pair_cached(std::string_view path);

// Completes the spline records from the cell values at offset 6 of each.
void soap_pair_init_splines(soap_pair_potential &p, float first_bin, float width);

}  // namespace kvl
