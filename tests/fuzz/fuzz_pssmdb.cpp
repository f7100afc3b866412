// Text PSSM database reader.
#include "fuzz_support.h"

// Saves the input as a scratch file, reads it into a fresh database object and frees that,
// whatever the status.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  const std::string path = kvlfuzz::write_input(data, size, ".pssm");
  kvl_pssmdbobj *db = kvl_pssmdbobj_new(nullptr);
  int status = 1;
  kvl_pssmdbobj_read(db, path.c_str(), "TEXT", &status);
  kvl_pssmdbobj_free(db);
  kvl_error_clear();
  return 0;
}
