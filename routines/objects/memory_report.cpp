#include "objects/memory_report.h"

namespace kvl {

void memory_report(std::string_view, int) {}

}  // namespace kvl
