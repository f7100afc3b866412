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

enum class cif_entity_type : int { polymer, non_polymer, water };

struct cif_entity {
  cif_entity_type kind = cif_entity_type::polymer;
  int segment = 0;       // a polymer's first segment
  int residue_type = 0;  // an ion's, a ligand's or water's type
};

// A label chain (_struct_asym row): a segment's polymer, one of its ions or
// ligands, or one run of its waters.
struct cif_label_chain {
  int segment = 0;
  int entity = 0;
  std::string id;
};

// How a sequence is written: entities (element 0 unused), label chains,
// and per residue (element 0 unused) its label chain (index into `chains`)
// and its position in its polymer (label_seq_id; 0 outside polymers).
struct cif_layout {
  std::vector<cif_entity> entities;
  std::vector<cif_label_chain> chains;
  std::vector<int> residue_chain;
  std::vector<int> residue_seq;
};

// Polymers are the residues of a segment from its first to its last
// residue of a polymer type (read as ATOM records, or of a type with a
// one-letter code), waters left out; segments with identical polymers
// share an entity. Every ion or ligand type is an entity, and so is water.
// A polymer's label chain is its segment's name when that is a word of
// letters and digits not used before; every other label chain gets the
// next of A..Z, AA, BA, .. that names no segment. With the residue numbers
// of `cd`, a water that repeats the number of the water before it starts
// another run, so that readers keep the two apart.
cif_layout mmcif_layout(const sequence &seq, const libraries &libs, const coordinates *cd = nullptr);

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
void write_mmcif_struct_conn(FileHandle *fh, std::string &line, const model &mdl, const cif_layout &layout);

}  // namespace kvl
