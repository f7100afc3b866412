#include "runtime/export_guard.h"

#include <new>

#include "runtime/log.h"

namespace kvl {

void export_failed(const char *name, std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
      report_errorf(name, MemoryError, "Out of memory in %s", name);
    } catch (const std::exception &e) {
      report_errorf(name, KorvanelError, "Internal error in %s: %s", name, e.what());
    } catch (...) {
      report_errorf(name, KorvanelError, "Internal error in %s", name);
    }
  } catch (...) {
    // No memory left for the report: a record that needs none says it.
    error_set_out_of_memory(name);
  }
}

}  // namespace kvl
