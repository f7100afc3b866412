// Atom-classes file reader; classes that read are given to the atoms of a
// small model and taken away again.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  static kvl_model *mdl = kvlfuzz::read_pdb_model(libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb");
  const std::string path = kvlfuzz::write_input(data, size, ".lib");
  kvl_group_restraints *gprsr = kvl_group_restraints_new(nullptr);
  int status = 1;
  kvlfuzz::with_handle(path, [&](kvl_file *fh) { kvl_atom_classes_read(gprsr, fh, &status); });
  if (status == 0) {
    kvl_model_gprsr_set(mdl, libs, gprsr);
    kvl_model_gprsr_unset(mdl, libs);
  }
  kvl_group_restraints_free(gprsr);
  kvl_error_clear();
  return 0;
}
