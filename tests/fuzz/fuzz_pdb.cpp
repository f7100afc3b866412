// PDB coordinate reader.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  // A new libraries object each time: a read that succeeds keeps the
  // residue types it added for unknown names.
  kvl_libraries *libs = kvlfuzz::restyp_libraries();
  std::string path = kvlfuzz::write_input(data, size, ".pdb");
  kvl_model *mdl = kvl_model_new(nullptr);
  kvl_io_data *io = kvl_io_data_new();
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    int status = 0;
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:   ", 7, &status);
  });
  kvl_io_data_free(io);
  kvl_model_free(mdl);
  kvl_libraries_free(libs);
  return 0;
}
