"""PSSM databases and profile-profile scans: the position-specific score
matrices of a list of profiles kept in one text file, and the comparison of
a query profile with every profile of such a list.

    env = Environment()
    make_pssmdb(env, ['a.prf', 'b.prf', 'c.prf'], 'family.pssm',
                rr_file='${LIB}/as1.sim.mat', matrix_offset=-450, lam=0.0048)
    db = PSSMDB(env, 'family.pssm')
    query = Profile(env, 'query.prf')
    for hit in profile_scan(env, query, db, ['a.prf', 'b.prf', 'c.prf'],
                            rr_file='${LIB}/as1.sim.mat', full_scan=True,
                            evalue_cutoff=0.01):
        print(hit.hit, hit.score, hit.zscore, hit.evalue)

A profile list is a file with one profile file name per line (blank lines
and lines starting with "#" are skipped) or a Python list of names, which is
written to a temporary list file. Scores are on the residue-residue
matrix's integer scale.
"""

import contextlib
import ctypes
import os

from korvanel import _capi, _partial
from korvanel._capi import lib
from korvanel._lib import glib, new_handle
from korvanel.errors import KorvanelError, call_checked as _status_call

__all__ = ['PSSMDB', 'PSSMRecord', 'ScanHit', 'make_pssmdb', 'profile_scan', 'SCORE_TYPES']

SCORE_TYPES = ('CCMAT', 'SEQPRF', 'CONS_BY_MAXPSSM', 'CONS_BY_MAXFREQ', 'CONS_BY_MAXSUBS')
_STANDARD = 20


@contextlib.contextmanager
def _list_file(profiles):
    """A profile list as a file name: a path as it is, a list of names
    written to a temporary file that goes when the block ends."""
    if isinstance(profiles, (str, bytes, os.PathLike)):
        yield os.fsencode(profiles)
        return
    names = [os.fsencode(p) for p in profiles]
    if any(b'\n' in n or n.startswith(b'#') or not n for n in names):
        raise ValueError('profile file names must be non-empty, single-line and not start with "#"')
    with _partial.temporary_file('profiles.list', b''.join(n + b'\n' for n in names)) as path:
        yield os.fsencode(path)


class PSSMRecord:
    """One matrix of a database: the `name` it was listed under (the profile
    file name) and its `scores`, one row of 20 integers per profile position
    in the residue order A C D E F G H I K L M N P Q R S T V W Y."""

    def __init__(self, name, scores):
        self.name = name
        self.scores = scores

    def __len__(self):
        return len(self.scores)

    def __repr__(self):
        return 'PSSMRecord(%r, %d positions)' % (self.name, len(self.scores))


