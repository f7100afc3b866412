// Editing an alignment: the ends of chosen entries are trimmed to the region
// that another set of entries covers, with a given overhang.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Trims the entries named by `edit` ("all", "last" or codes) to the region
// where at least `minimum` entries named by `cover` ("all", "rest" or codes;
// a negative minimum means all of them) have begun and not yet ended, plus
// `overhang` positions; over the whole alignment or chain by chain.
// `removed` receives, per trimmed range, the residues removed at its start
// and at its end. Structure entries get their header range from their atom
// file. Returns the status.
int edit_alignment(alignment &aln, int overhang, const io_data &io, std::span<const std::string> edit,
                   std::span<const std::string> cover, int minimum, bool by_chain, std::vector<int> &removed,
                   libraries &libs);
// The most values edit_alignment can put in `removed` for this alignment.
int edit_removed_bound(const alignment &aln);

}  // namespace kvl
