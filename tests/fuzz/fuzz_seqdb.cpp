// PIR and FASTA sequence databases. The first byte picks the format (bit
// 0: FASTA), the cleaning of non-standard residues (bit 1), a chain list
// file (bit 2: the input after its first NUL byte) and the length limits
// (bits 3-7); the rest is the database file. Every chain read is then
// fetched through a window.
#include <glib.h>

#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const uint8_t *text = data + 1, *end = data + size;
  const uint8_t *nul = std::find(text, end, uint8_t{0});
  std::string list = "ALL";
  if ((flags & 4) && nul != end) {
    list = kvlfuzz::write_input(nul + 1, static_cast<size_t>(end - nul - 1), ".list");
    end = nul;
  }
  const std::string path = kvlfuzz::write_input(text, static_cast<size_t>(end - text), ".seq");
  static const int kMinLengths[] = {0, 0, 1, 3}, kMaxLengths[] = {100000, 100000, 5, 2, -1, 0, 30, 1};
  const int minlen = kMinLengths[(flags >> 3) & 3], maxlen = kMaxLengths[flags >> 5];
  kvl_sequence_db *db = kvl_sequence_db_new(nullptr);
  int status = 1;
  kvl_sequence_db_read(db, libs, list.c_str(), path.c_str(), (flags & 1) ? "FASTA" : "PIR", (flags >> 1) & 1, minlen,
                       maxlen, &status);
  if (status == 0) {
    kvl_sequence_db_window *window = kvl_sequence_db_window_new(db);
    for (int chain = 0; chain < db->nchn; ++chain) {
      const int position = kvl_sequence_db_chain_get(chain, db, window, 2, &status);
      if (status != 0 || position < 0) break;
      g_free(kvl_sequence_db_code_get(window, position));
      g_free(kvl_sequence_db_prottyp_get(window, position));
      for (int r = 0; r < 64 && kvl_sequence_db_restype_get(window, position, r) != 0; ++r) {}
    }
    kvl_sequence_db_window_free(window, db);
  }
  kvl_sequence_db_free(db);
  kvl_error_clear();
  return 0;
}
