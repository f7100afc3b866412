// Force-field parameter reader.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  // Made anew for each input, because the reader fills the parameters inside this object; freeing
  // it below drops what one input loaded.
  kvl_libraries *libs = kvlfuzz::restyp_libraries();
  std::string path = kvlfuzz::write_input(data, size, ".lib");
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    int status = 0;
    kvl_parameters_read(&libs->parameters, libs, fh, &status);
  });
  kvl_libraries_free(libs);
  return 0;
}
