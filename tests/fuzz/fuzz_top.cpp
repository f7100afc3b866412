// Files that TOP scripts read through the library. The low two bits of the
// first byte pick what the rest of the input is: 0 a text unit read line by
// line, 1 a schedule file read into a model's schedule, 2 and 3 the
// schedule library, from which section 1 + (bits 2-3) is taken.
#include <glib.h>

#include <vector>

#include "fuzz_support.h"
#include "objects/model.h"
#include "runtime/install_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvlfuzz::start_library();
  static kvl_libraries *libs = kvlfuzz::restyp_libraries();
  static kvl_model *mdl = kvlfuzz::read_pdb_model(libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb");
  if (size < 1) return 0;
  const int kind = data[0] & 3;
  const std::string path = kvlfuzz::write_input(data + 1, size - 1, ".top");
  const std::vector<float> scale(static_cast<size_t>(kvl::physical_restraint_type_count()), 1.0f);
  const int nscale = static_cast<int>(scale.size());
  int status = 1;
  if (kind == 0) {
    int nlines = 0;
    kvl_top_open(30, path.c_str(), "", "OLD", "READ", &nlines, &status);
    if (status == 0) {
      for (int k = 0; k <= nlines; ++k) {
        char *line = nullptr;
        kvl_top_read(30, &line, &status);
        g_free(line);
        if (status != 0) break;
      }
      kvl_top_close(30);
    }
  } else if (kind == 1) {
    kvl_top_read_schedule(mdl, path.c_str(), scale.data(), nscale, &status);
  } else {
    const std::string saved = kvl::setting(kvl::Setting::SCHED_LIB);
    kvl::setting_set(kvl::Setting::SCHED_LIB, path);
    const int span[2] = {0, 99999};
    kvl_top_make_schedule(mdl, 1 + ((data[0] >> 2) & 3), span, scale.data(), nscale, &status);
    kvl::setting_set(kvl::Setting::SCHED_LIB, saved);
  }
  kvl_error_clear();
  return 0;
}
