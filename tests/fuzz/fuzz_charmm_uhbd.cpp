// CHARMM and UHBD coordinate readers. The first byte picks the format (bit
// 0: UHBD) and whether hydrogens, waters and HETATM records are kept (bit
// 1); the rest is the coordinate file.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  if (size < 1) return 0;
  // A new libraries object each time, as for the PDB reader.
  kvl_libraries *libs = kvlfuzz::restyp_libraries();
  std::string path = kvlfuzz::write_input(data + 1, size - 1, ".crd");
  kvl_model *mdl = kvl_model_new(nullptr);
  kvl_io_data *io = kvl_io_data_new();
  io->read_hetatm = io->read_hydrogen = io->read_water = (data[0] >> 1) & 1;
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    int status = 0;
    kvl_model_read(mdl, io, libs, fh, (data[0] & 1) ? "UHBD" : "CHARMM", "FIRST:@END:   ", 7, &status);
  });
  kvl_io_data_free(io);
  kvl_model_free(mdl);
  kvl_libraries_free(libs);
  return 0;
}
