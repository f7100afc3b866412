// Object-level operations of the alignment: comments, entry look-up and
// deletion, residue and gap edits of one entry, the entry's template
// structure, and the cursor searches for insertions and deletions of the
// last entry.
//
// Entry and residue arguments are the library's 1-based values. Operations
// that a caller reaches with an index check it and report an index outside
// its range (message 214 with the caller's value and range: `base` is 1 when
// the caller counts from 0, 0 when it counts from 1).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// True when 1 <= e <= nseq; otherwise message 214 under the routine.
bool entry_in_range(const alignment &aln, int e, std::string_view routine, int base = 1);

// Comment line `line` (1..maxcomment) without trailing blanks; status 1
// for a line outside the comment storage.
int alignment_comment_get(const alignment &aln, int line, std::string &text);
// Comment line `line` := text cut at 80 characters or blank-padded.
int alignment_comment_set(alignment &aln, int line, std::string_view text);
// Sets the number of comment lines, growing the storage when needed.
int alignment_ncomment_set(alignment &aln, int n);

// Deletes the listed entries (indices outside 1..nseq are ignored) and
// closes up the others in order; naln is unchanged.
void alnsequence_del(alignment &aln, std::span<const int> entries);

// Residue `residue` (1..nres) of entry `entry` gets the type and its code.
int alnresidue_type_set(alignment &aln, int residue, int entry, int type, const libraries &libs);
// Inserts ngap gaps into entry `entry` after its first `before` residues
// (0..nres); trailing gaps of the entry are used first.
int alnresidue_add_gaps(alignment &aln, int before, int entry, int ngap);
// Removes ngap gap positions of the entry after its first `before`
// residues; nothing happens when the range runs past the end or holds a
// residue of the entry.
int alnresidue_remove_gaps(alignment &aln, int before, int entry, int ngap);

// True when the entry's protein type contains "structure".
bool alnsequence_has_structure(const alignment &aln, int entry);
// Reads the entry's template structure unless it is already read.
int alnstructure_read(alignment &aln, int entry, const io_data &io, libraries &libs);
// Reads the entry's template structure from an open file.
int alnstructure_read_pdb(FileHandle *fh, alignment &aln, int entry, const io_data &io, libraries &libs);
// The entry's structure becomes unread and its cached properties invalid.
void alnstructure_invalidate(alignment &aln, int entry);

// The next insertion of the last entry after position `pos` (0 to start):
// its first and last residues widened by `extension`, of a length within
// min_length..max_length. `pos` becomes the insertion's end position, or -1
// (first and last 0) when there is none; returns `pos`.
int aln_next_insert(const alignment &aln, int &pos, int &first, int &last, int min_length, int max_length,
                    int extension);
// The next deletion of the last entry after position `pos`: the residues
// that flank it, widened by `extension` - 1. Returns the new `pos` (-1
// when there is none).
int aln_next_delete(const alignment &aln, int &pos, int &first, int &last, int extension);

}  // namespace kvl
