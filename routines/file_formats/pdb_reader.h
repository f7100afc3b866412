// The PDB coordinate reader: header records of the experiment, then the
// ATOM and HETATM records of the first model through the atom filter (shared
// with the mmCIF and sequence readers) into the atom store.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "file_formats/coordinate_reader.h"

namespace kvl {

// The fields of one atom record that the filter reads. The record name,
// residue name, atom name and element are blank-padded fields that the
// filter may rewrite in place (modified residues, GLU OE, the element).
struct atom_filter_fields {
  std::span<char> record;   // 6 characters or more
  std::span<char> resname;  // 3 characters or more
  std::string_view altloc;
  std::span<char> name;  // 4 characters or more
  std::string_view resnum;
  std::string_view chain;
  std::span<char> element;  // 2 characters or more
  bool aligned = false;     // the name as columns 13-16 of a PDB record place it
  // The residue number as messages show it, where `resnum` is a key that
  // tells residues apart (mmCIF); empty: `resnum`.
  std::string_view shown_resnum = {};
};

// The alternate-location state the filter keeps.
struct altloc_state {
  std::string_view prev_resnum;  // residue key of the last stored residue
  std::string_view prev_chain;
  std::string &kept;  // kept alternate location
  // Atoms taken of the residue (as atom_read_state::taken_atoms holds
  // them); null where atoms are not kept (residue sequences).
  std::string *taken;
};

// True when the atom record is to be stored (see the io_data switches).
// The element of an atom to be stored is settled in its field: a symbol
// the file gives stays, else the one its names tell (element_from_names)
// replaces what the field holds; a hydrogen is an atom of element H.
// `memo` remembers the look-ups of the last residue name.
// HETATM residues skipped (not water) are counted in `skipped` when given;
// `hydrogen_left_out`, when given, tells whether a hydrogen was refused;
// `converted_from`, when given, gets the file's name of a modified residue
// read as its parent residue (MSE as MET), else is emptied.
bool filter_atom_line(atom_filter_fields &f, altloc_state &alt, const io_data &io, const libraries &libs,
                      residue_name_memo &memo, atom_read_state::skipped_residues *skipped = nullptr,
                      bool *hydrogen_left_out = nullptr, std::string_view *converted_from = nullptr);

// Applies one header record to the model and the BLK residue set.
void read_pdb_header(std::string_view line, model &mdl, std::unordered_set<std::string> &blk_residues);

// A real of a fixed-width field: the number written in it (`10` is 10.0),
// blanks on either side left out; an all-blank field is 0. False when the
// field holds anything else, a blank between its characters included.
bool read_fixed_real(std::string_view field, float &value);
// [-]digits[.digits] (either part may be empty, not both) of at most 15
// digits, nothing around it: its value by one division of two exact
// doubles, so rounded as a full parse rounds it. False for any other text.
bool exact_decimal(std::string_view text, double &value);

// Rewrites a hybrid-36 residue number of an ATOM or HETATM line (columns
// 23-26: A000 for 10000, the form of numbers past 9999) in place as the
// decimal number it encodes, in columns 23-27. Refuses, under `routine`, a
// number that does not fit these 5 columns (past 99999, or with an insertion
// code); status 1. Other text is left as it is.
int decode_hybrid36_resnum(std::span<char> line, FileHandle *fh, std::string_view routine);

// Reports a field that read_fixed_real refused, under `routine`: a blank
// inside the number by file, line and column (`first_column`, 1-based, is
// the field's first), anything else as a number that cannot be converted.
// Returns 1.
int number_field_failed(FileHandle *fh, std::string_view routine, std::string_view field, size_t first_column);

// Reads the structure of a PDB file (first model only); arguments as
// rdpdb_or_mmcif. Returns the status (4 when no atom was read).
int rdpdb(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments, const residue_range &range,
          libraries &libs, model *mdl = nullptr);

}  // namespace kvl
