/* Alignments: reading and writing alignment files, comments, entries, the
 * residues and gaps of an entry, template structures, and checks of the
 * alignment against sequences and structures.
 *
 * Entry, residue and comment-line indices are 0-based (i, ires), except the
 * entry number iseq of the three residue edits, which counts from 1. An
 * index outside its range is reported as an IndexError and the call does
 * nothing (getters return NULL or -1, status exports set status 1).
 * Fixed-width character arrays (codes, atom files) hold `n` fields of
 * `len` characters each; a field ends at its first NUL or at its trailing
 * blanks.
 */
#ifndef KORVANEL_KVL_ALIGNMENTS_H
#define KORVANEL_KVL_ALIGNMENTS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Reads the entries named by `codes` (one per entry slot after the entries
 * already present; a code holding the word "all" takes every entry of the
 * file) from the open file in ALIGNMENT_FORMAT "PIR", "FASTA", "PAP",
 * "LUMISEQ" or "PSS" (one entry: a sequence with its predicted secondary
 * structure). PAP and LUMISEQ entries take their atom files from
 * `atom_files` (else their codes); a PAP, LUMISEQ or PSS read that fails
 * leaves the alignment as it was. Atom
 * files locate the entries' structures in the directories of `io`.
 * remove_gaps drops positions where every entry has a gap;
 * allow_alternatives lets a structure entry's residues match modified
 * residues when its range is located in its atom file. *eof is 1 when the
 * file ended. */
KVL_API void kvl_alignment_read(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *codes,
                                int code_len, int ncodes, const char *atom_files, int atom_file_len, int natom_files,
                                kvl_file *fh, int remove_gaps, const char *format, int *eof, int allow_alternatives,
                                int *status);
/* Appends the next entry of a "PIR" or "FASTA" file; at the end of the file
 * nothing is appended and *eof is 1 (FASTA: already with the last entry). */
KVL_API void kvl_alignment_read_one(kvl_alignment *aln, kvl_file *fh, kvl_io_data *io, kvl_libraries *libs,
                                    int remove_gaps, const char *format, int allow_alternatives, int *eof, int *status);
/* Writes the alignment in ALIGNMENT_FORMAT "PIR", "FASTA", "PAP", "LUMISEQ"
 * or "PRAXON", chain breaks restored. For PAP (and LUMISEQ, which shows no
 * feature rows), `features` chooses rows among "ACCURACY HELIX BETA
 * ACCESSIBILITY STRAIGHTNESS CONSERVATION INDICES GAPS PRED_SS CONF_SS";
 * with restricted_conservation, a position is conserved when entries
 * 1..conservation_count equal entries conservation_count+1.. in order. */
KVL_API void kvl_alignment_write(kvl_alignment *aln, kvl_libraries *libs, kvl_file *fh, const char *format,
                                 const char *features, int conservation_count, int restricted_conservation,
                                 int *status);
/* No entries, positions or comments. */
KVL_API void kvl_alignment_clear(kvl_alignment *aln);

/* Comment line i (0..maxcomment-1) without trailing blanks (g_free). */
KVL_API char *kvl_alignment_comment_get(kvl_alignment *aln, int i);
/* Comment line i := text, cut at 80 characters. */
KVL_API void kvl_alignment_comment_set(kvl_alignment *aln, int i, const char *text);
/* The number of comment lines; the storage grows as needed. */
KVL_API void kvl_alignment_ncomment_set(kvl_alignment *aln, int n);
/* Index of the first entry with this code (trailing blanks ignored, case
 * significant); -1 when none. */
KVL_API int kvl_alignment_find_code(kvl_alignment *aln, const char *code);
/* Deletes the listed entries (indices outside 0..nseq-1 are ignored). */
KVL_API void kvl_alnsequence_del(kvl_alignment *aln, const int *entries, int n);

/* Residue ires of entry iseq (1..nseq) gets the residue type and its code. */
KVL_API void kvl_alnresidue_type_set(kvl_alignment *aln, int ires, int iseq, int restyp, kvl_libraries *libs);
/* Inserts ngap gap positions into entry iseq after its first ires residues
 * (0..nres); the entry's trailing gaps are used first. */
KVL_API void kvl_alnresidue_add_gaps(kvl_alignment *aln, int ires, int iseq, int ngap);
/* Removes ngap gap positions of entry iseq after its first ires residues;
 * nothing happens when they run past the end or hold a residue. */
KVL_API void kvl_alnresidue_remove_gaps(kvl_alignment *aln, int ires, int iseq, int ngap);

/* -1 when entry i's protein type contains "structure", else 0. */
KVL_API int kvl_alnsequence_has_structure(kvl_alignment *aln, int i);
/* Reads entry i's template structure from its atom file unless read. */
KVL_API void kvl_alnstructure_read(kvl_alignment *aln, int i, kvl_io_data *io, kvl_libraries *libs, int *status);
/* Reads entry i's template structure from an open PDB or mmCIF file. */
KVL_API void kvl_alnstructure_read_pdb(kvl_file *fh, kvl_alignment *aln, int i, kvl_io_data *io, kvl_libraries *libs,
                                       int *status);
