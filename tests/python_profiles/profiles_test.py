"""Profiles through the Python package: text and HDF5 round trips, the
PSSM of one sequence, the search kernels against an independent
Smith-Waterman on random cases, and the score statistics against
scipy.stats.

Usage: profiles_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import math
import os
import random
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Profile, KorvanelError, StatisticsError
from korvanel import profiles

try:
    from scipy import stats
except ImportError:  # pragma: no cover
    stats = None

EVD_LOC, EVD_SCALE = -0.45005322, 1.0 / 1.2825499


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()):
        return function(*args, **kwargs)


def matrix():
    return [[(600 if a == b else ((a + b + 2) % 7) * 40 - 100) if a < 20 and b < 20 else 0
             for b in range(21)] for a in range(21)]


def smith_waterman(table, columns, g1, g2, offset):
    """Local alignment with affine gaps (gap of L adds g1 + L g2), three
    states per cell."""
    ninf = float('-inf')
    npos, n = len(table), len(columns)
    best = 0
    v = [[0] * (n + 1) for _ in range(npos + 1)]
    x = [[ninf] * (n + 1) for _ in range(npos + 1)]
    y = [[ninf] * (n + 1) for _ in range(npos + 1)]
    for j in range(1, npos + 1):
        for k in range(1, n + 1):
            match = v[j - 1][k - 1] + table[j - 1][columns[k - 1] - 1] + offset
            x[j][k] = max(v[j - 1][k] + g1 + g2, x[j - 1][k] + g2)
            y[j][k] = max(v[j][k - 1] + g1 + g2, y[j][k - 1] + g2)
            v[j][k] = max(0, match, x[j][k], y[j][k])
            best = max(best, v[j][k])
    return best


class ProfilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = quiet(Environment)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def sample(self):
        prf = Profile.from_sequences(self.env, ['ACDEFGHIKL', 'AC-EFGHI--', 'MNPQRSTVWY'],
                                     codes=['query', 'hit1', '1abcA'])
        return prf

    def test_text_and_hdf5_round_trips(self):
        prf = self.sample()
        for name, fmt in (('p.prf', 'TEXT'), ('p.hdf5', 'BINARY')):
            with self.subTest(format=fmt):
                quiet(prf.write, self.path(name), format=fmt)
                back = quiet(Profile, self.env, self.path(name), format=fmt)
                self.assertEqual(len(back), 10)
                self.assertEqual([s.sequence for s in back], [s.sequence for s in prf])
                self.assertEqual([s.code for s in back], ['query', 'hit1', '1abcA'])
                self.assertEqual(back.file, self.path(name))
                self.assertEqual(back.gap_penalties_1d, (900.0, 50.0))

    def test_invalid_residue_fails_the_read(self):
        quiet(self.sample().write, self.path('bad.prf'))
        with open(self.path('bad.prf')) as f:
            text = f.read()
        with open(self.path('bad.prf'), 'w') as f:
            f.write(text.replace('MNPQ', 'MN#Q'))
        with self.assertRaises(KorvanelError):
            quiet(Profile, self.env, self.path('bad.prf'))

    def test_a_refused_read_leaves_the_profile_as_it_was(self):
        quiet(self.sample().write, self.path('good.prf'))
        with open(self.path('good.prf')) as f:
            text = f.read()
        files = {'bad.prf': text.replace('MNPQ', 'MN#Q'), 'cut.prf': text[:len(text) // 2],
                 'empty.hdf5': 'not an HDF5 file\n'}
        for name, body in files.items():
            with open(self.path(name), 'w') as f:
                f.write(body)
        cases = (('missing file', 'none.prf', 'TEXT', FileNotFoundError),
                 ('bad residue', 'bad.prf', 'TEXT', KorvanelError),
                 ('cut short', 'cut.prf', 'TEXT', KorvanelError),
                 ('not HDF5', 'empty.hdf5', 'BINARY', KorvanelError))
        prf = Profile.from_sequences(self.env, ['MKV-', 'MRVL'], codes=['one', 'two'])
        before = [(s.code, s.prottyp, s.sequence) for s in prf]
        for name, file, fmt, error in cases:
            with self.subTest(case=name):
                with self.assertRaises(error):
                    quiet(prf.read, self.path(file), format=fmt)
                self.assertEqual((prf.nseq, len(prf)), (2, 4))
                self.assertEqual([(s.code, s.prottyp, s.sequence) for s in prf], before)
                self.assertIsNone(prf.file)
        quiet(prf.read, self.path('good.prf'))
        self.assertEqual([s.code for s in prf], ['query', 'hit1', '1abcA'])
        self.assertEqual(prf.file, self.path('good.prf'))

    def test_code_limit(self):
        prf = self.sample()
        prf.set_code(1, 'x' * 40)
        self.assertEqual(prf[1].code, 'x' * 40)
        with self.assertRaises(ValueError):
            quiet(prf.set_code, 1, 'y' * 41)
        with self.assertRaises(IndexError):
            prf.set_code(5, 'z')

    def test_one_sequence_pssm(self):
        prf = Profile.from_sequences(self.env, ['ACW-'])
        table = quiet(prf.pssm, matrix(), -50, 0.004, 'HH0')
        rr = matrix()
        for j, letter in enumerate('ACW'):
            r = profiles.STANDARD_RESIDUES.index(letter)
            self.assertEqual(table[j][:20], rr[r][:20])
        self.assertEqual(table[3], [50] * 20 + [0])
        with self.assertRaises(ValueError):
            quiet(prf.pssm, matrix(), -50, 0.004, 'HH1 PSIC')

    def test_kernels_against_smith_waterman(self):
        rng = random.Random(48)
        positive = 0
        for case in range(500):
            npos, n = rng.randint(0, 12), rng.randint(0, 12)
            table = [[rng.randint(-300, 250) for _ in range(20)] + [0] for _ in range(npos)]
            columns = [rng.randint(1, 21) for _ in range(n)]
            g1, g2, offset = rng.randint(-600, 0), rng.randint(-150, 0), rng.randint(-100, 100)
            want = smith_waterman(table, columns, g1, g2, offset)
            self.assertEqual(profiles.search_score(table, columns, (g1, g2), offset), want, case)
            if want < 1:
                with self.assertRaises(ValueError):
                    quiet(profiles.search_align, table, columns, (g1, g2), offset)
                continue
            positive += 1
            score, pairs = profiles.search_align(table, columns, (g1, g2), offset)
            self.assertEqual(score, want, case)
            self.assertTrue(pairs)
        self.assertGreater(positive, 200)

    def test_codes_outside_the_columns(self):
        table = [[40] * 20 + [0] for _ in range(4)]
        self.assertEqual(profiles.search_score(table, [0, 99, -3], (-10, -1), 5),
                         profiles.search_score(table, [21, 21, 21], (-10, -1), 5))

    @unittest.skipIf(stats is None, 'scipy is not installed')
    def test_statistics_against_scipy(self):
        rng = random.Random(5)
        lengths = [int(math.exp(rng.uniform(math.log(20), math.log(2000)))) for _ in range(5000)]
        scores = [20 + 10 * math.log(n) + 4 * float(stats.gumbel_r.ppf(rng.random(), EVD_LOC, EVD_SCALE))
                  for n in lengths]
        a, b, sigma = quiet(profiles.fit_scores, scores, lengths)
        self.assertAlmostEqual(b, 10.0, delta=0.6)
        z = profiles.zscores(scores, lengths, a, b, sigma)
        d, probability = profiles.ks_test(z)
        ref = stats.kstest(z, stats.gumbel_r(EVD_LOC, EVD_SCALE).cdf)
        self.assertAlmostEqual(d, ref.statistic, places=6)
        n = len(z)
        lam = (math.sqrt(n) + 0.12 + 0.11 / math.sqrt(n)) * d
        self.assertAlmostEqual(probability, float(stats.kstwobign.sf(lam)), delta=2e-3)
        for small in ([0.1, 0.5, 1.2], [3.0, 2.5, 4.0, 5.0]):
            d, probability = profiles.ks_test(small)
            ref = stats.kstest(small, stats.gumbel_r(EVD_LOC, EVD_SCALE).cdf)
            self.assertAlmostEqual(d, ref.statistic, places=6)
            lam = (math.sqrt(len(small)) + 0.12 + 0.11 / math.sqrt(len(small))) * d
            self.assertAlmostEqual(probability, float(stats.kstwobign.sf(lam)), delta=2e-3)
        centres, observed, expected, distance = profiles.z_histogram(z)
        self.assertEqual(len(centres), 121)
        for x, e in zip(centres, expected):
            self.assertAlmostEqual(e, float(stats.gumbel_r.pdf(x, EVD_LOC, EVD_SCALE)), places=5)
        self.assertLess(distance, 1.0)
        e = profiles.evalues([0.0, 2.0])
        self.assertAlmostEqual(e[0], 2 * float(stats.gumbel_r.sf(0.0, EVD_LOC, EVD_SCALE)), places=6)

    def test_all_scores_in_one_bin(self):
        with self.assertRaises(StatisticsError) as caught:
            quiet(profiles.fit_scores, [10.0, 12.0, 15.0, 11.0], [100] * 4)
        self.assertIn('Too few usable bins', str(caught.exception))
        with self.assertRaises(StatisticsError):
            quiet(profiles.zscores, [1.0], [10], 0.0, 1.0, 0.0)


if __name__ == '__main__':
    unittest.main()
