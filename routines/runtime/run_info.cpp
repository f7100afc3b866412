#include "runtime/run_info.h"

namespace kvl {

void start_clock() {}
void stop_clock() {}

}  // namespace kvl
