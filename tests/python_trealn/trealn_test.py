"""trealn through the Python package: sequences aligned along a tree and
progressively, the quality score of the trypsin structures of the
alignment tests, and the errors of wrong arguments.

Usage: trealn_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, trealn

SOURCE = os.environ.get('KVL_SOURCE', os.path.join(os.path.dirname(__file__), '..', '..'))
DATA = os.path.join(SOURCE, 'tests', 'alignments', 'data')
SEQS = {'s1': 'IVGGYTCGANTVPYQVSLNSGYHFCGGSLINSQWVVSAAHCYKSG',
        's2': 'IVGGYNCEENSVPYQVSLNSGYHFCGGSLINEQWVVSAGHCYKSR',
        's3': 'IVNGEEAVPGSWPWQVSLQDKTGFHFCGGSLINENWVVTAAHCGVTT',
        's4': 'VVGGEDAKPGQFPWQVVLNGKVDAFCGGSIVNEKWIVTAAHC'}


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()):
        return function(*args, **kwargs)


class TrealnTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = quiet(Environment, atom_files_directory=[DATA])

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def sequences(self):
        width = max(len(s) for s in SEQS.values())
        path = os.path.join(self.dir, 'in.ali')
        with open(path, 'w') as f:
            for code, seq in SEQS.items():
                f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (code, code, seq.ljust(width, '-')))
        return quiet(Alignment, self.env, path, list(SEQS))

    def rows(self, aln):
        out = os.path.join(self.dir, 'out.ali')
        quiet(aln.write, out)
        rows, code = {}, None
        with open(out) as f:
            lines = f.read().split('\n')
        for k, line in enumerate(lines):
            if line.startswith('>P1;'):
                code = line[4:].strip()
                rows[code] = ''
                continue
            if code and not lines[k - 1].startswith('>P1;'):
                rows[code] += line.strip().rstrip('*')
        return rows

    def test_tree_and_progressive_keep_every_residue_and_line_up_the_motif(self):
        for kind in ('TREE', 'PROGRESSIVE'):
            with self.subTest(kind):
                aln = self.sequences()
                result = quiet(trealn, aln, alignment_type=kind, rr_file=os.path.join(SOURCE, 'kvllib',
                                                                                      'as1.sim.mat'))
                self.assertIsInstance(result.score, float)
                rows = self.rows(aln)
                for code, seq in SEQS.items():
                    self.assertEqual(rows[code].replace('-', ''), seq)
                columns = {rows[c].find('FCGG') if 'FCGG' in rows[c] else rows[c].find('LCGG')
                           for c in rows}
                self.assertEqual(len(columns), 1, rows)

    def test_quality_score_of_the_trypsin_structures(self):
        aln = quiet(Alignment, self.env, os.path.join(DATA, 'trypsin.ali'), ['1tab_e', '1cho_e'])
        result = quiet(trealn, aln, output='QUALITY', fit=False, improve_alignment=False,
                       feature_weights=(1, 0, 0, 0, 0, 0))
        self.assertGreater(result.quality_score, 50.0)
        self.assertLessEqual(result.quality_score, 100.0)

    def test_wrong_arguments_raise(self):
        aln = self.sequences()
        with self.assertRaises(ValueError):
            quiet(trealn, aln, output='QUALITY')
        with self.assertRaises(ValueError):
            quiet(trealn, aln, feature_weights=(1, 0))
        with self.assertRaises(ValueError):
            quiet(trealn, aln, alignment_type='STAR')


if __name__ == '__main__':
    unittest.main()
