"""An alignment file read one entry at a time through AlignmentFile: PIR
and FASTA files of several entries, comments, stopping early, and refused
or broken files.

Usage: entries_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import Alignment, AlignmentFile, Environment, FileFormatError
from kvltest import quiet

PIR = """C; a family of three
>P1;first
sequence:first:::::::0.00: 0.00
MKV-LLE*

C; before the second
>P1;second
sequence:second:::::::0.00: 0.00
MKVALL
E*

>P1;third
sequence:third:::::::0.00: 0.00
GG*
"""

FASTA = """>first
MKV-LLE
>second
MKVA
LLE
>third
GG
"""

BROKEN = """>P1;first
sequence:first:::::::0.00: 0.00
MKV*

>P1;second
sequence:second:::::::0.00: 0.00
MKV

>P1;third
sequence:third:::::::0.00: 0.00
GG*
"""


class AlignmentFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name, text):
        p = os.path.join(self.tmp.name, name)
        with open(p, 'w') as fh:
            fh.write(text)
        return p

    def fasta_of(self, aln):
        """The entries of an alignment as FASTA text (written by the library)."""
        out = os.path.join(self.tmp.name, 'out.fasta')
        aln.write(out, format='FASTA')
        with open(out) as fh:
            return fh.read()

    def test_entries_one_at_a_time_match_the_whole_file(self):
        for form, text in [('PIR', PIR), ('FASTA', FASTA)]:
            with self.subTest(format=form):
                path = self.path('family.' + form.lower(), text)
                whole = quiet(Alignment, self.env, path, format=form)[0]
                with AlignmentFile(self.env, path, format=form) as entries:
                    read, _ = quiet(list, entries)
                self.assertEqual([a.codes for a in read], [['first'], ['second'], ['third']])
                self.assertEqual([len(a) for a in read], [1, 1, 1])
                self.assertEqual([a.positions for a in read], [6, 7, 2])
                # The same entries as reading the whole file, one by one.
                self.assertEqual(''.join(self.fasta_of(a) for a in read).replace('-', ''),
                                 self.fasta_of(whole).replace('-', ''))
                # Every entry is its own alignment: the first is unchanged.
                self.assertEqual(read[0].codes, ['first'])
                self.assertIsNone(entries.read_one())

    def test_comments_gaps_and_a_reused_alignment(self):
        path = self.path('family.ali', PIR)
        entries = AlignmentFile(self.env, path, remove_gaps=False)
        aln = Alignment(self.env)
        got = []
        while quiet(entries.read_one, aln)[0] is not None:
            got.append((aln.codes[0], len(aln), aln.positions, aln.comments))
        self.assertEqual(got, [('first', 1, 7, ['C; a family of three']),
                               ('second', 1, 7, ['C; before the second']),
                               ('third', 1, 2, [])])
        self.assertEqual(len(aln), 0)   # emptied by the read that found the end
        self.assertIsNone(entries.read_one())

    def test_stopping_early_and_refused_files(self):
        path = self.path('family.ali', PIR)
        with AlignmentFile(self.env, path) as entries:
            first = entries.read_one()
        self.assertEqual(first.codes, ['first'])
        self.assertIsNone(entries.read_one())   # closed: nothing more
        for name, call, error in [
                ('format of many-entry layouts only', lambda: AlignmentFile(self.env, path, format='PAP'),
                 ValueError),
                ('format not a text', lambda: AlignmentFile(self.env, path, format=None), ValueError),
                ('missing file', lambda: AlignmentFile(self.env, os.path.join(self.tmp.name, 'none.ali')),
                 FileNotFoundError),
                ('a folder', lambda: AlignmentFile(self.env, self.tmp.name), IsADirectoryError)]:
            with self.subTest(name):
                with self.assertRaises(error):
                    quiet(call)
        # A PIR entry without its closing "*": the entries before it are
        # read, then FileFormatError names it and the reading ends.
        entries = AlignmentFile(self.env, self.path('broken.ali', BROKEN))
        self.assertEqual(quiet(entries.read_one)[0].codes, ['first'])
        with self.assertRaisesRegex(FileFormatError, 'second'):
            quiet(entries.read_one)
        self.assertIsNone(entries.read_one())
        self.assertIs(korvanel.AlignmentFile, AlignmentFile)


if __name__ == '__main__':
    unittest.main()
