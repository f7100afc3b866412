// Binary sequence databases: a valid three-chain database whose datasets
// the input keeps, removes or replaces by a dataset of any type, shape and
// value; the database is then read through the library and every chain is
// fetched through a small window. An empty input is the valid database; an
// input that starts with the HDF5 signature is read as the file itself
// (damaged real files).
#include <glib.h>
#include <hdf5.h>
#include <hdf5_hl.h>

#include <string>
#include <vector>

#include "fuzz_h5_writer.h"
#include "fuzz_support.h"
#include "runtime/hdf5_io.h"

namespace {

const std::vector<std::string> kWords = {"X", "S", "1abc", "2xyz", "", "chain"};

void write_file(kvlfuzz::Choices &in, const std::string &path) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return;
  const int64_t starts[] = {1, 4, 6};
  const int lengths[] = {3, 2, 4};
  std::vector<char> codes(3 * 40, ' ');
  for (int k = 0; k < 3; ++k) codes[static_cast<size_t>(k) * 40] = static_cast<char>('a' + k);
  const float resolutions[] = {1.5f, -1.0f, 2.0f};
  const char types[] = {'X', 'S', 'X'};
  const uint8_t residues[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const hsize_t nres = 9;
  kvl::hdf_write_seqdb(file, 3, starts, lengths, codes.data(), resolutions, types, 40);
  H5LTmake_dataset(file, "/seqdb", 1, &nres, H5T_NATIVE_UCHAR, residues);
  for (const char *name : {"/iseqdb", "/nseqdb", "/resoldb", "/prottypdb", "/codep", "/seqdb"}) {
    const int how = in.pick(4);
    if (how == 0 || how == 3) continue;
    H5Ldelete(file, name, H5P_DEFAULT);
    if (how == 2) kvlfuzz::any_dataset(in, file, name, kWords);
  }
  H5Fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static bool quiet = (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), true);
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  (void)quiet;
  std::string path;
  if (kvlfuzz::is_hdf5(data, size)) {
    path = kvlfuzz::write_input(data, size, ".h5");
  } else {
    path = kvlfuzz::write_input(nullptr, 0, ".h5");
    kvlfuzz::Choices in(data, size);
    write_file(in, path);
  }
  kvl_sequence_db *db = kvl_sequence_db_new(nullptr);
  int status = 1;
  kvl_sequence_db_read(db, libs, "ALL", path.c_str(), "BINARY", 0, 0, 0, &status);
  if (status == 0) {
    kvl_sequence_db_window *window = kvl_sequence_db_window_new(db);
    for (int chain = 0; chain < db->nchn; ++chain) {
      const int position = kvl_sequence_db_chain_get(chain, db, window, 2, &status);
      if (status != 0 || position < 0) break;
      g_free(kvl_sequence_db_code_get(window, position));
      for (int r = 0; r < 64 && kvl_sequence_db_restype_get(window, position, r) != 0; ++r) {}
    }
    kvl_sequence_db_window_free(window, db);
  }
  kvl_sequence_db_free(db);
  kvl_error_clear();
  return 0;
}
