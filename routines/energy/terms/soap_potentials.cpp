/*
 * Turns a SOAP potential file into a table in memory and shares it among its users by file name. A
 * load goes through load_cached, which finds the name in the cache or opens the file and hands it
 * to read_od, read_access or read_pair. These read the class tables first, since the dimensions of
 * /mdt are checked against them, then the bins and the cells; read_pair also lays its cells out as
 * spline records. A new potential starts with one reference, and a load has to be matched by an
 * unref of the same kind, which frees the potential when the count reaches zero.
 */
#include "energy/terms/soap_potentials.h"

#include "runtime/hdf5_api.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "energy/objective_function.h"
#include "model_queries/model_accessors.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_params.h"
#include "runtime/hdf5_io.h"
#include "runtime/hdf5_values.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// The transparent comparator lets find() take a string_view without building a string. The
// unique_ptr owns the potential, so the plain pointers handed out stay valid while other entries
// come and go.
template <class P>
using soap_cache = std::map<std::string, std::unique_ptr<P>, std::less<>>;

template <class P>
soap_cache<P> &cache_of() {
  // One static map exists per potential type, made on first use, so the same file name can sit in
  // two caches as two different kinds of potential.
  static soap_cache<P> cache;
  return cache;
}

// The common steps of a load: reuse the cached entry, or read the file into
// a new one that joins the cache only when the whole read succeeded.
template <class P>
P *load_cached(std::string_view path, int (*read)(hid_t, P &)) {
  // A hit adds a reference for the caller. A miss needs no increment, because the refcount member
  // already starts at 1 and that reference belongs to the caller.
  auto &cache = cache_of<P>();
  if (auto it = cache.find(path); it != cache.end()) {
    ++it->second->refcount;
    return it->second.get();
  }
  auto p = std::make_unique<P>();
  HdfFileRecord rec;
  const std::string name(path);
  hid_t file = hdf_open(name, H5F_ACC_RDONLY, H5P_DEFAULT, rec);
  if (file < 0) {
    hdf_report_read_failure(name);
    return nullptr;
  }
  int status = read(file, *p);
  if (status != 0) hdf_report_read_failure(name);
  // A failed close also fails the load, but it is reported only when the read itself succeeded, so
  // that one load gives one message from here.
  if (hdf_close(file, rec) < 0 && status == 0) {
    hdf_report_read_failure(name);
    status = 1;
  }
  // Returning here destroys the half-filled potential with its unique_ptr; the cache has not seen
  // it, so a later load of the same name reads the file again.
  if (status != 0) return nullptr;
  // The plain pointer is taken before the move, which leaves `p` empty.
  P *out = p.get();
  cache.emplace(name, std::move(p));
  return out;
}

template <class P>
P *cached(std::string_view path) {
  auto &cache = cache_of<P>();
  auto it = cache.find(path);
  return it == cache.end() ? nullptr : it->second.get();
}

// Drops a potential whose last reference went, with the model data kept
// under the keys.
template <class P>
void unref(P *p, std::initializer_list<const void *> keys) {
  // The count is lowered inside the test, so this runs once per reference given up; anything above
  // zero after that means another user remains.
  if (!p || --p->refcount > 0) return;
  // The keys are addresses of the potential or of its members. Model data filed under them has to
  // go before the erase below frees that memory, since a later potential could be allocated at the
  // same address and would then find stale entries.
  for (const void *k : keys) release_model_data(k);
  auto &cache = cache_of<P>();
  // The potential does not store its file name, so its entry is found by comparing pointers. The
  // erase destroys `*p`, and the caller's pointer is dead from then on.
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->second.get() == p) {
      cache.erase(it);
      return;
    }
  }
}

