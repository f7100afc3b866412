#include "restraints/restraint_make_args.h"
#include "runtime/log.h"

namespace kvl {

int r_nonb_pair(const restraint_make_args &, const nonbonded_switches &) {
  report_error("r_nonb_pair", NotImplementedError, "Static non-bonded restraints are not available yet");
  return 1;
}

int r_one_atom(const restraint_make_args &) {
  report_error("r_one_atom", NotImplementedError, "One-atom restraints are not available yet");
  return 1;
}

}  // namespace kvl
