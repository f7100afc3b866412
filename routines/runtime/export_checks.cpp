#include "runtime/export_checks.h"

#include "runtime/log.h"

namespace kvl {

bool objects_given(std::initializer_list<const void *> objects, std::string_view routine) {
  for (const void *p : objects)
    if (!p) {
      report_error(routine, ValueError, "A required object is missing");
      return false;
    }
  return true;
}

}  // namespace kvl
