"""Crafted small input files: counts in a header or in HDF5 dataset shapes
far beyond what the file holds, and HDF5 files that refer to data in other
files. Each is refused with an exception; the reading process goes on (its
exit handlers run), also when its address space is limited so that the
declared sizes cannot be allocated.

Usage: crafted_inputs_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import subprocess
import sys
import textwrap
import unittest
from contextlib import redirect_stdout

import h5py
import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Profile, SequenceDB
from korvanel.errors import FileFormatError
from kvltest import ScratchCase, quiet  # noqa: E402

# The child reads one file under a 6 GB address-space limit and reports.
CHILD = textwrap.dedent('''
    import atexit, io, resource, sys
    from contextlib import redirect_stdout
    limit = 6 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    atexit.register(lambda: print('exit handlers ran', flush=True))
    with redirect_stdout(io.StringIO()):
        import korvanel
        from korvanel import Environment, Profile, SequenceDB
        from korvanel.pssmdb import PSSMDB
        env = Environment()
    kind, path = sys.argv[1], sys.argv[2]
    try:
        with redirect_stdout(io.StringIO()):
            if kind == 'pssmdb':
                PSSMDB(env, path)
            elif kind == 'profile':
                Profile(env, path, format='TEXT')
            elif kind == 'binary profile':
                Profile(env, path, format='BINARY')
            else:
                SequenceDB(env, path, format='BINARY')
        print('read', flush=True)
    except Exception as e:
        print('raised %s: %s' % (type(e).__name__, e), flush=True)
''')


def text_profile(path):
    # 70 bytes: a hundred million sequences of a hundred million positions.
    with open(path, 'w') as f:
        f.write('# Number of sequences: 100000000\n# Length of profile  : 100000000\n')


def empty_profile(path):
    # No sequences, two billion positions: the length alone would ask for 8 GB.
    with open(path, 'w') as f:
        f.write('# Number of sequences: 0\n# Length of profile  : 2000000000\n')


def pssm_database(path):
    # 20 bytes: one matrix of a billion positions.
    with open(path, 'w') as f:
        f.write('p\n 999999999\n//\n')


def binary_profile(path):
    # Datasets declared at full size but never written: a file of a few KB.
    with h5py.File(path, 'w') as f:
        n, npos = 100000, 100000
        f.create_dataset('sequence', shape=(n, npos), dtype='i1', chunks=(100, 100))
        for name in ('iter', 'nres', 'i1res', 'i2res', 'j1res', 'j2res', 'neqv'):
            f.create_dataset(name, shape=(n,), dtype='i4', chunks=(100,))


def binary_database(path):
    with h5py.File(path, 'w') as f:
        n = 1900000000
        f.create_dataset('iseqdb', shape=(n,), dtype='i8', chunks=(1000,))
        f.create_dataset('nseqdb', shape=(n,), dtype='i4', chunks=(1000,))
        f.create_dataset('resoldb', shape=(n,), dtype='f4', chunks=(1000,))
        f.create_dataset('prottypdb', shape=(n,), dtype='S1', chunks=(1000,))
        f.create_dataset('codep', shape=(n,), dtype='S40', chunks=(1000,))
        f.create_dataset('seqdb', shape=(n,), dtype='u1', chunks=(1000,))


class CraftedInputsTest(ScratchCase):
    def test_declared_counts_beyond_the_file_are_refused(self):
        cases = [
            ('pssmdb', 'db.pssm', pssm_database, 'FileFormatError: ',
             'has 999999999 positions but only 1 lines follow'),
            ('profile', 'crafted.prf', text_profile, 'FileFormatError: ', 'more than its 0 remaining bytes hold'),
            ('profile', 'empty.prf', empty_profile, 'FileFormatError: ',
             'line 2: declares 0 sequences of 2000000000 positions'),
            ('binary profile', 'crafted.hdf5', binary_profile, 'FileFormatError: ',
             'declares more elements than the file holds'),
            ('database', 'crafted.db.hdf5', binary_database, 'FileFormatError: ',
             'declares more elements than the file holds'),
        ]
        for kind, name, make, error, message in cases:
            with self.subTest(file=name):
                p = self.path(name)
                make(p)
                self.assertLess(os.path.getsize(p), 8192)
                r = subprocess.run([sys.executable, '-c', CHILD, kind, p], capture_output=True, text=True,
                                   timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn('raised ' + error, r.stdout)
                self.assertIn(message, r.stdout)
                self.assertIn('exit handlers ran', r.stdout)

    def good_profile(self, path):
        prf = Profile.from_sequences(self.env, ['MKVLLE', 'MKI-LE'], codes=['first', 'second'])
        quiet(prf.write, path, format='BINARY')
        return prf

    def test_data_outside_the_file_is_refused(self):
        def external_storage(f):
            del f['code']
            f.create_dataset('code', shape=(2,), dtype='S40', external=[('/etc/hostname', 0, 80)])

        def external_link(f):
            other = self.path('other.hdf5')
            with h5py.File(other, 'w') as g:
                g['code'] = numpy.array([b'x' * 40, b'y' * 40], dtype='S40')
            del f['code']
            f['code'] = h5py.ExternalLink(other, '/code')

        def linked_group(f):
            other = self.path('group.hdf5')
            with h5py.File(other, 'w') as g:
                g.create_group('inner')
            f['elsewhere'] = h5py.ExternalLink(other, '/inner')
        cases = [(external_storage, 'a dataset stored in external files (code)'),
                 (external_link, 'a link to another file (code)'),
                 (linked_group, 'a link to another file (elsewhere)')]
        for change, message in cases:
            with self.subTest(change=change.__name__):
                p = self.path(change.__name__ + '.hdf5')
                self.good_profile(p)
                with h5py.File(p, 'r+') as f:
                    change(f)
                prf = Profile.from_sequences(self.env, ['ACD'])
                with self.assertRaises(FileFormatError) as caught:
                    quiet(prf.read, p, format='BINARY')
                self.assertIn(message, str(caught.exception))
                self.assertIn(p, str(caught.exception))

    def test_files_this_library_writes_are_read(self):
        p = self.path('good.hdf5')
        self.good_profile(p)
        prf = Profile.from_sequences(self.env, ['ACD'])
        quiet(prf.read, p, format='BINARY')
        self.assertEqual([s.code for s in prf], ['first', 'second'])
        pir = self.path('db.pir')
        with open(pir, 'w') as f:
            f.write('>P1;one\nsequence:one::::::: 2.00: 0.10\nMKVLLE*\n\n'
                    '>P1;two\nsequence:two:::::::-1.00:-1.00\nACDEF*\n')
        db = SequenceDB(self.env)
        quiet(db.convert, pir, self.path('db.hdf5'), format='PIR')
        quiet(db.read, self.path('db.hdf5'), format='BINARY')
        self.assertEqual([c.code for c in db], ['one', 'two'])


if __name__ == '__main__':
    unittest.main()
