"""Sequence profiles: aligned sequences read from and written to text or
HDF5 profile files, their position-specific score matrices, the local
alignment of a score matrix with a chain, and the statistics of search
scores (length fit, z-scores, E-values, the fit to the extreme-value
distribution).

    env = Environment()
    prf = Profile(env, 'query.prf')
    pssm = prf.pssm(matrix, matrix_offset=-450, lam=0.0048, weights_type='HH1')
    score = search_score(pssm, prf.residue_columns('ACDEFGHIK'), (-900, -50), -450)
    prf.write('query.hdf5', format='BINARY')

    aln = Alignment(env, 'query.ali', codes=['query'])
    prf = Profile.from_alignment(env, aln)
    prf.build(SequenceDB(env, 'pdb_seqres.hdf5', format='BINARY'), n_prof_iterations=3,
              max_aln_evalue=0.01)
    prf.to_alignment(aln)

Score tables are lists of `len(prf)` rows of 21 integers: columns 0-19 the
residues A C D E F G H I K L M N P Q R S T V W Y, column 20 gaps and
non-standard residues (always 0). Residue-residue matrices are 21 x 21
nested lists of integers in the same column order.
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, new_handle, new_string
from korvanel.errors import KorvanelValueError, call_checked as _status_call, check, reported_call
from korvanel.alignments import _File

__all__ = ['Profile', 'ProfileSequence', 'search_score', 'search_align', 'fit_scores',
           'zscores', 'evalues', 'z_histogram', 'ks_test', 'STANDARD_RESIDUES']

STANDARD_RESIDUES = 'ACDEFGHIKLMNPQRSTVWY'
_COLUMNS = 21


_INTP = ctypes.POINTER(ctypes.c_int)


_FORMATS = ('TEXT', 'BINARY')


def _format(format):
    """The profile file format word, upper case; KorvanelValueError for a
    word that is no format."""
    word = str(format).strip().upper()
    if word not in _FORMATS:
        raise KorvanelValueError('Invalid option value: %s; format takes one of: %s' % (format, ' '.join(_FORMATS)))
    return word


def _c_array(ctype, values):
    values = list(values)
    return (ctype * max(len(values), 1))(*values)


def _matrix(rr_matrix):
    """A 21 x 21 nested list as the C matrix (first index fastest)."""
    rows = [list(r) for r in rr_matrix]
    if len(rows) != _COLUMNS or any(len(r) != _COLUMNS for r in rows):
        raise ValueError('a residue-residue matrix has 21 rows of 21 values')
    return _c_array(ctypes.c_int, (int(rows[a][b]) for b in range(_COLUMNS) for a in range(_COLUMNS)))


def _table(flat, npos):
    """A C table (position fastest) as npos rows of 21 values."""
    return [[flat[c * npos + j] for c in range(_COLUMNS)] for j in range(npos)]


def _flat_table(table):
    rows = [list(r) for r in table]
    if any(len(r) != _COLUMNS for r in rows):
        raise ValueError('a score table has rows of 21 values')
    npos = len(rows)
    return _c_array(ctypes.c_int16, (int(rows[j][c]) for c in range(_COLUMNS) for j in range(npos))), npos


class ProfileSequence:
    """One sequence of a profile: its `code`, protein type `prottyp` ("S"
    sequence, "X" from a structure), the one-letter `sequence` over the
    profile's positions ("-" for gaps), the iteration `iter` in which it was
    added, its residue count `nres`, the aligned stretches `i1res`-`i2res`
    (profile side) and `j1res`-`j2res` (its own side), the number of
    equivalent positions `neqv`, the percent identity `fid` and the E-value
    `evalue` with which it was accepted.

    fields: the values of those names, given by keyword."""

    _FIELDS = ('code', 'prottyp', 'sequence', 'iter', 'nres', 'i1res', 'i2res', 'j1res', 'j2res',
               'neqv', 'fid', 'evalue')

    def __init__(self, **fields):
        for name in self._FIELDS:
            setattr(self, name, fields[name])

    def __repr__(self):
        return 'ProfileSequence(%r, %r, %r)' % (self.code, self.prottyp, self.sequence)


class Profile:
    """A profile of aligned sequences over the environment's residue types.
    `len(prf)` is the number of positions, `prf.nseq` the number of
    sequences, `prf[i]` sequence i (a `ProfileSequence`) and iterating gives
    every sequence. With a file name the profile is read at once (see
    `read`).

    env: the `Environment` of the residue types.
    file: the profile file read (default None: an empty profile).
    format: 'TEXT' (default) or 'BINARY'."""

    def __init__(self, env, file=None, format='TEXT'):
        self.env = env
        self._prf = new_handle(lib.kvl_profile_new, None)
        if file is not None:
            self.read(file, format)

    @classmethod
    def from_sequences(cls, env, sequences, codes=None):
        """A profile of aligned one-letter rows of equal length ("-" for
        gaps), with codes "seq1", "seq2", ... unless `codes` are given.

        env: the `Environment` of the residue types.
        sequences: the one-letter rows.

        codes: default None: "seq1", "seq2", ...

        Raises MemoryError when the rows do not fit in memory."""
        sequences = list(sequences)
        prf = cls(env)
        npos = len(sequences[0]) if sequences else 0
        if any(len(s) != npos for s in sequences):
            raise ValueError('the rows of a profile have one length')
        record = prf._record()
        record.nseq, record.npos = len(sequences), npos
        try:
            # A grow without memory raises MemoryError and keeps the capacities.
            reported_call(lib.kvl_profile_grow, prf._prf)
        except BaseException:
            record.nseq = record.npos = 0
            raise
        rows = prf._rows()
        for i, s in enumerate(sequences):
            for j, letter in enumerate(s):
                rows[i * record.maxpos + j] = prf._type(letter)
            prf.set_code(i, codes[i] if codes else 'seq%d' % (i + 1))
            lib.kvl_profile_prottyp_set(prf._prf, i, b'S')
        return prf

    @classmethod
    def from_alignment(cls, env, aln):
        """A profile whose rows are the entries of the alignment `aln`,
        position for position (gaps as the gap type); structure entries
        become protein type "X", the others "S". Codes longer than 40
        characters are cut with a warning.

        env: the `Environment` of the residue types."""
        prf = cls(env)
        prf.read_alignment(aln)
        return prf

    def read_alignment(self, aln):
        """Replaces the sequences by the entries of the alignment `aln` (see
        `from_alignment`); the build settings stay. An alignment without
        entries or positions raises an error and leaves the profile."""
        _status_call(lib.kvl_profile_from_aln, aln._aln, self._prf, self.env._libs)

    def to_alignment(self, aln):
        """Appends every sequence of the profile to the alignment `aln` as a
        new entry (code, atom file and protein type from the sequence, the
        residue range from `j1res`-`j2res`), so that the profile can be
        written with the alignment writers. The alignment grows to the longer
        of the two and loses its comment lines; without the memory for it,
        MemoryError, and the alignment stays as it was."""
        reported_call(lib.kvl_profile_to_aln, self._prf, aln._aln, self.env._libs)

    def build(self, sdb, rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-1500.0, -500.0),
              matrix_offset=-800.0, n_prof_iterations=3, max_aln_evalue=0.1, pssm_lambda=None,
              check_profile=False, score_statistics=True, gaps_in_target=False,
              pssm_weights_type='HH1', output_score_file=None, output_pssm_file=None,
              window_size=None):
        """Builds the profile by iterative search of the sequence database
        `sdb` (a `SequenceDB`) with its first sequence as the query. Each of
        up to `n_prof_iterations` iterations makes the score matrix from the
        present sequences (weights `pssm_weights_type`: "HH0", "HH1" or
        "PSIC"), scores every database chain by local alignment, turns the
        scores into E-values against the length-corrected score distribution
        and adds every chain with an E-value of at most `max_aln_evalue`
        that the profile does not hold yet; an iteration that adds nothing
        ends the build. With `check_profile` the build also ends, adding
        nothing in that iteration (the first included), when the histogram
        of the z-scores strays from the extreme-value density (distance
        above 0.5) or their Kolmogorov-Smirnov distance exceeds 0.7; a
        database of a few thousand chains or one rich in relatives of the
        query trips it by chance or by its true hits, so it is off unless
        asked for. With
        `gaps_in_target` residues of a hit that the profile has no position
        for become new positions. Without `score_statistics` every chain is
        added in one iteration.

        Gap penalties (opening, extension; a gap of length L adds
        opening + L * extension), `matrix_offset` and `pssm_lambda` are in the
        units of the residue-residue matrix `rr_file` and pass through its
        integer scale q' = (q - min) * 1000 / (max - min), as the matrix
        elements do: a gap value g acts as g - min, an offset o shifts the
        match scores by o - 2 min, and lambda l acts as (l - min) * scale
        nats per scaled unit. The defaults suit the shipped BLOSUM62 x 100
        matrix (min -400, scale 1000/1500): gaps of 11 + L matrix units, match
        scores at the matrix's values, and its lambda of ln(2)/2 nats per
        100 units (None gives -400 + 0.0078). `output_score_file` receives
        every chain's score per iteration and `output_pssm_file` every
        iteration's matrix. Returns self.

        gap_penalties_1d: (opening, extension) as above (default (-1500,
            -500)).
        window_size: database chains loaded at a time (default None: the
            database's `window_size`).

        Defaults: `n_prof_iterations` 3, `max_aln_evalue` 0.1, `check_profile`
            False, `score_statistics` True, `gaps_in_target` False,
            `pssm_weights_type` 'HH1', the output files None (not written)."""
        if pssm_lambda is None:
            pssm_lambda = -400.0 + 0.0078
        gaps = (ctypes.c_float * 2)(*[float(g) for g in gap_penalties_1d])
        window = int(window_size if window_size is not None else getattr(sdb, 'window_size', 1000))
        _status_call(lib.kvl_profile_build, self._prf, sdb._db, self.env._libs, gaps,
                     float(matrix_offset), os.fsencode(rr_file), int(n_prof_iterations),
                     float(max_aln_evalue), float(pssm_lambda), int(bool(check_profile)),
                     int(output_score_file is not None), os.fsencode(output_score_file or ''),
                     int(bool(gaps_in_target)), int(bool(score_statistics)), pssm_weights_type.encode(),
                     int(output_pssm_file is not None), os.fsencode(output_pssm_file or ''), window)
        return self

    def read(self, file, format='TEXT'):
        """Reads a profile file of `format` "TEXT" (fixed columns; compressed
        files are read transparently) or "BINARY" (HDF5), replacing the
        sequences. A text file keeps the profile's gap penalties, matrix
        offset, iteration count and matrix file; an HDF5 file sets the first
        three. Residue codes that are no profile residues fail the read.
        The sequences are read into a profile of their own, which takes the
        place of the old one once the read succeeded: a read that raises (a
        missing file, bad data, MemoryError) leaves the profile as it was.

        file: the profile file read.

        format: default 'TEXT'."""
        binary = _format(format) == 'BINARY'
        prf = new_handle(lib.kvl_profile_new, None)
        old, new = self._record(), _capi.kvl_profile.from_address(prf)
        new.matrix_offset, new.n_prof_iterations = old.matrix_offset, old.n_prof_iterations
        new.gap_penalties_1d[:] = old.gap_penalties_1d[:]
        try:
            if binary:
                _status_call(lib.kvl_profile_read_binary, prf, self.env._libs, os.fsencode(file))
            else:
                with _File(file, 'r') as fh:
                    _status_call(lib.kvl_profile_read_text, prf, self.env._libs, fh)
        except BaseException:
            lib.kvl_profile_free(prf)
            raise
        # The matrix file stays the profile's: it passes to the new record.
        new.rr_file, old.rr_file = old.rr_file, None
        lib.kvl_profile_free(self._prf)
        self._prf = prf

    def write(self, file, format='TEXT'):
        """Writes the profile as "TEXT" or "BINARY" (HDF5). The text format
        keeps the identity as a whole number and the E-value to two
        significant digits; the HDF5 format keeps every stored field.

        file: the file written.
        format: 'TEXT' (default) or 'BINARY'."""
        if _format(format) == 'BINARY':
            _status_call(lib.kvl_profile_write_binary, self._prf, self.env._libs, os.fsencode(file))
        else:
            with _File(file, 'w') as fh:
                _status_call(lib.kvl_profile_write_text, self._prf, self.env._libs, fh)

    @property
    def nseq(self):
        """The number of sequences."""
        return self._record().nseq

    @property
    def file(self):
        """The file the profile was last read from, or None."""
        address = self._record().filename
        return ctypes.string_at(address).decode() if address else None

    @property
    def gap_penalties_1d(self):
        """Gap opening and extension of the build that made the profile."""
        return tuple(self._record().gap_penalties_1d)

    @property
    def matrix_offset(self):
        """The matrix offset, in score units, the profile was built with
        (0.0 for a profile not built)."""
        return self._record().matrix_offset

    @property
    def n_prof_iterations(self):
        """The number of search iterations the profile was built with (0
        for a profile not built)."""
        return self._record().n_prof_iterations

    def set_code(self, i, code):
        """Sets the code of sequence `i` (0-based) to `code` (at most 40
        characters)."""
        _status_call(lib.kvl_profile_code_set, self._prf, self._index(i), code.encode())

    def __len__(self):
        return self._record().npos

    def __getitem__(self, i):
        i = self._index(i)
        record = self._record()
        fields = {'code': new_string(lib.kvl_profile_code_get(self._prf, i)),
                  'prottyp': new_string(lib.kvl_profile_prottyp_get(self._prf, i))}
        rows = self._rows()
        fields['sequence'] = ''.join(self._letter(rows[i * record.maxpos + j]) for j in range(record.npos))
        for name in ('iter', 'nres', 'i1res', 'i2res', 'j1res', 'j2res', 'neqv'):
            fields[name] = (ctypes.c_int32 * record.maxseq).from_address(getattr(record, name).base)[i]
        fields['fid'] = (ctypes.c_float * record.maxseq).from_address(record.fid.base)[i]
        fields['evalue'] = (ctypes.c_double * record.maxseq).from_address(record.evalue.base)[i]
        return ProfileSequence(**fields)

    def __iter__(self):
        for i in range(self.nseq):
            yield self[i]

    def pssm(self, rr_matrix, matrix_offset, lam, weights_type='HH1'):
        """The position-specific score matrix: sequence weights of
        `weights_type` ("HH0" Henikoff over the whole profile, "HH1"
        Henikoff per position block, "PSIC" independent counts), pseudo-counts
        from the residue-residue matrix, log-odds scores on the matrix's
        integer scale (`lam` is the matrix's lambda) less `matrix_offset`.

        rr_matrix: the residue-residue matrix, 21 rows of 21 whole numbers
            (in the order of the `residue_columns` numbers).
        weights_type: default 'HH1'."""
        out = (ctypes.c_int16 * max(len(self) * _COLUMNS, 1))()
        _status_call(lib.kvl_profile_pssm_get, self._prf, self.env._libs, _matrix(rr_matrix),
                     int(matrix_offset), float(lam), weights_type.encode(), out)
        return _table(out, len(self))

    def score_table(self, score_type, rr_matrix):
        """Another score table of the profile: "SEQPRF" (the matrix rows of
        the first sequence's residues), "CONS_BY_MAXFREQ" (1 at the most
        frequent residue) or "CONS_BY_MAXSUBS" (1 at the residue that best
        substitutes for the others).

        score_type: one of those words.
        rr_matrix: the residue-residue matrix, 21 rows of 21 whole numbers
            (in the order of the `residue_columns` numbers)."""
        out = (ctypes.c_int16 * max(len(self) * _COLUMNS, 1))()
        _status_call(lib.kvl_profile_score_table_get, self._prf, self.env._libs, score_type.encode(),
                     _matrix(rr_matrix), out)
        return _table(out, len(self))

    def residue_columns(self, sequence):
        """The score-table columns (1-21) of a one-letter sequence, as the
        search functions take them; non-standard residues give 21.

        sequence: the one-letter text."""
        columns = []
        for letter in sequence:
            standard = lib.kvl_residue_standard_type(self._type(letter), self.env._libs)
            columns.append(standard if 1 <= standard <= 20 else 21)
        return columns

    def _record(self):
        return _capi.kvl_profile.from_address(self._prf)

    def _rows(self):
        record = self._record()
        return (ctypes.c_int32 * (record.maxpos * record.maxseq)).from_address(record.sprofile.base)

    def _type(self, letter):
        return lib.kvl_residue_type_from_code(letter.encode(), self.env._libs)

    def _letter(self, restyp):
        return new_string(lib.kvl_residue_code_from_type(restyp, self.env._libs))

    def _index(self, i):
        n = self.nseq
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError('sequence index %d out of range (%d sequences)' % (i, n))
        return i

    def __del__(self):
        if getattr(self, '_prf', None):
            lib.kvl_profile_free(self._prf)
            self._prf = None


def search_score(table, columns, gap_penalties, matrix_offset):
    """The best local alignment score of a score table (rows of 21 values)
    with a chain given as score-table columns (1-21): matches score the
    table plus `matrix_offset`, a gap of length L adds opening + L *
    extension of `gap_penalties` (negative values penalise).

    table: the score table, one row of 21 values per position (as
        `Profile.pssm` gives).
    columns: the chain as score-table columns 1-21 (as
        `Profile.residue_columns` gives).
    gap_penalties: (opening, extension), in the table's units.
    matrix_offset: in the table's units."""
    flat, npos = _flat_table(table)
    status = ctypes.c_int(0)
    codes = _c_array(ctypes.c_int, columns)
    score = lib.kvl_profile_search_score(flat, npos, codes, len(columns), int(gap_penalties[0]),
                                         int(gap_penalties[1]), int(matrix_offset), ctypes.byref(status))
    check(status.value)
    return score


def search_align(table, columns, gap_penalties, matrix_offset):
    """The best local alignment as in `search_score`: (score, pairs), the
    pairs (table position, chain residue), 0-based, None for a gap, from
    the alignment's start to its end. No positive score raises an error.

    table: the score table, one row of 21 values per position (as
        `Profile.pssm` gives).
    columns: the chain as score-table columns 1-21 (as
        `Profile.residue_columns` gives).
    gap_penalties: (opening, extension), in the table's units.
    matrix_offset: in the table's units."""
    flat, npos = _flat_table(table)
    status, npairs = ctypes.c_int(0), ctypes.c_int(0)
    pairs = _INTP()
    codes = _c_array(ctypes.c_int, columns)
    score = lib.kvl_profile_search_align(flat, npos, codes, len(columns), int(gap_penalties[0]),
                                         int(gap_penalties[1]), int(matrix_offset), ctypes.byref(pairs),
                                         ctypes.byref(npairs), ctypes.byref(status))
    check(status.value)
    out = [(pairs[2 * p] if pairs[2 * p] >= 0 else None, pairs[2 * p + 1] if pairs[2 * p + 1] >= 0 else None)
           for p in range(npairs.value)]
    if npairs.value:
        glib.g_free(pairs)
    return score, out


def fit_scores(scores, lengths):
    """Fits search scores against the logarithm of the sequence lengths:
    (a, b, sigma), score ~ a + b ln(length) with spread sigma, after the
    removal of outlying scores and bins. Fewer than 3 length bins with
    spread raise a StatisticsError.

    scores: the search scores, one per chain.
    lengths: the chain lengths, in residues, in the same order."""
    n = len(scores)
    a, b, sigma, status = ctypes.c_float(), ctypes.c_float(), ctypes.c_float(), ctypes.c_int(0)
    lib.kvl_profile_score_fit(_c_array(ctypes.c_float, scores), _c_array(ctypes.c_int, lengths), n,
                              ctypes.byref(a), ctypes.byref(b), ctypes.byref(sigma), ctypes.byref(status))
    check(status.value)
    return a.value, b.value, sigma.value


def zscores(scores, lengths, a, b, sigma):
    """z-scores of search scores about the fitted line (see `fit_scores`).

    scores: the search scores, one per chain.
    lengths: the chain lengths, in residues.
    a, b, sigma: the fit of `fit_scores`."""
    n = len(scores)
    z, status = (ctypes.c_double * max(n, 1))(), ctypes.c_int(0)
    lib.kvl_profile_zscores(_c_array(ctypes.c_float, scores), _c_array(ctypes.c_int, lengths), n, a, b, sigma,
                            z, ctypes.byref(status))
    check(status.value)
    return list(z)[:n]


def evalues(z):
    """E-values of z-scores over len(z) sequences, from the extreme-value
    distribution of zero mean and unit variance.

    z: the z-scores, a list."""
    n = len(z)
    out = (ctypes.c_double * max(n, 1))()
    lib.kvl_profile_evalues(_c_array(ctypes.c_double, z), n, out)
    return list(out)[:n]


def z_histogram(z, lower=-4.0, width=0.1, nbins=121):
    """The observed density of z-scores in `nbins` bins of `width` from
    `lower`, beside the extreme-value density: (centres, observed, expected,
    distance), distance being sum((o - e)^2 / (o + e)).

    z: the z-scores, a list (defaults: `lower` -4.0, `width` 0.1, `nbins` 121)."""
    arrays = [(ctypes.c_float * max(nbins, 1))() for _ in range(3)]
    distance = ctypes.c_float()
    lib.kvl_profile_zhist(_c_array(ctypes.c_double, z), len(z), lower, width, nbins, *arrays,
                          ctypes.byref(distance))
    return tuple(list(a)[:nbins] for a in arrays) + (distance.value,)


def ks_test(z):
    """The Kolmogorov-Smirnov statistic D of z-scores against the
    extreme-value distribution and its significance: (D, probability).

    z: the z-scores, a list."""
    values = _c_array(ctypes.c_double, z)
    d, q, status = ctypes.c_double(), ctypes.c_double(), ctypes.c_int(0)
    lib.kvl_profile_ks_test(values, len(z), ctypes.byref(d), ctypes.byref(q), ctypes.byref(status))
    check(status.value)
    return d.value, q.value
