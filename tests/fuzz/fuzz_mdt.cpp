// MDT bin and table files, read into a library of the built-in features.
// The low bit of the first byte picks the file the rest of the input is:
// 0 the bin file, 1 a table file (read after the shipped bin file); a
// table that reads is then checked against the library.
#include "fuzz_support.h"
#include "restraints/mdt_files.h"
#include "restraints/mdt_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  if (size < 1) return 0;
  const std::string path = kvlfuzz::write_input(data + 1, size - 1, ".mdt");
  const kvl::libraries &l = *reinterpret_cast<kvl::libraries *>(libs);
  kvl::mdt_library lib;
  kvl::mdt_library_init(lib);
  kvl::mdt_register_builtin_features(lib);
  kvl::mdt table;
  kvl::mdt_init(table);
  if (data[0] & 1) {
    if (kvl::rdbin(KVL_SOURCE_DIR "/kvllib/mdt.bin", lib, l) == 0 && kvl::rdmdt(path, table, lib) == 0)
      kvl::ichkmdt(lib, table);
  } else {
    kvl::rdbin(path, lib, l);
  }
  kvl::mdt_dealloc(table);
  kvl::mdt_library_dealloc(lib);
  kvl_error_clear();
  return 0;
}