// Reports a message with up to three integers and returns 1, so that a reader can report and fail
// in one return statement. The values are cast to int to match the %d in the formats; a format
// with fewer places ignores the rest.
int format_error(const char *routine, const char *fmt, long long a, long long b = 0, long long c = 0) {
  report_errorf(routine, FileFormatError, fmt, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
  return 1;
}

// A table value that is not a finite number would poison every score it
// enters: the first one (its 1-based indices in `dims`, last fastest) is
// refused with the file's name. `at` maps a flat element index to the
// stored value.
template <class At>
int check_finite(hid_t file, const char *routine, const std::vector<hsize_t> &dims, At &&at) {
  int64_t count = 1;
  for (hsize_t d : dims) count *= static_cast<int64_t>(d);
  for (int64_t k = 0; k < count; ++k) {
    const float v = at(k);
    if (std::isfinite(v)) continue;
    char name[4096] = "";
    if (H5Fget_name(file, name, sizeof name) < 0) name[0] = '\0';
    std::string where;
    // Unravels the flat index from the last dimension backwards. With dims {2,3} and k = 4, the
    // last index is 4 % 3 + 1 = 2 with rest 1, and the first is 1 % 2 + 1 = 2, which prints as
    // (2,2).
    int64_t rest = k;
    std::vector<int64_t> index(dims.size());
    for (size_t d = dims.size(); d-- > 0;) {
      index[d] = rest % static_cast<int64_t>(dims[d]) + 1;
      rest /= static_cast<int64_t>(dims[d]);
    }
    for (size_t d = 0; d < index.size(); ++d) where += (d ? "," : "") + std::to_string(index[d]);
    report_errorf(routine, FileFormatError, "SOAP potential file %s: value (%s) of /mdt is not a finite number (%g)",
                  name, where.c_str(), static_cast<double>(v));
    return 1;
  }
  return 0;
}

// Product of the dimensions, checked against the value limit.
int checked_count(const std::vector<hsize_t> &dims, const char *path, int64_t &count) {
  count = 1;
  for (hsize_t d : dims) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // With a limit of 2^26, dims {8192,8192} just pass, while {8192,8193} fail because 8192
    // exceeds 67108864 / 8193 = 8191. A zero dimension skips the division and makes the count 0.
    // Since each dimension is also held to the limit, callers can narrow it to int32_t afterwards.
    if (d > static_cast<hsize_t>(kSoapMaxValues) || (d > 0 && count > kSoapMaxValues / static_cast<int64_t>(d))) {
      report_errorf("soap_read_potential", FileFormatError, "Dataset %s is too large", path);
      return 1;
    }
    count *= static_cast<int64_t>(d);
  }
  return 0;
}

// Reads a class table stored as three flat lists: the class names, the number of types in each
// class, and the names of all types one after another. A type takes natom + 1 names. With natom =
// 2 and ntypes {1,2}, nine names are expected; the first class takes names 0 to 2 and the second
// takes 3 to 8.
int soap_atom_classes_read(hid_t file, const std::string &path, int natom, soap_class_group &group) {
  group.natom = natom;
  group.classes.clear();
  std::vector<std::string> names, types;
  std::vector<int> ntypes;
  if (int st = hdf_read_strings(file, (path + "/class_names").c_str(), kSoapMaxValues, names); st != 0) return st;
  if (int st = hdf_read_ints(file, (path + "/ntypes").c_str(), names.size(), ntypes); st != 0) return st;
  int64_t total = 0;
  for (int n : ntypes) {
    if (n < 0) return format_error("soap_atom_classes_read", "Negative number of types (%d) in a class", n);
    total += n;
    // Testing inside the loop stops the sum soon after it passes the limit, before it can grow far
    // enough to overflow.
    if (total * (natom + 1) > kSoapMaxValues)
      return format_error("soap_atom_classes_read", "Too many types in the classes (%d)", total);
  }
  if (int st = hdf_read_strings(file, (path + "/type_names").c_str(), kSoapMaxValues, types); st != 0) return st;
  const int64_t expected = total * (natom + 1);
  // The fill loop below reads types[next++] without a bounds check and relies on this exact match.
  if (static_cast<int64_t>(types.size()) != expected)
    return format_error("soap_atom_classes_read", "Number of atom types (%d) does not match sum of ntypes (%d)",
                        static_cast<long long>(types.size()), expected);
  group.classes.resize(names.size());
  size_t next = 0;
  for (size_t c = 0; c < names.size(); ++c) {
    soap_class &cls = group.classes[c];
    cls.name = names[c];
    cls.entries.resize(static_cast<size_t>(ntypes[c]));
    for (auto &entry : cls.entries)
      for (int k = 0; k <= natom; ++k) entry.push_back(types[next++]);
  }
  return 0;
}

