// Text profile reader; a profile that reads is written back as text.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  const std::string path = kvlfuzz::write_input(data, size, ".prf");
  kvl_profile *prf = kvl_profile_new(nullptr);
  // Nonzero until the reader reports success, so a profile that was rejected or never read is not
  // passed to the writer.
  int status = 1;
  kvlfuzz::with_handle(path, [&](kvl_file *fh) { kvl_profile_read_text(prf, libs, fh, &status); });
  if (status == 0) {
    // Writing zero bytes serves to obtain a scratch path, which is then opened again for the text
    // output.
    const std::string out = kvlfuzz::write_input(nullptr, 0, ".out");
    kvl_file *fh = kvl_file_open(out.c_str(), "w");
    if (fh) kvl_profile_write_text(prf, libs, fh, &status);
    int error = 0;
    kvl_file_close(fh, &error);
  }
  kvl_profile_free(prf);
  kvl_error_clear();
  return 0;
}
