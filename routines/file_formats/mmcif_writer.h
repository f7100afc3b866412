// The mmCIF writer: a model as one data block (method and scores, BLK
// residues, chains and entities, resolution, disulfide bonds, atom sites).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// Entity of each chain (element 0 unused): chains with identical
// residue-type sequences share one; entities are numbered in the order of
// their first chains. `first_chain` receives each entity's first chain.
std::vector<int> chain_entities(const sequence &seq, std::vector<int> &first_chain);

// Refuses (ValueError under `routine`) a chain name mmCIF cannot hold: one
// that is not UTF-8 text or holds a control character other than a tab.
int check_mmcif_chain_names(const sequence &seq, std::string_view routine);

// Writes the atoms of `order` (1-based atom indices within the model) as
// the data block "model". Returns the status (the file layer's pending
// error when the header could not be written).
int wrmmcif(FileHandle *fh, const model &mdl, std::span<const int> order, std::string_view extra,
            const libraries &libs);

// The disulfide-bond loop and its connection-type lines (only when the
// model has disulfide bonds).
void write_mmcif_struct_conn(FileHandle *fh, std::string &line, const model &mdl);

}  // namespace kvl
