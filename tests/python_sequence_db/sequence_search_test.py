"""Searching and filtering sequence databases through the Python package;
search scores compared with EMBOSS water's and filter groups with cd-hit's
cluster count, when those programs are installed.

Usage: sequence_search_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import random
import re
import shutil
import subprocess
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import SequenceDB, Alignment
from sequence_db_test import DatabaseCase, quiet

MATRIX = os.path.join(os.environ['KVL_SOURCE'], 'kvllib', 'as1.sim.mat')
AMINO = 'ACDEFGHIKLMNPQRSTVWY'


def protein(rng, n):
    return ''.join(rng.choice(AMINO) for _ in range(n))


def mutated(rng, seq, fraction):
    return ''.join(rng.choice(AMINO) if rng.random() < fraction else c for c in seq)


def pir(chains):
    """PIR text of (code, residues, resolution) rows."""
    return ''.join('>P1;%s\nsequence:%s:::::::%.2f:-1.00\n%s*\n\n' % (c, c, r, s) for c, s, r in chains)


class SequenceSearchTest(DatabaseCase):
    def database(self, chains):
        db = SequenceDB(self.env)
        quiet(db.read, self.path('db.pir', pir(chains)))
        return db

    def target(self, seq, code='target'):
        aln = Alignment(self.env)
        quiet(aln.append, self.path('target.ali', pir([(code, seq, -1.0)])), codes=(code,))
        return aln

    def test_filter_writes_groups_and_representatives(self):
        rng = random.Random(5)
        a, b = protein(rng, 70), protein(rng, 80)
        db = self.database([('a1', mutated(rng, a, 0.05), 2.5), ('b1', b, -1.0),
                            ('a2', mutated(rng, a, 0.05), 1.9), ('a3', mutated(rng, a, 0.05), 1.9)])
        grp, reps = self.path('out.grp'), self.path('out.reps')
        groups, log = quiet(db.filter, 80, grp, reps)
        self.assertEqual(groups, [['a2', 'a1', 'a3'], ['b1']])
        with open(grp) as f:
            self.assertEqual(f.read(), 'a2 : a1 a2 a3\nb1 : b1\n')
        with open(reps) as f:
            self.assertEqual(f.read(), 'a2\nb1\n')
        self.assertIn('PROGRESS: GROUPS = 0 NUM_CLUSTERED_SEQS = 0', log)
        with self.assertRaises(OSError):
            quiet(db.filter, 80, grp, reps, rr_file=self.path('missing.mat'))

    def test_filter_groups_are_the_librarys_not_the_file_read_back(self):
        # Chains sharing a code: the group file reads "twin : twin twin",
        # which names neither member apart from the representative.
        rng = random.Random(8)
        a, b = protein(rng, 60), protein(rng, 75)
        db = self.database([('twin', a, 2.0), ('x', b, -1.0), ('twin', mutated(rng, a, 0.02), 1.5)])
        grp, reps = self.path('twin.grp'), self.path('twin.reps')
        from korvanel import log
        switches = log.switches()
        log.level(**dict(switches, output=0))
        try:
            groups, _ = quiet(db.filter, 80, grp, reps)
        finally:
            log.level(**switches)
        self.assertEqual(groups, [['twin', 'twin'], ['x']])
        with open(grp) as f:
            self.assertEqual(f.read(), 'twin : twin twin\nx : x\n')

    def test_search_ranks_hits_and_reads_relatives(self):
        rng = random.Random(9)
        target = protein(rng, 60)
        chains = [('r%d' % i, protein(rng, 60), -1.0) for i in range(1, 25)]
        chains[7] = ('close', mutated(rng, target, 0.3), -1.0)
        db = self.database(chains)
        grp = self.path('db.grp', 'close : close rel1\n')
        rel = self.path('rel.pir', pir([('rel1', 'ACDEFGHIK', -1.0), ('close', chains[7][1], -1.0)]))
        aln = self.target(target)
        hits, log = quiet(db.search, aln, n_randomizations=8, search_top_list=5, signif_cutoff=(4.0, 100.0),
                          group_file=grp, related_file=rel, local_alignment=True, rand_seed=-3)
        self.assertEqual(len(hits), 5)
        self.assertEqual(hits[0].code, 'close')
        self.assertEqual(hits[0].index, 7)
        self.assertEqual([h.rank for h in hits], [1, 2, 3, 4, 5])
        self.assertTrue(all(hits[k].signi >= hits[k + 1].signi for k in range(4)))
        self.assertGreater(hits[0].signi, 4.0)
        self.assertGreater(hits[0].identity, 50.0)
        self.assertEqual(hits[0].signi2, -999.0)
        self.assertIn('RELATED_SEQUENCES', log)
        self.assertEqual([aln.index(c) for c in ('target', 'close', 'rel1')], [0, 1, 2])
        # The same seed, the same significances.
        again, _ = quiet(db.search, self.target(target), n_randomizations=8, search_top_list=5,
                         local_alignment=True, rand_seed=-3)
        self.assertEqual([h.signi for h in again], [h.signi for h in hits])
        data = self.path('hits.dat')
        quiet(db.search, self.target(target), search_top_list=3, neighbour_statistics=True, data_file=data)
        with open(data) as f:
            self.assertEqual(len(f.read().splitlines()), 3)

    def test_blanks_in_chains_change_no_search_result(self):
        # A database written in blocks of ten (PIR/NBRF files) is searched as
        # the same chains written without blanks.
        rng = random.Random(31)
        target = protein(rng, 80)
        chains = [('u%d' % i, protein(rng, rng.randint(60, 100)), -1.0) for i in range(20)]
        chains[6] = ('h', mutated(rng, target, 0.3), -1.0)
        blocked = [(c, ' '.join(s[k:k + 10] for k in range(0, len(s), 10)), r) for c, s, r in chains]
        found = []
        for rows in (chains, blocked):
            hits, _ = quiet(self.database(rows).search, self.target(target), n_randomizations=8,
                            search_top_list=10, local_alignment=True, rand_seed=-7)
            found.append([(h.rank, h.code, h.length, h.nid, h.score, h.signi) for h in hits])
        self.assertEqual(found[0][0][1], 'h')
        self.assertEqual(found[1], found[0])

    def homolog_database(self, together):
        """A target, 7 relatives of it among 33 unrelated chains (spread
        through the database, or together in one block as curated databases
        hold families) and the relatives' codes."""
        rng = random.Random(21)
        target = protein(rng, 90)
        chains = [('u%d' % i, protein(rng, rng.randint(70, 110)), -1.0) for i in range(33)]
        homologs = ['h%d' % k for k in range(7)]
        for k, code in enumerate(homologs):
            chains.insert(12 + k if together else 5 + 5 * k, (code, mutated(rng, target, 0.35 + 0.03 * k), -1.0))
        return target, chains, homologs

    def test_defaults_rank_homologs_first_wherever_they_sit(self):
        for together in (False, True):
            with self.subTest(together=together):
                target, chains, homologs = self.homolog_database(together)
                db = self.database(chains)
                first, log = quiet(db.search, self.target(target), search_top_list=7)
                self.assertEqual(sorted(h.code for h in first), homologs)
                self.assertEqual({h.ranked_by for h in first}, {'signi'})
                self.assertEqual([h.significance for h in first], [h.signi for h in first])
                self.assertTrue(all(first[k].signi >= first[k + 1].signi for k in range(6)))
                self.assertEqual({h.signi2 for h in first}, {-999.0})
                self.assertNotIn('not ranked by significance', log)
                # The same call, the same list, wherever the generator stood.
                quiet(db.search, self.target(target), search_top_list=3, rand_seed=-77)
                again, _ = quiet(db.search, self.target(target), search_top_list=7)
                self.assertEqual([(h.code, h.signi) for h in again], [(h.code, h.signi) for h in first])

    def test_defaults_finish_where_chains_fail_and_values_do_not_depend_on_the_order(self):
        target, chains, homologs = self.homolog_database(False)
        # A one-residue chain: no spread in its shuffles, no significance.
        with_one = chains[:20] + [('one', 'W', -1.0)] + chains[20:]
        hits, log = quiet(self.database(with_one).search, self.target(target), search_top_list=len(with_one))
        self.assertEqual([h.signi for h in hits if h.code == 'one'], [-999.0])
        self.assertEqual(hits[-1].code, 'one')
        self.assertEqual(log.count('all scored alike'), 1, log)
        self.assertEqual(log.count('seqsearc_> Shuffle seed: '), 1, log)
        # A one-residue target: every chain without significance, the search ends.
        hits, log = quiet(self.database(chains).search, self.target('W'))
        self.assertTrue(all(h.signi in (-999.0, 0.0) for h in hits), hits)
        # The same chain, the same significance, wherever it sits.
        first, _ = quiet(self.database(chains).search, self.target(target), search_top_list=7)
        back, _ = quiet(self.database(chains[::-1]).search, self.target(target), search_top_list=7)
        self.assertEqual(sorted((h.code, h.signi) for h in first), sorted((h.code, h.signi) for h in back))
        # Chains without a path inside the band: one error, once in the log.
        db = self.database(chains)
        with self.assertRaises(Exception) as caught:
            quiet(db.search, self.target(target), local_alignment=False, off_diagonal=0, n_randomizations=0,
                  neighbour_statistics=False)
        self.assertIn('No alignment path inside the diagonal band', str(caught.exception))
        self.assertIn('the first of', str(caught.exception))
        with self.assertRaises(Exception) as caught:
            quiet(db.search, self.target(target), overhang=-1)
        self.assertIn('overhangs cannot be negative', str(caught.exception))

    def test_screened_shuffles_keep_the_list_on_any_thread_count(self):
        target, chains, homologs = self.homolog_database(False)
        db = self.database(chains)
        saved = os.environ.get('OMP_NUM_THREADS')
        try:
            lists = {}
            for threads in ('1', '3'):
                os.environ['OMP_NUM_THREADS'] = threads
                for screen in (5, 0):
                    hits, log = quiet(db.search, self.target(target), search_top_list=7,
                                      screen_randomizations=screen)
                    lists[threads, screen] = tuple((h.code, h.signi) for h in hits)
                    self.assertEqual('Randomizations: 30 for each of' in log, screen == 5)
        finally:
            if saved is None:
                del os.environ['OMP_NUM_THREADS']
            else:
                os.environ['OMP_NUM_THREADS'] = saved
        # The listed chains hold the significance of all 30 shuffles.
        self.assertEqual(len(set(lists.values())), 1, lists)
        self.assertEqual(sorted(c for c, _ in lists['1', 5]), homologs)
        # The one generator of the environment, in database order.
        hits, log = quiet(db.search, self.target(target), search_top_list=7, screen_randomizations=None)
        self.assertEqual(sorted(h.code for h in hits), homologs)
        self.assertNotIn('Randomizations: 30 for each of', log)
        for screen in (1, -1, 'x'):
            with self.subTest(screen=screen), self.assertRaises(ValueError):
                db.search(self.target(target), screen_randomizations=screen)

    def test_neighbour_statistics_rank_by_identity_among_neighbours(self):
        target, chains, homologs = self.homolog_database(False)
        db = self.database(chains)
        first, log = quiet(db.search, self.target(target), search_top_list=7, n_randomizations=0)
        self.assertEqual(sorted(h.code for h in first), homologs)
        self.assertEqual({h.ranked_by for h in first}, {'signi2'})
        self.assertTrue(all(first[k].signi2 >= first[k + 1].signi2 for k in range(6)))
        self.assertNotIn('not ranked by significance', log)
        again, _ = quiet(db.search, self.target(target), search_top_list=7, n_randomizations=0, rand_seed=-11)
        self.assertEqual([(h.code, h.signi2) for h in again], [(h.code, h.signi2) for h in first])

    def test_unranked_lists_warn(self):
        target, chains, _ = self.homolog_database(False)
        cases = [  # (chains, arguments)
            (chains[:10], dict(n_randomizations=0)),
            (chains, dict(n_randomizations=5, neighbour_statistics=False)),
            (chains, dict(n_randomizations=0, neighbour_statistics=False, local_alignment=False)),
        ]
        for rows, kwargs in cases:
            with self.subTest(chains=len(rows), **kwargs):
                hits, log = quiet(self.database(rows).search, self.target(target), search_top_list=3, **kwargs)
                self.assertIn('not ranked by significance', log)
                self.assertIn('database order', log)
                self.assertEqual([h.index for h in hits], [0, 1, 2])
                self.assertEqual({h.ranked_by for h in hits}, {None})
                self.assertIn('unranked', repr(hits[0]))

    @unittest.skipUnless(shutil.which('water'), 'EMBOSS not installed')
    def test_scores_equal_water(self):
        # water with BLOSUM62 in its own units and gap open 9.5, extension
        # 0.5 scores a gap of L as -(9 + 0.5 L): the search's (-900, -50) on
        # the matrix times 100.
        with open(MATRIX) as f:
            lines = [l.split() for l in f if not l.startswith('#')]
        codes, rows = lines[0][0], lines[1:]
        emboss = self.path('BLOSUM62.kvl', '   ' + '  '.join(codes) + '\n' + ''.join(
            c + ' ' + ' '.join(str(int(float(x)) // 100) for x in row) + '\n' for c, row in zip(codes, rows)))
        rng = random.Random(13)
        target = protein(rng, 80)
        chains = [('c%d' % i, mutated(rng, target, 0.2 * i) if i % 2 else protein(rng, 40 + 5 * i), -1.0)
                  for i in range(1, 9)]
        db = self.database(chains)
        hits, _ = quiet(db.search, self.target(target), search_top_list=len(chains), local_alignment=True,
                        gap_penalties_1d=(-900.0, -50.0))
        ours = {h.code: h.score for h in hits}
        a = self.path('a.fa', '>target\n%s\n' % target)
        for code, seq, _ in chains:
            b = self.path('b.fa', '>%s\n%s\n' % (code, seq))
            out = self.path('out.water')
            subprocess.run(['water', '-asequence', a, '-bsequence', b, '-datafile', emboss, '-gapopen', '9.5',
                            '-gapextend', '0.5', '-outfile', out, '-auto'], check=True, cwd=self.tmp.name)
            with open(out) as f:
                score = float(re.search(r'# Score: ([-0-9.]+)', f.read()).group(1))
            self.assertAlmostEqual(ours[code], 100.0 * score, places=1, msg=code)

    @unittest.skipUnless(shutil.which('cd-hit'), 'cd-hit not installed')
    def test_cluster_count_beside_cd_hit(self):
        # Families of close relatives; both programs should find about one
        # cluster per family at 90 % identity (a report, not an exact match).
        rng = random.Random(17)
        chains = []
        for f in range(12):
            root = protein(rng, rng.randint(80, 200))
            for m in range(rng.randint(1, 5)):
                chains.append(('f%dm%d' % (f, m), mutated(rng, root, 0.03), -1.0))
        db = self.database(chains)
        groups, _ = quiet(db.filter, 90, self.path('g.grp'), self.path('g.reps'))
        fasta = self.path('db.fa', ''.join('>%s\n%s\n' % (c, s) for c, s, _ in chains))
        subprocess.run(['cd-hit', '-i', fasta, '-o', self.path('cd'), '-c', '0.9', '-n', '5'],
                       check=True, stdout=subprocess.DEVNULL)
        with open(self.path('cd.clstr')) as f:
            cd_hit = sum(1 for l in f if l.startswith('>Cluster'))
        print('\nclusters at 90%%: filter %d, cd-hit %d (12 families)' % (len(groups), cd_hit))
        self.assertLessEqual(abs(len(groups) - cd_hit), 2)

    def test_empty_database_filter_and_bad_alignment(self):
        db = self.database([('short', 'ACD', -1.0)])
        quiet(db.read, self.path('db.pir'), minmax_db_seq_len=(10, 100))
        grp, reps = self.path('e.grp'), self.path('e.reps')
        groups, _ = quiet(db.filter, 90, grp, reps)
        self.assertEqual(groups, [])
        self.assertEqual(os.path.getsize(grp) + os.path.getsize(reps), 0)
        with self.assertRaises(ValueError):
            quiet(db.search, Alignment(self.env))


if __name__ == '__main__':
    unittest.main()
