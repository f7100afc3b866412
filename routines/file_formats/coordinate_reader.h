// Reading coordinate files: the driver that picks the format, the PDB or
// mmCIF dispatcher, and the atom store that every format reader hands its
// accepted atoms to (residue range, residues, segments, residue types).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "objects/coordinates.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/sequence.h"
#include "runtime/file_handle.h"
#include "runtime/text.h"

namespace kvl {

// Status of a read that yields no atom.
inline constexpr int kNoAtomsRead = 4;

// The residue range of a read: begin and end residue number (5 characters)
// and chain (1 character; "@" matches every chain).
struct residue_range {
  std::string resnum[2];
  std::string chain[2];
};
// The range kept in a sequence.
residue_range range_of(const sequence &seq);

// The range words of the begin and end residue numbers.
struct range_flags {
  bool begin_first = false;  // begin is "FIRST"
  bool end_last = false;     // end is "LAST"
  bool end_end = false;      // end is "END"
  int count = -1;            // end "+N": N residues; -1 when not given
};
range_flags parse_residue_range(const residue_range &range);

// What the atom filter remembers of the residue name it looked up last.
struct residue_name_memo {
  std::string name;
  bool water = false;
  int standard = -1;  // a type of the library with a one-letter code: 1, 0; -1 not looked up
};

// State of one read, from its first to its last atom record.
struct atom_read_state {
  std::string prev_resnum;   // 5 characters as stored
  std::string prev_key;      // what tells residues apart (the full number)
  std::string prev_resname;  // up to 25 characters
  std::string prev_chain;
  int hetatm_count = 0;
  int atom_count = 0;
  std::string kept_altloc;
  // Atoms the filter took of the residue being read, one after another:
  // the name's length (a byte), 1 where the atom had an alternate location
  // (else 0), the name. One atom per name where locations differ.
  std::string taken_atoms;
  bool ter = false;
  // The next residue starts a segment whatever its record (mmCIF: a
  // second polymer under one author chain).
  bool new_polymer = false;
  bool in_range = false;
  bool end_met = false;  // a residue of the range's end number was started
  range_flags flags;
  bool segments = false;
  std::unordered_set<std::string> blk_residues;  // "number:chain", trimmed
  // The atom filter's look-ups, remembered for the last residue name.
  residue_name_memo resname_memo;
  // HETATM residues other than water that the atom filter skipped: their
  // count, the last one's "name number:chain" and the first one's; the
  // same of the waters it skipped.
  struct skipped_residues {
    int count = 0;
    std::string last, first;
    int waters = 0;
    std::string last_water, first_water;
  } skipped_hetatm;
  // Hydrogens of the range left out, as reading hydrogens is off.
  int skipped_hydrogens = 0;
  // Modified residues of the range read as their parent residues, per
  // kind in the order met: the file's name, the name read, the residues.
  struct converted_kind {
    std::string from, to;
    int count = 0;
  };
  std::vector<converted_kind> converted;
  // The range's first residue (number, chain), as the range gives it.
  std::string begin_resnum, begin_chain;