/* Writes template coordinates with their sequence (an entry's members) in PDB format. */
KVL_API void kvl_alnstructure_write(const kvl_coordinates *cd, const kvl_sequence *seq, kvl_file *fh,
                                    const kvl_libraries *libs, int *status);
/* Entry i's structure is read again next time. */
KVL_API void kvl_alnstructure_invalidate(kvl_alignment *aln, int i);

/* Cursor searches over the last entry (the target): start at 0, pass the
 * returned position back, stop at -1. Positions and the residue numbers
 * *first and *last are the library's (residues from 1; 0 when none).
 * next_insert: target residues opposite gaps in every other entry, widened
 * by `extension` and of a length within minlen..maxlen. next_delete: the
 * target residues flanking a gap of the target, widened by extension - 1. */
KVL_API int kvl_alignment_next_insert(kvl_alignment *aln, int start, int *newpos, int *first, int *last, int minlen,
                                      int maxlen, int extension);
KVL_API int kvl_alignment_next_delete(kvl_alignment *aln, int start, int *newpos, int *first, int *last, int extension);

/* The records of entry i, in place. */
KVL_API kvl_sequence *kvl_alignment_sequence_get(kvl_alignment *aln, int i);
KVL_API kvl_structure *kvl_alignment_structure_get(kvl_alignment *aln, int i);
KVL_API kvl_alnsequence *kvl_alignment_alnsequence_get(kvl_alignment *aln, int i);

/* Residue counts of the model and entry i must agree; differing residue
 * types are reported. */
KVL_API void kvl_alnsequence_check_model(kvl_alignment *aln, int i, kvl_model *mdl, kvl_libraries *libs, int *status);
/* Reports target neighbours whose template CA atoms lie more than `cutoff`
 * angstroms apart; *count rows. */
KVL_API void kvl_alignment_check_seqstruc(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                                          int *count, int *status);
/* Superposes each pair of templates and reports equivalent CA atoms more
 * than `cutoff` angstroms apart; templates after the first are moved. */
KVL_API void kvl_alignment_check_structures(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                                            int *count, int *status);

/* Trims the ends of the entries named by `edit_codes` ("all", "last" or
 * codes) to the positions where at least `minimum` of the entries named by
 * `cover_codes` ("all", "rest" or codes; minimum < 0: all of them) have
 * begun and not yet ended, plus `overhang` positions; with by_chain, chain
 * by chain of the one entry to edit (a sequence). *removed (g_free; NULL
 * when empty) holds *nremoved integers: per trimmed range the residues
 * removed at its start and at its end. Structure entries take their new
 * residue range from their atom files; positions left with gaps only are
 * removed. */
KVL_API void kvl_alignment_edit(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int overhang,
                                const char *edit_codes, int edit_len, int nedit, const char *cover_codes, int cover_len,
                                int ncover, int minimum, int by_chain, int **removed, int *nremoved, int *status);
/* Appends a sequence entry from a one-letter text ("/" separates chains,
 * "-" marks gaps): protein type "sequence", empty code and atom file,
 * chains A, B, ... (blank for one chain), range 1 to "+" and the residue
 * count. An unknown residue code fails and leaves the entry count. */
KVL_API void kvl_alignment_append_sequence(kvl_alignment *aln, const char *sequence, kvl_libraries *libs, int *status);
/* Appends the model as a structure entry whose template structure is the
 * model's coordinates; an empty code takes the atom file name and an empty
 * atom file the code. A code that an entry already has is refused (the
 * error recorded, the alignment unchanged). */
KVL_API void kvl_alignment_append_model(kvl_alignment *aln, const kvl_model *mdl, const kvl_libraries *libs,
                                        const char *atom_file, const char *code);

/* The model takes the residue numbers and chain ids of the template model
 * through entries 0 (template) and 1 (model) of the alignment, or residue
 * by residue when it has no positions; a model residue opposite a template
 * gap takes the previous number with the next insertion code. */
KVL_API void kvl_model_res_num_from(kvl_model *mdl, const kvl_model *tpl, const kvl_alignment *aln,
                                    const kvl_libraries *libs, int *status);
/* Every entry takes entry i's predicted secondary structure and confidence
 * (created when absent). */
KVL_API void kvl_transfer_res_prop(kvl_alignment *aln, int i);
/* Temperature factors of the model's atoms from a two-entry alignment whose
 * entry 0 is the model's sequence: 0 for a residue aligned to a residue of
 * entry 1, 2 opposite a gap of entry 1, 1 next to a gap of entry 0. */
KVL_API void kvl_model_color(kvl_model *mdl, const kvl_alignment *aln, int *status);
/* Writes, per entry, its cysteines and charges and, for template
 * structures, candidate disulfides, omega deviations and chain breaks to
 * the output log. */
KVL_API void kvl_alignment_describe(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int *status);

KVL_END_DECLS

#endif
