"""Sequence databases: PIR or FASTA files read whole into memory, binary
(HDF5) database files read chain by chain, conversion of PIR or FASTA files
into binary databases, and writing in any of the three formats.

    env = Environment()
    db = SequenceDB(env)
    db.convert('pdb_seqres.fasta', 'pdb_seqres.hdf5', format='FASTA')
    db.read('pdb_seqres.hdf5', format='BINARY')
    for chain in db:
        print(chain.code, len(chain), chain.sequence)
"""

import ctypes
import os

from korvanel._lib import lib, declare, new_string
from korvanel.errors import check
from korvanel.modelling import _Array, _status_call

__all__ = ['SequenceDB', 'Chain']


class _SequenceDB(ctypes.Structure):
    """kvl_sequence_db: chain count, capacity, residue count, chain lengths."""
    _fields_ = [('nchn', ctypes.c_int32), ('maxchn', ctypes.c_int32),
                ('nres', ctypes.c_int64), ('nseqdb', _Array),
                ('hdf_file', ctypes.c_void_p), ('window', ctypes.c_void_p),
                ('owner', ctypes.c_void_p), ('newer', ctypes.c_void_p),
                ('older', ctypes.c_void_p)]


_P = ctypes.c_void_p
_INT = ctypes.c_int
_STR = ctypes.c_char_p
_INTP = ctypes.POINTER(ctypes.c_int)

declare('kvl_sequence_db_new', _P, _P)
declare('kvl_sequence_db_free', None, _P)
declare('kvl_sequence_db_close', None, _P, _INTP)
declare('kvl_sequence_db_read', None, _P, _P, _STR, _STR, _STR, _INT, _INT, _INT, _INTP)
declare('kvl_sequence_db_window_new', _P, _P)
declare('kvl_sequence_db_window_free', None, _P, _P)
declare('kvl_sequence_db_chain_get', _INT, _INT, _P, _P, _INT, _INTP)
declare('kvl_sequence_db_code_get', _P, _P, _INT)
declare('kvl_sequence_db_prottyp_get', _P, _P, _INT)
declare('kvl_sequence_db_restype_get', _INT, _P, _INT, _INT)
declare('kvl_sequence_db_write', None, _P, _P, _STR, _STR, _STR, _INT, _INTP)
declare('kvl_sequence_db_convert', None, _P, _P, _STR, _STR, _STR, _STR, _INT, _INT, _INT, _INTP)
declare('kvl_residue_code_from_type', _P, _INT, _P)


def _limits(minmax_db_seq_len):
    low, high = minmax_db_seq_len
    return int(low), int(high)


class Chain:
    """One chain of a database: its `code`, its protein type `prottyp`
    ("X" for a chain of a structure entry, "S" for a sequence entry), its
    `residue_types` (indices of the residue-type library) and its one-letter
    `sequence`."""

    def __init__(self, code, prottyp, residue_types, sequence):
        self.code = code
        self.prottyp = prottyp
        self.residue_types = residue_types
        self.sequence = sequence

    def __len__(self):
        return len(self.residue_types)

    def __repr__(self):
        return 'Chain(%r, %r, %r)' % (self.code, self.prottyp, self.sequence)


