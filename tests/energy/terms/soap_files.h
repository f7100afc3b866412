// Writes small SOAP potential files (HDF5) for the tests: class tables,
// feature bins, "scan" attributes and the "/mdt" table, each part optional
// or deliberately malformed.
#pragma once

#include <hdf5.h>
#include <hdf5_hl.h>

#include <map>
#include <string>
#include <vector>

namespace kvltest {

struct SoapClass {
  std::string name;
  std::vector<std::vector<std::string>> entries;  // residue, then atom names
};

struct SoapFile {
  std::string classes_path = "/library/atom_classes";
  int natom = 1;
  std::vector<SoapClass> classes;
  int ntypes_offset = 0;                // added to the first class's "ntypes" (a malformed count)
  std::vector<SoapClass> bond_classes;  // written when not empty
  std::vector<int> features;
  bool features_as_text = false;                 // "/features" stored as strings
  std::map<int, std::pair<float, float>> bins;   // feature: first bin, width
  std::map<std::string, std::vector<int>> scan;  // attributes of "/scan"
  std::vector<hsize_t> mdt_dims;
  std::vector<float> mdt;  // written when it fills mdt_dims; else the dataset is left unwritten
};

namespace soap_detail {

inline hid_t link_plist() {
  hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  return lcpl;
}

inline void write_strings(hid_t file, const std::string &path, const std::vector<std::string> &values) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  const hsize_t n = values.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t lcpl = link_plist();
  hid_t dset = H5Dcreate2(file, path.c_str(), type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
  std::vector<const char *> ptrs;
  for (const auto &v : values) ptrs.push_back(v.c_str());
  if (n > 0) H5Dwrite(dset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data());
  H5Dclose(dset), H5Pclose(lcpl), H5Sclose(space), H5Tclose(type);
}

inline void write_ints(hid_t file, const std::string &path, const std::vector<int> &values) {
  const hsize_t n = values.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t lcpl = link_plist();
  hid_t dset = H5Dcreate2(file, path.c_str(), H5T_STD_I32LE, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
  if (n > 0) H5Dwrite(dset, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(dset), H5Pclose(lcpl), H5Sclose(space);
}

inline void write_classes(hid_t file, const std::string &path, int natom, const std::vector<SoapClass> &classes,
                          int ntypes_offset) {
  std::vector<std::string> names, types;
  std::vector<int> ntypes;
  for (const auto &c : classes) {
    names.push_back(c.name);
    ntypes.push_back(static_cast<int>(c.entries.size()));
    for (const auto &e : c.entries)
      for (int k = 0; k <= natom && k < static_cast<int>(e.size()); ++k) types.push_back(e[static_cast<size_t>(k)]);
  }
  if (!ntypes.empty()) ntypes[0] += ntypes_offset;
  write_strings(file, path + "/class_names", names);
  write_ints(file, path + "/ntypes", ntypes);
  write_strings(file, path + "/type_names", types);
}

inline void group(hid_t file, const std::string &path) {
  hid_t lcpl = link_plist();
  hid_t g = H5Gcreate2(file, path.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT);
  H5Gclose(g), H5Pclose(lcpl);
}

}  // namespace soap_detail

inline void write_soap_file(const std::string &path, const SoapFile &f) {
  using namespace soap_detail;
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  write_classes(file, f.classes_path, f.natom, f.classes, f.ntypes_offset);
  if (!f.bond_classes.empty()) write_classes(file, "/library/bond_classes", 2, f.bond_classes, 0);
  if (!f.features.empty() && f.features_as_text) {
    std::vector<std::string> words;
    for (int k : f.features) words.push_back(std::to_string(k));
    write_strings(file, "/features", words);
  } else if (!f.features.empty()) {
    write_ints(file, "/features", f.features);
  }
  for (const auto &[k, b] : f.bins) {
    const std::string g = "/library/feature" + std::to_string(k);
    group(file, g);
    H5LTset_attribute_float(file, g.c_str(), "first_bin", &b.first, 1);
    H5LTset_attribute_float(file, g.c_str(), "bin_width", &b.second, 1);
  }
  if (!f.scan.empty()) {
    group(file, "/scan");
    for (const auto &[name, v] : f.scan) H5LTset_attribute_int(file, "/scan", name.c_str(), v.data(), v.size());
  }
  if (!f.mdt_dims.empty()) {
    hid_t space = H5Screate_simple(static_cast<int>(f.mdt_dims.size()), f.mdt_dims.data(), nullptr);
    hid_t dset = H5Dcreate2(file, "/mdt", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    hsize_t count = 1;
    for (hsize_t d : f.mdt_dims) count *= d;
    if (count == f.mdt.size() && count > 0)
      H5Dwrite(dset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, f.mdt.data());
    H5Dclose(dset), H5Sclose(space);
  }
  H5Fclose(file);
}

// The scan attributes of a file without bond filter, both chain kinds.
inline std::map<std::string, std::vector<int>> open_scan() {
  return {{"disulfide", {0}}, {"bond_span_range", {-1, -1}}, {"chain_span_range", {0, 0, 0, 1}}};
}

// A pairwise potential over `classes` (one atom name each, any residue)
// with `nbins` distance bins from `first` by `width`; cell (c1, c2, k) is
// value(c1, c2, k) (0-based).
template <class F>
SoapFile pair_file(const std::vector<std::string> &atoms, int nbins, float first, float width, F value) {
  SoapFile f;
  for (const auto &a : atoms) f.classes.push_back({a + "class", {{"*", a}}});
  f.features = {1, 1, 7};
  f.bins[7] = {first, width};
  f.scan = open_scan();
  const hsize_t n = atoms.size();
  f.mdt_dims = {n, n, static_cast<hsize_t>(nbins)};
  for (hsize_t i = 0; i < n; ++i)
    for (hsize_t j = 0; j < n; ++j)
      for (int k = 0; k < nbins; ++k) f.mdt.push_back(value(static_cast<int>(i), static_cast<int>(j), k));
  return f;
}

}  // namespace kvltest
