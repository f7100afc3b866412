// The residue types that one coordinate-file read may still add.
#include "parameter_libraries/residue_type_budget.h"

namespace kvl {

namespace {
int g_residue_type_end = -1;  // the budget's end; -1 for none
}  // namespace

residue_type_budget::residue_type_budget(const libraries &libs, int extra) : saved_(g_residue_type_end) {
  g_residue_type_end = libs.nrestyp + extra;
}

residue_type_budget::~residue_type_budget() { g_residue_type_end = saved_; }

bool residue_type_budget_spent(const libraries &libs) {
  return g_residue_type_end >= 0 && libs.nrestyp >= g_residue_type_end;
}

}  // namespace kvl
