"""Sequence databases through the Python package: reading PIR and FASTA
files, converting them to binary databases, fetching chains, writing; the
binary file seen by the HDF5 tools and a PIR write seen by EMBOSS infoseq,
when those programs are installed.

Usage: sequence_db_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import os
import random
import resource
import shutil
import subprocess
import sys
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import SequenceDB, KorvanelError
from kvltest import ScratchCase, quiet  # noqa: E402

FIVE = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'profiles', 'data', 'five.pir')

OLD = 'kept as it was\n'
EXPECTED = [('1abc', 'X', 'ACDEFGHIKL'), ('seq2', 'S', 'MKVWY'), ('seq3', 'S', 'GGGGGS'),
            ('2xyz', 'X', 'PQRST'), ('seq5', 'S', 'AAAA')]


def contents(db):
    return [(c.code, c.prottyp, c.sequence) for c in db]


DatabaseCase = ScratchCase


class SequenceDbTest(DatabaseCase):
    def test_read_text_and_fetch_chains(self):
        db = SequenceDB(self.env)
        _, log = quiet(db.read, FIVE, chains_list='ALL CHAINS')
        self.assertIn('Number of sequences       :            5', log)
        self.assertEqual(len(db), 5)
        self.assertEqual(db.total_residues, 30)
        self.assertEqual(contents(db), EXPECTED)
        self.assertEqual(db[-1].code, 'seq5')
        self.assertEqual(db.chain_length(1), 5)
        self.assertEqual(len(db[0]), 10)
        self.assertEqual(db[0].residue_types[:2], [1, 2])
        with self.assertRaises(IndexError):
            db[5]

    def test_convert_and_read_binary_through_small_windows(self):
        binary = self.path('five.hdf5')
        db = SequenceDB(self.env, window_size=2)
        _, log = quiet(db.convert, FIVE, binary, clean_sequences=True,
                       minmax_db_seq_len=(5, 100))
        self.assertIn('Original number of sequences       :         5', log)
        self.assertIn('Filtered number of sequences       :         4', log)
        self.assertEqual(len(db), 0)
        quiet(db.read, binary, format='BINARY')
        self.assertEqual(contents(db), [c for c in EXPECTED if len(c[2]) >= 5])
        self.assertEqual(db[3].code, '2xyz')
        self.assertEqual(db[0].code, '1abc')

    def test_write_back_and_errors(self):
        db = SequenceDB(self.env)
        quiet(db.read, self.path('two.fasta', '>a\nACD\n>b\nEF\n'), format='FASTA')
        pir, codes = self.path('two.pir'), self.path('two.codes')
        quiet(db.write, pir, chains_list=codes)
        with open(codes) as f:
            self.assertEqual(f.read(), 'a\nb\n')
        binary = self.path('two.hdf5')
        quiet(db.write, binary, format='BINARY')
        quiet(db.read, binary, format='BINARY')
        with self.assertRaises(NotImplementedError):
            quiet(db.write, self.path('copy.hdf5'), format='BINARY')
        quiet(db.read, pir)
        self.assertEqual(contents(db), [('a', 'S', 'ACD'), ('b', 'S', 'EF')])
        with self.assertRaises(ValueError):
            quiet(db.read, pir, format='GENBANK')
        with self.assertRaises(KorvanelError):
            quiet(db.read, pir, format='BINARY')
        db.close()
        self.assertEqual(len(db), 0)

    def test_a_refused_read_leaves_the_database_as_it_was(self):
        bad_pir = self.path('bad.pir', '>P1;bad\nsequence:bad:::::::-1.00:-1.00\nAC*DE\n')
        cut = self.path('cut.hdf5', 'not an HDF5 file\n')
        cases = (
            ('missing file', self.path('none.pir'), 'PIR', FileNotFoundError),
            ('bad data', bad_pir, 'PIR', ValueError),
            ('not HDF5', cut, 'BINARY', KorvanelError),
            ('unknown format', FIVE, 'GENBANK', ValueError),
        )
        binary = self.path('five.hdf5')
        quiet(SequenceDB(self.env).convert, FIVE, binary)
        for source, fmt in ((FIVE, 'PIR'), (binary, 'BINARY')):
            db = SequenceDB(self.env, window_size=2)
            quiet(db.read, source, format=fmt)
            db[4]  # a window loaded
            for name, path, refused, error in cases:
                with self.subTest(held=fmt, case=name):
                    with self.assertRaises(error):
                        quiet(db.read, path, format=refused)
                    self.assertEqual((len(db), db.total_residues), (5, 30))
                    self.assertEqual(contents(db), EXPECTED)

    def test_letters_read_alike_on_every_path(self):
        # Soft-masked (lower-case) chains read as their upper-case residues,
        # never as the modified residues the library gives lower-case codes
        # (c, s, y, p); letters with no residue type are unknown residues.
        # Both are counted in one warning each, on every path.
        files = [
            ('pir', 'PIR', '>P1;plain\nsequence:plain:::::::-1.00:-1.00\nACDEF*\n\n'
             '>P1;soft\nsequence:soft:::::::-1.00:-1.00\nacdeFGhiKcsyp*\n\n'
             '>P1;odd\nsequence:odd:::::::-1.00:-1.00\nACBJD*\n\n'
             '>P1;odd2\nsequence:odd2:::::::-1.00:-1.00\nBBa*\n'),
            ('fasta', 'FASTA', '>plain\nACDEF\n>soft\nacdeFGhiKcsyp\n>odd\nACBJD\n>odd2\nBBa\n'),
        ]
        lower = '11 residues are given in lower case (the first in chain soft)'
        unknown = '4 residues have one-letter codes that name no residue type (the first in chain odd)'
        read = ['ACDEF', 'ACDEFGHIKCSYP', 'AC..D', '..A']
        # (path, reading options, sequences, the unknown letters' fate)
        paths = [('read', {}, read, 'they are stored as unknown residues'),
                 ('convert', {}, read, 'they are stored as unknown residues'),
                 ('clean', {'clean_sequences': True}, ['ACDEF', 'ACDEFGHIKCSYP', 'ACD', 'A'], 'cleaning drops them')]
        for name, fmt, text in files:
            path = self.path(name + '.db', text)
            for how, options, sequences, fate in paths:
                with self.subTest(file=name, path=how):
                    db = SequenceDB(self.env)
                    if how == 'convert':
                        binary = self.path(name + '.hdf5')
                        _, log = quiet(db.convert, path, binary, format=fmt, **options)
                        quiet(db.read, binary, format='BINARY')
                    else:
                        _, log = quiet(db.read, path, format=fmt, **options)
                    self.assertEqual([c.sequence for c in db], sequences)
                    self.assertTrue(all(t <= 20 for t in db[1].residue_types), db[1].residue_types)
                    self.assertEqual(log.count('given in lower case'), 1, log)
                    self.assertIn(lower, log)
                    self.assertIn(unknown + '; ' + fate, log)

    def test_blanks_inside_chains_are_no_residues(self):
        # PIR (NBRF) files hold chains in blocks of ten with a blank between;
        # blanks and tabs are no residues on every path: in file order, the
        # entry reader (through a chains list), conversion and cleaning.
        chains = [('one', 'MDITIHNPLIRRPLFSWLAPSRIFDQIFGEHLQESE'), ('two', 'ACDEFGHIKLMNPQRSTVWYAC'), ('three', 'MKV')]

        def blocks(seq):
            return ''.join(('\t' if k % 20 else ' ') + seq[k:k + 10] for k in range(0, len(seq), 10))

        files = [
            ('pir', 'PIR', ''.join('>P1;%s\nsequence:%s:::::::-1.00:-1.00\n %s \t*\n\n' % (c, c, blocks(s))
                                   for c, s in chains)),
            ('fasta', 'FASTA', ''.join('>%s\n%s\n %s\t \n' % (c, blocks(s[:12]), blocks(s[12:]))
                                       for c, s in chains)),
        ]
        codes = self.path('codes', 'one\ntwo\nthree\n')
        expected = [s for _, s in chains]
        for name, fmt, text in files:
            path = self.path(name + '.db', text)
            for how in ('read', 'listed', 'convert', 'clean'):
                with self.subTest(file=name, path=how):
                    db = SequenceDB(self.env)
                    if how == 'convert':
                        binary = self.path(name + '.hdf5')
                        _, log = quiet(db.convert, path, binary, format=fmt)
                        quiet(db.read, binary, format='BINARY')
                    else:
                        _, log = quiet(db.read, path, format=fmt, clean_sequences=how == 'clean',
                                       chains_list=codes if how == 'listed' else 'ALL')
                    self.assertEqual([c.sequence for c in db], expected)
                    self.assertEqual(db.total_residues, sum(len(s) for s in expected))
                    self.assertNotIn('name no residue type', log)
        # An entry of blanks only is empty, not a chain of unknown residues:
        # left out with a counted warning, as an entry with no line is.
        for name, fmt, text in (('blank.fasta', 'FASTA', '>a\n  \t \n>b\nAC\n'),
                                ('blank.pir', 'PIR', '>P1;a\nsequence:a:::::::-1.00:-1.00\n  \t *\n'
                                 '>P1;b\nsequence:b:::::::-1.00:-1.00\nAC*\n')):
            with self.subTest(file=name):
                path = self.path(name, text)
                db = SequenceDB(self.env)
                _, log = quiet(db.read, path, format=fmt)
                self.assertEqual([(c.code, c.sequence) for c in db], [('b', 'AC')])
                self.assertRegex(log, r'1 entry of .* has no residue and is left out \(the first: a\)')

    def test_gap_characters_are_counted_in_the_chains_read(self):
        # The warnings count the gaps and dots of the chains read, never the
        # dots of lines no chain takes (a comment after an entry's end, a
        # file refused for its first header line). Gaps are no residues.
        fasta = self.path('gaps.fasta', '>a\nAC-DE\nC; a comment. With dots...\n..\n>b\nK.L-\n')
        db, log = quiet(SequenceDB, self.env, fasta, format='FASTA')
        self.assertEqual([c.sequence for c in db], ['ACDE', 'K.L'])
        self.assertIn('2 gaps ("-") stand in the chains read from the FASTA sequence database %s (the first in '
                      'chain a); they are no residues and are left out of their chains' % fasta, log)
        self.assertIn('1 dot (".") stands in the chains read from the FASTA sequence database %s (the first in '
                      'chain b); it is read as a block residue' % fasta, log)
        db, log = quiet(SequenceDB, self.env, fasta, format='FASTA', clean_sequences=True)
        self.assertEqual([c.sequence for c in db], ['ACDE', 'KL'])
        self.assertIn('2 gaps ("-")', log)
        self.assertIn('(the first in chain b); cleaning drops it', log)
        # One of each is counted in the singular.
        one = self.path('one.fasta', '>a\nAc-DJ\n')
        db, log = quiet(SequenceDB, self.env, one, format='FASTA')
        for said in ('1 residue is given in lower case (the first in chain a); it is read as the residue of its '
                     'upper-case letter',
                     '1 residue has a one-letter code that names no residue type (the first in chain a); it is '
                     'stored as an unknown residue',
                     '1 gap ("-") stands in the chains read from the FASTA sequence database %s (the first in chain '
                     'a); it is no residue and is left out of its chain' % one):
            self.assertIn(said, log)
        nbrf = self.path('nbrf.pir', '>P1;CRAB_ANAPL\nALPHA CRYSTALLIN B CHAIN (ALPHA(B)-CRYSTALLIN).\n'
                                     '  MDITIHNPLI RRPLFSWLAP ... SRIFDQIFGE -- HLQESE*\n')
        buffer = io.StringIO()
        with redirect_stdout(buffer):
            with self.assertRaises(ValueError) as raised:
                SequenceDB(self.env).read(nbrf)
        self.assertIn('Invalid PIR file header line (line 2 of %s)' % nbrf, str(raised.exception))
        self.assertNotIn('gaps (', buffer.getvalue())
        self.assertNotIn('dots (', buffer.getvalue())

    def long_fasta_growth(self, how, n=5000000, layout='fasta'):
        """Peak memory growth, in bytes per residue, of `how(db, path, n)` over
        a chain of n residues on one line (in lines of 75 with the layout
        'pir lines'), in a forked child, and what the child said after it.
        The layouts: 'fasta', 'pir', 'pir lines'."""
        chain = ('ACDEFGHIKLMNPQRSTVWY' * (n // 20))[:n]
        path = self.path('long.fasta' if layout == 'fasta' else 'long.pir')
        with open(path, 'w') as f:
            if layout == 'fasta':
                f.write('>long\n%s\n>short\nMKV\n' % chain)
            else:
                if layout == 'pir lines':
                    chain = '\n'.join(chain[k:k + 75] for k in range(0, n, 75))
                f.write('>P1;long\nsequence:long::::::::\n%s*\n\n>P1;short\nsequence:short::::::::\nMKV*\n' % chain)
        db = SequenceDB(self.env)
        quiet(db.read, self.path('warm.fasta', '>a\nACD\n'), format='FASTA')
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                os.close(r)
                before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                said = how(db, path, n)
                after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                os.write(w, ('%d %s' % (after - before, said)).encode())
                status = 0
            finally:
                os._exit(status)
        os.close(w)
        with os.fdopen(r, 'rb') as pipe:
            said = pipe.read().decode().split()
        _, status = os.waitpid(pid, 0)
        self.assertEqual(status, 0)
        return int(said[0]) * 1024 / n, said[1:]

    def test_a_long_fasta_line_is_read_in_bounded_memory(self):
        # The read's peak stays within a few bytes per residue (the stored
        # chain takes one).
        def read(db, path, n):
            quiet(db.read, path, format='FASTA', minmax_db_seq_len=(0, n))
            return '%d %d %s' % (len(db), db.chain_length(0), db[1].sequence)

        growth, said = self.long_fasta_growth(read)
        self.assertEqual(said, ['2', '5000000', 'MKV'])
        self.assertLess(growth, 5.0)

    def test_a_long_fasta_line_is_converted_in_bounded_memory(self):
        # The conversion holds one chain at a time, a few bytes per residue.
        binary = self.path('long.hdf5')

        def convert(db, path, n):
            quiet(db.convert, path, binary, format='FASTA', minmax_db_seq_len=(0, n))
            return 'done'

        growth, said = self.long_fasta_growth(convert)
        self.assertEqual(said, ['done'])
        self.assertLess(growth, 5.0)
        db = SequenceDB(self.env)
        quiet(db.read, binary, format='BINARY')
        self.assertEqual([db.chain_length(i) for i in range(len(db))], [5000000, 3])
        self.assertEqual(db[1].sequence, 'MKV')
        self.assertEqual(db[0].sequence[:25], 'ACDEFGHIKLMNPQRSTVWYACDEF')

    def test_a_chain_dropped_for_its_length_is_not_stored(self):
        # A chain longer than the longest kept is counted as it is read, not
        # held: the read and the conversion grow by far less than a byte
        # per residue of it (a few pieces of a line, the output file's
        # buffers).
        def read(db, path, n):
            quiet(db.read, path, format='FASTA', minmax_db_seq_len=(0, 1000))
            return '%d %s' % (len(db), db[0].sequence)

        binary = self.path('short.hdf5')

        def convert(db, path, n):
            quiet(db.convert, path, binary, format='FASTA', minmax_db_seq_len=(0, 1000))
            return 'done'

        for how, said in ((read, ['1', 'MKV']), (convert, ['done'])):
            with self.subTest(how=how.__name__):
                growth, told = self.long_fasta_growth(how, 20000000)
                self.assertEqual(told, said)
                self.assertLess(growth, 0.5)
        db = SequenceDB(self.env)
        quiet(db.read, binary, format='BINARY')
        self.assertEqual([c.sequence for c in db], ['MKV'])

    def test_a_long_pir_or_listed_chain_dropped_for_its_length_is_not_stored(self):
        # PIR chains, on one line or many, and chains named by a list file
        # are counted past the longest kept, as FASTA ones are.
        listed = self.path('listed.txt', 'long\nshort\n')

        def read(layout, chains_list):
            def call(db, path, n):
                quiet(db.read, path, format='FASTA' if layout == 'fasta' else 'PIR', chains_list=chains_list,
                      minmax_db_seq_len=(0, 1000))
                return '%d %s' % (len(db), db[0].sequence)
            return call

        def convert(layout, chains_list):
            def call(db, path, n):
                quiet(db.convert, path, self.path('short.hdf5'), format='FASTA' if layout == 'fasta' else 'PIR',
                      chains_list=chains_list, minmax_db_seq_len=(0, 1000))
                return 'done'
            return call

        for layout, chains_list in (('pir', 'ALL'), ('pir lines', 'ALL'), ('pir', listed), ('fasta', listed)):
            for how, said in ((read, ['1', 'MKV']), (convert, ['done'])):
                with self.subTest(layout=layout, list=chains_list != 'ALL', how=how.__name__):
                    growth, told = self.long_fasta_growth(how(layout, chains_list), 20000000, layout)
                    self.assertEqual(told, said)
                    self.assertLess(growth, 0.5)

    def test_a_conversion_out_of_memory_raises(self):
        # A chain kept whole that does not fit in the address space left is a
        # MemoryError; the process goes on and keeps no partial output.
        path = self.path('kept.pir', '>P1;long\nsequence:long::::::::\n%s*\n' % ('ACDEFGHIKL' * 4000000))
        target = self.path('kept.hdf5')
        script = self.path('child.py', 'import io, re, resource, sys\n'
                           'from contextlib import redirect_stdout\n'
                           'with redirect_stdout(io.StringIO()):\n'
                           '    from korvanel import Environment, SequenceDB\n'
                           '    env = Environment()\n'
                           '    db = SequenceDB(env)\n'
                           'size = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1))\n'
                           'limit = (size + 150 * 1024) * 1024\n'
                           'resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n'
                           'try:\n'
                           '    with redirect_stdout(io.StringIO()):\n'
                           '        db.convert(sys.argv[1], sys.argv[2], minmax_db_seq_len=(0, 10 ** 9))\n'
                           '    print("converted")\n'
                           'except MemoryError as e:\n'
                           '    print("MemoryError", e)\n'
                           'print("alive")\n')
        done = subprocess.run([sys.executable, script, path, target], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertIn('MemoryError', done.stdout)
        self.assertIn('alive', done.stdout)
        self.assertFalse(os.path.exists(target))

    def test_pir_entries_other_than_protein_chains_are_named(self):
        # Protein chains (P1) and fragments (F1) are read; entries of
        # nucleic acids and of unknown type are left out, each named with
        # its line in one warning.
        text = ''.join('>%s;%s\nsequence:%s::::::::\n%s*\n\n' % (kind, code, code, seq) for kind, code, seq in (
            ('P1', 'prot', 'MKVALLE'), ('F1', 'frag', 'GGSWE'), ('DL', 'dnal', 'ACGT'), ('DC', 'dnac', 'ACGT'),
            ('RL', 'rnal', 'ACGU'), ('RC', 'rnac', 'ACGU'), ('N1', 'n1', 'ACGT'), ('N3', 'n3', 'ACGT'),
            ('XX', 'unknown', 'MKV'), ('F1', 'frag2', 'WWYY')))
        path = self.path('types.pir', text)
        binary = self.path('types.hdf5')
        listed = ('dnal (DL, line 9), dnac (DC, line 13), rnal (RL, line 17), rnac (RC, line 21), n1 (N1, line 25), '
                  'n3 (N3, line 29), unknown (XX, line 33)')
        for how in ('read', 'convert'):
            with self.subTest(how=how):
                db = SequenceDB(self.env)
                if how == 'read':
                    _, log = quiet(db.read, path)
                else:
                    _, log = quiet(db.convert, path, binary)
                    quiet(db.read, binary, format='BINARY')
                self.assertEqual(contents(db), [('prot', 'S', 'MKVALLE'), ('frag', 'S', 'GGSWE'),
                                                ('frag2', 'S', 'WWYY')])
                self.assertIn('7 entries of the PIR sequence database %s are not protein chains (P1 or F1) and are '
                              'left out: %s' % (path, listed), log)

    def test_structure_entries_find_their_atom_files_in_the_environment_folders(self):
        # The chains of an alignment file are its sequences without gaps, on
        # every path.
        from Bio import SeqIO
        examples = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        ali = os.path.join(examples, '1trn-1tab.ali')
        expected = [(r.id, str(r.seq).replace('-', '')) for r in SeqIO.parse(ali, 'pir')]
        self.assertEqual([len(s) for _, s in expected], [223, 224])
        env = quiet(korvanel.Environment, atom_files_directory=[examples])[0]
        db = SequenceDB(env)
        _, log = quiet(db.read, ali)
        self.assertEqual([(c.code, c.sequence) for c in db], expected)
        self.assertEqual([c.prottyp for c in db], ['X', 'S'])
        self.assertIn('1 gap ("-") stands', log)
        binary = self.path('1trn-1tab.hdf5')
        quiet(db.convert, ali, binary)
        quiet(db.read, binary, format='BINARY')
        self.assertEqual([(c.code, c.sequence) for c in db], expected)
        # Without the folders the atom file is not found.
        with self.assertRaisesRegex(KorvanelError, '1TAB_E'):
            quiet(SequenceDB(self.env).read, ali)

    def test_exports_take_their_documented_arguments(self):
        # A C caller reads and converts with the database, libraries, chains
        # list, file, format, clean flag, lengths and status; the input
        # settings reach the read through the database.
        from korvanel._capi import lib
        examples = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        env = quiet(korvanel.Environment, atom_files_directory=[examples])[0]

        def export(name, texts):
            # The argument list written out here, not the package's.
            kind = ctypes.CFUNCTYPE(None, *([ctypes.c_void_p] * 2 + [ctypes.c_char_p] * texts + [ctypes.c_int] * 3
                                            + [ctypes.POINTER(ctypes.c_int)]))
            return kind(ctypes.cast(getattr(lib, name), ctypes.c_void_p).value)
        read, convert = export('kvl_sequence_db_read', 3), export('kvl_sequence_db_convert', 4)
        db = SequenceDB(env)
        status = ctypes.c_int(-1)
        quiet(read, db._db, env._libs, b'ALL', os.fsencode(FIVE), b'PIR', 0, 0, 1000, ctypes.byref(status))
        self.assertEqual(status.value, 0)
        self.assertEqual(contents(db), EXPECTED)
        binary = self.path('five.hdf5')
        status.value = -1
        quiet(convert, db._db, env._libs, b'ALL', os.fsencode(FIVE), b'PIR', os.fsencode(binary), 1, 5, 100,
              ctypes.byref(status))
        self.assertEqual(status.value, 0)
        quiet(db.read, binary, format='BINARY')
        self.assertEqual([c.code for c in db], ['1abc', 'seq2', 'seq3', '2xyz'])
        ali = os.fsencode(os.path.join(examples, '1trn-1tab.ali'))
        raw = lib.kvl_sequence_db_new(None)
        try:
            status.value = -1
            quiet(lib.kvl_sequence_db_io_set, raw, env._io, ctypes.byref(status))
            self.assertEqual(status.value, 0)
            quiet(read, raw, env._libs, b'ALL', ali, b'PIR', 0, 0, 1000, ctypes.byref(status))
            self.assertEqual(status.value, 0)
            self.assertEqual(korvanel._capi.kvl_sequence_db.from_address(raw).nchn, 2)
            # Back to the default settings: the atom file is not found.
            quiet(lib.kvl_sequence_db_io_set, raw, None, ctypes.byref(status))
            quiet(read, raw, env._libs, b'ALL', ali, b'PIR', 0, 0, 1000, ctypes.byref(status))
            self.assertEqual(status.value, 1)
        finally:
            lib.kvl_sequence_db_free(raw)

    def test_failed_binary_writes_end_the_process_cleanly(self):
        # A conversion that fails part-way (file-size limits, a full disk)
        # raises the system's reason and keeps the old file; the process then
        # ends with the script's own status: HDF5's shutdown finds nothing
        # left open (it crashed or looped on what a failed close left).
        rng = random.Random(7)
        fasta = self.path('big.fasta', ''.join('>c%d\n%s\n' % (i, ''.join(rng.choices('ACDEFGHIKLMNPQRSTVWY', k=300)))
                                               for i in range(6000)))
        child = ('import io, resource, sys\nfrom contextlib import redirect_stdout\n'
                 'limit = int(sys.argv[3])\n'
                 'if limit:\n    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n'
                 'with redirect_stdout(io.StringIO()):\n    from korvanel import Environment, SequenceDB\n'
                 '    env = Environment()\n'
                 'try:\n    with redirect_stdout(io.StringIO()):\n'
                 '        SequenceDB(env).convert(sys.argv[1], sys.argv[2], format="FASTA")\n'
                 'except OSError as e:\n    print(e)\n    sys.exit(3)\n')
        script = self.path('child.py', child)

        def run(target, limit=0):
            with open(target, 'w') as f:
                f.write(OLD)
            r = subprocess.run([sys.executable, script, fasta, target, str(limit)], capture_output=True, text=True,
                               timeout=300)
            with open(target) as f:
                kept = f.read()
            return r, kept

        for limit in (2048, 100 * 1024, 1024 * 1024):
            with self.subTest(limit=limit):
                r, kept = run(self.path('limited.hdf5'), limit)
                self.assertEqual((r.returncode, r.stderr), (3, ''))
                self.assertIn('File too large', r.stdout)
                self.assertEqual(kept, OLD)
        if os.geteuid() != 0:
            self.skipTest('mounting a full file system needs root')
        folder = self.path('full')
        os.mkdir(folder)
        if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=512k', 'tmpfs', folder]).returncode != 0:
            self.skipTest('cannot mount a tmpfs')
        self.addCleanup(subprocess.run, ['umount', '-l', folder])
        target = os.path.join(folder, 'db.hdf5')
        with open(os.path.join(folder, 'fill'), 'wb') as f:
            st = os.statvfs(folder)
            f.write(b'\0' * (st.f_bavail * st.f_frsize - 200 * 1024))
        r, kept = run(target)
        self.assertEqual((r.returncode, r.stderr), (3, ''))
        self.assertIn('No space left on device', r.stdout)
        self.assertEqual(kept, OLD)

    def test_search_and_profile_build_see_soft_masked_chains_in_upper_case(self):
        from korvanel import Alignment, Profile
        query = 'MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDAQ'
        rng = random.Random(3)
        chains = [('rnd%d' % k, ''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY') for _ in range(70))) for k in range(40)]
        chains.insert(17, ('soft', query.lower()))
        db = SequenceDB(self.env)
        quiet(db.read, self.path('soft.fasta', ''.join('>%s\n%s\n' % c for c in chains)), format='FASTA')
        aln = Alignment(self.env)
        quiet(aln.append, self.path('query.ali', '>P1;query\nsequence:query:::::::-1.00:-1.00\n%s*\n' % query),
              codes=('query',))
        hits, _ = quiet(db.search, aln, search_top_list=3, rand_seed=-5)
        self.assertEqual(hits[0].code, 'soft')
        self.assertEqual(hits[0].identity, 100.0)
        prf = Profile.from_sequences(self.env, [query], codes=['query'])
        quiet(prf.build, db, n_prof_iterations=1, score_statistics=False)
        found = {s.code: s.sequence for s in prf}
        self.assertEqual(found.get('soft', '').replace('-', ''), query)

    @unittest.skipUnless(shutil.which('h5ls') and shutil.which('h5dump'), 'hdf5-tools not installed')
    def test_hdf5_tools_see_the_six_datasets(self):
        binary = self.path('five.hdf5')
        quiet(SequenceDB(self.env).convert, FIVE, binary)
        listing = subprocess.run(['h5ls', binary], check=True, capture_output=True, text=True).stdout
        self.assertEqual(sorted(line.split()[0] for line in listing.splitlines()),
                         ['codep', 'iseqdb', 'nseqdb', 'prottypdb', 'resoldb', 'seqdb'])
        self.assertIn('Dataset {30/Inf}', listing)
        codes = subprocess.run(['h5dump', '-d', '/codep', binary], check=True, capture_output=True,
                               text=True).stdout
        self.assertIn('STRSIZE 40', codes)
        self.assertIn('H5T_STR_SPACEPAD', codes)
        self.assertIn('"seq5' + ' ' * 36 + '"', codes)

    @unittest.skipUnless(os.path.exists('/usr/bin/infoseq'), 'EMBOSS not installed')
    def test_pir_write_agrees_with_infoseq(self):
        rng = random.Random(47)
        fasta = ''.join('>chain_%d\n%s\n' % (k, ''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY')
                                                          for _ in range(rng.randint(1, 400))))
                        for k in range(60))
        db = SequenceDB(self.env)
        quiet(db.read, self.path('many.fasta', fasta), format='FASTA')
        pir = self.path('many.pir')
        quiet(db.write, pir)
        out = subprocess.run(['/usr/bin/infoseq', '-sequence', 'pir::' + pir, '-only', '-name', '-length',
                              '-auto', '-stdout'], check=True, capture_output=True, text=True).stdout
        rows = [line.split() for line in out.splitlines()[1:] if line.strip()]
        self.assertEqual([(name, int(length)) for name, length in rows],
                         [(c.code, len(c)) for c in db])


if __name__ == '__main__':
    unittest.main()
