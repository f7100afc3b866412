"""PSSM databases and profile-profile scans through the Python package:
a database made from a list of profiles and read back, refused formats,
the scan's hit list with and without the database scores, and a database
that does not match its list.

Usage: pssmdb_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import os
import random
import tempfile
import unittest
from contextlib import redirect_stdout

import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Profile
from korvanel._capi import lib
from korvanel.errors import call_checked
from korvanel.pssmdb import PSSMDB, make_pssmdb, profile_scan

MATRIX = os.path.join(os.environ.get('KVL_SOURCE', '.'), 'kvllib', 'as1.sim.mat')
LETTERS = 'ACDEFGHIKLMNPQRSTVWY'


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()):
        return function(*args, **kwargs)


def mutated(rng, s, rate):
    return ''.join(rng.choice(LETTERS) if rng.random() < rate else c for c in s)


class PssmdbTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = quiet(Environment)
        cls.tmp = tempfile.TemporaryDirectory()
        rng = random.Random(17)
        cls.query_seq = ''.join(rng.choice(LETTERS) for _ in range(80))
        cls.names = []
        for k in range(30):
            if k in (3, 12):
                rows = [mutated(rng, cls.query_seq, 0.3)]
            else:
                rows = [''.join(rng.choice(LETTERS) for _ in range(rng.randint(40, 200)))]
            name = os.path.join(cls.tmp.name, 'p%02d.prf' % k)
            quiet(Profile.from_sequences(cls.env, rows, codes=['c%02d' % k]).write, name)
            cls.names.append(name)
        cls.db_file = os.path.join(cls.tmp.name, 'all.pssm')
        quiet(make_pssmdb, cls.env, cls.names, cls.db_file, MATRIX, matrix_offset=-150, lam=0.0032)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def query(self):
        return Profile.from_sequences(self.env, [self.query_seq], codes=['query'])

    def test_database_records_follow_the_list(self):
        db = quiet(PSSMDB, self.env, self.db_file)
        self.assertEqual(len(db), len(self.names))
        self.assertEqual([r.name for r in db], self.names)
        first = db[0]
        self.assertEqual(len(first), len(quiet(Profile, self.env, self.names[0])))
        self.assertTrue(all(len(row) == 20 for row in first.scores))
        # A residue scores best in its own column of a one-sequence PSSM.
        seq = quiet(Profile, self.env, self.names[0])[0].sequence
        for row, letter in zip(first.scores, seq):
            self.assertEqual(row.index(max(row)), LETTERS.index(letter))
        with self.assertRaises(IndexError):
            db[len(db)]

    def test_unknown_format_is_refused(self):
        db = PSSMDB(self.env)
        for fmt in ('BINARY', 'xml'):
            with self.subTest(format=fmt), self.assertRaises(ValueError):
                quiet(db.read, self.db_file, fmt)
        self.assertEqual(len(db), 0)

    def test_scan_ranks_the_family_first(self):
        for full in (False, True):
            with self.subTest(full_scan=full):
                db = quiet(PSSMDB, self.env, self.db_file)
                prefix = os.path.join(self.tmp.name, 'full' if full else 'plain')
                hits = quiet(profile_scan, self.env, self.query(), db, self.names, MATRIX,
                             matrix_offset=-150, lam=0.0032, full_scan=full, evalue_cutoff=0.01,
                             alignment_prefix=prefix, write_alignments=True)
                best = max(hits, key=lambda h: h.score)
                self.assertIn(best.hit, ('p03.prf', 'p12.prf'))
                if full:
                    self.assertLessEqual({'p03.prf', 'p12.prf'}, {h.hit for h in hits})
                    self.assertTrue(all(h.evalue <= 0.01 for h in hits))
                    self.assertGreater(best.zscore, 3.0)
                else:
                    self.assertEqual(len(hits), len(self.names))
                    self.assertTrue(all(h.evalue == 0.0 and h.zscore == 0.0 for h in hits))
                self.assertEqual(hits[0].alignment_file, prefix + '_0001.ali')
                aligned = quiet(Profile, self.env, hits[0].alignment_file)
                self.assertEqual(aligned.nseq, 2)
                self.assertEqual(aligned[0].code, 'query')

    def test_hits_are_the_librarys_figures_with_the_log_off(self):
        from korvanel import log
        db = quiet(PSSMDB, self.env, self.db_file)
        switches = log.switches()
        runs = []
        for output in (1, 0):
            summary = os.path.join(self.tmp.name, 'summary%d.txt' % output)
            log.level(**dict(switches, output=output))
            try:
                with redirect_stdout(io.StringIO()) as out:
                    hits = profile_scan(self.env, self.query(), db, self.names, MATRIX, matrix_offset=-150,
                                        lam=0.0032, full_scan=True, evalue_cutoff=1e6, summary_file=summary,
                                        alignment_prefix=os.path.join(self.tmp.name, 'quiet'))
            finally:
                log.level(**switches)
            runs.append([vars(h) for h in hits])
        self.assertNotIn('p03.prf', out.getvalue())
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(len(hits), len(self.names))
        self.assertEqual([h.profile for h in hits], list(range(1, len(self.names) + 1)))
        # The percent identity at full precision: identical positions over
        # the hit's aligned span, in single precision.
        for h in hits:
            span = h.hit_range[1] - h.hit_range[0] + 1
            identical = round(h.fid * span / 100.0)
            self.assertEqual(h.fid, float(numpy.float32(100.0) * numpy.float32(identical) / numpy.float32(span)))
        self.assertTrue(any(round(h.fid, 2) != h.fid for h in hits))
        # The summary keeps its format: the same figures, rounded.
        with open(summary) as f:
            lines = [l for l in f.read().splitlines() if l.strip()]
        self.assertEqual(len(lines), len(hits))
        for line, h in zip(lines, hits):
            self.assertEqual(line[67:107].rstrip(), h.hit)
            self.assertEqual((int(line[134:142]), int(line[142:154])), (h.neqv, h.score))
            self.assertEqual(float(line[154:162]), round(h.fid, 2))
            self.assertAlmostEqual(float(line[162:174]), h.zscore, delta=5e-5)
            self.assertEqual(line[188:], h.alignment_file)
        # Without a summary file nothing is written beside the hits.
        before = set(os.listdir(self.tmp.name))
        hits = quiet(profile_scan, self.env, self.query(), db, self.names, MATRIX, matrix_offset=-150, lam=0.0032,
                     alignment_prefix=os.path.join(self.tmp.name, 'none'))
        self.assertEqual(set(os.listdir(self.tmp.name)), before)
        self.assertEqual(len(hits), len(self.names))

    def test_database_of_another_list_is_refused(self):
        db = quiet(PSSMDB, self.env, self.db_file)
        for names in (self.names[:-1], self.names[1:] + self.names[:1]):
            with self.subTest(count=len(names)), self.assertRaises(ValueError):
                quiet(profile_scan, self.env, self.query(), db, names, MATRIX, full_scan=True,
                      alignment_prefix=os.path.join(self.tmp.name, 'x'))

    def test_the_export_without_results_writes_what_the_measured_one_writes(self):
        db = quiet(PSSMDB, self.env, self.db_file)
        listed = os.path.join(self.tmp.name, 'profiles.list')
        with open(listed, 'w') as f:
            f.write(''.join(n + '\n' for n in self.names))
        gaps = (ctypes.c_float * 2)(-900.0, -50.0)
        summaries = []
        query = self.query()
        for name in ('measured', 'plain'):
            summary = os.path.join(self.tmp.name, name + '.sum')
            prefix = os.path.join(self.tmp.name, name)
            if name == 'measured':
                quiet(profile_scan, self.env, query, db, listed, MATRIX, matrix_offset=-150, lam=0.0032,
                      full_scan=True, evalue_cutoff=1e6, summary_file=summary, alignment_prefix=prefix)
            else:
                args = [query._prf, db._db, self.env._libs, listed.encode(), -150.0, b'TEXT',
                        MATRIX.encode(), gaps, 0.0032, 1e6, prefix.encode(), 1, 0, 0, b'', b'HH1', 1,
                        summary.encode(), 0.0, b'CCMAT']
                quiet(call_checked, lib.kvl_profile_scan, *args)
            with open(summary) as f:
                summaries.append(f.read().replace('measured', 'plain'))
        self.assertEqual(summaries[0], summaries[1])
        self.assertEqual(len(summaries[1].splitlines()), len(self.names))
        # Missing objects; a database of another list.
        for k in (0, 1, 2, 7):
            with self.subTest(missing=k), self.assertRaises(ValueError):
                call_checked(lib.kvl_profile_scan, *(args[:k] + [None] + args[k + 1:]))
        shorter = os.path.join(self.tmp.name, 'shorter.list')
        with open(shorter, 'w') as f:
            f.write(''.join(n + '\n' for n in self.names[:-1]))
        with self.assertRaises(ValueError):
            quiet(call_checked, lib.kvl_profile_scan, *(args[:3] + [shorter.encode()] + args[4:]))


if __name__ == '__main__':
    unittest.main()