class SequenceDB:
    """A sequence database of the environment's residue types. A PIR or
    FASTA database is read whole into memory; a binary database keeps its
    file open and loads runs of `window_size` consecutive chains as they are
    asked for. `len(db)` is the number of chains, `db[i]` the chain of index
    i (a `Chain`) and iterating gives every chain in order. With a file name
    the database is read at once (see `read`)."""

    def __init__(self, env, file=None, format='PIR', chains_list='ALL',
                 clean_sequences=False, minmax_db_seq_len=(0, 999999), window_size=1000):
        self.env = env
        self.window_size = window_size
        self._window = None
        self._codes = {}
        self._db = lib.kvl_sequence_db_new(None)
        if file is not None:
            self.read(file, format, chains_list, clean_sequences, minmax_db_seq_len)

    def read(self, file, format='PIR', chains_list='ALL', clean_sequences=False,
             minmax_db_seq_len=(0, 999999)):
        """Reads the database `file` in `format` ("PIR", "FASTA" or
        "BINARY"), replacing what the database held. For PIR and FASTA,
        `chains_list` is "ALL" or the name of a file with one chain code per
        line (chains in its order); `clean_sequences` keeps only the twenty
        standard residues; chains whose length falls outside
        `minmax_db_seq_len` are dropped. A binary database ignores these
        three."""
        self._drop_window()
        low, high = _limits(minmax_db_seq_len)
        _status_call(lib.kvl_sequence_db_read, self._db, self.env._libs, os.fsencode(chains_list),
                     os.fsencode(file), format.encode(), int(bool(clean_sequences)), low, high)

    def convert(self, file, outfile, format='PIR', chains_list='ALL', clean_sequences=False,
                minmax_db_seq_len=(0, 999999)):
        """Converts the PIR or FASTA database `file` chain by chain into the
        binary database `outfile`, with the chain selection, cleaning and
        length limits of `read`; the file need not fit in memory. The
        database is left without chains: read `outfile` to use them."""
        self._drop_window()
        low, high = _limits(minmax_db_seq_len)
        _status_call(lib.kvl_sequence_db_convert, self._db, self.env._libs, os.fsencode(chains_list),
                     os.fsencode(file), format.encode(), os.fsencode(outfile),
                     int(bool(clean_sequences)), low, high)

    def write(self, file, format='PIR', chains_list='ALL'):
        """Writes every chain to `file` in `format` ("PIR", "FASTA" or
        "BINARY"). For PIR and FASTA a `chains_list` other than "ALL" names a
        file that receives the chain codes, one per line. A binary database
        can be written as PIR or FASTA but not copied as binary."""
        self._drop_window()
        _status_call(lib.kvl_sequence_db_write, self._db, self.env._libs, os.fsencode(chains_list),
                     os.fsencode(file), format.encode(), int(self.window_size))

    def close(self):
        """Empties the database and closes its binary file."""
        self._drop_window()
        _status_call(lib.kvl_sequence_db_close, self._db)

    @property
    def total_residues(self):
        """The number of residues of all chains."""
        return self._record().nres

    def chain_length(self, i):
        """The number of residues of chain i."""
        return self._lengths()[self._index(i)]

    def __len__(self):
        return self._record().nchn

    def __getitem__(self, i):
        i = self._index(i)
        window = self._take_window()
        status = ctypes.c_int(0)
        position = lib.kvl_sequence_db_chain_get(i, self._db, window, int(self.window_size),
                                                 ctypes.byref(status))
        check(status.value)
        code = new_string(lib.kvl_sequence_db_code_get(window, position))
        prottyp = new_string(lib.kvl_sequence_db_prottyp_get(window, position))
        types = [lib.kvl_sequence_db_restype_get(window, position, j) for j in range(self._lengths()[i])]
        return Chain(code, prottyp, types, ''.join(self._code(t) for t in types))

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def _record(self):
        return _SequenceDB.from_address(self._db)

    def _lengths(self):
        record = self._record()
        return (ctypes.c_int32 * record.nchn).from_address(record.nseqdb.base) if record.nchn else []

    def _index(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError('chain index %d out of range (%d chains)' % (i, n))
        return i

    def _code(self, restyp):
        code = self._codes.get(restyp)
        if code is None:
            code = new_string(lib.kvl_residue_code_from_type(restyp, self.env._libs)) or '.'
            self._codes[restyp] = code
        return code

    def _take_window(self):
        if self._window is None:
            self._window = lib.kvl_sequence_db_window_new(self._db)
        return self._window

    def _drop_window(self):
        # A text database's own window goes with the next read or close.
        if self._window is not None:
            lib.kvl_sequence_db_window_free(self._window, self._db)
            self._window = None

    def __del__(self):
        if getattr(self, '_db', None):
            self._drop_window()
            lib.kvl_sequence_db_free(self._db)
            self._db = None