class PSSMDB:
    """A database of position-specific score matrices, one per profile of
    the list it was made from (see `make_pssmdb`) and in the same order.
    `len(db)` is the number of records and `db[i]` record i (a
    `PSSMRecord`). With a file name the database is read at once.

    env: the `Environment` of the residue types.
    file: the database file read (default None: empty).
    format: 'TEXT' (default), the only format."""

    def __init__(self, env, file=None, format='TEXT'):
        self.env = env
        self._db = new_handle(lib.kvl_pssmdbobj_new, None)
        if file is not None:
            self.read(file, format)

    def read(self, file, format='TEXT'):
        """Reads a database file written by `make_pssmdb`, replacing the
        records. Only the "TEXT" format exists; any other is refused.

        file: the database file.
        format: 'TEXT' (default)."""
        _status_call(lib.kvl_pssmdbobj_read, self._db, os.fsencode(file), format.encode())

    def __len__(self):
        return _capi.kvl_pssmdbobj.from_address(self._db).npssm

    def __getitem__(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError('record index %d out of range (%d records)' % (i, n))
        head = _capi.kvl_pssmdbobj.from_address(self._db)
        rec = _capi.kvl_pssm.from_address(head.ipssm.base + i * ctypes.sizeof(_capi.kvl_pssm))
        rows = []
        if rec.npos > 0:
            stride = rec.wmat.dim[0].extent
            flat = (ctypes.c_int16 * (stride * _STANDARD)).from_address(rec.wmat.base)
            rows = [[flat[c * stride + j] for c in range(_STANDARD)] for j in range(rec.npos)]
        name = bytes(rec.name).decode('utf-8', 'replace').rstrip(' ')
        return PSSMRecord(name, rows)

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def __del__(self):
        if getattr(self, '_db', None):
            lib.kvl_pssmdbobj_free(self._db)
            self._db = None


def make_pssmdb(env, profiles, output_file, rr_file, matrix_offset, lam, weights_type='HH1',
                profile_format='TEXT'):
    """Builds the PSSM of every profile in `profiles` (a list file or a list
    of profile file names, read in `profile_format` "TEXT" or "BINARY")
    with the residue-residue matrix file `rr_file` (a distance matrix is
    turned into similarities), the integer `matrix_offset`, the matrix's
    lambda `lam` and the sequence weights `weights_type` ("HH0", "HH1" or
    "PSIC"), and writes them to `output_file`, one record per profile named
    by its file name as listed.

    env: the `Environment` of the residue types.

    Defaults: `weights_type` 'HH1', `profile_format` 'TEXT'."""
    with _list_file(profiles) as listed:
        _status_call(lib.kvl_pssmdb_make, env._libs, listed, profile_format.encode(), os.fsencode(rr_file),
                     float(matrix_offset), float(lam), os.fsencode(output_file), weights_type.encode())


class ScanHit:
    """One aligned profile of a scan: the `query` and `hit` names (file base
    names), the profile lengths `query_length` and `hit_length`, the aligned
    ranges `query_range` and `hit_range` (1-based, first and last position),
    the equivalent positions `neqv`, the alignment `score`, the percent
    identity `fid`, the database `zscore` and `evalue` (0 without a full
    scan), the `alignment_file` named for the hit and `profile`, the hit's
    1-based position in the list: the library's figures (the summary file
    rounds them).

    record: the library's record of the hit; `names` its query, hit and
        alignment file names. Made by `profile_scan`."""

    def __init__(self, record, names):
        self.query, self.hit, self.alignment_file = names
        self.profile = record.profile
        self.query_length = record.query_length
        self.query_range = (record.query_first, record.query_last)
        self.hit_length = record.hit_length
        self.hit_range = (record.hit_first, record.hit_last)
        self.neqv = record.equivalent
        self.score = record.score
        self.fid = record.fid
        self.zscore = record.zscore
        self.evalue = record.evalue

    def __repr__(self):
        return 'ScanHit(%r, score=%d, evalue=%g)' % (self.hit, self.score, self.evalue)


def profile_scan(env, query, pssmdb, profiles, rr_file, matrix_offset=0.0, lam=0.0048,
                 gap_penalties_1d=(-900.0, -50.0), weights_type='HH1', score_type='CCMAT',
                 score_offset=0.0, full_scan=False, evalue_cutoff=1.0, profile_format='TEXT',
                 alignment_prefix='scan', write_alignments=False, score_file=None,
                 summary_file=None):
    """Compares the `Profile` `query` with every profile of `profiles` (a
    list file or a list of file names) and returns the aligned hits, in list
    order, as `ScanHit` objects.

    Each profile is aligned with the query by a local alignment of profile
    columns with `gap_penalties_1d` (opening, extension; negative values
    penalise) and `score_offset` added to every column pair. `score_type`
    chooses the column score: "CCMAT" (correlation of the two PSSM columns,
    scaled to 250 per standard deviation), "SEQPRF" (the hit PSSM at the
    query's first-sequence residue), "CONS_BY_MAXPSSM", "CONS_BY_MAXFREQ" or
    "CONS_BY_MAXSUBS" (the hit PSSM at the query's consensus residue). PSSMs
    are built with `rr_file`, `matrix_offset`, `lam` and `weights_type`; the
    query keeps the gap penalties, offset and matrix file given.

    With `full_scan` the query is first scored against `pssmdb` (a `PSSMDB`
    made from the same list, in the same order), the scores are turned into
    z-scores and E-values, and only profiles with an E-value of at most
    `evalue_cutoff` are aligned; `score_file` then receives one line per
    profile. With `write_alignments` every hit is written as a text profile
    (query rows, then hit rows) named `alignment_prefix`_NNNN.ali, numbered
    in the order of the hits. `summary_file` keeps the hit table.

    env: the `Environment` of the residue types.
    profile_format: 'TEXT' (default) or 'BINARY', the format of the listed
        profiles.

    Defaults: `matrix_offset` 0.0 and `gap_penalties_1d` (-900, -50) in the
        units of `rr_file`, `lam` 0.0048, `weights_type` 'HH1', `score_type`
        'CCMAT', `score_offset` 0.0, `full_scan` False, `evalue_cutoff` 1.0,
        `alignment_prefix` 'scan', `write_alignments` False, `score_file` and
        `summary_file` None (not written)."""
    if pssmdb is None:
        pssmdb = PSSMDB(env)
    gaps = (ctypes.c_float * 2)(*gap_penalties_1d)
    records, names = ctypes.c_void_p(), ctypes.c_void_p()
    n, n_names = ctypes.c_int(0), ctypes.c_int(0)
    try:
        with _list_file(profiles) as listed:
            _status_call(lib.kvl_profile_scan_measured, query._prf, pssmdb._db, env._libs, listed,
                         float(matrix_offset), profile_format.encode(), os.fsencode(rr_file), gaps,
                         float(lam), float(evalue_cutoff), os.fsencode(alignment_prefix), int(full_scan),
                         int(write_alignments), int(score_file is not None),
                         os.fsencode(score_file or ''), weights_type.encode(), int(summary_file is not None),
                         os.fsencode(summary_file or ''), float(score_offset), score_type.encode(),
                         ctypes.byref(records), ctypes.byref(n), ctypes.byref(names), ctypes.byref(n_names))
        text = ctypes.string_at(names.value, n_names.value) if n_names.value else b''
        fields = [os.fsdecode(f) for f in text.split(b'\0')[:-1]]
        if len(fields) != 3 * n.value:
            raise KorvanelError('the scan gave %d names for %d hits' % (len(fields), n.value))
        table = (_capi.kvl_scan_hit * n.value).from_address(records.value) if n.value else []
        return [ScanHit(hit, fields[3 * k:3 * k + 3]) for k, hit in enumerate(table)]
    finally:
        glib.g_free(records)
        glib.g_free(names)
