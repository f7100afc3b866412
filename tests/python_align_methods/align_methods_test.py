"""Aligning an alignment's sequences, the identity table and the dendrogram
through the Python package; the dendrogram's join levels and clusters
against scipy's weighted linkage.

Usage: align_methods_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import random
import re
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, align, id_table, dendrogram

from scipy.cluster.hierarchy import linkage, fcluster
from scipy.spatial.distance import squareform

LEAF = re.compile(r'^ {6}[ .|-]{61} (.{10}) +(-?\d+\.\d{4})$')


def quiet(function, *args, **kwargs):
    """Runs a call; returns its log."""
    with redirect_stdout(io.StringIO()) as out:
        function(*args, **kwargs)
    return out.getvalue()


def matrix_file(path, codes, rows):
    """Writes a code-labelled real matrix file."""
    with open(path, 'w') as f:
        f.write('%4d\n' % len(codes))
        for code, row in zip(codes, rows):
            f.write('%-10s' % code + ''.join('%10.4f' % v for v in row) + '\n')


class AlignMethodsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with redirect_stdout(io.StringIO()):
            cls.env = Environment()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def alignment(self, entries):
        path = os.path.join(self.dir, 'in.ali')
        with open(path, 'w') as f:
            for code, seq in entries:
                f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (code, code, seq))
        return Alignment(self.env, path, [c for c, _ in entries], remove_gaps=True)

    def test_align_then_identity_table_then_dendrogram(self):
        aln = self.alignment([('first', 'WCWGGGHW'), ('second', 'WCW---HW'), ('third', 'WCAHW---')])
        log = quiet(align, aln, gap_penalties_1d=(-1000.0, -50.0), align_block=2)
        self.assertIn('Alignment block          :            2', log)
        self.assertIn('Length of alignment      :            8', log)
        path = os.path.join(self.dir, 'id.mat')
        log = quiet(id_table, aln, path)
        self.assertIn('Sequence identity comparison (ID_TABLE):', log)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], '   3')
        self.assertEqual([l[:10] for l in lines[1:]], ['first @1.0', 'second@1.0', 'third @1.0'])
        log = quiet(dendrogram, path, 10.0)
        self.assertIn('Total number of clusters:      2', log)
        self.assertIn('first @1.0 second@1.0', log)

    def test_failures_raise(self):
        aln = self.alignment([('a', 'WCW'), ('b', 'WCW')])
        with redirect_stdout(io.StringIO()):
            with self.assertRaises(ValueError):
                align(aln, n_subopt=2, subopt_offset=0.0)
            with self.assertRaises(OSError):
                dendrogram(os.path.join(self.dir, 'missing.mat'))
            empty = os.path.join(self.dir, 'empty.mat')
            with open(empty, 'w') as f:
                f.write('   0\n')
            with self.assertRaises(ValueError):
                dendrogram(empty)

    def test_wpgma_agrees_with_scipy_weighted_linkage(self):
        rng = random.Random(7)
        n = 30
        d = [[0.0] * n for _ in range(n)]
        for i in range(n):
            for j in range(i + 1, n):
                d[i][j] = d[j][i] = round(rng.uniform(1.0, 99.0), 2)
        codes = ['e%02d' % i for i in range(n)]
        path = os.path.join(self.dir, 'thirty.mat')
        matrix_file(path, codes, d)
        z = linkage(squareform(d), method='weighted')
        heights = sorted(z[:, 2])
        cut = (heights[19] + heights[20]) / 2
        log = quiet(dendrogram, path, cut)
        levels = sorted(float(m.group(2)) for m in map(LEAF.match, log.splitlines()) if m)
        self.assertEqual(len(levels), n - 1)
        for ours, theirs in zip(levels, heights):
            self.assertAlmostEqual(ours, theirs, delta=1e-3)
        # The clusters below the cut are scipy's flat clusters at that distance.
        labels = fcluster(z, cut, criterion='distance')
        expected = sorted(sorted(i + 1 for i in range(n) if labels[i] == c) for c in set(labels))
        listed = re.findall(r'Indices of the members of cluster i, its size:.*\n(.*)\n', log)
        ours = sorted(sorted(int(v) for v in line.split()) for line in listed)
        self.assertEqual(ours, expected)


if __name__ == '__main__':
    unittest.main()
