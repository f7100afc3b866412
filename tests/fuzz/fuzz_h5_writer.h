// Well-formed HDF5 files whose contents the fuzz input chooses: which
// datasets and attributes exist, their element types, ranks, dimensions
// (up to 2^60, left unwritten) and values. The readers' own checks are
// fuzzed this way; the HDF5 library's parsing of damaged files is not ours
// to test (it can fault inside the library on such files).
#pragma once

#include <hdf5.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kvlfuzz {

// The input as a stream of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  int pick(int n) { return byte() % n; }
  int32_t i32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  // Small integers most of the time, then full-range and extreme values.
  int64_t integer() {
    const int k = pick(8);
    if (k < 5) return static_cast<int8_t>(byte());
    if (k == 5) return i32();
    if (k == 6) return std::numeric_limits<int64_t>::max() - byte();
    return std::numeric_limits<int64_t>::min() + byte();
  }
  double real() {
    switch (pick(8)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return (byte() & 1) ? INFINITY : -INFINITY;
      case 2: return std::ldexp(1.0, byte() * 4 - 512);
      case 3: return -1.0e300;
      default: return static_cast<int8_t>(byte()) / 4.0;
    }
  }
  std::string word(const std::vector<std::string> &common) {
    if (!common.empty() && pick(4) != 0) return common[static_cast<size_t>(pick(static_cast<int>(common.size())))];
    std::string w(static_cast<size_t>(pick(12)), ' ');
    for (char &c : w) c = static_cast<char>(byte() % 127 + 1);
    return w;
  }

 private:
  const uint8_t *p_;
  size_t n_;
};

enum class Elem { I8, I16, I32, I64, U32, F32, F64, VarString, FixedString, Count };

inline hid_t file_type(Elem e, size_t fixed_len) {
  switch (e) {
    case Elem::I8: return H5Tcopy(H5T_STD_I8LE);
    case Elem::I16: return H5Tcopy(H5T_STD_I16LE);
    case Elem::I32: return H5Tcopy(H5T_STD_I32LE);
    case Elem::I64: return H5Tcopy(H5T_STD_I64LE);
    case Elem::U32: return H5Tcopy(H5T_STD_U32LE);
    case Elem::F32: return H5Tcopy(H5T_IEEE_F32LE);
    case Elem::F64: return H5Tcopy(H5T_IEEE_F64LE);
    default: {
      hid_t t = H5Tcopy(H5T_C_S1);
      H5Tset_size(t, e == Elem::VarString ? H5T_VARIABLE : fixed_len);
      return t;
    }
  }
}

inline hid_t link_plist() {
  hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  return lcpl;
}

// Values of `count` elements of kind e, chosen by the input, written with
// the matching memory type through `write` (dataset or attribute).
template <class Write>
void write_values(Choices &in, Elem e, size_t fixed_len, hsize_t count, const std::vector<std::string> &words,
                  Write write) {
  if (e == Elem::VarString || e == Elem::FixedString) {
    std::vector<std::string> values;
    for (hsize_t k = 0; k < count; ++k) values.push_back(in.word(words));
    hid_t mem = file_type(e, fixed_len);
    if (e == Elem::VarString) {
      std::vector<const char *> ptrs;
      for (const auto &v : values) ptrs.push_back(v.c_str());
      write(mem, ptrs.data());
    } else {
      std::vector<char> flat(count * fixed_len, '\0');
      for (hsize_t k = 0; k < count; ++k)
        std::memcpy(&flat[k * fixed_len], values[k].data(), std::min(fixed_len, values[k].size()));
      write(mem, flat.data());
    }
    H5Tclose(mem);
  } else if (e == Elem::F32 || e == Elem::F64) {
    std::vector<double> values;
    for (hsize_t k = 0; k < count; ++k) values.push_back(in.real());
    write(H5T_NATIVE_DOUBLE, values.data());
  } else {
    std::vector<int64_t> values;
    for (hsize_t k = 0; k < count; ++k) values.push_back(in.integer());
    write(H5T_NATIVE_INT64, values.data());
  }
}

inline constexpr hsize_t kWrittenLimit = 4096;  // larger datasets are left unwritten

// A dimension: mostly 0..6, sometimes 2^20..2^60.
inline hsize_t dimension(Choices &in) {
  const uint8_t b = in.byte();
  if (b < 240) return b % 7;
  return hsize_t{1} << (20 + (b - 240) * 4 % 44);
}

// A dataset at `path` of the input's choosing; `words` are likely strings.
inline void any_dataset(Choices &in, hid_t file, const std::string &path, const std::vector<std::string> &words) {
  const Elem e = static_cast<Elem>(in.pick(static_cast<int>(Elem::Count)));
  const size_t fixed_len = 1 + in.pick(8);
  const int rank = in.pick(4);
  std::vector<hsize_t> dims(static_cast<size_t>(rank));
  bool huge = false;
  hsize_t count = 1;
  for (auto &d : dims) {
    d = dimension(in);
    huge = huge || d > kWrittenLimit || (d > 0 && count > kWrittenLimit / d);
    if (!huge) count *= d;
  }
  hid_t space = rank == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(rank, dims.data(), nullptr);
  hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  if (huge) {  // chunked storage: nothing is allocated until written
    std::vector<hsize_t> chunk(dims.size(), 1);
    std::vector<hsize_t> maxdims(dims.size(), H5S_UNLIMITED);
    H5Sclose(space);
    space = H5Screate_simple(rank, dims.data(), maxdims.data());
    H5Pset_chunk(dcpl, rank, chunk.data());
  }
  hid_t type = file_type(e, fixed_len);
  hid_t lcpl = link_plist();
  hid_t dset = H5Dcreate2(file, path.c_str(), type, space, lcpl, dcpl, H5P_DEFAULT);
  if (dset >= 0 && !huge && count > 0 && in.pick(8) != 0)
    write_values(in, e, fixed_len, count, words,
                 [&](hid_t mem, const void *buf) { H5Dwrite(dset, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf); });
  if (dset >= 0) H5Dclose(dset);
  H5Pclose(lcpl), H5Tclose(type), H5Pclose(dcpl), H5Sclose(space);
}

// The group at `path`, with its parents, unless something is there already.
inline void ensure_group(hid_t file, const std::string &path) {
  if (H5Lexists(file, path.c_str(), H5P_DEFAULT) > 0) return;
  hid_t lcpl = link_plist();
  hid_t g = H5Gcreate2(file, path.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT);
  if (g >= 0) H5Gclose(g);
  H5Pclose(lcpl);
}

// An attribute `name` of the object at `path` (a group, made when missing).
inline void any_attribute(Choices &in, hid_t file, const std::string &path, const std::string &name) {
  ensure_group(file, path);
  hid_t obj = H5Oopen(file, path.c_str(), H5P_DEFAULT);
  if (obj < 0) return;
  const Elem e = static_cast<Elem>(in.pick(static_cast<int>(Elem::Count)));
  const size_t fixed_len = 1 + in.pick(8);
  const hsize_t n = static_cast<hsize_t>(in.pick(6));
  hid_t space = n == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
  hid_t type = file_type(e, fixed_len);
  hid_t attr = H5Acreate2(obj, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
  if (attr >= 0) {
    write_values(in, e, fixed_len, n == 0 ? 1 : n, {}, [&](hid_t mem, const void *buf) { H5Awrite(attr, mem, buf); });
    H5Aclose(attr);
  }
  H5Tclose(type), H5Sclose(space), H5Oclose(obj);
}

}  // namespace kvlfuzz
