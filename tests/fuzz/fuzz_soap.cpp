// SOAP potential files: each input is loaded as a pairwise, an
// orientation-dependent and an accessibility potential, each released at
// once (the cache keys on the scratch file's name).
#include <hdf5.h>

#include "energy/terms/soap_potentials.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static bool quiet = (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
  (void)quiet;
  const std::string path = kvlfuzz::write_input(data, size, ".h5");
  kvl::soap_pair_unref(kvl::soap_pair_load(path));
  kvl::soap_od_unref(kvl::soap_od_load(path));
  kvl::soap_access_unref(kvl::soap_access_load(path));
  kvl_error_clear();
  return 0;
}
