// SOAP potential files: the input chooses, part by part, a valid pairwise
// potential's content, nothing, or a dataset or attribute of any type,
// shape and value; the file is loaded as a pairwise, an orientation-dependent
// and an accessibility potential, each released at once (the cache keys on
// the scratch file's name). An empty input is a valid pairwise potential.
#include <hdf5.h>

#include <string>
#include <vector>

#include "energy/terms/soap_potentials.h"
#include "fuzz_h5_writer.h"
#include "fuzz_support.h"

namespace {

using kvlfuzz::Choices;

// Builds an HDF5 file from the choices drawn out of the input, then passes its name to three
// loaders in turn. write_file draws every choice from one shared stream, so the order of its calls
// decides which input bytes shape which part; reordering them changes what a stored input means.
// The helpers below it write either the expected content or, through the kvlfuzz::any_ functions,
// arbitrary datasets and attributes that take their strings from this word list. The file must be
// closed before the loaders open it.
const std::vector<std::string> kWords = {"*", "C", "O", "CA", "N", "ALA", "GLY", "Cclass", "Oclass", "1", "7", ""};

// Writes a one-dimensional dataset of variable-length strings. Creation may fail, and then the
// write is skipped while the other handles are still closed.
void strings(hid_t file, const std::string &path, const std::vector<std::string> &values) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  const hsize_t n = values.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t lcpl = kvlfuzz::link_plist();
  hid_t dset = H5Dcreate2(file, path.c_str(), type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
  // These pointers borrow the buffers of `values`, which must stay unchanged until H5Dwrite
  // returns.
  std::vector<const char *> ptrs;
  for (const auto &v : values) ptrs.push_back(v.c_str());
  if (dset >= 0 && n > 0) H5Dwrite(dset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data());
  if (dset >= 0) H5Dclose(dset);
  H5Pclose(lcpl), H5Sclose(space), H5Tclose(type);
}

// T must be the C++ type that mem_type describes, and the product of `dims` must equal
// values.size(): with H5S_ALL, HDF5 takes the number of elements to read from the dataspace, not
// from the vector.
template <class T>
void numbers(hid_t file, const std::string &path, hid_t file_type, hid_t mem_type, const std::vector<hsize_t> &dims,
             const std::vector<T> &values) {
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t lcpl = kvlfuzz::link_plist();
  hid_t dset = H5Dcreate2(file, path.c_str(), file_type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
  if (dset >= 0 && !values.empty()) H5Dwrite(dset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  if (dset >= 0) H5Dclose(dset);
  H5Pclose(lcpl), H5Sclose(space);
}

// One part: 0 = the valid content, 1 = absent, 2 = anything, 3 = the valid
// content with a changed count.
int part(Choices &in) { return in.pick(4); }

// A class table of `natom` atoms per entry: two classes of one entry each.
void classes(Choices &in, hid_t file, const std::string &path, int natom) {
  const int how = part(in);
  if (how == 1) return;
  const std::vector<std::string> names = {"Cclass", "Oclass"};
  std::vector<std::string> types;
  for (const char *atom : {"C", "O"}) {
    types.push_back("*");
    for (int k = 0; k < natom; ++k) types.push_back(k == 0 ? atom : "CA");
  }
  std::vector<int> ntypes = {1, 1};
  // The byte is taken as signed, so a count can fall to zero or below: 0xFF adds -1 and turns 1
  // into 0. The type names stay as they were and no longer match the count.
  if (how == 3) ntypes[static_cast<size_t>(in.pick(2))] += static_cast<int8_t>(in.byte());
  for (const char *name : {"/class_names", "/ntypes", "/type_names"}) {
    const std::string full = path + name;
    // The second pick is drawn only when `how` is 2, separately for each of the three tables, so
    // arbitrary and valid tables can stand side by side.
    if (how == 2 && in.pick(2) == 0) {
      kvlfuzz::any_dataset(in, file, full, kWords);
    } else if (full.ends_with("/ntypes")) {
      numbers(file, full, H5T_STD_I32LE, H5T_NATIVE_INT, {ntypes.size()}, ntypes);
    } else {
      strings(file, full, full.ends_with("/class_names") ? names : types);
    }
  }
}

// `valid` must not be empty, because choice 3 overwrites its first element; it is passed by value,
// so the caller's list is untouched.
void int_attribute(Choices &in, hid_t file, const std::string &name, std::vector<int> valid) {
  const int how = part(in);
  if (how == 1) return;
  if (how == 2) return kvlfuzz::any_attribute(in, file, "/scan", name);
  if (how == 3) valid[0] = static_cast<int8_t>(in.byte());
  // H5Acreate_by_name attaches to an existing object and does not create one, so the group has to
  // come first.
  kvlfuzz::ensure_group(file, "/scan");
  const hsize_t n = valid.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t attr =
      H5Acreate_by_name(file, "/scan", name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (attr >= 0) H5Awrite(attr, H5T_NATIVE_INT, valid.data()), H5Aclose(attr);
  H5Sclose(space);
}

void write_file(Choices &in, const std::string &path) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return;
  classes(in, file, "/library/atom_classes", 1);
  classes(in, file, "/library/tuples", 2);
  if (in.pick(2)) classes(in, file, "/library/bond_classes", 2);
  std::vector<int> features = {1, 1, 7};
  switch (part(in)) {
    case 0: numbers(file, "/features", H5T_STD_I32LE, H5T_NATIVE_INT, {3}, features); break;
    case 2: kvlfuzz::any_dataset(in, file, "/features", kWords); break;
    // One of the three entries is replaced, not shifted, by a signed byte from -128 to 127.
    case 3:
      features[static_cast<size_t>(in.pick(3))] = static_cast<int8_t>(in.byte());
      numbers(file, "/features", H5T_STD_I32LE, H5T_NATIVE_INT, {3}, features);
      break;
    default: break;
  }
  // Between 1 and 8 bins; the number is drawn here but used only as the last dimension of /mdt.
  const int nbins = 1 + in.pick(8);
  for (int k = 0, groups = 1 + in.pick(3); k < groups; ++k) {
    // The first group is feature7, matching the 7 in the valid feature list. Later ones are drawn
    // from 0 to 39 and may repeat a group; creating an attribute that is already there fails, and
    // the check on `attr` skips it.
    const std::string group = "/library/feature" + std::to_string(k == 0 ? 7 : in.pick(40));
    for (const char *name : {"first_bin", "bin_width"}) {
      if (in.pick(4) == 0) {
        kvlfuzz::any_attribute(in, file, group, name);
        continue;
      }
      kvlfuzz::ensure_group(file, group);
      // The first letter tells the two names apart: first_bin gets 0.0 and bin_width 0.5.
      const float value = name[0] == 'f' ? 0.0f : 0.5f;
      const hsize_t one = 1;
      hid_t space = H5Screate_simple(1, &one, nullptr);
      hid_t attr =
          H5Acreate_by_name(file, group.c_str(), name, H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      if (attr >= 0) H5Awrite(attr, H5T_NATIVE_FLOAT, &value), H5Aclose(attr);
      H5Sclose(space);
    }
  }
  int_attribute(in, file, "disulfide", {0});
  int_attribute(in, file, "bond_span_range", {-1, -1});
  int_attribute(in, file, "chain_span_range", {0, 0, 0, 1});
  int_attribute(in, file, "surftyp", {1});
  switch (part(in)) {
    case 0:
    // There is no count to change here, so choice 3 shares the valid content.
    case 3: {
      // Two classes by two classes by bins, in step with the two entries that classes() writes: 3
      // bins make 2 * 2 * 3 = 12 cells.
      std::vector<hsize_t> dims = {2, 2, static_cast<hsize_t>(nbins)};
      std::vector<float> cells(dims[0] * dims[1] * dims[2]);
      for (float &c : cells) c = static_cast<float>(in.real());
      numbers(file, "/mdt", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, dims, cells);
      break;
    }
    case 2: kvlfuzz::any_dataset(in, file, "/mdt", kWords); break;
    default: break;
  }
  H5Fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  // The comma expression runs once, when the static is initialised, and turns off HDF5's automatic
  // error printing, which malformed files would otherwise trigger on input after input.
  static bool quiet = (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
  (void)quiet;
  // The empty write only yields a name that is registered for removal at exit; write_file then
  // truncates and fills the file.
  const std::string path = kvlfuzz::write_input(nullptr, 0, ".h5");
  Choices in(data, size);
  write_file(in, path);
  kvl::soap_pair_unref(kvl::soap_pair_load(path));
  kvl::soap_od_unref(kvl::soap_od_load(path));
  kvl::soap_access_unref(kvl::soap_access_load(path));
  kvl_error_clear();
  return 0;
}