  // The start values: "%" markers, counts and flags cleared, no BLK residues.
  void start(const residue_range &range, bool build_segments);
  // True for an atom of this residue where the range has not begun yet:
  // the first residue of the range (of the chain where it is "FIRST").
  bool begins_range(std::string_view resnum, std::string_view chain) const;
  // Counts a hydrogen the filter left out where it lies in the range.
  void count_skipped_hydrogen(std::string_view resnum, std::string_view chain);
  // Counts a residue of the range read under another name (`from` as `to`).
  void count_converted(std::string_view from, std::string_view to);
};

// A TER record ends the residue being read: the next atom starts another
// residue (with its own alternate locations) even where it repeats the
// residue's number, name and chain.
void end_residue_at_ter(atom_read_state &state);
// True when an atom starts a residue: its residue key, name or chain differs
// from the last atom's, or a TER record stood between them.
inline bool starts_residue(const atom_read_state &state, std::string_view key, std::string_view resname,
                           std::string_view chain) {
  return state.ter || key != state.prev_key || !field_equal(resname, state.prev_resname) ||
         !field_equal(chain, state.prev_chain);
}

// One atom record as a format reader hands it over.
struct atom_record {
  std::string_view record;   // "ATOM  " or "HETATM"
  std::string_view name;     // atom name as read
  std::string_view resname;  // residue name
  std::string_view chain;
  std::string_view resnum;  // 5 characters, insertion code last
  std::string_view key;     // tells residues apart; the residue number when empty
  float x = 0, y = 0, z = 0;
  float occ = 0, biso = 0;
  std::string_view element;
  bool aligned_name = false;  // the name as columns 13-16 of a PDB record place it
  // The file's name of a modified residue read as `resname` (MSE read as
  // MET); empty for a residue read by its own name.
  std::string_view converted_from;
};

// Where the atoms go.
struct atom_sink {
  coordinates &cd;
  sequence &seq;
  libraries &libs;
  FileHandle *fh;  // for messages
  residue_range range;
  std::string_view reader;  // name of the format reader, for messages
};

// Stores one accepted atom; sets `stop` when the read ends before it.
// Returns the status.
int read_pdb_atom_coordinates(const atom_record &atom, atom_read_state &state, atom_sink &sink, bool &stop);

// The residue type of a completed residue; messages go out under `caller`.
int new_residue_from_file(std::string_view resnum, std::string_view chain, std::string_view resname, int hetatm_count,
                          int atom_count, const std::unordered_set<std::string> &blk_residues, libraries &libs,
                          std::string_view caller);

// Header defaults of a model read: protein type "structureX", no name or
// source, resolution and R-factor -1, objective function and identity -999.
void default_structure_header(model &mdl);

// The start and the end of a PDB or mmCIF read (atom and residue counts
// reset, one open segment; last residue typed, last segment closed,
// message 303 and status 4 when nothing was read).
void begin_structure_read(atom_sink &sink, atom_read_state &state, bool segments, model *mdl);
int end_structure_read(atom_sink &sink, atom_read_state &state, int status, std::string_view reader,
                       std::string_view format, model *mdl);

// The first byte of an atom's text field (atom name, residue name, chain,
// alternate location, insertion code) that written files cannot carry: a
// control byte other than a tab, or a byte that is not part of UTF-8 text;
// npos when there is none.
size_t unwritable_text_byte(std::string_view field);
// "a control byte" or "a byte that is not UTF-8 text", for a message about
// the byte that unwritable_text_byte found.
const char *unwritable_byte_kind(unsigned char byte);
// True when a value read as a double is held by a float (a coordinate,
// occupancy or B value), not overflowing to infinity.
bool fits_float(double v);

// "number:chain" with both parts trimmed.
std::string residue_id(std::string_view resnum, std::string_view chain);
// Both sides trimmed of blanks.
std::string_view trim_blanks(std::string_view s);

// Reads a structure from a PDB or an mmCIF file, chosen by the file's name.
// `mdl` given: header values are read into it and its arrays grown.
int rdpdb_or_mmcif(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
                   const residue_range &range, libraries &libs, model *mdl = nullptr);
// rdpdb_or_mmcif of a structure that is no model (a template, a file to be
// rewritten), with the limit of a model read on residue names unknown to
// the library; a failed read leaves no residue types added.
int rdpdb_or_mmcif_limited(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
                           const residue_range &range, libraries &libs);

// Reads a model in the format named by the FILE_FORMAT word ("PDB",
// "MMCIF", "PDB_OR_MMCIF", "CHARMM", "UHBD"),
// within the residue range kept in the model's sequence.
int read_model(FileHandle *fh, model &mdl, std::string_view format, const io_data &io, libraries &libs);

}  // namespace kvl
