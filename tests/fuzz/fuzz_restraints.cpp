// Restraints file reader, into a model of 40 atoms.
#include "fuzz_support.h"

namespace {

// Feeds each input to the restraints reader with a newly built model, so restraints from one input
// cannot reach the next; only the residue libraries stay alive between calls. The model is itself
// made by writing PDB text to a scratch file and reading that back.
kvl_model *make_model(kvl_libraries *libs) {
  std::string pdb;
  char line[96];
  for (int k = 1; k <= 40; ++k) {
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n", k, k,
                  3.8 * k, 0.5 * (k % 3), 0.0);
    pdb += line;
  }
  std::string path = kvlfuzz::write_input(reinterpret_cast<const uint8_t *>(pdb.data()), pdb.size(), ".pdb");
  kvl_model *mdl = kvl_model_new(nullptr);
  kvl_io_data *io = kvl_io_data_new();
  int status = 1;
  kvlfuzz::with_handle(path,
                       [&](kvl_file *fh) { kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:   ", 7, &status); });
  kvl_io_data_free(io);
  // Status starts at 1, so this also catches a file that could not be opened, when with_handle
  // never runs the lambda.
  if (status != 0) std::abort();
  return mdl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  kvl_model *mdl = make_model(libs);
  std::string path = kvlfuzz::write_input(data, size, ".rsr");
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    int status = 0;
    kvl_restraints_read(mdl, fh, &status);
  });
  kvl_model_free(mdl);
  return 0;
}