// Reads the scan settings that decide which atom pairs count. The span range has to be stored
// before bond_filter() is asked, as that looks at it. With a range of (-1,-1) the filter is off:
// the bond classes are not read, so a file may lack them, and `disulfide` keeps its default of
// false.
int soap_scan_read(hid_t file, soap_class_group &bonds) {
  int disulfide = 0, span[2] = {-1, -1}, chain[4] = {0, 0, 0, 0};
  if (read_hdf5_int_attr(file, "scan", "disulfide", 1, &disulfide) != 0 ||
      read_hdf5_int_attr(file, "scan", "bond_span_range", 2, span) != 0 ||
      read_hdf5_int_attr(file, "scan", "chain_span_range", 4, chain) != 0)
    return 1;
  bonds.natom = 2;
  bonds.intra_chain_only = chain[3] == 0;
  bonds.inter_chain_only = chain[2] != 0;
  bonds.bond_span_range[0] = span[0];
  bonds.bond_span_range[1] = span[1];
  if (!bonds.bond_filter()) return 0;
  if (int st = soap_atom_classes_read(file, "/library/bond_classes", 2, bonds); st != 0) return st;
  bonds.disulfide = disulfide != 0;
  return 0;
}

// First bin and width of a feature; the width must be a positive number.
int soap_feature_bins(hid_t file, int feature, float &first, float &width) {
  const std::string group = "/library/feature" + std::to_string(feature);
  if (read_hdf5_float_attr(file, group.c_str(), "bin_width", width) != 0 ||
      read_hdf5_float_attr(file, group.c_str(), "first_bin", first) != 0)
    return 1;
  // Written as !(width > 0) so that a NaN width is refused too; width <= 0 would let it through.
  // Callers divide by the width right after this.
  if (!(width > 0.0f) || !std::isfinite(width) || !std::isfinite(first)) {
    report_errorf("soap_read_bins", FileFormatError, "Bins of feature %d need a finite first bin and a positive width",
                  feature);
    return 1;
  }
  return 0;
}

// Reads the feature numbers of the table's dimensions; each reader uses them to find the
// /library/feature group that holds the bins of a dimension.
int read_features(hid_t file, hsize_t n, std::vector<int> &features) {
  return hdf_read_ints(file, "/features", n, features);
}

// Fills the orientation-dependent potential. The first four dimensions of /mdt are binned
// features, starting with the distance, and the last two are the tuple classes of the two atoms.
int read_od(hid_t file, soap_od_potential &p) {
  constexpr const char *routine = "soap_od_read_potential";
  if (int st = soap_atom_classes_read(file, "/library/tuples", 2, p.tuples); st != 0) return st;
  if (int st = soap_scan_read(file, p.bonds); st != 0) return st;
  std::vector<hsize_t> dims;
  if (int st = hdf_dataset_shape(file, "/mdt", dims); st != 0) return st;
  if (dims.size() != 6)
    return format_error(routine, "Potential should be 6-dimensional (it is %d-dimensional)",
                        static_cast<long long>(dims.size()));
  const auto ntuple = static_cast<hsize_t>(p.tuples.classes.size());
  // Tuple class numbers index these two dimensions directly during scoring, so both have to equal
  // the number of classes or a lookup could leave the table.
  if (dims[4] != ntuple || dims[5] != ntuple)
    return format_error(routine, "Mismatch between potential dimensions (%d,%d) and number of tuple classes (%d)",
                        static_cast<long long>(dims[4]), static_cast<long long>(dims[5]),
                        static_cast<long long>(ntuple));
  int64_t count = 0;
  // This has to come before the sizes are narrowed to int32_t and before `cells` is allocated.
  if (int st = checked_count(dims, "/mdt", count); st != 0) return st;
  std::vector<int> features;
  if (int st = read_features(file, 6, features); st != 0) return st;
  for (int k = 0; k < 4; ++k) {
    if (int st = soap_feature_bins(file, features[static_cast<size_t>(k)], p.first_bin[k], p.bin_width[k]); st != 0)
      return st;
    p.inv_width[k] = 1.0f / p.bin_width[k];
    p.size[k] = static_cast<int32_t>(dims[static_cast<size_t>(k)]);
  }
  p.cells.assign(static_cast<size_t>(count), 0.0f);
  if (count > 0)
    if (int st = hdf_read_floats(file, "/mdt", H5S_ALL, p.cells.data()); st != 0) return st;
  if (check_finite(file, routine, dims, [&](int64_t k) { return p.cells[static_cast<size_t>(k)]; }) != 0) return 1;
  // The cutoff is the upper edge of the last distance bin: a first bin at 0 with 30 bins of 0.5
  // gives 15.
  p.cutoff = p.first_bin[0] + static_cast<float>(p.size[0]) * p.bin_width[0];
  // Strides for a table whose last index runs fastest. With sizes 30, 6, 6, 12 and 10 tuple
  // classes, strides 5 down to 0 are 1, 10, 100, 1200, 7200 and 43200. The 64-bit `t` keeps the
  // products in 64 bits.
  const int64_t t = static_cast<int64_t>(ntuple);
  p.stride[5] = 1;
  p.stride[4] = t;
  p.stride[3] = t * t;
  p.stride[2] = p.size[3] * t * t;
  p.stride[1] = static_cast<int64_t>(p.size[2]) * p.stride[2];
  p.stride[0] = static_cast<int64_t>(p.size[1]) * p.stride[1];
  return 0;
}

