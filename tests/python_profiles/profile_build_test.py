"""Profile building and profile/alignment conversion through the Python
package: a planted family found in a database of random chains, the
refusal of several iterations without statistics, and a profile written
through an alignment and read back.

Usage: profile_build_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import random
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, Profile, SequenceDB

LETTERS = 'ACDEFGHIKLMNPQRSTVWY'
QUERY = 'MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDAQ'


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()):
        return function(*args, **kwargs)


class ProfileBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = quiet(Environment)
        cls.tmp = tempfile.TemporaryDirectory()
        rng = random.Random(49)
        entries, cls.members = [], set()
        for k in range(300):
            n = rng.randint(30, 400)
            entries.append(('rnd%d' % k, ''.join(rng.choice(LETTERS) for _ in range(n))))
        for m in range(5):
            seq = ''.join(rng.choice(LETTERS) if rng.random() < 0.3 else c for c in QUERY)
            cls.members.add('fam%d' % m)
            entries.insert(rng.randint(0, len(entries)), ('fam%d' % m, seq))
        cls.db_file = os.path.join(cls.tmp.name, 'db.pir')
        with open(cls.db_file, 'w') as fh:
            for code, seq in entries:
                fh.write('>P1;%s\nsequence:%s:::::::0.00:0.00\n%s*\n' % (code, code, seq))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def query(self):
        return Profile.from_sequences(self.env, [QUERY], codes=['query'])

    def test_build_finds_the_family_once(self):
        sdb = quiet(SequenceDB, self.env, self.db_file)
        prf = self.query()
        scores = os.path.join(self.tmp.name, 'scores.txt')
        quiet(prf.build, sdb, n_prof_iterations=3, max_aln_evalue=0.01, check_profile=False,
              output_score_file=scores)
        codes = [s.code for s in prf][1:]
        self.assertEqual(len(codes), len(set(codes)))
        self.assertEqual(set(codes), self.members)
        self.assertTrue(all(s.evalue <= 0.01 and s.iter == 1 for s in list(prf)[1:]))
        self.assertEqual(prf.n_prof_iterations, 3)
        self.assertEqual(prf.gap_penalties_1d, (-1500.0, -500.0))
        with open(scores) as fh:
            lines = fh.read().splitlines()
        self.assertEqual(len(lines) % len(sdb), 0)
        self.assertTrue(all(line.startswith('>SCORE: ') for line in lines))

    def test_distribution_check_only_when_asked(self):
        # 305 scores are too few for the z-score histogram to follow the
        # extreme-value density: the check ends the build in its first
        # iteration, so a default build must leave it off.
        sdb = quiet(SequenceDB, self.env, self.db_file)
        for options, expected in (({}, self.members), ({'check_profile': True}, set())):
            with self.subTest(options=options):
                prf = self.query()
                quiet(prf.build, sdb, n_prof_iterations=3, max_aln_evalue=0.01, **options)
                self.assertEqual({s.code for s in prf} - {'query'}, expected)

    def test_iterations_need_statistics(self):
        sdb = quiet(SequenceDB, self.env, self.db_file)
        prf = self.query()
        with self.assertRaises(ValueError):
            quiet(prf.build, sdb, n_prof_iterations=2, score_statistics=False)
        self.assertEqual(prf.nseq, 1)

    def test_profile_through_an_alignment(self):
        prf = Profile.from_sequences(self.env, ['ACDEFGHIKL', 'AC-EFGHI--', '--DEFGHIKW'],
                                     codes=['query', 'hit1', 'hit2'])
        aln = Alignment(self.env)
        quiet(aln.append_sequence, 'MMMMM')
        prf.to_alignment(aln)
        self.assertEqual(len(aln), 4)
        self.assertEqual(aln.positions, 10)
        ali = os.path.join(self.tmp.name, 'prf.ali')
        quiet(aln.write, ali)
        back = quiet(Alignment, self.env, ali, codes=['query', 'hit1', 'hit2'])
        again = Profile.from_alignment(self.env, back)
        self.assertEqual([s.sequence for s in again], [s.sequence for s in prf])
        self.assertEqual([s.code for s in again], ['query', 'hit1', 'hit2'])
        self.assertEqual([s.nres for s in again], [10, 7, 8])
        with self.assertRaises(ValueError):
            quiet(again.read_alignment, Alignment(self.env))
        self.assertEqual(again.nseq, 3)


if __name__ == '__main__':
    unittest.main()
