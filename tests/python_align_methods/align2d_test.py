"""Aligning a target sequence onto a template structure with align2d through
the Python package: the structure-based pairs come back, the fixed-position
entry is removed, bad arguments raise.

Usage: align2d_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, align2d

DATA = os.path.join(os.environ.get('KVL_SOURCE', '.'), 'tests', 'alignments', 'data')


def read_pir(path):
    """{code: aligned row} of a PIR file."""
    rows, code, header = {}, None, False
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('>P1;'):
                code, header = line[4:].strip(), True
                rows[code] = ''
            elif header:
                header = False
            elif code and not line.startswith('C;'):
                rows[code] += line.strip().rstrip('*')
    return rows


def pairs(a, b):
    out, i, j = set(), 0, 0
    for x, y in zip(a, b):
        i += x != '-'
        j += y != '-'
        if x != '-' and y != '-':
            out.add((i, j))
    return out


class Align2dTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with redirect_stdout(io.StringIO()):
            cls.env = Environment(atom_files_directory=(DATA,))
        ref = read_pir(os.path.join(DATA, 'trypsin.ali'))
        keep = [k for k in range(len(ref['1tab_e'])) if ref['1tab_e'][k] != '-' or ref['1trn'][k] != '-']
        cls.template = ''.join(ref['1tab_e'][k] for k in keep)
        cls.target = ''.join(ref['1trn'][k] for k in keep)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def alignment(self, fix_pos=None):
        path = os.path.join(self.tmp.name, 'in.ali')
        codes = ['1tab_e', '1trn']
        with open(path, 'w') as f:
            f.write('>P1;1tab_e\nstructureX:1TAB_E:.:.:.:.::::\n%s*\n' % self.template.replace('-', ''))
            f.write('>P1;1trn\nsequence:1trn::::::::\n%s*\n' % self.target.replace('-', ''))
            if fix_pos is not None:
                f.write('>P1;_fix_pos\nsequence:_fix_pos::::::::\n%s*\n' % fix_pos)
                codes.append('_fix_pos')
        return Alignment(self.env, path, codes)

    def rows(self, aln):
        path = os.path.join(self.tmp.name, 'out.ali')
        with redirect_stdout(io.StringIO()):
            aln.write(path)
        return read_pir(path)

    def test_target_onto_template_structure(self):
        aln = self.alignment()
        out = io.StringIO()
        with redirect_stdout(out):
            align2d(aln)
        self.assertIn('Pairwise dynamic programming alignment (ALIGN2D):', out.getvalue())
        rows = self.rows(aln)
        reference = pairs(self.template, self.target)
        found = pairs(rows['1tab_e'], rows['1trn'])
        self.assertGreater(len(reference & found) / len(reference), 0.95)

    def test_fix_pos_entry_is_removed(self):
        aln = self.alignment(fix_pos='-' * len(self.template.replace('-', '')))
        with redirect_stdout(io.StringIO()):
            align2d(aln)
        self.assertEqual(sorted(self.rows(aln)), ['1tab_e', '1trn'])

    def test_bad_arguments_raise(self):
        aln = self.alignment()
        with redirect_stdout(io.StringIO()):
            with self.assertRaises(ValueError):
                align2d(aln, n_subopt=2, subopt_offset=0.0)
            with self.assertRaises(IOError):
                align2d(aln, profile_weights_file='/no/such/weights',
                        gap_penalties_2d=(1.0, 1.0, 1.0, 0.5, 0.2, 6.0, 1.0, 0.0, 1.0))


if __name__ == '__main__':
    unittest.main()
