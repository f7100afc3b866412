// HDF5 files: opened through the library, then the index datasets of a
// binary sequence database are read back with their stated dimensions.
#include <vector>

#include "fuzz_support.h"
#include "runtime/hdf5_io.h"

namespace {

// Reads a one-dimensional dataset of at most `limit` elements.
template <class T>
void read_1d(hid_t file, const char *name, hid_t type, hsize_t limit) {
  hsize_t dims[1] = {0};
  if (kvl::dataset_get_ndsize(file, name, 1, dims) < 0 || dims[0] == 0 || dims[0] > limit) return;
  std::vector<T> buffer(static_cast<size_t>(dims[0]));
  kvl::dataset_read(file, name, 1, dims, type, buffer.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static bool quiet = (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
  (void)quiet;
  std::string path = kvlfuzz::write_input(data, size, ".h5");
  kvl::HdfFileRecord rec;
  hid_t file = kvl::hdf_open(path, H5F_ACC_RDONLY, H5P_DEFAULT, rec);
  if (file >= 0) {
    constexpr hsize_t kLimit = 1 << 16;
    read_1d<int64_t>(file, "/iseqdb", H5T_NATIVE_INT64, kLimit);
    read_1d<int>(file, "/nseqdb", H5T_NATIVE_INT, kLimit);
    read_1d<float>(file, "/resoldb", H5T_NATIVE_FLOAT, kLimit);
    read_1d<char>(file, "/prottypdb", H5T_NATIVE_CHAR, kLimit);
    hsize_t dims[2] = {0, 0};
    if (kvl::dataset_get_ndsize(file, "/codep", 2, dims) >= 0 && dims[0] * dims[1] > 0 && dims[0] < kLimit &&
        dims[1] < 1024) {
      std::vector<char> codes(static_cast<size_t>(dims[0] * dims[1]));
      kvl::dataset_read(file, "/codep", 2, dims, H5T_NATIVE_CHAR, codes.data());
    }
    kvl::hdf_close(file, rec);
  }
  kvl_error_clear();
  return 0;
}
