// Group-restraint (class-pair) file reader, over the atom classes of a
// small classes file.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  const std::string path = kvlfuzz::write_input(data, size, ".lib");
  kvl_group_restraints *gprsr = kvl_group_restraints_new(nullptr);
  // Starts as a failure, so the abort below also fires if the callback never runs.
  int status = 1;
  kvlfuzz::with_handle(KVL_SOURCE_DIR "/tests/python_energy/data/three_classes.lib",
                       [&](kvl_file *fh) { kvl_atom_classes_read(gprsr, fh, &status); });
  // The classes file is fixed, not fuzz input, so a failure here means a broken setup; stopping
  // keeps later inputs from running without classes.
  if (status != 0) std::abort();
  kvlfuzz::with_handle(path, [&](kvl_file *fh) { kvl_group_restraints_read(gprsr, libs, fh, &status); });
  kvl_group_restraints_free(gprsr);
  kvl_error_clear();
  return 0;
}
