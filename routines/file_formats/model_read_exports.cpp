// Exports that read models from coordinate files.
#include <korvanel/kvl_models.h>

#include <cstring>
#include <string>

#include "file_formats/model_read.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

void read_common(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, kvl_file *fh, const char *format,
                 const char *range, int id_width, bool keep, int *status) {
  // Starts as a failure, so both refused argument branches report 1 without starting a read.
  int st = 1;
  if (!mdl || !io || !libs) {
    report_error("kvl_model_read", ValueError, "Model, input settings and libraries are required");
  } else if (id_width < 0) {
    // This must be ruled out before the cast to size_t below, where -1 would become an enormous
    // width.
    report_errorf("kvl_model_read", ValueError, "Residue id width must not be negative: %d", id_width);
  } else {
    // Two ids of id_width characters; a string ending early reads as blanks.
    const size_t width = static_cast<size_t>(id_width);
    // With id_width 5 this is ten blanks; a range of "1:A" fills the first three and leaves the
    // second id blank.
    std::string ids(2 * width, ' ');
    // strnlen stops at the terminator or at both widths, so neither the source nor ids is overrun.
    if (range) std::memcpy(ids.data(), range, strnlen(range, 2 * width));
    const std::string_view all(ids);
    // The id views point into ids, which outlives the call.
    st = kvl_model_read2_f(rec(mdl), rec(io), rec(libs), fh, format ? format : "", all.substr(0, width),
                           all.substr(width, width), keep);
  }
  set_status(status, st);
}

}  // namespace

KVL_API void kvl_model_read(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, kvl_file *fh, const char *format,
                            const char *range, int id_width, int *status) {
  // Passing false makes a successful read end with the model's disulfide count at 0.
  read_common(mdl, io, libs, fh, format, range, id_width, false, status);
}

KVL_API void kvl_model_read2(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, kvl_file *fh, const char *format,
                             const char *range, int id_width, int keep_disulfides, int *status) {
  read_common(mdl, io, libs, fh, format, range, id_width, (keep_disulfides & 1) != 0, status);
}
