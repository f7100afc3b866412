#include "restraints/restraint_make_args.h"
#include "runtime/log.h"

namespace kvl {

int r_distance(const restraint_make_args &) {
  report_error("r_distance", NotImplementedError, "Homology-derived distance restraints are not available yet");
  return 1;
}

}  // namespace kvl
