// Density map readers. The first byte picks the format (bit 6: XPLOR, else
// MRC), the filter (bits 0-2), the required cubic edge (bits 3-4; 0: any
// grid) and whether an MRC file's origin is taken (bit 5); the rest is the
// map file.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  if (size < 1) return 0;
  static const char *const kFilters[] = {"NONE",       "NONE",   "NONE",      "THRESHOLD",
                                         "THRESHOLD2", "SQUARE", "LAPLACIAN", "NONE"};
  const char *format = (data[0] >> 6) & 1 ? "XPLOR" : "MRC";
  const char *filter = kFilters[data[0] & 7];
  const int edge = (data[0] >> 3) & 3 ? 1 << ((data[0] >> 3) & 3) : 0;
  const int read_origin = (data[0] >> 5) & 1;
  const std::string path = kvlfuzz::write_input(data + 1, size - 1, ".map");
  kvl_density *den = kvl_density_new(nullptr);
  kvlfuzz::with_handle(path, [&](kvl_file *fh) {
    const float thresholds[2] = {0.1f, 0.5f};
    int status = 0;
    kvl_density_read(den, fh, format, edge, filter, 0.0f, 3.0f, thresholds, "SPHERE", 0.0f, 0.0f, 0.0f, read_origin,
                     "CCF", &status);
  });
  kvl_density_free(den);
  return 0;
}
