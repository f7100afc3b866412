// Geometric reports on the current coordinates: serious non-bonded clashes
// with the distribution of short contacts, the histogram of each atom's
// nearest non-bonded distance ("dmin.qplt") and the symmetry-breaking pairs.
#pragma once

#include <string_view>

#include "objects/model.h"

namespace kvl {

void short_contacts_report(const model &mdl);
// Writes the histogram to `file`; the open's or the write's status.
int dmin_histogram(const model &mdl, std::string_view file = "dmin.qplt");
void symmetry_report(const model &mdl, const symmetry &sym, float cutoff);

}  // namespace kvl
