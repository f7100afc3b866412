"""Errors of the file readers: each names its file and cause and has the
class of its fault (FileFormatError, also a ValueError, for bad data; the
OSError subclass of the system's error for a file that cannot be made or
read; KorvanelEOFError for a file cut short), and inputs that cannot be
right are refused when given rather than taken without a word.

Usage: reader_errors_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import bz2
import gzip
import io
import os
import struct
import subprocess
import sys
import textwrap
import time
import unittest
from contextlib import redirect_stdout

import h5py
import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Alignment, DensityMap, Model, Profile, SequenceDB
from korvanel.comparative import ComparativeModel
from korvanel.errors import FileFormatError, KorvanelEOFError, KorvanelValueError
from kvltest import ScratchCase, quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')


def write_bytes(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def mrc_bytes(mode=2, nsymbt=0):
    """A 2x2x2 MRC map of 32-bit values with the given mode and symmetry
    byte count in its header."""
    words = [0] * 256
    words[0:4] = [2, 2, 2, mode]
    words[7:10] = [2, 2, 2]
    words[23] = nsymbt
    header = bytearray(struct.pack('<256i', *words))
    for w in (10, 11, 12):
        struct.pack_into('<f', header, 4 * w, 2.0)
    for w in (13, 14, 15):
        struct.pack_into('<f', header, 4 * w, 90.0)
    struct.pack_into('<3i', header, 64, 1, 2, 3)
    header[208:216] = b'MAP ' + bytes([0x44, 0x41, 0, 0])
    return bytes(header) + struct.pack('<8f', *range(8))


class ReaderErrorsTest(ScratchCase):
    def good_profile(self, path, format):
        prf = Profile.from_sequences(self.env, ['MKVLLE', 'MKI-LE'], codes=['first', 'second'])
        quiet(prf.write, path, format=format)

    def good_database(self, path):
        fasta = self.path('db.fasta', '>one\nMKVLLE\n>two\nACDEFG\n')
        quiet(SequenceDB(self.env).convert, fasta, path, format='FASTA')

    def changed_hdf5(self, name, make, change):
        p = self.path(name)
        make(p)
        with h5py.File(p, 'r+') as f:
            change(f)
        return p

    def replace(self, name, data):
        def change(f):
            del f[name]
            f[name] = data
        return change

    def assert_raised(self, call, error, *words):
        """The exception `call` raised: of class `error`, its text holding
        every word."""
        with self.assertRaises(error) as caught:
            quiet(call)
        for word in words:
            self.assertIn(word, str(caught.exception))
        return caught.exception

    def test_hdf5_faults_name_the_file_and_the_cause(self):
        def binary_profile(p):
            return lambda: Profile(self.env, p, format='BINARY')

        def binary_database(p):
            return lambda: [c.sequence for c in SequenceDB(self.env, p, format='BINARY')]

        def prf(p):
            self.good_profile(p, 'BINARY')
        junk = b'\x89HDF\r\n\x1a\n' + bytes(range(256)) * 8
        cases = [
            ('not HDF5.hdf5', lambda p: write_bytes(p, b'plain text, not HDF5\n' * 50), binary_profile,
             ['file signature not found']),
            ('broken superblock.hdf5', lambda p: write_bytes(p, junk), binary_profile, ['unable to open file']),
            ('code of numbers.hdf5', lambda p: self.changed_hdf5(p, prf, self.replace('code', numpy.arange(2))),
             binary_profile, ['dataset /code', 'holds integer values of 8 bytes, not string values']),
            ('wide code.hdf5', lambda p: self.changed_hdf5(p, prf, self.replace(
                'code', numpy.array([b'x' * 200000] * 2, dtype='S200000'))), binary_profile,
             ['string values of 200000 bytes']),
            ('iter of text.hdf5', lambda p: self.changed_hdf5(p, prf, self.replace(
                'iter', numpy.array(['1', '2'], dtype=h5py.string_dtype()))), binary_profile,
             ['dataset /iter', 'variable-length string values']),
            ('sequence of one rank.hdf5', lambda p: self.changed_hdf5(p, prf, self.replace(
                'sequence', numpy.zeros(12, dtype='i1'))), binary_profile, ['/sequence']),
            ('db lengths of text.hdf5', lambda p: self.changed_hdf5(p, self.good_database, self.replace(
                'nseqdb', numpy.array([b'6', b'6']))), binary_database,
             ['dataset /nseqdb', 'holds string values of 1 bytes, not number values']),
            ('db not HDF5.hdf5', lambda p: write_bytes(p, b'>one\nMKV\n'), binary_database,
             ['file signature not found']),
        ]
        for name, make, reader, words in cases:
            with self.subTest(file=name):
                p = self.path(name)
                make(p)
                start = time.monotonic()
                error = self.assert_raised(reader(p), FileFormatError, 'HDF5 file ' + p, *words)
                self.assertIsInstance(error, ValueError)
                self.assertLess(time.monotonic() - start, 5.0)
        # A file that is not there is no fault of format.
        self.assert_raised(binary_profile(self.path('absent.hdf5')), FileNotFoundError)
        self.assert_raised(binary_database(self.path('absent.hdf5')), FileNotFoundError)

    def test_text_profile_faults_name_the_file_and_line(self):
        good = self.path('good.prf')
        self.good_profile(good, 'TEXT')
        with open(good) as f:
            lines = f.read().splitlines(True)
        cases = [
            ('word for count.prf', ['# Number of sequences: abc\n'] + lines[1:], FileFormatError,
             ['line 1', 'no count']),
            ('negative length.prf', lines[:1] + ['# Length of profile  :     -6\n'] + lines[2:], FileFormatError,
             ['line 2', 'negative count']),
            ('cut in the header.prf', lines[:1], KorvanelEOFError, ['at line 2']),
            ('cut in the records.prf', lines[:-1], KorvanelEOFError, ['at line %d' % len(lines)]),
        ]
        for name, text, error, words in cases:
            with self.subTest(file=name):
                p = self.path(name, ''.join(text))
                self.assert_raised(lambda: Profile(self.env, p, format='TEXT'), error, p, *words)

    def test_structure_and_map_faults_are_format_errors(self):
        no_atoms = self.path('no atoms.pdb', 'HEADER    NOTHING\nREMARK   1 NO ATOMS\nEND\n')
        self.assert_raised(lambda: Model(self.env).read(no_atoms), FileFormatError, 'No atoms read', no_atoms)
        cases = [
            ('negative nsymbt.mrc', mrc_bytes(nsymbt=-500), 'Negative nsymbt (-500)'),
            ('mode 2^30.mrc', mrc_bytes(mode=1073741824), 'this file is mode 1073741824'),
            ('short.mrc', mrc_bytes()[:600], 'too short for its header'),
        ]
        for name, data, words in cases:
            with self.subTest(file=name):
                p = self.path(name)
                with open(p, 'wb') as f:
                    f.write(data)
                self.assert_raised(lambda: DensityMap(p, format='MRC'), FileFormatError, p, words)

    def test_files_that_cannot_be_made_raise_the_system_error(self):
        model = quiet(lambda: Model(self.env))[0]
        quiet(model.read, os.path.join(DATA, '1TAB_E.pdb.gz'))
        folder = self.path('isdir.pdb.gz')
        os.mkdir(folder)
        error = self.assert_raised(lambda: model.write(folder), IsADirectoryError)
        self.assertEqual(error.filename, folder)

    def test_writes_and_copies_under_a_size_limit_name_file_and_cause(self):
        # A child under a 64 KB file size limit: a model written there and a
        # compressed input copied to the temporary folder both fail.
        big = self.path('big.pdb.gz')
        with gzip.open(os.path.join(DATA, '1TAB_E.pdb.gz'), 'rb') as f, gzip.open(big, 'wb') as out:
            out.write(f.read())
        child = textwrap.dedent('''
            import io, os, resource, sys
            from contextlib import redirect_stdout
            with redirect_stdout(io.StringIO()):
                import korvanel
                from korvanel import Environment, Model
                env = Environment()
                model = Model(env)
                model.read(sys.argv[1])
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
            for call in (lambda: model.write(sys.argv[2]), lambda: Model(env).read(sys.argv[1])):
                try:
                    with redirect_stdout(io.StringIO()):
                        call()
                    print('no error')
                except Exception as e:
                    print('%s: %s' % (type(e).__name__, e))
        ''')
        out = self.path('1trn.ini')
        env = dict(os.environ, KORVANEL_TMPDIR=self.tmp.name)
        r = subprocess.run([sys.executable, '-c', child, big, out], capture_output=True, text=True, timeout=300,
                           env=env)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout + r.stderr)
        self.assertTrue(lines[0].startswith('KorvanelIOError: [Errno 27] %s' % os.strerror(27)), lines[0])
        self.assertIn(out, lines[0])
        self.assertNotIn('.tmp', lines[0])
        self.assertIn('Could not make the partial file', lines[1])
        self.assertIn(big, lines[1])
        self.assertIn(os.strerror(27), lines[1])
        self.assertFalse(os.path.exists(out))

    def test_copies_stop_before_the_temporary_folder_fills(self):
        # A compressed file of 97 bytes that expands to 64 MB, and piped input
        # of 64 MB, copied into a temporary folder of 16 MB (a tmpfs of the
        # child's own mount namespace): each copy stops with an error naming
        # its file and leaves nothing; a small compressed file still reads.
        folder = self.path('small')
        os.mkdir(folder)
        mount = 'mount -t tmpfs -o size=16m tmpfs "$1" && shift && exec "$@"'
        if os.geteuid() != 0 or subprocess.run(['unshare', '-m', 'sh', '-c', mount, 'sh', folder, 'true'],
                                               capture_output=True).returncode != 0:
            self.skipTest('a tmpfs of its own needs root and unshare')
        bomb = self.path('bomb.fasta.bz2')
        write_bytes(bomb, bz2.compress(b'>a\n' + b'A' * (64 << 20)))
        self.assertLess(os.path.getsize(bomb), 1000)
        small = self.path('small.fasta.gz')
        write_bytes(small, gzip.compress(b'>a\nMKV\n'))
        child = textwrap.dedent('''
            import io, os, sys, threading
            from contextlib import redirect_stdout
            with redirect_stdout(io.StringIO()):
                from korvanel import Environment, SequenceDB
                env = Environment()
            folder, bomb, small, pipe = sys.argv[1:]
            os.mkfifo(pipe)

            def feed():
                try:
                    with open(pipe, 'wb') as f:
                        f.write(b'>a\\n')
                        for _ in range(64):
                            f.write(b'A' * (1 << 20))
                except BrokenPipeError:
                    pass

            threading.Thread(target=feed, daemon=True).start()
            for path in (bomb, pipe, small):
                try:
                    with redirect_stdout(io.StringIO()):
                        db = SequenceDB(env, path, format='FASTA')
                    print('read %d' % len(db))
                except Exception as e:
                    print('%s: %s' % (type(e).__name__, e))
            print('left %r' % os.listdir(folder))
        ''')
        r = subprocess.run(['unshare', '-m', 'sh', '-c', mount, 'sh', folder, sys.executable, '-c', child, folder,
                            bomb, small, self.path('pipe')], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, KORVANEL_TMPDIR=folder))
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 4, r.stdout + r.stderr)
        for line, words in ((lines[0], ['Could not make the partial file', ' of %s: ' % bomb]),
                            (lines[1], ['Cannot copy the input of %s into a partial file: ' % self.path('pipe')])):
            self.assertTrue(line.startswith('KorvanelIOError: '), line)
            for word in words + ['the copy was stopped after', 'free in the temporary folder %s' % folder,
                                 'set KORVANEL_TMPDIR']:
                self.assertIn(word, line)
        self.assertEqual(lines[2:], ['read 1', 'left []'])

    def test_inputs_that_cannot_be_right_are_refused_when_given(self):
        prf = self.path('good.prf')
        self.good_profile(prf, 'TEXT')
        self.assert_raised(lambda: Profile(self.env, prf, format='XML'), KorvanelValueError, 'XML', 'TEXT BINARY')
        self.assert_raised(lambda: Profile(self.env).write(self.path('x.prf'), format='XML'), KorvanelValueError)
        self.assertFalse(os.path.exists(self.path('x.prf')))
        mrc = self.path('map.mrc')
        with open(mrc, 'wb') as f:
            f.write(mrc_bytes())
        for resolution in (0, -3, float('nan')):
            self.assert_raised(lambda: DensityMap(mrc, resolution=resolution), ValueError, 'resolution', mrc)
        self.assertEqual(quiet(DensityMap, mrc, resolution=2.0)[0].shape, (2, 2, 2))
        ali = os.path.join(DATA, '1trn-1tab.ali')
        for deviation in (-1.0, float('nan'), float('inf')):
            with self.assertRaisesRegex(ValueError, 'deviation'):
                ComparativeModel(self.env, ali, ['1tab_e'], '1trn', deviation=deviation, output_dir=self.tmp.name)

    def test_sequence_faults_name_the_file(self):
        # An entry without a residue is left out with a warning; a listed
        # chain the file lacks is refused.
        empty = self.path('empty chain.fasta', '>one\nMKV\n>two\n')
        db, log = quiet(SequenceDB, self.env, empty, format='FASTA')
        self.assertEqual(len(db), 1)
        self.assertIn('has no residue and is left out (the first: two)', log)
        listed = self.path('chains.list', 'one\nthree\n')
        self.assert_raised(lambda: SequenceDB(self.env, empty, format='FASTA', chains_list=listed), ValueError,
                           'Chain not found or empty', 'three', empty)
        pss = self.path('odd residue.pss', '  AA: MK\x01V\nPred: CCC \n')
        self.assert_raised(lambda: Alignment(self.env).append(pss, codes=('pred',), format='PSS'), ValueError,
                           'Unknown residue code', pss)

    def test_chains_left_out_by_length_are_reported(self):
        fasta = self.path('long.fasta', '>long1\n%s\n>long2\n%s\n' % ('A' * 40, 'C' * 50))
        db, log = quiet(SequenceDB, self.env, fasta, format='FASTA', minmax_db_seq_len=(0, 30))
        self.assertEqual(len(db), 0)
        self.assertIn('2 chains of a length outside 0..30 were left out of the database (the first: long1)', log)
        _, log = quiet(SequenceDB, self.env, fasta, format='FASTA')
        self.assertNotIn('left out', log)

    def test_mmcif_without_the_record_kind_column(self):
        model = quiet(lambda: Model(self.env))[0]
        quiet(model.read, os.path.join(DATA, '1TAB_E.pdb.gz'))
        cif = self.path('full.cif')
        quiet(model.write, cif, format='MMCIF')
        with open(cif) as f:
            lines = f.read().splitlines()
        # The column's header line and the first cell of each atom row go.
        header = lines.index('_atom_site.group_PDB')
        kept = []
        for k, line in enumerate(lines):
            if k == header:
                continue
            if line.startswith(('ATOM ', 'HETATM ')):
                line = line.split(None, 1)[1]
            kept.append(line)
        bare = self.path('bare.cif', '\n'.join(kept) + '\n')
        back = quiet(lambda: Model(self.env))[0]
        quiet(back.read, bare, format='MMCIF')
        again = quiet(lambda: Model(self.env))[0]
        quiet(again.read, cif, format='MMCIF')
        self.assertEqual(len(back.select_all()), len(again.select_all()))
        self.assertEqual(back.residue_names(), again.residue_names())


if __name__ == '__main__':
    unittest.main()
