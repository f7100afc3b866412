// PIR alignment reader.
#include "fuzz_support.h"

#ifndef KVL_FUZZ_FORMAT
// Default only: fuzz_fasta.cpp, fuzz_lumiseq.cpp and fuzz_pap.cpp define their own format and then
// include this source, so a change to the body below reaches all four alignment fuzzers.
#define KVL_FUZZ_FORMAT "PIR"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  std::string path = kvlfuzz::write_input(data, size, ".ali");
  kvl_alignment *aln = kvl_alignment_new(nullptr);
  kvl_io_data *io = kvl_io_data_new();
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    int status = 0, eof = 0;
    // Every entry.
    kvl_alignment_read(aln, io, libs, "ALL", 3, 1, nullptr, 0, 0, fh, 0, KVL_FUZZ_FORMAT, &eof, 0, &status);
  });
  kvl_io_data_free(io);
  kvl_alignment_free(aln);
  return 0;
}
