/*
 * Tests a model's atom count; a negative count fails just like zero.
 */
#include "structure_files/model_checks.h"

#include "runtime/messages.h"

namespace kvl {

void check_model_atoms(const model &mdl, std::string_view routine, int &status) {
  if (mdl.cd.natm > 0) return;
  wrtmsg(582, routine);
  status = 1;
}

}  // namespace kvl
