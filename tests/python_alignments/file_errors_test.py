"""Errors of the Python package on files that cannot be opened or read:
the OSError subclass of the system's error, files of the wrong layout,
alignment entries without their end and codes not in a file.

Usage: file_errors_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import errno
import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, Model
from korvanel import errors
from korvanel.errors import FileFormatError
from korvanel.structure_alignment import atom_file_path
from kvltest import quiet  # noqa: E402

DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'alignments', 'data')


class FileErrorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment, atom_files_directory=[DATA])

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvlfileerr-')
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), 'w') as fh:
            fh.write(text)
        return self.path(name)

    def test_files_that_cannot_be_opened_raise_the_system_error(self):
        os.mkdir(self.path('folder'))
        missing, folder = self.path('missing.ali'), self.path('folder')
        # (call, exception class, errno, file name)
        cases = [
            ('alignment', lambda: Alignment(self.env, missing), FileNotFoundError, errno.ENOENT, missing),
            ('model', lambda: Model(self.env).read(missing), FileNotFoundError, errno.ENOENT, missing),
            ('model from a directory', lambda: Model(self.env).read(folder), IsADirectoryError, errno.EISDIR,
             folder),
        ]
        for name, call, kind, number, filename in cases:
            with self.subTest(name):
                with self.assertRaises(kind) as caught:
                    quiet(call)
                self.assertIsInstance(caught.exception, errors.KorvanelError)
                self.assertEqual(caught.exception.errno, number)
                self.assertEqual(caught.exception.filename, filename)
                self.assertEqual(caught.exception.strerror, os.strerror(number))
                # Callers that catch OSError (IOError) still do.
                self.assertIsInstance(caught.exception, OSError)
        # A file not found where it was searched for keeps the library's
        # text, which names the places searched.
        with self.assertRaises(FileNotFoundError) as caught:
            quiet(atom_file_path, self.env, 'nosuch9')
        self.assertEqual(caught.exception.errno, errno.ENOENT)
        self.assertIn('nosuch9', str(caught.exception))
        self.assertIn(DATA, str(caught.exception))

    def test_the_system_error_is_found_in_the_library_text(self):
        # (text of the last error, exception class, the built-in it is too,
        # errno); run as root, a permission error cannot be made with a real
        # file here.
        cases = [
            ('Cannot open file /x/y.pdb: Permission denied', errors.KorvanelPermissionError, PermissionError,
             errno.EACCES),
            ('Cannot open file a:b.ali: No such file or directory', errors.KorvanelFileNotFoundError,
             FileNotFoundError, errno.ENOENT),
            ('Cannot open file d: Is a directory', errors.KorvanelIsADirectoryError, IsADirectoryError,
             errno.EISDIR),
            ('Cannot open file f: Not a directory', errors.KorvanelNotADirectoryError, NotADirectoryError,
             errno.ENOTDIR),
            ('Error encountered on file read: Input/output error', errors.KorvanelIOError, OSError, None),
            ('Cannot open file f: something else', errors.KorvanelIOError, OSError, None),
        ]
        for text, kind, builtin, number in cases:
            with self.subTest(text):
                error = errors._io_error('openf______E> ' + text)
                self.assertIs(type(error), kind)
                self.assertIsInstance(error, builtin)
                self.assertIsInstance(error, errors.KorvanelError)
                self.assertEqual(error.errno, number)
                if number is None:
                    self.assertEqual(str(error), 'openf______E> ' + text)
        self.assertEqual(errors._io_error(cases[1][0]).filename, 'a:b.ali')
        self.assertEqual(str(errors._io_error(cases[0][0])), "[Errno 13] Permission denied: '/x/y.pdb'")

    def test_an_mmcif_file_read_as_pdb_names_the_format_to_use(self):
        path = self.write('model.txt',
                          'data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n'
                          '_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n'
                          '_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n'
                          'ATOM 1 N ALA A 1 1.000 2.000 3.000\nATOM 2 CA ALA A 1 2.000 2.000 3.000\n')
        with self.assertRaisesRegex(FileFormatError, 'looks like an mmCIF file.*PDB_OR_MMCIF'):
            quiet(Model(self.env).read, path)
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF')
        self.assertEqual(model.residue_count, 1)

    def test_alignment_entries_and_codes_are_named(self):
        unterminated = self.write('open.ali', '>P1;first\nsequence:first:::::::0.00: 0.00\nACDEF\n\n'
                                              '>P1;second\nsequence:second:::::::0.00: 0.00\nACDEF*\n')
        with self.assertRaisesRegex(FileFormatError, r'entry first .*does not end in "\*": line 5'):
            quiet(Alignment, self.env, unterminated, codes=['first', 'second'])
        two = self.write('two.ali', '>P1;alpha\nsequence:alpha:::::::0.00: 0.00\nACDEF*\n'
                                    '>P1;beta\nsequence:beta:::::::0.00: 0.00\nACDEF*\n')
        with self.assertRaises(ValueError) as caught:
            quiet(Alignment, self.env, two, codes=['alpha', 'gamma'])
        text = str(caught.exception)
        self.assertIn('Requested code not found', text)
        self.assertIn('gamma', text)
        self.assertIn(two, text)
        self.assertIn('alpha beta', text)

    def test_entries_sharing_a_code_are_refused_with_their_lines(self):
        # A corrected target appended after the first: whichever came first
        # would be modelled, so the alignment is refused.
        with open(os.path.join(DATA, 'trypsin.ali')) as fh:
            text = fh.read()
        first = text.index('>P1;1trn')
        appended = self.write('appended.ali', text + '\n' + text[first:])
        lines = 'lines 17 and %d' % (text.count('\n') + 2)
        from korvanel import ComparativeModel
        calls = [
            ('all', lambda: Alignment(self.env, appended)),
            ('requested', lambda: Alignment(self.env, appended, codes=['1tab_e', '1trn'])),
            ('modelling', lambda: ComparativeModel(self.env, appended, ['1tab_e', '1cho_e'], '1trn').read_alignment()),
        ]
        for name, call in calls:
            with self.subTest(name):
                with self.assertRaises(FileFormatError) as caught:
                    quiet(call)
                message = str(caught.exception)
                self.assertIn('code 1trn', message)
                self.assertIn(lines, message)
        # An entry whose code an entry present already has.
        aln, _ = quiet(Alignment, self.env, os.path.join(DATA, 'trypsin.ali'))
        with self.assertRaisesRegex(ValueError, r'code 1trn of alignment entry 3, already present'):
            quiet(aln.append, self.write('one.ali', text[first:]))


if __name__ == '__main__':
    unittest.main()
