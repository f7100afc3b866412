// Small-angle scattering files, read into a data set set up for the first
// atoms of a small model. The low two bits of the first byte pick the file
// the rest of the input is: 0 and 3 an experimental profile, 1 a P(r)
// file, 2 a form-factor file (bits 2-3 then pick the representation, bits
// 4-7 the number of atom types: 30 less their value).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  static kvl_model *mdl = kvlfuzz::read_pdb_model(libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb");
  if (size < 1) return 0;
  const int kind = data[0] & 3;
  const std::string path = kvlfuzz::write_input(data + 1, size - 1, ".dat");
  static const char *const kRepresentations[] = {"heav", "allh", "CA", "heav"};
  const char *represtyp = "heav";
  int natomtyp = 15;
  std::string formfactors = KVL_SOURCE_DIR "/kvllib/formfactors-int_tab_solvation.lib";
  if (kind == 2) {
    represtyp = kRepresentations[(data[0] >> 2) & 3];
    natomtyp = 30 - (data[0] >> 4);
    formfactors = path;
  }
  int atoms[40];
  for (int k = 0; k < 40; ++k) atoms[k] = k + 1;
  kvl_saxsdata *sd = kvl_saxsdata_new();
  int status = 1;
  kvl_saxs_ini(sd, mdl, atoms, 40, 0.0, 0.5, 200, 51, natomtyp, represtyp, formfactors.c_str(), "unity", 0.0, 0.0, 0.5,
               "reciprocal", 0.334, 0, 5000, 0.1, 300, 1.0, 0, 0, 0, 0, 0, &status);
  if (status == 0 && kind == 1)
    kvl_saxs_pr_read(sd, path.c_str(), &status);
  else if (status == 0 && kind != 2)
    kvl_saxs_read(sd, path.c_str(), &status);
  kvl_saxsdata_free(sd);
  kvl_error_clear();
  return 0;
}