// Fills the accessibility potential, a table of atom class by bin. The bins are those of the
// second feature; the first dimension is the class, whose size is checked against the class table
// instead.
int read_access(hid_t file, soap_access_potential &p) {
  constexpr const char *routine = "soap_read_potential";
  if (int st = soap_atom_classes_read(file, "/library/atom_classes", 1, p.classes); st != 0) return st;
  std::vector<int> features;
  if (int st = read_features(file, 2, features); st != 0) return st;
  float width = 0.0f;
  if (int st = soap_feature_bins(file, features[1], p.first_bin, width); st != 0) return st;
  p.inv_width = 1.0f / width;
  if (int st = read_hdf5_int_attr(file, "scan", "surftyp", 1, &p.surftyp); st != 0) return st;
  std::vector<hsize_t> dims;
  if (int st = hdf_dataset_shape(file, "/mdt", dims); st != 0) return st;
  if (dims.size() != 2)
    return format_error(routine, "Potential should be 2-dimensional (it is %d-dimensional)",
                        static_cast<long long>(dims.size()));
  if (dims[0] != p.classes.classes.size())
    return format_error(routine, "Mismatch between potential dimensions (%d) and number of atom classes (%d)",
                        static_cast<long long>(dims[0]), static_cast<long long>(p.classes.classes.size()));
  int64_t count = 0;
  if (int st = checked_count(dims, "/mdt", count); st != 0) return st;
  p.nbins = static_cast<int32_t>(dims[1]);
  p.cells.assign(static_cast<size_t>(count), 0.0f);
  if (count > 0)
    if (int st = hdf_read_floats(file, "/mdt", H5S_ALL, p.cells.data()); st != 0) return st;
  return check_finite(file, routine, dims, [&](int64_t k) { return p.cells[static_cast<size_t>(k)]; });
}

// Fills the pairwise potential, a table of class by class by distance bin. The bins come from the
// third feature, and the cells are read straight into the spline records that scoring uses.
int read_pair(hid_t file, soap_pair_potential &p) {
  constexpr const char *routine = "soap_read_potential";
  if (int st = soap_atom_classes_read(file, "/library/atom_classes", 1, p.classes); st != 0) return st;
  if (int st = soap_scan_read(file, p.bonds); st != 0) return st;
  std::vector<int> features;
  if (int st = read_features(file, 3, features); st != 0) return st;
  float first = 0.0f, width = 0.0f;
  if (int st = soap_feature_bins(file, features[2], first, width); st != 0) return st;
  std::vector<hsize_t> dims;
  if (int st = hdf_dataset_shape(file, "/mdt", dims); st != 0) return st;
  if (dims.size() != 3)
    return format_error(routine, "Potential should be 3-dimensional (it is %d-dimensional)",
                        static_cast<long long>(dims.size()));
  const auto nclass = static_cast<hsize_t>(p.classes.classes.size());
  if (dims[0] != nclass || dims[1] != nclass)
    return format_error(routine, "Mismatch between potential dimensions (%d,%d) and number of atom classes (%d)",
                        static_cast<long long>(dims[0]), static_cast<long long>(dims[1]),
                        static_cast<long long>(nclass));
  if (dims[2] == 0) return format_error(routine, "Potential has no distance bins (its last dimension is %d)", 0);
  // The spline records hold 2 N + 6 values per class pair.
  std::vector<hsize_t> memdims = {dims[0], dims[1], 0};
  int64_t count = 0;
  // Such a size is certain to fail in checked_count, which is called here for its message. Leaving
  // now keeps 2 * dims[2] + 6 from wrapping around to a small number that would pass the check
  // below.
  if (dims[2] > static_cast<hsize_t>(kSoapMaxValues)) return checked_count(dims, "/mdt", count);
  memdims[2] = 2 * dims[2] + 6;
  if (int st = checked_count(memdims, "/mdt", count); st != 0) return st;
  p.nbins = static_cast<int32_t>(dims[2]);
  p.record_length = 2 * p.nbins + 6;
  p.cutoff = first + static_cast<float>(p.nbins) * width;
  p.splines.assign(static_cast<size_t>(count), 0.0f);
  if (nclass > 0 && p.nbins > 0) {
    hid_t mem = H5Screate_simple(3, memdims.data(), nullptr);
    // The selection places the N file values of a class pair at offset 6 of its record and leaves
    // the other elements untouched. For N = 30 a record has 66 values: 0 to 5 are the header, 6 to
    // 35 come from the file, and 36 to 65 stay zero after the read.
    const hsize_t start[3] = {0, 0, 6}, block[3] = {dims[0], dims[1], dims[2]};
    if (mem < 0 || H5Sselect_hyperslab(mem, H5S_SELECT_SET, start, nullptr, block, nullptr) < 0) {
      if (mem >= 0) H5Sclose(mem);
      hdf_handle_error();
      return 1;
    }
    // The status is kept until the dataspace is closed, so that a failed read does not leak the
    // handle.
    const int st = hdf_read_floats(file, "/mdt", mem, p.splines.data());
    H5Sclose(mem);
    if (st != 0) return st;
    // The table's values sit after the 6 header values of each record.
    const int64_t nb = p.nbins, len = p.record_length;
    // Maps a file index to its place among the records. With nb = 30 and len = 66, k = 65 is value
    // 5 of record 2, at 2 * 66 + 6 + 5 = 143. The check runs before the splines are set up from
    // these values.
    if (check_finite(file, routine, dims,
                     [&](int64_t k) { return p.splines[static_cast<size_t>(k / nb * len + 6 + k % nb)]; }) != 0)
      return 1;
  }
  soap_pair_init_splines(p, first, width);
  return 0;
}

}  // namespace

