"""Sequence databases: PIR or FASTA files read whole into memory, binary
(HDF5) database files read chain by chain, conversion of PIR or FASTA files
into binary databases, and writing in any of the three formats.

    env = Environment()
    db = SequenceDB(env)
    db.convert('pdb_seqres.fasta', 'pdb_seqres.hdf5', format='FASTA')
    db.read('pdb_seqres.hdf5', format='BINARY')
    for chain in db:
        print(chain.code, len(chain), chain.sequence)

A database is searched with a target sequence (the one entry of an
alignment) and ranked by significance, and clustered into groups of close
relatives with one representative each:

    db.filter('pdb_95.grp', 'pdb_95.cod', seqid_cut=95)
    aln = Alignment(env, 'target.ali')
    hits = db.search(aln, n_randomizations=20, group_file='pdb_95.grp',
                     related_file='pdb_seqres.pir')
    for hit in hits:
        print(hit.rank, hit.code, hit.identity, hit.signi)
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, new_handle, new_string
from korvanel.errors import FileFormatError, KorvanelError, call_checked as _status_call, check
from korvanel._seed import seed_alias, seed_generator

__all__ = ['SequenceDB', 'Chain', 'SearchHit']

# A chain and its 20 neighbours in database order.
_NEIGHBOURHOOD = 21


_F2 = ctypes.c_float * 2

_SEARCH_VALUES = _capi.KVL_SEQUENCE_SEARCH_VALUES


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


class SearchHit:
    """One listed chain of a database search: its `rank` (1 = most
    significant), database `index` and `code`, its `length`, the number of
    identical aligned residues `nid`, the percent `identity` (relative to the
    shorter sequence, or to the longer with identity_type "SHORTER") and
    `other_identity` (relative to the other one), the alignment `score`, and
    the significances: `signi` (z-score of the score among shuffled
    sequences, 0 when not computed, -999 when the shuffles all scored alike:
    no significance, below every ranked chain), `signi2` and `signi3` (z-scores of the
    identity and the score among the 20 neighbouring chains, -999 when not
    computed). `ranked_by` names the value the list was ranked by ('signi'
    or 'signi2'; None when the list is in database order) and
    `significance` is this chain's value of it (None when unranked).

    values: the (score, nid, identity, other_identity, signi, signi2, signi3)
        figures, as the search returns them; ranked_by as above (default
        None); made by `SequenceDB.search`."""

    def __init__(self, rank, index, code, length, values, ranked_by=None):
        self.rank = rank
        self.index = index
        self.code = code
        self.length = length
        (self.score, nid, self.identity, self.other_identity, self.signi, self.signi2,
         self.signi3) = values
        self.nid = int(nid)
        self.ranked_by = ranked_by
        self.significance = getattr(self, ranked_by) if ranked_by else None

    def __repr__(self):
        ranked = ', %s=%.1f' % (self.ranked_by, self.significance) if self.ranked_by else ', unranked'
        return 'SearchHit(%d, %r, identity=%.1f, score=%.1f%s)' % (
            self.rank, self.code, self.identity, self.score, ranked)


class SequenceDB:
    """A sequence database of the environment's residue types. A PIR or
    FASTA database is read whole into memory; a binary database keeps its
    file open and loads runs of `window_size` consecutive chains as they are
    asked for. `len(db)` is the number of chains, `db[i]` the chain of index
    i (a `Chain`) and iterating gives every chain in order. With a file name
    the database is read at once (see `read`).

    env: the `Environment` of the residue types.
    file: the database read (default None: empty); `format`, `chains_list`,
        `clean_sequences` and `minmax_db_seq_len` (residues) as for `read`
        (defaults 'PIR', 'ALL', False, (0, 999999)).
    window_size: chains loaded at a time from a binary database (default 1000)."""

    def __init__(self, env, file=None, format='PIR', chains_list='ALL',
                 clean_sequences=False, minmax_db_seq_len=(0, 999999), window_size=1000):
        self.env = env
        self.window_size = window_size
        self._window = None
        self._file = None
        self._db = new_handle(lib.kvl_sequence_db_new, None)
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
        three. Lower-case letters (soft-masked sequences) are read as their
        upper-case residues, and letters that name no residue type as
        unknown residues ("."; dropped by cleaning), each kind counted in
        one logged warning that names its first chain; gaps ("-", as in an
        alignment file) are no residues and are left out, counted the same
        way. An entry without a residue (a FASTA entry without a sequence
        line) is left out, counted in one logged warning that names the
        first. A PIR "*" ends an entry only as the last character of its line
        other than blanks; one elsewhere is refused (FileFormatError). A FASTA file read
        with `chains_list` 'ALL' is taken in file order a piece of a line at
        a time: a chain costs a byte per residue, with a peak of about two
        to three while it is read, however long its line. A chain longer
        than the longest kept is counted as it is read, not stored, in
        either format and with any `chains_list`. PIR entries of proteins
        (">P1;") and protein fragments (">F1;") are chains; entries of other
        types (nucleic acids such as ">DL;" or ">RL;") are left out, named
        with their lines in one logged warning. A chain's code is the first
        word of its entry line; in FASTA the byte 0x01, which joins the
        deflines of one chain in NCBI's non-redundant databases, ends it
        too and is read there, while any other control byte, and 0x01
        elsewhere, is refused (FileFormatError naming the line and column).
        Structure entries whose
        range is to be found are located in their atom files in the
        environment's `atom_files_directory`.

        The chains are read into a database of their own, which replaces
        the old one once the read succeeded: a read that raises (a missing
        file, bad data, MemoryError) leaves the database as it was.

        Defaults: `format` 'PIR', `chains_list` 'ALL', `clean_sequences` False,
            `minmax_db_seq_len` (0, 999999) residues."""
        low, high = _limits(minmax_db_seq_len)
        name = os.fsdecode(file)
        db = new_handle(lib.kvl_sequence_db_new, None)
        try:
            _status_call(lib.kvl_sequence_db_io_set, db, self.env._io)
            _status_call(lib.kvl_sequence_db_read, db, self.env._libs, os.fsencode(chains_list),
                         os.fsencode(file), format.encode(), int(bool(clean_sequences)), low, high)
        except BaseException:
            lib.kvl_sequence_db_free(db)
            raise
        self._drop_window()
        lib.kvl_sequence_db_free(self._db)
        self._db, self._file = db, name

    def convert(self, file, outfile, format='PIR', chains_list='ALL', clean_sequences=False,
                minmax_db_seq_len=(0, 999999)):
        """Converts the PIR or FASTA database `file` chain by chain and
        writes the binary database `outfile` (which replaces an existing file
        only once written whole), with the chain selection, cleaning and
        length limits of `read` and its reading of lower-case and unknown
        letters; the file need not fit in memory (a FASTA file of every
        entry holds one chain at a time, about a byte per residue). The
        database is left without chains: read `outfile` to use them.

        Defaults: `format` 'PIR', `chains_list` 'ALL', `clean_sequences` False,
            `minmax_db_seq_len` (0, 999999) residues."""
        self._drop_window()
        low, high = _limits(minmax_db_seq_len)
        _status_call(lib.kvl_sequence_db_io_set, self._db, self.env._io)
        _status_call(lib.kvl_sequence_db_convert, self._db, self.env._libs, os.fsencode(chains_list),
                     os.fsencode(file), format.encode(), os.fsencode(outfile),
                     int(bool(clean_sequences)), low, high)

    def write(self, file, format='PIR', chains_list='ALL'):
        """Writes every chain to `file` in `format` ("PIR", "FASTA" or
        "BINARY"). For PIR and FASTA a `chains_list` other than "ALL" names a
        file that receives the chain codes, one per line. A binary database
        can be written as PIR or FASTA but not copied as binary.

        Defaults: `format` 'PIR', `chains_list` 'ALL'."""
        self._drop_window()
        _status_call(lib.kvl_sequence_db_write, self._db, self.env._libs, os.fsencode(chains_list),
                     os.fsencode(file), format.encode(), int(self.window_size))

    @seed_alias
    def search(self, aln, rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-1000.0, -100.0),
               n_randomizations=30, search_top_list=20, off_diagonal=100, overhang=0,
               signif_cutoff=(4.0, 5.0), matrix_offset=0.0, randomization_cutoff=0.0,
               data_file=None, group_file=None, related_file=None, identity_type='',
               output='', alignment_features='INDICES CONSERVATION', local_alignment=True,
               neighbour_statistics=None, rand_seed=-8123, screen_randomizations=5):
        """Aligns the target, the one sequence of `aln`, with every chain
        (residue-residue matrix `rr_file`, gap opening and extension
        `gap_penalties_1d`; `off_diagonal`, `overhang`, `local_alignment` and
        `matrix_offset` as for `align`) and returns the `search_top_list`
        most significant chains as `SearchHit`s, best first; each hit's
        `ranked_by` and `significance` give the value it was ranked by.

        Significance: with more than 5 `n_randomizations`, both sequences
        are shuffled that many times per chain and `signi`, the score's
        z-score among the shuffles, ranks the chains. The defaults (30
        shuffles of a local alignment with BLOSUM62 and a gap of L residues
        costing 10 + L: a Smith-Waterman search) rank the chains that such
        searches find significant first. The z-score's spread is estimated
        from the shuffles, with a relative error near 1/sqrt(2n) for n of
        them (about 13 % for 30), so chains of close significance near the
        end of the list swap less often with more shuffles; the CPU grows
        with 1 + n. A chain whose shuffles all score alike (a one-residue
        target or chain, say) has no significance: its `signi` is -999.0,
        below every chain ranked by one, and the log counts such chains in
        one warning; the search goes on. The shuffles draw from the
        environment's random numbers, seeded first with `rand_seed` (a
        negative whole number; `seed` is another name for it), so that the
        same call gives the same list; None goes on with the generator
        where it is. Each shuffle of each chain draws from a generator of
        its own, seeded from one draw of the environment's (the log names
        it: "seqsearc_> Shuffle seed: ..."), the chain's own code and
        residues and the shuffle number, so a chain's `signi` depends on
        the query, the chain, the settings and the seed only, not on the
        chain's place in the database, and the list is the same on any
        number of threads.

        Screened shuffles (`screen_randomizations`, default 5): every chain
        first gets that many shuffles, and a chain that cannot reach the
        list gets no more. A chain shuffled c times goes on to twice as
        many (at most `n_randomizations`) unless its bound
        (1 + 3.5/sqrt(c)) max(z, 0) + 3.5/sqrt(c), z its `signi` from those
        c, lies below the `search_top_list`-th largest `signi` among the
        chains shuffled in full (each round first shuffles in full the
        `search_top_list` chains whose score stands highest above their
        shuffles' mean, in their spread or the median spread if larger, and
        the target's own chain). The bound allows
        the spread of c shuffles to be 1 + 3.5/sqrt(c) times too large and
        their mean 3.5/sqrt(c) spreads too high. Every listed chain holds
        the `signi` of all `n_randomizations` shuffles, the value it has
        without the screen; the others hold a `signi` from fewer shuffles,
        below every listed one, and the log says how many chains got how
        many. 0 shuffles every chain `n_randomizations` times; None draws
        every shuffle in database order from the environment's generator,
        every chain in full, on the calling thread (each chain's shuffles
        then depend on the chains drawn before it).

        With 5 randomizations or fewer, `signi2` ranks the chains: the
        identity's z-score among the 20 chains beside the chain in database
        order, which `neighbour_statistics` computes (the database then
        needs 21 chains). It measures how a chain stands out from its
        neighbours, not from unrelated sequences: it misleads wherever
        relatives sit together in the database (as curated databases hold
        families), since each is then compared with its relatives, and it
        lets short unrelated chains with a few identities rank high. With
        neighbour statistics on, only chains whose `signi3` (the score's
        z-score among the neighbours) exceeds `randomization_cutoff` are
        shuffled.

        `neighbour_statistics` None (the default) turns them on when no
        more than 5 randomizations are asked for and the database holds 21
        chains or more. Without neighbour statistics and with 5
        randomizations or fewer there is no significance to rank by: the
        chains are listed in database order, with a warning in the log.

        Every chain's score comes from a score-only pass on SIMD lanes
        (the chain and each of its shuffles, on the library's threads,
        OMP_NUM_THREADS of them when set) wherever the settings allow:
        whole-number matrix entries and gap penalties, a gap opening that
        costs, and either local alignment without `overhang` or global
        alignment with any `overhang` and `off_diagonal` band. With
        neighbour statistics on, the same settings take every chain's
        identities from that pass too: it counts them along the path the
        full aligner's traceback takes (the same ties: a gap before the
        diagonal, a vertical gap before a horizontal one, a gap extended
        before one opened, the same end cell), so every `signi2` equals
        the full aligner's. The listed chains are then aligned in full, so
        their identities and alignments are those of the full aligner; the
        scores are identical to it. A pair is aligned in full where the
        lanes cannot give its exact values: in global alignment a pair with
        no path inside the band, a pair whose path sums could reach 2^22
        score units (beyond that the full aligner's single precision may
        round), or any pair on a processor without AVX2. Local alignment
        with an overhang, fractional penalties and the "LONG" output align
        every chain in full, and so do neighbour statistics for a target of
        more than 63 residue types. Where the SIMD library of the local
        lanes cannot be loaded, a warning in the log says so and why (once
        per process) and local scores come from the full aligner. A global
        search in which chains have no alignment path inside the
        `off_diagonal` band fails as the full aligner does, with its
        message once, naming the first such chain and how many there were.

        The report goes to the log, and to the file `data_file` when given.
        With a `group_file` (written by `filter`) and a PIR `related_file`,
        the group members of every listed chain whose significance exceeds
        signif_cutoff[0] and lies less than signif_cutoff[1] below the
        target's are read from the PIR file and appended to `aln` after the
        target. `identity_type` "SHORTER" and `output` "LONG" or
        "VERY_LONG" (with `alignment_features` for the pairwise display)
        change the identities and the log; `output` is a report level (the
        system's option words, default '': the short report), not a file
        name, which is `data_file`.

        signif_cutoff: (least significance, largest distance below the
            target's) for group members (default (4.0, 5.0)).

        Defaults: `rr_file` the library's similarity matrix as1.sim.mat
            (BLOSUM62 times 100), `gap_penalties_1d` (-1000, -100) in its
            score units, `n_randomizations` 30, `search_top_list` 20 chains, `off_diagonal`
            100 positions, `overhang` 0 (a negative overhang is refused), `matrix_offset` 0.0,
            `randomization_cutoff` 0.0, `local_alignment` True, files None
            (none written or read), `identity_type` '' (the shorter sequence),
            `alignment_features` 'INDICES CONSERVATION', `rand_seed` -8123,
            `screen_randomizations` 5."""
        screen = None if screen_randomizations is None else int(screen_randomizations)
        if screen is not None and (screen < 0 or screen == 1):
            raise ValueError('screen_randomizations must be 0 (no screen), 2 or more, or None, not %r'
                             % (screen_randomizations,))
        self._drop_window()
        seed_generator(self.env._libs, rand_seed)
        n = len(self)
        ranked_by_shuffles = int(n_randomizations) > 5
        if neighbour_statistics is None:
            neighbour_statistics = not ranked_by_shuffles and n >= _NEIGHBOURHOOD
        ranked_by = 'signi' if ranked_by_shuffles else 'signi2' if neighbour_statistics else None
        if ranked_by is None:
            lib.kvl_logwarning(b'sequence_search', b'%s', (
                'Neither more than 5 randomizations nor neighbour statistics (which need %d chains; the '
                'database holds %d): the chains are not ranked by significance and the top list is the '
                'database order; ask for n_randomizations above 5 to rank them' % (_NEIGHBOURHOOD, n)).encode())
        listed = max(0, min(int(search_top_list), n))
        ranking = (ctypes.c_int * max(listed, 1))()
        values = (ctypes.c_float * max(n * _SEARCH_VALUES, 1))()
        arguments = (self._db, aln._aln, self.env._io, self.env._libs,
                     int(n_randomizations), int(search_top_list), int(off_diagonal), int(overhang),
                     _F2(*gap_penalties_1d), _F2(*signif_cutoff), os.fsencode(rr_file),
                     float(matrix_offset), float(randomization_cutoff),
                     os.fsencode(data_file) if data_file else None,
                     os.fsencode(group_file) if group_file else None,
                     identity_type.encode(), output.encode(), alignment_features.encode(),
                     os.fsencode(related_file) if related_file else None,
                     int(bool(local_alignment)), int(bool(neighbour_statistics)),
                     int(self.window_size))
        if screen is None:
            _status_call(lib.kvl_sequence_db_search, *arguments, ranking, values)
        else:
            _status_call(lib.kvl_sequence_db_search_screened, *arguments, screen, ranking, values, None)
        hits = []
        for rank in range(listed):
            i = ranking[rank]
            row = values[i * _SEARCH_VALUES:(i + 1) * _SEARCH_VALUES]
            hits.append(SearchHit(rank + 1, i, self._chain_code(i), self.chain_length(i), row, ranked_by))
        return hits

    def filter(self, seqid_cut, group_file, representatives_file, rr_file='$(LIB)/as1.sim.mat',
               gap_penalties_1d=(-900.0, -50.0), matrix_offset=0.0, max_diff_res=30):
        """Clusters the chains into groups of close relatives and writes
        `group_file` (one line per group: the representative's code, " :",
        and every member's code) and `representatives_file` (one code per
        group). Chains are taken in database order: the first chain not yet
        in a group founds a new one, and every later chain whose length
        differs from the founder's by less than `max_diff_res` residues or
        percent and whose local alignment with the founder (matrix `rr_file`
        rounded to integers, `gap_penalties_1d`, `matrix_offset` added to
        every match) is at least `seqid_cut` percent identical over the
        shorter chain joins it. The representative is the member with the
        best resolution (the earlier one on ties; the founder when none has
        one). Returns the groups as lists of member codes, the
        representative first, then the other members in database order (as
        the library formed them; the files are for people and other
        programs).

        Defaults: `rr_file` the library's similarity matrix as1.sim.mat,
            `gap_penalties_1d` (-900, -50) in its score units, `matrix_offset`
            0.0, `max_diff_res` 30."""
        self._drop_window()
        chains, sizes = ctypes.POINTER(ctypes.c_int)(), ctypes.POINTER(ctypes.c_int)()
        n_chains, n_groups = ctypes.c_int(0), ctypes.c_int(0)
        try:
            _status_call(lib.kvl_sequence_db_filter_groups, self._db, self.env._libs, _F2(*gap_penalties_1d),
                         float(matrix_offset), os.fsencode(rr_file), int(seqid_cut), int(max_diff_res),
                         os.fsencode(group_file), os.fsencode(representatives_file),
                         int(self.window_size), ctypes.byref(chains), ctypes.byref(n_chains),
                         ctypes.byref(sizes), ctypes.byref(n_groups))
            numbers = chains[:n_chains.value] if n_chains.value else []
            counts = sizes[:n_groups.value] if n_groups.value else []
        finally:
            glib.g_free(ctypes.cast(chains, ctypes.c_void_p))
            glib.g_free(ctypes.cast(sizes, ctypes.c_void_p))
        if sum(counts) != len(numbers):
            raise KorvanelError('the filter gave %d chains for groups of %d' % (len(numbers), sum(counts)))
        groups, start = [], 0
        for count in counts:
            groups.append([self._chain_code(number - 1) for number in numbers[start:start + count]])
            start += count
        return groups

    def close(self):
        """Empties the database and closes its binary file."""
        self._drop_window()
        _status_call(lib.kvl_sequence_db_close, self._db)

    @property
    def total_residues(self):
        """The number of residues of all chains."""
        return self._record().nres

    def chain_length(self, i):
        """The number of residues of chain `i` (index from 0)."""
        return self._lengths()[self._index(i)]

    def __len__(self):
        return self._record().nchn

    def __getitem__(self, i):
        i = self._index(i)
        window, position = self._held(i)
        code = new_string(lib.kvl_sequence_db_code_get(window, position))
        prottyp = new_string(lib.kvl_sequence_db_prottyp_get(window, position))
        n = self._lengths()[i]
        types = (ctypes.c_int * max(n, 1))()
        _status_call(lib.kvl_sequence_db_restypes_get, window, position, 0, n, types)
        # Type 0 is an unknown residue; a type the residue types do not hold
        # is no residue of any file the library writes.
        values = types[:n]
        known = _capi.kvl_libraries.from_address(self.env._libs).nrestyp
        if values and (min(values) < 0 or max(values) > known):
            j, t = next((j, t) for j, t in enumerate(values) if not 0 <= t <= known)
            raise FileFormatError('Sequence database %s: residue %d of chain %s (index %d) has the residue '
                                  'type %d, which the environment\'s %d residue types do not hold'
                                  % (self._file, j, code, i, t, known))
        codes = new_string(lib.kvl_residue_codes_from_types(types, n, self.env._libs)) if n else ''
        return Chain(code, prottyp, values, codes)

    def _chain_code(self, i):
        """The code of chain `i` (index from 0), its residues left unread."""
        window, position = self._held(self._index(i))
        return new_string(lib.kvl_sequence_db_code_get(window, position))

    def _held(self, i):
        """The window holding chain `i` (loaded when needed) and its position there."""
        window = self._take_window()
        status = ctypes.c_int(0)
        position = lib.kvl_sequence_db_chain_get(i, self._db, window, int(self.window_size),
                                                 ctypes.byref(status))
        check(status.value)
        return window, position

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def _record(self):
        return _capi.kvl_sequence_db.from_address(self._db)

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

    def _take_window(self):
        if self._window is None:
            self._window = new_handle(lib.kvl_sequence_db_window_new, self._db)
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
