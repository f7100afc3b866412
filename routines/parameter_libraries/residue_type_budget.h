// A limit on the residue types that one coordinate-file read may add for
// residue names the residue-type library does not know.
#pragma once

#include "objects/libraries.h"

namespace kvl {

// Distinct residue names unknown to the residue-type library that one file
// may bring: each becomes a residue type of the shared libraries object.
constexpr int kMaxUnknownResidueNames = 2000;

// While one lives, a read may add at most `extra` residue types; one more is
// reported and thrown as residue_types_exhausted, which the owner of the
// budget catches.
struct residue_types_exhausted {};
class residue_type_budget {
 public:
  residue_type_budget(const libraries &libs, int extra);
  ~residue_type_budget();
  residue_type_budget(const residue_type_budget &) = delete;
  residue_type_budget &operator=(const residue_type_budget &) = delete;

 private:
  int saved_;
};

// Whether the budget that lives now (if any) allows no more residue types.
bool residue_type_budget_spent(const libraries &libs);

}  // namespace kvl