// Both classes have to lie in 1 to n; class 0, meaning none, would index before the table, so
// callers filter it out first. With 4 classes and 66 values per record, the pair (2,3) starts at
// (1 * 4 + 2) * 66 = 396.
const float *soap_pair_potential::record(int c1, int c2) const {
  const size_t n = classes.classes.size();
  return splines.data() +
         ((static_cast<size_t>(c1 - 1) * n + static_cast<size_t>(c2 - 1)) * static_cast<size_t>(record_length));
}

void soap_pair_init_splines(soap_pair_potential &p, float first_bin, float width) {
  const size_t n = p.classes.classes.size();
  const int nb = p.nbins;
  const size_t len = static_cast<size_t>(p.record_length);
  for (size_t k = 0; k < n * n; ++k) {
    const std::span<float> rec(p.splines.data() + k * len, len);
    rec[0] = 0.0f;
    // The end points are bin centres, not edges. With a first bin at 0, width 0.5 and 30 bins,
    // rec[1] is 0.25 and rec[2] is 0.25 + 0.5 * 29 = 14.75, while the cutoff stays at the outer
    // edge, 15.
    rec[1] = first_bin + width / 2.0f;
    rec[2] = rec[1] + width * static_cast<float>(nb - 1);
    rec[3] = width;
    rec[4] = rec[5] = 0.0f;
    // soap_pair_eval builds the same seven integers for form_energy. The two have to agree, or a
    // record would be set up under one layout and evaluated under another.
    int32_t header[7] = {FORM_SPLINE, nb, 1, kTypeClassPair, 2, p.record_length, 1};
    setup_spline_params(rec, header);
  }
}

soap_od_potential *soap_od_load(std::string_view path) { return load_cached<soap_od_potential>(path, read_od); }
soap_access_potential *soap_access_load(std::string_view path) {
  return load_cached<soap_access_potential>(path, read_access);
}
soap_pair_potential *soap_pair_load(std::string_view path) { return load_cached<soap_pair_potential>(path, read_pair); }

// The null test comes before the member addresses are formed. The keys cover the data attached per
// potential (tuples) and per class group.
void soap_od_unref(soap_od_potential *p) {
  if (p) unref(p, {p, &p->tuples, &p->bonds});
}
void soap_access_unref(soap_access_potential *p) {
  if (p) unref(p, {&p->classes});
}
void soap_pair_unref(soap_pair_potential *p) {
  if (p) unref(p, {&p->classes, &p->bonds});
}

// The lookups do not raise the count, so the result is good only while some other user still holds
// a reference.
soap_od_potential *soap_od_cached(std::string_view path) { return cached<soap_od_potential>(path); }
soap_access_potential *soap_access_cached(std::string_view path) { return cached<soap_access_potential>(path); }
soap_pair_potential *soap_pair_cached(std::string_view path) { return cached<soap_pair_potential>(path); }

}  // namespace kvl
