// Checks that hold alignment entries against sequences and template
// structures, the argument checks of alignment commands, pairwise identity
// fractions, and the two reports over the templates (all entries but the
// last, which is the target).
#pragma once

#include <string_view>

#include "objects/alignment.h"
#include "objects/coordinates.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/sequence.h"

namespace kvl {

// Residue counts must agree (message 340, status 1); each residue whose
// type differs is reported (339) without failing.
int chk_aln_model(const sequence &a, const sequence &b, const libraries &libs);

// Compares entry iseq's residues with the sequence read from its atom file
// (`format` "pdb" or "mmcif"). The first residue whose code differs (block
// residues of the alignment excepted) or differing residue counts fail
// with a report under `routine`. Returns the status.
int report_restyp_mismatch(std::string_view format, int iseq, const coordinates &cd, const sequence &read,
                           const alignment &aln, std::string_view routine, const libraries &libs);

// Error-level window of the entry's and the file's residues around
// residue p (b residues before, a after), with chain ends and matches.
void show_mismatch_window(int p, int iseq, const alignment &aln, const sequence &read, int before, int after,
                          const libraries &libs);

// The alignment has at least one position and one entry (message 587).
int chk_aln_defined(const alignment &aln, std::string_view routine);
// Entries 1..n carry a read structure (message 282 at the first without).
int require_structures(const alignment &aln, int n, std::string_view routine);
// Identity fractions of the first n entries into fractglsim.
void fidbin(alignment &aln, int n);

// Reads the templates and finds their CA atoms (into idsta1); n becomes
// the number of templates.
int prepare_ca_templates(alignment &aln, int &n, const io_data &io, libraries &libs, std::string_view routine);
// Templates whose CA atoms of consecutive target residues lie further apart
// than the cutoff; `count` rows.
int check_alignment_seqstruc(alignment &aln, const io_data &io, libraries &libs, float cutoff, int &count);
// Equivalent CA atoms further apart than the cutoff after superposing each
// pair of templates; moves every template after the first.
int check_alignment_structures(alignment &aln, const io_data &io, libraries &libs, float cutoff, int &count);

}  // namespace kvl
