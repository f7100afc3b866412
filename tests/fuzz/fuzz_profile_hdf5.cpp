// HDF5 profile files: a valid three-sequence profile written by the
// library, whose datasets the input keeps, removes or replaces by a
// dataset of any type, shape and value; the file is then read through the
// library. An empty input is the valid profile. An input that starts with
// the HDF5 signature is read as the file itself (damaged real files).
#include <hdf5.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_h5_writer.h"
#include "fuzz_support.h"
#include "objects/handles.h"
#include "objects/profile.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/profile_files.h"

namespace {

const std::vector<std::string> kWords = {"X", "S", "A", "-", "ACDEF", "GH-KL", "1abc", ""};
const char *const kDatasets[] = {"/n_prof_iterations",
                                 "/matrix_offset",
                                 "/gap_penalties_1d",
                                 "/iter",
                                 "/nres",
                                 "/i1res",
                                 "/i2res",
                                 "/j1res",
                                 "/j2res",
                                 "/neqv",
                                 "/fid",
                                 "/evalue",
                                 "/sequence",
                                 "/prottyp",
                                 "/code"};

// The bytes of the valid profile file, written once.
const std::string &valid_file(kvl_libraries *libs) {
  static const std::string bytes = [libs] {
    const kvl::libraries &l = kvl::rec(libs);
    const char *const rows[] = {"ACDEF-GHIK", "AC-EFWGHIK", "-CDEYWGH--"};
    kvl::profile *p = kvl::new_profile().release();
    p->nseq = 3;
    p->npos = 10;
    kvl::amaxprofile(*p);
    for (int i = 1; i <= p->nseq; ++i) {
      p->code(i).assign("seq" + std::to_string(i));
      p->prottyp(i).assign(i == 1 ? "X" : "S");
      p->nres(i) = 8;
      p->iter(i) = i - 1;
      p->fid(i) = 0.5f * static_cast<float>(i);
      p->evalue(i) = 1.0e-3 * i;
      for (int j = 1; j <= p->npos; ++j) p->sprofile(j, i) = kvl::restyp_from_code(l, rows[i - 1][j - 1]);
    }
    const std::string path = kvlfuzz::write_input(nullptr, 0, ".valid.h5");
    if (kvl::write_profile_binary(path, *p, l) != 0) std::abort();
    kvl::free_profile(p);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static bool quiet = (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  (void)quiet;
  const std::string &valid = valid_file(libs);
  std::string path;
  if (kvlfuzz::is_hdf5(data, size)) {
    path = kvlfuzz::write_input(data, size, ".h5");
  } else {
    path = kvlfuzz::write_input(reinterpret_cast<const uint8_t *>(valid.data()), valid.size(), ".h5");
    kvlfuzz::Choices in(data, size);
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file < 0) std::abort();
    for (const char *name : kDatasets) {
      const int how = in.pick(4);
      if (how == 0 || how == 3) continue;
      H5Ldelete(file, name, H5P_DEFAULT);
      if (how == 2) kvlfuzz::any_dataset(in, file, name, kWords);
    }
    H5Fclose(file);
  }
  kvl_profile *prf = kvl_profile_new(nullptr);
  int status = 1;
  kvl_profile_read_binary(prf, libs, path.c_str(), &status);
  kvl_profile_free(prf);
  kvl_error_clear();
  return 0;
}
