// Data libraries named by libs.lib: the first byte of the input picks the
// library that the rest of the input replaces; then the whole set is loaded
// into a new libraries object, as at start-up.
#include <array>

#include "fuzz_support.h"
#include "objects/libraries.h"
#include "parameter_libraries/library_loading.h"
#include "runtime/file_handle.h"
#include "runtime/install_paths.h"

namespace {

constexpr std::array<kvl::Setting, 11> kLibraries{
    kvl::Setting::RESGRP_LIB,  kvl::Setting::SSTRUC_LIB,  kvl::Setting::RESDIH_LIB, kvl::Setting::RADII_LIB,
    kvl::Setting::RADII14_LIB, kvl::Setting::MNCHDEF_LIB, kvl::Setting::MNCH_LIB,   kvl::Setting::MNCH1_LIB,
    kvl::Setting::MNCH2_LIB,   kvl::Setting::MNCH3_LIB,   kvl::Setting::RR_MAT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  if (size < 1) return 0;
  const kvl::Setting which = kLibraries[data[0] % kLibraries.size()];
  const std::string saved = kvl::setting(which);
  kvl::setting_set(which, kvlfuzz::write_input(data + 1, size - 1, ".lib"));
  kvl_libraries *libs = kvl_libraries_new(nullptr);
  kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  if (fh) kvl::read_all_libs(*reinterpret_cast<kvl::libraries *>(libs), fh);
  int flag = 0;
  kvl::file_close(fh, flag);
  kvl_libraries_free(libs);
  kvl::setting_set(which, saved);
  kvl_error_clear();
  return 0;
}
