"""Working with an alignment: more entries read from files in any layout,
sequences and models appended, ends trimmed, the alignment written in every
layout, its entries described; the alignment checked against its template
structures and a model, the target's insertions and deletions, comments,
gaps and entries deleted, template structures read, written and searched
for disulfides; and, through an alignment, a model's residue numbers, its
temperature factors and predicted secondary structure.

These methods belong to `Alignment` and `Model`. Entries are named by their
codes or given by their 0-based index.

    env = Environment()
    aln = Alignment(env)
    aln.append_sequence('MKV/LLE')
    aln.append_model(model, atom_file='model.pdb', align_code='mdl')
    aln.write('out.pap', format='PAP', features='INDICES CONSERVATION')
    aln.describe()
    aln.check_structures(3.5)
    loops = aln.insertions(min_length=3)
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._files import _File  # noqa: F401 (imported from here by others)
from korvanel._lib import array_view, glib, int_array, new_handle, new_string
from korvanel.editing import _call, _fields
from korvanel.errors import KorvanelError, reported_call

__all__ = ['Alignment', 'AlignmentEditing', 'AlignmentFile', 'ModelAlignment', 'READ_FORMATS', 'WRITE_FORMATS']

#: Layouts an alignment is read from and written to.
READ_FORMATS = ('PIR', 'FASTA', 'PAP', 'LUMISEQ', 'PSS')
WRITE_FORMATS = ('PIR', 'FASTA', 'PAP', 'LUMISEQ', 'PRAXON')

_INTP = ctypes.POINTER(ctypes.c_int)


def _codes(codes):
    """A code or a list of codes as a list."""
    return [codes] if isinstance(codes, str) else list(codes)


def _after_blanks(count, texts):
    """`texts` as fixed-width fields after `count` blank ones (the entries
    present), and the width; the blanks are made at once, not one by one."""
    buffer, width = _fields(texts)
    return b' ' * (width * count) + buffer, width


class AlignmentEditing:
    """The alignment methods of `Alignment`."""

    def _head(self):
        return _capi.kvl_alignment.from_address(self._aln)

    def __len__(self):
        """The number of entries."""
        return self._head().nseq

    @property
    def positions(self):
        """The number of alignment positions."""
        return self._head().naln

    @property
    def codes(self):
        """The codes of the entries in entry order, read from the library's
        entries at each call ('' for an entry without a code), so that every
        operation that adds, removes or reorders entries shows at once."""
        head = self._head()
        n = head.nseq
        entries = array_view(head.alnseq, _capi.kvl_alnsequence, n)
        if entries is None:
            entries = [_capi.kvl_alnsequence.from_address(lib.kvl_alignment_alnsequence_get(self._aln, i))
                       for i in range(max(n, 0))]
        return [ctypes.string_at(e.code).decode('utf-8', 'replace') if e.code else '' for e in entries]

    def _entry(self, entry):
        return self.index(entry) if isinstance(entry, str) else int(entry)

    def append(self, file, codes=('all',), format='PIR', remove_gaps=True, atom_files=(),
               allow_alternatives=False):
        """Reads entries of `file` after those present, in `format`: "PIR",
        "FASTA", "PAP", "LUMISEQ" or "PSS" (one entry: a sequence with its
        predicted secondary structure and confidence). `codes` name the new
        entries in order ("all" takes every entry of the file); a FASTA
        entry's code is the first word of its header, which ends at a blank
        or at the byte 0x01 that joins the deflines of NCBI's non-redundant
        databases; PAP and
        LUMISEQ entries take their atom files from `atom_files`, else their
        codes. A call that raises leaves the alignment as it was; returns
        True when the file was read to its end (PIR and FASTA). Rows of one file that differ in length are padded
        with gaps at the end and named, with their lengths, in a logged
        warning; a PIR entry whose sequence does not end in "*" before the
        next entry raises FileFormatError naming it; two entries of the file
        that would join the alignment with one code raise FileFormatError
        naming the code and both entry lines (entries after the last code
        asked for included), and an entry whose code an entry present
        already has raises ValueError; a code not in the file
        raises ValueError naming the file and the codes it holds; a PIR or
        FASTA file with no entry of its format at all (another format, or
        empty) raises FileFormatError naming it; an entry line holding a
        control byte (the 0x01 of a FASTA header excepted) raises
        FileFormatError naming its line and column; a FASTA entry without
        a sequence line is a row of gaps, and entries that hold no position
        at all raise FileFormatError. Residue codes are taken as they stand: a
        lower-case letter names no residue and raises, where SequenceDB
        reads it as the residue of its upper-case letter. A file
        that cannot be opened raises the OSError of its cause
        (FileNotFoundError, IsADirectoryError, ...). `remove_gaps` (default
        True) drops the positions where every entry has a gap;
        `allow_alternatives` (default False) allows residue alternatives
        where a structure entry's sequence is located in its atom file.

        Defaults: `codes` ('all',), `format` 'PIR', `atom_files` () (the
            codes)."""
        present = len(self)
        wanted = _codes(codes)
        buffer, width = _after_blanks(present, wanted)
        files, file_width = _after_blanks(present, list(atom_files)) if atom_files else (None, 0)
        eof = ctypes.c_int(0)
        with _File(file, 'r') as fh:
            _call(lib.kvl_alignment_read, self._aln, self.env._io, self.env._libs, buffer, width, present + len(wanted),
                  files, file_width, present + len(atom_files) if atom_files else 0, fh, int(remove_gaps),
                  format.encode(), ctypes.byref(eof), int(allow_alternatives))
        return bool(eof.value)

    def append_sequence(self, sequence):
        """Appends an entry from `sequence`, a one-letter text ("/" separates chains,
        "-" marks gaps); it has no code and the protein type "sequence". An
        unknown residue code raises and appends nothing, and so do a
        sequence of no residue and no gap (ValueError: an entry needs a
        position, "-" at least) and a sequence without the memory for it
        (MemoryError)."""
        _call(lib.kvl_alignment_append_sequence, self._aln, sequence.encode(), self.env._libs)

    def append_model(self, model, atom_file='', align_code=''):
        """Appends `model` as a structure entry whose template structure is
        the model's own coordinates, coded `align_code` (else the atom file
        name `atom_file`, default ''); the model can then serve as a template without being written
        and read back. A code that an entry already has raises ValueError
        and appends nothing; so does a model without the memory for it
        (MemoryError)."""
        reported_call(lib.kvl_alignment_append_model, self._aln, model._mdl, self.env._libs,
                      os.fsencode(atom_file), align_code.encode())

    def edit(self, edit_codes='last', cover_codes='rest', overhang=0, minimum=-1, by_chain=False):
        """Trims the ends of the entries `edit_codes` ("all", "last" or codes)
        to the positions where at least `minimum` of the entries
        `cover_codes` ("all", "rest" or codes; -1: all of them) have begun and
        not yet ended, plus `overhang` positions; with `by_chain`, chain by
        chain of the one sequence entry to edit. Structure entries take their
        new residue range from their atom files. Returns, per trimmed range,
        the pair (residues removed at its start, residues removed at its
        end).

        Defaults: `edit_codes` 'last', `cover_codes` 'rest', `overhang` 0
            positions, `minimum` -1, `by_chain` False."""
        edit, edit_width = _fields(_codes(edit_codes))
        cover, cover_width = _fields(_codes(cover_codes))
        removed = _INTP()
        count = ctypes.c_int(0)
        _call(lib.kvl_alignment_edit, self._aln, self.env._io, self.env._libs, int(overhang), edit, edit_width,
              len(_codes(edit_codes)), cover, cover_width, len(_codes(cover_codes)), int(minimum), int(by_chain),
              ctypes.byref(removed), ctypes.byref(count))
        values = [removed[k] for k in range(count.value)]
        if removed:
            glib.g_free(ctypes.cast(removed, ctypes.c_void_p))
        return list(zip(values[0::2], values[1::2]))

    def write(self, file, format='PIR', features='', conservation_count=0, restricted_conservation=False):
        """Writes the alignment to `file` in `format`: "PIR", "FASTA", "PAP",
        "LUMISEQ" or "PRAXON". PAP shows the feature rows named in `features`
        (of "ACCURACY HELIX BETA ACCESSIBILITY STRAIGHTNESS CONSERVATION
        INDICES GAPS PRED_SS CONF_SS"); with `restricted_conservation`, a
        position is conserved where entries 1..`conservation_count` (default
        0) equal the next `conservation_count` entries in order."""
        with _File(file, 'w') as fh:
            _call(lib.kvl_alignment_write, self._aln, self.env._libs, fh, format.encode(), features.encode(),
                  int(conservation_count), int(restricted_conservation))

    def describe(self):
        """Writes to the log, per entry, its cysteines and charges and, for
        template structures, candidate disulfides, peptide bonds far from
        trans and chain breaks."""
        _call(lib.kvl_alignment_describe, self._aln, self.env._io, self.env._libs)

    def transfer_res_prop(self, entry=0):
        """Every entry takes the predicted secondary structure and its
        confidence from `entry` (a code or an index).

        entry: default 0, the first entry."""
        i = self._entry(entry)
        if not 0 <= i < len(self):
            raise IndexError('no alignment entry %d (%d entries)' % (i, len(self)))
        lib.kvl_transfer_res_prop(self._aln, i)

    def expand(self, root, first_i, last_i, first_j=1, last_j=1, offset=-1, separator='DEFAULT',
               extension='.pdb'):
        """Copies of the last entry for the models of a model run, one per
        (i, j) with i from `first_i` to `last_i` and j from `first_j` to
        `last_j` (default 1 each): coded <code>_IIIIJJJJ, with the atom
        file `root` + `separator` + IIII + JJJJ + `extension` (default
        '.pdb'; `separator` "DEFAULT": ".B"); they start at entry len - 1 -
        `offset` (default -1 appends, 0 replaces the last entry)."""
        values = (ctypes.c_int * 5)(first_i, last_i, first_j, last_j, offset)
        _call(lib.kvl_top_expand_alignment, self._aln, values, root.encode(), separator.encode(),
              extension.encode())

    # ---- checks against the structures ----

    def check_structures(self, cutoff):
        """Superposes every pair of templates (all entries but the last, by
        their CA atoms at common positions) and logs the equivalent CA
        atoms more than `cutoff` angstroms apart; returns their number.
        Templates after the first are left superposed on the one before."""
        count = ctypes.c_int(0)
        _call(lib.kvl_alignment_check_structures, self._aln, self.env._io, self.env._libs, float(cutoff),
              ctypes.byref(count))
        return count.value

    def check_sequence_structure(self, cutoff):
        """Logs each pair of consecutive residues of the target (the last
        entry) whose aligned template residues have CA atoms more than
        `cutoff` angstroms apart (a gap the model must close); returns
        their number."""
        count = ctypes.c_int(0)
        _call(lib.kvl_alignment_check_seqstruc, self._aln, self.env._io, self.env._libs, float(cutoff),
              ctypes.byref(count))
        return count.value

    def check_model(self, model, entry):
        """Checks that `model` has the residues of `entry` (a code or an
        index): a different residue count raises; residue types that differ
        are logged."""
        _call(lib.kvl_alnsequence_check_model, self._aln, self._entry_index(entry), model._mdl, self.env._libs)

    def insertions(self, min_length=1, max_length=1000, extension=0):
        """The runs of target residues (the last entry) that stand opposite
        gaps in every other entry, `min_length` to `max_length` residues
        long, widened by `extension` residues on each side: a list of
        (first, last) 0-based residue indices of the target.

        Defaults: `min_length` 1, `max_length` 1000, `extension` 0 residues."""
        return self._runs(lambda pos, newpos, first, last: lib.kvl_alignment_next_insert(
            self._aln, pos, newpos, first, last, int(min_length), int(max_length), int(extension)))

    def deletions(self, extension=1):
        """The target residues (the last entry) on both sides of each gap
        of the target, widened by `extension` - 1 residues: a list of
        (first, last) 0-based residue indices of the target.

        extension: default 1 (the two residues beside the gap only)."""
        return self._runs(lambda pos, newpos, first, last: lib.kvl_alignment_next_delete(
            self._aln, pos, newpos, first, last, int(extension)))

    def _runs(self, step):
        runs, pos = [], 0
        newpos, first, last = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        while True:
            pos = step(pos, ctypes.byref(newpos), ctypes.byref(first), ctypes.byref(last))
            if pos == -1:
                return runs
            runs.append((first.value - 1, last.value - 1))

    # ---- comments, entries and gaps ----

    @property
    def comments(self):
        """The alignment's comment lines (such as "C; ..." lines of a PIR
        file); assign a list to replace them (lines are cut at 80
        characters)."""
        return [new_string(lib.kvl_alignment_comment_get(self._aln, i))
                for i in range(self._head().ncomment)]

    @comments.setter
    def comments(self, lines):
        lines = [lines] if isinstance(lines, str) else list(lines)
        lib.kvl_alignment_ncomment_set(self._aln, len(lines))
        for i, line in enumerate(lines):
            lib.kvl_alignment_comment_set(self._aln, i, line.encode())

    def delete(self, entries):
        """Deletes the `entries` (codes or 0-based indices); the positions stay, those
        of deleted entries only becoming all gaps."""
        entries = [self._entry_index(e) for e in _codes(entries)]
        array, count = int_array(entries)
        lib.kvl_alnsequence_del(self._aln, array, count)

    def insert_gaps(self, entry, residue, count):
        """Inserts `count` gap positions into `entry` (a code or an index)
        after its first `residue` residues (0 to its residue count; at its
        count nothing is inserted); its trailing gaps are used first, so
        the alignment grows only by the rest."""
        reported_call(lib.kvl_alnresidue_add_gaps, self._aln, int(residue), self._entry_index(entry) + 1,
                      int(count))

    def remove_gaps(self, entry, residue, count):
        """Removes `count` gap positions of `entry` after its first
        `residue` residues; nothing happens when they run past the end or
        hold a residue."""
        reported_call(lib.kvl_alnresidue_remove_gaps, self._aln, int(residue), self._entry_index(entry) + 1,
                      int(count))

    def _entry_index(self, entry):
        i = self._entry(entry)
        if not 0 <= i < len(self):
            raise IndexError('no alignment entry %d (%d entries)' % (i, len(self)))
        return i

    # ---- template structures ----

    def read_template(self, entry, file):
        """Reads the template structure of `entry` (a code or an index) from
        `file` (PDB or mmCIF) in place of its atom file, over the residue
        range its header names."""
        with _File(os.fspath(file), 'r') as fh:
            _call(lib.kvl_alnstructure_read_pdb, fh, self._aln, self._entry_index(entry), self.env._io,
                  self.env._libs)

    def write_template(self, entry, file):
        """Writes the template structure of `entry` (read from its atom file
        unless read) as the PDB file `file`, as the alignment holds it (after
        check_structures, superposed). A chain name of more than one
        character, which PDB cannot hold, raises ValueError."""
        structure, seq = self._template(entry)
        with _File(os.fspath(file), 'w') as fh:
            _call(lib.kvl_alnstructure_write, ctypes.addressof(structure.cd), seq, fh, self.env._libs)

    def template_disulfides(self, entry):
        """The disulfide bridges of the template structure of `entry`: the
        pairs of residues (0-based) whose SG atoms lie closer than 2.5 A."""
        structure, seq = self._template(entry)
        cd = ctypes.addressof(structure.cd)
        candidates = ctypes.addressof(structure.idsta1)
        for r in range(_capi.kvl_sequence.from_address(seq).nres):
            lib.kvl_int1_set(candidates, r, lib.kvl_residue_find_atom(cd, seq, r, b'SG'))
        pairs, n = _INTP(), ctypes.c_int(0)
        _call(lib.kvl_find_ss, ctypes.byref(pairs), ctypes.byref(n), ctypes.addressof(structure), seq)
        try:
            values = [pairs[k] - 1 for k in range(2 * n.value)] if pairs else []
        finally:
            if pairs:
                glib.g_free(ctypes.cast(pairs, ctypes.c_void_p))
        return list(zip(values[0::2], values[1::2]))

    def _template(self, entry):
        i = self._entry_index(entry)
        _call(lib.kvl_alnstructure_read, self._aln, i, self.env._io, self.env._libs)
        structure = _capi.kvl_structure.from_address(lib.kvl_alignment_structure_get(self._aln, i))
        if not structure.loaded:
            raise ValueError('alignment entry %d has no template structure' % i)
        return structure, lib.kvl_alignment_sequence_get(self._aln, i)


class Alignment(AlignmentEditing):
    """Entries of an alignment file (PIR, FASTA, PAP, LUMISEQ or PSS), read
    in the order of `codes`; without a file, an empty alignment. Template
    entries locate their atom files in the environment's directories; the
    methods of korvanel.alignments.AlignmentEditing append, edit, write and
    describe entries.

    env: the `Environment` whose libraries and atom-file folders are used.
    file: the alignment file (default None: an empty alignment).
    codes: the codes of the entries read, in this order (default ('all',):
        every entry in file order).
    format: 'PIR' (default), 'FASTA', 'PAP', 'LUMISEQ' or 'PSS'.
    remove_gaps: drop the positions where every entry read has a gap
        (default True)."""

    def __init__(self, env, file=None, codes=('all',), format='PIR', remove_gaps=True):
        self.env = env
        self._aln = new_handle(lib.kvl_alignment_new, None)
        if file is not None:
            self.append(file, codes, format=format, remove_gaps=remove_gaps)

    def index(self, code):
        """The 0-based index of the entry coded `code`; KorvanelError when
        the alignment has none."""
        i = lib.kvl_alignment_find_code(self._aln, code.encode())
        if i < 0:
            raise KorvanelError('no alignment entry %r' % code)
        return i

    def __del__(self):
        if getattr(self, '_aln', None):
            lib.kvl_alignment_free(self._aln)


class AlignmentFile:
    """A PIR or FASTA alignment file read one entry at a time, so that a
    file of any size takes the memory of one entry. Iterating gives one
    `Alignment` per entry, each holding that entry alone (with the comment
    lines met before it); `read_one` fills an alignment of the caller's.

        with AlignmentFile(env, 'family.ali') as entries:
            for aln in entries:
                print(aln.codes[0], aln.positions)

    env                 the `Environment` whose residue types and atom file
                        directories are used
    file                the file (path markers such as ${LIB} expanded,
                        compressed files read transparently)
    format              "PIR" (the default) or "FASTA"
    remove_gaps         drop positions where the entry has only gaps
                        (default True)
    allow_alternatives  let a structure entry's residues match modified
                        residues when its range is located in its atom file
                        (default False)

    A file that cannot be opened raises the OSError of its cause; an entry
    that cannot be read raises (FileFormatError for a broken PIR entry)
    and ends the reading. The file stays open until `close` (or the end of
    a `with` block, or the end of the entries)."""

    def __init__(self, env, file, format='PIR', remove_gaps=True, allow_alternatives=False):
        if not isinstance(format, str) or format.upper() not in ('PIR', 'FASTA'):
            raise ValueError('entries are read one at a time from PIR or FASTA files, not %r' % (format,))
        self.env = env
        self.format = format.upper()
        self.remove_gaps = bool(remove_gaps)
        self.allow_alternatives = bool(allow_alternatives)
        self._ended = False
        self._file = _File(os.fspath(file), 'r')
        self._handle = self._file.__enter__()

    def read_one(self, alignment=None):
        """Empties `alignment` (default None: a new `Alignment` of the
        environment) and reads the next entry of the file into it; returns
        the alignment, or None when the file holds no more entries. The
        alignment's `codes` become the entry's code."""
        if self._ended:
            return None
        if alignment is None:
            alignment = Alignment(self.env)
        lib.kvl_alignment_clear(alignment._aln)
        eof = ctypes.c_int(0)
        try:
            _call(lib.kvl_alignment_read_one, alignment._aln, self._handle, self.env._io, self.env._libs,
                  int(self.remove_gaps), self.format.encode(), int(self.allow_alternatives), ctypes.byref(eof))
        except BaseException:
            self._ended = True
            self.close()
            raise
        if eof.value:
            self._ended = True
            self.close()
        if len(alignment) == 0:
            return None
        return alignment

    def __iter__(self):
        while True:
            alignment = self.read_one()
            if alignment is None:
                return
            yield alignment

    def close(self):
        """Closes the file (again: nothing happens); no entry is read after."""
        self._ended = True
        if self._handle is not None:
            self._handle = None
            self._file.__exit__(None, None, None)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.close()

    def __del__(self):
        if getattr(self, '_handle', None) is not None:
            self.close()


class ModelAlignment:
    """The methods of `Model` that work through an alignment."""

    def res_num_from(self, template, alignment=None):
        """Takes the residue numbers and chain ids of the model `template`
        through `alignment`, whose first entry is the template and second
        this model (default None: residue by residue); a residue
        opposite a template gap gets the previous number with the next
        insertion code."""
        if alignment is None:
            alignment = Alignment(self.env)
        _call(lib.kvl_model_res_num_from, self._mdl, template._mdl, alignment._aln, self.env._libs)

    def color(self, alignment):
        """Sets every atom's temperature factor from `alignment`, two entries
        whose first is this model's sequence: 0 for a residue aligned
        to a residue of the second entry, 2 opposite a gap of it, 1 next to
        a gap in the model's own row."""
        _call(lib.kvl_model_color, self._mdl, alignment._aln)
